/*
 * Pulls input rows one at a time and runs a path search from each row's start node, turning each
 * path found into one output row. The search and the input row it belongs to are kept between
 * calls, so a call resumes where the previous one returned and takes new input only once the
 * search is exhausted. A driver at the end builds the operator for a plan, single hop or variable
 * length, and collects its rows.
 */
#include "cypher/operators/expand_batched.h"

#include "cypher/exec/build_operator.h"
#include "cypher/exec/query_context.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

CypherResult<void> ExpandBatchedOp::init(const Frame& frame) {
    auto slots = expand_slots(frame, plan_);
    if (!slots) return cypher_fail(std::move(slots.error()));
    slots_ = std::move(*slots);
    std::optional<std::uint32_t> lo;
    std::optional<std::uint32_t> hi;
    // Without a range both bounds stay unset, and var_length_spec settles the hops from that.
    if (plan_.range) std::tie(lo, hi) = *plan_.range;
    auto spec = var_length_spec(plan_.direction, lo, hi, plan_.path_mode.value_or(query_path_mode()));
    if (!spec) return cypher_fail(std::move(spec.error()));
    spec_ = *spec;
    return {};
}

NextRow ExpandBatchedOp::next(GraphView& graph, const Frame& frame) {
    if (!started_) {
        if (auto ok = init(frame); !ok) return cypher_fail(std::move(ok.error()));
        started_ = true;
    }
    for (;;) {
        // Tested before the search advances, so no path is looked for once the hinted number of
        // rows is out.
        if (limit_hint_ && emitted_ >= *limit_hint_) return std::optional<Row>{};
        if (search_) {
            auto found = search_->advance();
            if (!found) return cypher_fail(std::move(found.error()));
            if (*found) {
                // A path ending elsewhere is skipped, not cut off: the search goes on, and the
                // skipped path does not count towards the limit.
                if (required_end_ && search_->end() != *required_end_) continue;
                Value::List rels;
                rels.reserve(search_->path().size());
                for (const AdjacentEdgeRecord& r : search_->path())
                    rels.push_back(Value::edge_ref(r.edge, r.edge_type, r.source, r.target));
                Row out = row_from_slots(current_->slots());
                out[slots_.rel] = Slot::boxed(Value::list(std::move(rels)));
                out[slots_.to] = Slot::node_ref(search_->end());
                ++emitted_;
                return std::optional<Row>(std::move(out));
            }
            search_.reset();
            current_.reset();
        }
        auto input = child_->next(graph, frame);
        if (!input || !*input) return input;
        Row& row = **input;
        auto start = row_node_id(row.slots(), slots_.from);
        if (!start) {
            // row_node_id fails for Null as well as for a value that is no node; only Null drops
            // the row quietly, the other error goes to the caller.
            if (row[slots_.from].is_null()) continue;
            return cypher_fail(std::move(start.error()));
        }
        // Cleared for each row, or the end node of an earlier row would restrict this one.
        required_end_.reset();
        const Slot& to = row[slots_.to];
        if (to.tag() == SlotTag::NodeRef) {
            required_end_ = to.as_node_ref();
        } else if (to.tag() == SlotTag::Boxed) {
            required_end_ = to.boxed_value().node_id();
        }
        const EdgeIdSet bound = row_bound_edge_ids(row.slots(), slots_.unique);
        // Moves the row out of `input`, so the start, end and bound relationships are read before
        // this.
        current_ = std::move(row);
        search_ = std::make_unique<VarLengthSearch>(graph, *start, plan_.types, spec_, bound);
    }
}

CypherResult<std::vector<Row>> run_expand_plan(const Plan::Expand& plan, GraphView& graph,
                                               std::optional<std::uint64_t> limit, const Frame& frame) {
    OperatorPtr op;
    if (plan.range) {
        op = std::make_unique<ExpandBatchedOp>(build_operator(*plan.input), plan);
    } else {
        op = std::make_unique<ExpandOp>(build_operator(*plan.input), plan);
    }
    // Has to come before the first next(), as ExpandBatchedOp ignores a hint once started.
    if (limit) op->set_limit_hint(*limit);
    std::vector<Row> rows;
    for (;;) {
        // Checked before pulling, so a limit of 0 reads no input.
        if (limit && rows.size() >= *limit) return rows;
        auto r = op->next(graph, frame);
        if (!r) return cypher_fail(std::move(r.error()));
        if (!*r) return rows;
        rows.push_back(std::move(**r));
    }
}

}  // namespace pelmanor
