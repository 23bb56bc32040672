#pragma once
// Archived property values and property lists, on top of the archive writer and reader (archive.h).
//
//   Value (40 bytes, align 8): byte 0 the PropertyKind number, then by kind: Bool byte 1 (0 or 1); Int,
//        Float, DateTime, Duration 8 bytes at 8; String a StoredString at 4; Bytes (u8), List (40-byte
//        values, align 8) and Vector (f32, align 4) a StoredVec at 4; Map an i32 root-node offset and a u32
//        entry count at 4 (root offset 1 and count 0 when empty); Point2D x, y f64 at 8, 16, srid u32 at 24;
//        Point3D x, y, z at 8, 16, 24, srid at 32.
//   Map node (align 8): byte 0 the node kind (0 leaf, 1 inner); five keys (StoredString) at 4 + 8i, five
//        values at 48 + 40i. A leaf keeps its entry count (1-5) as u32 at 248 and is 256 bytes. An inner
//        node uses all five entries and is 272 bytes: the i32 offsets of the subtrees left of entries 0-4
//        at 248 + 4i and of the subtree right of entry 4 at 268, each from its own position, 1 meaning no
//        subtree. The in-order walk gives the keys in ascending byte order.
//   Optional string (12 bytes, align 4): byte 0 is 1 when present, the StoredString at 4.
//   Property list: a StoredVec of 48-byte entries (align 8), the key string at 0 and the value at 8.
//
// Reading trusts no offset or count: every reference must land inside the archive's data area (for an
// archive read from its end, the bytes before its root), aligned for what it holds; values nest at most
// kMaxValueDepth deep; and what one read copies out is charged against the size of the data area, so an
// archive whose references share or revisit bytes (cycles among map nodes or lists included) is refused
// long before it can cost unbounded time or memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/core_error.h"
#include "core/graph/property_value.h"

namespace pelmanor {

class ArchiveWriter;
class ArchiveReader;

// Property entries in the order an operation produced them.
using PropertyList = std::vector<std::pair<std::string, PropertyValue>>;

inline constexpr std::size_t kArchivedValueSize = 40;
inline constexpr std::size_t kArchivedPropertySize = 48;
inline constexpr std::size_t kArchivedOptionalStringSize = 12;
inline constexpr std::size_t kMapLeafSize = 256;
inline constexpr std::size_t kMapInnerSize = 272;
inline constexpr std::size_t kMapNodeEntries = 5;

// Appends a property list's out-of-line data (key texts, the values' data), aligns to 8 and appends the
// entry array. Returns the position of entry 0 (where the entries start even when there are none), for
// ArchiveWriter::put_vec. SerializationError for a text of 2^30 bytes or more, a value nested deeper than
// kMaxValueDepth, or a list of more than 2^32 - 1 elements.
CoreResult<std::size_t> write_property_list(ArchiveWriter& w, const PropertyList& props);

// Reads values out of one archive through an ArchiveReader (whose first failure it records). All reads
// through one ArchivedValueReader draw on one copy budget, the size of the data area.
class ArchivedValueReader {
  public:
    // References must end at or before `data_end` (the archive's size when it has no root at its end).
    ArchivedValueReader(ArchiveReader& r, std::size_t data_end);

    PropertyValue value(std::size_t at);
    PropertyList properties(std::size_t field);
    std::string string(std::size_t at);
    std::vector<std::string> string_list(std::size_t field);
    std::optional<std::string> optional_string(std::size_t at);

  private:
    PropertyValue value_at(std::size_t at, int level);
    PropertyValue map_at(std::size_t at, int level);
    // The element range of the StoredVec at `field`, checked against the data area and the alignment.
    bool elements(std::size_t field, std::size_t elem_size, std::size_t align, std::size_t& start,
                  std::size_t& count);
    bool charge(std::size_t n);
    bool target_of(std::size_t at, std::size_t size, std::size_t align, std::size_t& out);

    ArchiveReader& r_;
    std::size_t data_end_;
    std::size_t budget_;
};

// One archived value at `pos`, copied into an owned PropertyValue; InvalidFormat when it cannot be rebuilt.
CoreResult<PropertyValue> decode_archived_value(std::span<const std::uint8_t> archive, std::size_t pos);
// The property list whose StoredVec lies at `field_pos`.
CoreResult<PropertyList> decode_archived_properties(std::span<const std::uint8_t> archive,
                                                    std::size_t field_pos);
// The optional string at `pos`: absent unless byte 0 is 1.
CoreResult<std::optional<std::string>> decode_archived_optional_string(std::span<const std::uint8_t> archive,
                                                                       std::size_t pos);

}  // namespace pelmanor
