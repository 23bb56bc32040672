#include "cypher/operators/distinct_expand.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "core/graph/id_hash.h"
#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/query_context.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

namespace {

std::atomic<std::uint64_t> g_parallel_levels{0};

// The first failure of the chunk tasks of one level; once set, chunks not yet started do nothing.
class LevelFailure {
  public:
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }
    void record(CypherError error) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(error);
        stop_.store(true, std::memory_order_relaxed);
    }
    std::optional<CypherError> take() {
        std::lock_guard lock(mutex_);
        return std::move(error_);
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::optional<CypherError> error_;
};

// The level cut into chunks run on the shared worker pool. Each worker gathers the neighbours of its chunks
// into a set of its own and the sets are merged on the calling thread, so the level is the same set as a
// single call over all its nodes would give. The workers read the statement's deadline before each chunk.
CypherResult<void> expand_level_on_pool(const GraphView& graph, std::span<const NodeId> level, Direction direction,
                                        TypeIdFilter types, NodeIdSet& next) {
    g_parallel_levels.fetch_add(1, std::memory_order_relaxed);
    const std::size_t chunks = (level.size() + kFrontierChunkNodes - 1) / kFrontierChunkNodes;
    const StatementLimits limits = statement_limits();
    LevelFailure failure;
    tbb::enumerable_thread_specific<NodeIdSet> sets;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            if (failure.stopped()) return;
            const WorkerLimitsScope scope(limits);
            if (auto ok = check_query_deadline(); !ok) {
                failure.record(std::move(ok.error()));
                return;
            }
            const std::size_t first = c * kFrontierChunkNodes;
            const auto chunk = level.subspan(first, std::min(kFrontierChunkNodes, level.size() - first));
            if (auto ok = graph.for_each_neighbor_batch(chunk, direction, types, sets.local()); !ok) {
                failure.record(CypherError(std::move(ok.error())));
                return;
            }
        }
    });
    if (auto error = failure.take()) return cypher_fail(std::move(*error));
    for (NodeIdSet& part : sets) {
        if (next.empty()) {
            next = std::move(part);
            continue;
        }
        next.insert(part.begin(), part.end());
    }
    return {};
}

// Whether a trail (no relationship twice) of one to `max_hops` steps, each way round, leaves `start` and
// comes back to it: a self-loop, two relationships to one neighbour, or two of its relationships whose far
// ends meet away from it. Breadth-first from the start, every node remembers the relationship of the start
// it hangs off; a relationship between nodes of different branches closes a cycle through the start of
// depth + depth + 1 steps, and the shortest such cycle is known once its level is done.
CypherResult<bool> closed_trail_within(const GraphView& graph, NodeId start, std::uint64_t max_hops,
                                       TypeIdFilter types) {
    auto first = graph.adjacent_edges(start, Direction::Both, types);
    if (!first) return cypher_fail(CypherError(std::move(first.error())));
    struct Reached {
        EdgeId branch;
        std::uint64_t depth;
    };
    IdMap<Reached> reached;
    std::vector<NodeId> level;
    for (const auto& [edge, neighbour] : *first) {
        if (neighbour == start) return true;
        auto [it, fresh] = reached.try_emplace(neighbour, Reached{edge, 1});
        if (!fresh && it->second.branch != edge) return max_hops >= 2;
        if (fresh) level.push_back(neighbour);
    }
    std::optional<std::uint64_t> shortest;
    for (std::uint64_t depth = 1; !level.empty() && 2 * depth + 1 <= max_hops; ++depth) {
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        std::vector<NodeId> next;
        for (NodeId x : level) {
            const EdgeId branch = reached.at(x).branch;
            auto adjacent = graph.adjacent_edges(x, Direction::Both, types);
            if (!adjacent) return cypher_fail(CypherError(std::move(adjacent.error())));
            for (const auto& [edge, y] : *adjacent) {
                if (y == start) continue;  // x's own branch: no other relationship of the start reaches x
                auto [it, fresh] = reached.try_emplace(y, Reached{branch, depth + 1});
                if (fresh) {
                    next.push_back(y);
                } else if (it->second.branch != branch) {
                    const std::uint64_t length = depth + it->second.depth + 1;
                    if (!shortest || length < *shortest) shortest = length;
                }
            }
        }
        if (shortest) return *shortest <= max_hops;
        level = std::move(next);
    }
    return false;
}

}  // namespace

CypherResult<void> expand_frontier(const GraphView& graph, std::span<const NodeId> level, Direction direction,
                                   TypeIdFilter types, NodeIdSet& next) {
    if (auto ok = check_query_deadline(); !ok) return ok;
    if (level.size() >= kParallelFrontierNodes) return expand_level_on_pool(graph, level, direction, types, next);
    if (auto ok = graph.for_each_neighbor_batch(level, direction, types, next); !ok)
        return cypher_fail(CypherError(std::move(ok.error())));
    return {};
}

std::uint64_t parallel_frontier_levels() {
    return g_parallel_levels.load(std::memory_order_relaxed);
}

CypherResult<NodeIdSet> reachable_by_walks(const GraphView& graph, NodeId start, std::uint64_t min_hops,
                                           std::uint64_t max_hops, Direction direction, TypeIdFilter types) {
    NodeIdSet result;
    if (min_hops > max_hops) return result;
    if (min_hops == 0) result.insert(start);  // the walk of no steps
    if (max_hops == 0) return result;
    // Up to the minimum, every level holds the ends of all walks of exactly that many steps.
    NodeIdSet frontier{start};
    const std::uint64_t first = std::max<std::uint64_t>(min_hops, 1);
    for (std::uint64_t d = 1; d <= first; ++d) {
        std::vector<NodeId> ids(frontier.begin(), frontier.end());
        NodeIdSet next;
        if (auto ok = expand_frontier(graph, ids, direction, types, next); !ok) return cypher_fail(std::move(ok.error()));
        frontier = std::move(next);
        if (frontier.empty()) return result;
    }
    // Beyond it a node belongs to the result when it lies within max - first steps of that level, so a
    // breadth-first search with a visited set finishes the work, also without an upper bound.
    result.insert(frontier.begin(), frontier.end());
    std::vector<NodeId> level(frontier.begin(), frontier.end());
    for (std::uint64_t d = first; d < max_hops && !level.empty(); ++d) {
        NodeIdSet next;
        if (auto ok = expand_frontier(graph, level, direction, types, next); !ok)
            return cypher_fail(std::move(ok.error()));
        level.clear();
        for (NodeId n : next)
            if (result.insert(n).second) level.push_back(n);
    }
    return result;
}

namespace {

// The depth-first search over the paths of one start that settles the nodes a shortest walk cannot: those
// closer to the start than the minimum (the start among them). A path here repeats no relationship (trails)
// or no node (acyclic mode); every end it reaches at a depth in range leaves `pending` and joins `found`.
// The search stops once nothing is pending.
class PendingSearch {
  public:
    PendingSearch(const GraphView& graph, std::uint64_t min_hops, std::uint64_t max_hops, Direction direction,
                  TypeIdFilter types, bool acyclic, NodeIdSet& pending, NodeIdSet& found)
        : graph_(graph), min_(min_hops), max_(max_hops), direction_(direction), types_(types),
          acyclic_(acyclic), pending_(pending), found_(found) {}

    CypherResult<void> run(NodeId start) {
        nodes_.push_back(start);
        return extend(start, 0);
    }

  private:
    CypherResult<void> extend(NodeId at, std::uint64_t depth) {
        if (depth >= max_ || pending_.empty()) return {};
        if (++steps_ % kDeadlineCheckRows == 0)
            if (auto ok = check_query_deadline(); !ok) return ok;
        auto adjacent = graph_.adjacent_edges(at, direction_, types_);
        if (!adjacent) return cypher_fail(CypherError(std::move(adjacent.error())));
        for (const auto& [edge, next] : *adjacent) {
            if (std::find(edges_.begin(), edges_.end(), edge) != edges_.end()) continue;
            if (acyclic_ && std::find(nodes_.begin(), nodes_.end(), next) != nodes_.end()) continue;
            if (depth + 1 >= min_ && pending_.erase(next) != 0) {
                found_.insert(next);
                if (pending_.empty()) return {};
            }
            edges_.push_back(edge);
            nodes_.push_back(next);
            auto ok = extend(next, depth + 1);
            edges_.pop_back();
            nodes_.pop_back();
            if (!ok) return ok;
        }
        return {};
    }

    const GraphView& graph_;
    std::uint64_t min_;
    std::uint64_t max_;
    Direction direction_;
    TypeIdFilter types_;
    bool acyclic_;
    NodeIdSet& pending_;
    NodeIdSet& found_;
    std::vector<EdgeId> edges_;
    std::vector<NodeId> nodes_;
    std::uint64_t steps_ = 0;
};

// Breadth-first distances from the start, up to `limit` steps.
CypherResult<IdMap<std::uint64_t>> distances_from(const GraphView& graph, NodeId start, std::uint64_t limit,
                                                  Direction direction, TypeIdFilter types) {
    IdMap<std::uint64_t> distance;
    distance.emplace(start, 0);
    std::vector<NodeId> level{start};
    for (std::uint64_t d = 1; d <= limit && !level.empty(); ++d) {
        NodeIdSet next;
        if (auto ok = expand_frontier(graph, level, direction, types, next); !ok) return cypher_fail(std::move(ok.error()));
        level.clear();
        for (NodeId n : next)
            if (distance.emplace(n, d).second) level.push_back(n);
    }
    return distance;
}

}  // namespace

CypherResult<NodeIdSet> reachable_by_paths(const GraphView& graph, NodeId start, std::uint64_t min_hops,
                                           std::uint64_t max_hops, Direction direction, TypeIdFilter types,
                                           std::uint8_t path_mode) {
    auto walks = reachable_by_walks(graph, start, min_hops, max_hops, direction, types);
    if (!walks || path_mode == 1) return walks;
    if (min_hops <= 1) {
        // Every node but the start is reached along a shortest walk, which is a path of its own.
        if (min_hops == 1 && walks->contains(start)) {
            auto back = path_returns_to_start(graph, start, max_hops, direction, types, path_mode);
            if (!back) return cypher_fail(std::move(back.error()));
            if (!*back) walks->erase(start);
        }
        return walks;
    }
    // A node at least `min_hops` away is reached along a shortest walk, which is a path. The nearer ones (the
    // start among them) that some walk reaches need a longer path, searched for explicitly.
    auto distance = distances_from(graph, start, min_hops - 1, direction, types);
    if (!distance) return cypher_fail(std::move(distance.error()));
    NodeIdSet result;
    NodeIdSet pending;
    for (NodeId n : *walks) {
        if (distance->contains(n)) {
            pending.insert(n);
        } else {
            result.insert(n);
        }
    }
    if (!pending.empty()) {
        PendingSearch search(graph, min_hops, max_hops, direction, types, path_mode == 2, pending, result);
        if (auto ok = search.run(start); !ok) return cypher_fail(std::move(ok.error()));
    }
    return result;
}

CypherResult<bool> path_returns_to_start(const GraphView& graph, NodeId start, std::uint64_t max_hops,
                                         Direction direction, TypeIdFilter types, std::uint8_t path_mode) {
    switch (path_mode) {
        case 1: return true;
        case 2: return false;
        default:
            // One way round the shortest closed walk through the start is a cycle, hence a trail.
            if (direction != Direction::Both) return true;
            return closed_trail_within(graph, start, max_hops, types);
    }
}

CypherResult<std::vector<Row>> DistinctExpandOp::compute(GraphView& graph, const Frame& frame) {
    const auto* p = plan().as<Plan::DistinctExpand>();
    if (p == nullptr) return cypher_fail(unreachable_error("DistinctExpand over another plan kind"));
    auto input = collect_plan_rows(*p->input, graph, frame);
    if (!input) return cypher_fail(std::move(input.error()));
    const std::optional<InternIdSet> types = resolve_type_filter(graph, p->types);
    std::optional<std::optional<InternId>> label;  // outer: a label is required; inner: its id, if interned
    if (p->target_label) label = graph.interner().lookup(*p->target_label);
    auto from_slot = required_slot(frame, p->from);
    if (!from_slot) return cypher_fail(std::move(from_slot.error()));
    auto to_slot = required_slot(frame, p->to);
    if (!to_slot) return cypher_fail(std::move(to_slot.error()));

    // The levels are read from the graph under the view, which the pool's workers may share; the view
    // answers every other question.
    const GraphView& shared = graph.as_graph_view();
    const std::uint8_t path_mode = p->path_mode.value_or(query_path_mode());
    NodeIdSet produced;  // with global de-duplication: nodes already produced for an earlier row
    std::vector<Row> out;
    for (const Row& row : *input) {
        auto start = row_node_id(row.slots(), *from_slot);
        if (!start) {
            if (row[*from_slot].is_null()) continue;
            return cypher_fail(std::move(start.error()));
        }
        // Stacked single hops never repeat a relationship, whatever the statement's path mode.
        auto reached = reachable_by_paths(shared, *start, p->min_hops, p->max_hops, p->direction,
                                          types ? &*types : nullptr, p->single_hops ? std::uint8_t{0} : path_mode);
        if (!reached) return cypher_fail(std::move(reached.error()));
        std::vector<NodeId> nodes(reached->begin(), reached->end());
        std::sort(nodes.begin(), nodes.end());
        std::optional<Row> scratch;
        for (NodeId n : nodes) {
            if (p->global_dedup && produced.contains(n)) continue;
            if (label) {
                if (!*label) continue;
                auto has = graph.node_has_label(n, **label);
                if (!has || !*has) continue;
            }
            if (p->target_filter) {
                if (!scratch) scratch = row_from_slots(row.slots());
                (*scratch)[*to_slot] = Slot::node_ref(n);
                auto v = eval_expr(*p->target_filter, *scratch, graph, frame);
                if (!v) return cypher_fail(std::move(v.error()));
                if (!value_counts_true(*v)) continue;
            }
            if (p->global_dedup) produced.insert(n);
            Row r = row_from_slots(row.slots());
            r[*to_slot] = Slot::node_ref(n);
            out.push_back(std::move(r));
        }
    }
    return out;
}

}  // namespace pelmanor
