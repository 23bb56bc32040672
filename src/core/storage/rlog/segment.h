#pragma once
// Log segment files: `<data file name>.rlog.<number, 10 digits>` beside the data file, pre-sized at
// creation, a 64-byte header followed by the data area that holds the records.
//
// Header (little-endian): 0-3 "PMRL" | 4-7 version 1 | 8-15 segment number | 16-23 base LSN |
// 24-31 creation time (ns since the epoch) | 32-39 zero | 40-47 identity 1 | 48-55 identity 2 |
// 56-59 CRC-32 of bytes 0-55 | 60-63 zero, not covered by the checksum.
// Data-area byte d of a segment with base LSN B has LSN B + d (file offset 64 + d).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/core_error.h"
#include "core/storage/file_io.h"

namespace pelmanor {

inline constexpr std::uint64_t kRlogSegmentHeaderSize = 64;
inline constexpr std::uint32_t kRlogSegmentVersion = 1;
inline constexpr std::uint64_t kRlogMinSegmentSize = 65536;
inline constexpr std::uint64_t kRlogDefaultSegmentSize = 33554432;  // 32 MiB
// Largest segment size a log can be configured with.
inline constexpr std::uint64_t kRlogMaxSegmentSize = std::uint64_t{1} << 30;
// Largest segment file the log creates or reads back; a larger file is refused as damaged. A
// transaction whose batch exceeds the configured segment size gets a segment of its own, sized to
// hold it, up to this size.
inline constexpr std::uint64_t kRlogMaxSegmentFileSize = std::uint64_t{1} << 36;

struct RlogSegmentHeader {
    std::uint64_t identity1 = 0;
    std::uint64_t identity2 = 0;
    std::uint64_t segment_number = 0;
    std::uint64_t base_lsn = 0;
    std::uint64_t creation_time = 0;

    std::array<std::uint8_t, kRlogSegmentHeaderSize> encode() const noexcept;
    // Checks magic, version and checksum, in that order, with the errors of `read_segment_header`.
    static CoreResult<RlogSegmentHeader> decode(std::span<const std::uint8_t, kRlogSegmentHeaderSize> bytes);
    // A header for a new segment: creation time and identity values from the wall clock.
    static RlogSegmentHeader fresh(std::uint64_t segment_number, std::uint64_t base_lsn);
    bool operator==(const RlogSegmentHeader&) const = default;
};

// Wall-clock nanoseconds since the epoch, 0 when the clock reads earlier.
std::uint64_t rlog_wall_clock_ns();
// The first two outputs of SplitMix64 started at `seed`.
std::array<std::uint64_t, 2> splitmix64_pair(std::uint64_t seed) noexcept;

// directory / (data file name + ".rlog." + number zero-padded to 10 digits).
std::string rlog_segment_path(const std::string& directory, const std::string& data_file_name,
                              std::uint64_t number);

// The segment number that a file name carries, or none when the name is not a segment of this data
// file: the rest after "<data file name>.rlog." must be decimal digits (an optional leading "+"),
// non-empty, and fit 64 bits.
std::optional<std::uint64_t> rlog_segment_number_of(const std::string& name,
                                                    const std::string& data_file_name);

// The segment paths of the directory in the order of their numbers (names of one number by name). A
// directory that does not exist gives an empty list; one that cannot be read fails with Io.
CoreResult<std::vector<std::string>> list_rlog_segments(const std::string& directory,
                                                        const std::string& data_file_name);

struct SegmentHeaderRead {
    RlogSegmentHeader header;
    std::uint64_t file_size = 0;
    File file;  // opened read-only
};

// Opens a segment read-only and checks its header: Io when it cannot be opened or holds fewer than
// 64 bytes ("failed to fill whole buffer"); InvalidFormat "rlog segment: bad magic, expected PMRL,
// got [..]"; UnsupportedVersion; HeaderChecksumMismatch.
CoreResult<SegmentHeaderRead> read_segment_header(const std::string& path);
// The same checks on a file opened with the given O_* flags (O_RDWR to append to it).
CoreResult<SegmentHeaderRead> open_segment_checked(const std::string& path, int flags);

// Where a segment is about to write bytes to its file: a piece of a whole append, or a piece of a part of
// an append written in parts.
enum class RlogWriteKind : std::uint8_t { Append, Part };
// A function called before every piece a segment writes to its file (from whichever thread writes it); none
// by default. Crash tests set one that stops the process at a chosen write, so their kills land at an exact
// point of the log's progress rather than after a guessed time.
using RlogWriteHook = void (*)(RlogWriteKind kind);
void set_rlog_write_hook(RlogWriteHook hook) noexcept;

// One open segment being appended to.
class RlogSegment {
  public:
    // Creates the file exclusively, pre-sizes it to `capacity` bytes, writes the header and makes the
    // file and its directory entry durable. Capacity below 65536 fails with InvalidFormat before the
    // file system is touched; a file that exists already fails with Io and is left untouched; any
    // later failure removes the half-made file again and fails with Io.
    static CoreResult<RlogSegment> create(const std::string& path, const RlogSegmentHeader& header,
                                          std::uint64_t capacity);
    // Takes over an existing segment opened for writing, appending at `write_offset`.
    RlogSegment(std::string path, const RlogSegmentHeader& header, std::uint64_t write_offset,
                std::uint64_t capacity, std::shared_ptr<File> file)
        : path_(std::move(path)),
          header_(header),
          write_offset_(write_offset),
          capacity_(capacity),
          file_(std::move(file)) {}

    // Writes the bytes at the write offset and returns the LSN of their first byte. Bytes that do not
    // fit the data area fail with InvalidFormat "rlog segment: append {} bytes won't fit in remaining
    // {}" and nothing is written; a failed write leaves the write offset unchanged.
    CoreResult<std::uint64_t> append(std::span<const std::uint8_t> bytes);
    // The same for pieces written one after the other as one append: the write offset moves once, after
    // the last piece is written.
    CoreResult<std::uint64_t> append(std::span<const std::vector<std::uint8_t>> pieces);

    // An append written in parts as its bytes are made, before its length is known. Each part goes at
    // data offset `at` (from the write offset on, the parts one after another); the file grows when a part
    // passes its end, up to kRlogMaxSegmentFileSize (beyond that InvalidFormat "rlog: transaction ({}
    // bytes so far) exceeds the largest log segment ({} bytes)" and nothing of the part is written). The
    // write offset stays where it is until end_parts.
    CoreResult<void> write_part(std::uint64_t at, std::span<const std::vector<std::uint8_t>> pieces);
    // The parts are complete up to data offset `end`: the write offset moves there. A file the parts grew
    // ends there (a later append finds it full), unless it was larger before they began.
    void end_parts(std::uint64_t end);
    // The parts will never be complete: the bytes they wrote from the write offset on are overwritten with
    // zeros (as far as the writes succeed) and the file keeps the size they gave it.
    void drop_parts() noexcept;

    const std::string& path() const noexcept { return path_; }
    const RlogSegmentHeader& header() const noexcept { return header_; }
    std::uint64_t base_lsn() const noexcept { return header_.base_lsn; }
    std::uint64_t write_offset() const noexcept { return write_offset_; }
    std::uint64_t capacity() const noexcept { return capacity_; }
    std::uint64_t remaining() const noexcept { return capacity_ - kRlogSegmentHeaderSize - write_offset_; }
    // The descriptor, shared so a sync can run on it while the log moves on to a new segment.
    const std::shared_ptr<File>& file() const noexcept { return file_; }

  private:
    CoreResult<std::uint64_t> append_pieces(std::span<const std::span<const std::uint8_t>> pieces);

    std::string path_;
    RlogSegmentHeader header_;
    std::uint64_t write_offset_ = 0;
    std::uint64_t capacity_ = 0;
    std::shared_ptr<File> file_;
    // Of the parts being written: the data offset their bytes reach, and the file's size before them.
    bool in_parts_ = false;
    std::uint64_t parts_end_ = 0;
    std::uint64_t capacity_before_parts_ = 0;
};

}  // namespace pelmanor
