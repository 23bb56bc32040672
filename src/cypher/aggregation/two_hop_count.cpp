#include "cypher/aggregation/two_hop_count.h"

#include <absl/container/flat_hash_map.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <tuple>

#include "core/graph/id_hash.h"
#include "core/graph/interner.h"
#include "cypher/aggregation/label_membership.h"
#include "cypher/aggregation/relationship_bitmaps.h"
#include "cypher/aggregation/share_merge.h"
#include "cypher/aggregation/sum_in_rounds.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/key_value.h"
#include "cypher/exec/pipeline_tuning.h"
#include "cypher/exec/query_state.h"
#include "cypher/exec/regex_cache.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/parser/parse_util.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

std::atomic<bool> counting_enabled{true};

// The most groups the grouped second pass counts on the pool (each part keeps a table of them).
constexpr std::size_t kPoolGroups = std::size_t{1} << 16;
// End nodes per chunk when the factorized grouped count groups them by value.
constexpr std::size_t kGroupChunk = 16384;
// Start rows one hop walks in order to place its groups before it finds their first rows on the pool (the
// tuning's chunk, when set, stands in for it).
constexpr std::size_t kPlacingRows = 4096;

// Whether the paths a row path would list from `starts` start nodes over `hops` hops, estimated by the mean
// degree, are many enough for passes over every node (ids below `limit`) to pay.
bool passes_over_every_node_pay(const GraphView& graph, std::size_t starts, std::size_t hops, std::uint64_t limit) {
    const double degree = std::max(1.0, static_cast<double>(graph.edge_count()) /
                                            static_cast<double>(std::max<std::uint64_t>(1, graph.node_count())));
    const double paths = static_cast<double>(starts) * std::pow(degree, static_cast<double>(hops) - 1);
    return paths >= static_cast<double>(limit / 8);
}

// Reading the adjacency lists folds any relationships a bulk load still holds back; done once before the
// pool's workers read the lists side by side.
void fold_held_relationships(GraphView& graph) {
    (void)graph.out_adjacency(0);
    (void)graph.in_adjacency(0);
}

// The interned ids of relationship type names; none for no names (any type). An empty list: no
// relationship has any of the types.
std::optional<std::vector<InternId>> type_ids_of(const std::vector<std::string>& names, const GraphView& graph) {
    if (names.empty()) return std::nullopt;
    std::vector<InternId> ids;
    for (const std::string& t : names)
        if (auto id = graph.interner().lookup(t)) ids.push_back(*id);
    return ids;
}

bool binds_node(const Slot& s) {
    if (s.tag() == SlotTag::NodeRef) return true;
    return s.tag() == SlotTag::Boxed && s.boxed_value().node_id().has_value();
}

// What the first pass learns of one middle node: how many first hops reach it, and where the first paths
// through it stand in row order (the sequence number of the first hop reaching it, and of the first hop
// reaching it by another relationship, which is where the first path with that relationship as second hop
// stands).
struct Middle {
    std::int64_t reach = 0;
    std::uint64_t first_seq = 0;
    EdgeId first_rel = 0;
    std::optional<std::uint64_t> other_seq;
};

using Position = std::pair<std::uint64_t, std::uint64_t>;  // (first-hop sequence, second-hop index)
constexpr Position kNoPosition{std::numeric_limits<std::uint64_t>::max(), 0};

struct Group {
    Value value;
    std::int64_t count = 0;
    Position first = kNoPosition;
    std::vector<AggAccumulator> aggregates;  // one per aggregate of the pattern, when it has any
};

// Whether two values that order as equal are the same value, so that which of them a min or max keeps
// cannot show (2 and 2.0, or 0.0 and -0.0, order as equal and show apart).
bool same_value(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Null: return true;
        case ValueKind::Bool: return a.as_bool() == b.as_bool();
        case ValueKind::Integer: return a.as_int() == b.as_int();
        case ValueKind::Float: return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
        case ValueKind::String: return a.as_string() == b.as_string();
        default: return false;
    }
}

// Feeds the value an end node gives an aggregate, once for each of the `paths` (at least one) paths ending
// there, into the accumulator, as feeding it that many times would. False where that could answer
// otherwise: a non-numeric value of sum or avg (a failure names the first value met, which depends on where
// among the other values these come), a float whose multiple is not exact, or a min or max tied with a
// value that shows otherwise.
bool accumulate_weighted(AggSpecKind kind, AggAccumulator& acc, Value v, std::int64_t paths) {
    const auto weight = static_cast<std::uint64_t>(paths);
    switch (kind) {
        case AggSpecKind::CountRows:
            acc.n += weight;
            return true;
        case AggSpecKind::Count:
            acc.n += v.is_null() ? 0 : weight;
            return true;
        case AggSpecKind::CountDistinct:
            accumulate(AggSpec{kind, false, nullptr}, acc, std::move(v));
            return true;
        case AggSpecKind::Sum:
        case AggSpecKind::Avg: {
            if (v.is_null()) return true;
            if (v.is(ValueKind::Float)) return acc.more().total.add_float_times(v.as_float(), weight);
            if (!v.is(ValueKind::Integer)) return false;
            NumericTotal& total = acc.more().total;
            // The exact total is what the answer reads while every value is an integer.
            total.int_total += static_cast<__int128>(v.as_int()) * paths;
            total.count += weight;
            return true;
        }
        case AggSpecKind::Min:
        case AggSpecKind::Max: {
            if (v.is_null()) return true;
            AggAccumulator::Extra& x = acc.more();
            if (x.best) {
                const Ordering o = compare_for_order(v, *x.best);
                if (o == Ordering::Equal) return same_value(v, *x.best);
                if (o != (kind == AggSpecKind::Min ? Ordering::Less : Ordering::Greater)) return true;
            }
            x.best = std::move(v);
            return true;
        }
        case AggSpecKind::Collect:
            break;
    }
    return false;
}

// Adds the accumulator of later paths to that of earlier ones (see accumulate_weighted); false where the
// answer would depend on their order.
bool merge_weighted(AggSpecKind kind, AggAccumulator& into, AggAccumulator&& later) {
    into.settle();
    later.settle();
    switch (kind) {
        case AggSpecKind::Sum:
        case AggSpecKind::Avg:
        case AggSpecKind::Min:
        case AggSpecKind::Max:
            // Nothing earlier: the later state is the whole state (its count is not kept for these).
            if (!into.extra) {
                into.extra = std::move(later.extra);
                return true;
            }
            break;
        default:
            break;
    }
    switch (kind) {
        case AggSpecKind::Sum:
        case AggSpecKind::Avg:
            if (later.extra) into.more().total.merge(later.extra->total);
            return true;
        case AggSpecKind::Min:
        case AggSpecKind::Max:
            if (!later.extra || !later.extra->best) return true;
            return accumulate_weighted(kind, into, std::move(*later.extra->best), 1);
        default:
            return merge_accumulator(AggSpec{kind, false, nullptr}, into, std::move(later));
    }
}

// The start rows: rows held by the caller, or node ids made into one reused row at a time (the start node
// in its cell, every other cell Null).
class StartRows {
  public:
    explicit StartRows(std::span<const Row> rows) : rows_(rows) {}
    StartRows(std::span<const NodeId> ids, std::size_t width, std::size_t slot)
        : ids_(ids), buffer_(row_acquire(width)), slot_(slot), by_id_(true) {}

    std::size_t size() const { return by_id_ ? ids_.size() : rows_.size(); }
    // The same rows with a buffer of their own, for another thread.
    StartRows for_worker() const {
        if (!by_id_) return StartRows(rows_);
        return StartRows(ids_, buffer_.size(), slot_);
    }
    // Row i's cells at `slot` read without the shared buffer (any thread may ask): the id of a row made from
    // a node id, else the cells of the held row.
    bool by_id() const { return by_id_; }
    std::span<const NodeId> ids() const { return ids_; }
    NodeId id(std::size_t i) const { return ids_[i]; }
    std::span<const Slot> held(std::size_t i) const { return rows_[i].slots(); }
    // Row i, valid until the next call.
    std::span<const Slot> row(std::size_t i) {
        if (!by_id_) return rows_[i].slots();
        buffer_[slot_].set_node_ref(ids_[i]);
        return buffer_.slots();
    }

  private:
    std::span<const Row> rows_;
    std::span<const NodeId> ids_;
    Row buffer_;
    std::size_t slot_ = 0;
    bool by_id_ = false;
};

// The hops of a pattern with the conditions on their relationships, for the relationships' bitmaps.
std::vector<RelationshipBitmaps::Hop> relationship_hops(const TwoHopPattern& p, const GraphView& graph) {
    std::vector<RelationshipBitmaps::Hop> hops;
    const std::array<std::pair<const Plan::Expand*, const ExpandSlots*>, 3> of{
        {{p.first, &p.first_slots}, {p.second, &p.second_slots}, {p.third, &p.third_slots}}};
    for (std::size_t h = 0; h < of.size() && of[h].first != nullptr; ++h) {
        RelationshipBitmaps::Hop& hop = hops.emplace_back();
        hop.types = type_ids_of(distinct_expand_types(*of[h].first), graph);
        hop.conditions = p.relationship_conditions[h];
        hop.slot = of[h].second->rel;
    }
    return hops;
}

class Counter {
  public:
    Counter(const TwoHopPattern& p, GraphView& graph)
        : p_(p), graph_(graph), middle_members_(graph, p.middle_labels), turn_members_(graph, p.turn_labels),
          end_members_(graph, p.end_labels), rels_(graph, p.frame, relationship_hops(p, graph)) {
        if (p.frame != nullptr) {
            middle_members_.add_conditions(p.middle_conditions, p.first_slots.to, *p.frame);
            if (p.third != nullptr) turn_members_.add_conditions(p.turn_conditions, p.second_slots.to, *p.frame);
            end_members_.add_conditions(p.end_conditions, end_slots().to, *p.frame);
        }
        if (p.group_property) group_key_ = graph.interner().lookup(*p.group_property);
        for (const EndNodeAggregate& a : p.aggregates)
            aggregate_keys_.push_back(a.property ? graph.interner().lookup(*a.property) : std::nullopt);
        if (p.second != nullptr) {
            second_types_ = distinct_expand_types(*p.second);
            second_filter_ = resolve_type_filter(graph, p.second->types);
        }
        if (p.third != nullptr) third_types_ = distinct_expand_types(*p.third);
    }

    // None where only listing the paths could answer (see count_two_hop_paths_from_nodes).
    CypherResult<std::optional<TwoHopCounts>> run(StartRows& rows) {
        if ((p_.grouped_at == GroupedAt::Middle &&
             (p_.second == nullptr || (p_.third != nullptr && p_.middle_paths == nullptr))) ||
            (p_.grouped_at == GroupedAt::Turn && p_.third == nullptr))
            return std::optional<TwoHopCounts>();
        if (p_.third != nullptr || rels_.any() || p_.grouped_at != GroupedAt::End) {
            // Three hops, hops with conditions on a relationship, and groups by a node before the end are
            // counted only from every node's own lists.
            if (p_.third != nullptr && (p_.second == nullptr || !p_.distinct_relationships))
                return std::optional<TwoHopCounts>();
            PELMANOR_TRY(grouped, group_through_middles(rows));
            if (!grouped) return std::optional<TwoHopCounts>();
            return std::optional<TwoHopCounts>(take_groups());
        }
        if (p_.second == nullptr || !p_.aggregates.empty() || !p_.start_conditions.empty()) {
            PELMANOR_TRY(grouped, group_through_middles(rows));
            if (!grouped) return std::optional<TwoHopCounts>();
            return std::optional<TwoHopCounts>(take_groups());
        }
        if (p_.group_property) {
            PELMANOR_TRY(grouped, group_through_middles(rows));
            if (grouped) return std::optional<TwoHopCounts>(take_groups());
            PELMANOR_CHECK(first_pass(rows));
            PELMANOR_TRY(pooled, second_pass_on_pool());
            if (!pooled) PELMANOR_CHECK(second_pass());
        } else {
            PELMANOR_TRY(counted, count_through_middles(rows));
            if (!counted) {
                PELMANOR_TRY(work, count_first_hops(rows));
                PELMANOR_CHECK(count_second_hops(work));
            }
        }
        return std::optional<TwoHopCounts>(take_groups());
    }

  private:
    // The slots of the hop into the end node.
    const ExpandSlots& end_slots() const {
        if (p_.third != nullptr) return p_.third_slots;
        return p_.second != nullptr ? p_.second_slots : p_.first_slots;
    }

    // Groups at least this many are put in order on the pool.
    static constexpr std::size_t kPoolSortGroups = std::size_t{1} << 16;

    // The counts, the groups with paths in the order of their first paths.
    TwoHopCounts take_groups() {
        TwoHopCounts out;
        out.total = total_;
        std::vector<Group*> live;
        for (Group& g : groups_)
            if (g.count != 0) live.push_back(&g);
        // By first position, ties in the order the groups were made (their place in groups_): a strict
        // order, which a sort on the pool keeps as a stable sort would.
        const auto before = [](const Group* a, const Group* b) { return a->first < b->first || (a->first == b->first && a < b); };
        if (live.size() >= kPoolSortGroups) {
            tbb::parallel_sort(live.begin(), live.end(), before);
        } else {
            std::sort(live.begin(), live.end(), before);
        }
        for (Group* g : live) {
            out.groups.emplace_back(std::move(g->value), g->count);
            if (!p_.aggregates.empty()) out.aggregates.push_back(std::move(g->aggregates));
        }
        return out;
    }

    // The group of an end node, created with the node's value when new; found once per node.
    CypherResult<Group*> group_of(NodeId end) {
        if (end_group_.empty()) end_group_.assign(graph_.next_node_id(), kNoGroup);
        if (end < end_group_.size() && end_group_[end] != kNoGroup) return &groups_[end_group_[end]];
        PELMANOR_TRY(g, find_group(end));
        const std::size_t index = static_cast<std::size_t>(g - groups_.data());
        if (end < end_group_.size() && index < kNoGroup) end_group_[end] = static_cast<std::uint32_t>(index);
        return g;
    }

    // The end node's grouping value (Null when it has none).
    CypherResult<Value> key_of(NodeId end) const {
        if (!group_key_) return Value();
        auto prop = graph_.node_property_by_id(end, *group_key_);
        if (!prop) return cypher_fail(CypherError(std::move(prop.error())));
        return *prop ? value_from_property(**prop) : Value();
    }

    CypherResult<Group*> find_group(NodeId end) {
        PELMANOR_TRY(v, key_of(end));
        auto [it, inserted] = group_index_.try_emplace(key_from_value(v), groups_.size());
        if (inserted) groups_.push_back(Group{std::move(v), 0, kNoPosition, {}});
        return &groups_[it->second];
    }

    // Adds n paths ending at the node; `at` is where such a path first stands in row order, if known.
    CypherResult<void> add(NodeId end, std::int64_t n, std::optional<Position> at) {
        if (!p_.group_property) {
            total_ += n;
            return {};
        }
        PELMANOR_TRY(g, group_of(end));
        g->count += n;
        if (at && *at < g->first) {
            g->first = *at;
            PELMANOR_TRY(v, key_of(end));
            g->value = std::move(v);
        }
        return {};
    }

    // Whether the second hop from `middle` lists the first-hop relationship, and at which end node.
    std::optional<NodeId> second_hop_end(const AdjacentEdgeRecord& r, NodeId middle) const {
        if (second_filter_ && !second_filter_->contains(r.edge_type)) return std::nullopt;
        switch (p_.second->direction) {
            case Direction::Outgoing:
                if (r.source != middle) return std::nullopt;
                return r.target;
            case Direction::Incoming:
                if (r.target != middle) return std::nullopt;
                return r.source;
            case Direction::Both:
                break;
        }
        return r.source == middle ? r.target : r.source;
    }

    CypherResult<void> first_pass(StartRows& rows) {
        const std::vector<std::string> types = distinct_expand_types(*p_.first);
        std::vector<AdjacentEdgeRecord> candidates;
        EdgeIdSet bound;
        EdgeIdSet seen;
        std::uint64_t seq = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            PELMANOR_TRY(loaded, expansion_candidates(rows.row(i), *p_.first, p_.first_slots, types, graph_,
                                                      bound, candidates));
            if (!loaded) continue;
            seen.clear();
            for (const AdjacentEdgeRecord& r : candidates) {
                if (r.source == r.target && !seen.insert(r.edge).second) continue;
                if (!bound.empty() && bound.contains(r.edge)) continue;
                const NodeId middle = r.neighbor;
                PELMANOR_TRY(labelled, middle_members_.test(middle));
                if (!labelled) continue;
                auto [it, inserted] = middles_.try_emplace(middle);
                Middle& m = it->second;
                if (inserted) {
                    m.first_seq = seq;
                    m.first_rel = r.edge;
                } else if (!m.other_seq && r.edge != m.first_rel) {
                    m.other_seq = seq;
                }
                ++m.reach;
                ++seq;
                if (!p_.distinct_relationships) continue;
                // The second pass weights every second hop by the middle node's reach; the paths that would
                // take this first hop again are taken off here, one per first hop.
                const std::optional<NodeId> end = second_hop_end(r, middle);
                if (!end) continue;
                PELMANOR_TRY(end_labelled, end_members_.test(*end));
                if (end_labelled) PELMANOR_CHECK(add(*end, -1, std::nullopt));
            }
        }
        return {};
    }

    // The threads for the grouped second pass on the pool, when the middle nodes are many enough.
    std::optional<std::uint64_t> pool_threads() const { return pool_threads_for(middles_.size(), kParallelMiddles); }

    // The grouped second pass with the middle nodes split over the pool. Every end node's group is found
    // first, on this thread; then each part of the middle nodes counts into a table of its own, noting for
    // each group the first position it saw and the end node there, and the parts are added up: a group's
    // count is the same sum, its first position the least, and its value the one of the end node at that
    // position, as the serial pass leaves them. False, with nothing changed, when it cannot answer so: too
    // few middle nodes, too many groups for a table per part, a read that failed (the serial pass then
    // meets it again), or a group left with paths but no position (whose place the serial pass gives by
    // the order groups are made in).
    CypherResult<bool> second_pass_on_pool() {
        const std::optional<std::uint64_t> threads = pool_threads();
        if (!threads) return false;
        PELMANOR_CHECK(end_members_.fill_all());
        std::uint64_t visited = 0;
        for (NodeId node : graph_.node_ids()) {
            if (++visited % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            if (!end_members_.contains(node)) continue;
            PELMANOR_CHECK(group_of(node));
            if (groups_.size() > kPoolGroups) return false;
        }
        std::vector<std::pair<NodeId, const Middle*>> work;
        work.reserve(middles_.size());
        for (const auto& [node, m] : middles_) work.emplace_back(node, &m);
        std::vector<std::optional<InternId>> types;
        for (const std::string& t : second_types_) types.push_back(graph_.interner().lookup(t));
        if (!second_types_.empty() &&
            std::none_of(types.begin(), types.end(), [](const auto& t) { return t.has_value(); }))
            return true;  // no second hop of a type never used
        struct Part {
            std::vector<std::int64_t> counts;
            std::vector<Position> first;
            std::vector<NodeId> first_node;
            bool failed = false;
        };
        const std::size_t group_count = groups_.size();
        std::vector<Part> parts(static_cast<std::size_t>(*threads) * 4);
        for (Part& part : parts) {
            part.counts.assign(group_count, 0);
            part.first.assign(group_count, kNoPosition);
            part.first_node.assign(group_count, 0);
        }
        const auto run_part = [&](Part& part, std::size_t begin, std::size_t end) {
            std::vector<AdjacentEdgeRecord> candidates;
            EdgeIdSet seen;
            for (std::size_t i = begin; i < end && !part.failed; ++i) {
                const NodeId middle = work[i].first;
                const Middle& m = *work[i].second;
                candidates.clear();
                if (second_types_.empty()) {
                    part.failed = !append_adjacent_records(graph_, middle, p_.second->direction, std::nullopt, candidates);
                } else {
                    for (const std::optional<InternId>& t : types)
                        if (t && !append_adjacent_records(graph_, middle, p_.second->direction, *t, candidates))
                            part.failed = true;
                }
                seen.clear();
                for (std::uint64_t index = 0; index < candidates.size() && !part.failed; ++index) {
                    const AdjacentEdgeRecord& r = candidates[index];
                    if (r.source == r.target && !seen.insert(r.edge).second) continue;
                    if (!end_members_.contains(r.neighbor)) continue;
                    if (r.neighbor >= end_group_.size() || end_group_[r.neighbor] == kNoGroup) {
                        part.failed = true;
                        break;
                    }
                    const std::uint32_t g = end_group_[r.neighbor];
                    std::optional<Position> at = Position{m.first_seq, index};
                    if (p_.distinct_relationships && r.edge == m.first_rel)
                        at = m.other_seq ? std::optional<Position>(Position{*m.other_seq, index}) : std::nullopt;
                    part.counts[g] += m.reach;
                    if (at && *at < part.first[g]) {
                        part.first[g] = *at;
                        part.first_node[g] = r.neighbor;
                    }
                }
            }
        };
        tbb::task_arena arena(static_cast<int>(*threads));
        const std::size_t round = kParallelMiddles * 16;
        for (std::size_t begin = 0; begin < work.size(); begin += round) {
            PELMANOR_CHECK(check_query_deadline());
            const std::size_t end = std::min(work.size(), begin + round);
            const std::size_t step = (end - begin + parts.size() - 1) / parts.size();
            arena.execute([&] {
                tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t p) {
                    const std::size_t from = std::min(end, begin + p * step);
                    run_part(parts[p], from, std::min(end, from + step));
                });
            });
        }
        std::vector<std::int64_t> counts(group_count, 0);
        std::vector<Position> first(group_count, kNoPosition);
        std::vector<NodeId> first_node(group_count, 0);
        for (const Part& part : parts) {
            if (part.failed) return false;
            for (std::size_t g = 0; g < group_count; ++g) {
                counts[g] += part.counts[g];
                if (part.first[g] < first[g]) {
                    first[g] = part.first[g];
                    first_node[g] = part.first_node[g];
                }
            }
        }
        for (std::size_t g = 0; g < group_count; ++g)
            if (groups_[g].count + counts[g] != 0 && groups_[g].first == kNoPosition && first[g] == kNoPosition)
                return false;
        for (std::size_t g = 0; g < group_count; ++g) {
            Group& group = groups_[g];
            group.count += counts[g];
            if (first[g] < group.first) {
                group.first = first[g];
                PELMANOR_TRY(v, key_of(first_node[g]));
                group.value = std::move(v);
            }
        }
        return true;
    }

    CypherResult<void> second_pass() {
        const Interner& interner = graph_.interner();
        std::vector<AdjacentEdgeRecord> candidates;
        EdgeIdSet seen;
        std::uint64_t visited = 0;
        for (const auto& [middle, m] : middles_) {
            if (++visited % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            candidates.clear();
            if (second_types_.empty()) {
                PELMANOR_CHECK(append_adjacent_records(graph_, middle, p_.second->direction, std::nullopt, candidates));
            } else {
                for (const std::string& t : second_types_)
                    if (auto id = interner.lookup(t))
                        PELMANOR_CHECK(
                            append_adjacent_records(graph_, middle, p_.second->direction, *id, candidates));
            }
            seen.clear();
            for (std::uint64_t index = 0; index < candidates.size(); ++index) {
                const AdjacentEdgeRecord& r = candidates[index];
                if (r.source == r.target && !seen.insert(r.edge).second) continue;
                PELMANOR_TRY(labelled, end_members_.test(r.neighbor));
                if (!labelled) continue;
                std::optional<Position> at = Position{m.first_seq, index};
                if (p_.distinct_relationships && r.edge == m.first_rel)
                    at = m.other_seq ? std::optional<Position>(Position{*m.other_seq, index}) : std::nullopt;
                PELMANOR_CHECK(add(r.neighbor, m.reach, at));
            }
        }
        return {};
    }

    // The second hops of one middle node that reach a node with the end labels. `types` are the allowed
    // relationship types (none: any type).
    std::int64_t second_hops_from(NodeId middle, const std::optional<std::vector<InternId>>& types) const {
        const auto allowed = [&](const AdjacencyEntry& e) {
            if (!types) return true;
            for (InternId t : *types)
                if (e.edge_type == t) return true;
            return false;
        };
        const bool any_end = end_members_.all_nodes();
        std::int64_t n = 0;
        const auto count = [&](std::span<const AdjacencyEntry> entries, bool skip_loops) {
            if (!types && any_end && !skip_loops) {
                n += static_cast<std::int64_t>(entries.size());
                return;
            }
            for (const AdjacencyEntry& e : entries) {
                // Seen from both sides, a self-loop is listed once among the outgoing entries and once
                // among the incoming ones; it is one hop.
                if (skip_loops && e.neighbor == middle) continue;
                if (allowed(e) && (any_end || end_members_.contains(e.neighbor))) ++n;
            }
        };
        const Direction dir = p_.second->direction;
        if (dir != Direction::Incoming) count(graph_.out_adjacency(middle), false);
        if (dir != Direction::Outgoing) count(graph_.in_adjacency(middle), dir == Direction::Both);
        return n;
    }

    // One hop as the middle node sees it: which of its adjacency lists hold the hop, the types it takes,
    // and whether its far node must pass a test.
    struct MiddleHop {
        bool out = false;
        bool in = false;
        std::optional<std::vector<InternId>> types;  // none: any type
        bool far_tested = false;
        // Counted as the length of its one list (one direction, any type, every far node passes).
        bool sized = false;
        // With conditions on its relationship: the bitmaps that hold their answers, and the hop's place
        // there (a relationship's bit is set only for the hop's types).
        const RelationshipBitmaps* tested = nullptr;
        std::size_t hop = 0;

        bool takes(const AdjacencyEntry& e) const {
            if (tested != nullptr) return tested->holds(hop, e.edge);
            if (!types) return true;
            return std::find(types->begin(), types->end(), e.edge_type) != types->end();
        }
    };

    MiddleHop middle_hop(const Plan::Expand& hop, std::size_t place, Direction from_middle, bool far_tested,
                         const std::vector<std::string>& graph_types) const {
        MiddleHop h;
        if (rels_.tested(place)) {
            h.tested = &rels_;
            h.hop = place;
        }
        h.out = from_middle != Direction::Incoming;
        h.in = from_middle != Direction::Outgoing;
        h.types = type_ids_of(distinct_expand_types(hop), graph_);
        // A type list that names every type in use takes every relationship.
        if (h.types && std::all_of(graph_types.begin(), graph_types.end(), [&](const std::string& t) {
                const auto id = graph_.interner().lookup(t);
                return id && std::find(h.types->begin(), h.types->end(), *id) != h.types->end();
            }))
            h.types.reset();
        h.far_tested = far_tested;
        h.sized = from_middle != Direction::Both && !h.types && !far_tested && h.tested == nullptr;
        return h;
    }

    // The two hops as every middle node sees them, for the passes that count from the middle nodes' own
    // adjacency lists: the starts are the nodes of a scan (distinct, existing) covering a good part of the
    // graph. `nothing` when no path can match.
    struct ThroughMiddles {
        bool nothing = false;
        bool start_tested = false;
        std::vector<std::uint64_t> starts;  // the start nodes as bits over the node ids, when tested
        bool middle_tested = false;
        MiddleHop first;   // into the middle node
        MiddleHop second;  // out of the middle node
        MiddleHop third;   // three hops: out of the turn node

        bool is_start(NodeId n) const { return !start_tested || ((starts[n / 64] >> (n % 64)) & 1) != 0; }
    };

    // None, with nothing changed, when the starts are too few for a pass over every node to pay (for three
    // hops, as for a chain count: by the paths they would list).
    CypherResult<std::optional<ThroughMiddles>> through_middles(const StartRows& rows) {
        const std::uint64_t limit = graph_.next_node_id();
        if (!rows.by_id() || rows.size() == 0) return std::nullopt;
        if (p_.third != nullptr ? !passes_over_every_node_pay(graph_, rows.size(), 3, limit) : rows.size() < limit / 8)
            return std::nullopt;
        ThroughMiddles t;
        if (middle_members_.never_matches() || end_members_.never_matches() ||
            (p_.third != nullptr && turn_members_.never_matches())) {
            t.nothing = true;
            return t;
        }
        // A scan of every node (or of a label every node carries) needs no test of the start node.
        t.start_tested = rows.size() != graph_.node_count() || !p_.start_conditions.empty();
        if (t.start_tested) {
            t.starts.assign((limit + 63) / 64, 0);
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows.id(i) >= limit) return std::nullopt;
            PELMANOR_CHECK(mark_starts(rows, t.starts));
        }
        PELMANOR_TRY(filled, rels_.fill());
        if (!filled) return std::nullopt;
        PELMANOR_CHECK(middle_members_.fill_all());
        if (p_.third != nullptr) PELMANOR_CHECK(turn_members_.fill_all());
        PELMANOR_CHECK(end_members_.fill_all());
        t.middle_tested = !middle_members_.all_nodes();
        const std::vector<std::string> graph_types = graph_.edge_types();
        // The first hop reaches the middle node from the start node: b sees it the other way round.
        const Direction d = p_.first->direction;
        const Direction into_middle =
            d == Direction::Outgoing ? Direction::Incoming : d == Direction::Incoming ? Direction::Outgoing : d;
        t.first = middle_hop(*p_.first, 0, into_middle, t.start_tested, graph_types);
        t.nothing = t.first.types && t.first.types->empty();
        if (p_.second != nullptr) {
            const LabelMembership& far = p_.third != nullptr ? turn_members_ : end_members_;
            t.second = middle_hop(*p_.second, 1, p_.second->direction, !far.all_nodes(), graph_types);
            t.nothing = t.nothing || (t.second.types && t.second.types->empty());
        }
        if (p_.third != nullptr) {
            t.third = middle_hop(*p_.third, 2, p_.third->direction, !end_members_.all_nodes(), graph_types);
            t.nothing = t.nothing || (t.third.types && t.third.types->empty());
        }
        return t;
    }

    // Sets the bit of every start node of the rows that passes the start conditions (every one, when there
    // are none), the rows split over the pool when they are many. The first error in row order.
    CypherResult<void> mark_starts(const StartRows& rows, std::vector<std::uint64_t>& bits) const {
        const std::size_t chunk = group_chunk();
        const std::size_t chunks = (rows.size() + chunk - 1) / chunk;
        std::vector<std::optional<CypherError>> errors(chunks);
        std::atomic<bool> failed{false};
        PELMANOR_CHECK(for_each_chunk(chunks, [&](std::size_t k) {
            if (failed.load(std::memory_order_relaxed)) return;
            std::vector<CompiledPredicate> conditions;
            for (const Expr* c : p_.start_conditions) conditions.emplace_back(*c);
            Row row = conditions.empty() ? Row() : row_acquire(p_.frame->width());
            for (std::size_t i = k * chunk; i < std::min(rows.size(), (k + 1) * chunk); ++i) {
                const NodeId n = rows.id(i);
                bool passes = true;
                if (!conditions.empty()) row[p_.first_slots.from].set_node_ref(n);
                for (std::size_t c = 0; c < conditions.size() && passes; ++c) {
                    auto holds = conditions[c].holds(row, graph_, *p_.frame);
                    if (!holds) {
                        errors[k] = std::move(holds.error());
                        failed.store(true, std::memory_order_relaxed);
                        return;
                    }
                    passes = *holds;
                }
                if (passes) std::atomic_ref<std::uint64_t>(bits[n / 64]).fetch_or(std::uint64_t{1} << (n % 64),
                                                                               std::memory_order_relaxed);
            }
        }));
        for (std::optional<CypherError>& e : errors)
            if (e) return cypher_fail(std::move(*e));
        return {};
    }

    // The first hops into middle node b that count_through_middles counts, read from b's own lists. A
    // self-loop at b is one relationship: it is taken from the first list read only.
    std::int64_t first_hops_into(NodeId b, const ThroughMiddles& t) const {
        const MiddleHop& first = t.first;
        if (first.sized) return static_cast<std::int64_t>((first.out ? graph_.out_adjacency(b) : graph_.in_adjacency(b)).size());
        std::int64_t n = 0;
        visit_first_hops_into(b, t, [&](NodeId) { ++n; });
        return n;
    }

    // Calls visit(start) for every first hop into b (see first_hops_into), with the start node it comes from.
    template <typename Visit>
    void visit_first_hops_into(NodeId b, const ThroughMiddles& t, const Visit& visit) const {
        const MiddleHop& first = t.first;
        const auto scan = [&](std::span<const AdjacencyEntry> entries, bool loops) {
            for (const AdjacencyEntry& e : entries) {
                if (e.neighbor == b) {
                    if (loops && first.takes(e) && t.is_start(b)) visit(b);
                } else if (first.takes(e) && t.is_start(e.neighbor)) {
                    visit(NodeId{e.neighbor});
                }
            }
        };
        if (first.out) scan(graph_.out_adjacency(b), true);
        if (first.in) scan(graph_.in_adjacency(b), !first.out);
    }

    // The first row into end node b of a scan of relationships by type (see TwoHopPattern::scan_order):
    // the least (type's place in the list, relationship id, side) over the hops into b from a start, side 0
    // for a row that starts at the relationship's source; under both directions a relationship gives a row
    // from each end, a self-loop one from its source. Relationship ids by the low 32 bits an adjacency
    // entry holds, the scan's own order.
    std::uint64_t first_scan_row_into(NodeId b, const ThroughMiddles& t, const std::vector<InternId>& types) const {
        std::uint64_t least = ~std::uint64_t{0};
        const auto visit = [&](std::span<const AdjacencyEntry> entries, std::uint64_t side, bool skip_loops) {
            for (const AdjacencyEntry& e : entries) {
                const auto rank = std::find(types.begin(), types.end(), e.edge_type);
                if (rank == types.end()) continue;
                if (skip_loops && NodeId{e.neighbor} == b) continue;
                if (!t.is_start(e.neighbor) || (t.first.tested != nullptr && !t.first.takes(e))) continue;
                least = std::min(least, (static_cast<std::uint64_t>(rank - types.begin()) << 33) |
                                            (std::uint64_t{e.edge} << 1) | side);
            }
        };
        // The far node of a row from the source is the relationship's target: b's incoming entries.
        const Direction dir = p_.first->direction;
        if (dir != Direction::Incoming) visit(graph_.in_adjacency(b), 0, false);
        if (dir == Direction::Incoming) visit(graph_.out_adjacency(b), 0, false);
        if (dir == Direction::Both) visit(graph_.out_adjacency(b), 1, true);
        return least;
    }

    // Three hops: the paths ending at every end node d, from `ending`, the paths of two hops ending at every
    // turn node (every relationship of such a path distinct), which it then holds instead; the total is
    // returned. Each third hop c - d from d's own lists adds ending(c), less the paths in it that the third
    // hop's relationship e would repeat:
    // - e as the second hop too: the second hop ran from d to c over e (b = d), so d's first hops into it
    //   other than e count, reach(d) less e itself when e is a first hop into d from the start c;
    // - e as the first hop too: either the first hop ran from c into d over e (a = c, b = d), and every
    //   second hop from d to c other than e counts, or it ran from d into c (a = d, b = c), and every
    //   self-loop at c that the second hop takes counts.
    // No path repeats both (its first and second hop would be one relationship). A self-loop e at d is each
    // of these with a = b = c = d. Seen from d a self-loop stands in both lists: it is taken from the first
    // list read only. On the worker pool, integer sums throughout.
    // `by_turn`: the paths are counted at their turn node c instead of their end node d.
    template <typename IsMiddle, typename IsTurn>
    CypherResult<std::int64_t> carry_over_third_hop(const ThroughMiddles& t, const std::vector<std::int64_t>& reach,
                                                    std::vector<std::int64_t>& ending, const IsMiddle& is_middle,
                                                    const IsTurn& is_turn, bool by_turn) {
        const MiddleHop& first = t.first;
        const MiddleHop& second = t.second;
        const MiddleHop& third = t.third;
        const std::uint64_t limit = graph_.next_node_id();
        const bool end_tested = !end_members_.all_nodes();
        // The self-loops at a node that the second hop takes (each once, from the outgoing list).
        const auto loops_taken = [&](NodeId n) {
            std::int64_t loops = 0;
            for (const AdjacencyEntry& e : graph_.out_adjacency(n)) loops += e.neighbor == n && second.takes(e);
            return loops;
        };
        // Per node, when a third hop from c can be a first hop into c (a = d, b = c).
        std::vector<std::int64_t> second_loops;
        if ((third.out && first.out) || (third.in && first.in)) {
            second_loops.assign(limit, 0);
            PELMANOR_CHECK(sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i)
                    if (is_middle(static_cast<NodeId>(i)) && is_turn(static_cast<NodeId>(i)))
                        second_loops[i] = loops_taken(static_cast<NodeId>(i));
                return std::int64_t{0};
            }));
        }
        std::vector<std::int64_t> far(limit, 0);
        PELMANOR_TRY(total, sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
            // The far nodes of d's second hops (b = d), sorted; filled once per d when asked.
            std::vector<NodeId> back;
            std::int64_t part = 0;
            for (std::size_t i = begin; i < end; ++i) {
                const NodeId d = static_cast<NodeId>(i);
                if (end_tested && !end_members_.contains(d)) continue;
                const bool d_middle = is_middle(d);
                const bool d_start = t.is_start(d);
                const bool d_turn = is_turn(d);
                bool back_filled = false;
                const auto second_hops_to = [&](NodeId c) {
                    if (!back_filled) {
                        back.clear();
                        const auto gather = [&](std::span<const AdjacencyEntry> entries) {
                            for (const AdjacencyEntry& e : entries)
                                if (e.neighbor != d && second.takes(e)) back.push_back(e.neighbor);
                        };
                        if (second.out) gather(graph_.out_adjacency(d));
                        if (second.in) gather(graph_.in_adjacency(d));
                        std::sort(back.begin(), back.end());
                        back_filled = true;
                    }
                    const auto [lo, hi] = std::equal_range(back.begin(), back.end(), c);
                    return static_cast<std::int64_t>(hi - lo);
                };
                std::int64_t n = 0;
                // `out_list`: the entries are d's outgoing ones; `loops`: self-loops are taken here.
                const auto scan = [&](std::span<const AdjacencyEntry> entries, bool out_list, bool loops) {
                    // Whether a relationship in this list of d is, seen from d, in the list a first or
                    // second hop takes at its middle node, and in the other list of its far node c.
                    const bool first_here = out_list ? first.out : first.in;
                    const bool first_at_far = out_list ? first.in : first.out;
                    const bool second_here = out_list ? second.out : second.in;
                    for (const AdjacencyEntry& e : entries) {
                        if (!third.takes(e)) continue;
                        const NodeId c = e.neighbor;
                        // The paths over e, turning at c and ending at d.
                        std::int64_t k = 0;
                        if (c == d) {
                            if (!loops || !d_turn) continue;
                            k += ending[d];
                            if (d_middle && second.takes(e)) k -= reach[d] - (first.takes(e) && d_start);
                            if (d_middle && d_start && first.takes(e))
                                k -= loops_taken(d) - static_cast<std::int64_t>(second.takes(e));
                        } else {
                            if (!is_turn(c)) continue;
                            k += ending[c];
                            const bool first_from_c = first_here && first.takes(e) && t.is_start(c);
                            if (d_middle && second_here && second.takes(e)) k -= reach[d] - first_from_c;
                            if (d_middle && first_from_c)
                                k -= second_hops_to(c) - static_cast<std::int64_t>(second_here && second.takes(e));
                            if (!second_loops.empty() && first_at_far && d_start && first.takes(e) && is_middle(c))
                                k -= second_loops[c];
                        }
                        n += k;
                        if (by_turn && k != 0)
                            std::atomic_ref<std::int64_t>(far[c]).fetch_add(k, std::memory_order_relaxed);
                    }
                };
                if (third.out) scan(graph_.in_adjacency(d), false, true);
                if (third.in) scan(graph_.out_adjacency(d), true, !third.out);
                if (!by_turn) far[i] = n;
                part += n;
            }
            return part;
        }));
        ending = std::move(far);
        return total;
    }

    // The grouped counts when the starts are the nodes of a scan covering a good part of the graph, without
    // listing the paths: every middle node b counts the first hops into it, reach(b), from its own lists;
    // every end node c then sums reach(b) over its second hops b - c from its own lists, less one for each
    // such relationship that is also a first hop into b (when the second hop may not take the first's
    // again: a hop back to the start c over the same relationship, or a self-loop at b = c taken twice).
    // With one hop the end node is the middle node and its paths are its reach. Both sums run over the
    // worker pool. The end nodes are grouped by their value in chunks, in id order, each chunk in a table of
    // its own, merged in chunk order; an aggregate takes each end node's value once, weighted by its paths.
    // Where each group first shows in row order (its place among the groups, and the value it shows: 2 or
    // 2.0) comes from walking the first hops in row order and listing the second hops of each middle node
    // the first time it is reached, until every group has been seen, which is usually after a few start
    // rows. Three hops carry the paths ending at each turn node one hop further (carry_over_third_hop)
    // before the end nodes are grouped, and place their groups by walking the paths of three hops in row
    // order (place_third_hops). False, with nothing changed, when the starts are too few, a read fails (the
    // passes in row order then meet it), an aggregate's answer would depend on the order of the paths, or
    // (one hop) the walk finds the groups only far into the rows, where listing every path in order costs no
    // more.
    CypherResult<bool> group_through_middles(StartRows& rows) {
        PELMANOR_TRY(through, through_middles(rows));
        if (!through) return false;
        if (through->nothing) return true;
        const ThroughMiddles& t = *through;
        const MiddleHop& first = t.first;
        const MiddleHop& second = t.second;
        const std::uint64_t limit = graph_.next_node_id();
        const bool end_tested = !end_members_.all_nodes();
        const bool one_hop = p_.second == nullptr;
        const bool three_hops = p_.third != nullptr;
        const auto is_middle = [&](NodeId b) {
            if (one_hop) return !end_tested || end_members_.contains(b);
            return !t.middle_tested || middle_members_.contains(b);
        };
        // The node the second hop reaches: the end node, or with three hops the turn node.
        const LabelMembership& second_far = three_hops ? turn_members_ : end_members_;
        const bool second_far_tested = !second_far.all_nodes();
        const auto is_turn = [&](NodeId c) { return !second_far_tested || second_far.contains(c); };
        fold_held_relationships(graph_);
        std::vector<std::int64_t> reach(limit, 0);
        // Rows in the order of a scan of relationships: each end node's first row, read from its lists.
        std::vector<std::uint64_t> first_rows;
        std::vector<InternId> scan_types;
        if (p_.scan_order && one_hop) {
            first_rows.assign(limit, ~std::uint64_t{0});
            const auto ids = type_ids_of(distinct_expand_types(*p_.first), graph_);
            if (!ids) return false;
            scan_types = *ids;
        }
        PELMANOR_TRY(hops, sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
            std::int64_t part = 0;
            for (std::size_t i = begin; i < end; ++i) {
                const NodeId b = static_cast<NodeId>(i);
                if (!is_middle(b)) continue;
                reach[i] = first_hops_into(b, t);
                part += reach[i];
                if (!first_rows.empty() && reach[i] != 0) first_rows[i] = first_scan_row_into(b, t, scan_types);
            }
            return part;
        }));
        if (hops == 0) return true;
        // Paths ending at each end node. Seen from c, a second hop out of b (b -> c) stands in c's incoming
        // list, and is a first hop into b from the start c when the first hop too stands in b's outgoing
        // list; the other way round likewise. A self-loop at c is taken from the first list read only.
        std::vector<std::int64_t> ending;
        const auto paths_ending_at = [&](NodeId c) -> std::int64_t {
            const bool back_to_start = p_.distinct_relationships && t.is_start(c);
            const bool loops_at_middle = is_middle(c);
            std::int64_t n = 0;
            const auto scan = [&](std::span<const AdjacencyEntry> entries, bool first_here, bool loops) {
                for (const AdjacencyEntry& e : entries) {
                    if (!second.takes(e)) continue;
                    if (e.neighbor == c) {
                        if (loops && loops_at_middle) n += reach[c] - (back_to_start && first.takes(e));
                    } else if (is_middle(e.neighbor)) {
                        n += reach[e.neighbor] - (back_to_start && first_here && first.takes(e));
                    }
                }
            };
            if (second.out) scan(graph_.in_adjacency(c), first.out, true);
            if (second.in) scan(graph_.out_adjacency(c), first.in, !second.out);
            return n;
        };
        std::int64_t paths = hops;
        if (one_hop) {
            ending = std::move(reach);
        } else if (p_.grouped_at == GroupedAt::Middle && three_hops) {
            // Counted beside.
            if (p_.middle_paths->size() != limit) return false;
            ending = *p_.middle_paths;
            paths = std::accumulate(ending.begin(), ending.end(), std::int64_t{0});
        } else if (p_.grouped_at == GroupedAt::Middle) {
            // Grouped by the middle node: the paths through each one.
            ending.assign(limit, 0);
            PELMANOR_TRY(sum, sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
                std::int64_t part = 0;
                for (std::size_t i = begin; i < end; ++i) {
                    if (reach[i] == 0) continue;
                    ending[i] = paths_through(static_cast<NodeId>(i), t);
                    part += ending[i];
                }
                return part;
            }));
            paths = sum;
        } else {
            ending.assign(limit, 0);
            PELMANOR_TRY(sum, sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
                std::int64_t part = 0;
                for (std::size_t i = begin; i < end; ++i) {
                    if (!is_turn(static_cast<NodeId>(i))) continue;
                    ending[i] = paths_ending_at(static_cast<NodeId>(i));
                    part += ending[i];
                }
                return part;
            }));
            paths = sum;
        }
        if (paths == 0) return true;
        if (three_hops && p_.grouped_at != GroupedAt::Middle) {
            PELMANOR_TRY(sum, carry_over_third_hop(t, reach, ending, is_middle, is_turn,
                                                   p_.grouped_at == GroupedAt::Turn));
            paths = sum;
            if (paths == 0) return true;
        }
        // One hop notes each end node's group, for placing the groups on the pool.
        std::vector<std::uint32_t> node_group;
        if (one_hop && p_.group_property && !p_.scan_order) node_group.assign(limit, kNoGroup);
        PELMANOR_TRY(grouped, group_end_nodes(ending, node_group, first_rows, one_hop ? &t : nullptr));
        if (!grouped) return false;
        if (!node_group.empty()) leave_out_groups(*grouped, node_group);
        std::vector<Group>& groups = grouped->first;
        if (p_.group_property && (!p_.scan_order || !one_hop)) {
            // One hop walks a few rows first, and finds the groups not seen by then on the pool.
            const std::size_t budget =
                one_hop ? static_cast<std::size_t>(pipeline_tuning().chunk_seeds.value_or(kPlacingRows)) : rows.size();
            PELMANOR_TRY(placed, place_groups(rows, t, groups, grouped->second, is_middle, budget));
            if (!placed && one_hop) {
                for (Group& g : groups) {
                    g.first = kNoPosition;
                    g.value = Value();
                }
                PELMANOR_TRY(pooled, place_one_hop_groups(rows, t, groups, node_group, is_middle));
                placed = pooled;
            }
            if (!placed) return false;
        }
        // A relationship the bitmaps do not cover: the view changed under the count.
        if (rels_.unlisted()) return false;
        groups_ = std::move(groups);
        total_ += paths;
        return true;
    }

    // Where each group's first row stands and the value it shows, for one hop, without walking the rows
    // in order: every end node's least row (the least of its first hops' starts) lowers its group's, the
    // end nodes split over the pool; then each group's least row is expanded in order as place_groups
    // would, and its first hop into the group is the group's first path. False when the rows do not stand
    // in the order of their node ids, a read fails or a hop leads to a node without a group.
    template <typename IsEnd>
    CypherResult<bool> place_one_hop_groups(StartRows& rows, const ThroughMiddles& t, std::vector<Group>& groups,
                                            const std::vector<std::uint32_t>& node_group, const IsEnd& is_end) {
        constexpr std::uint64_t kNoRow = ~std::uint64_t{0};
        constexpr std::uint32_t kNoRowOf = ~std::uint32_t{0};
        std::vector<std::uint64_t> first_row(groups.size(), kNoRow);
        std::atomic<bool> failed{false};
        const std::size_t chunk = group_chunk();
        const std::size_t chunks = (rows.size() + chunk - 1) / chunk;
        // Every end node finds its least row among the starts of its own first hops, reading its lists:
        // the rows must stand in the order of their node ids.
        const std::span<const NodeId> ids = rows.ids();
        if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) != ids.end()) return false;
        const std::uint64_t limit = node_group.size();
        if (rows.size() >= kNoRowOf) return false;
        std::vector<std::uint32_t> row_of(limit, kNoRowOf);
        PELMANOR_CHECK(for_each_chunk(chunks, [&](std::size_t k) {
            for (std::size_t i = k * chunk; i < std::min(rows.size(), (k + 1) * chunk); ++i)
                if (rows.id(i) < limit) row_of[rows.id(i)] = static_cast<std::uint32_t>(i);
        }));
        const std::size_t end_chunks = (limit + chunk - 1) / chunk;
        PELMANOR_CHECK(for_each_chunk(end_chunks, [&](std::size_t k) {
            for (std::size_t b = k * chunk; b < std::min<std::size_t>(limit, (k + 1) * chunk); ++b) {
                if (!is_end(static_cast<NodeId>(b))) continue;
                std::uint64_t least = kNoRow;
                visit_first_hops_into(static_cast<NodeId>(b), t, [&](NodeId start) {
                    if (start < limit && row_of[start] != kNoRowOf) least = std::min<std::uint64_t>(least, row_of[start]);
                });
                if (least == kNoRow) continue;
                const std::uint32_t g = node_group[b];
                if (g == kLeftOut) continue;
                if (g == kNoGroup) {
                    failed.store(true, std::memory_order_relaxed);
                    return;
                }
                std::atomic_ref<std::uint64_t> at(first_row[g]);
                std::uint64_t seen = at.load(std::memory_order_relaxed);
                while (least < seen && !at.compare_exchange_weak(seen, least, std::memory_order_relaxed)) {
                }
            }
        }));
        if (failed.load()) return false;
        // The first rows, each expanded once; a group has one first row, so no two rows touch one group.
        std::vector<std::uint64_t> firsts;
        for (std::uint64_t r : first_row)
            if (r != kNoRow) firsts.push_back(r);
        std::sort(firsts.begin(), firsts.end());
        firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
        const std::vector<std::string> types = distinct_expand_types(*p_.first);
        const std::size_t row_chunks = (firsts.size() + chunk - 1) / chunk;
        PELMANOR_CHECK(for_each_chunk(row_chunks, [&](std::size_t k) {
            std::vector<AdjacentEdgeRecord> candidates;
            EdgeIdSet bound;
            EdgeIdSet seen;
            StartRows own = rows.for_worker();
            for (std::size_t f = k * chunk; f < std::min(firsts.size(), (k + 1) * chunk); ++f) {
                if (failed.load(std::memory_order_relaxed)) return;
                const std::uint64_t r = firsts[f];
                auto loaded = expansion_candidates(own.row(r), *p_.first, p_.first_slots, types, graph_, bound,
                                                   candidates);
                if (!loaded || !*loaded) {
                    failed.store(true, std::memory_order_relaxed);
                    return;
                }
                seen.clear();
                std::uint64_t index = 0;
                for (const AdjacentEdgeRecord& c : candidates) {
                    if (c.source == c.target && !seen.insert(c.edge).second) continue;
                    if (!bound.empty() && bound.contains(c.edge)) continue;
                    if (!is_end(c.neighbor) || !passes(0, c.edge)) continue;
                    const std::uint64_t at = index++;
                    const std::uint32_t g = c.neighbor < node_group.size() ? node_group[c.neighbor] : kNoGroup;
                    if (g >= kLeftOut || first_row[g] != r || groups[g].first != kNoPosition) continue;
                    auto v = key_of(c.neighbor);
                    if (!v) {
                        failed.store(true, std::memory_order_relaxed);
                        return;
                    }
                    groups[g].first = Position{r, at};
                    groups[g].value = std::move(*v);
                }
            }
        }));
        if (failed.load()) return false;
        return std::all_of(groups.begin(), groups.end(), [](const Group& g) { return g.first != kNoPosition; });
    }

    // The groups by key, kept in ShareMerge's shares.
    struct GroupIndex {
        std::vector<absl::flat_hash_map<KeyValue, std::uint32_t>> shares;
        std::optional<std::size_t> find(const KeyValue& key) const {
            const auto& share = shares[ShareMerge::share_of(absl::Hash<KeyValue>{}(key))];
            const auto it = share.find(key);
            return it != share.end() ? std::optional<std::size_t>(it->second) : std::nullopt;
        }
    };

    // The end nodes with paths (`ending`, per node id) grouped by their value in chunks of node ids on the
    // pool, each chunk in a table of its own, the tables merged as merging them in chunk order would (see
    // ShareMerge): every group with its count and its aggregates (each end node's value fed once, weighted
    // by its paths, in id order; over one hop (`one_hop`), an aggregate of the start fed the start's value
    // of every path), and the index of the groups by key. Not grouped: one group. None where a read fails or
    // an aggregate's answer would depend on the order of the paths.
    // When `node_group` is sized, every end node with paths gets its group's index there. When `first_rows`
    // is sized, it holds each end node's first row, and every group is placed at the first row of its nodes,
    // showing that node's value.
    using GroupedEnds = std::pair<std::vector<Group>, GroupIndex>;
    CypherResult<std::optional<GroupedEnds>> group_end_nodes(const std::vector<std::int64_t>& ending,
                                                             std::vector<std::uint32_t>& node_group,
                                                             const std::vector<std::uint64_t>& first_rows,
                                                             const ThroughMiddles* one_hop) {
        const std::uint64_t limit = ending.size();
        const std::size_t specs = p_.aggregates.size();
        struct ChunkGroups {
            absl::flat_hash_map<KeyValue, std::size_t> index;
            std::vector<std::pair<KeyValue, std::int64_t>> groups;  // in order of their first end node
            std::vector<AggAccumulator> aggregates;                 // `specs` per group
            std::vector<std::pair<std::uint64_t, Value>> firsts;    // with first rows: the least, and its value
            bool failed = false;
        };
        const std::size_t chunk = group_chunk();
        std::vector<ChunkGroups> chunks((limit + chunk - 1) / chunk);
        // The values the start nodes give the aggregates of the start, read once per node.
        std::vector<std::vector<Value>> start_values(specs);
        std::atomic<bool> unread{false};
        for (std::size_t s = 0; s < specs; ++s) {
            if (!p_.aggregates[s].at_start || one_hop == nullptr) continue;
            start_values[s].resize(limit);
            PELMANOR_CHECK(for_each_chunk(chunks.size(), [&](std::size_t k) {
                for (std::size_t i = k * chunk; i < std::min<std::size_t>(limit, (k + 1) * chunk); ++i) {
                    if (!one_hop->is_start(static_cast<NodeId>(i))) continue;
                    auto arg = aggregate_argument(static_cast<NodeId>(i), s);
                    if (!arg) {
                        unread.store(true, std::memory_order_relaxed);
                        return;
                    }
                    start_values[s][i] = std::move(*arg);
                }
            }));
        }
        if (unread.load()) return std::optional<GroupedEnds>();
        PELMANOR_CHECK(for_each_chunk(chunks.size(), [&](std::size_t k) {
            ChunkGroups& part = chunks[k];
            for (std::size_t i = k * chunk; i < std::min<std::size_t>(limit, (k + 1) * chunk); ++i) {
                if (ending[i] == 0) continue;
                const NodeId node = static_cast<NodeId>(i);
                auto v = key_of(node);
                if (!v) {
                    part.failed = true;
                    return;
                }
                KeyValue key = key_from_value(*v);
                auto [it, inserted] = part.index.try_emplace(key, part.groups.size());
                if (inserted) {
                    part.groups.emplace_back(std::move(key), 0);
                    part.aggregates.resize(part.aggregates.size() + specs);
                    if (!first_rows.empty()) part.firsts.emplace_back(first_rows[i], *v);
                } else if (!first_rows.empty() && first_rows[i] < part.firsts[it->second].first) {
                    part.firsts[it->second] = {first_rows[i], *v};
                }
                part.groups[it->second].second += ending[i];
                if (!node_group.empty()) node_group[i] = static_cast<std::uint32_t>(it->second);
                for (std::size_t s = 0; s < specs; ++s) {
                    const AggSpecKind kind = p_.aggregates[s].kind;
                    AggAccumulator& acc = part.aggregates[it->second * specs + s];
                    if (p_.aggregates[s].at_start) {
                        // Each path's own start gives the value.
                        bool fed = one_hop != nullptr;
                        if (fed) {
                            visit_first_hops_into(node, *one_hop, [&](NodeId start) {
                                fed = fed && accumulate_weighted(kind, acc, start_values[s][start], 1);
                            });
                        }
                        if (!fed) {
                            part.failed = true;
                            return;
                        }
                        continue;
                    }
                    auto arg = aggregate_argument(node, s);
                    if (!arg || !accumulate_weighted(kind, acc, std::move(*arg), ending[i])) {
                        part.failed = true;
                        return;
                    }
                }
            }
        }));
        for (const ChunkGroups& part : chunks)
            if (part.failed) return std::optional<GroupedEnds>();
        // The chunks' groups merged on the pool (see ShareMerge): each share of the keys makes its groups in
        // a list of its own, noting for every chunk group the index it merged into there. A pass the deadline
        // stops leaves the rest undone, and the check after them fails.
        CypherResult<void> passes;
        const auto each = [&](std::size_t n, const auto& fn) {
            if (passes) passes = for_each_chunk(n, fn);
        };
        std::vector<std::size_t> sizes;
        for (const ChunkGroups& part : chunks) sizes.push_back(part.groups.size());
        ShareMerge shares(sizes, each,
                          [&](std::size_t c, std::size_t g) { return absl::Hash<KeyValue>{}(chunks[c].groups[g].first); });
        GroupedEnds out;
        auto& [groups, index] = out;
        index.shares.resize(ShareMerge::kShares);
        std::vector<std::vector<Group>> share_groups(ShareMerge::kShares);
        std::vector<std::vector<std::uint32_t>> merged_into(node_group.empty() ? 0 : chunks.size());
        for (std::size_t k = 0; k < merged_into.size(); ++k) merged_into[k].resize(sizes[k]);
        const bool merged = shares.merge(each, [&](std::size_t s, std::size_t k, std::size_t g) -> std::optional<std::uint32_t> {
            ChunkGroups& part = chunks[k];
            auto& [key, n] = part.groups[g];
            std::vector<Group>& made = share_groups[s];
            const auto [it, inserted] = index.shares[s].try_emplace(std::move(key), static_cast<std::uint32_t>(made.size()));
            if (inserted) made.push_back(Group{Value(), 0, kNoPosition, std::vector<AggAccumulator>(specs)});
            Group& into = made[it->second];
            into.count += n;
            if (!first_rows.empty() && Position{part.firsts[g].first, 0} < into.first) {
                into.first = Position{part.firsts[g].first, 0};
                into.value = std::move(part.firsts[g].second);
            }
            for (std::size_t a = 0; a < specs; ++a)
                if (!merge_weighted(p_.aggregates[a].kind, into.aggregates[a], std::move(part.aggregates[g * specs + a])))
                    return std::nullopt;
            if (!merged_into.empty()) merged_into[k][g] = it->second;
            return inserted ? it->second : ShareMerge::kMerged;
        });
        PELMANOR_CHECK(passes);
        if (!merged || shares.groups() >= kLeftOut) return std::optional<GroupedEnds>();
        each(chunks.size(), [&](std::size_t k) { chunks[k] = ChunkGroups{}; });
        // Every share's groups put in place; the index and the nodes' groups then name the places.
        groups.resize(shares.groups());
        std::vector<std::vector<std::uint32_t>> placed(ShareMerge::kShares);
        for (std::size_t s = 0; s < placed.size(); ++s) placed[s].resize(share_groups[s].size());
        shares.place(each, [&](std::size_t, std::size_t, std::size_t s, std::size_t i, std::size_t at) {
            groups[at] = std::move(share_groups[s][i]);
            placed[s][i] = static_cast<std::uint32_t>(at);
        });
        each(ShareMerge::kShares, [&](std::size_t s) {
            for (auto& [key, g] : index.shares[s]) g = placed[s][g];
        });
        if (!node_group.empty()) {
            each(merged_into.size(), [&](std::size_t k) {
                for (std::size_t i = k * chunk; i < std::min<std::size_t>(limit, (k + 1) * chunk); ++i) {
                    const std::uint32_t g = node_group[i];
                    if (g != kNoGroup) node_group[i] = placed[shares.share(k, g)][merged_into[k][g]];
                }
            });
        }
        PELMANOR_CHECK(passes);
        return std::optional<GroupedEnds>(std::move(out));
    }

    // Under an order of the key with a limit (TwoHopPattern::key_order), leaves out the groups whose key
    // comes after the key of the `keep`th group in that order: they cannot be among the first `keep` groups
    // however the groups tied with that key are ordered. The groups kept keep their order; the nodes of
    // the groups left out, and their keys in the index, are marked kLeftOut, and the others renumbered.
    // Nothing is left out where a key is not of a kind in a plain order.
    void leave_out_groups(GroupedEnds& grouped, std::vector<std::uint32_t>& node_group) const {
        if (!p_.key_order || p_.key_order->keep == 0) return;
        auto& [groups, index] = grouped;
        const std::size_t n = groups.size();
        const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(p_.key_order->keep, n));
        if (keep == n) return;
        std::vector<Value> keys(n);
        for (const auto& share : index.shares) {
            for (const auto& [key, g] : share) {
                std::optional<Value> v = plain_value_of_key(key);
                if (!v) return;
                keys[g] = std::move(*v);
            }
        }
        const std::vector<bool> within =
            within_first(n, keep, p_.key_order->ascending, [&](std::size_t g) -> const Value& { return keys[g]; });
        std::vector<std::uint32_t> renumbered(n, kLeftOut);
        std::vector<Group> kept;
        for (std::size_t g = 0; g < n; ++g) {
            if (!within[g]) continue;
            renumbered[g] = static_cast<std::uint32_t>(kept.size());
            kept.push_back(std::move(groups[g]));
        }
        groups = std::move(kept);
        for (auto& share : index.shares)
            for (auto& [key, g] : share) g = renumbered[g];
        for (std::uint32_t& g : node_group)
            if (g != kNoGroup) g = renumbered[g];
    }

    // A value with the key `key` that orders as every value with that key does, where the key is of a kind
    // in a plain order (see plain_order_kind); none for other kinds.
    static std::optional<Value> plain_value_of_key(const KeyValue& key) {
        switch (key.tag) {
            case KeyTag::Null: return Value();
            case KeyTag::Bool: return Value::boolean(key.bits != 0);
            case KeyTag::Integer: return Value::integer(static_cast<std::int64_t>(key.bits));
            case KeyTag::Float: return Value::floating(std::bit_cast<double>(key.bits));
            case KeyTag::String: return Value::string(key.text);
            default: return std::nullopt;
        }
    }

    // The value `node` gives aggregate s (Null for count(*) and for a property it lacks).
    CypherResult<Value> aggregate_argument(NodeId node, std::size_t s) const {
        if (p_.aggregates[s].node) return Value::node_ref(node);
        if (!p_.aggregates[s].property || !aggregate_keys_[s]) return Value();
        auto prop = graph_.node_property_by_id(node, *aggregate_keys_[s]);
        if (!prop) return cypher_fail(CypherError(std::move(prop.error())));
        return *prop ? value_from_property(**prop) : Value();
    }

    // Where each group's first path stands in row order, and the value it shows there: the first hops are
    // walked in row order (rows whose start fails the start test skipped), the second hops of a middle node
    // listed the first time it is reached (those that take the first hop's relationship again wait for a
    // first hop into it by another one), and the first path met of each group is its first; with one hop
    // the first hop's end is the path's. Stops once every group is placed; false when a read fails, a path
    // leads to a group the counts do not hold, or `budget` rows are walked with a group still unplaced.
    template <typename IsMiddle>
    CypherResult<bool> place_groups(StartRows& rows, const ThroughMiddles& t, std::vector<Group>& groups,
                                    const GroupIndex& index, const IsMiddle& is_middle,
                                    std::size_t budget) {
        const std::uint64_t limit = graph_.next_node_id();
        const bool one_hop = p_.second == nullptr;
        std::size_t unplaced = groups.size();
        std::vector<std::uint8_t> reached(limit, 0);
        std::vector<std::uint8_t> ends_seen(limit, 0);
        // Per middle node reached: the relationship of its first hop, and its second hops (index, and the node
        // the path is grouped by) that take that relationship again.
        IdMap<std::pair<EdgeId, std::vector<std::pair<std::uint64_t, NodeId>>>> waiting;
        const auto place = [&](NodeId end, Position at) -> CypherResult<bool> {
            if (end >= limit) return false;
            if (ends_seen[end] != 0) return true;
            ends_seen[end] = 1;
            PELMANOR_TRY(v, key_of(end));
            const std::optional<std::size_t> at_group = index.find(key_from_value(v));
            if (!at_group) return false;
            if (*at_group == kLeftOut) return true;
            Group& g = groups[*at_group];
            if (g.first == kNoPosition) {
                g.first = at;
                g.value = std::move(v);
                --unplaced;
            }
            return true;
        };
        const std::vector<std::string> types = distinct_expand_types(*p_.first);
        ThirdHopWalk walk;
        std::vector<AdjacentEdgeRecord> seconds;
        EdgeIdSet seen_second;
        std::uint64_t seq = 0;
        // Places the ends of the paths through one first hop, over relationship `r1` into `middle`, the
        // next in row order.
        const auto through = [&](NodeId middle, EdgeId r1) -> CypherResult<bool> {
            const std::uint64_t s = seq++;
            if (one_hop) return place(middle, Position{s, 0});
            if (p_.third != nullptr && p_.grouped_at == GroupedAt::Middle) {
                if (ends_seen[middle] != 0) return true;
                PELMANOR_TRY(through, continues_three_hops(middle, r1, walk));
                if (!through) return false;
                if (!*through) return true;
                return place(middle, Position{s, 0});
            }
            if (p_.third != nullptr) return place_third_hops(middle, r1, place, walk);
            if (reached[middle] != 0) {
                const auto it = waiting.find(middle);
                if (it == waiting.end() || it->second.first == r1) return true;
                for (const auto& [at, end] : it->second.second) {
                    PELMANOR_TRY(ok, place(end, Position{s, at}));
                    if (!ok) return false;
                }
                waiting.erase(it);
                return true;
            }
            reached[middle] = 1;
            if (!list_hops(middle, *p_.second, second_types_, seconds)) return false;
            seen_second.clear();
            for (std::uint64_t at = 0; at < seconds.size(); ++at) {
                const AdjacentEdgeRecord& r2 = seconds[at];
                if (r2.source == r2.target && !seen_second.insert(r2.edge).second) continue;
                if (r2.neighbor >= limit || !end_members_.contains(r2.neighbor) || !passes(1, r2.edge)) continue;
                const NodeId grouped = grouped_node(middle, r2.neighbor, r2.neighbor);
                if (p_.distinct_relationships && r2.edge == r1) {
                    auto& w = waiting[middle];
                    w.first = r1;
                    w.second.emplace_back(at, grouped);
                    continue;
                }
                PELMANOR_TRY(ok, place(grouped, Position{s, at}));
                if (!ok) return false;
            }
            return true;
        };
        if (p_.scan_order) {
            // Two or three hops from a scan of relationships: its rows, in its order, are the first hops.
            if (one_hop) return false;
            const Direction dir = p_.first->direction;
            for (const std::string& type : types) {
                const std::vector<EdgeId> ids = graph_.edges_with_type(type);
                for (std::size_t i = 0; i < ids.size() && unplaced > 0; ++i) {
                    if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
                    auto edge = graph_.edge(ids[i]);
                    if (!edge) continue;  // gone: the scan skips it too
                    const EdgeRecord& e = edge->get();
                    if (!passes(0, e.id)) continue;
                    NodeId from = e.source;
                    NodeId to = e.target;
                    if (dir == Direction::Incoming) std::swap(from, to);
                    // Under both directions a relationship is a row from each end, its source's first; a
                    // self-loop is one row.
                    const int sides = dir == Direction::Both && e.source != e.target ? 2 : 1;
                    for (int side = 0; side < sides && unplaced > 0; ++side) {
                        const NodeId start = side == 0 ? from : to;
                        const NodeId middle = side == 0 ? to : from;
                        if (start >= limit || middle >= limit) return false;
                        if (!t.is_start(start) || !is_middle(middle)) continue;
                        PELMANOR_TRY(ok, through(middle, e.id));
                        if (!ok) return false;
                    }
                }
            }
            return unplaced == 0;
        }
        std::vector<AdjacentEdgeRecord> candidates;
        EdgeIdSet bound;
        EdgeIdSet seen;
        for (std::size_t i = 0; i < rows.size() && unplaced > 0; ++i) {
            if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            if (i == budget) return false;
            if (!t.is_start(rows.id(i))) continue;
            auto loaded = expansion_candidates(rows.row(i), *p_.first, p_.first_slots, types, graph_, bound, candidates);
            if (!loaded) return false;
            if (!*loaded) continue;
            seen.clear();
            for (const AdjacentEdgeRecord& r : candidates) {
                if (r.source == r.target && !seen.insert(r.edge).second) continue;
                if (!bound.empty() && bound.contains(r.edge)) continue;
                const NodeId middle = r.neighbor;
                if (middle >= limit) return false;
                if (!is_middle(middle) || !passes(0, r.edge)) continue;
                PELMANOR_TRY(ok, through(middle, r.edge));
                if (!ok) return false;
            }
        }
        return unplaced == 0;
    }

    // The node of a path that its group is read from (see GroupedAt).
    NodeId grouped_node(NodeId middle, NodeId turn, NodeId end) const {
        switch (p_.grouped_at) {
            case GroupedAt::Middle: return middle;
            case GroupedAt::Turn: return turn;
            case GroupedAt::End: break;
        }
        return end;
    }

    // Whether hop h's conditions on its relationship (if any) take relationship e.
    bool passes(std::size_t h, EdgeId e) const { return !rels_.tested(h) || rels_.holds(h, e); }

    // The hops from `node` as the expansion lists them: each type in turn (any type when none is named),
    // in the direction of the hop. False when a read fails.
    bool list_hops(NodeId node, const Plan::Expand& hop, const std::vector<std::string>& types,
                   std::vector<AdjacentEdgeRecord>& out) const {
        out.clear();
        if (types.empty()) return append_adjacent_records(graph_, node, hop.direction, std::nullopt, out).has_value();
        for (const std::string& name : types)
            if (auto id = graph_.interner().lookup(name))
                if (!append_adjacent_records(graph_, node, hop.direction, *id, out)) return false;
        return true;
    }

    // What placing the groups of three hops keeps between paths: the number of two-hop paths walked, which
    // turn nodes have had their third hops listed, and per turn node the third hops (index, the node the
    // path is grouped by, relationship) that repeated a relationship of the path that first reached it,
    // until a path by other relationships reaches it.
    struct ThirdHopWalk {
        std::uint64_t seq = 0;
        std::vector<std::uint8_t> listed;
        IdMap<std::vector<std::tuple<std::uint64_t, NodeId, EdgeId>>> waiting;
        std::vector<AdjacentEdgeRecord> seconds;
        std::vector<AdjacentEdgeRecord> thirds;
        EdgeIdSet seen_second;
        EdgeIdSet seen_third;
    };

    // Places the ends of the three-hop paths through one first hop (over relationship `r1` into `middle`)
    // in row order: each of the middle node's second hops that qualifies is a two-hop path, the next in
    // row order; a turn node reached for the first time lists its third hops and places their ends, keeping
    // those that repeat the path's relationships waiting; one reached again places only the waiting ones
    // this path does not repeat (the earlier paths placed every other end of it already). False when a read
    // fails or `place` does.
    template <typename Place>
    CypherResult<bool> place_third_hops(NodeId middle, EdgeId r1, const Place& place, ThirdHopWalk& w) {
        const std::uint64_t limit = graph_.next_node_id();
        if (w.listed.empty()) w.listed.assign(limit, 0);
        if (!list_hops(middle, *p_.second, second_types_, w.seconds)) return false;
        w.seen_second.clear();
        for (const AdjacentEdgeRecord& r2 : w.seconds) {
            if (r2.source == r2.target && !w.seen_second.insert(r2.edge).second) continue;
            if (r2.edge == r1 || !passes(1, r2.edge)) continue;
            const NodeId turn = r2.neighbor;
            if (turn >= limit) return false;
            if (!turn_members_.contains(turn)) continue;
            const std::uint64_t s = w.seq++;
            if (w.listed[turn] != 0) {
                const auto it = w.waiting.find(turn);
                if (it == w.waiting.end()) continue;
                auto& waiting = it->second;
                std::size_t kept = 0;
                for (std::size_t k = 0; k < waiting.size(); ++k) {
                    const auto [at, end, r3] = waiting[k];
                    if (r3 == r1 || r3 == r2.edge) {
                        waiting[kept++] = waiting[k];
                        continue;
                    }
                    PELMANOR_TRY(ok, place(end, Position{s, at}));
                    if (!ok) return false;
                }
                waiting.resize(kept);
                if (waiting.empty()) w.waiting.erase(it);
                continue;
            }
            w.listed[turn] = 1;
            if (!list_hops(turn, *p_.third, third_types_, w.thirds)) return false;
            w.seen_third.clear();
            for (std::uint64_t at = 0; at < w.thirds.size(); ++at) {
                const AdjacentEdgeRecord& r3 = w.thirds[at];
                if (r3.source == r3.target && !w.seen_third.insert(r3.edge).second) continue;
                if (r3.neighbor >= limit || !end_members_.contains(r3.neighbor) || !passes(2, r3.edge)) continue;
                const NodeId grouped = grouped_node(middle, turn, r3.neighbor);
                if (r3.edge == r1 || r3.edge == r2.edge) {
                    w.waiting[turn].emplace_back(at, grouped, r3.edge);
                    continue;
                }
                PELMANOR_TRY(ok, place(grouped, Position{s, at}));
                if (!ok) return false;
            }
        }
        return true;
    }

    // Whether a path of three hops goes on from a first hop (over relationship `r1` into `middle`): a second
    // hop and a third, each of its relationship, passing the tests of their nodes and relationships. None
    // when a read fails.
    CypherResult<std::optional<bool>> continues_three_hops(NodeId middle, EdgeId r1, ThirdHopWalk& w) {
        const std::uint64_t limit = graph_.next_node_id();
        if (!list_hops(middle, *p_.second, second_types_, w.seconds)) return std::optional<bool>();
        w.seen_second.clear();
        for (const AdjacentEdgeRecord& r2 : w.seconds) {
            if (r2.source == r2.target && !w.seen_second.insert(r2.edge).second) continue;
            if (r2.edge == r1 || !passes(1, r2.edge)) continue;
            const NodeId turn = r2.neighbor;
            if (turn >= limit) return std::optional<bool>();
            if (!turn_members_.contains(turn)) continue;
            if (!list_hops(turn, *p_.third, third_types_, w.thirds)) return std::optional<bool>();
            for (const AdjacentEdgeRecord& r3 : w.thirds) {
                if (r3.edge == r1 || r3.edge == r2.edge || !passes(2, r3.edge)) continue;
                if (r3.neighbor >= limit) return std::optional<bool>();
                if (end_members_.contains(r3.neighbor)) return std::optional<bool>(true);
            }
        }
        return std::optional<bool>(false);
    }

    // Runs run_chunk(k) for every k in [0, count), on the worker pool when the tuning lets it, with the
    // deadline checked before and after.
    // Nodes or rows per chunk of the passes that group (the tuning's chunk, when set, stands in for it).
    static std::size_t group_chunk() {
        return std::max<std::size_t>(1, static_cast<std::size_t>(pipeline_tuning().chunk_seeds.value_or(kGroupChunk)));
    }

    // Workers run under the statement's limits and parameters, so a chunk may evaluate expressions.
    template <typename RunChunk>
    CypherResult<void> for_each_chunk(std::size_t count, const RunChunk& run_chunk) const {
        PELMANOR_CHECK(check_query_deadline());
        const PipelineTuning tuning = pipeline_tuning();
        const std::uint64_t threads =
            tuning.threads.value_or(static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()));
        if (tuning.enabled && threads >= 2 && count >= 2) {
            const StatementLimits limits = statement_limits();
            const QueryParameters parameters = current_query_parameters();
            tbb::task_arena arena(static_cast<int>(threads));
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const auto& r) {
                    const WorkerLimitsScope scope(limits);
                    QueryParameters own = current_query_parameters();
                    set_query_parameters(parameters);
                    for (std::size_t k = r.begin(); k < r.end(); ++k) run_chunk(k);
                    // Pool threads run no statement of their own that would trim their compiled patterns.
                    regex_cache_trim();
                    set_query_parameters(std::move(own));
                });
            });
        } else {
            for (std::size_t k = 0; k < count; ++k) run_chunk(k);
        }
        return check_query_deadline();
    }

    // The total when the starts are the nodes of a scan (distinct, existing) covering a good part of the
    // graph, counted per middle node b from b's own adjacency lists alone: the paths through b are
    // (first hops into b) x (second hops out of b), less the pairs in which both hops are one relationship
    // (when the second hop may not take the first's again). A pair of one relationship is a relationship of
    // b that qualifies as either hop: a self-loop at b, or, when both hops lie in the same list of b, any
    // relationship there whose far node passes both far tests. Seen from b a self-loop stands in both lists
    // but is one relationship: it is counted from the outgoing list only, and qualifies as a hop in any
    // direction. The middle nodes are split over the worker pool; every count is an integer sum. False,
    // with nothing changed, when the starts are too few for a pass over every node to pay.
    CypherResult<bool> count_through_middles(const StartRows& rows) {
        PELMANOR_TRY(through, through_middles(rows));
        if (!through) return false;
        if (through->nothing) return true;
        fold_held_relationships(graph_);
        PELMANOR_TRY(sum, sum_in_rounds(graph_.next_node_id(), [&](std::size_t begin, std::size_t end) {
            std::int64_t part = 0;
            for (std::size_t b = begin; b < end; ++b) part += paths_through(static_cast<NodeId>(b), *through);
            return part;
        }));
        total_ += sum;
        return true;
    }

    // The two-hop paths through middle node b (see count_through_middles), from b's own lists.
    std::int64_t paths_through(NodeId b, const ThroughMiddles& t) const {
        const MiddleHop& first = t.first;
        const MiddleHop& second = t.second;
        if (t.middle_tested && !middle_members_.contains(b)) return 0;
        const bool scan_out = p_.distinct_relationships || !first.sized || !second.sized;
        const bool scan_in = (first.in && !first.sized) || (second.in && !second.sized) ||
                             (p_.distinct_relationships && first.in && second.in);
        const auto is_end = [&](NodeId n) { return !second.far_tested || end_members_.contains(n); };
        const std::span<const AdjacencyEntry> out = graph_.out_adjacency(b);
        const std::span<const AdjacencyEntry> in = graph_.in_adjacency(b);
        std::int64_t n1 = first.sized ? static_cast<std::int64_t>((first.out ? out : in).size()) : 0;
        std::int64_t n2 = second.sized ? static_cast<std::int64_t>((second.out ? out : in).size()) : 0;
        std::int64_t twice = 0;
        const auto tally = [&](bool q1, bool q2) {
            n1 += !first.sized && q1;
            n2 += !second.sized && q2;
            twice += q1 && q2;
        };
        if (first.sized && second.sized) {
            if (!p_.distinct_relationships) return n1 * n2;
            // Both hops in one list: every relationship there is either. In the two lists: only a
            // self-loop is both (every node qualifies at either end here).
            if (first.out == second.out) return n1 * n2 - n1;
            for (const AdjacencyEntry& e : out) twice += e.neighbor == b;
            return n1 * n2 - twice;
        }
        if (scan_out) {
            const bool start_b = t.is_start(b);
            const bool end_b = is_end(b);
            for (const AdjacencyEntry& e : out) {
                if (e.neighbor == b) {
                    tally(start_b && first.takes(e), end_b && second.takes(e));
                } else {
                    tally(first.out && first.takes(e) && t.is_start(e.neighbor),
                          second.out && second.takes(e) && is_end(e.neighbor));
                }
            }
        }
        if (scan_in) {
            for (const AdjacencyEntry& e : in) {
                if (e.neighbor == b) continue;
                tally(first.in && first.takes(e) && t.is_start(e.neighbor),
                      second.in && second.takes(e) && is_end(e.neighbor));
            }
        }
        return n1 * n2 - (p_.distinct_relationships ? twice : 0);
    }

    // The first pass when only the total counts: the reach of every middle node (in no particular order),
    // with the paths that would take a first hop again already taken off the total. The first hops are read
    // straight from the start node's adjacency unless the row binds relationships the hop must avoid.
    CypherResult<std::vector<std::pair<NodeId, std::int64_t>>> count_first_hops(StartRows& rows) {
        std::vector<NodeId> hops;
        // Many start rows for the id range (a scan's): the reach is counted straight into a table over the
        // node ids, without listing the hops first.
        const std::uint64_t limit = graph_.next_node_id();
        std::vector<std::int64_t> dense;
        if (rows.size() >= limit / 64) dense.assign(limit, 0);
        const std::vector<std::string> types = distinct_expand_types(*p_.first);
        const std::optional<std::vector<InternId>> type_ids = type_ids_of(types, graph_);
        const bool any_middle = middle_members_.all_nodes();
        if (!dense.empty() && p_.first->direction != Direction::Both && p_.first_slots.unique.empty()) {
            PELMANOR_TRY(pooled, count_first_hops_on_pool(rows, type_ids, dense));
            if (pooled) {
                std::vector<std::pair<NodeId, std::int64_t>> work;
                for (NodeId n = 0; n < dense.size(); ++n)
                    if (dense[n] != 0) work.emplace_back(n, dense[n]);
                return work;
            }
        }
        // One first hop start -> middle by relationship r.
        const auto take = [&](const AdjacentEdgeRecord& r) -> CypherResult<void> {
            if (!any_middle) {
                PELMANOR_TRY(labelled, middle_members_.test(r.neighbor));
                if (!labelled) return {};
            }
            if (r.neighbor < dense.size()) {
                ++dense[r.neighbor];
            } else {
                hops.push_back(r.neighbor);
            }
            if (!p_.distinct_relationships) return {};
            const std::optional<NodeId> end = second_hop_end(r, r.neighbor);
            if (!end) return {};
            PELMANOR_TRY(end_labelled, end_members_.test(*end));
            if (end_labelled) --total_;
            return {};
        };
        std::vector<AdjacentEdgeRecord> candidates;
        EdgeIdSet bound;
        EdgeIdSet seen;
        const Direction dir = p_.first->direction;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            const std::span<const Slot> row = rows.row(i);
            if (dir != Direction::Both && p_.first_slots.unique.empty()) {
                auto start = row_node_id(row, p_.first_slots.from);
                if (!start) {
                    if (row[p_.first_slots.from].is_null()) continue;
                    return cypher_fail(std::move(start.error()));
                }
                // The degree read is the start node's existence check.
                if (auto degree = graph_.degree(*start, dir); !degree)
                    return cypher_fail(CypherError(std::move(degree.error())));
                const bool out = dir == Direction::Outgoing;
                for (const AdjacencyEntry& e : out ? graph_.out_adjacency(*start) : graph_.in_adjacency(*start)) {
                    if (type_ids && std::find(type_ids->begin(), type_ids->end(), e.edge_type) == type_ids->end())
                        continue;
                    const AdjacentEdgeRecord r{e.edge, e.neighbor, out ? *start : NodeId{e.neighbor},
                                               out ? NodeId{e.neighbor} : *start, e.edge_type};
                    PELMANOR_CHECK(take(r));
                }
                continue;
            }
            PELMANOR_TRY(loaded, expansion_candidates(row, *p_.first, p_.first_slots, types, graph_, bound, candidates));
            if (!loaded) continue;
            seen.clear();
            for (const AdjacentEdgeRecord& r : candidates) {
                if (r.source == r.target && !seen.insert(r.edge).second) continue;
                if (!bound.empty() && bound.contains(r.edge)) continue;
                PELMANOR_CHECK(take(r));
            }
        }
        if (dense.empty()) return reach_of(hops);
        // Hops past the table (none while the view does not grow) go through the ordinary count.
        std::vector<std::pair<NodeId, std::int64_t>> work = reach_of(hops);
        for (NodeId n = 0; n < dense.size(); ++n)
            if (dense[n] != 0) work.emplace_back(n, dense[n]);
        return work;
    }

    // The first pass of the total count over a table of the node ids (`dense`, all zero) on the pool, for a
    // first hop in one direction from rows that bind no relationship: each start node's adjacency list adds
    // its matching hops to the reach of their middle nodes, and the paths that would take a first hop again
    // are taken off the total, all by integer additions, whose sums do not depend on their order. False,
    // with `dense` and the total as they were, when the starts are few, or a start is not a plain node
    // reference or its node is gone: the serial pass then meets it in its place, and fails as it would.
    CypherResult<bool> count_first_hops_on_pool(const StartRows& rows,
                                                const std::optional<std::vector<InternId>>& type_ids,
                                                std::vector<std::int64_t>& dense) {
        const std::optional<std::uint64_t> threads = pool_threads_for(rows.size(), kParallelMiddles);
        if (!threads) return false;
        PELMANOR_CHECK(middle_members_.fill_all());  // from here on the node tests only read
        if (p_.distinct_relationships) PELMANOR_CHECK(end_members_.fill_all());
        const bool any_middle = middle_members_.all_nodes();
        const bool out = p_.first->direction == Direction::Outgoing;
        const std::size_t slot = p_.first_slots.from;
        std::atomic<bool> failed{false};
        std::atomic<std::int64_t> taken_off{0};
        const auto run_range = [&](std::size_t begin, std::size_t end) {
            std::int64_t off = 0;
            for (std::size_t i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i) {
                NodeId start = 0;
                if (rows.by_id()) {
                    start = rows.id(i);
                } else {
                    const std::span<const Slot> row = rows.held(i);
                    if (row[slot].is_null()) continue;
                    if (row[slot].tag() != SlotTag::NodeRef) {
                        failed.store(true, std::memory_order_relaxed);
                        break;
                    }
                    start = row[slot].as_node_ref();
                }
                if (!graph_.degree(start, p_.first->direction)) {
                    failed.store(true, std::memory_order_relaxed);
                    break;
                }
                for (const AdjacencyEntry& e : out ? graph_.out_adjacency(start) : graph_.in_adjacency(start)) {
                    if (type_ids && std::find(type_ids->begin(), type_ids->end(), e.edge_type) == type_ids->end())
                        continue;
                    const NodeId middle = e.neighbor;
                    if (!any_middle && !middle_members_.contains(middle)) continue;
                    if (middle >= dense.size()) {
                        failed.store(true, std::memory_order_relaxed);
                        break;
                    }
                    std::atomic_ref<std::int64_t>(dense[middle]).fetch_add(1, std::memory_order_relaxed);
                    if (!p_.distinct_relationships) continue;
                    const AdjacentEdgeRecord r{e.edge, e.neighbor, out ? start : middle, out ? middle : start,
                                               e.edge_type};
                    const std::optional<NodeId> end_node = second_hop_end(r, middle);
                    if (end_node && end_members_.contains(*end_node)) ++off;
                }
            }
            taken_off.fetch_add(off, std::memory_order_relaxed);
        };
        tbb::task_arena arena(static_cast<int>(*threads));
        const std::size_t round = kParallelMiddles * 16;
        for (std::size_t begin = 0; begin < rows.size() && !failed.load(); begin += round) {
            PELMANOR_CHECK(check_query_deadline());
            const std::size_t end = std::min(rows.size(), begin + round);
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 256),
                                  [&](const auto& r) { run_range(r.begin(), r.end()); });
            });
        }
        if (failed.load()) {
            std::fill(dense.begin(), dense.end(), 0);
            return false;
        }
        total_ -= taken_off.load();
        return true;
    }

    // The middle nodes of the first hops with how often each is reached: counted in a table over the node
    // ids when the hops are many for the id range, else in a hash map.
    std::vector<std::pair<NodeId, std::int64_t>> reach_of(const std::vector<NodeId>& hops) const {
        std::vector<std::pair<NodeId, std::int64_t>> work;
        const std::uint64_t limit = graph_.next_node_id();
        if (hops.size() >= limit / 16 && std::all_of(hops.begin(), hops.end(), [&](NodeId n) { return n < limit; })) {
            std::vector<std::int64_t> reach(limit, 0);
            for (NodeId n : hops) ++reach[n];
            for (NodeId n = 0; n < limit; ++n)
                if (reach[n] != 0) work.emplace_back(n, reach[n]);
            return work;
        }
        IdMap<std::int64_t> reach;
        reach.reserve(hops.size());
        for (NodeId n : hops) ++reach[n];
        work.assign(reach.begin(), reach.end());
        return work;
    }

    // The total of the second pass when no group is asked for: every middle node's second hops to an end
    // node, weighted by its reach. The middle nodes are split over the worker pool when there are many;
    // the sum is the same in any order.
    CypherResult<void> count_second_hops(const std::vector<std::pair<NodeId, std::int64_t>>& work) {
        if (work.empty() || end_members_.never_matches()) return {};
        const std::optional<std::vector<InternId>> types = type_ids_of(second_types_, graph_);
        if (types && types->empty()) return {};
        PELMANOR_CHECK(end_members_.fill_all());
        PELMANOR_TRY(sum, sum_in_rounds(work.size(), [&](std::size_t begin, std::size_t end) {
            std::int64_t part = 0;
            for (std::size_t i = begin; i < end; ++i) part += work[i].second * second_hops_from(work[i].first, types);
            return part;
        }));
        total_ += sum;
        return {};
    }

    const TwoHopPattern& p_;
    GraphView& graph_;
    // The label tests of the middle and end nodes: a bitmap of the members once they are asked often.
    LabelMembership middle_members_;
    LabelMembership turn_members_;  // three hops: the node between the second and the third hop
    LabelMembership end_members_;
    RelationshipBitmaps rels_;  // the hops' relationship conditions
    std::optional<InternId> group_key_;
    std::vector<std::optional<InternId>> aggregate_keys_;  // per aggregate: its property's id, if interned
    std::vector<std::string> second_types_;
    std::vector<std::string> third_types_;
    std::optional<InternIdSet> second_filter_;
    IdMap<Middle> middles_;
    absl::flat_hash_map<KeyValue, std::size_t> group_index_;
    static constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};
    static constexpr std::uint32_t kLeftOut = kNoGroup - 1;  // the group of a node whose group is left out
    std::vector<std::uint32_t> end_group_;  // per end node id: the index of its group, once found
    std::vector<Group> groups_;
    std::int64_t total_ = 0;
};

}  // namespace

void set_path_counting(bool enabled) noexcept {
    counting_enabled.store(enabled, std::memory_order_relaxed);
}

bool path_counting_enabled() noexcept {
    return counting_enabled.load(std::memory_order_relaxed);
}

CypherResult<std::optional<TwoHopCounts>> count_two_hop_paths(std::span<const Row> rows, const TwoHopPattern& pattern,
                                                              GraphView& graph) {
    if (!path_counting_enabled()) return std::nullopt;
    for (const Row& row : rows)
        if (binds_node(row[pattern.first_slots.to]) ||
            (pattern.second != nullptr && binds_node(row[pattern.second_slots.to])))
            return std::nullopt;
    Counter counter(pattern, graph);
    StartRows starts(rows);
    return counter.run(starts);
}

}  // namespace pelmanor

namespace pelmanor {

CypherResult<std::optional<TwoHopCounts>> count_two_hop_paths_from_nodes(std::span<const NodeId> starts,
                                                                         std::size_t width,
                                                                         const TwoHopPattern& pattern,
                                                                         GraphView& graph) {
    if (!path_counting_enabled()) return std::nullopt;
    Counter counter(pattern, graph);
    StartRows rows(starts, width, pattern.first_slots.from);
    return counter.run(rows);
}

}  // namespace pelmanor

namespace pelmanor {

namespace {

// One hop of a chain, asked about a relationship listed at one of its ends.
struct ChainHop {
    Direction direction = Direction::Outgoing;
    std::optional<std::vector<InternId>> types;  // none: any type

    // Whether the hop takes the relationship leaving from its source end (`from_source`) or from its target
    // end; a self-loop leaves from either in any direction, and is one hop.
    bool typed(std::uint32_t type) const {
        return !types || std::find(types->begin(), types->end(), type) != types->end();
    }
    bool takes(std::uint32_t type, bool loop, bool from_source) const {
        if (!typed(type)) return false;
        if (loop) return true;
        switch (direction) {
            case Direction::Outgoing:
                return from_source;
            case Direction::Incoming:
                return !from_source;
            case Direction::Both:
                break;
        }
        return true;
    }
};

// A relationship as a node's adjacency lists show it.
struct Listed {
    NodeId far = 0;  // the other end (the node itself for a self-loop)
    std::uint32_t type = 0;
    EdgeId edge = 0;
    bool loop = false;
    bool out = false;  // the node is its source
};

// The hops of a chain with the conditions on their relationships, for the relationships' bitmaps.
std::vector<RelationshipBitmaps::Hop> relationship_hops(const HopChain& chain, const GraphView& graph) {
    std::vector<RelationshipBitmaps::Hop> hops(chain.hops.size());
    for (std::size_t h = 0; h < hops.size(); ++h) {
        hops[h].types = type_ids_of(distinct_expand_types(*chain.hops[h]), graph);
        if (h < chain.relationship_conditions.size()) {
            hops[h].conditions = chain.relationship_conditions[h];
            hops[h].slot = chain.relationship_slots[h];
        }
    }
    return hops;
}

class HopChainCounter {
  public:
    HopChainCounter(std::span<const NodeId> starts, const HopChain& chain, GraphView& graph)
        : starts_(starts), graph_(graph), length_(chain.hops.size()), longest_(chain.longest.value_or(length_)),
          rels_(graph, chain.frame, relationship_hops(chain, graph)) {
        members_.reserve(length_ + 1);
        for (std::size_t i = 0; i <= length_; ++i) {
            members_.emplace_back(graph, chain.labels[i]);
            if (chain.frame != nullptr)
                members_.back().add_conditions(chain.conditions[i], chain.slots[i], *chain.frame);
        }
        for (std::size_t h = 0; h < length_; ++h) {
            hops_[h].direction = chain.hops[h]->direction;
            hops_[h].types = type_ids_of(distinct_expand_types(*chain.hops[h]), graph);
        }
    }

    CypherResult<std::optional<std::int64_t>> run() {
        const std::uint64_t limit = graph_.next_node_id();
        if (length_ < 1 || length_ > 3 || starts_.empty() || !pays(limit)) return std::nullopt;
        in_records_ = length_ == 2 && counts_in_records_fit(limit);
        PELMANOR_TRY(ready, test_nodes(limit));
        if (!ready) return std::nullopt;
        if (!*ready) return std::optional<std::int64_t>(0);
        if (in_records_) return count_two_hops_in_records(limit);
        if (length_ == 1) {
            const Sides first_out = sides({{0, true}});
            PELMANOR_TRY(hops, sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
                std::int64_t part = 0;
                for_each_node_lists(
                    begin, end, first_out, {0}, [&](NodeId a) { return ok(0, a); },
                    [&](const NodeLists& l, bool both) {
                        for_each_listed(l, both, [&](const Listed& r) { part += ok(1, r.far) && takes(0, r, true); });
                    });
                return part;
            }));
            return counted(hops);
        }
        // into[b]: first hops into b from a start; out_of[c] (three hops): third hops out of c to an end;
        // zero where b (c) cannot stand in the path. Each pass reads the lists its hops can take, and tests
        // the relationships of as few hops as it can (one hop's bitmap stays in cache better than two).
        const Sides ends_of_middle = length_ == 3 ? sides({{0, false}, {2, true}}) : sides({{0, false}});
        into_.assign(limit, 0);
        if (length_ == 3) out_of_.assign(limit, 0);
        PELMANOR_TRY(firsts, sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
            std::int64_t part = 0;
            for_each_node_lists(
                begin, end, ends_of_middle, {0, 2}, [&](NodeId n) { return ok(1, n) || (length_ == 3 && ok(2, n)); },
                [&](const NodeLists& l, bool both) {
                    const NodeId n = l.node;
                    const bool as_b = ok(1, n);
                    const bool as_c = length_ == 3 && ok(2, n);
                    std::int64_t first = 0;
                    std::int64_t third = 0;
                    for_each_listed(l, both, [&](const Listed& r) {
                        if (as_b) first += ok(0, r.far) && takes(0, r, false);
                        if (as_c) third += ok(3, r.far) && takes(2, r, true);
                    });
                    into_[n] = as_b ? first : 0;
                    if (length_ == 3) out_of_[n] = as_c ? third : 0;
                    part += into_[n];
                });
            return part;
        }));
        if (firsts == 0) return counted(0);
        if (length_ == 2) {
            const Sides out_of_middle = sides({{1, true}});
            PELMANOR_TRY(paths, sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
                std::int64_t part = 0;
                for_each_node_lists(
                    begin, end, out_of_middle, {1, 0}, [&](NodeId b) { return into_[b] != 0; },
                    [&](const NodeLists& l, bool both) { part += two_hops_through(l, both); });
                return part;
            }));
            return counted(paths);
        }
        if (std::all_of(out_of_.begin(), out_of_.end(), [](std::int64_t n) { return n == 0; }))
            return std::optional<std::int64_t>(0);
        // three_hops_through counts only b's relationships that the second hop takes out of b or the first
        // hop takes into b; the others add nothing.
        const Sides at_middle = sides({{0, false}, {1, true}});
        PELMANOR_TRY(paths, sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
            std::int64_t part = 0;
            std::vector<NodeId> seconds;
            std::vector<NodeId> back;
            for_each_node_lists(
                begin, end, at_middle, {1, 0, 2}, [&](NodeId b) { return into_[b] != 0; },
                [&](const NodeLists& l, bool both) {
                    const std::int64_t through = three_hops_through(l, both, seconds, back);
                    if (per_middle_ != nullptr) (*per_middle_)[l.node] = through;
                    part += through;
                });
            return part;
        }));
        return counted(paths);
    }

    // The three-hop paths from each start, per node id (zero for a node that is no start or fails its
    // tests). A first hop r1 from a to b goes on by S(b): every second hop b - c with the third hops out of
    // c, less the third hop that would take the second hop's relationship back (S(b) is counted once per
    // node). From that come off the paths that take r1 again: as the second hop (back to a, then any third
    // hop out of a but r1), or as the third hop, after a second hop from b to a by another relationship
    // between them (r1 then taken from a) or after a self-loop at b (r1 then taken from b); a self-loop r1
    // at a is both at once, counted once. Each start finds the relationships between it and a middle node
    // in its own lists. Integer sums over the worker pool throughout; none where run() would be none.
    CypherResult<std::optional<std::vector<std::int64_t>>> run_per_start_three() {
        const std::uint64_t limit = graph_.next_node_id();
        if (length_ != 3 || starts_.empty() || !pays(limit)) return std::nullopt;
        std::vector<std::int64_t> paths(limit, 0);
        PELMANOR_TRY(ready, test_nodes(limit));
        if (!ready) return std::nullopt;
        if (!*ready) return std::optional<std::vector<std::int64_t>>(std::move(paths));
        out_of_.assign(limit, 0);
        PELMANOR_CHECK(sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
            for_each_node_lists(
                begin, end, sides({{2, true}}), {2}, [&](NodeId c) { return ok(2, c); },
                [&](const NodeLists& l, bool both) {
                    std::int64_t third = 0;
                    for_each_listed(l, both, [&](const Listed& r) { third += ok(3, r.far) && takes(2, r, true); });
                    out_of_[l.node] = third;
                });
            return std::int64_t{0};
        }));
        // S(b), and the self-loops at b that the second hop takes.
        std::vector<std::int64_t> onward(limit, 0);
        std::vector<std::int64_t> loops(limit, 0);
        PELMANOR_CHECK(sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
            for_each_node_lists(
                begin, end, sides({{1, true}}), {1, 2}, [&](NodeId b) { return ok(1, b); },
                [&](const NodeLists& l, bool both) {
                    const NodeId b = l.node;
                    std::int64_t ends = 0;
                    std::int64_t loop = 0;
                    for_each_listed(l, both, [&](const Listed& r) {
                        if (!ok(2, r.far) || !takes(1, r, true)) return;
                        ends += out_of_[r.far] - (takes(2, r, false) && ok(3, b));
                        loop += r.loop;
                    });
                    onward[b] = ends;
                    loops[b] = loop;
                });
            return std::int64_t{0};
        }));
        PELMANOR_CHECK(sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
            // The middle nodes that a second hop leaves by a relationship back to the start, ordered.
            std::vector<NodeId> back_from;
            for_each_node_lists(
                begin, end, sides({{0, true}, {1, false}}), {0, 1, 2}, [&](NodeId a) { return ok(0, a); },
                [&](const NodeLists& l, bool both) {
                    const NodeId a = l.node;
                    const bool back_to_start = ok(2, a);
                    back_from.clear();
                    if (back_to_start)
                        for_each_listed(l, both, [&](const Listed& r) {
                            if (!r.loop && takes(1, r, false)) back_from.push_back(r.far);
                        });
                    std::sort(back_from.begin(), back_from.end());
                    std::int64_t sum = 0;
                    for_each_listed(l, both, [&](const Listed& r1) {
                        const NodeId b = r1.far;
                        if (!ok(1, b) || !takes(0, r1, true)) return;
                        const bool back = back_to_start && takes(1, r1, false);  // r1 is a second hop from b
                        const bool third_from_a = takes(2, r1, true) && ok(3, b);
                        std::int64_t n = onward[b] - (back ? out_of_[a] - third_from_a : 0);
                        if (r1.loop) {
                            // The other self-loops at a taken as the second hop, then r1 as the third.
                            n -= third_from_a ? loops[b] - back : 0;
                        } else {
                            if (third_from_a) {
                                const auto [lo, hi] = std::equal_range(back_from.begin(), back_from.end(), b);
                                n -= (hi - lo) - back;
                            }
                            if (takes(2, r1, false) && ok(3, a)) n -= loops[b];
                        }
                        sum += n;
                    });
                    paths[a] = sum;
                });
            return std::int64_t{0};
        }));
        if (rels_.unlisted()) return std::nullopt;
        return std::optional<std::vector<std::int64_t>>(std::move(paths));
    }

    // For a chain of three hops, the paths through each middle node b (the node the first hop reaches), per
    // node id, as run() counts them; zero for a node no path takes there. None where run() is none.
    CypherResult<std::optional<std::vector<std::int64_t>>> run_per_middle() {
        if (length_ != 3) return std::nullopt;
        std::vector<std::int64_t> paths(graph_.next_node_id(), 0);
        per_middle_ = &paths;
        PELMANOR_TRY(total, run());
        per_middle_ = nullptr;
        if (!total) return std::nullopt;
        return std::optional<std::vector<std::int64_t>>(std::move(paths));
    }

    // The two-hop paths from each start, per node id (zero for a node that is no start or fails its
    // tests): w(b), the second hops out of every middle node b to an end, is counted once per node; a start
    // a then sums w(b) over its first hops a - b, less one for each such hop whose relationship the second
    // hop would take back from b to a (a self-loop at a, or both hops in the same list of b). Both passes
    // run over the worker pool, integer sums throughout. None when the chain is not two hops, or the starts
    // are too few for passes over every node to pay. `first_rows`, when given, gets per start the least row
    // of a scan of the first hop's relationships (see first_row) among its first hops with paths.
    // With `aggregates`, each middle node b also keeps its part of every aggregate over its second hops
    // (see MiddleParts), and each start adds up the parts of its first hops' middle nodes, less what the
    // relationship back to the start gave.
    CypherResult<std::optional<std::vector<std::int64_t>>> run_per_start(std::vector<std::uint64_t>* first_rows,
                                                                        StartAggregates* aggregates) {
        const std::uint64_t limit = graph_.next_node_id();
        if (length_ != 2 || starts_.empty() || !pays(limit)) return std::nullopt;
        std::vector<std::int64_t> paths(limit, 0);
        if (first_rows != nullptr) {
            if (!hops_[0].types) return std::nullopt;
            first_rows->assign(limit, kNoRow);
        }
        PELMANOR_TRY(ready, test_nodes(limit));
        if (!ready) return std::nullopt;
        if (!*ready) {
            // No path: no aggregate takes a value.
            if (aggregates != nullptr) aggregates->columns.assign(aggregates->aggregates.size(), {});
            return std::optional<std::vector<std::int64_t>>(std::move(paths));
        }
        // The aggregates of the end node (`at_end`), with their parts at the middle nodes (`parts`, by
        // aggregate), and those of the middle node (`at_middle`), which the starts take from the middle
        // node's value and paths.
        std::vector<MiddleParts> parts;
        std::vector<std::size_t> at_end;
        std::vector<std::size_t> at_middle;
        if (aggregates != nullptr) {
            PELMANOR_TRY(taken, read_values(limit, *aggregates));
            if (!taken) return std::nullopt;
            for (std::size_t s = 0; s < aggregates->at.size(); ++s) {
                if (aggregates->at[s] == StartAggregates::At::End) at_end.push_back(s);
                if (aggregates->at[s] == StartAggregates::At::Middle) at_middle.push_back(s);
            }
            if (!at_end.empty()) parts.resize(aggregates->aggregates.size());
            for (std::size_t s : at_end) parts[s].size(aggregates->aggregates[s].kind, limit);
        }
        // w(b), in the table the starts' sums then fill in place of it.
        std::vector<std::int64_t> onward(limit, 0);
        PELMANOR_CHECK(sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
            for_each_node_lists(
                begin, end, sides({{1, true}}), {1}, [&](NodeId b) { return ok(1, b); },
                [&](const NodeLists& l, bool both) {
                    std::int64_t ends = 0;
                    if (at_end.empty()) {
                        for_each_listed(l, both, [&](const Listed& r) { ends += ok(2, r.far) && takes(1, r, true); });
                    } else {
                        for_each_listed(l, both, [&](const Listed& r) {
                            if (!ok(2, r.far) || !takes(1, r, true)) return;
                            ++ends;
                            for (std::size_t s : at_end)
                                parts[s].take(aggregates->aggregates[s].kind, aggregates->columns[s].values, l.node, r);
                        });
                    }
                    onward[l.node] = ends;
                });
            return std::int64_t{0};
        }));
        PELMANOR_CHECK(sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
            for_each_node_lists(
                begin, end, sides({{0, true}}), {0, 1}, [&](NodeId a) { return ok(0, a); },
                [&](const NodeLists& l, bool both) {
                    const NodeId a = l.node;
                    const bool back_to_start = ok(2, a);
                    std::int64_t sum = 0;
                    std::uint64_t least = kNoRow;
                    for_each_listed(l, both, [&](const Listed& r) {
                        if (!ok(1, r.far) || !takes(0, r, true)) return;
                        const bool back = back_to_start && takes(1, r, false);
                        const std::int64_t through = onward[r.far] - back;
                        sum += through;
                        if (first_rows != nullptr && through > 0) least = std::min(least, first_row(r));
                        for (std::size_t s : at_end)
                            parts[s].add(aggregates->aggregates[s].kind, aggregates->columns[s], a, r, back);
                        for (std::size_t s : at_middle)
                            add_middle(aggregates->aggregates[s].kind, aggregates->columns[s], a, r.far, through);
                    });
                    paths[a] = sum;
                    if (first_rows != nullptr) (*first_rows)[a] = least;
                });
            return std::int64_t{0};
        }));
        if (rels_.unlisted()) return std::nullopt;
        return std::optional<std::vector<std::int64_t>>(std::move(paths));
    }

  private:
    // Reads the property of every aggregate of `aggregates` for every node that may stand where the
    // aggregate reads it into its column, and sizes the columns' per-start parts. False where a value is
    // one the aggregate declines (see StartAggregates) or a read fails (the row path then answers, failing
    // only where a path reads it).
    CypherResult<bool> read_values(std::uint64_t limit, StartAggregates& aggregates) {
        // The columns and parts take some 50 bytes per node id and aggregate.
        if (limit > kAggregatedNodeLimit) return false;
        aggregates.columns.assign(aggregates.aggregates.size(), {});
        for (std::size_t s = 0; s < aggregates.aggregates.size(); ++s) {
            const EndNodeAggregate& a = aggregates.aggregates[s];
            StartAggregates::Column& column = aggregates.columns[s];
            if (a.kind == AggSpecKind::CountRows) continue;
            const bool ordered = a.kind == AggSpecKind::Min || a.kind == AggSpecKind::Max;
            const bool summed = a.kind == AggSpecKind::Sum || a.kind == AggSpecKind::Avg;
            if (a.node || !a.property || (!ordered && !summed && a.kind != AggSpecKind::Count)) return false;
            const StartAggregates::At at = aggregates.at[s];
            const std::size_t position = at == StartAggregates::At::Start ? 0 : at == StartAggregates::At::Middle ? 1 : 2;
            column.values.assign(limit, Value());
            if (at == StartAggregates::At::Start) {
                // Taken from the start's own value (see add_to).
            } else if (ordered) {
                column.best.assign(limit, StartAggregates::kNone);
            } else {
                column.counts.assign(limit, 0);
                if (summed) column.totals.assign(limit, 0);
            }
            const std::optional<InternId> key = graph_.interner().lookup(*a.property);
            if (!key) continue;  // no node has it: every value Null
            // Bits of the kinds met (by ValueKind).
            std::atomic<std::uint64_t> kinds{0};
            std::atomic<bool> failed{false};
            PELMANOR_CHECK(sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
                std::uint64_t seen = 0;
                for (std::size_t i = begin; i < end; ++i) {
                    const NodeId n = static_cast<NodeId>(i);
                    if (!ok(position, n)) continue;
                    auto prop = graph_.node_property_by_id(n, *key);
                    if (!prop) {
                        failed.store(true, std::memory_order_relaxed);
                        return std::int64_t{0};
                    }
                    if (!*prop) continue;
                    Value v = value_from_property(**prop);
                    seen |= std::uint64_t{1} << static_cast<unsigned>(v.kind());
                    column.values[i] = std::move(v);
                }
                kinds.fetch_or(seen, std::memory_order_relaxed);
                return std::int64_t{0};
            }));
            if (failed.load()) return false;
            const std::uint64_t met = kinds.load() & ~(std::uint64_t{1} << static_cast<unsigned>(ValueKind::Null));
            if (summed && met != 0 && met != std::uint64_t{1} << static_cast<unsigned>(ValueKind::Integer))
                return false;
        }
        return true;
    }

    // Adds the `through` paths (none when not positive) of start a through middle node b, each showing b's
    // value, to a's part of an aggregate of the middle node.
    static void add_middle(AggSpecKind kind, StartAggregates::Column& into, NodeId a, NodeId b, std::int64_t through) {
        const Value& v = into.values[b];
        if (through <= 0 || v.is_null()) return;
        if (kind == AggSpecKind::Min || kind == AggSpecKind::Max) {
            if (MiddleParts::better(kind, into.values, b, into.best[a])) into.best[a] = b;
            return;
        }
        into.counts[a] += through;
        if (!into.totals.empty()) into.totals[a] += static_cast<__int128>(v.as_int()) * through;
    }

    // A middle node's part of one aggregate over its second hops, per node id: the values not Null and
    // their sum; for min and max, the end node with the best value (the first in list order among values
    // that order as equal), the relationship that reaches it, and the same over every other second hop,
    // which stands in when a start's first hop is that relationship. A start keeps the first best of its
    // first hops' in list order too, so that it holds the value of its first path (in row order) with the
    // best value, as the row path does.
    struct MiddleParts {
        std::vector<std::int64_t> counts;
        std::vector<__int128> totals;
        std::vector<NodeId> best;
        std::vector<EdgeId> best_edge;
        std::vector<NodeId> second;

        void size(AggSpecKind kind, std::uint64_t limit) {
            if (kind == AggSpecKind::Min || kind == AggSpecKind::Max) {
                best.assign(limit, StartAggregates::kNone);
                best_edge.assign(limit, 0);
                second.assign(limit, StartAggregates::kNone);
            } else if (kind != AggSpecKind::CountRows) {
                counts.assign(limit, 0);
                if (kind != AggSpecKind::Count) totals.assign(limit, 0);
            }
        }

        static bool better(AggSpecKind kind, const std::vector<Value>& values, NodeId x, NodeId than) {
            if (than == StartAggregates::kNone) return true;
            const Value& v = values[x];
            const Value& w = values[than];
            if (v.is(ValueKind::Integer) && w.is(ValueKind::Integer))
                return kind == AggSpecKind::Min ? v.as_int() < w.as_int() : v.as_int() > w.as_int();
            return compare_for_order(v, w) ==
                   (kind == AggSpecKind::Min ? Ordering::Less : Ordering::Greater);
        }

        // Takes the second hop r out of middle node b.
        void take(AggSpecKind kind, const std::vector<Value>& values, NodeId b, const Listed& r) {
            if (kind == AggSpecKind::CountRows || values[r.far].is_null()) return;
            if (kind != AggSpecKind::Min && kind != AggSpecKind::Max) {
                ++counts[b];
                if (!totals.empty()) totals[b] += values[r.far].as_int();
                return;
            }
            if (better(kind, values, r.far, best[b])) {
                second[b] = best[b];
                best[b] = r.far;
                best_edge[b] = r.edge;
            } else if (better(kind, values, r.far, second[b])) {
                second[b] = r.far;
            }
        }

        // Adds the part of the first hop r's middle node to start a's; `back`: the relationship is also one
        // of the middle node's second hops (back to a), which the path may not take again.
        void add(AggSpecKind kind, StartAggregates::Column& into, NodeId a, const Listed& r, bool back) const {
            const NodeId b = r.far;
            if (kind == AggSpecKind::CountRows) return;
            if (kind != AggSpecKind::Min && kind != AggSpecKind::Max) {
                const bool returns = back && !into.values[a].is_null();
                into.counts[a] += counts[b] - returns;
                if (!totals.empty()) into.totals[a] += totals[b] - (returns ? into.values[a].as_int() : 0);
                return;
            }
            const NodeId reached = back && best[b] != StartAggregates::kNone && best_edge[b] == r.edge ? second[b] : best[b];
            if (reached != StartAggregates::kNone && better(kind, into.values, reached, into.best[a])) into.best[a] = reached;
        }
    };

    // The row of a first hop r, listed at its start, in a scan of the first hop's relationships: the
    // relationships of each type in turn (in the order of the hop's types), each in the order of its id's low
    // 32 bits (those an adjacency entry holds), one row from the source, and under both directions one more
    // from the target (side 1) unless it is a self-loop.
    std::uint64_t first_row(const Listed& r) const {
        const std::vector<InternId>& types = *hops_[0].types;
        const auto rank = static_cast<std::uint64_t>(std::find(types.begin(), types.end(), r.type) - types.begin());
        const std::uint64_t side = hops_[0].direction == Direction::Both && !r.out && !r.loop;
        return (rank << 33) | ((static_cast<std::uint64_t>(r.edge) & 0xffffffffu) << 1) | side;
    }

    static constexpr std::uint64_t kNoRow = ~std::uint64_t{0};
    // Graphs with more node ids than this take aggregates per start from the row path.
    static constexpr std::uint64_t kAggregatedNodeLimit = std::uint64_t{1} << 24;

    // Every node's tests in one byte of passes_ (bit i: it may stand at position i of the path), the
    // relationships' conditions in their bitmaps. False when no path can match; none when a start lies
    // beyond the node ids (the view changed; the row path answers).
    CypherResult<std::optional<bool>> test_nodes(std::uint64_t limit) {
        for (const LabelMembership& m : members_)
            if (m.never_matches()) return std::optional<bool>(false);
        for (std::size_t h = 0; h < length_; ++h)
            if (hops_[h].types && hops_[h].types->empty()) return std::optional<bool>(false);
        // A scan of every node (or of a label every node carries) needs no test of the start node.
        std::vector<std::uint64_t> start_bits;
        if (starts_.size() != graph_.node_count()) {
            start_bits.assign((limit + 63) / 64, 0);
            for (NodeId n : starts_) {
                if (n >= limit) return std::optional<bool>();
                start_bits[n / 64] |= std::uint64_t{1} << (n % 64);
            }
        }
        for (LabelMembership& m : members_) PELMANOR_CHECK(m.fill_all());
        if (!in_records_) {
            PELMANOR_TRY(filled, rels_.fill());
            if (!filled) return std::optional<bool>();
        }
        passes_.assign(limit, 0);
        std::atomic<unsigned> missed{0};
        PELMANOR_CHECK(sum_in_rounds(limit, [&](std::size_t begin, std::size_t end) {
            unsigned all = 0xff;
            for (std::size_t i = begin; i < end; ++i) {
                const NodeId n = static_cast<NodeId>(i);
                std::uint8_t bits = 0;
                for (std::size_t k = 0; k <= length_; ++k)
                    bits |= static_cast<std::uint8_t>(static_cast<unsigned>(members_[k].contains(n)) << k);
                if (!start_bits.empty() && ((start_bits[n / 64] >> (n % 64)) & 1) == 0) bits &= 0xfe;
                passes_[i] = bits;
                all &= bits;
            }
            missed.fetch_or(~all & 0xffu, std::memory_order_relaxed);
            return std::int64_t{0};
        }));
        everyone_ = static_cast<std::uint8_t>(~missed.load() & 0xffu);
        fold_held_relationships(graph_);
        return std::optional<bool>(true);
    }

    // Whether the paths a row path would list from the starts, estimated by the mean degree, are many enough
    // for passes over every node to pay.
    bool pays(std::uint64_t limit) const { return passes_over_every_node_pay(graph_, starts_.size(), longest_, limit); }

    // The count, none when a relationship was listed that the relationship bitmaps do not cover (the view
    // changed under the count; the row path then answers).
    std::optional<std::int64_t> counted(std::int64_t n) const {
        if (rels_.unlisted()) return std::nullopt;
        return n;
    }

    // A position every node id may stand at needs no read of the node's byte (a far end's read is a random
    // one).
    bool ok(std::size_t position, NodeId n) const {
        return ((everyone_ >> position) & 1) != 0 || ((passes_[n] >> position) & 1) != 0;
    }

    // Which of a node's adjacency lists to read.
    struct Sides {
        bool out = true;
        bool in = true;
    };

    // The lists of a node n that hold every relationship the hops can take, each hop h taken out of n
    // (`leaving`) or into it: a hop in its own direction leaves from a relationship's source and comes into
    // its target, against it the other way round, undirected both. Self-loops stand in both lists.
    Sides sides(std::initializer_list<std::pair<std::size_t, bool>> uses) const {
        Sides s{false, false};
        for (const auto& [h, leaving] : uses) {
            const bool along = hops_[h].direction != Direction::Incoming;
            const bool against = hops_[h].direction != Direction::Outgoing;
            s.out = s.out || (leaving ? along : against);
            s.in = s.in || (leaving ? against : along);
        }
        return s;
    }

    // The lists `sides` of one node, as read from the view (a list not asked for stays empty).
    struct NodeLists {
        NodeId node = 0;
        std::span<const AdjacencyEntry> out;
        std::span<const AdjacencyEntry> in;
    };

    NodeLists lists_of(NodeId n, Sides sides) const {
        NodeLists l{n, {}, {}};
        if (sides.out) l.out = graph_.out_adjacency(n);
        if (sides.in) l.in = graph_.in_adjacency(n);
        return l;
    }

    // visit(r) for every relationship r in the lists of a node. A self-loop stands in both lists of the
    // node; when both were read (`both`) it is visited once.
    template <typename Visit>
    [[gnu::always_inline]] void for_each_listed(const NodeLists& l, bool both, const Visit& visit) const {
        const NodeId n = l.node;
        for (const AdjacencyEntry& e : l.out)
            visit(Listed{NodeId{e.neighbor}, e.edge_type, EdgeId{e.edge}, e.neighbor == n, true});
        for (const AdjacencyEntry& e : l.in) {
            const bool loop = e.neighbor == n;
            if (!loop || !both) visit(Listed{NodeId{e.neighbor}, e.edge_type, EdgeId{e.edge}, loop, loop});
        }
    }

    // visit(lists, both) for each node n of [begin, end) that `wanted(n)` keeps, in order, with its lists
    // `sides` (`both`: the two lists are read, so a self-loop is to be taken once). The lists are fetched a
    // block of nodes ahead, and the bitmap words of their relationships for the hops `ahead` (and the
    // nodes' test bytes at the far ends, where some node fails a test) asked into cache then: each is a
    // random read, and fetched ahead they overlap with the work on the block before instead of each
    // stalling the test that needs it.
    template <typename Wanted, typename Visit>
    void for_each_node_lists(std::size_t begin, std::size_t end, Sides sides, std::initializer_list<std::size_t> ahead,
                             const Wanted& wanted, const Visit& visit) const {
        static constexpr std::size_t kBlock = 16;
        std::array<const std::vector<std::uint64_t>*, 3> bitmaps{};
        std::size_t bitmap_count = 0;
        for (std::size_t h : ahead)
            if (!rels_.bits(h).empty()) bitmaps[bitmap_count++] = &rels_.bits(h);
        const bool far_bytes = everyone_ != 0xff && !passes_.empty();
        const bool both = sides.out && sides.in;
        const auto ask = [&](std::span<const AdjacencyEntry> list) {
            for (const AdjacencyEntry& e : list) {
                for (std::size_t b = 0; b < bitmap_count; ++b)
                    if (e.edge / 64 < bitmaps[b]->size()) __builtin_prefetch(bitmaps[b]->data() + e.edge / 64);
                if (far_bytes && e.neighbor < passes_.size()) __builtin_prefetch(passes_.data() + e.neighbor);
            }
        };
        std::array<std::array<NodeLists, kBlock>, 2> blocks;
        std::array<std::size_t, 2> filled{};
        std::size_t next = begin;
        const auto fill = [&](std::size_t k) {
            filled[k] = 0;
            while (next < end && filled[k] < kBlock) {
                const NodeId n = static_cast<NodeId>(next++);
                if (!wanted(n)) continue;
                NodeLists& l = blocks[k][filled[k]++];
                l = lists_of(n, sides);
                ask(l.out);
                ask(l.in);
            }
        };
        fill(0);
        for (std::size_t k = 0; filled[k] != 0; k ^= 1) {
            fill(k ^ 1);
            for (std::size_t i = 0; i < filled[k]; ++i) visit(blocks[k][i], both);
        }
    }

    // Whether hop h takes r, listed at some node, leaving from that node (`from_n`) or from r's far end.
    [[gnu::always_inline]] bool takes(std::size_t h, const Listed& r, bool from_n) const {
        if (!hops_[h].takes(r.type, r.loop, from_n == r.out)) return false;
        return !rels_.tested(h) || rels_.holds(h, r.edge);
    }

    // Whether two hops with conditions on a relationship are counted from the relationship records alone
    // (count_two_hops_in_records): the view has edge tables, and the ends the pass may write down (one per
    // way each hop can take a relationship, in lists that may be twice their length) stay within
    // kRecordCountBytes.
    bool counts_in_records_fit(std::uint64_t limit) const {
        if (!rels_.any() || limit >= (std::uint64_t{1} << 32)) return false;
        const GraphView::EdgeTables tables = graph_.edge_records();
        if (tables.full == nullptr || tables.compact == nullptr) return false;
        const std::uint64_t ways = (hops_[0].direction == Direction::Both ? 2 : 1) + (hops_[1].direction == Direction::Both ? 2 : 1);
        return (tables.full->size() + tables.compact->size()) * ways * 2 * sizeof(std::uint32_t) <= kRecordCountBytes;
    }

    static constexpr std::uint64_t kRecordCountBytes = std::uint64_t{1} << 30;
    static constexpr unsigned kEndRangeBits = 15;  // the node ids of one range of counts

    // The two-hop count read from the relationship records alone, for two hops with conditions on a
    // relationship. One pass over the records in id order tests each relationship once against both hops
    // and writes down what it makes possible: the node it takes a first hop into from a start (into[b]), the
    // node it takes a second hop out of to an end (out[b]) — a self-loop is one hop either way — and counts
    // the relationships both hops would take as one (into b from x and back out to x, or a self-loop at b).
    // The ends are written down per range of node ids, so that counting them afterwards adds into a table
    // of one range that stays in cache, range by range on the pool. The paths are the sum over the middle
    // nodes of into[b] x out[b], less the relationships taken twice. No adjacency list is read.
    CypherResult<std::optional<std::int64_t>> count_two_hops_in_records(std::uint64_t limit) {
        const GraphView::EdgeTables tables = graph_.edge_records();
        const std::uint64_t bound =
            std::max(tables.full->directory_count(), tables.compact->directory_count()) *
            DenseIdMap<EdgeRecord>::kIdsPerDirectory;
        const std::size_t words = bound / 64 + 1;
        const std::size_t ranges = static_cast<std::size_t>((limit >> kEndRangeBits) + 1);
        // Per pool thread: the ends written down, per range of node ids, into[b] ends then out[b] ends. An end
        // is written whether it counts or not, and its list grows by one only when it does: whether a
        // relationship passes a hop's conditions is as often true as not, and a branch on it would be
        // mispredicted as often.
        struct EndList {
            std::vector<std::uint32_t> ids;
            std::size_t size = 0;

            void add_if(std::uint32_t id, bool counts) {
                if (size == ids.size()) ids.resize(std::max<std::size_t>(64, 2 * ids.size()));
                ids[size] = id;
                size += counts;
            }
            std::span<const std::uint32_t> listed() const { return {ids.data(), size}; }
        };
        using Ends = std::vector<EndList>;
        tbb::enumerable_thread_specific<Ends> written;
        const bool along0 = hops_[0].direction != Direction::Incoming;
        const bool against0 = hops_[0].direction != Direction::Outgoing;
        const bool along1 = hops_[1].direction != Direction::Incoming;
        const bool against1 = hops_[1].direction != Direction::Outgoing;
        static const CompactProps kNoProperties{};
        PELMANOR_TRY(twice, sum_in_rounds(words, [&](std::size_t begin, std::size_t end) {
            RelationshipBitmaps::Tests tests = rels_.tests();
            Ends& ends = written.local();
            if (ends.empty()) ends.resize(2 * ranges);
            // An end id keeps its range's low bits; the range is the list it goes to.
            const auto into = [&](NodeId b, bool counts) {
                ends[2 * (b >> kEndRangeBits)].add_if(static_cast<std::uint32_t>(b), counts);
            };
            const auto out = [&](NodeId b, bool counts) {
                ends[2 * (b >> kEndRangeBits) + 1].add_if(static_cast<std::uint32_t>(b), counts);
            };
            std::int64_t part = 0;
            const auto add = [&](EdgeId e, std::uint32_t type, NodeId s, NodeId t, const CompactProps& properties) {
                std::array<std::uint64_t, RelationshipBitmaps::kMaxHops> held{};
                rels_.test(tests, e, type, s, t, properties, held);
                const auto taken = [&](std::size_t h) {
                    return !rels_.tested(h) ? hops_[h].typed(type) : ((held[h] >> (e % 64)) & 1) != 0;
                };
                const bool first = taken(0);
                const bool second = taken(1);
                if (!first && !second) return;
                if (s >= limit || t >= limit) {
                    rels_.set_unlisted();
                    return;
                }
                if (s == t) {
                    into(s, first & ok(0, s) & ok(1, s));
                    out(s, second & ok(1, s) & ok(2, s));
                    part += first & second & ok(0, s) & ok(1, s) & ok(2, s);
                    return;
                }
                // Along the relationship a hop goes from s into t; against it from t into s.
                if (along0) into(t, first & ok(0, s) & ok(1, t));
                if (against0) into(s, first & ok(0, t) & ok(1, s));
                if (along1) out(s, second & ok(1, s) & ok(2, t));
                if (against1) out(t, second & ok(1, t) & ok(2, s));
                // Into t from s and back out to s; into s from t and back out to t.
                part += first & second & along0 & against1 & ok(0, s) & ok(1, t) & ok(2, s);
                part += first & second & against0 & along1 & ok(0, t) & ok(1, s) & ok(2, t);
            };
            tables.full->for_each_in_ids(begin * 64, end * 64, [&](std::uint64_t e, const EdgeRecord& r) {
                add(e, r.edge_type, r.source, r.target, r.properties);
                return true;
            });
            tables.compact->for_each_in_ids(begin * 64, end * 64, [&](std::uint64_t e, const CompactEdgeRecord& r) {
                add(e, r.edge_type, r.source, r.target, kNoProperties);
                return true;
            });
            return part;
        }));
        if (rels_.failed()) return std::nullopt;
        std::vector<const Ends*> parts;
        for (const Ends& ends : written)
            if (!ends.empty()) parts.push_back(&ends);
        PELMANOR_TRY(paths, sum_in_rounds(ranges, [&](std::size_t begin, std::size_t end) {
            std::vector<std::uint32_t> into(std::size_t{1} << kEndRangeBits);
            std::vector<std::uint32_t> out(std::size_t{1} << kEndRangeBits);
            constexpr std::uint32_t kLow = (std::uint32_t{1} << kEndRangeBits) - 1;
            std::int64_t part = 0;
            for (std::size_t range = begin; range < end; ++range) {
                std::fill(into.begin(), into.end(), 0);
                std::fill(out.begin(), out.end(), 0);
                for (const Ends* ends : parts) {
                    for (std::uint32_t b : (*ends)[2 * range].listed()) ++into[b & kLow];
                    for (std::uint32_t b : (*ends)[2 * range + 1].listed()) ++out[b & kLow];
                }
                for (std::size_t i = 0; i < into.size(); ++i)
                    part += static_cast<std::int64_t>(into[i]) * static_cast<std::int64_t>(out[i]);
            }
            return part;
        }, 2));
        return counted(paths - twice);
    }

    // The two-hop paths through b: into[b] x (second hops out of b to an end), less the ones whose two hops
    // are one relationship b - x, taken into b from x and back out to x; from the lists of b that hold its
    // second hops.
    std::int64_t two_hops_through(const NodeLists& lists, bool both) const {
        const std::int64_t first = into_[lists.node];
        if (first == 0) return 0;
        std::int64_t ends = 0;
        std::int64_t twice = 0;
        for_each_listed(lists, both, [&](const Listed& r) {
            // Counted without a branch on the hop's test (its relationships pass as often as not).
            const bool second = ok(2, r.far) & takes(1, r, true);
            ends += second;
            if (hops_[0].takes(r.type, r.loop, !r.out)) twice += second & ok(0, r.far) & takes(0, r, false);
        });
        return first * ends - twice;
    }

    // The three-hop paths whose second hop leaves from b. Their combinations of hops, into[b] x (out_of[c] summed
    // over the second hops b - c), hold the ones in which a relationship is taken twice; by inclusion and
    // exclusion the paths are those combinations less the ones where the first and second hop are one
    // relationship (A12), the second and third (A23), the first and third (A13), plus twice the ones where
    // all three are (each such is in all three sets). Every such set is counted from b's own lists, b being
    // where the first hop ends:
    //   A12: a relationship b - x taken into b from x and back out to x, then any third hop out of x;
    //   A23: any first hop into b, then a relationship b - x taken out to x and back into b;
    //   A13: a relationship b - x taken into b from x and again as the third hop, either from x into b
    //        (the second hop then goes b -> x, by any relationship between them of its kind) or from b to x
    //        (the second hop then is a self-loop at b);
    //   all three: a relationship b - x taken into b, out to x and into b again.
    // A self-loop at b is x = b in all of them.
    std::int64_t three_hops_through(const NodeLists& lists, bool both, std::vector<NodeId>& seconds,
                                    std::vector<NodeId>& back) const {
        const NodeId b = lists.node;
        const std::int64_t first = into_[b];
        if (first == 0) return 0;
        std::int64_t ends = 0;        // third hops after each second hop from b, summed
        std::int64_t returns = 0;     // second hops b - x whose relationship can come back as the third hop
        std::int64_t a12 = 0;
        std::int64_t a123 = 0;
        std::int64_t via_loop = 0;    // A13 where the second hop is a self-loop at b, per such loop
        std::int64_t loops = 0;       // self-loops at b the second hop takes
        seconds.clear();
        back.clear();
        for_each_listed(lists, both, [&](const Listed& r) {
            const NodeId x = r.far;
            const bool loop = r.loop;
            const bool second = takes(1, r, true);
            const bool third_from_x = takes(2, r, false);
            if (second) {
                ends += out_of_[x];
                if (loop) {
                    ++loops;
                } else {
                    seconds.push_back(x);
                }
                returns += third_from_x && ok(2, x) && ok(3, b);
            }
            if (!ok(0, x) || !takes(0, r, false)) return;
            if (second) {
                a12 += out_of_[x];
                a123 += third_from_x && ok(2, x) && ok(3, b);
            }
            if (loop) {
                via_loop += third_from_x && ok(2, b) && ok(3, b);
                return;
            }
            if (third_from_x && ok(2, x) && ok(3, b)) back.push_back(x);
            via_loop += ok(2, b) && ok(3, x) && takes(2, r, true);
        });
        std::int64_t a13 = via_loop * loops;
        if (!back.empty() && !seconds.empty()) {
            std::sort(seconds.begin(), seconds.end());
            for (NodeId x : back) {
                const auto [lo, hi] = std::equal_range(seconds.begin(), seconds.end(), x);
                a13 += hi - lo;
            }
        }
        return first * (ends - returns) - a12 - a13 + 2 * a123;
    }

    std::span<const NodeId> starts_;
    GraphView& graph_;
    std::size_t length_;
    std::size_t longest_;
    std::vector<LabelMembership> members_;  // per node of the path
    std::array<ChainHop, 3> hops_;
    std::vector<std::uint8_t> passes_;
    std::uint8_t everyone_ = 0;  // bit i: every node id may stand at position i
    std::vector<std::int64_t> into_;
    std::vector<std::int64_t> out_of_;
    RelationshipBitmaps rels_;  // the hops' relationship conditions
    bool in_records_ = false;   // two hops counted from the relationship records
    std::vector<std::int64_t>* per_middle_ = nullptr;  // three hops: per node id, the paths through it (run_per_middle)
};

}  // namespace

CypherResult<std::optional<std::int64_t>> count_hop_chain_paths_from_nodes(std::span<const NodeId> starts,
                                                                          const HopChain& chain, GraphView& graph) {
    if (!path_counting_enabled()) return std::nullopt;
    HopChainCounter counter(starts, chain, graph);
    return counter.run();
}

CypherResult<std::optional<std::vector<std::int64_t>>> count_three_hop_paths_per_middle(std::span<const NodeId> starts,
                                                                                      const HopChain& chain,
                                                                                      GraphView& graph) {
    if (!path_counting_enabled()) return std::nullopt;
    HopChainCounter counter(starts, chain, graph);
    return counter.run_per_middle();
}

CypherResult<std::optional<std::vector<std::int64_t>>> count_two_hop_paths_per_start(
    std::span<const NodeId> starts, const HopChain& chain, GraphView& graph, std::vector<std::uint64_t>* first_rows,
    StartAggregates* aggregates) {
    if (!path_counting_enabled()) return std::nullopt;
    HopChainCounter counter(starts, chain, graph);
    return counter.run_per_start(first_rows, aggregates);
}

CypherResult<std::optional<std::vector<std::int64_t>>> count_three_hop_paths_per_start(std::span<const NodeId> starts,
                                                                                     const HopChain& chain,
                                                                                     GraphView& graph) {
    if (!path_counting_enabled()) return std::nullopt;
    HopChainCounter counter(starts, chain, graph);
    return counter.run_per_start_three();
}

void StartAggregates::add_to(std::size_t s, NodeId start, std::int64_t paths, AggAccumulator& acc) const {
    const AggSpecKind kind = aggregates[s].kind;
    const Column& c = columns[s];
    if (kind != AggSpecKind::CountRows && at[s] == At::Start) {
        // Every path shows the start's value.
        const Value& v = c.values[start];
        if (v.is_null()) return;
        if (kind == AggSpecKind::Min || kind == AggSpecKind::Max) {
            accumulate(AggSpec{kind, false, nullptr}, acc, v);
        } else if (kind == AggSpecKind::Count) {
            acc.n += static_cast<std::uint64_t>(paths);
        } else {
            NumericTotal& total = acc.more().total;
            total.int_total += static_cast<__int128>(v.as_int()) * paths;
            total.count += static_cast<std::uint64_t>(paths);
        }
        return;
    }
    switch (kind) {
        case AggSpecKind::CountRows:
            acc.n += static_cast<std::uint64_t>(paths);
            return;
        case AggSpecKind::Count:
            acc.n += static_cast<std::uint64_t>(c.counts[start]);
            return;
        case AggSpecKind::Sum:
        case AggSpecKind::Avg:
            if (c.counts[start] != 0) {
                NumericTotal& total = acc.more().total;
                total.int_total += c.totals[start];
                total.count += static_cast<std::uint64_t>(c.counts[start]);
            }
            return;
        case AggSpecKind::Min:
        case AggSpecKind::Max:
            // The first of the start's paths with the best value, fed as the row path feeds it.
            if (c.best[start] != kNone) accumulate(AggSpec{kind, false, nullptr}, acc, c.values[c.best[start]]);
            return;
        default:
            return;
    }
}

}  // namespace pelmanor
