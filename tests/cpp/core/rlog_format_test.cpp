// Byte layouts of the logical log: records, commit batches, segment headers, names and listing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/storage/rlog/bytes_le.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/segment.h"
#include "core/util/crc32.h"
#include "rlog_test_util.h"

namespace pelmanor {
namespace {

using rlog_test::ScratchDir;

// Turns each pair of hex digits into one byte, so "0a1b" gives {0x0a, 0x1b}. A lone last digit is
// dropped by the i + 1 bound, and a pair that does not start with a hex digit makes std::stoul
// throw. The golden tests below use it to spell out expected bytes.
std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A record is a 16-byte header, the payload, zero padding and a 4-byte checksum, rounded up to a
// multiple of 8. A payload of 4 gives 16 + 4 + 4 = 24 with no padding, while 5 gives 25, rounded
// up to 32.
TEST(RlogRecord, SizesAndAlignment) {
    struct Case {
        std::uint64_t payload, total;
    };
    for (const Case c : {Case{0, 24}, Case{1, 24}, Case{4, 24}, Case{5, 32}, Case{28, 48}, Case{84, 104},
                         Case{88, 112}, Case{kRlogMaxPayload, kRlogMaxPayload + 24}}) {
        EXPECT_EQ(rlog_record_size(c.payload), c.total) << c.payload;
        EXPECT_EQ(c.total % 8, 0u);
    }
    std::vector<std::uint8_t> buf;
    for (std::uint64_t len : {0u, 84u, 88u, 3u}) {
        // The buffer length before each write also serves as the record's LSN, since LSNs count
        // bytes. The records written here take 24, 104, 112 and 24 bytes, so they start at 0, 24,
        // 128 and 240.
        const std::size_t before = buf.size();
        std::vector<std::uint8_t> payload(len, 0xAB);
        auto size = write_rlog_record(buf, RlogRecordKind::Op, before, payload);
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, rlog_record_size(len));
        EXPECT_EQ(buf.size() - before, *size);
    }
}

TEST(RlogRecord, GoldenBytes) {
    std::vector<std::uint8_t> buf;
    const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
    ASSERT_TRUE(write_rlog_record(buf, RlogRecordKind::Op, 0x0102030405060708ULL, abc));
    // Little-endian throughout: kind 01 at byte 0, payload length 3 at bytes 2-5, the LSN at bytes
    // 8-15, then "abc", one padding byte (16 + 3 + 4 = 23, rounded up to 24) and the checksum in
    // the last four bytes.
    EXPECT_EQ(buf, from_hex("01000300000000000807060504030201616263004c0099ab"));
}

TEST(RlogRecord, PayloadLimit) {
    // The two bytes already in the buffer show that a refused write leaves earlier content alone
    // and does not leave half a record behind.
    std::vector<std::uint8_t> buf{9, 9};
    std::vector<std::uint8_t> payload(kRlogMaxPayload + 1, 1);
    auto too_big = write_rlog_record(buf, RlogRecordKind::Op, 0, payload);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().message(), "invalid format: rlog: payload 16777217 exceeds max 16777216");
    EXPECT_EQ(buf.size(), 2u);  // nothing appended
    payload.pop_back();
    auto at_max = write_rlog_record(buf, RlogRecordKind::Op, 0, payload);
    ASSERT_TRUE(at_max);
    // The returned value is the size of the record alone. The two bytes that were in the buffer
    // beforehand are not counted.
    EXPECT_EQ(*at_max, kRlogMaxPayload + 24);
}

// Fixes the bytes of the smallest useful batch. The 88-byte op makes a 112-byte record at LSN 0,
// so the Commit record has LSN 112 (0x70 in the bytes). Its 28-byte payload makes 16 + 28 + 4 = 48
// bytes without padding, which ends the batch at 160.
TEST(RlogBatch, OneOpBatchGoldenBytes) {
    std::vector<std::uint8_t> op(88);
    for (std::size_t i = 0; i < op.size(); ++i) op[i] = static_cast<std::uint8_t>(i);
    rlog_test::Ops ops({op});
    auto batch = build_rlog_batch(ops.view(), /*start_lsn=*/0, /*prev_commit_lsn=*/0, /*sequence=*/1,
                                  /*commit_time=*/0x1234);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->commit_lsn, 112u);
    EXPECT_EQ(batch->bytes.size(), 160u);  // the log's next LSN afterwards
    EXPECT_EQ(
        batch->bytes,
        from_hex(
            "01005800000000000000000000000000000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d"
            "1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c"
            "4d4e4f505152535455565700000000d829266302001c0000000000700000000000000000000000000000000100000000"
            "00"
            "000034120000000000001cdf44216f3c4d2f"));
    // Skips the Op record (112) and the Commit record's own header (16) to reach the 28-byte
    // payload: previous commit LSN, sequence and commit time of 8 bytes each, then the batch
    // checksum of 4. The stored bytes 1c df 44 21 read back as 0x2144df1c.
    const auto commit = CommitRecord::decode(std::span(batch->bytes).subspan(112 + 16).first<28>());
    EXPECT_EQ(commit, (CommitRecord{0, 1, 0x1234, 0x2144df1c}));
}

TEST(RlogBatch, LsnsRunOnFromTheStart) {
    // Payloads of 5, 40 and 0 bytes make records of 32, 64 and 24 bytes. An empty payload is still
    // a full record with an LSN of its own.
    rlog_test::Ops ops({std::vector<std::uint8_t>(5), std::vector<std::uint8_t>(40), {}});
    auto batch = build_rlog_batch(ops.view(), 1000, 888, 7, 9);
    ASSERT_TRUE(batch);
    // 32 + 64 + 24 bytes of Op records, then the Commit record.
    EXPECT_EQ(batch->commit_lsn, 1000u + 32 + 64 + 24);
    EXPECT_EQ(batch->bytes.size(), 32u + 64 + 24 + 48);
    const std::uint8_t* b = batch->bytes.data();
    // Each pair is an offset in the batch and the LSN expected there. The two differ by the start
    // LSN of 1000 for the Commit record at offset 120 as well.
    for (const auto& [off, lsn] : {std::pair{0u, 1000u}, {32u, 1032u}, {96u, 1096u}, {120u, 1120u}}) {
        EXPECT_EQ(rlog_bytes::get_u64(b + off + 8), lsn);
    }
    EXPECT_EQ(b[120], static_cast<std::uint8_t>(RlogRecordKind::Commit));
    // The Commit payload begins with the LSN of the commit before it, here the 888 passed in,
    // which chains the batches backwards.
    EXPECT_EQ(rlog_bytes::get_u64(b + 120 + 16), 888u);  // previous commit
}

TEST(RlogBatch, BuiltInPiecesChecksumsTheWholeRun) {
    // Records of several sizes over several pieces, one larger than a piece: the pieces joined are the
    // records back to back with LSNs running on, and the Commit record checksums every Op byte before it.
    const std::vector<std::size_t> sizes{300000, 5, 700000, 2 * RlogBatchBuilder::kPiece, 0, 400000, 64};
    RlogBatchBuilder builder(5000);
    std::uint64_t expected_size = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // A different fill byte for each record means that swapped, repeated or lost pieces change
        // the bytes and not only the sizes.
        std::vector<std::uint8_t> payload(sizes[i], static_cast<std::uint8_t>(i + 1));
        ASSERT_TRUE(builder.add_op(payload));
        expected_size += rlog_record_size(sizes[i]);
    }
    std::vector<std::uint8_t> too_long(kRlogMaxPayload + 1);
    // The size and commit LSN checks after finish() prove that the refused op took no room: both
    // equal the sum over the accepted payloads alone.
    EXPECT_FALSE(builder.add_op(too_long));  // refused, nothing added
    ASSERT_TRUE(builder.finish(77, 3, 99));
    EXPECT_GT(builder.pieces().size(), 2u);
    EXPECT_EQ(builder.commit_lsn(), 5000 + expected_size);
    EXPECT_EQ(builder.size(), expected_size + kRlogCommitRecordSize);

    std::vector<std::uint8_t> joined;
    // Piece boundaries carry no meaning in the format, so the checks walk the joined bytes. The
    // record larger than a piece must come out unbroken like the others.
    for (const auto& piece : builder.pieces()) joined.insert(joined.end(), piece.begin(), piece.end());
    ASSERT_EQ(joined.size(), builder.size());
    std::uint64_t off = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(joined[off], static_cast<std::uint8_t>(RlogRecordKind::Op));
        EXPECT_EQ(rlog_bytes::get_u32(joined.data() + off + 2), sizes[i]);
        EXPECT_EQ(rlog_bytes::get_u64(joined.data() + off + 8), 5000 + off);
        const std::uint64_t total = rlog_record_size(sizes[i]);
        // A record's checksum sits in its last four bytes and covers all that comes before them,
        // which includes the header and the padding.
        EXPECT_EQ(rlog_bytes::get_u32(joined.data() + off + total - 4), crc32_ieee(joined.data() + off, total - 4));
        off += total;
    }
    const auto commit = CommitRecord::decode(std::span(joined).subspan(off + 16).first<28>());
    // After the loop, off is the total length of the Op records. The batch checksum therefore runs
    // over whole records, with their headers, padding and own checksums, and stops just before the
    // Commit record.
    EXPECT_EQ(commit, (CommitRecord{77, 3, 99, crc32_ieee(joined.data(), off)}));

    // The one-buffer form is the same bytes.
    std::vector<std::vector<std::uint8_t>> payloads;
    for (std::size_t i = 0; i < sizes.size(); ++i) payloads.emplace_back(sizes[i], static_cast<std::uint8_t>(i + 1));
    rlog_test::Ops ops(payloads);
    auto batch = build_rlog_batch(ops.view(), 5000, 77, 3, 99);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->bytes, joined);
}

// Records framed apart (as the commit frames a long run of creations on the pool) and handed over whole,
// between records added one by one, in a builder that spills or not: the batch is the same bytes, Commit
// record and its checksum of the Op records included, as had every payload been added one by one.
TEST(RlogBatch, FramedRunsAreTheBytesOfAddingEachRecord) {
    // Groups of payload sizes; the odd groups are framed apart.
    const std::vector<std::vector<std::size_t>> groups{
        {5, 300}, {64, 0, 17, 1000}, {2 * RlogBatchBuilder::kPiece}, {3, 70000, 9}, {40}, {}, {12, 12, 12}, {1}};
    for (const bool spill : {false, true}) {
        SCOPED_TRACE(spill ? "spilling" : "held whole");
        // Index 0 holds the run where each payload goes through add_op, index 1 the run where the
        // odd groups are framed apart. Spilled bytes and bytes still held by the builder are kept
        // separately until they are joined below.
        std::vector<std::uint8_t> spilled[2];
        std::vector<std::uint8_t> joined[2];
        std::uint32_t commit_lsn[2] = {0, 0};
        for (int framed = 0; framed < 2; ++framed) {
            // Left empty when spill is false, in which case the builder must hold the whole batch
            // and spilled() must stay 0.
            RlogBatchBuilder::Spill to_buffer;
            if (spill) {
                to_buffer = [&, framed](std::span<const std::vector<std::uint8_t>> pieces) -> CoreResult<void> {
                    // Appending in call order is enough to rebuild the batch, because pieces have
                    // to be handed over in log order.
                    for (const auto& piece : pieces) spilled[framed].insert(spilled[framed].end(), piece.begin(), piece.end());
                    return {};
                };
            }
            RlogBatchBuilder builder(4096, to_buffer);
            for (std::size_t g = 0; g < groups.size(); ++g) {
                // Enough bytes before the spill's threshold that some hand-overs spill.
                const std::size_t repeat = spill ? 100 : 1;
                for (std::size_t r = 0; r < repeat; ++r) {
                    if (framed == 1 && g % 2 == 1) {
                        std::vector<std::uint8_t> records;
                        // Each framed record carries its LSN inside its checksummed header, so the
                        // run must be framed from the builder's current next_lsn(). With any other
                        // start the bytes would differ from those of add_op.
                        std::uint64_t lsn = builder.next_lsn();
                        for (const std::size_t size : groups[g]) {
                            // The fill value depends only on size and group, so both runs log
                            // identical payloads and any difference in the result comes from the
                            // way they were added.
                            const std::vector<std::uint8_t> payload(size, static_cast<std::uint8_t>(size + g));
                            const std::size_t at = records.size();
                            // A 17-byte payload, for instance, makes a 40-byte record with three
                            // padding bytes. Any of them left at 0xEE would change both the record
                            // and its checksum.
                            records.resize(at + rlog_record_size(size), 0xEE);  // padding must be cleared
                            frame_rlog_record(records.data() + at, RlogRecordKind::Op, lsn, payload);
                            lsn += rlog_record_size(size);
                        }
                        const std::uint32_t crc = crc32_ieee(records);
                        // The checksum passed along covers the whole run of records, as the batch
                        // checksum does. Group 5 is empty, so a run of no bytes with the checksum
                        // of nothing is handed over too and must change nothing.
                        ASSERT_TRUE(builder.add_framed(std::move(records), crc));
                    } else {
                        for (const std::size_t size : groups[g]) {
                            const std::vector<std::uint8_t> payload(size, static_cast<std::uint8_t>(size + g));
                            ASSERT_TRUE(builder.add_op(payload));
                        }
                    }
                }
            }
            ASSERT_TRUE(builder.finish(11, 22, 33));
            EXPECT_EQ(builder.spilled() != 0, spill);
            // What the builder still holds after finish() comes after everything it spilled, so
            // the full batch is the spilled bytes followed by these pieces.
            for (const auto& piece : builder.pieces()) joined[framed].insert(joined[framed].end(), piece.begin(), piece.end());
            commit_lsn[framed] = static_cast<std::uint32_t>(builder.commit_lsn());
        }
        EXPECT_EQ(commit_lsn[1], commit_lsn[0]);
        EXPECT_EQ(spilled[1].size() + joined[1].size(), spilled[0].size() + joined[0].size());
        std::vector<std::uint8_t> whole[2];
        for (int i = 0; i < 2; ++i) {
            whole[i] = spilled[i];
            whole[i].insert(whole[i].end(), joined[i].begin(), joined[i].end());
        }
        ASSERT_EQ(whole[1], whole[0]);
        // The Commit record is the last 48 bytes. Skipping its 16-byte header leaves 32, of which
        // the first 28 are the payload and the last 4 the record's checksum.
        const auto commit = CommitRecord::decode(std::span(whole[0]).subspan(whole[0].size() - 32).first<28>());
        EXPECT_EQ(commit.batch_crc, crc32_ieee(whole[0].data(), whole[0].size() - kRlogCommitRecordSize));
    }
}

TEST(RlogSegmentHeader, GoldenBytesAndRoundTrip) {
    // Field order in the struct is not byte order on disk. The first two values land at bytes 40
    // and 48, after the segment number (8), the base LSN (16), the fifth field (24) and eight zero
    // bytes. The checksum follows at byte 56.
    RlogSegmentHeader h{0xAAAAAAAAAAAAAAAAULL, 0xBBBBBBBBBBBBBBBBULL, 7, 0x1000, 0x1122334455667788ULL};
    const auto bytes = h.encode();
    EXPECT_EQ(
        std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
        from_hex(
            "504d524c010000000700000000000000001000000000000088776655443322110000000000000000aaaaaaaaaaaa"
            "aaaabbbbbbbbbbbbbbbbe29686ee00000000"));
    auto back = RlogSegmentHeader::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, h);
}

TEST(RlogSegmentHeader, DamageIsRefusedWithItsOwnError) {
    const auto good = RlogSegmentHeader{1, 2, 3, 4, 5}.encode();
    auto zeros = good;
    zeros.fill(0);
    auto wrong_magic = good;
    // The magic is the four letters PMRL, and the error prints the bytes found in decimal: 80, 77,
    // 82, 88 stand for P, M, R, X.
    wrong_magic[3] = 'X';
    auto version2 = good;
    version2[4] = 2;
    struct Case {
        std::array<std::uint8_t, 64> bytes;
        const char* message;
    };
    for (const auto& c :
         {Case{zeros, "invalid format: rlog segment: bad magic, expected PMRL, got [0, 0, 0, 0]"},
          Case{wrong_magic, "invalid format: rlog segment: bad magic, expected PMRL, got [80, 77, 82, 88]"},
          Case{version2, "unsupported format version: 2"}}) {
        auto r = RlogSegmentHeader::decode(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    // Every single flipped bit in bytes 8-59 is caught by the checksum; bytes 60-63 are not covered.
    for (std::size_t bit = 8 * 8; bit < 60 * 8; ++bit) {
        auto flipped = good;
        // The first round flips the lowest bit of byte 8 and the last one the highest bit of byte
        // 59. Bytes 56-59 are the stored checksum itself, so damage to it is refused just like
        // damage to the fields.
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        auto r = RlogSegmentHeader::decode(flipped);
        ASSERT_FALSE(r) << bit;
        EXPECT_EQ(r.error().kind, CoreErrorKind::HeaderChecksumMismatch);
    }
    auto spare = good;
    spare[61] ^= 0x10;
    EXPECT_TRUE(RlogSegmentHeader::decode(spare));
}

// The pair is the first two outputs of the SplitMix64 generator started from the given seed. Fixed
// vectors keep the same seed giving the same identity.
TEST(RlogSegmentHeader, IdentityValuesAreSplitMix64) {
    EXPECT_EQ(splitmix64_pair(0),
              (std::array<std::uint64_t, 2>{0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL}));
    EXPECT_EQ(splitmix64_pair(1234567),
              (std::array<std::uint64_t, 2>{0x599ed017fb08fc85ULL, 0x2c73f08458540fa5ULL}));
}

TEST(RlogSegmentFiles, NamesAndListing) {
    // Numbers are padded to ten digits, and longer ones are written in full, not cut. An empty
    // directory gives the bare file name without a leading slash.
    EXPECT_EQ(rlog_segment_path("/d", "graph.pmdb", 7), "/d/graph.pmdb.rlog.0000000007");
    EXPECT_EQ(rlog_segment_path("", "graph.pmdb", 12345678901ULL), "graph.pmdb.rlog.12345678901");

    ScratchDir dir;
    for (const char* name : {"graph.pmdb.rlog.0000000010", "graph.pmdb.rlog.0000000002", "graph.pmdb.rlog.x",
                             "other.rlog.0000000001", "graph.pmdb.rlog.+5", "graph.pmdb.rlog.-5",
                             "graph.pmdb.rlog.", "graph.pmdb.rlog.99999999999999999999", "graph.pmdb"}) {
        // The files stay empty, so listing must go by name alone and not open or check a header.
        ASSERT_TRUE(File::open(dir / name, O_CREAT | O_WRONLY));
    }
    auto listed = list_rlog_segments(dir.path(), "graph.pmdb");
    ASSERT_TRUE(listed);
    // Order is by number: 2, 5, 10. Sorting by text would put "+5" first. The suffixes "x", "-5",
    // the empty one and 99999999999999999999, which is above 2^64 - 1, are no segment numbers and
    // are passed over without an error.
    EXPECT_EQ(*listed,
              (std::vector<std::string>{dir / "graph.pmdb.rlog.0000000002", dir / "graph.pmdb.rlog.+5",
                                        dir / "graph.pmdb.rlog.0000000010"}));

    // A directory that does not exist counts as having no segments, which is different from a
    // failure to list.
    auto missing = list_rlog_segments(dir / "no/such/dir", "graph.pmdb");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());

    // The explicit length 3 keeps the NUL inside the string. A C call would stop at it and look at
    // directory "a" instead, so the path is refused.
    auto nul = list_rlog_segments(std::string("a\0b", 3), "graph.pmdb");
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message(), "I/O error: file name contained an unexpected NUL byte");
}

TEST(RlogSegmentFiles, CreateAppendAndReadHeader) {
    ScratchDir dir;
    const RlogSegmentHeader h{11, 22, 3, 4096, 99};

    // One byte under the minimum is refused before anything touches the disk, so no file is left
    // behind to block the later create at the same path.
    auto small = RlogSegment::create(dir / "s.rlog.0000000003", h, 65535);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().message(), "invalid format: rlog segment: capacity 65535 below minimum 65536");
    EXPECT_FALSE(*path_exists(dir / "s.rlog.0000000003"));

    // Resets the fault counters, so that the sync count below belongs to this one create.
    fault::clear();
    auto seg = RlogSegment::create(dir / "s.rlog.0000000003", h, 65536);
    ASSERT_TRUE(seg) << seg.error().message();
    // The file (size and header) and then its directory entry are synced before it is used.
    EXPECT_EQ(fault::count(fault::Op::Sync), 2u);
    const auto on_disk = rlog_test::file_bytes(dir / "s.rlog.0000000003");
    ASSERT_EQ(on_disk.size(), 65536u);  // pre-sized
    EXPECT_TRUE(std::all_of(on_disk.begin() + 64, on_disk.end(), [](auto b) { return b == 0; }));
    // Close-on-exec keeps a program started by this process from inheriting the log's descriptor.
    EXPECT_TRUE(::fcntl(seg->file()->fd(), F_GETFD) & FD_CLOEXEC);

    auto read = read_segment_header(dir / "s.rlog.0000000003");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header, h);
    EXPECT_EQ(read->file_size, 65536u);

    // The data area holds exactly 65472 bytes.
    std::vector<std::uint8_t> chunk(65472 - 8, 7);
    auto first = seg->append(chunk);
    ASSERT_TRUE(first);
    // append() returns the LSN of the first byte written, so the first append gives the header's
    // base LSN.
    EXPECT_EQ(*first, 4096u);
    const std::vector<std::uint8_t> nine(9, 1);
    // Only 8 of the 65472 bytes are left. The refused append must not move the write position,
    // which the next one shows by landing at 4096 + 65464 and filling the segment exactly.
    auto over = seg->append(nine);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              "invalid format: rlog segment: append 9 bytes won't fit in remaining 8");
    auto last = seg->append(std::span(nine).first(8));
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, 4096u + 65464);
    EXPECT_EQ(seg->remaining(), 0u);

    // An existing file is never overwritten.
    auto again = RlogSegment::create(dir / "s.rlog.0000000003", RlogSegmentHeader{}, 65536);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, CoreErrorKind::Io);
    // Byte 64 is the first data byte after the header. It still holds the 7 from the first append,
    // so the failed create neither truncated the file nor wrote to it.
    EXPECT_EQ(rlog_test::file_bytes(dir / "s.rlog.0000000003")[64], 7);

    ASSERT_TRUE(File::open(dir / "short", O_CREAT | O_WRONLY));
    // The bytes are a valid header cut one short of its 64. The error is therefore that of an
    // incomplete read, not of a bad header.
    ASSERT_TRUE(rlog_test::write_bytes(dir / "short", 0, std::span(on_disk).first(63)));
    auto short_header = read_segment_header(dir / "short");
    ASSERT_FALSE(short_header);
    EXPECT_EQ(short_header.error().message(), "I/O error: failed to fill whole buffer");
}

}  // namespace
}  // namespace pelmanor
