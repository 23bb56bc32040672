#pragma once
// Records of the logical log and the commit batch built from a transaction's operations.
//
// A record starts at a data-area offset that is a multiple of 8:
//   0 kind (1 Op, 2 Commit, 3 Skip) | 1 zero | 2-5 payload_len u32 | 6-7 zero | 8-15 LSN u64 |
//   payload | zero padding to a multiple of 8 | CRC-32 of everything before it (last 4 bytes).
// A batch is one Op record per operation followed by one 48-byte Commit record, in one segment.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/graph/core_error.h"

namespace pelmanor {

enum class RlogRecordKind : std::uint8_t { Op = 1, Commit = 2, Skip = 3 };

inline constexpr std::uint64_t kRlogMaxPayload = 16777216;  // 16 MiB
inline constexpr std::uint64_t kRlogRecordHeaderSize = 16;
inline constexpr std::uint64_t kRlogCommitPayloadSize = 28;
inline constexpr std::uint64_t kRlogCommitRecordSize = 48;

// Total bytes of a record with this payload length: header, payload, padding and checksum.
constexpr std::uint64_t rlog_record_size(std::uint64_t payload_len) noexcept {
    return (payload_len + 27) / 8 * 8;
}

// Appends one record to `buf` and returns its total size. A payload longer than 16 MiB fails with
// InvalidFormat "rlog: payload {} exceeds max {}" and appends nothing.
CoreResult<std::uint64_t> write_rlog_record(std::vector<std::uint8_t>& buf, RlogRecordKind kind,
                                            std::uint64_t lsn, std::span<const std::uint8_t> payload);

// Writes one record at `out`, which has rlog_record_size(payload.size()) bytes of room (padding zeroed
// here); the payload is at most 16 MiB (callers check it: write_rlog_record refuses a longer one).
void frame_rlog_record(std::uint8_t* out, RlogRecordKind kind, std::uint64_t lsn,
                       std::span<const std::uint8_t> payload) noexcept;

// The error of a payload longer than 16 MiB.
CoreError rlog_payload_too_long(std::uint64_t payload_len);

// The 28-byte payload of a Commit record.
struct CommitRecord {
    std::uint64_t prev_commit_lsn = 0;  // LSN of the log's previous Commit record, 0 when none
    std::uint64_t sequence = 0;         // transaction sequence number
    std::uint64_t commit_time = 0;      // packed commit timestamp
    std::uint32_t batch_crc = 0;        // CRC-32 of all Op record bytes of the batch

    std::array<std::uint8_t, kRlogCommitPayloadSize> encode() const noexcept;
    static CommitRecord decode(std::span<const std::uint8_t, kRlogCommitPayloadSize> bytes) noexcept;
    bool operator==(const CommitRecord&) const = default;
};

// One transaction's operations as they go to the log: already-serialized operation payloads.
using RlogOpPayloads = std::span<const std::span<const std::uint8_t>>;

struct RlogBatch {
    std::vector<std::uint8_t> bytes;
    std::uint64_t commit_lsn = 0;  // LSN of the Commit record; the batch ends at commit_lsn + 48
};

// A batch built record by record, in pieces of 64 KiB (a record longer than that has a piece of its own):
// no one buffer of the whole batch grows (and is copied) as it fills, and a small transaction's batch
// takes a small piece from the heap rather than a mapping of its own.
//
// A builder given a spill hands its finished pieces (their share of the batch checksum taken in) to it
// whenever they pass kSpillAfter bytes, and reuses the buffers the spill leaves it (a spill may move a
// piece's buffer out and keep it): a batch of any size then holds at most about that much in memory
// beside what the spill keeps, and pieces() keeps only what was not handed over yet.
class RlogBatchBuilder {
  public:
    static constexpr std::size_t kPiece = std::size_t{1} << 16;
    static constexpr std::uint64_t kSpillAfter = std::uint64_t{8} << 20;
    using Spill = std::function<CoreResult<void>(std::vector<std::vector<std::uint8_t>>& pieces)>;

    explicit RlogBatchBuilder(std::uint64_t start_lsn, Spill spill = {})
        : spill_(std::move(spill)), lsn_(start_lsn) {}

    // One Op record; a payload longer than 16 MiB fails as write_rlog_record does and adds nothing.
    CoreResult<void> add_op(std::span<const std::uint8_t> payload);
    // Op records framed elsewhere (on other threads), back to back from next_lsn() on, with the CRC-32 of
    // their bytes: the buffer becomes a piece of the batch as it is, and the batch checksum takes the
    // records in from their CRC without reading them again. The batch is the same bytes as had each
    // payload been given to add_op.
    CoreResult<void> add_framed(std::vector<std::uint8_t> records, std::uint32_t crc);
    // The Commit record that ends the batch, after which nothing more is added.
    CoreResult<void> finish(std::uint64_t prev_commit_lsn, std::uint64_t sequence, std::uint64_t commit_time);

    // Bytes of the whole batch so far, spilled ones included.
    std::uint64_t size() const noexcept { return size_; }
    // Bytes handed to the spill so far: the batch's first bytes.
    std::uint64_t spilled() const noexcept { return spilled_; }
    std::uint64_t commit_lsn() const noexcept { return commit_lsn_; }
    // The LSN the next record gets.
    std::uint64_t next_lsn() const noexcept { return lsn_; }
    const std::vector<std::vector<std::uint8_t>>& pieces() const noexcept { return pieces_; }

  private:
    CoreResult<std::uint64_t> add(RlogRecordKind kind, std::span<const std::uint8_t> payload);
    // Starts a piece with room for `total` bytes, first spilling the finished ones when they are enough.
    CoreResult<void> next_piece(std::uint64_t total);
    // Hands the finished pieces to the spill when they are enough.
    CoreResult<void> spill_if_due();
    // Takes the last piece's bytes not yet in the batch checksum into it.
    void fold_last_piece();

    Spill spill_;
    std::vector<std::vector<std::uint8_t>> pieces_;
    std::vector<std::vector<std::uint8_t>> spare_;  // emptied buffers of spilled pieces
    std::uint64_t held_ = 0;                        // bytes in pieces_
    std::uint64_t spilled_ = 0;
    std::uint64_t lsn_;
    std::uint64_t size_ = 0;
    std::uint64_t commit_lsn_ = 0;
    std::uint32_t op_crc_ = 0;  // of the Op records' bytes before the last piece's unfolded ones
    std::size_t folded_ = 0;    // bytes of the last piece in op_crc_
};

// Builds a batch whose first record gets LSN `start_lsn`: one Op record per payload in order, then
// the Commit record carrying the previous Commit LSN, the sequence number, the commit time and the
// CRC-32 of all Op record bytes.
CoreResult<RlogBatch> build_rlog_batch(RlogOpPayloads ops, std::uint64_t start_lsn,
                                       std::uint64_t prev_commit_lsn, std::uint64_t sequence,
                                       std::uint64_t commit_time);

}  // namespace pelmanor
