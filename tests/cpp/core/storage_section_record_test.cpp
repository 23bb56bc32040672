/*
 * Checks the envelope around stored payloads and the LZ4 block code under it. A record is a flag
 * byte followed by the payload itself (flag 0), or by a 4-byte payload length and an LZ4 block
 * (flag 1). The tests take payloads through encode and decode, feed decode hand-made blocks to pin
 * each error text, and then damage real records at random with fixed seeds, so a failure can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/storage/bytes.h"
#include "core/storage/lz4_block.h"
#include "core/storage/section_record.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Expects a refusal and gives its message. If the record decodes after all, the placeholder text
// makes the caller's comparison fail readably instead of reading an error that is not there.
std::string decode_error(const Bytes& record) {
    auto r = SectionRecord::decode(record);
    EXPECT_FALSE(r);
    return r ? std::string("(decoded)") : r.error().message();
}

TEST(SectionRecord, ShortPayloadsStayPlainAndLongOnesCompressWhenItPays) {
    // An empty payload is still one byte long, because a record without a flag is an error.
    EXPECT_EQ(SectionRecord::encode({}), Bytes{0});
    const Bytes zeros63(63, 0);
    Bytes plain63 = SectionRecord::encode(zeros63);
    ASSERT_EQ(plain63.size(), 64u);
    EXPECT_EQ(plain63[0], 0);

    const Bytes zeros64(64, 0);
    const Bytes packed = SectionRecord::encode(zeros64);
    // 5 bytes of flag and length, and at least one byte of block.
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(packed[0], 1);
    EXPECT_EQ(load_u32(packed.data() + 1), 64u);
    EXPECT_LT(packed.size(), 64u);
    EXPECT_EQ(*SectionRecord::decode(packed), zeros64);

    // Random bytes do not shrink, so the payload is stored as it is: 100 + 1 = 101 bytes, though
    // it is long enough to be tried.
    const Bytes noise = testing::random_bytes(100, 7);
    const Bytes stored = SectionRecord::encode(noise);
    ASSERT_EQ(stored.size(), 101u);
    EXPECT_EQ(stored[0], 0);
    EXPECT_EQ(*SectionRecord::decode(stored), noise);
}

TEST(SectionRecord, RoundTripsPayloadsOfManyShapes) {
    std::mt19937 rng(42);
    for (std::size_t len : {0, 1, 63, 64, 65, 200, 1000, 16316, 70000}) {
        for (int shape = 0; shape < 3; ++shape) {
            Bytes p(len);
            for (std::size_t i = 0; i < len; ++i) {
                // Shape 0 is noise, shape 1 has a period of two, and shape 2 repeats a phrase
                // whose characters move up by one every 997 bytes, so earlier matches stop
                // fitting.
                p[i] = shape == 0   ? static_cast<std::uint8_t>(rng())
                       : shape == 1 ? static_cast<std::uint8_t>("ab"[i % 2])
                                    : static_cast<std::uint8_t>("the quick brown fox "[i % 20] + (i / 997));
            }
            const Bytes rec = SectionRecord::encode(p);
            // Falling back to the plain form costs only the flag, which bounds every record.
            EXPECT_LE(rec.size(), p.size() + 1);
            auto back = SectionRecord::decode(rec);
            ASSERT_TRUE(back) << back.error().message();
            EXPECT_EQ(*back, p) << len << " " << shape;
        }
    }
}

TEST(SectionRecord, DecodeErrors) {
    EXPECT_EQ(*SectionRecord::decode(Bytes{0}), Bytes{});
    EXPECT_EQ(decode_error({}), "decompression error: empty record");
    EXPECT_EQ(decode_error({2}), "decompression error: unknown record flag: 0x02");
    EXPECT_EQ(decode_error({0xAB, 1, 2}), "decompression error: unknown record flag: 0xab");
    // Here the length field is cut after three of its four bytes; in the next case it is complete
    // but no block follows. Even a stated length of 0 needs a block.
    EXPECT_EQ(decode_error({1, 0x10, 0, 0}), "decompression error: expected another byte, found none");
    EXPECT_EQ(decode_error({1, 0, 0, 0, 0}), "decompression error: expected another byte, found none");

    // Builds a compressed record around a hand-written block, with a stated length that need not
    // match it.
    auto with_len = [](std::uint32_t len, Bytes block) {
        Bytes r{1, 0, 0, 0, 0};
        store_u32(r.data() + 1, len);
        r.insert(r.end(), block.begin(), block.end());
        return r;
    };
    struct Case {
        std::uint32_t len;
        Bytes block;
        const char* text;
    };
    // The high half of a token is the number of literals, the low half the match length minus 4,
    // and 15 in either means that more length bytes follow. So 0x50 asks for 5 literals where only
    // 2 exist, and 0x1F with 0xFF runs out while still reading a length. In the last case 1
    // literal and a match of 4 make 5, and 5 more literals make 10, over the stated 6.
    const Case cases[] = {
        {10, {0x50, 'a', 'b'}, "literal is out of bounds of the input"},
        {10, {0x10, 'a', 0x00, 0x00}, "0 is not a valid match offset"},
        {10, {0x10, 'a', 0x05, 0x00}, "the offset to copy is not contained in the decompressed buffer"},
        {10, {0x10, 'a', 0x01}, "expected another byte, found none"},
        {10, {0xF0, 0xFF}, "expected another byte, found none"},
        {10, {0x1F, 'a', 0x01, 0x00, 0xFF}, "expected another byte, found none"},
        {3,
         {0x50, 'a', 'b', 'c', 'd', 'e'},
         "provided output is too small for the decompressed data, actual 3, expected 5"},
        {6,
         {0x10, 'a', 0x01, 0x00, 0x50, 'a', 'b', 'c', 'd', 'e'},
         "provided output is too small for the decompressed data, actual 6, expected 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_error(with_len(c.len, c.block)), std::string("decompression error: ") + c.text);
    }
    // A 5-byte match after one literal needs 6 bytes, then 5 more literals 11.
    EXPECT_EQ(
        decode_error(with_len(6, {0x11, 'a', 0x01, 0x00, 0x50, 'a', 'b', 'c', 'd', 'e'})),
        "decompression error: provided output is too small for the decompressed data, actual 6, expected 11");

    // An overlapping match repeats the byte it starts from; a block may end in literals only.
    auto run = SectionRecord::decode(with_len(10, {0x14, 'x', 0x01, 0x00, 0x10, 'y'}));
    ASSERT_TRUE(run) << run.error().message();
    // 0x14 is one literal and a match of 4 + 4 = 8 at offset 1, giving nine x; 0x10 then adds the
    // y.
    EXPECT_EQ(*run, (Bytes{'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'y'}));
    // The stated length is an upper limit: 3 bytes come out of a record that announced 100.
    EXPECT_EQ(*SectionRecord::decode(with_len(100, {0x30, 'a', 'b', 'c'})), (Bytes{'a', 'b', 'c'}));
}

TEST(SectionRecord, AStatedLengthLargerThanTheBlockIsNotAnError) {
    Bytes rec = SectionRecord::encode(Bytes(200, 'z'));
    ASSERT_EQ(rec[0], 1);
    store_u32(rec.data() + 1, 500);
    EXPECT_EQ(*SectionRecord::decode(rec), Bytes(200, 'z'));
    // A huge stated length is not allocated up front.
    store_u32(rec.data() + 1, 0xFFFFFFFFu);
    EXPECT_EQ(*SectionRecord::decode(rec), Bytes(200, 'z'));
}

TEST(SectionRecord, DamagedRecordsFailCleanly) {
    std::mt19937 rng(1234);
    std::vector<Bytes> records;
    for (std::size_t len : {64, 300, 5000}) {
        Bytes p(len);
        for (std::size_t i = 0; i < len; ++i)
            p[i] = static_cast<std::uint8_t>((i * 7) % 13 + (rng() % 16 == 0 ? rng() : 0));
        records.push_back(SectionRecord::encode(p));
        // The damage below is meant for the LZ4 decoder, so the records must really be compressed.
        ASSERT_EQ(records.back()[0], 1);
    }
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes r = records[static_cast<std::size_t>(round) % records.size()];
        // All three kinds of damage leave the flag at 1: the index and the new length start at 1,
        // and the random record has its flag set. That is why DecompressionError is the only kind
        // accepted below.
        switch (round % 3) {
            case 0: r[1 + rng() % (r.size() - 1)] = static_cast<std::uint8_t>(rng()); break;
            case 1: r.resize(1 + rng() % (r.size() - 1)); break;
            default: {
                r = testing::random_bytes(1 + rng() % 64, static_cast<std::uint32_t>(round));
                r[0] = 1;
            }
        }
        auto d = SectionRecord::decode(r);
        if (!d) {
            ++failures;
            EXPECT_EQ(d.error().kind, CoreErrorKind::DecompressionError);
        } else {
            // Output may not exceed the stated length. A record under 5 bytes has no complete
            // length field, so nothing may come out of it.
            EXPECT_LE(d->size(), r.size() >= 5 ? load_u32(r.data() + 1) : 0u);
        }
    }
    // Without a single refusal the loop would not have tested the error paths.
    EXPECT_GT(failures, 0);
}

TEST(Lz4Block, CompressorOutputDecodes) {
    const Bytes text(5000, 'q');
    const Bytes block = lz4_compress_block(text);
    ASSERT_FALSE(block.empty());
    EXPECT_LT(block.size(), 100u);
    EXPECT_EQ(*lz4_decompress_block(block, text.size()), text);
    // The size argument is a hard limit, so one byte too few is an error and not a shortened
    // result.
    EXPECT_EQ(lz4_decompress_block(block, text.size() - 1).error().kind, CoreErrorKind::DecompressionError);
}

}  // namespace
}  // namespace pelmanor
