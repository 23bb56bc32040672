#pragma once
// Archives: the byte image of one stored structure. Out-of-line data (long strings, list elements, hash
// table entries) comes first and the root structure last, so a reader finds the root at a fixed distance
// from the end. Positions are aligned relative to the archive's first byte; every reference is an i32
// offset from the first byte of the field that holds it; every integer is little-endian.
//
//   StoredString (8 bytes, align 4): up to 8 bytes inline, padded with 0xFF; longer strings out of line:
//                u32 0x80 | (L & 0x3F) | ((L >> 6) << 8), then the i32 offset to the bytes.
//   StoredVec    (8 bytes, align 4): i32 offset to element 0, u32 count.
//   StoredMap    (12 bytes, align 4): i32 offset to the first control byte, u32 len, u32 capacity; the
//                entries lie before the control bytes, slot 0 last.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/core_error.h"
#include "core/storage/bytes.h"

namespace pelmanor {

inline constexpr std::size_t kStoredStringSize = 8;
inline constexpr std::size_t kStoredVecSize = 8;
inline constexpr std::size_t kStoredMapSize = 12;
// Strings of this length or more cannot be archived.
inline constexpr std::size_t kMaxStoredStringLen = std::size_t{1} << 30;

// The offset stored in the field at `at` that points to `target`, as its u32 bits. A finished archive
// never spans more than i32 offsets can reach, so the wrap of a backward offset is harmless.
inline std::uint32_t archive_offset(std::size_t at, std::size_t target) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(target) - static_cast<std::uint64_t>(at));
}

// Builds one archive in a growing buffer.
class ArchiveWriter {
  public:
    // Where a string's out-of-line bytes went (unused for strings of 8 bytes or less).
    struct StringData {
        std::size_t pos = 0;
    };

    ArchiveWriter() = default;
    // Writes into `reuse`, cleared first, so that a caller can keep one buffer's capacity across archives.
    explicit ArchiveWriter(std::vector<std::uint8_t> reuse) : buf_(std::move(reuse)) { buf_.clear(); }

    std::size_t pos() const noexcept { return buf_.size(); }
    void pad_to(std::size_t align);
    // Appends n zero bytes and returns their position, for a structure filled in with the put_* calls.
    std::size_t reserve(std::size_t n);
    void append(std::span<const std::uint8_t> bytes);

    // Appends the bytes of a string longer than 8; SerializationError at kMaxStoredStringLen or more.
    CoreResult<StringData> string_data(std::string_view s);

    void put_u8(std::size_t at, std::uint8_t v) { buf_[at] = v; }
    void put_u16(std::size_t at, std::uint16_t v);
    void put_u32(std::size_t at, std::uint32_t v);
    void put_u64(std::size_t at, std::uint64_t v);
    void put_f64(std::size_t at, double v);
    void put_string(std::size_t at, std::string_view s, StringData data);
    void put_vec(std::size_t at, std::size_t target, std::size_t count);
    void put_map(std::size_t at, std::size_t ctrl, std::size_t len, std::size_t capacity);
    // The map field of a table with no entries: offset 1, count 0, capacity 0.
    void put_empty_map(std::size_t at);

    // The finished archive; SerializationError when it grew past what i32 offsets can span.
    CoreResult<std::vector<std::uint8_t>> finish() &&;

  private:
    std::vector<std::uint8_t> buf_;
};

// Writes a list of strings: the long strings' bytes, alignment to 4, then the 8-byte fields. Returns the
// position of element 0 (where the elements start even when there are none).
CoreResult<std::size_t> write_string_list(ArchiveWriter& w, std::span<const std::string> items);

// Reads an archive with bounds checks. The first failure is kept and every later read yields zero, so a
// reader can decode a structure straight through and test ok() at the end.
class ArchiveReader {
  public:
    struct Range {
        std::size_t start = 0;
        std::size_t count = 0;
    };
    struct MapRange {
        std::size_t ctrl = 0;  // position of the first control byte
        std::size_t len = 0;
        std::size_t capacity = 0;
    };

    explicit ArchiveReader(std::span<const std::uint8_t> archive) : data_(archive) {}

    std::size_t size() const noexcept { return data_.size(); }
    bool ok() const noexcept { return ok_; }
    // InvalidFormat naming the first failure.
    CoreError error() const;

    // Position of a root of this size at the end of the archive.
    std::size_t root(std::size_t root_size) {
        if (data_.size() >= root_size) return data_.size() - root_size;
        fail_root(root_size);
        return 0;
    }

    // The reads every record decode makes are inline: a load decodes millions of records.
    std::uint8_t u8(std::size_t at) { return in_bounds(at, 1) ? data_[at] : 0; }
    std::uint16_t u16(std::size_t at) { return in_bounds(at, 2) ? load_u16(data_.data() + at) : 0; }
    std::uint32_t u32(std::size_t at) { return in_bounds(at, 4) ? load_u32(data_.data() + at) : 0; }
    std::uint64_t u64(std::size_t at) { return in_bounds(at, 8) ? load_u64(data_.data() + at) : 0; }
    std::int64_t i64(std::size_t at) { return static_cast<std::int64_t>(u64(at)); }
    double f64(std::size_t at);
    std::string string(std::size_t at);
    // A StoredVec at `at` whose elements (each elem_size bytes) must lie inside the archive.
    Range vec(std::size_t at, std::size_t elem_size) {
        std::size_t start = 0;
        if (!target(at, start)) return {};
        const std::size_t count = u32(at + 4);
        if (!in_bounds(start, count * elem_size)) return {};
        return {start, count};
    }
    // A StoredMap at `at`; its entries and control bytes must lie inside the archive.
    MapRange map(std::size_t at, std::size_t entry_size);
    // The bytes [at, at + n), or an empty span after a failure.
    std::span<const std::uint8_t> bytes(std::size_t at, std::size_t n) {
        if (!in_bounds(at, n)) return {};
        return data_.subspan(at, n);
    }

    void fail(std::string what);

  private:
    bool in_bounds(std::size_t at, std::size_t n) {
        if (!ok_) return false;
        if (at <= data_.size() && n <= data_.size() - at) return true;
        fail_bounds(at, n);
        return false;
    }
    // at + i32 offset, checked against the archive.
    bool target(std::size_t at, std::size_t& out) {
        if (!in_bounds(at, 4)) return false;
        const std::int64_t t = static_cast<std::int64_t>(at) + load_i32(data_.data() + at);
        if (t < 0 || static_cast<std::uint64_t>(t) > data_.size()) {
            fail_target(at);
            return false;
        }
        out = static_cast<std::size_t>(t);
        return true;
    }
    // The failures, their messages made out of line.
    void fail_root(std::size_t root_size);
    void fail_bounds(std::size_t at, std::size_t n);
    void fail_target(std::size_t at);

    std::span<const std::uint8_t> data_;
    bool ok_ = true;
    std::string what_;
};

// Reads the StoredString field at `field_pos` into an owned string (bytes copied as they are).
CoreResult<std::string> decode_archived_string(std::span<const std::uint8_t> archive, std::size_t field_pos);

// The hash of a stored map's string key.
std::uint64_t table_hash(std::string_view key) noexcept;

// Where the entries of a stored hash table go. Entry i of the input goes to slot slot_of[i].
struct StoredMapPlan {
    std::size_t capacity = 0;
    std::size_t ctrl_len = 0;          // number of control bytes
    std::vector<std::uint8_t> ctrl;    // the control bytes, ctrl_len of them
    std::vector<std::size_t> slot_of;  // per input entry
};
// Places the keys in input order by the table's probing rule. Needs at least one key.
StoredMapPlan plan_stored_map(std::span<const std::string_view> keys);

}  // namespace pelmanor
