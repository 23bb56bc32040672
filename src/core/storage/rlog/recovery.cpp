/*
 * Takes a log from a data file's path to an object ready for appending. read_rlog_for_recovery
 * finds the directory, reads the batches above the checkpoint and turns a stop that must refuse
 * the open into an error. Its result is then the input of open_rlog_for_append, which changes the
 * disk: it removes an abandoned segment, picks the next segment number, and reopens the tail or
 * creates a new segment. The segment and the counters in Rlog::State must agree on the next LSN,
 * because both go into the Rlog that is returned.
 */
#include "core/storage/rlog/recovery.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/storage/file_io.h"
#include "core/util/utf8.h"

namespace pelmanor {

// Splits the path into an absolute directory and a file name. For "data/x" the name is "x" and the
// directory is "data" made absolute; for plain "x" the parent is empty and "." is used instead.
// Trailing slashes are trimmed from the directory, except for the root itself.
CoreResult<RlogLocation> rlog_location(const std::string& data_path) {
    const std::filesystem::path p(data_path);
    // Rejects an empty path and a bare root such as "/", neither of which names a file.
    if (data_path.empty() || !p.has_relative_path()) {
        return core_fail(CoreError::invalid_format("rlog: pmdb path has no parent directory"));
    }
    const std::string name = p.filename().string();
    // A path ending in a slash has an empty filename and is refused here, as are the two dot
    // names, which stand for directories.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name) ||
        name.find('\0') != std::string::npos) {
        return core_fail(CoreError::invalid_format("rlog: pmdb path has no valid filename"));
    }
    const std::string parent = p.parent_path().string();
    auto dir = absolute_path(parent.empty() ? std::string(".") : parent);
    if (!dir) return core_fail(std::move(dir.error()));
    while (dir->size() > 1 && dir->back() == '/') dir->pop_back();
    return RlogLocation{std::move(*dir), name};
}

CoreResult<RlogRecovery> read_rlog_for_recovery(const std::string& data_path, std::uint64_t checkpoint_lsn,
                                                RlogOpCheck op_check) {
    auto location = rlog_location(data_path);
    if (!location) return core_fail(std::move(location.error()));
    auto read = read_rlog(location->directory, location->data_file_name, checkpoint_lsn, op_check);
    if (!read) return core_fail(std::move(read.error()));
    // A stop that does not refuse the open, such as a torn end, stays in the result and the
    // batches before it are still used.
    if (read->stop_refuses_open()) {
        const RlogStop& stop = *read->stop;
        // The tests run from the most specific fault to the least: an unreadable header first,
        // then damage with a record LSN, then damage without one, which concerns segment order.
        // What remains is damage that later segments follow.
        if (stop.error.kind == RlogReadErrorKind::BadSegmentHeader) {
            return core_fail(CoreError::invalid_format(
                fmt::format("rlog: refusing to open — segment {} has unreadable header: {}", stop.path,
                            stop.error.debug_text())));
        }
        if (stop.damage && stop.lsn) {
            return core_fail(CoreError::invalid_format(
                fmt::format("rlog: refusing to open — segment {} holds a damaged record at LSN {}: {}",
                            stop.path, *stop.lsn, stop.error.debug_text())));
        }
        if (stop.damage) {
            return core_fail(CoreError::invalid_format(
                fmt::format("rlog: refusing to open — segment {} is out of place in the log: {}", stop.path,
                            stop.error.text)));
        }
        return core_fail(CoreError::invalid_format(
            fmt::format("rlog: refusing to open — segment {} is damaged before the end of the log: {}",
                        stop.path, stop.error.debug_text())));
    }
    return RlogRecovery{std::move(*location), checkpoint_lsn, std::move(*read)};
}

CoreResult<std::optional<std::uint64_t>> rlog_first_base_lsn(const std::string& data_path) {
    auto location = rlog_location(data_path);
    if (!location) return core_fail(std::move(location.error()));
    auto paths = list_rlog_segments(location->directory, location->data_file_name);
    if (!paths) return core_fail(std::move(paths.error()));
    // No segments is a normal answer and not an error, unlike a failed listing, which is passed
    // on.
    if (paths->empty()) return std::optional<std::uint64_t>();
    auto first = read_segment_header(paths->front());
    if (!first) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(first->header.base_lsn);
}

namespace {

// Overwrites data-area bytes [from, to) with zeros and syncs them, so nothing left over from an
// interrupted write can ever read as a valid batch once later appends reach it.
CoreResult<void> clear_after_tail(File& file, std::uint64_t from, std::uint64_t to) {
    // When nothing is left over there is no write and no sync. Otherwise one zero buffer of at
    // most 1 MiB is reused: clearing 2.5 MiB takes writes of 1, 1 and 0.5 MiB.
    if (from >= to) return {};
    const std::vector<std::uint8_t> zeros(std::min<std::uint64_t>(to - from, 1 << 20), 0);
    for (std::uint64_t off = from; off < to;) {
        const std::uint64_t n = std::min<std::uint64_t>(to - off, zeros.size());
        // Offsets here count from the start of the data area, so the header size is added to get
        // the file position.
        if (auto r = file.write_all_at(zeros.data(), n, kRlogSegmentHeaderSize + off); !r) return r;
        off += n;
    }
    return file.datasync();
}

// Reopens the tail segment for appending at its next LSN.
CoreResult<RlogSegment> reopen_tail(const RlogTail& tail) {
    auto seg = open_segment_checked(tail.path, O_RDWR);
    if (!seg) return core_fail(std::move(seg.error()));
    auto file = std::make_shared<File>(std::move(seg->file));
    const RlogSegmentHeader& header = seg->header;
    const std::uint64_t size = seg->file_size;
    // A file no longer than its header has no data area; the test keeps the unsigned subtraction
    // from wrapping.
    const std::uint64_t data_len = size > kRlogSegmentHeaderSize ? size - kRlogSegmentHeaderSize : 0;
    // LSNs count bytes, so the distance from the base is the write position: base 4096 and next
    // LSN 4216 give offset 120. The difference would wrap if the next LSN were below the base, so
    // it is not used until the check that follows has passed.
    const std::uint64_t write_offset = tail.next_lsn - header.base_lsn;
    if (tail.next_lsn < header.base_lsn) {
        return core_fail(CoreError::invalid_format(
            fmt::format("rlog segment {}: next LSN {} lies before its base LSN {}", tail.path, tail.next_lsn,
                        header.base_lsn)));
    }
    if (write_offset > data_len) {
        return core_fail(CoreError::invalid_format(
            fmt::format("rlog segment: seed_write_offset {} > capacity {}", write_offset, data_len)));
    }
    // The end is capped at the data area, so clearing cannot make the file longer.
    if (auto r = clear_after_tail(*file, write_offset, std::min(tail.dirty_end, data_len)); !r) {
        return core_fail(std::move(r.error()));
    }
    return RlogSegment(tail.path, header, write_offset, size, std::move(file));
}

// One more than the highest segment number in use, by header or by file name.
CoreResult<std::uint64_t> next_segment_number(const RlogLocation& loc, std::uint64_t highest_in_header,
                                              bool any_header) {
    // File names count as well as headers, so a new segment does not take the number of a file
    // already there. A highest header number of 7 beside file names up to 9 gives 10; with
    // neither, numbering starts at 0. The any_header flag tells a header numbered 0 from no header
    // at all.
    auto names = list_dir(loc.directory);
    if (!names) return core_fail(std::move(names.error()));
    std::optional<std::uint64_t> highest;
    if (any_header) highest = highest_in_header;
    for (const auto& name : *names) {
        if (auto n = rlog_segment_number_of(name, loc.data_file_name))
            highest = std::max(highest.value_or(0), *n);
    }
    return highest ? *highest + 1 : 0;
}

}  // namespace

CoreResult<std::shared_ptr<Rlog>> open_rlog_for_append(const RlogRecovery& recovery,
                                                       RlogOpenOptions options) {
    const RlogLocation& loc = recovery.location;
    const RlogReadResult& read = recovery.read;
    // Both size limits are checked before anything on disk is touched.
    if (options.segment_size < kRlogMinSegmentSize) {
        return core_fail(CoreError::invalid_format(fmt::format("rlog: segment_size {} below minimum {}",
                                                               options.segment_size, kRlogMinSegmentSize)));
    }
    if (options.segment_size > kRlogMaxSegmentSize) {
        return core_fail(CoreError::invalid_format(fmt::format("rlog: segment_size {} above maximum {}",
                                                               options.segment_size, kRlogMaxSegmentSize)));
    }
    std::error_code ec;
    std::filesystem::create_directories(loc.directory, ec);
    if (ec) return core_fail(CoreError::io_errno(ec.value()));

    if (read.abandoned_segment) {
        // Removal comes before the directory is listed for the next number, so the removed file no
        // longer counts there. The directory sync makes the removal durable before the log goes
        // on.
        if (auto r = remove_file(*read.abandoned_segment); !r) return core_fail(std::move(r.error()));
        if (auto r = sync_dir(loc.directory); !r) return core_fail(std::move(r.error()));
    }

    Rlog::State state;
    state.segment_size = options.segment_size;
    // With no batch above the checkpoint, the defaults of the state stand.
    if (!read.batches.empty()) {
        state.last_commit_lsn = read.batches.back().commit_lsn;
        state.next_sequence = read.batches.back().sequence + 1;
    }
    auto number = next_segment_number(loc, read.highest_segment_number, read.tail.has_value());
    if (!number) return core_fail(std::move(number.error()));
    state.next_segment_number = *number;

    // A new segment starts at the checkpoint LSN (or later), so every later commit lies above what the
    // data file covers, even when the data file outlived its log.
    auto fresh_segment = [&](std::uint64_t base) -> CoreResult<RlogSegment> {
        // Taking the number also advances the counter, so the next segment created gets a
        // different one.
        const std::uint64_t number = state.next_segment_number++;
        state.next_lsn = base;
        const std::string path = rlog_segment_path(loc.directory, loc.data_file_name, number);
        return RlogSegment::create(path, RlogSegmentHeader::fresh(number, base), options.segment_size);
    };
    CoreResult<RlogSegment> current =
        read.tail ? reopen_tail(*read.tail) : fresh_segment(recovery.checkpoint_lsn);
    if (!current) return core_fail(std::move(current.error()));
    if (read.tail) {
        state.next_lsn = read.tail->next_lsn;
        // The tail can end below the checkpoint. With a tail ending at 5000 and a checkpoint at
        // 8000, a new segment starts at 8000, and the reader accepts the gap because it lies below
        // the checkpoint. The old tail has already been cleared by reopen_tail, and stays in the
        // log as an earlier segment.
        if (state.next_lsn < recovery.checkpoint_lsn) {
            current = fresh_segment(recovery.checkpoint_lsn);
            if (!current) return core_fail(std::move(current.error()));
        }
    }
    return std::make_shared<Rlog>(loc.directory, loc.data_file_name, std::move(*current), state);
}

}  // namespace pelmanor
