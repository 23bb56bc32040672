#include "core/storage/rlog/reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/storage/file_io.h"
#include "core/storage/mmap.h"
#include "core/storage/rlog/bytes_le.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/segment.h"
#include "core/util/crc32.h"

namespace pelmanor {

using namespace rlog_bytes;

std::string RlogReadError::debug_text() const {
    switch (kind) {
        case RlogReadErrorKind::InvalidHeader: return fmt::format("InvalidHeader(\"{}\")", text);
        case RlogReadErrorKind::RecordCrcMismatch: return "RecordCrcMismatch";
        case RlogReadErrorKind::BatchCrcMismatch: return "BatchCrcMismatch";
        case RlogReadErrorKind::Truncated: return "Truncated";
        case RlogReadErrorKind::BadSegmentHeader: return fmt::format("BadSegmentHeader(\"{}\")", text);
    }
    return "Truncated";
}

bool RlogReadResult::stop_refuses_open() const noexcept {
    if (!stop) return false;
    return stop->error.kind == RlogReadErrorKind::BadSegmentHeader || !stop->in_last_segment || stop->damage;
}

namespace {

std::string invalid_text(std::string text) {
    return CoreError::invalid_format(std::move(text)).message();
}

struct ScanStop {
    RlogReadError error;
    bool damage = false;
    std::optional<std::uint64_t> lsn;
};

struct ScanOutcome {
    std::optional<ScanStop> stop;
    std::optional<std::uint64_t> good_end;  // data offset just after the last good Commit record
};

// Whether the `total` bytes at `rec` end in the CRC-32 of the bytes before it: a record that was
// written whole, whatever it holds.
bool checksum_holds(const std::uint8_t* rec, std::uint64_t total) {
    return total >= kRlogRecordHeaderSize + 4 && crc32_ieee(rec, total - 4) == get_u32(rec + total - 4);
}

// Walks the records of one data area, appending the committed batches above `min_lsn` to `out`.
ScanOutcome scan_segment(std::span<const std::uint8_t> data, std::uint64_t base_lsn, std::uint64_t min_lsn,
                         RlogOpCheck op_check, const std::string& path, std::vector<CommittedBatch>& out) {
    ScanOutcome result;
    // The payloads of the batch being read, copied out only when the batch is returned: those at or below
    // the minimum LSN (a checkpoint covers them) are checked and let go without ever being copied.
    std::vector<std::span<const std::uint8_t>> pending;
    std::vector<std::uint64_t> pending_lsns;
    std::size_t batch_start = 0;
    std::size_t p = 0;
    const std::size_t n = data.size();
    auto stop = [&](RlogReadError e, bool damage = false) {
        result.stop = ScanStop{std::move(e), damage, base_lsn + p};
        return result;
    };
    auto invalid = [&](std::string text, bool damage) {
        return stop({RlogReadErrorKind::InvalidHeader, std::move(text)}, damage);
    };
    while (true) {
        if (p >= n) return result;  // end of the data area
        const std::uint8_t* rec = data.data() + p;
        // A record is complete when its stated length lies inside the data area; a complete record
        // whose checksum holds was written whole, so a fault in it is damage, never a torn write.
        const std::uint64_t stated = n - p >= kRlogRecordHeaderSize ? rlog_record_size(get_u32(rec + 2)) : 0;
        const bool whole = stated != 0 && stated <= n - p && checksum_holds(rec, stated);
        const std::uint8_t kind = rec[0];
        if (kind == 0) {
            // The end of the written data, unless a whole record stands here with a zeroed kind.
            if (whole) return invalid(invalid_text("rlog: bad record kind 0"), true);
            return result;
        }
        if (n - p < kRlogRecordHeaderSize) return stop({RlogReadErrorKind::Truncated, {}});
        if (kind >= 4) return invalid(invalid_text(fmt::format("rlog: bad record kind {}", kind)), whole);
        const std::uint32_t payload_len = get_u32(rec + 2);
        if (payload_len > kRlogMaxPayload) {
            return invalid(
                invalid_text(
                    fmt::format("rlog: payload_len {} exceeds max {}", payload_len, kRlogMaxPayload)),
                whole);
        }
        const std::uint64_t total = rlog_record_size(payload_len);
        if (total > n - p) return stop({RlogReadErrorKind::Truncated, {}});
        if (!whole) return stop({RlogReadErrorKind::RecordCrcMismatch, {}});
        const std::uint64_t lsn = get_u64(rec + 8);
        const std::uint64_t expected = base_lsn + p;
        if (lsn != expected) {
            return invalid(fmt::format("lsn mismatch: header={} expected={}", lsn, expected), true);
        }
        const std::span<const std::uint8_t> payload(rec + kRlogRecordHeaderSize, payload_len);
        switch (static_cast<RlogRecordKind>(kind)) {
            case RlogRecordKind::Op: {
                if (op_check != nullptr) {
                    if (auto r = op_check(payload); !r) {
                        return invalid(
                            CoreError::serialization(fmt::format("rlog: decode op: {}", r.error().message()))
                                .message(),
                            true);
                    }
                }
                if (pending.empty()) batch_start = p;
                pending.push_back(payload);
                pending_lsns.push_back(lsn);
                break;
            }
            case RlogRecordKind::Commit: {
                if (payload_len != kRlogCommitPayloadSize) {
                    const std::string text =
                        fmt::format("COMMIT payload len {} != {}", payload_len, kRlogCommitPayloadSize);
                    return invalid(text, true);
                }
                const auto commit = CommitRecord::decode(payload.first<kRlogCommitPayloadSize>());
                if (crc32_ieee(data.data() + batch_start, p - batch_start) != commit.batch_crc) {
                    return stop({RlogReadErrorKind::BatchCrcMismatch, {}});
                }
                if (lsn > min_lsn) {
                    std::vector<std::vector<std::uint8_t>> ops;
                    ops.reserve(pending.size());
                    for (const auto& op : pending) ops.emplace_back(op.begin(), op.end());
                    out.push_back(CommittedBatch{std::move(ops), commit.sequence, commit.commit_time, lsn,
                                                 std::move(pending_lsns), path});
                    pending_lsns = {};
                }
                pending.clear();
                pending_lsns.clear();
                result.good_end = p + total;
                batch_start = p + total;
                break;
            }
            case RlogRecordKind::Skip: batch_start = p + total; break;
        }
        p += total;
    }
}

std::uint64_t end_of_nonzero(std::span<const std::uint8_t> data) {
    std::size_t end = data.size();
    while (end >= 8) {
        if (get_u64(data.data() + end - 8) != 0) break;
        end -= 8;
    }
    while (end > 0 && data[end - 1] == 0) --end;
    return end;
}

// A segment's data area as the file holds it. A segment is mostly the zeros of its preallocated room, so
// the area is an anonymous mapping whose pages past the last non-zero byte are never touched (they read as
// zeros) and only the bytes before it are read in; that end is found from the back, a piece at a time
// through one small buffer.
struct DataArea {
    BulkMemory memory;
    std::uint64_t length = 0;
    std::uint64_t nonzero_end = 0;  // one past the last non-zero byte; 0 when there is none

    std::span<const std::uint8_t> bytes() const noexcept {
        return {static_cast<const std::uint8_t*>(memory.data()), static_cast<std::size_t>(length)};
    }
};

// The stretches of file bytes [from, to) that may hold data, in file order. The rest are holes to the
// file system (never written, or preallocated and never written nor read since), which read as zeros.
// Where the file system cannot tell, the whole range is one stretch.
std::vector<std::pair<std::uint64_t, std::uint64_t>> data_stretches(const File& file, std::uint64_t from,
                                                                    std::uint64_t to) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> whole{{from, to}};
    for (std::uint64_t pos = from; pos < to;) {
        const off_t data = ::lseek(file.fd(), static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // nothing but a hole from pos to the end of the file
            return whole;
        }
        if (static_cast<std::uint64_t>(data) >= to) break;
        const off_t hole = ::lseek(file.fd(), data, SEEK_HOLE);
        if (hole <= data || static_cast<std::uint64_t>(data) < pos) return whole;
        out.emplace_back(static_cast<std::uint64_t>(data), std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), to));
        pos = static_cast<std::uint64_t>(hole);
    }
    return out;
}

CoreResult<DataArea> read_data_area(const File& file, std::uint64_t length) {
    DataArea area;
    area.length = length;
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
    std::vector<std::uint8_t> piece;
    // Only the stretches the file system holds as data are read: the untouched preallocated room is
    // skipped without reading it.
    const auto stretches = data_stretches(file, kRlogSegmentHeaderSize, kRlogSegmentHeaderSize + length);
    bool read_zeros = false;
    for (auto s = stretches.rbegin(); s != stretches.rend() && area.nonzero_end == 0; ++s) {
        for (std::uint64_t end = s->second; end > s->first;) {
            const std::uint64_t n = std::min(end - s->first, kPiece);
            piece.resize(static_cast<std::size_t>(n));
            if (auto r = file.read_exact_at(piece.data(), n, end - n); !r) return core_fail(std::move(r.error()));
            if (const std::uint64_t e = end_of_nonzero({piece.data(), static_cast<std::size_t>(n)}); e != 0) {
                area.nonzero_end = end - n + e - kRlogSegmentHeaderSize;
                break;
            }
            read_zeros = true;
            end -= n;
        }
    }
    if (read_zeros) {
        // The zeros just read stay in the page cache, where the file system counts them as data from then
        // on; dropping them (they are clean) lets the next open skip that room again.
        constexpr std::uint64_t kSystemPage = 4096;
        const std::uint64_t keep = kRlogSegmentHeaderSize + area.nonzero_end;
        (void)::posix_fadvise(file.fd(), static_cast<off_t>((keep + kSystemPage - 1) / kSystemPage * kSystemPage), 0,
                              POSIX_FADV_DONTNEED);
    }
    auto memory = BulkMemory::make(static_cast<std::size_t>(length));
    if (!memory) return core_fail(std::move(memory.error()));
    area.memory = std::move(*memory);
    if (area.nonzero_end > 0) {
        if (auto r = file.read_exact_at(area.memory.data(), area.nonzero_end, kRlogSegmentHeaderSize); !r) {
            return core_fail(std::move(r.error()));
        }
    }
    return area;
}

// Whether a file holds nothing but zero bytes (or nothing at all). A segment made for one large
// transaction can be far larger than a normal one, so the file is read a piece at a time, skipping
// what the file system holds as holes.
bool file_is_all_zero(const std::string& path) {
    auto file = File::open(path, O_RDONLY);
    if (!file) return false;
    auto size = file->size();
    if (!size || *size > kRlogMaxSegmentFileSize) return false;
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
    std::vector<std::uint8_t> piece;
    for (const auto& [from, to] : data_stretches(*file, 0, *size)) {
        for (std::uint64_t off = from; off < to;) {
            const std::uint64_t n = std::min(to - off, kPiece);
            piece.resize(static_cast<std::size_t>(n));
            if (!file->read_exact_at(piece.data(), n, off)) return false;
            if (end_of_nonzero(piece) != 0) return false;
            off += n;
        }
    }
    return true;
}

}  // namespace

CoreResult<RlogReadResult> read_rlog(const std::string& directory, const std::string& data_file_name,
                                     std::uint64_t min_lsn, RlogOpCheck op_check) {
    auto listed = list_rlog_segments(directory, data_file_name);
    if (!listed) return core_fail(std::move(listed.error()));
    RlogReadResult result;
    std::vector<std::string> paths = *listed;
    if (!paths.empty() && !read_segment_header(paths.back()) && file_is_all_zero(paths.back())) {
        result.abandoned_segment = paths.back();
        paths.pop_back();
    }

    // Where the previous segment's log ends: the LSN after its last good commit.
    struct Previous {
        std::string path;
        std::uint64_t number = 0;
        std::uint64_t end_lsn = 0;
    };
    std::optional<Previous> previous;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const bool last = i + 1 == paths.size();
        auto bad_segment = [&](const CoreError& e) {
            result.stop = RlogStop{{RlogReadErrorKind::BadSegmentHeader, e.message()}, path, last};
        };
        auto out_of_order = [&](std::string text) {
            result.stop = RlogStop{{RlogReadErrorKind::InvalidHeader, std::move(text)}, path, last, true};
        };

        auto seg = read_segment_header(path);
        if (!seg) {
            bad_segment(seg.error());
            break;
        }
        const RlogSegmentHeader& header = seg->header;
        result.highest_segment_number = std::max(result.highest_segment_number, header.segment_number);

        if (seg->file_size > kRlogMaxSegmentFileSize) {
            bad_segment(CoreError::invalid_format(fmt::format("rlog segment: size {} exceeds maximum {}",
                                                              seg->file_size, kRlogMaxSegmentFileSize)));
            break;
        }
        const std::uint64_t data_len =
            seg->file_size > kRlogSegmentHeaderSize ? seg->file_size - kRlogSegmentHeaderSize : 0;

        // The segment's place in the log: its own number, LSNs that do not wrap, and a start where the
        // previous segment ends. A gap is possible only below the checkpoint, where recovery starts a
        // new segment at the checkpoint's LSN when the data file is ahead of the log.
        const std::uint64_t base = header.base_lsn;
        const auto named = rlog_segment_number_of(std::filesystem::path(path).filename().string(),
                                                  data_file_name);
        if (named && *named != header.segment_number) {
            out_of_order(fmt::format("its header carries segment number {}", header.segment_number));
            break;
        }
        // Only LSNs up to 2^64 - 1 exist: the room of a segment based near the top past that LSN holds
        // nothing the log wrote (the writer refuses a batch that would reach it).
        const std::uint64_t usable = std::min(data_len, UINT64_MAX - base);
        if (previous) {
            if (previous->number == header.segment_number) {
                out_of_order(fmt::format("it carries the same segment number as {}", previous->path));
                break;
            }
            if (base < previous->end_lsn || (base > previous->end_lsn && base > min_lsn)) {
                out_of_order(fmt::format("its base LSN {} does not continue {}, whose log ends at LSN {}",
                                         base, previous->path, previous->end_lsn));
                break;
            }
        }

        auto area = read_data_area(seg->file, data_len);
        if (!area) {
            bad_segment(area.error());
            break;
        }
        (void)seg->file.close();
        if (area->nonzero_end > usable) {
            out_of_order(fmt::format("its base LSN {} leaves room for {} data bytes before LSNs wrap, and it "
                                     "holds {}",
                                     base, usable, area->nonzero_end));
            break;
        }
        const std::span<const std::uint8_t> data = area->bytes().first(static_cast<std::size_t>(usable));

        ScanOutcome scan = scan_segment(data, base, min_lsn, op_check, path, result.batches);
        const std::uint64_t good_end = scan.good_end.value_or(0);
        result.tail = RlogTail{path, base, base + good_end, std::max<std::uint64_t>(good_end, area->nonzero_end)};
        previous = Previous{path, header.segment_number, base + good_end};
        if (!scan.stop) continue;
        if (!last && !scan.stop->damage) {
            // The log rolled to the next segment at the end of this one's last good commit: what lies
            // after it here is the remnant of a write that failed before the roll, never part of the log.
            auto next = read_segment_header(paths[i + 1]);
            if (next && next->header.base_lsn == base + good_end) continue;
        }
        result.stop = RlogStop{std::move(scan.stop->error), path, last, scan.stop->damage, scan.stop->lsn};
        break;
    }
    return result;
}

}  // namespace pelmanor
