#pragma once
// Results that give every node one community or component id (connected components, core values,
// community detection) and their four writers: one stream row per node with an id, a stats row of the
// partition's summary, write-back of the ids as an Integer node property, and the row of write counts.
//
// The summary counts the nodes with an id (nodeCount), the distinct ids (communityCount) and, when there
// is at least one id, the largest and smallest number of nodes sharing one id, followed by the
// algorithm's extra cells; stats and write rows list it in ascending name order.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct CommunityAssignment {
    // One id per node id slot (as many as the graph's node_id_bound); -1 marks a slot without one.
    std::vector<std::int64_t> community_ids;
    // Further summary cells of the algorithm; a later cell replaces an earlier one of the same name.
    std::vector<std::pair<std::string, Value>> extra_stats;
    // Whether an id names a node (a community's smallest member) rather than being a plain number (a core
    // value): such ids move with their nodes when a result of a materialized graph goes onto store ids.
    bool ids_name_nodes = true;
};

// Columns nodeId and communityId (both INTEGER), one row per slot with an id, in slot order.
AlgoRows stream_community_rows(const std::vector<std::int64_t>& community_ids, const RequestedColumns& requested);
// nodeCount, communityCount, largestCommunitySize and smallestCommunitySize (the last two only when some
// node has an id), then the extra cells.
Value::Map community_summary_entries(const CommunityAssignment& result);
// The summary with computeMillis, in ascending name order.
AlgoRows community_stats_row(const CommunityAssignment& result, double compute_millis);
// Stores every id as an Integer property of its node, replacing a value of any kind.
AlgoResult<WriteCounts> write_communities_back(const std::vector<std::int64_t>& community_ids, GraphView& graph,
                                               std::string_view property);
// The summary in name order, then computeMillis, writeMillis, nodePropertiesWritten, propertiesWritten.
AlgoRows community_write_stats_row(const CommunityAssignment& result, const WriteCounts& counts,
                                   double compute_millis, double write_millis);
// The assignment of a materialized graph on the store's node ids: the id of the graph's node i goes to slot
// ids[i] (ids ascending; those at or beyond `slots` are dropped), and an id that names a node becomes
// that node's store id.
CommunityAssignment communities_onto_store_ids(const CommunityAssignment& result, std::span<const NodeId> ids,
                                               std::uint64_t slots);

template <>
struct ResultWriters<CommunityAssignment> {
    static AlgoRows stream(const CommunityAssignment& r, const RequestedColumns& c) {
        return stream_community_rows(r.community_ids, c);
    }
    static AlgoRows stats(const CommunityAssignment& r, double ms) { return community_stats_row(r, ms); }
    static AlgoResult<WriteCounts> write(const CommunityAssignment& r, GraphView& g, std::string_view p) {
        return write_communities_back(r.community_ids, g, p);
    }
    static AlgoRows write_row(const CommunityAssignment& r, const WriteCounts& c, double ms, double wms) {
        return community_write_stats_row(r, c, ms, wms);
    }
    static CommunityAssignment onto_store_ids(const CommunityAssignment& r, std::span<const NodeId> ids,
                                              std::uint64_t slots) {
        return communities_onto_store_ids(r, ids, slots);
    }
};

}  // namespace pelmanor
