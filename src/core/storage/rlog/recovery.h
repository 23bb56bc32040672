#pragma once
// Opening the logical log of a data file, in two steps around the replay of its batches:
//   1. read_rlog_for_recovery: locate the log beside the data file, read it, and refuse damage that
//      would lose committed data (the replay then applies `batches` in order, logging nothing);
//   2. open_rlog_for_append: prepare the log so the next commit appends right after the last good
//      commit, with everything after that point cleared.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/graph/core_error.h"
#include "core/storage/rlog/reader.h"
#include "core/storage/rlog/rlog.h"

namespace pelmanor {

struct RlogLocation {
    std::string directory;       // absolute, fixed at open
    std::string data_file_name;  // the data file's last path component
};

// The log location of a data file. A bare file name keeps the log in the current directory, which
// is resolved now, so a later change of the working directory does not move the log.
CoreResult<RlogLocation> rlog_location(const std::string& data_path);

// The base LSN of the first segment of the log of `data_path`; none when the log has no segment or the
// first one's header cannot be read (the reading of the log then reports that). A log that starts past
// LSN 0 lost its beginning to a checkpoint, which only the data file holds.
CoreResult<std::optional<std::uint64_t>> rlog_first_base_lsn(const std::string& data_path);

struct RlogRecovery {
    RlogLocation location;
    std::uint64_t checkpoint_lsn = 0;
    RlogReadResult read;  // read.batches: the committed batches above the checkpoint, in log order
};

// Reads the log of `data_path`. Fails with the listing error, or with InvalidFormat
// "rlog: refusing to open — segment {} has unreadable header: {}" for an unreadable segment, or
// "rlog: refusing to open — segment {} is damaged before the end of the log: {}" for damage that
// later segments follow, "rlog: refusing to open — segment {} holds a damaged record at LSN {}: {}" for
// a whole record that cannot be used, "rlog: refusing to open — segment {} is out of place in the
// log: {}" for segments that do not follow one another. A torn or incomplete end is not an error.
CoreResult<RlogRecovery> read_rlog_for_recovery(const std::string& data_path, std::uint64_t checkpoint_lsn,
                                                RlogOpCheck op_check = nullptr);

struct RlogOpenOptions {
    std::uint64_t segment_size = kRlogDefaultSegmentSize;
};

// Makes the log ready for appending: creates the directory when missing, removes a segment whose
// creation was cut short, reopens the tail segment at the end of its last good commit and clears
// (and syncs) whatever follows it, or creates the first segment. The last Commit LSN and the next
// sequence number continue from the last batch of `recovery` (0 and 1 when there is none).
CoreResult<std::shared_ptr<Rlog>> open_rlog_for_append(const RlogRecovery& recovery,
                                                       RlogOpenOptions options = {});

}  // namespace pelmanor
