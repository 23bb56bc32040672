#pragma once
// The graph catalog: named materialized graphs, kept per open database so that several algorithm runs
// can read the same frozen copy.
//
// Each open database has its own set of entries (names compared byte for byte, each name once, kept in
// the order they were added); an entry made in one database is neither seen, used nor removed from
// another one, and the database's entries are released when it closes. Entries are not part of any
// transaction: one added by a statement that succeeds stays when the transaction later aborts, and its copy
// never sees later changes of the database. Adding and removing inside a statement are recorded in the
// thread's registry journal first, so a statement that fails leaves the catalog as it found it.
//
// Every operation takes the catalog's reader-writer lock only for its own scan or copy; callers work on
// copies, whose graph is shared with the catalog by reference count, so an entry dropped while a run
// still reads its graph stays readable to that run.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithms/catalog/materialized_graph.h"
#include "algorithms/runtime/registry.h"
#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

struct GraphCatalogEntry {
    std::string name;
    std::vector<std::string> node_labels;         // empty = all nodes (always empty for a query projection)
    std::vector<std::string> relationship_types;  // empty = all types (always empty for a query projection)
    std::optional<std::string> relationship_weight_property;
    // Whether the live graph selected by the labels, types and weight property is the copy's graph: a native
    // projection whose every type is NATURAL (not one with another orientation, nor a query projection).
    bool live_selection_matches = false;
    Value node_projection;          // as passed; the node query for a query projection
    Value relationship_projection;  // as passed; the relationship query for a query projection
    std::uint64_t node_count = 0;
    std::uint64_t relationship_count = 0;
    std::shared_ptr<MaterializedGraph> graph;
};

// The database's entry of that name (a copy sharing the graph), or none.
std::optional<GraphCatalogEntry> catalog_get(std::uint64_t database, std::string_view name);
// Adds the entry at the end of the database's entries, replacing one of the same name.
void catalog_put(std::uint64_t database, GraphCatalogEntry entry);
// Copies of the database's entries sorted by name in byte order.
std::vector<GraphCatalogEntry> catalog_list(std::uint64_t database);
// Takes the database's entry of that name out of the catalog and hands it over, or none.
std::optional<GraphCatalogEntry> catalog_remove(std::uint64_t database, std::string_view name);
// Releases every entry of the database (it is closing).
void catalog_release_database(std::uint64_t database);

// The fourteen columns of a catalog row: graphName, nodeProjection, relationshipProjection, nodeCount,
// relationshipCount, projectMillis, database, configuration, schema, degreeDistribution, memoryUsage,
// sizeInBytes, creationTime, modificationTime.
AlgoRow catalog_graph_record(const GraphCatalogEntry& entry);

// A count as an Integer value (counts beyond the Integer range stay at its largest value).
Value catalog_count_value(std::uint64_t n);
// Names as a List of Strings.
Value catalog_string_list(std::span<const std::string> names);

// Adds the entry's labels, types and weight property to an algorithm configuration under nodeLabels,
// relationshipTypes and relationshipWeightProperty; a key the map already holds (even Null) is kept.
void apply_catalog_projection_to_config(const GraphCatalogEntry& entry, Value::Map& config);

// Runs pelmanor.<algorithm>.<stream|stats> over a materialized graph: not handled for a name that is no
// registered algorithm procedure, the rows (node columns carry dense indexes), or the run's error; write
// mode is the error Other "write mode runs on the live graph, not a materialized projection".
AlgorithmCallOutcome run_algorithm_on_catalog_graph(std::string_view procedure, AlgoConfigMap config,
                                                    const MaterializedGraph& graph);
// Runs pelmanor.<algorithm>.write over a catalog entry's materialized graph and writes each node's result
// onto the stored node it was copied from, through the statement's view: not handled for a name that is no
// registered algorithm write procedure, the write row, or the run's error (Other "algorithm `{}` does not
// support .write mode" for an algorithm without write mode).
AlgorithmCallOutcome write_algorithm_on_catalog_graph(std::string_view procedure, AlgoConfigMap config,
                                                      const MaterializedGraph& graph, GraphView& store);

// Copies of the named columns in list order, or the Semantic error "{}: property `{}` does not exist on
// graph `{}`" (procedure as written, property, graph) for the first name without a column.
CypherResult<std::vector<std::pair<std::string, std::vector<Value>>>> resolve_node_property_columns(
    std::string_view procedure, std::string_view graph_name, std::span<const std::string> names,
    const PropertyColumns& columns);

}  // namespace pelmanor
