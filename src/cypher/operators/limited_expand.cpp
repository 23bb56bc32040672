#include "cypher/operators/limited_expand.h"

#include <algorithm>
#include <atomic>

#include "cypher/eval/integer_constant.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/slots.h"
#include "cypher/optimizer/plan_inspection.h"

namespace pelmanor {

namespace {

// Room reserved up front for the output: the count may be far above the rows that exist.
constexpr std::uint64_t kReservedRows = 1024;
// The walk reads the deadline once every this many relationships followed.
constexpr std::uint64_t kDeadlineSteps = 1024;

struct Hop {
    const Plan::Expand* plan = nullptr;
    ExpandSlots slots;
    std::vector<std::string> types;
    std::vector<AdjacentEdgeRecord> candidates;
    EdgeIdSet bound;
};

std::atomic<bool> g_enabled{true};

class ChainWalk {
  public:
    ChainWalk(std::vector<Hop> hops, std::uint64_t count, GraphView& graph)
        : hops_(std::move(hops)), count_(count), graph_(graph) {
        out_.reserve(static_cast<std::size_t>(std::min(count_, kReservedRows)));
    }

    bool full() const { return out_.size() >= count_; }
    std::vector<Row> take() { return std::move(out_); }

    // Walks the row through hops s and beyond. The row's cells of each hop are written in place for the
    // hops above it and put back afterwards, so a sibling branch sees the row as the hop below left it.
    CypherResult<void> walk(Row& row, std::size_t s) {
        if (s == hops_.size()) {
            out_.push_back(row_from_slots(row.slots()));
            return {};
        }
        Hop& hop = hops_[s];
        auto loaded = expansion_candidates(row.slots(), *hop.plan, hop.slots, hop.types, graph_, hop.bound,
                                           hop.candidates);
        if (!loaded) return cypher_fail(std::move(loaded.error()));
        if (!*loaded || hop.candidates.empty()) return {};
        // The candidates of this row stay put while the hops above reuse their own lists.
        std::vector<AdjacentEdgeRecord> candidates = std::move(hop.candidates);
        const EdgeIdSet bound = std::move(hop.bound);
        hop.candidates.clear();
        hop.bound.clear();
        Slot saved_rel = row[hop.slots.rel];
        Slot saved_to = row[hop.slots.to];
        EdgeIdSet seen;
        CypherResult<void> result;
        for (const AdjacentEdgeRecord& c : candidates) {
            // Only a self-loop can be listed twice for one row (once each way under Both).
            if (c.source == c.target && !seen.insert(c.edge).second) continue;
            if (bound.contains(c.edge)) continue;
            if ((++steps_ % kDeadlineSteps) == 0) {
                if (auto ok = check_query_deadline(); !ok) {
                    result = cypher_fail(std::move(ok.error()));
                    break;
                }
            }
            row[hop.slots.rel] = Slot::edge_ref(c.edge, c.edge_type, c.source, c.target);
            row[hop.slots.to] = Slot::node_ref(c.neighbor);
            if (auto ok = walk(row, s + 1); !ok) {
                result = std::move(ok);
                break;
            }
            if (full()) break;
        }
        row[hop.slots.rel] = std::move(saved_rel);
        row[hop.slots.to] = std::move(saved_to);
        return result;
    }

  private:
    std::vector<Hop> hops_;
    std::uint64_t count_;
    GraphView& graph_;
    std::vector<Row> out_;
    std::uint64_t steps_ = 0;
};

}  // namespace

bool limit_fused_expansion_enabled() {
    return g_enabled.load(std::memory_order_relaxed);
}

void set_limit_fused_expansion(bool enabled) {
    g_enabled.store(enabled, std::memory_order_relaxed);
}

CypherResult<std::vector<Row>> LimitedExpandOp::compute(GraphView& graph, const Frame& frame) {
    const auto* limit = plan().as<Plan::Limit>();
    if (limit == nullptr) return cypher_fail(unreachable_error("LimitedExpand over a plan that is not a Limit"));
    const auto chain = expand_chain_steps(*limit->input);
    if (!chain) return cypher_fail(unreachable_error("LimitedExpand over a limit without an expansion chain"));
    // The count first, as the streaming limit evaluates it before pulling anything.
    auto count = eval_row_count(limit->count, graph, "LIMIT");
    if (!count) return cypher_fail(std::move(count.error()));
    if (*count == 0) return std::vector<Row>{};

    std::vector<Hop> hops;
    for (const ExpandChainStep& step : chain->steps) {
        Hop hop;
        hop.plan = step.node;
        auto slots = expand_slots(frame, *step.node);
        if (!slots) return cypher_fail(std::move(slots.error()));
        hop.slots = std::move(*slots);
        hop.types = distinct_expand_types(*step.node);
        hops.push_back(std::move(hop));
    }
    ChainWalk walk(std::move(hops), *count, graph);
    OperatorPtr source = build_operator(*chain->source);
    std::uint64_t pulled = 0;
    while (!walk.full()) {
        auto input = source->next(graph, frame);
        if (!input) return cypher_fail(std::move(input.error()));
        if (!*input) break;
        if ((pulled++ % kDeadlineCheckRows) == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        if (auto ok = walk.walk(**input, 0); !ok) return cypher_fail(std::move(ok.error()));
    }
    return walk.take();
}

}  // namespace pelmanor
