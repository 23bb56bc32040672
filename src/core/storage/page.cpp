/*
 * Encodes and checks the file header and works on slotted pages directly in their buffers. Views
 * hold only a pointer and a page number, so a change made through one Page is seen by every view
 * of that buffer. Values read from a page are treated as possibly damaged: slot bounds are checked
 * before record bytes are handed out. Page checksums are computed here but not stored, so a caller
 * has to write the field after its last change.
 */
#include "core/storage/page.h"

#include <fmt/format.h>

#include <cstring>

#include "core/storage/bytes.h"
#include "core/util/crc32.h"

namespace pelmanor {

namespace {

constexpr std::uint8_t kMagic[4] = {'P', 'M', 'D', 'B'};

// Where each header version keeps its checksum; the checksum covers every byte before it.
std::size_t header_checksum_pos(std::uint32_t version) {
    // The position follows the last field of each version: checkpoint_seq ends at 40, aux_page at
    // 52 and checkpoint_lsn at 60. FileHeader::read refuses unknown versions before it calls this.
    if (version <= 2) return 28;
    if (version <= 4) return 40;
    if (version == 5) return 52;
    return 60;
}

}  // namespace

bool has_database_magic(std::span<const std::uint8_t, kDatabaseMagicSize> head) noexcept {
    return std::memcmp(head.data(), kMagic, kDatabaseMagicSize) == 0;
}

// Page 2 gives 2 * 16384 + 4096 = 36864. The offset is meaningful only when the result is true,
// since an overflow in the addition still stores a wrapped value.
bool page_file_offset(std::uint64_t page_no, std::uint64_t& offset) noexcept {
    std::uint64_t scaled;
    if (__builtin_mul_overflow(page_no, std::uint64_t{PAGE_SIZE}, &scaled)) return false;
    return !__builtin_add_overflow(scaled, std::uint64_t{HEADER_SIZE}, &offset);
}

CoreResult<FileHeader> FileHeader::read(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < HEADER_SIZE) return core_fail(CoreError::invalid_format("file too small for header"));
    const std::uint8_t* p = bytes.data();
    if (std::memcmp(p, kMagic, 4) != 0) {
        return core_fail(CoreError::invalid_format(
            fmt::format("bad magic: expected PMDB, got [{}, {}, {}, {}]", p[0], p[1], p[2], p[3])));
    }
    // The version must be known before the checksum can be checked, because it decides where the
    // checksum lies.
    const std::uint32_t version = load_u32(p + 4);
    if (version < 1 || version > kFileFormatVersion)
        return core_fail(CoreError::unsupported_version(version));
    const std::size_t at = header_checksum_pos(version);
    if (crc32_ieee(p, at) != load_u32(p + at)) return core_fail(CoreError::header_checksum_mismatch());

    FileHeader h;
    h.page_count = load_u64(p + 8);
    h.catalog_page = load_u64(p + 16);
    h.reserved = load_u32(p + 24);
    // Fields an older version lacks keep their default of 0. The bytes at those positions must not
    // be read as values: in version 2, for example, the checksum covers only the first 28 bytes.
    if (version >= 3) h.checkpoint_seq = load_u64(p + 32);
    if (version >= 5) h.aux_page = load_u64(p + 44);
    if (version >= 6) h.checkpoint_lsn = load_u64(p + 52);
    return h;
}

std::array<std::uint8_t, HEADER_SIZE> FileHeader::encode() const {
    // Zero filling gives the gaps at 28-31 and 40-43 fixed contents; both lie inside the range the
    // checksum covers.
    std::array<std::uint8_t, HEADER_SIZE> out{};
    std::uint8_t* p = out.data();
    std::memcpy(p, kMagic, 4);
    store_u32(p + 4, kFileFormatVersion);
    store_u64(p + 8, page_count);
    store_u64(p + 16, catalog_page);
    store_u32(p + 24, reserved);
    store_u64(p + 32, checkpoint_seq);
    store_u64(p + 44, aux_page);
    store_u64(p + 52, checkpoint_lsn);
    // Comes last because it covers all the fields stored above.
    store_u32(p + 60, crc32_ieee(p, 60));
    return out;
}

// The header accessors read fixed offsets that insert and init_page_header write as bare numbers,
// so a change of layout has to be made in all of them.
std::uint16_t PageView::slot_count() const noexcept {
    return load_u16(data_ + 10);
}
std::uint16_t PageView::free_start() const noexcept {
    return load_u16(data_ + 12);
}
std::uint16_t PageView::free_end() const noexcept {
    return load_u16(data_ + 14);
}
std::uint64_t PageView::checkpoint_seq() const noexcept {
    return load_u64(data_ + 16);
}
std::uint32_t PageView::stored_checksum() const noexcept {
    return load_u32(data_ + 40);
}

std::size_t PageView::free_space() const noexcept {
    const std::uint16_t s = free_start(), e = free_end();
    // Crossed bounds, such as start 200 and end 100, would otherwise wrap to a huge size and let
    // insert overwrite the page.
    return e < s ? 0 : std::size_t{e} - s;
}

CoreResult<SlotEntry> PageView::slot(std::uint16_t slot) const {
    if (slot >= slot_count()) return core_fail(CoreError::page_not_found(page_no_));
    const std::size_t at = kPageHeaderSize + kSlotEntrySize * std::size_t{slot};
    // A damaged slot count can exceed what fits. Slot 4079 has its entry at 16380 and just fits;
    // slot 4080 would start at 16384, past the page.
    if (at + kSlotEntrySize > PAGE_SIZE) {
        return core_fail(CoreError::invalid_format(
            fmt::format("slot directory of page {} runs past the page ({} slots)", page_no_, slot_count())));
    }
    return SlotEntry{load_u16(data_ + at), load_u16(data_ + at + 2)};
}

CoreResult<std::span<const std::uint8_t>> PageView::read(std::uint16_t slot) const {
    auto entry = this->slot(slot);
    if (!entry) return core_fail(std::move(entry.error()));
    if (entry->tombstoned()) return core_fail(CoreError::slot_tombstoned(slot, page_no_));
    const std::size_t off = entry->offset, len = entry->length;
    // Both values come from 16-bit fields and are added as size_t, so the sum cannot wrap. An
    // empty record at offset 16384 passes.
    if (off < kPageHeaderSize || off + len > PAGE_SIZE) {
        return core_fail(CoreError::invalid_format(fmt::format(
            "slot {} of page {} lies outside the page (offset {}, length {})", slot, page_no_, off, len)));
    }
    return std::span<const std::uint8_t>(data_ + off, len);
}

std::size_t PageView::live_slots() const noexcept {
    // Caps a damaged count at (16384 - 64) / 4 = 4080 entries, so the loop stays inside the page.
    const std::size_t n = std::min<std::size_t>(slot_count(), (PAGE_SIZE - kPageHeaderSize) / kSlotEntrySize);
    std::size_t live = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (load_u16(data_ + kPageHeaderSize + kSlotEntrySize * i) != kTombstoneOffset) ++live;
    }
    return live;
}

// A 100-byte record in an empty page lands at 16384 - 100 = 16284, its entry goes to 64,
// free_start becomes 68 and slot 0 is returned. Slots are always appended; tombstoned ones are not
// reused, so existing slot numbers keep their meaning.
CoreResult<std::uint16_t> Page::insert(std::span<const std::uint8_t> record) {
    const std::size_t count = slot_count();
    const std::size_t dir_end = kPageHeaderSize + kSlotEntrySize * count;
    if (free_end() > PAGE_SIZE || free_start() < dir_end) {
        return core_fail(CoreError::invalid_format(fmt::format("corrupt header of page {}", page_no())));
    }
    // The record and its directory entry both come out of the same gap, hence the 4 extra bytes.
    // All checks precede the first write, so a failed insert leaves the page as it was.
    if (free_space() < record.size() + kSlotEntrySize) return core_fail(CoreError::page_full(page_no()));
    const auto offset = static_cast<std::uint16_t>(free_end() - record.size());
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!record.empty()) std::memcpy(mut_ + offset, record.data(), record.size());
    store_u16(mut_ + 14, offset);
    store_u16(mut_ + dir_end, offset);
    store_u16(mut_ + dir_end + 2, static_cast<std::uint16_t>(record.size()));
    store_u16(mut_ + 10, static_cast<std::uint16_t>(count + 1));
    store_u16(mut_ + 12, static_cast<std::uint16_t>(dir_end + kSlotEntrySize));
    return static_cast<std::uint16_t>(count);
}

CoreResult<void> Page::tombstone(std::uint16_t slot) {
    auto entry = this->slot(slot);
    if (!entry) return core_fail(std::move(entry.error()));
    // Only the offset is overwritten, so neither the free space nor the slot count changes.
    // Tombstoning a slot again succeeds and has no further effect.
    store_u16(mut_ + kPageHeaderSize + kSlotEntrySize * std::size_t{slot}, kTombstoneOffset);
    return {};
}

// The Page is passed by value but is only a view, so the writes reach the caller's buffer.
// Everything not set here, including the checksum field, is left zero.
void init_page_header(Page page, PageType type) {
    std::uint8_t* p = page.mutable_data();
    std::memset(p, 0, PAGE_SIZE);
    store_u64(p, page.page_no());
    p[8] = static_cast<std::uint8_t>(type);
    store_u16(p + 12, static_cast<std::uint16_t>(kPageHeaderSize));
    store_u16(p + 14, static_cast<std::uint16_t>(PAGE_SIZE));
}

// The first CRC is passed on as the start value of the second, which joins the two ranges as if
// the four checksum bytes were not there.
std::uint32_t page_checksum(const std::uint8_t* page) noexcept {
    return crc32_ieee(page + 44, PAGE_SIZE - 44, crc32_ieee(page, 40));
}

}  // namespace pelmanor
