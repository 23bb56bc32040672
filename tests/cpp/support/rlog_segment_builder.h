#pragma once
// A generator of log segment files for tests: a header whose checksum holds, committed batches of
// logged operations, and single records with any kind, length field or LSN, each ending in a checksum
// that holds. What it writes is what a hostile (or careless) hand could put beside a data file.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/storage/rlog/bytes_le.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/segment.h"
#include "core/tx/log_op.h"
#include "core/util/crc32.h"
#include "rlog_test_util.h"

namespace pelmanor::rlog_test {

class SegmentBuilder {
  public:
    SegmentBuilder(std::uint64_t number, std::uint64_t base_lsn,
                   std::uint64_t capacity = kRlogMinSegmentSize)
        : number_(number), base_(base_lsn), capacity_(capacity) {}

    // The LSN the next record gets.
    std::uint64_t next_lsn() const { return base_ + data_.size(); }
    std::uint64_t number() const { return number_; }

    // A committed batch of ready payloads; returns the LSN of its first record.
    std::uint64_t raw_batch(const std::vector<std::vector<std::uint8_t>>& payloads) {
        const Ops ops(payloads);
        const std::uint64_t start = next_lsn();
        ++sequence_;
        auto batch = build_rlog_batch(ops.view(), start, prev_commit_, sequence_, 1000 + sequence_);
        EXPECT_TRUE(batch) << batch.error().message();
        if (!batch) return start;
        data_.insert(data_.end(), batch->bytes.begin(), batch->bytes.end());
        prev_commit_ = batch->commit_lsn;
        return start;
    }

    // A committed batch of operations, archived as commit archives them.
    std::uint64_t batch(const std::vector<LogOp>& ops) {
        std::vector<std::vector<std::uint8_t>> payloads;
        for (const LogOp& op : ops) {
            auto p = encode_log_op(op);
            EXPECT_TRUE(p) << p.error().message();
            if (p) payloads.push_back(std::move(*p));
        }
        return raw_batch(payloads);
    }

    // One record of any kind with the payload given. The LSN field is the record's place unless
    // `lsn` says otherwise; the length field is the payload's length unless `stated_len` says otherwise
    // (the record still takes the room of its real payload). The checksum always holds.
    std::uint64_t record(std::uint8_t kind, std::span<const std::uint8_t> payload,
                         std::optional<std::uint64_t> lsn = std::nullopt,
                         std::optional<std::uint32_t> stated_len = std::nullopt) {
        const std::uint64_t at = next_lsn();
        const std::uint64_t total = rlog_record_size(payload.size());
        std::vector<std::uint8_t> rec(total, 0);
        rec[0] = kind;
        rlog_bytes::put_u32(rec.data() + 2, stated_len.value_or(static_cast<std::uint32_t>(payload.size())));
        rlog_bytes::put_u64(rec.data() + 8, lsn.value_or(at));
        std::copy(payload.begin(), payload.end(), rec.begin() + kRlogRecordHeaderSize);
        rlog_bytes::put_u32(rec.data() + total - 4, crc32_ieee(rec.data(), total - 4));
        data_.insert(data_.end(), rec.begin(), rec.end());
        return at;
    }

    // Raw bytes at the end of the data (a torn write, say).
    void raw(std::span<const std::uint8_t> bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }

    std::vector<std::uint8_t> bytes() const {
        RlogSegmentHeader h;
        h.segment_number = number_;
        h.base_lsn = base_;
        h.creation_time = 1;
        h.identity1 = 2;
        h.identity2 = 3;
        const auto head = h.encode();
        std::vector<std::uint8_t> out(head.begin(), head.end());
        out.insert(out.end(), data_.begin(), data_.end());
        if (out.size() < capacity_) out.resize(capacity_, 0);
        return out;
    }

    // Writes the segment to `directory`/`name`, or to its usual name when `name` is empty.
    std::string write(const std::string& directory, const std::string& data_file_name,
                      const std::string& name = {}) const {
        const std::string path = name.empty() ? rlog_segment_path(directory, data_file_name, number_)
                                              : directory + "/" + name;
        auto f = File::open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_TRUE(f) << path;
        if (f) {
            const auto b = bytes();
            EXPECT_TRUE(f->write_all_at(b.data(), b.size(), 0));
        }
        return path;
    }

  private:
    std::uint64_t number_;
    std::uint64_t base_;
    std::uint64_t capacity_;
    std::vector<std::uint8_t> data_;
    std::uint64_t prev_commit_ = 0;
    std::uint64_t sequence_ = 0;
};

}  // namespace pelmanor::rlog_test
