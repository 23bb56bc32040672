#include "core/storage/rlog/reader.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>

#include "core/storage/file_io.h"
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
    return stop->error.kind == RlogReadErrorKind::BadSegmentHeader || !stop->in_last_segment;
}

namespace {

struct ScanOutcome {
    std::optional<RlogReadError> stop;
    std::optional<std::uint64_t> good_end;  // data offset just after the last good Commit record
};

RlogReadError invalid(std::string text) {
    return {RlogReadErrorKind::InvalidHeader, std::move(text)};
}

// Walks the records of one data area, appending the committed batches above `min_lsn` to `out`.
ScanOutcome scan_segment(std::span<const std::uint8_t> data, std::uint64_t base_lsn, std::uint64_t min_lsn,
                         RlogOpCheck op_check, std::vector<CommittedBatch>& out) {
    ScanOutcome result;
    std::vector<std::vector<std::uint8_t>> pending;
    std::size_t batch_start = 0;
    std::size_t p = 0;
    const std::size_t n = data.size();
    while (true) {
        if (p >= n || data[p] == 0) return result;  // end of the written data
        if (n - p < kRlogRecordHeaderSize) {
            result.stop = RlogReadError{RlogReadErrorKind::Truncated, {}};
            return result;
        }
        const std::uint8_t* rec = data.data() + p;
        const std::uint8_t kind = rec[0];
        if (kind >= 4) {
            result.stop =
                invalid(CoreError::invalid_format(fmt::format("rlog: bad record kind {}", kind)).message());
            return result;
        }
        const std::uint32_t payload_len = get_u32(rec + 2);
        if (payload_len > kRlogMaxPayload) {
            result.stop = invalid(CoreError::invalid_format(fmt::format("rlog: payload_len {} exceeds max {}",
                                                                        payload_len, kRlogMaxPayload))
                                      .message());
            return result;
        }
        const std::uint64_t total = rlog_record_size(payload_len);
        if (total > n - p) {
            result.stop = RlogReadError{RlogReadErrorKind::Truncated, {}};
            return result;
        }
        if (crc32_ieee(rec, total - 4) != get_u32(rec + total - 4)) {
            result.stop = RlogReadError{RlogReadErrorKind::RecordCrcMismatch, {}};
            return result;
        }
        const std::uint64_t lsn = get_u64(rec + 8);
        const std::uint64_t expected = base_lsn + p;
        if (lsn != expected) {
            result.stop = invalid(fmt::format("lsn mismatch: header={} expected={}", lsn, expected));
            return result;
        }
        const std::span<const std::uint8_t> payload(rec + kRlogRecordHeaderSize, payload_len);
        switch (static_cast<RlogRecordKind>(kind)) {
            case RlogRecordKind::Op: {
                if (op_check != nullptr) {
                    if (auto r = op_check(payload); !r) {
                        result.stop = invalid(
                            CoreError::serialization(fmt::format("rlog: decode op: {}", r.error().message()))
                                .message());
                        return result;
                    }
                }
                if (pending.empty()) batch_start = p;
                pending.emplace_back(payload.begin(), payload.end());
                break;
            }
            case RlogRecordKind::Commit: {
                if (payload_len != kRlogCommitPayloadSize) {
                    result.stop = invalid(
                        fmt::format("COMMIT payload len {} != {}", payload_len, kRlogCommitPayloadSize));
                    return result;
                }
                const auto commit = CommitRecord::decode(payload.first<kRlogCommitPayloadSize>());
                if (crc32_ieee(data.data() + batch_start, p - batch_start) != commit.batch_crc) {
                    result.stop = RlogReadError{RlogReadErrorKind::BatchCrcMismatch, {}};
                    return result;
                }
                if (lsn > min_lsn) {
                    out.push_back(
                        CommittedBatch{std::move(pending), commit.sequence, commit.commit_time, lsn});
                }
                pending.clear();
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

// Whether a file holds nothing but zero bytes (or nothing at all).
bool file_is_all_zero(const std::string& path) {
    auto file = File::open(path, O_RDONLY);
    if (!file) return false;
    auto size = file->size();
    if (!size || *size > kRlogMaxSegmentSize) return false;
    std::vector<std::uint8_t> bytes(*size);
    if (!file->read_exact_at(bytes.data(), bytes.size(), 0)) return false;
    return end_of_nonzero(bytes) == 0;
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

    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const bool last = i + 1 == paths.size();
        auto bad_segment = [&](const CoreError& e) {
            result.stop = RlogStop{{RlogReadErrorKind::BadSegmentHeader, e.message()}, path, last};
        };

        auto seg = read_segment_header(path);
        if (!seg) {
            bad_segment(seg.error());
            break;
        }
        result.highest_segment_number = std::max(result.highest_segment_number, seg->header.segment_number);

        if (seg->file_size > kRlogMaxSegmentSize) {
            bad_segment(CoreError::invalid_format(fmt::format("rlog segment: size {} exceeds maximum {}",
                                                              seg->file_size, kRlogMaxSegmentSize)));
            break;
        }
        const std::uint64_t data_len =
            seg->file_size > kRlogSegmentHeaderSize ? seg->file_size - kRlogSegmentHeaderSize : 0;
        std::vector<std::uint8_t> data(data_len);
        if (auto r = seg->file.read_exact_at(data.data(), data.size(), kRlogSegmentHeaderSize); !r) {
            bad_segment(r.error());
            break;
        }
        (void)seg->file.close();

        const std::uint64_t base = seg->header.base_lsn;
        ScanOutcome scan = scan_segment(data, base, min_lsn, op_check, result.batches);
        const std::uint64_t good_end = scan.good_end.value_or(0);
        result.tail =
            RlogTail{path, base, base + good_end, std::max<std::uint64_t>(good_end, end_of_nonzero(data))};
        if (!scan.stop) continue;
        if (!last) {
            // The log rolled to the next segment at the end of this one's last good commit: what lies
            // after it here is the remnant of a write that failed before the roll, never part of the log.
            auto next = read_segment_header(paths[i + 1]);
            if (next && next->header.base_lsn == base + good_end) continue;
        }
        result.stop = RlogStop{std::move(*scan.stop), path, last};
        break;
    }
    return result;
}

}  // namespace pelmanor
