/*
 * Names, creates, reads and fills the files that hold the log. A file is a checksummed header
 * followed by a data area, and a byte's LSN is the header's base LSN plus its offset in that area.
 * Bytes enter either through append, which needs room for the whole batch up front, or through
 * write_part calls that may enlarge the file and are closed by end_parts or undone by drop_parts.
 * Both ways move the write offset only once the bytes are written. The segment takes no lock
 * itself, so its callers must serialise these calls.
 */
#include "core/storage/rlog/segment.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "core/storage/rlog/bytes_le.h"
#include "core/util/crc32.h"
#include "core/util/utf8.h"

namespace pelmanor {

using namespace rlog_bytes;

namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'P', 'M', 'R', 'L'};

// Process-wide and null by default. Relaxed order is enough for the pointer alone; data that a
// hook uses needs its own synchronisation.
std::atomic<RlogWriteHook> write_hook{nullptr};

// Runs before each piece of an append or a part. Header writes and the zeroing in drop_parts do
// not pass through here.
void before_write(RlogWriteKind kind) {
    if (const RlogWriteHook hook = write_hook.load(std::memory_order_relaxed)) hook(kind);
}

}  // namespace

void set_rlog_write_hook(RlogWriteHook hook) noexcept { write_hook.store(hook, std::memory_order_relaxed); }

std::array<std::uint8_t, kRlogSegmentHeaderSize> RlogSegmentHeader::encode() const noexcept {
    // Zero-filling matters: bytes 32 to 39 are not set below but lie under the checksum, so they
    // must have a fixed value.
    std::array<std::uint8_t, kRlogSegmentHeaderSize> out{};
    std::copy(kMagic.begin(), kMagic.end(), out.begin());
    put_u32(out.data() + 4, kRlogSegmentVersion);
    put_u64(out.data() + 8, segment_number);
    put_u64(out.data() + 16, base_lsn);
    put_u64(out.data() + 24, creation_time);
    put_u64(out.data() + 40, identity1);
    put_u64(out.data() + 48, identity2);
    // Must come last, since it covers the first 56 bytes, magic and version included.
    put_u32(out.data() + 56, crc32_ieee(out.data(), 56));
    return out;
}

CoreResult<RlogSegmentHeader> RlogSegmentHeader::decode(
    std::span<const std::uint8_t, kRlogSegmentHeaderSize> b) {
    if (!std::equal(kMagic.begin(), kMagic.end(), b.begin())) {
        return core_fail(CoreError::invalid_format(fmt::format(
            "rlog segment: bad magic, expected PMRL, got [{}, {}, {}, {}]", b[0], b[1], b[2], b[3])));
    }
    const std::uint32_t version = get_u32(b.data() + 4);
    // Tested before the checksum, so a file of another version is reported as such and not as a
    // damaged header.
    if (version != kRlogSegmentVersion) return core_fail(CoreError::unsupported_version(version));
    if (crc32_ieee(b.data(), 56) != get_u32(b.data() + 56))
        return core_fail(CoreError::header_checksum_mismatch());
    RlogSegmentHeader h;
    h.segment_number = get_u64(b.data() + 8);
    h.base_lsn = get_u64(b.data() + 16);
    h.creation_time = get_u64(b.data() + 24);
    h.identity1 = get_u64(b.data() + 40);
    h.identity2 = get_u64(b.data() + 48);
    return h;
}

std::uint64_t rlog_wall_clock_ns() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before the epoch gives a negative count, which would turn into a huge unsigned
    // number; it becomes 0.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// A pure function of the seed: the state advances by a fixed odd step and each output is a mix of
// the new state. Unsigned arithmetic wraps by design here.
std::array<std::uint64_t, 2> splitmix64_pair(std::uint64_t seed) noexcept {
    std::array<std::uint64_t, 2> out{};
    std::uint64_t state = seed;
    for (auto& v : out) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        v = z ^ (z >> 31);
    }
    return out;
}

RlogSegmentHeader RlogSegmentHeader::fresh(std::uint64_t segment_number, std::uint64_t base_lsn) {
    RlogSegmentHeader h;
    h.segment_number = segment_number;
    h.base_lsn = base_lsn;
    h.creation_time = rlog_wall_clock_ns();
    const auto ids = splitmix64_pair(rlog_wall_clock_ns());
    h.identity1 = ids[0];
    h.identity2 = ids[1];
    return h;
}

std::string rlog_segment_path(const std::string& directory, const std::string& data_file_name,
                              std::uint64_t number) {
    // Padded to ten digits, so 7 ends in "0000000007". Longer numbers are not cut, which is why
    // listing compares numbers and not text.
    const std::string name = fmt::format("{}.rlog.{:010}", data_file_name, number);
    if (directory.empty()) return name;
    return (std::filesystem::path(directory) / name).string();
}

// Accepts more than rlog_segment_path produces: any count of digits and one leading plus sign.
// Anything else, including a prefix with no digits after it, is no segment name.
std::optional<std::uint64_t> rlog_segment_number_of(const std::string& name,
                                                    const std::string& data_file_name) {
    const std::string prefix = data_file_name + ".rlog.";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (!is_valid_utf8(name)) return std::nullopt;
    std::size_t i = prefix.size();
    if (name[i] == '+') ++i;
    if (i == name.size()) return std::nullopt;
    std::uint64_t n = 0;
    for (; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Refuses a digit that would overflow, before multiplying. With n at 1844674407370955161 a
        // next digit of 5 passes and gives exactly UINT64_MAX, while 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

CoreResult<std::vector<std::string>> list_rlog_segments(const std::string& directory,
                                                        const std::string& data_file_name) {
    if (directory.find('\0') != std::string::npos) {
        return core_fail(CoreError::io_message("file name contained an unexpected NUL byte"));
    }
    const std::string dir = directory.empty() ? std::string(".") : directory;
    auto exists = path_exists(dir);
    // A directory that is missing or cannot be checked counts as having no segments; only a
    // failure to list it is an error.
    if (!exists || !*exists) return std::vector<std::string>{};
    auto names = list_dir(dir);
    if (!names) return core_fail(std::move(names.error()));
    // Numbers decide the order: by text, "rlog.9" would follow "rlog.10". Names of one number (which
    // only a hand-made file can give) keep a fixed order for the reader to refuse.
    std::vector<std::pair<std::uint64_t, std::string>> numbered;
    for (const auto& name : *names) {
        if (auto n = rlog_segment_number_of(name, data_file_name)) numbered.emplace_back(*n, name);
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> out;
    out.reserve(numbered.size());
    // Joined to the directory as given, not to ".", so with an empty directory the result is the
    // bare name, just as rlog_segment_path builds it.
    for (auto& [n, name] : numbered) out.push_back((std::filesystem::path(directory) / name).string());
    return out;
}

CoreResult<SegmentHeaderRead> open_segment_checked(const std::string& path, int flags) {
    auto file = File::open(path, flags);
    if (!file) return core_fail(std::move(file.error()));
    std::array<std::uint8_t, kRlogSegmentHeaderSize> bytes{};
    if (auto r = file->read_exact_at(bytes.data(), bytes.size(), 0); !r)
        return core_fail(std::move(r.error()));
    auto header = RlogSegmentHeader::decode(bytes);
    if (!header) return core_fail(std::move(header.error()));
    auto size = file->size();
    if (!size) return core_fail(std::move(size.error()));
    // The open file goes back with the header, so a caller can go on with the very descriptor that
    // was checked.
    return SegmentHeaderRead{*header, *size, std::move(*file)};
}

CoreResult<SegmentHeaderRead> read_segment_header(const std::string& path) {
    return open_segment_checked(path, O_RDONLY);
}

CoreResult<RlogSegment> RlogSegment::create(const std::string& path, const RlogSegmentHeader& header,
                                            std::uint64_t capacity) {
    if (capacity < kRlogMinSegmentSize) {
        return core_fail(CoreError::invalid_format(
            fmt::format("rlog segment: capacity {} below minimum {}", capacity, kRlogMinSegmentSize)));
    }
    // O_EXCL makes an existing file an error, so the removal on failure below can only hit a file
    // made by this call.
    auto opened = File::open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (!opened) return core_fail(std::move(opened.error()));
    auto file = std::make_shared<File>(std::move(*opened));

    const auto bytes = header.encode();
    auto made = [&]() -> CoreResult<void> {
        if (auto r = file->allocate(capacity); !r) return r;
        if (auto r = file->write_all_at(bytes.data(), bytes.size(), 0); !r) return r;
        // The size, the header and the directory entry must all survive a crash before the first
        // commit in this segment is acknowledged.
        if (auto r = file->sync(); !r) return r;
        return sync_dir(std::filesystem::path(path).parent_path().string());
    }();
    // Leaving the file would block a retry: Rlog::roll_locked keeps its segment number when this
    // fails, and O_EXCL would then refuse the same path.
    if (!made) {
        (void)file->close();
        (void)remove_file(path);
        return core_fail(std::move(made.error()));
    }
    return RlogSegment(path, header, 0, capacity, std::move(file));
}

CoreResult<std::uint64_t> RlogSegment::append(std::span<const std::uint8_t> bytes) {
    return append_pieces(std::span<const std::span<const std::uint8_t>>(&bytes, 1));
}

CoreResult<std::uint64_t> RlogSegment::append(std::span<const std::vector<std::uint8_t>> pieces) {
    // The views borrow the callers' buffers, which must stay unchanged until the write returns.
    std::vector<std::span<const std::uint8_t>> views(pieces.begin(), pieces.end());
    return append_pieces(views);
}

// Returns the LSN of the first byte: with base LSN 1000 and write offset 200, a 50-byte append
// returns 1200 and leaves the offset at 250. The fit is checked before anything is written, and a
// failed write leaves the offset alone, so the next append starts at the same place.
CoreResult<std::uint64_t> RlogSegment::append_pieces(std::span<const std::span<const std::uint8_t>> pieces) {
    std::uint64_t size = 0;
    for (const auto& piece : pieces) size += piece.size();
    const std::uint64_t room = remaining();
    if (size > room) {
        return core_fail(CoreError::invalid_format(
            fmt::format("rlog segment: append {} bytes won't fit in remaining {}", size, room)));
    }
    std::uint64_t at = kRlogSegmentHeaderSize + write_offset_;
    for (const auto& piece : pieces) {
        before_write(RlogWriteKind::Append);
        if (auto r = file_->write_all_at(piece.data(), piece.size(), at); !r) return core_fail(std::move(r.error()));
        at += piece.size();
    }
    const std::uint64_t lsn = header_.base_lsn + write_offset_;
    write_offset_ += size;
    return lsn;
}

CoreResult<void> RlogSegment::write_part(std::uint64_t at, std::span<const std::vector<std::uint8_t>> pieces) {
    // The first part of a batch records where it starts and how large the file was, for end_parts
    // and drop_parts. The write offset stays at the batch's start until end_parts.
    if (!in_parts_) {
        in_parts_ = true;
        parts_end_ = write_offset_;
        capacity_before_parts_ = capacity_;
    }
    std::uint64_t size = 0;
    for (const auto& piece : pieces) size += piece.size();
    const std::uint64_t end = kRlogSegmentHeaderSize + at + size;
    if (end > capacity_) {
        if (end > kRlogMaxSegmentFileSize) {
            return core_fail(CoreError::invalid_format(
                fmt::format("rlog: transaction ({} bytes so far) exceeds the largest log segment ({} bytes)",
                            at + size - write_offset_, kRlogMaxSegmentFileSize)));
        }
        // Grown by a quarter at a time (at least 64 MiB), so a long append grows the file a few dozen times.
        const std::uint64_t step = std::max<std::uint64_t>(std::uint64_t{64} << 20, capacity_ / 4);
        // From 1 GiB the step is 256 MiB, from 128 MiB it is the 64 MiB minimum. A part reaching
        // further than the step sets the size itself, and the file limit caps the result.
        const std::uint64_t grown = std::min(kRlogMaxSegmentFileSize, std::max(end, capacity_ + step));
        if (auto r = file_->allocate(grown); !r) return core_fail(std::move(r.error()));
        capacity_ = grown;
    }
    // Raised before the writes, so that drop_parts also clears a part that failed halfway.
    parts_end_ = std::max(parts_end_, at + size);
    // A write per piece: one vectored write of a part's hundred-odd pieces was measured to take several
    // times the kernel time of the same bytes written piece by piece.
    for (std::uint64_t off = kRlogSegmentHeaderSize + at; const auto& piece : pieces) {
        before_write(RlogWriteKind::Part);
        if (auto r = file_->write_all_at(piece.data(), piece.size(), off); !r) return r;
        off += piece.size();
    }
    // The final sync then finds most of a long append on its way to the device already.
    file_->start_writeback(kRlogSegmentHeaderSize + at, size);
    return {};
}

// Takes the batch's end as a data-area offset and makes its bytes part of the segment. Every part
// must be written by then. If the file grew from 64 to 128 MiB and the batch ends at 100 MiB,
// header included, it is cut to 100 MiB.
void RlogSegment::end_parts(std::uint64_t end) {
    const std::uint64_t size = kRlogSegmentHeaderSize + end;
    if (in_parts_ && capacity_ > capacity_before_parts_ && size < capacity_) {
        // Cutting away room nothing was written to; should it fail, the room simply stays.
        const std::uint64_t keep = std::max(size, capacity_before_parts_);
        if (file_->truncate(keep)) capacity_ = keep;
    }
    write_offset_ = end;
    in_parts_ = false;
}

// Zeroes from the unmoved write offset to the furthest part, so no records of the abandoned batch
// stay behind a later, shorter one. 150000 bytes go as 65536, 65536 and 18928. The thread writing
// parts must have ended first, as Rlog::append_built ensures, or it could write again after the
// zeroing. A failed write ends the clearing early without a report, and a grown capacity is kept.
void RlogSegment::drop_parts() noexcept {
    static constexpr std::array<std::uint8_t, 65536> kZeros{};
    for (std::uint64_t off = write_offset_; in_parts_ && off < parts_end_;) {
        const std::uint64_t n = std::min<std::uint64_t>(parts_end_ - off, kZeros.size());
        if (!file_->write_all_at(kZeros.data(), n, kRlogSegmentHeaderSize + off)) break;
        off += n;
    }
    in_parts_ = false;
}

}  // namespace pelmanor
