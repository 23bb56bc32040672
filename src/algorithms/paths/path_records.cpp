/*
 * Holds what the path searches share: reading node ids from the configuration, the tree of
 * distances and predecessors, the cost heap, and the conversion of paths to rows. A search
 * allocates a tree, fills it and hands it to shortest_path_result, which lists only the reached
 * targets. The paths themselves are walked out of the tree later, when rows are streamed or
 * records materialized, so a result stays small until its lists are needed. Streaming works in
 * parallel over a result that is only read.
 */
#include "algorithms/paths/path_records.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// Records per job of the stream writer.
constexpr std::size_t kRecordsPerRange = 256;

Value id_list(std::span<const std::uint64_t> ids) {
    Value::List list;
    list.reserve(ids.size());
    for (std::uint64_t id : ids) list.push_back(Value::integer(static_cast<std::int64_t>(id)));
    return Value::list(std::move(list));
}

Value float_list(std::span<const double> values) {
    Value::List list;
    list.reserve(values.size());
    for (double v : values) list.push_back(Value::floating(v));
    return Value::list(std::move(list));
}


// A key that is present but null fails here as a wrong type, whereas read_optional_node treats
// null like an absent key.
AlgoResult<NodeId> read_node_key(AlgoConfigMap map, std::string_view key) {
    const Value* v = config_find(map, key);
    if (v == nullptr) return algo_fail(AlgoError::invalid_config(fmt::format("{} is required", key)));
    if (!v->is(ValueKind::Integer)) return algo_fail(algo_error_from_config(ConfigError::wrong_type(key, "integer", *v)));
    // A negative id wraps to a huge unsigned one, -1 to 2^64 - 1, so it is left to the searches to
    // compare the id with their node bound.
    return static_cast<NodeId>(v->as_int());
}

// Rows of `count` paths built on the worker pool into their own slots; record_at(i, scratch, lists)
// answers path i, filling the job's scratch record when the path has to be read from a tree (its lists
// only when `lists` holds).
template <typename RecordAt>
AlgoRows stream_rows(std::size_t count, const RequestedColumns& requested, RecordAt&& record_at) {
    // The indexes 0 to 5 below stand for positions in kPathColumns, so reordering that array means
    // changing the tests and values here as well.
    bool wanted[std::size(kPathColumns)];
    for (std::size_t c = 0; c < std::size(kPathColumns); ++c) wanted[c] = column_requested(requested, kPathColumns[c]);
    const bool lists = wanted[3] || wanted[4] || wanted[5];
    AlgoRows out;
    out.columns.assign(std::begin(kPathColumns), std::end(kPathColumns));
    // All slots exist before the jobs start. Each job writes only its own indexes, which needs no
    // lock and keeps the rows in path order.
    out.rows.resize(count);
    // Rounds up: 600 paths give (600 + 255) / 256 = 3 ranges, the last one covering 512 to 599. No
    // paths give no ranges.
    const std::size_t ranges = (count + kRecordsPerRange - 1) / kRecordsPerRange;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranges, 1), [&](const auto& r) {
        // One scratch record per job avoids sharing between threads. Its content lasts only until
        // the next record_at call, so the row must be filled before that.
        PathRecord scratch;
        for (std::size_t p = r.begin(); p < r.end(); ++p) {
            const std::size_t end = std::min(count, (p + 1) * kRecordsPerRange);
            for (std::size_t i = p * kRecordsPerRange; i < end; ++i) {
                const PathRecord& rec = record_at(i, scratch, lists);
                AlgoRow& row = out.rows[i];
                row.reserve(std::size(kPathColumns));
                if (wanted[0])
                    row.emplace_back(kPathColumns[0], Value::integer(static_cast<std::int64_t>(rec.source_node_id)));
                if (wanted[1])
                    row.emplace_back(kPathColumns[1], Value::integer(static_cast<std::int64_t>(rec.target_node_id)));
                if (wanted[2]) row.emplace_back(kPathColumns[2], Value::floating(rec.total_cost));
                if (wanted[3]) row.emplace_back(kPathColumns[3], id_list(rec.node_ids));
                if (wanted[4]) row.emplace_back(kPathColumns[4], id_list(rec.edge_ids));
                if (wanted[5]) row.emplace_back(kPathColumns[5], float_list(rec.costs));
            }
        }
    });
    return out;
}

// Path `i` of the result: a record, or a tree path read into `scratch`, with its lists when `lists`
// holds.
const PathRecord& path_at(const PathResult& result, std::size_t i, PathRecord& scratch, bool lists) {
    // Ready records come first and tree targets follow: with 2 records, path 5 is targets[3].
    if (i < result.records.size()) return result.records[i];
    const NodeId target = result.targets[i - result.records.size()];
    // Clearing keeps the capacity for the next path and makes sure that a path read without lists
    // does not show those of the one before.
    scratch.node_ids.clear();
    scratch.edge_ids.clear();
    scratch.costs.clear();
    scratch.source_node_id = result.source;
    scratch.target_node_id = target;
    scratch.total_cost = result.tree.distance[target];
    if (!result.with_lists || !lists) return scratch;
    const ShortestPathTree& tree = result.tree;
    // There is no check for a broken chain here, so each target must have predecessors that lead
    // back to the source. A target equal to the source ends at once with one node, one cost and no
    // relationship.
    for (NodeId at = target;; at = tree.predecessor[at]) {
        scratch.node_ids.push_back(at);
        scratch.costs.push_back(tree.distance[at]);
        if (at == result.source) break;
        scratch.edge_ids.push_back(tree.predecessor_edge[at]);
    }
    std::reverse(scratch.node_ids.begin(), scratch.node_ids.end());
    std::reverse(scratch.edge_ids.begin(), scratch.edge_ids.end());
    std::reverse(scratch.costs.begin(), scratch.costs.end());
    return scratch;
}

}  // namespace

AlgoRows stream_path_rows(std::span<const PathRecord> records, const RequestedColumns& requested) {
    return stream_rows(records.size(), requested, [&](std::size_t i, PathRecord&, bool) -> const PathRecord& {
        return records[i];
    });
}

AlgoRows stream_path_result_rows(const PathResult& result, const RequestedColumns& requested) {
    return stream_rows(result.size(), requested,
                       [&](std::size_t i, PathRecord& scratch, bool lists) -> const PathRecord& {
                           return path_at(result, i, scratch, lists);
                       });
}

std::vector<PathRecord> PathResult::materialize() const {
    std::vector<PathRecord> out;
    out.reserve(size());
    PathRecord scratch;
    // The record is copied out, because path_at may return the same scratch for each path.
    for (std::size_t i = 0; i < size(); ++i) out.push_back(path_at(*this, i, scratch, true));
    return out;
}

AlgoRows path_stats_row(std::uint64_t path_count, double compute_millis) {
    Value::Map summary;
    summary.insert("pathCount", Value::integer(static_cast<std::int64_t>(path_count)));
    return summary_stats_row(std::move(summary), compute_millis);
}

// Appends at most one record: an out-of-range or unreached target adds nothing. Unlike path_at, it
// checks each predecessor, and a broken chain leaves out untouched because the partial record is
// local.
void build_shortest_path_record(std::span<const double> distance, NodeId source,
                                std::span<const std::uint32_t> predecessor, std::span<const EdgeId> predecessor_edge,
                                NodeId target, std::vector<PathRecord>& out) {
    if (target >= distance.size() || !std::isfinite(distance[target])) return;
    PathRecord rec;
    NodeId at = target;
    // A chain longer than the arrays can only be a loop of predecessors: give up on it as on a break.
    for (std::size_t steps = 0;; ++steps) {
        rec.node_ids.push_back(at);
        rec.costs.push_back(distance[at]);
        if (at == source) break;
        const std::uint32_t from = predecessor[at];
        if (from == kNoPredecessor || from >= distance.size() || steps >= distance.size()) return;
        rec.edge_ids.push_back(predecessor_edge[at]);
        at = from;
    }
    // The walk ran from target to source, so all three lists are turned round. Costs then pair
    // with nodes by index, and there is one relationship fewer than there are nodes.
    std::reverse(rec.node_ids.begin(), rec.node_ids.end());
    std::reverse(rec.edge_ids.begin(), rec.edge_ids.end());
    std::reverse(rec.costs.begin(), rec.costs.end());
    rec.source_node_id = source;
    rec.target_node_id = target;
    rec.total_cost = distance[target];
    out.push_back(std::move(rec));
}

// Sets each node to unreached: infinite distance, so that any finite cost is lower, and no
// predecessor. The tree is assembled only after all three buffers were obtained.
AlgoResult<ShortestPathTree> allocate_shortest_path_tree(std::uint64_t bound) {
    ShortestPathTree tree;
    auto distance = allocate_algorithm_buffer<double>(bound, std::numeric_limits<double>::infinity(), "distances");
    if (!distance) return algo_fail(std::move(distance.error()));
    auto predecessor = allocate_algorithm_buffer<std::uint32_t>(bound, kNoPredecessor, "predecessors");
    if (!predecessor) return algo_fail(std::move(predecessor.error()));
    auto edge = allocate_algorithm_buffer<EdgeId>(bound, kNoEdge, "predecessor relationships");
    if (!edge) return algo_fail(std::move(edge.error()));
    tree.distance = std::move(*distance);
    tree.predecessor = std::move(*predecessor);
    tree.predecessor_edge = std::move(*edge);
    return tree;
}

PathResult shortest_path_result(ShortestPathTree tree, NodeId source, std::optional<NodeId> target) {
    PathResult out;
    out.source = source;
    // A given target is listed if it was reached, even when it is the source itself; the listing
    // of all nodes leaves the source out.
    if (target) {
        if (tree.reached(*target)) out.targets.push_back(*target);
    } else {
        // Counting first lets the target list be reserved at its exact size, and the ascending
        // second pass gives the id order.
        std::uint64_t reached = 0;
        for (NodeId v = 0; v < tree.distance.size(); ++v) reached += v != source && tree.reached(v);
        out.targets.reserve(reached);
        for (NodeId v = 0; v < tree.distance.size(); ++v)
            if (v != source && tree.reached(v)) out.targets.push_back(v);
    }
    out.tree = std::move(tree);
    return out;
}

// Entries are ordered by key and then by node, so of two equal costs the smaller node is popped
// first and the order does not depend on when they were pushed.
void CostHeap::push(double cost, std::uint64_t node) {
    // Sift up: the parent of slot i is (i - 1) / 2.
    const Keyed item{total_order_key(cost), node};
    std::size_t i = items_.size();
    items_.push_back(item);
    // Costlier parents move down into the gap and the item is written once at the end. An item
    // starting in slot 5 is compared with slot 2, then with slot 0.
    while (i > 0) {
        const std::size_t parent = (i - 1) / 2;
        const Keyed& p = items_[parent];
        if (p.key < item.key || (p.key == item.key && p.node <= item.node)) break;
        items_[i] = p;
        i = parent;
    }
    items_[i] = item;
}

// The heap must not be empty, since front() and back() need an item; the searches test empty()
// before each call.
CostHeap::Entry CostHeap::pop() {
    const Keyed top = items_.front();
    const Keyed last = items_.back();
    items_.pop_back();
    const std::size_t n = items_.size();
    // With no items left, the last one was also the top, and there is nothing to put back.
    if (n > 0) {
        // Sift the last item down from the root.
        std::size_t i = 0;
        for (;;) {
            // The children of slot i are 2i + 1 and 2i + 2, so slot 1 has 3 and 4. The smaller
            // child moves up, otherwise a parent could end up above a smaller entry.
            std::size_t child = 2 * i + 1;
            if (child >= n) break;
            const Keyed* c = &items_[child];
            // The last parent may have only a left child, so the right one is read only if it
            // exists.
            if (child + 1 < n) {
                const Keyed& right = items_[child + 1];
                if (right.key < c->key || (right.key == c->key && right.node < c->node)) {
                    ++child;
                    c = &right;
                }
            }
            if (last.key < c->key || (last.key == c->key && last.node <= c->node)) break;
            items_[i] = *c;
            i = child;
        }
        items_[i] = last;
    }
    return Entry{from_total_order_key(top.key), top.node};
}

// Both keys are checked for presence before either is read, so a missing target is reported even
// when the source has the wrong type.
AlgoResult<std::pair<NodeId, NodeId>> read_source_and_target(AlgoConfigMap map) {
    for (std::string_view key : {"sourceNodeId", "targetNodeId"})
        if (config_find(map, key) == nullptr)
            return algo_fail(AlgoError::invalid_config(fmt::format("{} is required", key)));
    auto source = read_source_node(map);
    if (!source) return algo_fail(std::move(source.error()));
    auto target = read_required_target_node(map);
    if (!target) return algo_fail(std::move(target.error()));
    return std::pair{*source, *target};
}

AlgoResult<NodeId> read_source_node(AlgoConfigMap map) { return read_node_key(map, "sourceNodeId"); }

AlgoResult<NodeId> read_required_target_node(AlgoConfigMap map) { return read_node_key(map, "targetNodeId"); }

AlgoResult<std::optional<NodeId>> read_optional_node(AlgoConfigMap map, std::string_view key) {
    const Value* v = config_find(map, key);
    if (v == nullptr || v->is_null()) return std::optional<NodeId>{};
    if (!v->is(ValueKind::Integer))
        return algo_fail(algo_error_from_config(ConfigError::wrong_type(key, "integer", *v)));
    return std::optional<NodeId>{static_cast<NodeId>(v->as_int())};
}

AlgoResult<SourceTargetConfig> parse_source_target_config(AlgoConfigMap map) {
    auto source = read_source_node(map);
    if (!source) return algo_fail(std::move(source.error()));
    auto target = read_optional_node(map, "targetNodeId");
    if (!target) return algo_fail(std::move(target.error()));
    return SourceTargetConfig{*source, *target};
}

// The weight follows the prefix after one space, so a prefix should end where the number belongs,
// as in "; saw".
AlgoError negative_weight_error(std::string_view prefix, double weight) {
    return AlgoError::other(fmt::format("{} {}", prefix, float_plain_text(weight)));
}

}  // namespace pelmanor
