/*
 * Answers index searches for nodes by running one search per input row and turning the hits into
 * output rows. Both entry points check the argument list once, before the loop, so a wrong count
 * fails even without input rows, while a bad argument type or an unknown index needs a row to show
 * up. Output gathers in a local vector, so an error on a later row discards the rows already
 * built.
 */
#include "cypher/procedures/index_queries.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "cypher/eval/evaluator.h"
#include "cypher/parser/parse_util.h"
#include "cypher/value/vector_args.h"

namespace pelmanor {

namespace {

CypherResult<std::string> string_argument(const Expr& arg, const Row& row, const ProcedureInvocation& call,
                                          std::string_view what) {
    PELMANOR_TRY(v, eval_expr(arg, row, call.graph, call.frame));
    // Only the String kind passes, so a null argument is a type error too.
    if (!v.is(ValueKind::String))
        return cypher_fail(CypherError::type(fmt::format("{} must be a string, got {}", what, value_type_name(v))));
    // The text is copied out because v ends with this function.
    return std::string(v.as_string());
}

// An Integer of at least 1; a Float is refused even when integral.
CypherResult<std::uint64_t> count_argument(const Expr& arg, const Row& row, const ProcedureInvocation& call,
                                           std::string_view what) {
    PELMANOR_TRY(v, eval_expr(arg, row, call.graph, call.frame));
    // The kind is tested first, so as_int is read only from an Integer. 0 and negative numbers
    // fail, which keeps the cast below from wrapping.
    if (!v.is(ValueKind::Integer) || v.as_int() < 1)
        return cypher_fail(
            CypherError::type(fmt::format("{} must be a positive integer, got {}", what, value_fmt_debug(v))));
    return static_cast<std::uint64_t>(v.as_int());
}

// One row per hit for one input row, under the call's output binding.
void append_hits(const Row& input, const ScoredIds& hits, const OutputBinding& binding, std::vector<Row>& out) {
    std::vector<ProcedureRecord> records;
    records.reserve(hits.size());
    for (const auto& [node, score] : hits)
        records.push_back(ProcedureRecord{{"node", Value::node_ref(node)}, {"score", Value::floating(score)}});
    append_record_rows(input, std::move(records), binding, out, false);
}

}  // namespace

CypherResult<std::vector<Row>> vector_query_nodes(const ProcedureInvocation& call) {
    // The list is dereferenced just below, so its absence has to be caught first.
    if (!call.args)
        return cypher_fail(
            CypherError::semantic("db.index.vector.queryNodes requires (indexName, k, query) arguments"));
    const std::vector<Expr>& args = *call.args;
    // This check is what keeps args[0] to args[2] in range inside the loop.
    if (args.size() != 3)
        return cypher_fail(CypherError::semantic(fmt::format(
            "db.index.vector.queryNodes expects 3 arguments (indexName, numberOfNearestNeighbours, query), got {}",
            args.size())));
    // The binding depends on the call and not on a row, so one serves the whole loop.
    const OutputBinding binding = OutputBinding::of(call);
    std::vector<Row> out;
    for (const Row& row : call.input_rows) {
        PELMANOR_TRY(name, string_argument(args[0], row, call, "indexName"));
        PELMANOR_TRY(k, count_argument(args[1], row, call, "numberOfNearestNeighbours"));
        PELMANOR_TRY(query, eval_expr(args[2], row, call.graph, call.frame));
        if (!query.is(ValueKind::List))
            return cypher_fail(
                CypherError::type(fmt::format("query must be a LIST<FLOAT>, got {}", value_type_name(query))));
        PELMANOR_TRY(vector, values_to_f32_vector(query.as_list()));
        auto hits = call.graph.vector_search(name, vector, k, std::nullopt);
        // An empty result means the index does not exist; an index without matches gives an empty
        // hit list instead and adds no rows.
        if (!hits)
            return cypher_fail(CypherError::semantic(fmt::format("there is no such vector schema index: {}", name)));
        append_hits(row, *hits, binding, out);
    }
    return out;
}

CypherResult<std::vector<Row>> fulltext_query_nodes(const ProcedureInvocation& call) {
    if (!call.args)
        return cypher_fail(
            CypherError::semantic("db.index.fulltext.queryNodes requires (indexName, query) arguments"));
    const std::vector<Expr>& args = *call.args;
    if (args.size() != 2 && args.size() != 3)
        return cypher_fail(CypherError::semantic(fmt::format(
            "db.index.fulltext.queryNodes expects 2 or 3 arguments (indexName, query [, limit]), got {}",
            args.size())));
    const OutputBinding binding = OutputBinding::of(call);
    std::vector<Row> out;
    for (const Row& row : call.input_rows) {
        PELMANOR_TRY(name, string_argument(args[0], row, call, "indexName"));
        PELMANOR_TRY(text, string_argument(args[1], row, call, "query"));
        // Set afresh for each row: 100 holds only when the third argument is left out. A limit
        // written as null counts as given and fails in count_argument.
        std::uint64_t limit = 100;
        if (args.size() == 3) {
            PELMANOR_TRY(given, count_argument(args[2], row, call, "limit"));
            limit = given;
        }
        auto hits = call.graph.fulltext_search(name, text, limit);
        if (!hits)
            return cypher_fail(
                CypherError::semantic(fmt::format("there is no such fulltext schema index: {}", name)));
        append_hits(row, *hits, binding, out);
    }
    return out;
}

}  // namespace pelmanor
