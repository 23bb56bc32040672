#include "cypher/aggregation/two_hop_count.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <limits>

#include "core/graph/id_hash.h"
#include "core/graph/interner.h"
#include "cypher/aggregation/label_membership.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/key_value.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/parser/parse_util.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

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
};

class Counter {
  public:
    Counter(const TwoHopPattern& p, GraphView& graph)
        : p_(p), graph_(graph), middle_members_(graph, p.middle_labels), end_members_(graph, p.end_labels) {
        if (p.group_property) group_key_ = graph.interner().lookup(*p.group_property);
        second_types_ = distinct_expand_types(*p.second);
        second_filter_ = resolve_type_filter(graph, p.second->types);
    }

    CypherResult<TwoHopCounts> run(std::span<const Row> rows) {
        PELMANOR_CHECK(first_pass(rows));
        PELMANOR_CHECK(second_pass());
        TwoHopCounts out;
        out.total = total_;
        std::vector<Group*> live;
        for (Group& g : groups_)
            if (g.count != 0) live.push_back(&g);
        std::stable_sort(live.begin(), live.end(), [](const Group* a, const Group* b) { return a->first < b->first; });
        for (Group* g : live) out.groups.emplace_back(std::move(g->value), g->count);
        return out;
    }

  private:
    // The group of an end node, created with the node's value when new.
    CypherResult<Group*> group_of(NodeId end) {
        Value v;
        if (group_key_) {
            auto prop = graph_.node_property_by_id(end, *group_key_);
            if (!prop) return cypher_fail(CypherError(std::move(prop.error())));
            if (*prop) v = value_from_property(**prop);
        }
        auto [it, inserted] = group_index_.try_emplace(key_from_value(v), groups_.size());
        if (inserted) groups_.push_back(Group{std::move(v), 0, kNoPosition});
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
            if (group_key_) {
                auto prop = graph_.node_property_by_id(end, *group_key_);
                if (!prop) return cypher_fail(CypherError(std::move(prop.error())));
                g->value = *prop ? value_from_property(**prop) : Value();
            }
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

    CypherResult<void> first_pass(std::span<const Row> rows) {
        const std::vector<std::string> types = distinct_expand_types(*p_.first);
        std::vector<AdjacentEdgeRecord> candidates;
        EdgeIdSet bound;
        EdgeIdSet seen;
        std::uint64_t seq = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            PELMANOR_TRY(loaded, expansion_candidates(rows[i].slots(), *p_.first, p_.first_slots, types, graph_,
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

    const TwoHopPattern& p_;
    GraphView& graph_;
    // The label tests of the middle and end nodes: a bitmap of the members once they are asked often.
    LabelMembership middle_members_;
    LabelMembership end_members_;
    std::optional<InternId> group_key_;
    std::vector<std::string> second_types_;
    std::optional<InternIdSet> second_filter_;
    IdMap<Middle> middles_;
    absl::flat_hash_map<KeyValue, std::size_t> group_index_;
    std::vector<Group> groups_;
    std::int64_t total_ = 0;
};

}  // namespace

CypherResult<std::optional<TwoHopCounts>> count_two_hop_paths(std::span<const Row> rows, const TwoHopPattern& pattern,
                                                              GraphView& graph) {
    for (const Row& row : rows)
        if (binds_node(row[pattern.first_slots.to]) || binds_node(row[pattern.second_slots.to])) return std::nullopt;
    Counter counter(pattern, graph);
    PELMANOR_TRY(counts, counter.run(rows));
    return std::optional<TwoHopCounts>(std::move(counts));
}

}  // namespace pelmanor
