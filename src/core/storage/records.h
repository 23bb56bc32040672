#pragma once
// Node and edge records: one SectionRecord per node or edge, in pages of type Node or Edge.
//
// Node archive:  [u32 label ids][property bytes][pad to 8][root 32: u64 id, labels vec, props vec,
//                u16 entry count, 6 zero bytes]
// Edge archive:  [property bytes][pad to 8][root 48: u64 id, u32 type, 4 zero, u64 source, u64 target,
//                props vec, u16 entry count, 6 zero bytes]
// An edge without properties (entry count 0) is stored and read as a compact edge.

#include <cstdint>
#include <span>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/core_error.h"
#include "core/graph/records.h"
#include "core/graph/types.h"

namespace pelmanor {

inline constexpr std::size_t kNodeRootSize = 32;
inline constexpr std::size_t kEdgeRootSize = 48;

struct NodeRecordFields {
    NodeId id = 0;
    LabelList labels;  // as a node record holds them: no heap block for one or two
    CompactProps props;  // stored byte for byte, with its entry count
    bool operator==(const NodeRecordFields&) const = default;
};

struct EdgeRecordFields {
    EdgeId id = 0;
    InternId type = 0;
    NodeId source = 0;
    NodeId target = 0;
    CompactProps props;  // empty for a compact edge
    bool compact() const noexcept { return props.count == 0; }
    bool operator==(const EdgeRecordFields&) const = default;
};

// The archives; SerializationError only when the archive could not be addressed with 32-bit offsets.
CoreResult<std::vector<std::uint8_t>> archive_node_record(NodeId id, std::span<const InternId> labels,
                                                          const CompactProps& props);
CoreResult<std::vector<std::uint8_t>> archive_edge_record(EdgeId id, InternId type, NodeId source,
                                                          NodeId target, const CompactProps& props);

// RecordTooLarge (length, 16316) when an encoded record cannot fit any page.
CoreResult<void> check_record_fits(std::size_t encoded_len);

// The size of a record's archive; its encoded form is at most one byte longer.
constexpr std::size_t node_archive_size(std::size_t label_count, std::size_t prop_bytes) noexcept {
    return ((4 * label_count + prop_bytes + 7) & ~std::size_t{7}) + kNodeRootSize;
}
constexpr std::size_t edge_archive_size(std::size_t prop_bytes) noexcept {
    return ((prop_bytes + 7) & ~std::size_t{7}) + kEdgeRootSize;
}

// Archive, SectionRecord encoding and the size check in one, written straight into `out`, which has room
// for the archive size + 1 bytes; returns the length of the encoded record (the same bytes as
// encode_node_record / encode_edge_record). Nothing is allocated but, on a thread's first long record,
// the compressor's scratch buffer.
CoreResult<std::size_t> encode_node_record_into(std::uint8_t* out, NodeId id, std::span<const InternId> labels,
                                                const CompactProps& props);
CoreResult<std::size_t> encode_edge_record_into(std::uint8_t* out, EdgeId id, InternId type, NodeId source,
                                                NodeId target, const CompactProps& props);

// Archive, SectionRecord encoding and the size check in one: the bytes that go into a page slot.
CoreResult<std::vector<std::uint8_t>> encode_node_record(NodeId id, std::span<const InternId> labels,
                                                         const CompactProps& props);
CoreResult<std::vector<std::uint8_t>> encode_edge_record(EdgeId id, InternId type, NodeId source,
                                                         NodeId target, const CompactProps& props);

// Reads an archive; InvalidFormat when it is shorter than its root, a reference leaves it, or its
// property block is not well formed (every block read from a file is checked whole once, so that later
// readers of the block may rely on it). For an edge whose entry count is 0 the property bytes are not
// read.
CoreResult<NodeRecordFields> read_node_archive(std::span<const std::uint8_t> archive);
CoreResult<EdgeRecordFields> read_edge_archive(std::span<const std::uint8_t> archive);

// Reads the bytes of a page slot: SectionRecord decoding, then the archive. A decoding failure comes back
// as SerializationError carrying the decoder's complete message, as the loader reports it.
CoreResult<NodeRecordFields> decode_node_record(std::span<const std::uint8_t> slot_bytes);
CoreResult<EdgeRecordFields> decode_edge_record(std::span<const std::uint8_t> slot_bytes);
// The id alone of a node record (`node`) or an edge record, read in place when the record is stored
// uncompressed; the same errors as decoding the whole record for a root that does not fit.
CoreResult<std::uint64_t> read_record_id(std::span<const std::uint8_t> slot_bytes, bool node);

}  // namespace pelmanor
