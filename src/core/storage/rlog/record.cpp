/*
 * Turns operation payloads into checksummed log records and strings them into one commit batch.
 * Payloads go through add_op, or arrive already framed through add_framed, and each record's LSN
 * is the previous one plus that record's size. The batch checksum runs beside this:
 * fold_last_piece takes in Op bytes a stretch at a time, and finish stores the result in the
 * Commit record. Bytes must be folded before their piece is spilled or a Commit record joins them,
 * so folding comes before both steps.
 */
#include "core/storage/rlog/record.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/storage/rlog/bytes_le.h"
#include "core/util/crc32.h"

namespace pelmanor {

using namespace rlog_bytes;

CoreError rlog_payload_too_long(std::uint64_t payload_len) {
    return CoreError::invalid_format(fmt::format("rlog: payload {} exceeds max {}", payload_len, kRlogMaxPayload));
}

// Lays out the record in place and checksums it last, once header and padding are settled. A
// 5-byte payload gives total 32: the payload ends at 21, bytes 21 to 27 are zeroed and the CRC
// fills 28 to 31. The LSN lies under the CRC too.
void frame_rlog_record(std::uint8_t* rec, RlogRecordKind kind, std::uint64_t lsn,
                       std::span<const std::uint8_t> payload) noexcept {
    const std::uint64_t total = rlog_record_size(payload.size());
    rec[0] = static_cast<std::uint8_t>(kind);
    rec[1] = 0;
    put_u32(rec + 2, static_cast<std::uint32_t>(payload.size()));
    rec[6] = 0;
    rec[7] = 0;
    put_u64(rec + 8, lsn);
    // An empty payload may come with a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (!payload.empty()) std::memcpy(rec + kRlogRecordHeaderSize, payload.data(), payload.size());
    const std::uint64_t padded = kRlogRecordHeaderSize + payload.size();
    std::memset(rec + padded, 0, total - 4 - padded);
    put_u32(rec + total - 4, crc32_ieee(rec, total - 4));
}

CoreResult<std::uint64_t> write_rlog_record(std::vector<std::uint8_t>& buf, RlogRecordKind kind,
                                            std::uint64_t lsn, std::span<const std::uint8_t> payload) {
    // Checked before the resize, so a refused payload leaves the buffer as it was.
    if (payload.size() > kRlogMaxPayload) return core_fail(rlog_payload_too_long(payload.size()));
    const std::uint64_t total = rlog_record_size(payload.size());
    const std::size_t start = buf.size();
    buf.resize(start + total);
    frame_rlog_record(buf.data() + start, kind, lsn, payload);
    return total;
}

// Fields sit at offsets 0, 8, 16 and 24, filling the 28 bytes; decode must read the same offsets.
std::array<std::uint8_t, kRlogCommitPayloadSize> CommitRecord::encode() const noexcept {
    std::array<std::uint8_t, kRlogCommitPayloadSize> out{};
    put_u64(out.data(), prev_commit_lsn);
    put_u64(out.data() + 8, sequence);
    put_u64(out.data() + 16, commit_time);
    put_u32(out.data() + 24, batch_crc);
    return out;
}

CommitRecord CommitRecord::decode(std::span<const std::uint8_t, kRlogCommitPayloadSize> bytes) noexcept {
    CommitRecord c;
    c.prev_commit_lsn = get_u64(bytes.data());
    c.sequence = get_u64(bytes.data() + 8);
    c.commit_time = get_u64(bytes.data() + 16);
    c.batch_crc = get_u32(bytes.data() + 24);
    return c;
}

// Returns the LSN the record was given, not its size. The counters advance only after the record
// is written, so a failure leaves them at the end of the last good record.
CoreResult<std::uint64_t> RlogBatchBuilder::add(RlogRecordKind kind, std::span<const std::uint8_t> payload) {
    const std::uint64_t total = rlog_record_size(payload.size());
    if (payload.size() > kRlogMaxPayload) {
        std::vector<std::uint8_t> none;
        return write_rlog_record(none, kind, lsn_, payload);  // the error, nothing added
    }
    // The batch checksum takes in the Op records a whole piece at a time (the long runs checksum fastest):
    // a piece when the next one starts, the last one in finish(), before the Commit record joins it.
    if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < total) {
        if (kind == RlogRecordKind::Op) fold_last_piece();
        if (auto started = next_piece(total); !started) return core_fail(std::move(started.error()));
    }
    std::vector<std::uint8_t>& piece = pieces_.back();
    auto size = write_rlog_record(piece, kind, lsn_, payload);
    if (!size) return size;
    const std::uint64_t at = lsn_;
    lsn_ += *size;
    size_ += *size;
    held_ += *size;
    return at;
}

// Continues the running CRC from folded_ to the piece's end. Calling it twice adds nothing the
// second time, since folded_ then equals the size.
void RlogBatchBuilder::fold_last_piece() {
    if (pieces_.empty()) return;
    const std::vector<std::uint8_t>& last = pieces_.back();
    op_crc_ = crc32_ieee(last.data() + folded_, last.size() - folded_, op_crc_);
    folded_ = last.size();
}

CoreResult<void> RlogBatchBuilder::spill_if_due() {
    if (spill_ && held_ >= kSpillAfter) {
        // A failed spill returns before the counters change, so spilled_ counts only bytes the
        // spill accepted.
        if (auto spilled = spill_(pieces_); !spilled) return spilled;
        spilled_ += held_;
        held_ = 0;
        for (auto& piece : pieces_) {
            piece.clear();
            // Only standard 64 KiB buffers are kept for reuse; larger ones, and those the spill
            // moved out, are dropped.
            if (piece.capacity() == kPiece) spare_.push_back(std::move(piece));
        }
        pieces_.clear();
    }
    return {};
}

CoreResult<void> RlogBatchBuilder::next_piece(std::uint64_t total) {
    if (auto spilled = spill_if_due(); !spilled) return spilled;
    folded_ = 0;
    if (total <= kPiece && !spare_.empty()) {
        pieces_.push_back(std::move(spare_.back()));
        spare_.pop_back();
        return {};
    }
    pieces_.emplace_back().reserve(std::max<std::uint64_t>(kPiece, total));
    return {};
}

CoreResult<void> RlogBatchBuilder::add_framed(std::vector<std::uint8_t> records, std::uint32_t crc) {
    if (records.empty()) return {};
    fold_last_piece();
    if (auto spilled = spill_if_due(); !spilled) return spilled;
    const std::uint64_t size = records.size();
    pieces_.push_back(std::move(records));
    // Combining needs the length of the second run as well as its CRC. Setting folded_ to that
    // size keeps a later fold from counting these bytes again.
    op_crc_ = crc32_ieee_combine(op_crc_, crc, size);
    folded_ = size;
    lsn_ += size;
    size_ += size;
    held_ += size;
    return {};
}

CoreResult<void> RlogBatchBuilder::add_op(std::span<const std::uint8_t> payload) {
    auto added = add(RlogRecordKind::Op, payload);
    if (!added) return core_fail(std::move(added.error()));
    return {};
}

CoreResult<void> RlogBatchBuilder::finish(std::uint64_t prev_commit_lsn, std::uint64_t sequence,
                                          std::uint64_t commit_time) {
    // Folding first leaves the Commit record's own bytes out of batch_crc.
    fold_last_piece();
    const CommitRecord commit{prev_commit_lsn, sequence, commit_time, op_crc_};
    const auto payload = commit.encode();
    auto added = add(RlogRecordKind::Commit, payload);
    if (!added) return core_fail(std::move(added.error()));
    commit_lsn_ = *added;
    return {};
}

CoreResult<RlogBatch> build_rlog_batch(RlogOpPayloads ops, std::uint64_t start_lsn,
                                       std::uint64_t prev_commit_lsn, std::uint64_t sequence,
                                       std::uint64_t commit_time) {
    // Without a spill, pieces() still holds the whole batch. Payloads of 5 and 20 bytes make
    // records of 32 and 40, so the Commit record lies at start_lsn + 72 and the batch is 120
    // bytes.
    RlogBatchBuilder builder(start_lsn);
    for (const auto& op : ops) {
        if (auto added = builder.add_op(op); !added) return core_fail(std::move(added.error()));
    }
    if (auto done = builder.finish(prev_commit_lsn, sequence, commit_time); !done)
        return core_fail(std::move(done.error()));
    RlogBatch batch;
    batch.bytes.reserve(builder.size());
    for (const auto& piece : builder.pieces()) batch.bytes.insert(batch.bytes.end(), piece.begin(), piece.end());
    batch.commit_lsn = builder.commit_lsn();
    return batch;
}

}  // namespace pelmanor
