#include "core/storage/rlog/record.h"

#include <fmt/format.h>

#include "core/storage/rlog/bytes_le.h"
#include "core/util/crc32.h"

namespace pelmanor {

using namespace rlog_bytes;

CoreResult<std::uint64_t> write_rlog_record(std::vector<std::uint8_t>& buf, RlogRecordKind kind,
                                            std::uint64_t lsn, std::span<const std::uint8_t> payload) {
    if (payload.size() > kRlogMaxPayload) {
        return core_fail(CoreError::invalid_format(
            fmt::format("rlog: payload {} exceeds max {}", payload.size(), kRlogMaxPayload)));
    }
    const std::uint64_t total = rlog_record_size(payload.size());
    const std::size_t start = buf.size();
    buf.resize(start + total, 0);
    std::uint8_t* rec = buf.data() + start;
    rec[0] = static_cast<std::uint8_t>(kind);
    put_u32(rec + 2, static_cast<std::uint32_t>(payload.size()));
    put_u64(rec + 8, lsn);
    if (!payload.empty()) std::memcpy(rec + kRlogRecordHeaderSize, payload.data(), payload.size());
    put_u32(rec + total - 4, crc32_ieee(rec, total - 4));
    return total;
}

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

CoreResult<RlogBatch> build_rlog_batch(RlogOpPayloads ops, std::uint64_t start_lsn,
                                       std::uint64_t prev_commit_lsn, std::uint64_t sequence,
                                       std::uint64_t commit_time) {
    RlogBatch batch;
    std::uint64_t reserve = kRlogCommitRecordSize;
    for (const auto& op : ops) reserve += rlog_record_size(op.size());
    if (reserve <= kRlogMaxPayload * 4) batch.bytes.reserve(reserve);

    std::uint64_t lsn = start_lsn;
    for (const auto& op : ops) {
        auto size = write_rlog_record(batch.bytes, RlogRecordKind::Op, lsn, op);
        if (!size) return core_fail(std::move(size.error()));
        lsn += *size;
    }
    CommitRecord commit{prev_commit_lsn, sequence, commit_time,
                        crc32_ieee(batch.bytes.data(), batch.bytes.size())};
    const auto payload = commit.encode();
    auto size = write_rlog_record(batch.bytes, RlogRecordKind::Commit, lsn, payload);
    if (!size) return core_fail(std::move(size.error()));
    batch.commit_lsn = lsn;
    return batch;
}

}  // namespace pelmanor
