/*
 * Connects the built-in procedures to the library registry through four callbacks. answers decides
 * whether a name belongs here, run carries the call out, and output_columns and may_write describe
 * the index queries, giving nothing for other names. The callbacks test names through the same
 * helpers, so a new procedure has to be added to answers and to run alike.
 */
#include "cypher/procedures/database_library.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/catalog/libraries.h"
#include "cypher/catalog/signatures.h"
#include "cypher/procedures/db_procedures.h"
#include "cypher/procedures/index_queries.h"
#include "cypher/procedures/vector_procedures.h"

namespace pelmanor {

namespace {

bool is_index_query(std::string_view procedure) {
    return procedure == "db.index.vector.queryNodes" || procedure == "db.index.fulltext.queryNodes";
}

bool is_vector_property_procedure(std::string_view procedure) {
    return procedure == "db.create.setVectorProperty" || procedure == "db.create.setNodeVectorProperty" ||
           procedure == "db.create.setRelationshipVectorProperty";
}

// Names are compared exactly, including case.
bool answers(std::string_view procedure) {
    return is_index_query(procedure) || is_vector_property_procedure(procedure) ||
           procedure == "db.index.vector.createNodeIndex" || procedure_yield_columns(procedure).has_value();
}

// The procedures this file carries out before the handlers of the signature table, which also lists the
// vector ones.
CypherResult<std::vector<Row>> run(const ProcedureInvocation& call) {
    // The special names are tested before the table, because those the table also lists would
    // otherwise go to call_db_procedure.
    if (call.name == "db.index.vector.queryNodes") return vector_query_nodes(call);
    if (call.name == "db.index.fulltext.queryNodes") return fulltext_query_nodes(call);
    if (is_vector_property_procedure(call.name)) return set_vector_property(call);
    if (call.name == "db.index.vector.createNodeIndex") return create_node_vector_index(call);
    // The dereference relies on answers having accepted the name: one that reaches this line was
    // accepted only because it has table columns.
    return call_db_procedure(call, *procedure_yield_columns(call.name));
}

// The table's procedures are answered from the table before any library is asked; the index queries'
// columns are fixed.
std::optional<std::vector<std::string>> output_columns(std::string_view procedure) {
    if (is_index_query(procedure)) return std::vector<std::string>{"node", "score"};
    return std::nullopt;
}

// An empty result is not the same as false: it leaves the question open for the caller.
std::optional<bool> may_write(std::string_view procedure) {
    if (is_index_query(procedure)) return false;
    return std::nullopt;
}

}  // namespace

void register_database_procedures() {
    register_procedure_library({.name = "database",
                                .precedence = 300,
                                .answers = answers,
                                .run = run,
                                .output_columns = output_columns,
                                .may_write = may_write});
}

}  // namespace pelmanor
