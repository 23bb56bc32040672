/*
 * Turns a compile-time table of procedures into result rows for the row-serving base class. The
 * table is copied, sorted by name and mapped through show_row, so the result depends on neither
 * the graph nor the order in which the entries are written.
 */
#include "cypher/operators/show_procedures.h"

#include <fmt/format.h>

#include <algorithm>

namespace pelmanor {

namespace {

struct ListedProcedure {
    std::string_view name;
    std::string_view mode;
    std::string_view description;
};

// The views point at string literals, so copying an entry copies no text. A new entry may go
// anywhere, because build sorts its own copy.
constexpr ListedProcedure kProcedureCatalogue[] = {
    {"db.labels", "READ", "List all labels in the graph."},
    {"db.propertyKeys", "READ", "List all property keys in the graph."},
    {"db.relationshipTypes", "READ", "List all relationship types in the graph."},
    {"db.schema.visualization", "READ", "The schema meta-graph (nodes and relationships)."},
    {"db.awaitIndexes", "READ", "Wait for indexes to come online (no-op; synchronous)."},
    {"db.awaitIndex", "READ", "Wait for a named index to come online (no-op)."},
    {"db.ping", "READ", "Check connectivity to the database."},
    {"db.index.vector.queryNodes", "READ", "k-nearest-neighbour search on a vector index."},
    {"db.index.fulltext.queryNodes", "READ", "BM25 full-text search on a fulltext index."},
    {"dbms.components", "DBMS", "DBMS name, versions and edition."},
};

}  // namespace

CypherResult<std::vector<Row>> ShowProceduresOp::build(const GraphView&, const Frame& frame) {
    static constexpr std::array<std::string_view, 4> kColumns = {"name", "description", "signature", "mode"};
    std::vector<ListedProcedure> entries(std::begin(kProcedureCatalogue), std::end(kProcedureCatalogue));
    // Names compare byte by byte and a prefix comes first: db.awaitIndex is returned before
    // db.awaitIndexes although the table lists it after.
    std::sort(entries.begin(), entries.end(),
              [](const ListedProcedure& a, const ListedProcedure& b) { return a.name < b.name; });
    std::vector<Row> rows;
    for (const ListedProcedure& e : entries) {
        // The values must follow kColumns, not the field order of ListedProcedure: mode is second
        // there but last here. The signature is derived from the name, with an ellipsis standing
        // for the arguments.
        std::vector<Value> values{Value::string(std::string(e.name)), Value::string(std::string(e.description)),
                                  Value::string(fmt::format("{}(\u2026)", e.name)), Value::string(std::string(e.mode))};
        rows.push_back(show_row(frame, kColumns, std::move(values)));
    }
    return rows;
}

}  // namespace pelmanor
