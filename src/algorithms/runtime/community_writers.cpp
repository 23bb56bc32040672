/*
 * Turns a vector holding one community id per node slot, with -1 for no id, into result rows,
 * summary cells and stored node properties. Both the stats row and the write-count row take their
 * cells from the same summary, which rests on a parallel count of nodes per id. Streaming and
 * write-back read the vector directly and skip the -1 slots. For a result computed on a
 * materialized graph, the move onto store ids has to come before write-back, because the write
 * uses the slot index as the node id.
 */
#include "algorithms/runtime/community_writers.h"

#include <absl/container/flat_hash_map.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>

namespace pelmanor {

namespace {

// Slots per range of the parallel size count: fixed, so the division does not depend on the workers.
constexpr std::uint64_t kSlotsPerCount = 65536;

using SizeMap = absl::flat_hash_map<std::int64_t, std::uint64_t>;

// The number of nodes per id: every range counts into its own map, and the maps are added pairwise
// until one is left.
SizeMap community_sizes(const std::vector<std::int64_t>& ids) {
    const std::uint64_t slots = ids.size();
    // Rounds up so that a partial last range is counted: 65537 slots give 2 ranges, the second
    // with one slot.
    const std::uint64_t ranges = (slots + kSlotsPerCount - 1) / kSlotsPerCount;
    std::vector<SizeMap> parts(ranges);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, ranges, 1), [&](const auto& r) {
        for (std::uint64_t p = r.begin(); p < r.end(); ++p) {
            const std::uint64_t end = std::min(slots, (p + 1) * kSlotsPerCount);
            // Each range fills only its own map, and `parts` is never resized, so the workers need
            // no lock.
            SizeMap& sizes = parts[p];
            for (std::uint64_t i = p * kSlotsPerCount; i < end; ++i)
                if (ids[i] != -1) ++sizes[ids[i]];
        }
    });
    // After each round the live maps sit at multiples of 2 * step. With 5 ranges the rounds merge
    // 0+1 and 2+3, then 0+2, then 0+4, and the total ends in parts[0].
    for (std::uint64_t step = 1; step < ranges; step *= 2) {
        const std::uint64_t pairs = (ranges + 2 * step - 1) / (2 * step);
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, pairs, 1), [&](const auto& r) {
            for (std::uint64_t k = r.begin(); k < r.end(); ++k) {
                const std::uint64_t left = k * 2 * step;
                const std::uint64_t right = left + step;
                // The last left map may have no partner in this round; it stays as it is for a
                // later one.
                if (right >= ranges) continue;
                SizeMap& into = parts[left];
                SizeMap& from = parts[right];
                // Swaps the contents, not the references, so the smaller map is the one
                // re-inserted and the sum still lands in parts[left].
                if (into.size() < from.size()) std::swap(into, from);
                for (const auto& [id, n] : from) into[id] += n;
                // Frees the merged map's memory now instead of holding it until all rounds are
                // done.
                SizeMap().swap(from);
            }
        });
    }
    // With no slots `parts` is empty, and front() on it would be undefined.
    return ranges == 0 ? SizeMap() : std::move(parts.front());
}

}  // namespace

AlgoRows stream_community_rows(const std::vector<std::int64_t>& community_ids, const RequestedColumns& requested) {
    const bool want_id = column_requested(requested, "nodeId");
    const bool want_community = column_requested(requested, "communityId");
    AlgoRows out;
    // Both columns are declared even when the request leaves one out; only the cells below depend
    // on it.
    out.columns = {"nodeId", "communityId"};
    build_slot_rows(
        out, community_ids.size(), [&](std::uint64_t i) { return community_ids[i] != -1; },
        [&](std::uint64_t i, AlgoRow& row) {
            row.reserve(2);
            if (want_id) row.emplace_back("nodeId", Value::integer(static_cast<std::int64_t>(i)));
            if (want_community) row.emplace_back("communityId", Value::integer(community_ids[i]));
        });
    return out;
}

Value::Map community_summary_entries(const CommunityAssignment& result) {
    const SizeMap sizes = community_sizes(result.community_ids);
    std::uint64_t nodes = 0;
    std::uint64_t largest = 0;
    std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
    // The map's iteration order is unspecified, but a sum, a maximum and a minimum do not depend
    // on it.
    for (const auto& [id, n] : sizes) {
        nodes += n;
        largest = std::max(largest, n);
        smallest = std::min(smallest, n);
    }
    Value::Map m;
    m.insert("nodeCount", Value::integer(static_cast<std::int64_t>(nodes)));
    m.insert("communityCount", Value::integer(static_cast<std::int64_t>(sizes.size())));
    // Without any id `smallest` still holds its starting maximum, which must not reach the result.
    if (!sizes.empty()) {
        m.insert("largestCommunitySize", Value::integer(static_cast<std::int64_t>(largest)));
        m.insert("smallestCommunitySize", Value::integer(static_cast<std::int64_t>(smallest)));
    }
    for (const auto& [name, value] : result.extra_stats) m.insert(name, value);
    return m;
}

AlgoRows community_stats_row(const CommunityAssignment& result, double compute_millis) {
    return summary_stats_row(community_summary_entries(result), compute_millis);
}

AlgoResult<WriteCounts> write_communities_back(const std::vector<std::int64_t>& community_ids, GraphView& graph,
                                               std::string_view property) {
    return write_node_values_back(graph, property, community_ids.size(),
                                  [&](NodeId id) -> std::optional<PropertyValue> {
                                      // The lookup is unchecked: `id` must be below
                                      // community_ids.size(), the bound passed along with this
                                      // callback.
                                      if (community_ids[id] == -1) return std::nullopt;
                                      return PropertyValue(community_ids[id]);
                                  });
}

// A write over a given graph passes the result from before its move onto store ids, so the summary
// also counts nodes whose store slot was dropped.
AlgoRows community_write_stats_row(const CommunityAssignment& result, const WriteCounts& counts,
                                   double compute_millis, double write_millis) {
    return summary_write_row(community_summary_entries(result), counts, compute_millis, write_millis);
}

CommunityAssignment communities_onto_store_ids(const CommunityAssignment& result, std::span<const NodeId> ids,
                                               std::uint64_t slots) {
    CommunityAssignment out{std::vector<std::int64_t>(slots, -1), result.extra_stats, result.ids_name_nodes};
    const std::size_t n = std::min(ids.size(), result.community_ids.size());
    // Stopping at the first id outside `slots` relies on ascending ids: with ids {2, 5, 9} and 6
    // slots, nodes 0 and 1 are placed and the loop ends at 9.
    for (std::size_t i = 0; i < n && ids[i] < slots; ++i) {
        std::int64_t id = result.community_ids[i];
        // With the same ids, community 1 becomes 5. Plain numbers, -1 and values that index no
        // graph node pass through unchanged.
        if (id != -1 && result.ids_name_nodes && id >= 0 && static_cast<std::uint64_t>(id) < ids.size())
            id = static_cast<std::int64_t>(ids[static_cast<std::size_t>(id)]);
        out.community_ids[ids[i]] = id;
    }
    return out;
}

}  // namespace pelmanor
