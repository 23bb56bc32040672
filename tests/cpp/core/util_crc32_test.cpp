// The page, header and log checksum against zlib's table-driven CRC-32: every length around the widths
// the folded form works in, any alignment, and a running value carried across calls.
#include "core/util/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace pelmanor {
namespace {

std::uint32_t reference(std::uint32_t running, const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(::crc32(running, p, static_cast<uInt>(n)));
}

TEST(Crc32, AgreesWithTheTableForEveryLengthAlignmentAndRunningValue) {
    std::mt19937_64 rng(7);
    std::vector<std::uint8_t> buf(20000 + 64);
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
    for (std::size_t len = 0; len <= 600; ++len) {
        for (std::size_t offset : {0, 1, 7, 16}) {
            const std::uint32_t running = len % 3 == 0 ? 0u : static_cast<std::uint32_t>(rng());
            ASSERT_EQ(crc32_ieee(buf.data() + offset, len, running), reference(running, buf.data() + offset, len))
                << "length " << len << " offset " << offset;
        }
    }
    // A whole page and a long buffer, and the same bytes taken in pieces of any size.
    for (std::size_t len : {std::size_t{16384}, std::size_t{16384 - 44}, buf.size() - 3}) {
        ASSERT_EQ(crc32_ieee(buf.data() + 3, len - 3), reference(0, buf.data() + 3, len - 3));
        std::uint32_t pieces = 0;
        for (std::size_t at = 0; at < len;) {
            const std::size_t n = std::min<std::size_t>(len - at, rng() % 300);
            pieces = crc32_ieee(buf.data() + at, n, pieces);
            at += n;
        }
        ASSERT_EQ(pieces, reference(0, buf.data(), len));
    }
    // All zeros and all ones, where a wrong fold constant could cancel out.
    for (std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
        const std::vector<std::uint8_t> same(5000, fill);
        EXPECT_EQ(crc32_ieee(same.data(), same.size()), reference(0, same.data(), same.size()));
    }
    const char* check = "123456789";
    EXPECT_EQ(crc32_ieee(check, 9), 0xCBF43926u);
}

TEST(Crc32, PiecesCheckedApartJoinToTheWhole) {
    std::mt19937_64 rng(11);
    std::vector<std::uint8_t> buf(70000);
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{4096}, buf.size() - 1, buf.size()}) {
        const std::uint32_t a = crc32_ieee(buf.data(), cut);
        const std::uint32_t b = crc32_ieee(buf.data() + cut, buf.size() - cut);
        EXPECT_EQ(crc32_ieee_combine(a, b, buf.size() - cut), reference(0, buf.data(), buf.size())) << "cut " << cut;
    }
}

}  // namespace
}  // namespace pelmanor
