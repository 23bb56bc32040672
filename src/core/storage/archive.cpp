/*
 * Builds archives in a byte buffer, reads them back with bounds checks, and lays out stored hash
 * tables. On the writing side, out-of-line bytes are appended first and their positions
 * remembered; a zeroed region is then reserved and its fields are patched by position. Offsets
 * wrap freely while the buffer grows, and their range is settled by the size check in finish(). On
 * the reading side every access goes through one checked path that records the first failure and
 * returns empty results from then on. The hash and the slot planner decide together where a key
 * goes, so stored tables depend on both staying as they are.
 */
#include "core/storage/archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "core/storage/bytes.h"

namespace pelmanor {

void ArchiveWriter::pad_to(std::size_t align) {
    // For a buffer of 13 bytes and align 8, rem is 5 and three zero bytes bring it to 16. An
    // aligned buffer is left alone; align must not be 0.
    const std::size_t rem = buf_.size() % align;
    if (rem != 0) buf_.resize(buf_.size() + (align - rem), 0);
}

// Growing the buffer may move it, so callers keep the returned position and never a pointer into
// the buffer.
std::size_t ArchiveWriter::reserve(std::size_t n) {
    const std::size_t at = buf_.size();
    buf_.resize(at + n, 0);
    return at;
}

void ArchiveWriter::append(std::span<const std::uint8_t> bytes) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

CoreResult<ArchiveWriter::StringData> ArchiveWriter::string_data(std::string_view s) {
    if (s.size() >= kMaxStoredStringLen) {
        return core_fail(CoreError::serialization("no further information is available"));
    }
    // For a short string this position is only a placeholder: nothing is appended, and put_string
    // stores the bytes inline without looking at it.
    StringData d{buf_.size()};
    if (s.size() > 8) buf_.insert(buf_.end(), s.begin(), s.end());
    return d;
}

// The put functions do not check bounds. The position must lie in a region already obtained from
// reserve().
void ArchiveWriter::put_u16(std::size_t at, std::uint16_t v) {
    store_u16(buf_.data() + at, v);
}
void ArchiveWriter::put_u32(std::size_t at, std::uint32_t v) {
    store_u32(buf_.data() + at, v);
}
void ArchiveWriter::put_u64(std::size_t at, std::uint64_t v) {
    store_u64(buf_.data() + at, v);
}
void ArchiveWriter::put_f64(std::size_t at, double v) {
    store_u64(buf_.data() + at, std::bit_cast<std::uint64_t>(v));
}

// Expects the StringData that string_data() returned for this same string, since the choice
// between inline and out of line is made again here from the length.
void ArchiveWriter::put_string(std::size_t at, std::string_view s, StringData data) {
    std::uint8_t* p = buf_.data() + at;
    if (s.size() <= 8) {
        // The padding marks where a short string ends. An empty string is therefore eight 0xFF
        // bytes, and a string of exactly 8 bytes has no padding at all.
        std::memset(p, 0xFF, 8);
        if (!s.empty()) std::memcpy(p, s.data(), s.size());
        return;
    }
    const std::size_t len = s.size();
    // The low six bits of the length share the first byte with the marker and the rest go into the
    // upper three bytes. A length of 100 gives 0x80 | 36 = 0xA4 and 1 above it, so the word is
    // 0x1A4. The length limit in string_data() keeps len >> 6 within 24 bits.
    store_u32(p, static_cast<std::uint32_t>(0x80 | (len & 0x3F) | ((len >> 6) << 8)));
    store_u32(p + 4, archive_offset(at, data.pos));
}

void ArchiveWriter::put_vec(std::size_t at, std::size_t target, std::size_t count) {
    // The offset counts from the field's own first byte. With the field at 100 and the target at
    // 40 it is -60, stored as 0xFFFFFFC4.
    store_u32(buf_.data() + at, archive_offset(at, target));
    store_u32(buf_.data() + at + 4, static_cast<std::uint32_t>(count));
}

void ArchiveWriter::put_map(std::size_t at, std::size_t ctrl, std::size_t len, std::size_t capacity) {
    store_u32(buf_.data() + at, archive_offset(at, ctrl));
    store_u32(buf_.data() + at + 4, static_cast<std::uint32_t>(len));
    store_u32(buf_.data() + at + 8, static_cast<std::uint32_t>(capacity));
}

void ArchiveWriter::put_empty_map(std::size_t at) {
    store_u32(buf_.data() + at, 1);
    store_u32(buf_.data() + at + 4, 0);
    store_u32(buf_.data() + at + 8, 0);
}

// Callable only on an rvalue because it moves the buffer out. With the size capped at INT32_MAX,
// the distance between any two positions fits a signed 32-bit offset.
CoreResult<std::vector<std::uint8_t>> ArchiveWriter::finish() && {
    if (buf_.size() > static_cast<std::size_t>(INT32_MAX)) {
        return core_fail(CoreError::serialization("archive too large for 32-bit offsets"));
    }
    return std::move(buf_);
}

CoreResult<std::size_t> write_string_list(ArchiveWriter& w, std::span<const std::string> items) {
    std::vector<ArchiveWriter::StringData> data;
    data.reserve(items.size());
    // All long bytes are appended before any field is reserved. Mixing the two would split the
    // fields, which must be contiguous for element i to be found at start + 8 * i.
    for (const auto& s : items) {
        auto d = w.string_data(s);
        if (!d) return core_fail(std::move(d.error()));
        data.push_back(*d);
    }
    w.pad_to(4);
    const std::size_t start = w.reserve(items.size() * kStoredStringSize);
    for (std::size_t i = 0; i < items.size(); ++i)
        w.put_string(start + i * kStoredStringSize, items[i], data[i]);
    return start;
}

// ---- reading ----

CoreError ArchiveReader::error() const {
    return CoreError::invalid_format(what_);
}

// Later failures are often consequences of the first, so only the first message is kept.
void ArchiveReader::fail(std::string what) {
    if (ok_) what_ = std::move(what);
    ok_ = false;
}

void ArchiveReader::fail_bounds(std::size_t at, std::size_t n) {
    fail(fmt::format("archive of {} bytes has no {} bytes at position {}", data_.size(), n, at));
}

void ArchiveReader::fail_target(std::size_t at) {
    fail(fmt::format("offset at position {} points outside the archive of {} bytes", at, data_.size()));
}

void ArchiveReader::fail_root(std::size_t root_size) {
    fail(fmt::format("archive of {} bytes is shorter than its {}-byte root", data_.size(), root_size));
}

double ArchiveReader::f64(std::size_t at) {
    return std::bit_cast<double>(u64(at));
}

std::string ArchiveReader::string(std::size_t at) {
    if (!in_bounds(at, kStoredStringSize)) return {};
    const std::uint8_t* p = data_.data() + at;
    // Bytes 0x80 to 0xBF are UTF-8 continuation bytes and cannot open valid UTF-8 text, which
    // leaves them free to mark the out-of-line form.
    if (p[0] >= 0x80 && p[0] <= 0xBF) {
        // Reverses put_string: for the word 0x1A4 the first byte gives 36 and the upper part gives
        // 1 << 6 = 64, together 100.
        const std::size_t len = (p[0] & 0x3F) | (std::size_t{load_u32(p) >> 8} << 6);
        // The offset is measured from the string field's first byte, not from the offset's own bytes.
        const std::int64_t t = static_cast<std::int64_t>(at) + load_i32(p + 4);
        // Only the lower bound needs a test here; bytes() checks the upper end and the length.
        if (t < 0) {
            fail(fmt::format("string at position {} points before the archive", at));
            return {};
        }
        auto b = bytes(static_cast<std::size_t>(t), len);
        return std::string(b.begin(), b.end());
    }
    // Without any 0xFF the search ends at p + 8 and the whole field is the string.
    const std::uint8_t* end = std::find(p, p + 8, std::uint8_t{0xFF});
    return std::string(p, end);
}

ArchiveReader::MapRange ArchiveReader::map(std::size_t at, std::size_t entry_size) {
    if (!in_bounds(at, kStoredMapSize)) return {};
    const std::size_t len = load_u32(data_.data() + at + 4);
    const std::size_t cap = load_u32(data_.data() + at + 8);
    // An empty table is accepted before its offset is looked at, so the placeholder offset from
    // put_empty_map is never followed.
    if (len == 0 && cap == 0) return {};
    const std::int64_t t = static_cast<std::int64_t>(at) + load_i32(data_.data() + at);
    // The entries occupy cap * entry_size bytes directly before the control bytes, so that much
    // room must exist below t. The in_bounds call comes last and records its own message when it
    // is the one that fails.
    if (len > cap || t < 0 || static_cast<std::uint64_t>(t) > data_.size() ||
        cap * entry_size > static_cast<std::size_t>(t) || !in_bounds(static_cast<std::size_t>(t), cap)) {
        fail(fmt::format("hash table at position {} lies outside the archive", at));
        return {};
    }
    return {static_cast<std::size_t>(t), len, cap};
}

CoreResult<std::string> decode_archived_string(std::span<const std::uint8_t> archive, std::size_t field_pos) {
    ArchiveReader r(archive);
    std::string s = r.string(field_pos);
    if (!r.ok()) return core_fail(r.error());
    return s;
}

// ---- hash tables ----

std::uint64_t table_hash(std::string_view key) noexcept {
    // Slot and tag both derive from this hash, so a change to the constant, the rotation or the
    // order of absorption would place keys differently from tables already stored.
    constexpr std::uint64_t kMul = 0x517CC1B727220A95ULL;
    std::uint64_t h = 0;
    auto absorb = [&](std::uint64_t w) { h = (std::rotl(h, 5) ^ w) * kMul; };
    const auto* p = reinterpret_cast<const std::uint8_t*>(key.data());
    std::size_t n = key.size();
    // An 11-byte key is absorbed as one 8-byte word, one 2-byte word and one single byte, followed
    // by the closing 0xFF.
    for (; n >= 8; p += 8, n -= 8) absorb(load_u64(p));
    if (n >= 4) {
        absorb(load_u32(p));
        p += 4;
        n -= 4;
    }
    if (n >= 2) {
        absorb(load_u16(p));
        p += 2;
        n -= 2;
    }
    if (n >= 1) absorb(*p);
    absorb(0xFF);
    return h;
}

StoredMapPlan plan_stored_map(std::span<const std::string_view> keys) {
    StoredMapPlan plan;
    const std::size_t len = keys.size();
    // Leaves at least one slot free and keeps the load near 7/8. One key gives max(2, 1) = 2
    // slots, 7 keys give 8, and 14 keys give max(15, 16) = 16.
    plan.capacity = std::max(len + 1, 8 * len / 7);
    // Leaves at least 15 bytes past the last slot, so a group of 16 can start at any slot.
    // Capacity 8 gives 23 | 15 = 31 and capacity 17 gives 32 | 15 = 47.
    plan.ctrl_len = (plan.capacity + 15) | 15;
    plan.ctrl.assign(plan.ctrl_len, 0xFF);
    plan.slot_of.reserve(len);
    const std::size_t cap = plan.capacity, total = plan.ctrl_len;
    const std::size_t mask = std::bit_ceil(total) - 1;
    const std::size_t rounded = (cap + 15) / 16 * 16;
    // Positions past the capacity stand for slot q % cap, but in a small table not all of them
    // hold a copy. With capacity 8, position 16 stays 0xFF even when slot 0 is taken, so the slot
    // itself is tested too.
    auto free_slot = [&](std::size_t q) { return plan.ctrl[q] == 0xFF && plan.ctrl[q % cap] == 0xFF; };

    for (std::string_view key : keys) {
        const std::uint64_t h = table_hash(key);
        std::size_t pos = static_cast<std::size_t>(h % cap);
        std::size_t slot = SIZE_MAX;
        // Groups of 16 control bytes, probed with a growing stride; a bounded number of rounds, after
        // which the first empty slot is taken (the table always has one).
        for (std::size_t j = 0; slot == SIZE_MAX && j <= total + 16; ++j) {
            if (j > 0) {
                pos = (pos + 16 * j) & mask;
                if (pos >= rounded) continue;
            }
            for (std::size_t q = pos; q < pos + 16 && q < total; ++q) {
                if (free_slot(q)) {
                    slot = q % cap;
                    break;
                }
            }
        }
        if (slot == SIZE_MAX)
            slot = static_cast<std::size_t>(std::find(plan.ctrl.begin(),
                                                      plan.ctrl.begin() + static_cast<std::ptrdiff_t>(cap),
                                                      std::uint8_t{0xFF}) -
                                            plan.ctrl.begin());
        // The top seven bits, so a tag is at most 0x7F and cannot be mistaken for the empty mark
        // 0xFF.
        const auto tag = static_cast<std::uint8_t>(h >> 57);
        plan.ctrl[slot] = tag;
        // Repeats the tag behind the slots so that a group running past the end sees the first
        // slots again. In a table of 8, slot 3 is copied to position 11.
        if (slot < total - cap) plan.ctrl[slot + cap] = tag;
        plan.slot_of.push_back(slot);
    }
    return plan;
}

}  // namespace pelmanor
