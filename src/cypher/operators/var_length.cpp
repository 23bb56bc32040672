/*
 * Enumerates the paths of a variable-length pattern by a depth-first walk that stops after each
 * reported path and resumes on the next call. Entering a node opens a level holding the steps out
 * of it; advance tries steps from the top level and drops a level when it is used up. While the
 * walk runs, the stack holds one level more than the path has steps, and the sets of used
 * relationships and nodes follow the path.
 */
#include "cypher/operators/var_length.h"

#include <algorithm>

#include "core/graph/interner.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/expand_kernels.h"

namespace pelmanor {

namespace {
// Must stay a power of two: advance tests the step count with a bit mask.
constexpr std::uint64_t kSearchDeadlineSteps = 1024;
}  // namespace

CypherResult<VarLengthSpec> var_length_spec(Direction direction, std::optional<std::uint32_t> min_hops,
                                            std::optional<std::uint32_t> max_hops, std::uint8_t path_mode) {
    VarLengthSpec spec;
    spec.direction = direction;
    spec.min_hops = min_hops.value_or(1);
    if (max_hops) spec.max_hops = *max_hops;
    spec.path_mode = path_mode;
    // The other modes end without a bound, since no relationship can recur on a path and the graph
    // has finitely many.
    if (!spec.max_hops && path_mode == 1)
        return cypher_fail(CypherError::semantic(
            "a variable-length pattern without an upper bound needs a path mode that forbids repeated "
            "relationships (TRAIL or ACYCLIC)"));
    return spec;
}

VarLengthSearch::VarLengthSearch(const GraphView& graph, NodeId start, std::span<const std::string> types,
                                 const VarLengthSpec& spec, const EdgeIdSet& excluded)
    : graph_(graph), start_(start), spec_(spec), excluded_(excluded) {
    if (!types.empty()) {
        // The list is created even if no name resolves: an empty list yields no steps, while an
        // absent one would match every type.
        type_ids_.emplace();
        const Interner& interner = graph.interner();
        for (const std::string& t : types) {
            const auto id = interner.lookup(t);
            // A type named twice would list every relationship twice.
            if (id && std::find(type_ids_->begin(), type_ids_->end(), *id) == type_ids_->end())
                type_ids_->push_back(*id);
        }
    }
    if (spec_.path_mode == 2) path_nodes_.insert(start);
}

// Adding a level can move the others in memory, so a reference to a lower level must not be used
// after this call.
VarLengthSearch::Level& VarLengthSearch::open_level() {
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.steps.clear();
    level.remaining = 0;
    return level;
}

CypherResult<void> VarLengthSearch::push_level(NodeId node) {
    Level& level = open_level();
    if (!type_ids_) {
        if (auto ok = append_adjacent_records(graph_, node, spec_.direction, std::nullopt, level.steps); !ok)
            return cypher_fail(std::move(ok.error()));
    } else {
        for (InternId type : *type_ids_)
            if (auto ok = append_adjacent_records(graph_, node, spec_.direction, type, level.steps); !ok)
                return cypher_fail(std::move(ok.error()));
    }
    if (spec_.direction == Direction::Both) {
        // A self-loop is listed once outgoing and once incoming; both listings are the same step.
        EdgeIdSet loops;
        // The first listing of a loop enters the set and stays; the second fails to insert and is
        // erased. Keeping both would report the same path twice.
        std::erase_if(level.steps, [&](const AdjacentEdgeRecord& r) {
            return r.source == r.target && !loops.insert(r.edge).second;
        });
    }
    level.remaining = level.steps.size();
    return {};
}

// Excluded relationships are refused in every mode; the other tests read only sets that take fills
// in that mode.
bool VarLengthSearch::allowed(const AdjacentEdgeRecord& step) const {
    if (!excluded_.empty() && excluded_.contains(step.edge)) return false;
    if (spec_.path_mode != 1 && path_edges_.contains(step.edge)) return false;
    if (spec_.path_mode == 2 && path_nodes_.contains(step.neighbor)) return false;
    return true;
}

void VarLengthSearch::take(const AdjacentEdgeRecord& step) {
    path_.push_back(step);
    if (spec_.path_mode != 1) path_edges_.insert(step.edge);
    if (spec_.path_mode == 2) path_nodes_.insert(step.neighbor);
}

// Reverses take. Plain erasing is enough because allowed let each relationship, and in mode 2 each
// node, onto the path only once.
void VarLengthSearch::undo() {
    const AdjacentEdgeRecord step = path_.back();
    path_.pop_back();
    if (spec_.path_mode != 1) path_edges_.erase(step.edge);
    if (spec_.path_mode == 2) path_nodes_.erase(step.neighbor);
}

CypherResult<bool> VarLengthSearch::advance() {
    // Entering a node: the path that reaches it is reported (when long enough) before its extensions, and
    // its steps are listed when the path may still grow.
    auto enter = [&](NodeId node) -> CypherResult<bool> {
        const std::uint64_t depth = path_.size();
        if (!spec_.max_hops || depth < *spec_.max_hops) {
            if (auto ok = push_level(node); !ok) return cypher_fail(std::move(ok.error()));
        } else {
            (void)open_level();  // a leaf: nothing to try
        }
        // With a range of 2 to 3 hops, a path of one step answers false and the walk goes deeper;
        // with a minimum of 0, the start node alone is the first path.
        return depth >= spec_.min_hops;
    };
    if (!started_) {
        started_ = true;
        // No level has been opened yet, so later calls also answer false.
        if (spec_.max_hops && spec_.min_hops > *spec_.max_hops) return false;
        auto report = enter(start_);
        if (!report) return report;
        if (*report) return true;
    }
    while (depth_ > 0) {
        Level& level = levels_[depth_ - 1];
        if (level.remaining == 0) {
            --depth_;
            // The level of the start node was reached by no step, so there is nothing to undo when
            // it is dropped.
            if (!path_.empty()) undo();
            continue;
        }
        // Copied rather than referenced, because entering the neighbor may reallocate the levels.
        const AdjacentEdgeRecord step = level.steps[--level.remaining];
        if (!allowed(step)) continue;
        if ((++steps_taken_ & (kSearchDeadlineSteps - 1)) == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        take(step);
        auto report = enter(step.neighbor);
        if (!report) return report;
        if (*report) return true;
    }
    return false;
}

}  // namespace pelmanor
