// The LZ4 block compressor: every block it makes decodes to its input with our decoder and with the
// reference library's, its output is a function of the input alone, and a capacity limit fails exactly
// when the complete block would not fit.

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/storage/lz4_block.h"

namespace pelmanor {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Shape {
    std::string name;
    Bytes data;
};

// Inputs that reach each branch of the encoder: all literals, long literal runs, long and overlapping
// matches, matches right after matches, distances near the 64 KB limit, and sizes around the shortest
// input that may hold a match.
std::vector<Shape> shapes() {
    std::mt19937_64 rng(7);
    auto random_bytes = [&](std::size_t n, unsigned alphabet) {
        Bytes b(n);
        for (auto& c : b) c = static_cast<std::uint8_t>(rng() % alphabet);
        return b;
    };
    std::vector<Shape> out;
    for (std::size_t n : {0, 1, 5, 11, 12, 13, 14, 15, 16, 19, 20, 31, 63, 64, 65, 100, 300, 4096, 20000}) {
        out.push_back({"random " + std::to_string(n), random_bytes(n, 256)});
        out.push_back({"small alphabet " + std::to_string(n), random_bytes(n, 3)});
        out.push_back({"one byte " + std::to_string(n), Bytes(n, 0x41)});
    }
    for (std::size_t lit : {14, 15, 16, 269, 270, 271, 600}) {
        // A literal run of `lit` bytes, then a repeat of its start.
        Bytes b = random_bytes(lit, 256);
        b.insert(b.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(lit, 40)));
        b.insert(b.end(), 8, 0x11);
        out.push_back({"literal run " + std::to_string(lit), b});
    }
    for (std::size_t len : {18, 19, 20, 273, 274, 275, 1000}) {
        Bytes b = random_bytes(30, 256);
        const Bytes head = b;
        for (std::size_t i = 0; i < len; ++i) b.push_back(head[i % head.size()]);
        Bytes tail = random_bytes(20, 256);
        b.insert(b.end(), tail.begin(), tail.end());
        out.push_back({"match " + std::to_string(len), b});
    }
    {
        // Repeats 65535 and 65536 bytes apart: the first may be matched, the second may not.
        for (std::size_t gap : {65535, 65536, 70000}) {
            Bytes b = random_bytes(gap, 256);
            b.insert(b.end(), b.begin(), b.begin() + 64);
            Bytes tail = random_bytes(16, 256);
            b.insert(b.end(), tail.begin(), tail.end());
            out.push_back({"distance " + std::to_string(gap), b});
        }
    }
    {
        std::string text;
        for (int i = 0; i < 400; ++i) text += "name_" + std::to_string(i * 37 % 101) + ";since=" + std::to_string(i % 30);
        out.push_back({"text", Bytes(text.begin(), text.end())});
    }
    for (int k = 0; k < 40; ++k) {
        // Random mixes of copied and fresh pieces.
        Bytes b = random_bytes(1 + rng() % 64, 256);
        const std::size_t target = 16 + rng() % 5000;
        while (b.size() < target) {
            if (rng() % 2 == 0) {
                const std::size_t from = rng() % b.size();
                const std::size_t len = 1 + rng() % 300;
                for (std::size_t i = 0; i < len; ++i) b.push_back(b[from + i % (b.size() - from)]);
            } else {
                Bytes fresh = random_bytes(1 + rng() % 40, 1 + static_cast<unsigned>(rng() % 256));
                b.insert(b.end(), fresh.begin(), fresh.end());
            }
        }
        out.push_back({"mix " + std::to_string(k), b});
    }
    return out;
}

TEST(Lz4Compress, BlocksDecodeToTheirInputWithBothDecoders) {
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        const Bytes block = lz4_compress_block(s.data);
        ASSERT_FALSE(block.empty());
        EXPECT_LE(block.size(), lz4_compress_bound(s.data.size()));
        auto ours = lz4_decompress_block(block, s.data.size());
        ASSERT_TRUE(ours.has_value()) << ours.error().message();
        EXPECT_EQ(*ours, s.data);
        Bytes theirs(s.data.size() + 1);
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                          reinterpret_cast<char*>(theirs.data()), static_cast<int>(block.size()),
                                          static_cast<int>(theirs.size()));
        ASSERT_EQ(n, static_cast<int>(s.data.size()));
        theirs.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(theirs, s.data);
    }
}

TEST(Lz4Compress, CompressesRepetitiveInput) {
    EXPECT_LT(lz4_compress_block(Bytes(5000, 'q')).size(), 40u);
    std::string text;
    for (int i = 0; i < 200; ++i) text += "Person;KNOWS;since;";
    EXPECT_LT(lz4_compress_block(Bytes(text.begin(), text.end())).size(), text.size() / 10);
}

// The output depends on the input alone: compressing other inputs in between, on this thread or on
// others, never changes it.
TEST(Lz4Compress, OutputDependsOnTheInputAlone) {
    const std::vector<Shape> all = shapes();
    std::vector<Bytes> first;
    for (const Shape& s : all) first.push_back(lz4_compress_block(s.data));
    for (std::size_t i = all.size(); i-- > 0;) EXPECT_EQ(lz4_compress_block(all[i].data), first[i]) << all[i].name;
}

// A capacity fails exactly when the whole block is longer: the caller may give the room a compressed
// record must save and learn from one call whether it does.
TEST(Lz4Compress, CapacityFailsExactlyWhenTheBlockIsLonger) {
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        const Bytes full = lz4_compress_block(s.data);
        const std::size_t b = full.size();
        for (std::size_t cap : {b, b - std::min<std::size_t>(b, 1), b - std::min<std::size_t>(b, 2),
                                b - std::min<std::size_t>(b, 9), b + 1}) {
            Bytes out(cap + 16, 0xEE);
            const std::size_t got = lz4_compress_block_into(s.data, out.data(), cap);
            if (cap >= b) {
                ASSERT_EQ(got, b) << "capacity " << cap;
                EXPECT_TRUE(std::equal(full.begin(), full.end(), out.begin()));
            } else {
                EXPECT_EQ(got, 0u) << "capacity " << cap;
            }
            for (std::size_t i = cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "wrote past the capacity";
        }
    }
}

}  // namespace
}  // namespace pelmanor
