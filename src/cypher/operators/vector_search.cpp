/*
 * Runs a vector index search for each input row and gives one output row per hit, with the node
 * and, if asked for, its score added to the input's slots. The search function checks the limit,
 * query vector and index before it asks the graph; with a filter, it goes through a helper that
 * repeats the search with growing requests. The operator buffers the rows of one input row and
 * pulls the next input only when they are used up.
 */
#include "cypher/operators/vector_search.h"

#include <fmt/format.h>

#include <algorithm>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/slots.h"
#include "cypher/value/vector_args.h"

namespace pelmanor {

namespace {

// Smallest first request under a filter, unless the ceiling is lower, so that a small limit does
// not start with a tiny search.
constexpr std::uint64_t kFirstFilteredRequest = 64;

// The hits of which the filter, evaluated with each candidate in the variable's slot, accepts the first
// `k`; the request grows until k are accepted, the index runs short or every node has been asked for.
CypherResult<ScoredIds> filtered_hits(const Row& input, const Plan::VectorSearch& plan, const GraphView& graph,
                                      const Frame& frame, std::span<const float> query, std::uint64_t k,
                                      std::size_t slot) {
    // No request goes beyond the node count, or k if that is larger.
    const std::uint64_t ceiling = std::max<std::uint64_t>(graph.node_count(), k);
    // Four times n, held at the ceiling (a LIMIT near the top of the integers must not wrap around).
    const auto grown = [&](std::uint64_t n) { return n > ceiling / 4 ? ceiling : std::min(ceiling, 4 * n); };
    // With a ceiling of 1000 and k = 10, growing gives 40, so the first request is 64; the next is
    // 256, and as 256 is above 1000 / 4, the one after is 1000.
    std::uint64_t request = std::min(ceiling, std::max(kFirstFilteredRequest, grown(k)));
    for (;;) {
        // Starts empty in each round, because a larger request lists hits from the top again;
        // keeping the earlier ones would return nodes twice.
        ScoredIds accepted;
        const auto hits = graph.vector_search(plan.index, query, request, std::nullopt);
        // An absent result counts as zero hits, which is below the request and so ends the loop.
        const std::size_t answered = hits ? hits->size() : 0;
        for (std::size_t i = 0; i < answered && accepted.size() < k; ++i) {
            Row candidate = row_from_slots(input.slots());
            candidate.set(slot, Slot::node_ref((*hits)[i].first));
            auto keep = eval_expr(*plan.filter, candidate, graph, frame);
            if (!keep) return cypher_fail(std::move(keep.error()));
            // Null and other non-boolean results reject the candidate without an error.
            if (keep->is(ValueKind::Bool) && keep->as_bool()) accepted.push_back((*hits)[i]);
        }
        // Fewer hits than requested means the index has no more to give, so a larger request would
        // not help.
        if (accepted.size() >= k || request >= ceiling || answered < request) return accepted;
        request = grown(request);
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
    }
}

}  // namespace

CypherResult<std::vector<Row>> search_vector_scan(const Row& input, const Plan::VectorSearch& plan,
                                                  const GraphView& graph, const Frame& frame) {
    std::vector<Row> rows;
    auto limit = eval_expr(plan.limit, input, graph, frame);
    if (!limit) return cypher_fail(std::move(limit.error()));
    if (!limit->is(ValueKind::Integer) || limit->as_int() < 0) {
        return cypher_fail(CypherError::type(fmt::format(
            "the LIMIT in a SEARCH clause must be a non-negative INTEGER, got {}", value_fmt_debug(*limit))));
    }
    const auto k = static_cast<std::uint64_t>(limit->as_int());
    // Returns before the query vector is evaluated or the index looked up, so a limit of 0 gives
    // no rows even when either of those would fail.
    if (k == 0) return rows;

    auto query_value = eval_expr(plan.query_vector, input, graph, frame);
    if (!query_value) return cypher_fail(std::move(query_value.error()));
    // Null gives no rows, while any other value that is not a list is an error.
    if (query_value->is_null()) return rows;
    if (!query_value->is(ValueKind::List)) {
        return cypher_fail(CypherError::type(
            fmt::format("the query vector in a SEARCH clause must be a LIST<FLOAT | INTEGER>, got {}",
                        value_type_name(*query_value))));
    }
    auto query = values_to_f32_vector(query_value->as_list());
    if (!query) return cypher_fail(std::move(query.error()));

    const auto index = take_index_by_name(graph.vector_indexes(), plan.index);
    if (!index) {
        return cypher_fail(
            CypherError::semantic(fmt::format("there is no such vector schema index: {}", plan.index)));
    }
    // An index with dimension 0 accepts a query vector of any length here.
    if (index->dimensions != 0 && index->dimensions != query->size()) {
        return cypher_fail(CypherError::semantic(
            fmt::format("Vector index {} has a configured dimensionality of {}, but the provided vector has a "
                        "dimension {}",
                        plan.index, index->dimensions, query->size())));
    }
    auto slot = required_slot(frame, plan.variable);
    if (!slot) return cypher_fail(std::move(slot.error()));
    std::optional<std::size_t> score_slot;
    if (plan.score) {
        auto s = required_slot(frame, *plan.score);
        if (!s) return cypher_fail(std::move(s.error()));
        score_slot = *s;
    }

    // Stays empty when the graph returns no result, so the input row then yields nothing.
    ScoredIds hits;
    if (plan.filter) {
        auto found = filtered_hits(input, plan, graph, frame, *query, k, *slot);
        if (!found) return cypher_fail(std::move(found.error()));
        hits = std::move(*found);
    } else if (auto found = graph.vector_search(plan.index, *query, k, std::nullopt)) {
        hits = std::move(*found);
    }

    rows.reserve(hits.size());
    for (const auto& [id, score] : hits) {
        // A hit whose node the graph view does not hold is dropped and not replaced, so fewer than
        // k rows can come out.
        if (!graph.node(id)) continue;
        // Each hit copies the input's slots, as the same input row serves them all.
        Row row = row_from_slots(input.slots());
        row.set(*slot, Slot::node_ref(id));
        if (score_slot) row.set(*score_slot, Slot::floating(score));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Loops because an input row may yield no rows at all, in which case the next one is pulled at
// once. The end of the input is remembered, so the child is not pulled again after it.
NextRow VectorSearchOp::next(GraphView& graph, const Frame& frame) {
    for (;;) {
        if (position_ < results_.size()) return std::optional<Row>(std::move(results_[position_++]));
        if (done_) return std::optional<Row>{};
        results_.clear();
        position_ = 0;
        auto pulled = input_->next(graph, frame);
        if (!pulled) return pulled;
        if (!*pulled) {
            done_ = true;
            return std::optional<Row>{};
        }
        auto rows = search_vector_scan(**pulled, plan_, graph, frame);
        if (!rows) return cypher_fail(std::move(rows.error()));
        results_ = std::move(*rows);
    }
}

}  // namespace pelmanor
