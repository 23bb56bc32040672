#pragma once
// The data file's byte layout: the 4096-byte header page and the slotted 16384-byte pages.
//
// File:   [header page, 4096 bytes][page 0][page 1]...   page n lies at 4096 + n * 16384.
// Page:   64-byte page header, then the slot directory ({u16 offset, u16 length} per slot) growing up,
//         records growing down from the end. Offset 0xFFFF marks a deleted (tombstoned) slot.
// Every integer is little-endian; every checksum is CRC-32 (IEEE).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/graph/core_error.h"

namespace pelmanor {

inline constexpr std::size_t HEADER_SIZE = 4096;
inline constexpr std::size_t PAGE_SIZE = 16384;
inline constexpr std::size_t kPageHeaderSize = 64;
inline constexpr std::size_t kSlotEntrySize = 4;
inline constexpr std::uint16_t kTombstoneOffset = 0xFFFF;
// The largest record an empty page accepts: the page less its header and one slot entry.
inline constexpr std::size_t kMaxRecordSize = PAGE_SIZE - kPageHeaderSize - kSlotEntrySize;  // 16316
inline constexpr std::uint32_t kFileFormatVersion = 6;

// Every data file begins with these bytes.
inline constexpr std::size_t kDatabaseMagicSize = 4;
bool has_database_magic(std::span<const std::uint8_t, kDatabaseMagicSize> head) noexcept;

// File offset of page n; false when it does not fit in 64 bits (a page number no real file reaches).
bool page_file_offset(std::uint64_t page_no, std::uint64_t& offset) noexcept;

// The header page as read (magic and version are checked, not kept) and as the next write carries it.
struct FileHeader {
    std::uint64_t page_count = 0;
    std::uint64_t catalog_page = 0;
    std::uint64_t checkpoint_seq = 0;
    std::uint64_t aux_page = 0;
    std::uint64_t checkpoint_lsn = 0;
    std::uint32_t reserved = 0;

    // Accepts versions 1 to 6; checks magic, then version, then the checksum of that version.
    static CoreResult<FileHeader> read(std::span<const std::uint8_t> bytes);
    // The version-6 image with its checksum.
    std::array<std::uint8_t, HEADER_SIZE> encode() const;
};

enum class PageType : std::uint8_t { Node = 1, Edge = 2, Catalog = 3, Free = 4, Aux = 5 };

struct SlotEntry {
    std::uint16_t offset = 0;
    std::uint16_t length = 0;
    bool tombstoned() const noexcept { return offset == kTombstoneOffset; }
};

// A read-only view of one page buffer (PAGE_SIZE bytes) and its number.
class PageView {
  public:
    PageView(const std::uint8_t* data, std::uint64_t page_no) noexcept : data_(data), page_no_(page_no) {}

    const std::uint8_t* data() const noexcept { return data_; }
    std::uint64_t page_no() const noexcept { return page_no_; }

    std::uint8_t type_byte() const noexcept { return data_[8]; }
    std::uint16_t slot_count() const noexcept;
    std::uint16_t free_start() const noexcept;
    std::uint16_t free_end() const noexcept;
    std::uint64_t checkpoint_seq() const noexcept;
    std::uint32_t stored_checksum() const noexcept;
    // free_end - free_start, or 0 when the bounds are crossed.
    std::size_t free_space() const noexcept;

    // The directory entry of a slot: PageNotFound (this page) past the directory, InvalidFormat when the
    // directory would run past the page.
    CoreResult<SlotEntry> slot(std::uint16_t slot) const;
    // The bytes of a live slot, borrowed from the page. PageNotFound past the directory, SlotTombstoned
    // for a deleted slot, InvalidFormat when the entry points outside the page.
    CoreResult<std::span<const std::uint8_t>> read(std::uint16_t slot) const;
    // Number of slots whose entry is not a tombstone.
    std::size_t live_slots() const noexcept;

  private:
    const std::uint8_t* data_;
    std::uint64_t page_no_;
};

// A writable view of one page buffer.
class Page : public PageView {
  public:
    Page(std::uint8_t* data, std::uint64_t page_no) noexcept : PageView(data, page_no), mut_(data) {}

    std::uint8_t* mutable_data() const noexcept { return mut_; }

    // Places a record below the others and appends its slot entry. PageFull when free space is below
    // len + 4 (page unchanged); InvalidFormat when the header's bounds are not those of a valid page.
    CoreResult<std::uint16_t> insert(std::span<const std::uint8_t> record);
    // Marks a slot deleted; its length and bytes stay. PageNotFound when the slot is past the directory.
    CoreResult<void> tombstone(std::uint16_t slot);

  private:
    std::uint8_t* mut_;
};

// Overwrites the page with an empty page of this type under the view's page number.
void init_page_header(Page page, PageType type);

// CRC-32 over bytes 0-39 and 44-16383 (the checksum field itself is left out).
std::uint32_t page_checksum(const std::uint8_t* page) noexcept;

}  // namespace pelmanor
