#pragma once
// The log reader: reads every segment of a log in order, verifies every record, and collects the
// batches whose Commit record and checksums hold. It changes no file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/core_error.h"

namespace pelmanor {

// One committed transaction as the log holds it.
struct CommittedBatch {
    std::vector<std::vector<std::uint8_t>> ops;  // operation payloads, in record order
    std::uint64_t sequence = 0;
    std::uint64_t commit_time = 0;
    std::uint64_t commit_lsn = 0;  // LSN of the batch's Commit record
    std::vector<std::uint64_t> op_lsns;  // the LSN of each operation's record, parallel to `ops`
    std::string segment;                 // path of the segment that holds the batch
};

enum class RlogReadErrorKind : std::uint8_t {
    InvalidHeader,
    RecordCrcMismatch,
    BatchCrcMismatch,
    Truncated,
    BadSegmentHeader,
};

// Why reading stopped.
struct RlogReadError {
    RlogReadErrorKind kind = RlogReadErrorKind::Truncated;
    std::string text;  // InvalidHeader and BadSegmentHeader only

    // The variant's name, with the text in double quotes inside parentheses when it has one.
    std::string debug_text() const;
};

struct RlogStop {
    RlogReadError error;
    std::string path;  // the segment where reading stopped
    // Whether that segment is the last of the log. Damage in the last segment is the torn end of a
    // write interrupted by a crash; damage in an earlier one means committed data was lost.
    bool in_last_segment = false;
    // A fault no interrupted write can leave: a complete record whose checksum holds but which cannot
    // be used (bad kind or length, wrong LSN, undecodable operation), or segments that do not follow
    // one another. Reading past it could drop committed batches, so it refuses the open wherever it is.
    bool damage = false;
    std::optional<std::uint64_t> lsn{};  // where the fault lies, when it is a record
};

// Where appending resumes: always in the last readable segment of the log.
struct RlogTail {
    std::string path;
    std::uint64_t base_lsn = 0;
    // The LSN just after the segment's last good Commit record, or its base LSN when it holds none.
    std::uint64_t next_lsn = 0;
    // Data-area offset just past the last non-zero byte of the segment. Bytes between the tail and
    // here are left over from writes that never completed and must be cleared before appending.
    std::uint64_t dirty_end = 0;
};

struct RlogReadResult {
    std::vector<CommittedBatch> batches;       // log order; only those above the minimum LSN
    std::uint64_t highest_segment_number = 0;  // the highest number read in a header
    std::optional<RlogTail> tail;
    std::optional<RlogStop> stop;
    // The last segment when its file holds nothing but zero bytes (a segment whose creation was cut
    // short: no header, so no record can ever have been acknowledged in it). Reading passes over it;
    // preparing the log for appending removes it.
    std::optional<std::string> abandoned_segment;
    // Whether the stop, if any, must refuse the open: an unreadable segment header or data area,
    // damage in a segment that later segments follow, or damage that no interrupted write explains.
    bool stop_refuses_open() const noexcept;
};

// Checks that an operation payload decodes; its error stops reading as an invalid record.
using RlogOpCheck = CoreResult<void> (*)(std::span<const std::uint8_t> payload);

// Reads the log of `data_file_name` in `directory`, segments in the order of their numbers. Each
// segment must carry its file's number and start where the one before it ends (a gap is allowed only
// below `min_lsn`, which the checkpoint covers); otherwise reading stops with a damage stop. Batches
// whose commit LSN is at or below `min_lsn` are verified but not returned. Only a failure to list the
// segments is an error.
CoreResult<RlogReadResult> read_rlog(const std::string& directory, const std::string& data_file_name,
                                     std::uint64_t min_lsn, RlogOpCheck op_check = nullptr);

}  // namespace pelmanor
