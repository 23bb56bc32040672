/*
 * Turns the values of a node property into dense community numbers and sets up what the partition
 * scorers run on. The property name is read from the config, each projected node's value is looked
 * up in a hash map, and an unseen value takes the next free number. The resulting numbers index
 * the per-community arrays of the relationship fold, whose split into pieces is also decided here.
 */
#include "algorithms/community/community_property.h"

#include <absl/container/flat_hash_map.h>

#include <bit>
#include <utility>

namespace pelmanor {

namespace {

constexpr std::size_t kNodesPerPiece = 65536;
constexpr std::size_t kMaxPieces = 16;

}  // namespace

AlgoResult<std::string> read_community_property_config(AlgoConfigMap config) {
    // Absence is settled first, because the name is dereferenced below without testing that a
    // value is there.
    if (config_find(config, "communityProperty") == nullptr)
        return algo_fail(AlgoError::invalid_config("communityProperty is required"));
    auto name = config_get_string(config, "communityProperty");
    if (!name) return algo_fail(algo_error_from_config(name.error()));
    return std::move(**name);
}

AlgoResult<PropertyCommunities> read_property_communities(const AlgorithmGraph& graph,
                                                          const std::vector<NodeId>& node_ids,
                                                          std::string_view property) {
    // Ids that the loop never reaches keep kNoCommunity, which is how the fold recognises
    // neighbours outside the projection.
    auto of = allocate_algorithm_buffer<std::uint32_t>(graph.node_id_bound(), kNoCommunity, "node communities");
    if (!of) return algo_fail(std::move(of.error()));
    PropertyCommunities out;
    out.community_of = std::move(*of);
    // Scalars keyed by (kind, 64 bits: the boolean, the integer or the float's bit pattern), strings by
    // their text; a node of any other value is given a fresh number at once.
    absl::flat_hash_map<std::pair<PropertyKind, std::uint64_t>, std::uint32_t> scalars;
    absl::flat_hash_map<std::string, std::uint32_t> texts;
    // Both the next free number and the count so far: the values "a", "b", "a" and a missing one
    // give 0, 1, 0, 2 and a count of 3.
    std::uint32_t next = 0;
    for (const NodeId id : node_ids) {
        std::uint32_t community = next;
        const std::optional<PropertyValue> value = graph.node_property(id, property);
        const PropertyKind kind = value ? value->kind() : PropertyKind::Null;
        switch (kind) {
            case PropertyKind::Bool:
            case PropertyKind::Int:
            case PropertyKind::Float: {
                const std::uint64_t bits = kind == PropertyKind::Bool  ? std::uint64_t{value->as_bool()}
                                           : kind == PropertyKind::Int ? static_cast<std::uint64_t>(value->as_int())
                                                                       : std::bit_cast<std::uint64_t>(value->as_float());
                // try_emplace keeps an existing number and stores next only for a new key, so one
                // lookup serves both cases.
                community = scalars.try_emplace(std::pair{kind, bits}, next).first->second;
                break;
            }
            case PropertyKind::String: community = texts.try_emplace(value->as_string(), next).first->second; break;
            default: break;
        }
        // Equality means the number was just taken, by a new value or by a node that shares with
        // nobody; earlier numbers are all smaller.
        if (community == next) {
            if (next == kNoCommunity)
                return algo_fail(AlgoError::other("cannot number more than 4294967294 communities"));
            ++next;
        }
        out.community_of[id] = community;
    }
    out.community_count = next;
    return out;
}

std::size_t fold_piece_count(std::size_t nodes, std::uint32_t communities) {
    std::size_t pieces = std::min(kMaxPieces, (nodes + kNodesPerPiece - 1) / kNodesPerPiece);
    // Each piece holds two arrays of one double per community, so this caps their total size. With
    // 200000 nodes the size alone gives 4 pieces; 200000 communities lower that to 465536 / 200000
    // = 2.
    if (communities > 0) pieces = std::min<std::size_t>(pieces, (2 * nodes + kNodesPerPiece) / communities);
    // No nodes, or very many communities, can bring the count to 0, yet the fold always reads a
    // first part.
    return std::max<std::size_t>(pieces, 1);
}

AlgorithmEntries partition_score_entries(AlgoResult<PartitionSummary> (*compute)(const AlgorithmGraph&,
                                                                                 const std::string&)) {
    auto entries = algorithm_entries<PartitionSummary>(with_own_config<PartitionSummary, std::string>(
        read_community_property_config, compute));
    entries.live_write = nullptr;
    return entries;
}

}  // namespace pelmanor
