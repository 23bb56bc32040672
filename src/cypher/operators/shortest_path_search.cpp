/*
 * Finds paths between two nodes and returns them as lists of relationship ids. Nodes are expanded
 * through SearchStepSource::steps, which filters by direction, type and test and counts towards
 * the deadline check. The k-shortest search calls shortest_path_avoiding repeatedly with
 * relationships and nodes barred, and the length-group search takes its first length from the
 * bidirectional search. An error from a listing, a test or the deadline drops the paths gathered
 * so far, while finding no path is a normal empty result.
 */
#include "cypher/operators/shortest_path_search.h"

#include <algorithm>
#include <queue>
#include <set>
#include <tuple>

#include "cypher/exec/deadline.h"

namespace pelmanor {

namespace {

// Must stay a power of two, because the loops use this value minus one as a bit mask: with 1023
// the deadline is read at counts 1024, 2048 and so on.
constexpr std::uint64_t kShortestDeadlineSteps = 1024;

Direction opposite(Direction d) {
    switch (d) {
        case Direction::Outgoing: return Direction::Incoming;
        case Direction::Incoming: return Direction::Outgoing;
        default: return d;
    }
}

// The relationship that reached a node and the node it was walked from; on the backward side that
// node lies one step nearer the end.
struct SearchParent {
    EdgeId edge = 0;
    NodeId node = 0;
};
using ParentMap = IdMap<SearchParent>;

// Follows the parent map from `node` back to a node without an entry; the relationships in walking order
// from that node.
EdgePath walk_back(const ParentMap& parents, NodeId node) {
    EdgePath path;
    for (auto it = parents.find(node); it != parents.end(); it = parents.find(it->second.node))
        path.push_back(it->second.edge);
    std::reverse(path.begin(), path.end());
    return path;
}

// The backward links already lead from the meeting node towards the end, so they are appended
// without reversing. If forward reached m by e1 and backward reached m by e2, the result is e1,
// e2.
EdgePath join_at_meeting_node(const ParentMap& forward, const ParentMap& backward, NodeId meeting) {
    EdgePath path = walk_back(forward, meeting);
    for (auto it = backward.find(meeting); it != backward.end(); it = backward.find(it->second.node))
        path.push_back(it->second.edge);
    return path;
}

}  // namespace

// With both directions the far endpoint depends on where the walk stands, so `current` must be one
// of the two endpoints; on a self-loop the result is `current` again.
NodeId walk_edge(NodeId source, NodeId target, NodeId current, Direction direction) {
    switch (direction) {
        case Direction::Outgoing: return target;
        case Direction::Incoming: return source;
        default: return source == current ? target : source;
    }
}

// Replaces the contents of `out`, so callers can reuse one buffer. After an error it may hold only
// part of the steps.
CypherResult<void> SearchStepSource::steps(NodeId node, bool backwards, std::vector<SearchStep>& out) const {
    out.clear();
    // The count belongs to the source, not to one call, so many small searches over the same
    // source still reach the check together.
    if ((++listed_ & (kShortestDeadlineSteps - 1)) == 0) {
        if (auto ok = check_query_deadline(); !ok) return ok;
    }
    const Direction d = backwards ? opposite(direction_) : direction_;
    auto pairs = graph_.adjacent_edges(node, d, types_ ? &*types_ : nullptr);
    if (!pairs) return cypher_fail(CypherError(std::move(pairs.error())));
    EdgeIdSet loops;
    for (const auto& [edge, neighbor] : *pairs) {
        // With both directions a self-loop is listed once each way; it is one step.
        if (neighbor == node && d == Direction::Both && !loops.insert(edge).second) continue;
        if (test_) {
            auto pass = test_(edge);
            if (!pass) return cypher_fail(std::move(pass.error()));
            if (!*pass) continue;
        }
        out.push_back(SearchStep{edge, neighbor});
    }
    return {};
}

// Grows a breadth-first tree from each end, one whole level of one side per round, until a newly
// reached node belongs to the other side. `start` and `end` must differ, as equal ends do not
// yield the empty path here.
CypherResult<std::optional<EdgePath>> shortest_path_bidirectional(const SearchStepSource& src, NodeId start,
                                                                  NodeId end, std::uint64_t max_hops) {
    struct Side {
        std::vector<NodeId> frontier;
        NodeIdSet visited;
        ParentMap parents;
        bool backwards = false;
    };
    Side fwd{{start}, {start}, {}, false};
    Side bwd{{end}, {end}, {}, true};
    std::vector<SearchStep> steps;
    // Each round extends the combined reach of the two sides by one relationship, so `max_hops`
    // rounds cover paths up to that length: a limit of 3 may be spent as two forward levels and
    // one backward.
    for (std::uint64_t rounds = 0; rounds < max_hops; ++rounds) {
        if (fwd.frontier.empty() || bwd.frontier.empty()) break;
        Side& side = fwd.frontier.size() <= bwd.frontier.size() ? fwd : bwd;
        Side& other = &side == &fwd ? bwd : fwd;
        std::vector<NodeId> next;
        for (NodeId u : side.frontier) {
            if (auto ok = src.steps(u, side.backwards, steps); !ok) return cypher_fail(std::move(ok.error()));
            for (const SearchStep& s : steps) {
                // Nodes of this round enter `visited` only after it, so `parents` stops a second
                // link to a node found in the same round. The root is held back by `visited` and
                // gets no parent entry, which lets walk_back end there.
                if (side.visited.contains(s.neighbor) || side.parents.contains(s.neighbor)) continue;
                side.parents.emplace(s.neighbor, SearchParent{s.edge, u});
                // The first meeting is already shortest: the sides shared no node before this
                // round, so every path is longer than their two depths added, and this one is at
                // most one longer. The link is stored first because the join reads it.
                if (other.visited.contains(s.neighbor))
                    return std::optional<EdgePath>(join_at_meeting_node(fwd.parents, bwd.parents, s.neighbor));
                next.push_back(s.neighbor);
            }
        }
        for (NodeId v : next) side.visited.insert(v);
        side.frontier = std::move(next);
    }
    return std::optional<EdgePath>{};
}

// Walks level by level, keeping for each node all links from the level before it, then lists the
// paths by following those links back from the end. Parallel relationships give separate links and
// so separate paths.
CypherResult<std::vector<EdgePath>> all_shortest_paths(const SearchStepSource& src, NodeId start, NodeId end,
                                                       std::uint64_t min_hops, std::uint64_t max_hops,
                                                       bool* shortest_below_min) {
    std::vector<EdgePath> out;
    if (shortest_below_min) *shortest_below_min = false;
    // Equal ends have distance zero: the empty path is the answer if `min_hops` allows it,
    // otherwise the flag reports that the shortest path was too short.
    if (start == end) {
        if (min_hops == 0) out.emplace_back();
        else if (shortest_below_min) *shortest_below_min = true;
        return out;
    }
    if (max_hops == 0) return out;
    IdMap<std::uint64_t> distance;
    distance.emplace(start, 0);
    IdMap<std::vector<SearchParent>> parents;
    std::vector<NodeId> frontier{start};
    std::vector<SearchStep> steps;
    bool found = false;
    for (std::uint64_t level = 0;; ++level) {
        std::vector<NodeId> next;
        for (NodeId u : frontier) {
            if (auto ok = src.steps(u, false, steps); !ok) return cypher_fail(std::move(ok.error()));
            for (const SearchStep& s : steps) {
                auto d = distance.find(s.neighbor);
                // Links into this level or an earlier one cannot be part of a shortest path. A
                // node already at level + 1 gains another link but is not queued twice. The start
                // has distance 0, so it never gets a link.
                if (d != distance.end() && d->second <= level) continue;
                parents[s.neighbor].push_back(SearchParent{s.edge, u});
                if (d != distance.end()) continue;
                distance.emplace(s.neighbor, level + 1);
                if (s.neighbor == end) found = true;
                else next.push_back(s.neighbor);
            }
        }
        // The level is finished even after the end was reached, since later nodes of the frontier
        // may add more links to it.
        if (found || level + 1 >= max_hops || next.empty()) break;
        frontier = std::move(next);
    }
    if (!found) return out;
    if (distance[end] < min_hops) {
        if (shortest_below_min) *shortest_below_min = true;
        return out;
    }
    // Every path through the parent lists, walked back from the end without recursion: the paths come
    // grouped by their last relationship, in the order the end node's parents were met.
    struct Frame {
        NodeId node;
        std::size_t next = 0;
    };
    std::vector<Frame> stack{{end}};
    EdgePath reversed;
    // Their number can grow exponentially with the length (on a grid), so the walk reads the deadline too.
    std::uint64_t walked = 0;
    // For a diamond a-b-d and a-c-d the stack grows to d, b, a and emits a-b-d, then falls back to
    // d, takes c and emits a-c-d.
    while (!stack.empty()) {
        if ((++walked & (kShortestDeadlineSteps - 1)) == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        Frame& top = stack.back();
        if (top.node == start) {
            out.emplace_back(reversed.rbegin(), reversed.rend());
            stack.pop_back();
            if (!reversed.empty()) reversed.pop_back();
            continue;
        }
        const auto it = parents.find(top.node);
        if (it == parents.end() || top.next == it->second.size()) {
            stack.pop_back();
            if (!reversed.empty()) reversed.pop_back();
            continue;
        }
        // Copied before the push, which may move the frames and leave `top` dangling.
        const SearchParent p = it->second[top.next++];
        reversed.push_back(p.edge);
        stack.push_back(Frame{p.node});
    }
    return out;
}

CypherResult<std::optional<EdgePath>> shortest_path_avoiding(const SearchStepSource& src, NodeId start,
                                                             NodeId end, std::uint64_t min_hops,
                                                             std::uint64_t max_hops,
                                                             const EdgeIdSet& excluded_edges,
                                                             const NodeIdSet& excluded_nodes) {
    if (excluded_nodes.contains(end)) return std::optional<EdgePath>{};
    if (min_hops == 0 && start == end) return std::optional<EdgePath>(EdgePath{});
    // The loop expands a level before it looks at the limit, so zero has to be caught here.
    if (max_hops == 0) return std::optional<EdgePath>{};
    NodeIdSet visited{start};
    ParentMap parents;
    std::vector<NodeId> frontier{start};
    std::vector<SearchStep> steps;
    for (std::uint64_t depth = 1;; ++depth) {
        std::vector<NodeId> next;
        for (NodeId u : frontier) {
            if (auto ok = src.steps(u, false, steps); !ok) return cypher_fail(std::move(ok.error()));
            for (const SearchStep& s : steps) {
                if (excluded_edges.contains(s.edge) || excluded_nodes.contains(s.neighbor) ||
                    visited.contains(s.neighbor))
                    continue;
                parents[s.neighbor] = SearchParent{s.edge, u};
                if (s.neighbor == end && depth >= min_hops) {
                    // The start may carry a parent when the path returns to it; stop there.
                    EdgePath path;
                    NodeId at = end;
                    for (std::uint64_t i = 0; i < depth; ++i) {
                        const SearchParent& p = parents.at(at);
                        path.push_back(p.edge);
                        at = p.node;
                    }
                    std::reverse(path.begin(), path.end());
                    return std::optional<EdgePath>(std::move(path));
                }
                visited.insert(s.neighbor);
                next.push_back(s.neighbor);
            }
        }
        if (next.empty() || depth >= max_hops) return std::optional<EdgePath>{};
        frontier = std::move(next);
    }
}

// Goes one relationship at a time because with both directions the next node depends on the one
// just reached: from 1, a relationship from 2 to 1 and then one from 2 to 3 give 1, 2, 3.
CypherResult<std::vector<NodeId>> path_node_ids(const GraphView& graph, NodeId start, std::span<const EdgeId> path,
                                                Direction direction) {
    std::vector<NodeId> nodes{start};
    for (EdgeId id : path) {
        auto e = graph.edge(id);
        if (!e) return cypher_fail(CypherError(std::move(e.error())));
        nodes.push_back(walk_edge((*e)->source, (*e)->target, nodes.back(), direction));
    }
    return nodes;
}

// Branches the path accepted last at every node but its final one: the part before the branch node
// is kept, a new tail to the end is searched, and the shortest candidate is accepted next.
CypherResult<std::vector<EdgePath>> k_shortest_paths(const SearchStepSource& src, NodeId start, NodeId end,
                                                     std::uint64_t k, std::uint64_t min_hops,
                                                     std::uint64_t cap) {
    std::vector<EdgePath> accepted;
    if (k == 0) return accepted;
    auto first = shortest_path_avoiding(src, start, end, min_hops, cap, {}, {});
    if (!first) return cypher_fail(std::move(first.error()));
    if (!*first) return accepted;
    accepted.push_back(std::move(**first));
    std::set<EdgePath> seen{accepted.front()};
    std::vector<std::vector<NodeId>> accepted_nodes;
    // Candidates ordered by length, then by the order they were found.
    std::set<std::tuple<std::size_t, std::uint64_t, EdgePath>> candidates;
    std::uint64_t counter = 0;
    while (accepted.size() < k) {
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        const EdgePath last = accepted.back();
        auto nodes = path_node_ids(src.graph(), start, last, src.direction());
        if (!nodes) return cypher_fail(std::move(nodes.error()));
        // Keeps this list aligned with `accepted`: each round adds the nodes of the path accepted
        // last, so both have the same size when the loop below indexes them.
        accepted_nodes.push_back(*nodes);
        for (std::size_t i = 0; i < last.size(); ++i) {
            if (cap <= i) break;
            const NodeId spur = (*nodes)[i];
            EdgeIdSet excluded_edges;
            for (std::size_t a = 0; a < accepted.size(); ++a) {
                const std::vector<NodeId>& an = accepted_nodes[a];
                if (accepted[a].size() > i && std::equal(an.begin(), an.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                         nodes->begin()))
                    excluded_edges.insert(accepted[a][i]);
            }
            // Barring the nodes before the branch node keeps the joined path free of repeated
            // nodes. For nodes 1, 2, 3, 4 and i = 2 the branch node is 3, and 1 and 2 are barred.
            NodeIdSet excluded_nodes(nodes->begin(), nodes->begin() + static_cast<std::ptrdiff_t>(i));
            auto spur_path = shortest_path_avoiding(src, spur, end, 0, cap - i, excluded_edges, excluded_nodes);
            if (!spur_path) return cypher_fail(std::move(spur_path.error()));
            if (!*spur_path) continue;
            EdgePath total(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(i));
            total.insert(total.end(), (*spur_path)->begin(), (*spur_path)->end());
            if (total.size() < min_hops || !seen.insert(total).second) continue;
            candidates.emplace(total.size(), counter++, std::move(total));
        }
        if (candidates.empty()) break;
        auto best = candidates.begin();
        accepted.push_back(std::get<2>(*best));
        candidates.erase(best);
    }
    return accepted;
}

// Paths may pass a node more than once, the end included; only relationships are not repeated.
// With k = 2 and paths of 2 and 4 relationships, length 2 is the first group, length 3 adds none
// and length 4 ends the loop.
CypherResult<std::vector<EdgePath>> shortest_path_groups(const SearchStepSource& src, NodeId start,
                                                         NodeId end, std::uint64_t k, std::uint64_t min_hops,
                                                         std::uint64_t cap) {
    std::vector<EdgePath> out;
    if (k == 0) return out;
    // No path is shorter than the breadth-first distance; start the deepening there.
    std::uint64_t length = std::max<std::uint64_t>(min_hops, 1);
    if (start != end) {
        auto shortest = shortest_path_bidirectional(src, start, end, cap);
        if (!shortest) return cypher_fail(std::move(shortest.error()));
        if (!*shortest) return out;
        length = std::max<std::uint64_t>(length, (*shortest)->size());
    }
    // One depth-first enumeration of the relationship-unique paths of exactly `length` relationships per
    // length, until k lengths gave paths, the cap is reached, or no path reached the length at all.
    struct Level {
        std::vector<SearchStep> steps;
        std::size_t next = 0;
    };
    std::uint64_t groups = 0;
    std::uint64_t step_count = 0;
    for (; length <= cap && groups < k; ++length) {
        bool reached_length = false;
        std::size_t before = out.size();
        EdgePath path;
        EdgeIdSet on_path;
        // Outside a step, the path has one relationship fewer than the stack has levels; a
        // relationship that completes the length is undone at once and gets no level.
        std::vector<Level> stack(1);
        if (auto ok = src.steps(start, false, stack.back().steps); !ok) return cypher_fail(std::move(ok.error()));
        while (!stack.empty()) {
            if ((++step_count & (kShortestDeadlineSteps - 1)) == 0) {
                if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
            }
            Level& top = stack.back();
            if (top.next == top.steps.size()) {
                stack.pop_back();
                if (!path.empty()) {
                    on_path.erase(path.back());
                    path.pop_back();
                }
                continue;
            }
            const SearchStep s = top.steps[top.next++];
            if (on_path.contains(s.edge)) continue;
            path.push_back(s.edge);
            on_path.insert(s.edge);
            if (path.size() == length) {
                reached_length = true;
                if (s.neighbor == end) out.push_back(path);
                on_path.erase(path.back());
                path.pop_back();
                continue;
            }
            stack.emplace_back();
            if (auto ok = src.steps(s.neighbor, false, stack.back().steps); !ok)
                return cypher_fail(std::move(ok.error()));
        }
        if (out.size() > before) ++groups;
        // Any longer path begins with one of this length, so if none exists here, no greater
        // length can give one.
        if (!reached_length) break;
    }
    return out;
}

}  // namespace pelmanor
