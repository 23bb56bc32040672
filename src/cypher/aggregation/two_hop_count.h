#pragma once
// Counting the paths start -[first hop]- middle -[second hop]- end over a set of input rows without
// listing them: the first pass counts, over every row, how many first hops reach each middle node; the
// second expands every distinct middle node once and weights each second hop by that count. The total, or
// the counts grouped by one property of the end node, equal the number of rows the two expansions and their
// label filters (and conditions on the middle or end node alone) would produce, group by group, with the
// groups in the order those rows would first show them.
//
// One hop is the same with the start standing in for the middle node (reached once when it qualifies):
// every end node counts the hops into it from qualifying starts, and aggregates of the end node's own
// properties take each end node's value once, weighted by that count.
//
// Three hops carry the weights one hop further: the paths ending at each node after the second hop, each
// weighted by its third hops, less the paths whose third hop would take the first or the second hop's
// relationship again, give the paths ending at each end node, grouped and aggregated as for two hops.
//
// Grouped by a node before the end, the paths are counted at that node instead: through each middle node of
// two hops, at each turn node of three (the third hops' sums added at their turn node), and through each
// middle node of three hops as the chain counter counts them. Conditions on a hop's relationship are
// answered once per relationship into a bitmap (see RelationshipBitmaps) that the passes read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/aggregation/expand_agg_spec.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/slots.h"
#include "cypher/planner/plan.h"
#include "cypher/value/value.h"

namespace pelmanor {

// An aggregate of one property of the grouped node (none: count(*)), or of the node itself (count and
// count(DISTINCT ...) only), taken over the paths; over one hop, of the start node's instead.
struct EndNodeAggregate {
    AggSpecKind kind = AggSpecKind::CountRows;  // any but Collect; never DISTINCT but CountDistinct
    std::optional<std::string> property;
    bool node = false;      // the argument is the node itself
    bool at_start = false;  // one hop: the argument is read from the start node
};

// The node of a path that the grouping key and the aggregates read: the end node, or (over two or three
// hops) the middle node the first hop reaches, or (over three) the turn node the second hop reaches.
enum class GroupedAt { End, Middle, Turn };

struct TwoHopPattern {
    const Plan::Expand* first = nullptr;   // from the start node to the middle node
    // From the middle node (its from is the first's to) to the end node; none for one hop, whose end node
    // is the first's to.
    const Plan::Expand* second = nullptr;
    ExpandSlots first_slots;
    ExpandSlots second_slots;
    // Three hops: from the node the second hop reaches (the turn node) to the end node. Only the passes
    // over every node's own lists take it (starts of a scan covering a good part of the graph, every
    // relationship of a path distinct); elsewhere the answer is none.
    const Plan::Expand* third = nullptr;
    ExpandSlots third_slots;
    // Labels the middle, turn and end node must carry; none for a label never interned (nothing carries it).
    std::vector<std::optional<InternId>> middle_labels;
    std::vector<std::optional<InternId>> turn_labels;
    std::vector<std::optional<InternId>> end_labels;
    // Conditions on the middle, turn and end node alone (see LabelMembership::add_conditions), evaluated in
    // rows of `frame` (required when there are any).
    std::vector<const Expr*> middle_conditions;
    std::vector<const Expr*> turn_conditions;
    std::vector<const Expr*> end_conditions;
    // Conditions on the start node of a row alone, every one pure, tested in order as filters over the
    // start rows would be (Null and false drop the row).
    std::vector<const Expr*> start_conditions;
    // Conditions on the relationship of the first, second and third hop alone, evaluated in rows of `frame`
    // with the relationship in its cell (the hop's slots' `rel`). Only the passes over every node's own
    // lists take them; elsewhere the answer is none.
    std::array<std::vector<const Expr*>, 3> relationship_conditions;
    const Frame* frame = nullptr;
    // The second hop may not take the first hop's relationship again (the first's relationship variable is
    // among the second's uniqueness variables); with three hops, no hop may take another's.
    bool distinct_relationships = false;
    // The property to group by, when grouped, and the node of the path whose property it and the
    // aggregates' arguments are (other than the end node: only the passes over every node's own lists take
    // it; elsewhere the answer is none).
    std::optional<std::string> group_property;
    GroupedAt grouped_at = GroupedAt::End;
    // Three hops grouped at the middle node: the paths through each middle node, per node id, counted
    // beside (see count_three_hop_paths_per_middle), which the counter groups and places; required there.
    const std::vector<std::int64_t>* middle_paths = nullptr;
    // The rows are those of a scan of relationships of the first hop's types (each type
    // in turn, in the order of their ids; under both directions a relationship's row from its source first,
    // a self-loop's only), every node a start, rather than each start's expansion in turn.
    bool scan_order = false;
    // Aggregates besides the count; the counts then come only from the passes that group the end nodes
    // chunk by chunk, and the answer is none where those cannot give it.
    std::vector<EndNodeAggregate> aggregates;
    // Set when the groups go on in the order of their key (ties in the order of the groups) and only the
    // first `keep` of them are wanted: one hop may then leave out the groups whose key comes after the
    // key of the `keep`th group in that order.
    struct KeyOrder {
        bool ascending = true;
        std::uint64_t keep = 0;
    };
    std::optional<KeyOrder> key_order;
};

// Switches the counters below on or off process-wide (on by default); off, each of them answers none, as
// for a pattern it does not take.
void set_path_counting(bool enabled) noexcept;
bool path_counting_enabled() noexcept;

struct TwoHopCounts {
    std::int64_t total = 0;
    // Grouped: the group's value (as its first path shows it) and its count, in order of first paths.
    std::vector<std::pair<Value, std::int64_t>> groups;
    // With aggregates: per group of `groups` (or the one group, when not grouped and any path matched), the
    // accumulators of the pattern's aggregates, as feeding them each path's value in row order leaves them.
    std::vector<std::vector<AggAccumulator>> aggregates;
};

// The counts over the rows; none when a row already binds the middle or the end node (the caller then
// expands row by row). Errors of the start node and of the graph reads are returned.
CypherResult<std::optional<TwoHopCounts>> count_two_hop_paths(std::span<const Row> rows, const TwoHopPattern& pattern,
                                                              GraphView& graph);

// The same counts over rows of `width` cells that hold nothing but the start nodes, in order (the rows of
// a node scan), without making those rows. None where the pattern's aggregates (or its one or three hops)
// cannot be answered without listing the paths: the starts are too few, a value would make the answer
// depend on the order the paths are met in, a group's first path lies far into the rows. A failed read or
// condition is returned.
CypherResult<std::optional<TwoHopCounts>> count_two_hop_paths_from_nodes(std::span<const NodeId> starts,
                                                                         std::size_t width,
                                                                         const TwoHopPattern& pattern,
                                                                         GraphView& graph);

// A chain of one to three hops, start -[first]- b -[second]- c -[third]- end, each relationship taken at most
// once per path, for the count of its paths from the nodes of a scan. A variable-length hop of one to three
// relationships is counted as the chains of each length, its one hop repeated.
struct HopChain {
    std::vector<const Plan::Expand*> hops;  // one to three; only their direction and types are read
    // Per node of the path (one more than the hops): the labels it must carry (none for a label never
    // interned: nothing carries it), the conditions on it alone, and its cell in rows of `frame`, in which
    // the conditions are evaluated (the frame is required when there are any).
    std::vector<std::vector<std::optional<InternId>>> labels;
    std::vector<std::vector<const Expr*>> conditions;
    std::vector<std::size_t> slots;
    // Per hop (or none): conditions on its relationship alone, evaluated in rows of `frame` with the
    // relationship in its cell.
    std::vector<std::vector<const Expr*>> relationship_conditions;
    std::vector<std::size_t> relationship_slots;
    const Frame* frame = nullptr;
    // The hops of the longest chain counted over the same starts beside this one (their passes pay off
    // together); none: this chain's own.
    std::optional<std::size_t> longest;
};

// The number of paths from the distinct, existing nodes `starts` (the nodes of a scan), counted from every
// node's own adjacency lists without listing a path: for three hops the sum over every second hop b - c of
// (first hops into b) x (third hops out of c), for two the sum over every b of (first hops into b) x (second
// hops out of b), each less the combinations in which two hops would be one relationship; split over the
// worker pool, integer sums throughout. None when the paths from the starts are too few for passes over every
// node to pay (the starts times the mean degree to the power of the hops after the first, against an eighth
// of the node ids).
// Errors of a condition and of the graph reads are returned.
CypherResult<std::optional<std::int64_t>> count_hop_chain_paths_from_nodes(std::span<const NodeId> starts,
                                                                          const HopChain& chain, GraphView& graph);

// For a chain of three hops, the number of its paths from the starts through each middle node (the node the
// first hop reaches), per node id, counted as for the count above; zero for a node no path takes there. None
// where the count would be none.
CypherResult<std::optional<std::vector<std::int64_t>>> count_three_hop_paths_per_middle(std::span<const NodeId> starts,
                                                                                      const HopChain& chain,
                                                                                      GraphView& graph);

// Aggregates of the nodes of each start's two-hop paths (see count_two_hop_paths_per_start): count(*), and
// count, sum, avg, min and max of a property of the start, the middle or the end node, none DISTINCT. Each
// start's part is what feeding its paths' values would leave, so that the parts added to their groups start
// by start give the row path's answers: min and max keep the value of the first path (in row order) with the
// best value, and the counter takes sum and avg over integers alone (its totals per node are 128-bit
// integers).
struct StartAggregates {
    enum class At { Start, Middle, End };
    std::vector<EndNodeAggregate> aggregates;  // what to take (no aggregate of the node itself)
    std::vector<At> at;                        // per aggregate: the node whose property it reads
    // Filled by the counter, one per aggregate.
    struct Column {
        std::vector<Value> values;          // per node id: the node's value of the property
        // Aggregates of the middle or end node, per start: the paths whose value is not Null (count, sum,
        // avg), the sum of those values (sum, avg), a node whose value is the least or greatest (min, max).
        std::vector<std::int64_t> counts;
        std::vector<__int128> totals;
        std::vector<NodeId> best;
    };
    std::vector<Column> columns;

    static constexpr NodeId kNone = ~NodeId{0};
    // Feeds what aggregate s takes from the `paths` paths of `start` into `acc`.
    void add_to(std::size_t s, NodeId start, std::int64_t paths, AggAccumulator& acc) const;
};

// For a chain of two hops, the number of its paths from each of the starts (as for the count above), per
// node id: every middle node's second hops counted once, each start summing them over its first hops, less
// the ones that would take the first hop's relationship again. Zero for a node that is no start or fails the
// start's tests. None where the total would be none, or where `aggregates` (when given, then filled) take
// values the counter declines.
// `first_rows`, when given (the first hop typed), gets per node id the row at which a scan of the first hop's
// relationships by type (each type in turn, in the order the hop lists them; relationships by the low 32 bits
// of their ids; under both directions a relationship's row from its source first, a self-loop's only) meets
// the first of its paths as a start, as (type's place << 33 | id bits << 1 | side); all ones for none.
CypherResult<std::optional<std::vector<std::int64_t>>> count_two_hop_paths_per_start(
    std::span<const NodeId> starts, const HopChain& chain, GraphView& graph,
    std::vector<std::uint64_t>* first_rows = nullptr, StartAggregates* aggregates = nullptr);

// For a chain of three hops, the number of its paths from each of the starts (as for the count above), per
// node id; zero for a node that is no start or fails the start's tests. None where the total would be none.
CypherResult<std::optional<std::vector<std::int64_t>>> count_three_hop_paths_per_start(std::span<const NodeId> starts,
                                                                                     const HopChain& chain,
                                                                                     GraphView& graph);

}  // namespace pelmanor
