/*
 * Makes a checkpoint of dirty pages survive a crash by writing them to a side log before
 * overwriting them in the data file. The writer goes through a fixed order: log entries, commit
 * record, final log header, syncs, data file, log removal. On replay, a complete log is checked
 * against the data file and copied into it, while an incomplete one is discarded, since the data
 * file is touched only after the log is durable. Both sides share the entry layout and its
 * checksums, so they must change together.
 */
#include "core/storage/page_log.h"

#include <fcntl.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/storage/bytes.h"
#include "core/storage/file_io.h"
#include "core/storage/file_names.h"
#include "core/storage/page.h"
#include "core/storage/page_manager.h"
#include "core/util/crc32.h"

namespace pelmanor {

namespace {

constexpr std::uint8_t kLogMagic[4] = {'P', 'M', 'W', 'L'};
constexpr std::uint32_t kLogVersion = 2;
constexpr std::uint8_t kCommitByte = 0xFF;

// The sequence number is stored at 8 and again at 20, and the checksum at 28 covers both. The
// count leaves out the commit record, so 3 pages plus the header entry give 4.
std::array<std::uint8_t, kPageLogHeaderSize> log_header(std::uint64_t seq, std::uint32_t count) {
    std::array<std::uint8_t, kPageLogHeaderSize> h{};
    std::memcpy(h.data(), kLogMagic, 4);
    store_u32(h.data() + 4, kLogVersion);
    store_u64(h.data() + 8, seq);
    store_u32(h.data() + 16, count);
    store_u64(h.data() + 20, seq);
    store_u32(h.data() + 28, crc32_ieee(h.data(), 28));
    return h;
}

// Fills `out` with one Page or Header entry: type, u64, u32 length, data, CRC of everything before.
void build_entry(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint64_t number,
                 const std::uint8_t* data, std::size_t len) {
    // The frame adds 17 bytes to the data: 13 in front and 4 behind. A 4096-byte header image
    // therefore makes an entry of 4113 bytes. The resize also drops whatever the vector held
    // beyond that.
    out.resize(1 + 8 + 4 + len + 4);
    out[0] = type;
    store_u64(out.data() + 1, number);
    store_u32(out.data() + 9, static_cast<std::uint32_t>(len));
    std::memcpy(out.data() + 13, data, len);
    store_u32(out.data() + 13 + len, crc32_ieee(out.data(), 13 + len));
}

// The text of an I/O error without its "I/O error: " lead, as the entry reader embeds it.
std::string io_detail(const CoreError& e) {
    std::string m = e.message();
    constexpr std::string_view lead = "I/O error: ";
    if (std::string_view(m).starts_with(lead)) m.erase(0, lead.size());
    return m;
}

// Turns a failed read inside the log into the same error kind as a bad checksum, prefixed with the
// step that failed.
CoreError corrupted(std::string_view what, const CoreError& cause) {
    return CoreError::wal_corrupted(fmt::format("{}: {}", what, io_detail(cause)));
}

// Lets one reader serve both data entry types: data_len is the only length accepted, and the texts
// keep the errors distinct. The len_mismatch text is a format string that takes the length found,
// then the length expected.
struct EntryTexts {
    std::size_t data_len;
    const char* size_name;
    const char* meta;
    const char* data;
    const char* crc;
    const char* mismatch;
    const char* len_mismatch;
};

constexpr EntryTexts kPageTexts{PAGE_SIZE,
                                "PAGE_SIZE",
                                "failed to read page entry meta",
                                "failed to read page data",
                                "failed to read page entry crc",
                                "page entry checksum mismatch",
                                "page entry data_len {} != PAGE_SIZE {}"};
constexpr EntryTexts kHeaderTexts{HEADER_SIZE,
                                  "HEADER_SIZE",
                                  "failed to read header entry meta",
                                  "failed to read header data",
                                  "failed to read header entry crc",
                                  "header entry checksum mismatch",
                                  "header entry data_len {} != HEADER_SIZE {}"};

// Expects pos just after the type byte, which the caller has already consumed. It advances pos
// past each part read, so after a failure pos may stand in the middle of an entry.
CoreResult<PageLogEntry> read_data_entry(const File& file, std::uint64_t& pos, std::uint8_t type,
                                         const EntryTexts& t) {
    std::uint8_t meta[13];
    // The type byte goes back in front because the checksum was computed over all 13 bytes, type
    // included.
    meta[0] = type;
    if (auto r = file.read_exact_at(meta + 1, 12, pos); !r) return core_fail(corrupted(t.meta, r.error()));
    pos += 12;
    const std::uint32_t len = load_u32(meta + 9);
    // Checked before the buffer is sized, so a damaged length cannot cause a huge allocation.
    if (len != t.data_len) {
        return core_fail(
            CoreError::wal_corrupted(fmt::format(fmt::runtime(t.len_mismatch), len, t.data_len)));
    }
    PageLogEntry e;
    e.data.resize(len);
    if (auto r = file.read_exact_at(e.data.data(), len, pos); !r)
        return core_fail(corrupted(t.data, r.error()));
    pos += len;
    std::uint8_t crc_bytes[4];
    if (auto r = file.read_exact_at(crc_bytes, 4, pos); !r) return core_fail(corrupted(t.crc, r.error()));
    pos += 4;
    // Chains metadata and data in the order the writer used. Swapping them would make every entry
    // fail.
    const std::uint32_t crc = crc32_ieee(e.data.data(), e.data.size(), crc32_ieee(meta, sizeof meta));
    if (crc != load_u32(crc_bytes)) return core_fail(CoreError::wal_corrupted(t.mismatch));
    e.kind = type == 1 ? PageLogEntry::Kind::Page : PageLogEntry::Kind::Header;
    e.page_no = type == 1 ? load_u64(meta + 1) : 0;
    return e;
}

}  // namespace

CoreResult<void> write_pages_via_page_log(PageManager& pm) {
    // With no dirty pages only the header page is rewritten, in place and without a log.
    if (pm.dirty_.empty()) {
        pm.header_.page_count = pm.pages_.size();
        const auto image = pm.header_.encode();
        if (auto r = pm.file_.write_all_at(image.data(), image.size(), 0); !r) return r;
        return pm.file_.sync();
    }

    const std::vector<std::uint64_t> pages = pm.stamp_dirty_pages();
    // Taken after stamp_dirty_pages, from the same header that is encoded next, so the log header
    // and the logged header image carry the same sequence number. Replay compares that number with
    // the data file's.
    const std::uint64_t seq = pm.header_.checkpoint_seq;
    const auto header = pm.header_.encode();

    // The log is created exclusively after removing a leftover, so a planted link is never followed.
    const std::string log_path = page_log_path(pm.path_);
    // The exclusive create below fails if the name exists, so a leftover has to go first. If it
    // cannot be removed, the checkpoint stops before anything is written.
    if (auto r = remove_file(log_path); !r) return r;
    auto log = File::open(log_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!log) return core_fail(std::move(log.error()));

    // A count of 0 marks the log as unfinished: the reader then expects a commit record as the
    // very first entry, finds a page entry and discards the log.
    const auto empty_head = log_header(seq, 0);
    if (auto r = log->write_all_at(empty_head.data(), empty_head.size(), 0); !r) return r;
    // A page entry's checksum covers its type, number and length and then the page. The checksums are
    // computed on the pool; each entry then goes out in one write straight from the page buffer.
    struct EntryFrame {
        std::uint8_t meta[13];
        std::uint8_t crc[4];
    };
    // Sized before the parallel loop, so each iteration fills only its own element and no lock is
    // needed.
    std::vector<EntryFrame> frames(pages.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pages.size(), 16),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              EntryFrame& f = frames[i];
                              f.meta[0] = 1;
                              store_u64(f.meta + 1, pages[i]);
                              store_u32(f.meta + 9, static_cast<std::uint32_t>(PAGE_SIZE));
                              store_u32(f.crc, crc32_ieee(pm.pages_[pages[i]]->bytes, PAGE_SIZE,
                                                          crc32_ieee(f.meta, sizeof f.meta)));
                          }
                      });
    std::uint64_t pos = kPageLogHeaderSize;
    // The writes stay sequential, and the entries follow the order of pages. Each takes 13 + 16384
    // + 4 = 16401 bytes.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::span<const std::uint8_t> parts[3] = {
            std::span(frames[i].meta), std::span<const std::uint8_t>(pm.pages_[pages[i]]->bytes, PAGE_SIZE),
            std::span(frames[i].crc)};
        if (auto r = log->write_all_at(parts, pos); !r) return r;
        pos += kPageEntrySize;
    }
    std::vector<std::uint8_t> entry;
    build_entry(entry, 2, 0, header.data(), header.size());
    const std::uint32_t commit_crc = crc32_ieee(&kCommitByte, 1);
    // The commit record, one type byte and its 4-byte checksum, is appended to the header entry so
    // that both go out in one write.
    entry.resize(entry.size() + kCommitEntrySize);
    entry[kHeaderEntrySize] = kCommitByte;
    store_u32(entry.data() + kHeaderEntrySize + 1, commit_crc);
    if (auto r = log->write_all_at(entry.data(), entry.size(), pos); !r) return r;

    // The real count replaces the 0 only after all entries are written. Before the sync the system
    // may store these writes in any order; a full header over missing entries is still caught by
    // the entry checksums.
    const auto full_head = log_header(seq, static_cast<std::uint32_t>(pages.size() + 1));
    if (auto r = log->write_all_at(full_head.data(), full_head.size(), 0); !r) return r;
    // Must succeed before the data file is changed. Otherwise a crash could leave half-written
    // pages and no complete log to mend them.
    if (auto r = log->sync(); !r) return r;
    if (auto r = log->close(); !r) return r;
    // The log's directory entry must be durable before the data file is touched.
    if (auto r = sync_dir(parent_dir(log_path)); !r) return r;

    // If this fails, the function returns with the complete log still on disk, where
    // replay_page_log can apply it, and with the pages still marked dirty.
    if (auto r = pm.write_in_place(pages, header); !r) return r;
    (void)remove_file(log_path);
    // Reached only on success; each earlier error return leaves the dirty set as it was, so a
    // later checkpoint covers these pages again.
    pm.dirty_.clear();
    return {};
}

// Writes the same pages and header straight to the data file. Without a log, a write cut short
// cannot be completed by replay, so this suits only files that can be thrown away or rebuilt after
// a crash.
CoreResult<void> write_pages_unlogged(PageManager& pm) {
    const std::vector<std::uint64_t> pages = pm.stamp_dirty_pages();
    if (auto r = pm.write_in_place(pages, pm.header_.encode()); !r) return r;
    pm.dirty_.clear();
    return {};
}

// Reads one entry at pos and moves pos to the next one. The type byte selects the layout, so one
// wrong byte ends the reading: there is no search for a later valid entry.
CoreResult<PageLogEntry> read_page_log_entry(const File& file, std::uint64_t& pos) {
    std::uint8_t type = 0;
    if (auto r = file.read_exact_at(&type, 1, pos); !r) {
        return core_fail(corrupted("failed to read entry type", r.error()));
    }
    pos += 1;
    switch (type) {
        case 1: return read_data_entry(file, pos, type, kPageTexts);
        case 2: return read_data_entry(file, pos, type, kHeaderTexts);
        case kCommitByte: {
            std::uint8_t crc[4];
            if (auto r = file.read_exact_at(crc, 4, pos); !r) {
                return core_fail(corrupted("failed to read commit crc", r.error()));
            }
            pos += 4;
            // The checksum is over the single type byte, so it is the same in every log. It shows
            // that the record is whole but says nothing of the entries before it.
            if (load_u32(crc) != crc32_ieee(&kCommitByte, 1)) {
                return core_fail(CoreError::wal_corrupted("commit record checksum mismatch"));
            }
            // The entry is returned with its default kind, which has to be Commit, as
            // read_complete_log tests for that kind.
            return PageLogEntry{};
        }
        default: return core_fail(CoreError::wal_corrupted(fmt::format("unknown entry type: {}", type)));
    }
}

namespace {

// Reads a whole page log and its sequence number; nullopt when it is incomplete or damaged in any way
// (it is then discarded).
std::optional<std::vector<PageLogEntry>> read_complete_log(const File& log, std::uint64_t& seq) {
    std::uint8_t h[kPageLogHeaderSize];
    // A short read, a wrong magic and a bad checksum all end alike, because the caller discards
    // the log in each case.
    if (!log.read_exact_at(h, sizeof h, 0)) return std::nullopt;
    if (std::memcmp(h, kLogMagic, 4) != 0) return std::nullopt;
    const std::uint32_t version = load_u32(h + 4);
    // Version 1 keeps its checksum at 20, where version 2 has the second sequence number. The
    // count and the first sequence number lie at the same offsets in both.
    if (version == 1) {
        if (crc32_ieee(h, 20) != load_u32(h + 20)) return std::nullopt;
    } else if (version == 2) {
        if (crc32_ieee(h, 28) != load_u32(h + 28)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    const std::uint32_t count = load_u32(h + 16);
    seq = load_u64(h + 8);
    std::vector<PageLogEntry> entries;
    std::uint64_t pos = kPageLogHeaderSize;
    // Each entry read consumes file bytes, so the count cannot make this run past the file's end.
    for (std::uint64_t i = 0; i <= count; ++i) {
        auto e = read_page_log_entry(log, pos);
        if (!e) return std::nullopt;
        if (i == count && e->kind != PageLogEntry::Kind::Commit) return std::nullopt;
        entries.push_back(std::move(*e));
    }
    return entries;
}

// Page numbers in a log must name pages of the file the log's own header describes, and their offsets
// must be representable; anything else is refused rather than written at a wild position.
CoreResult<void> check_page_numbers(const std::vector<PageLogEntry>& entries) {
    // Without a header entry the limit stays at its maximum, and only the offset check restricts
    // the page numbers.
    std::uint64_t limit = UINT64_MAX;
    for (const auto& e : entries) {
        if (e.kind == PageLogEntry::Kind::Header && std::memcmp(e.data.data(), "PMDB", 4) == 0) {
            limit = load_u64(e.data.data() + 8);
        }
    }
    for (const auto& e : entries) {
        if (e.kind != PageLogEntry::Kind::Page) continue;
        std::uint64_t end = 0;
        // Tests the end of the page, not just its start, so replay can compute both offsets
        // without checking again. With a limit of 10, pages 0 to 9 pass. The UINT64_MAX test comes
        // before the addition, which would wrap to 0.
        if (e.page_no >= limit || e.page_no == UINT64_MAX || !page_file_offset(e.page_no + 1, end)) {
            return core_fail(CoreError::invalid_format(
                fmt::format("page log entry names page {} outside a file of {} pages", e.page_no, limit)));
        }
    }
    return {};
}

// A page log is written for the data file as it is: its sequence number is the one after the file's
// header (or equal to it, when the log was applied but not yet removed). A log beside another copy of
// the file (a restored backup) would overwrite pages of a different layout, so it is refused. A header
// too damaged to read, or of a version without a sequence number, can only be mended by the log.
CoreResult<void> check_log_belongs(const File& data, std::uint64_t log_seq, const std::string& data_path,
                                   const std::string& log_path) {
    std::array<std::uint8_t, HEADER_SIZE> bytes{};
    if (!data.read_exact_at(bytes.data(), bytes.size(), 0)) return {};
    auto header = FileHeader::read(bytes);
    // Returning success here means the log will be applied, which replaces the unreadable header
    // if the log holds one.
    if (!header || load_u32(bytes.data() + 4) < 3) return {};
    const std::uint64_t seq = header->checkpoint_seq;
    // A data file at checkpoint 7 accepts a log numbered 7 or 8. At UINT64_MAX the next number
    // would wrap to 0, so only equality counts there.
    if (log_seq == seq || (seq != UINT64_MAX && log_seq == seq + 1)) return {};
    return core_fail(CoreError::wal_recovery_failed(fmt::format(
        "page log {} was not written for the data file {} as it is (the log continues checkpoint {}, the "
        "data file is at checkpoint {}): it was left beside another copy of the file; move the page log "
        "away to open the data file as it is",
        log_path, data_path, log_seq == 0 ? 0 : log_seq - 1, seq)));
}

}  // namespace

// Replaying is repeatable: entries are whole images written to fixed positions, so a crash during
// replay is mended by running it again. Discarding a useless log counts as success, while a log
// that is complete but refused is left in place and reported.
CoreResult<void> replay_page_log(const std::string& data_path) {
    const std::string log_path = page_log_path(data_path);
    auto finish = [&]() -> CoreResult<void> {
        (void)remove_file(log_path);
        return {};
    };

    auto data_size = path_size(data_path);
    // A missing or empty data file has nothing for the log to mend, so the log is dropped.
    if (!data_size || *data_size == 0) return finish();
    auto log_size = path_size(log_path);
    if (!log_size) return finish();
    if (*log_size < kPageLogHeaderSize) return finish();

    auto log = File::open(log_path, O_RDONLY | O_NOFOLLOW);
    if (!log) return core_fail(std::move(log.error()));
    std::uint64_t log_seq = 0;
    auto entries = read_complete_log(*log, log_seq);
    (void)log->close();
    // An incomplete log means the writer stopped before it touched the data file, so the file
    // still holds its previous checkpoint.
    if (!entries) return finish();
    if (auto r = check_page_numbers(*entries); !r) return r;

    // Opened for writing only once the whole log has been read and its page numbers checked, so a
    // bad entry late in the log cannot leave the file partly replayed.
    auto data = File::open(data_path, O_RDWR);
    if (!data) {
        return core_fail(CoreError::wal_recovery_failed("cannot open main file: " + io_detail(data.error())));
    }
    if (auto r = check_log_belongs(*data, log_seq, data_path, log_path); !r) return r;
    auto size = data->size();
    if (!size) return core_fail(std::move(size.error()));
    std::uint64_t file_len = *size;
    // Entries are applied in log order, which puts the header image after the pages.
    for (const auto& e : *entries) {
        if (e.kind == PageLogEntry::Kind::Page) {
            std::uint64_t off = 0, end = 0;
            page_file_offset(e.page_no, off);
            page_file_offset(e.page_no + 1, end);
            // Grows the file when a page ends past it: page 2 needs 4096 + 3 * 16384 = 53248
            // bytes. The file is never shortened, and file_len follows along to save repeated size
            // queries.
            if (file_len < end) {
                if (auto r = data->truncate(end); !r) return r;
                file_len = end;
            }
            if (auto r = data->write_all_at(e.data.data(), e.data.size(), off); !r) return r;
        } else if (e.kind == PageLogEntry::Kind::Header) {
            if (auto r = data->write_all_at(e.data.data(), e.data.size(), 0); !r) return r;
        }
    }
    // Must come before the log is removed, or a crash could lose the replayed pages together with
    // their only other copy.
    if (auto r = data->sync(); !r) return r;
    (void)remove_file(log_path);
    (void)data->close();
    return {};
}

}  // namespace pelmanor
