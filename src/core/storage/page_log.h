#pragma once
// The page log: every write of dirty pages goes first, complete and synced, into a file next to the data
// file (data path + ".wal"), and only then into the data file. A complete log found at open is replayed;
// an incomplete or damaged one is deleted, leaving the data file as it was before that write.
//
// File:  32-byte header ("PMWL", u32 2, u64 seq, u32 entry count, u64 seq, u32 CRC of bytes 0-27),
//        then Page entries (1, u64 page, u32 16384, data, CRC), one Header entry (2, u64 0, u32 4096,
//        data, CRC) and a Commit entry (255, CRC of the byte 0xFF). The count covers Page + Header.

#include <cstdint>
#include <string>
#include <vector>

#include "core/graph/core_error.h"

namespace pelmanor {

class File;
class PageManager;

inline constexpr std::size_t kPageLogHeaderSize = 32;
inline constexpr std::size_t kPageEntrySize = 1 + 8 + 4 + 16384 + 4;   // 16401
inline constexpr std::size_t kHeaderEntrySize = 1 + 8 + 4 + 4096 + 4;  // 4113
inline constexpr std::size_t kCommitEntrySize = 5;

struct PageLogEntry {
    enum class Kind : std::uint8_t { Page = 1, Header = 2, Commit = 255 };
    Kind kind = Kind::Commit;
    std::uint64_t page_no = 0;       // Page only
    std::vector<std::uint8_t> data;  // 16384 bytes for Page, 4096 for Header, empty for Commit
};

// Writes every dirty page and the header page through the page log, then empties the dirty set. With no
// dirty page only the header page is rewritten (and synced), without a log. On failure the dirty set is
// kept, so the next write repeats the work.
CoreResult<void> write_pages_via_page_log(PageManager& pm);

// Writes every dirty page and then the header page straight into the data file, syncs it and empties the
// dirty set; the bytes reaching the file are those of write_pages_via_page_log. Only for a file nobody
// reads until this returned: the temporary sibling of a full rewrite, which a crash leaves unused (the
// next open deletes it) and which replaces the data file by a rename only once it is complete and synced.
CoreResult<void> write_pages_unlogged(PageManager& pm);

// Reads the entry at `pos` and advances `pos` past it. Every failure is WalCorrupted.
CoreResult<PageLogEntry> read_page_log_entry(const File& file, std::uint64_t& pos);

// The replay step of opening a database: applies a complete page log to the data file, discards any
// other, and leaves no page log behind unless applying it failed.
CoreResult<void> replay_page_log(const std::string& data_path);

}  // namespace pelmanor
