#pragma once
// Version records of a write transaction: the before-image of each change to a node or an edge, tagged
// with the writer's commit time cell and mutation count and linked newest first from the Graph's node
// and edge version maps. Only made while the shared state's version tracking is on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/graph/property_value.h"
#include "core/graph/records.h"
#include "core/graph/types.h"

namespace pelmanor {

namespace version {
struct NodePropertySet {
    InternId key = 0;
    PropertyValue previous;  // Null when the key had no value
};
struct LabelAdded {
    InternId label = 0;
};
struct LabelRemoved {
    InternId label = 0;
};
struct NodeRemoved {
    NodeRecord record;
};
struct NodeAdded {};
struct EdgePropertySet {
    InternId key = 0;
    PropertyValue previous;
};
struct EdgeRemoved {
    EdgeRecord record;
};
struct EdgeAdded {};
}  // namespace version

using VersionChange =
    std::variant<version::NodePropertySet, version::LabelAdded, version::LabelRemoved, version::NodeRemoved,
                 version::NodeAdded, version::EdgePropertySet, version::EdgeRemoved, version::EdgeAdded>;

// The packed commit time of the writer; all ones until the writer commits.
inline constexpr std::uint64_t kUncommitted = ~std::uint64_t{0};

struct VersionRecord {
    VersionChange change;
    const std::uint64_t* commit_time = nullptr;
    VersionRecord* older = nullptr;
    std::uint32_t mutation_count = 0;
};

// Records in chunks of kChunkSize that never grow, so a record never moves once stored.
class VersionArena {
  public:
    static constexpr std::size_t kChunkSize = 256;
    using Chunk = std::vector<VersionRecord>;

    VersionRecord* push(VersionRecord record);
    std::size_t size() const noexcept;
    std::size_t chunk_count() const noexcept { return chunks_.size(); }
    // Hands the chunks over (the arena is left empty): committed records stay reachable from the
    // version maps, so whoever takes them keeps them alive.
    std::vector<std::unique_ptr<Chunk>> take_chunks() { return std::move(chunks_); }

  private:
    std::vector<std::unique_ptr<Chunk>> chunks_;
};

}  // namespace pelmanor
