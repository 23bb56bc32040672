// The exact float sum: checked against a plain fixed-point reference (every double is a whole number of
// 2^-1074, so a wide enough integer holds any sum of them exactly), over hand-picked cases and random lists
// in many orders and splits into merged parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "core/util/exact_sum.h"

namespace pelmanor {
namespace {

// A two's complement integer of 36 words counting units of 2^-1074: room for any double (below 2^2099)
// and for sums of many of them.
class FixedPoint {
  public:
    void add(double d) {
        if (d == 0.0) return;
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
        const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
        std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
        int position = 0;  // of the mantissa's lowest bit
        if (biased == 0) {
            position = 0;
        } else {
            mantissa |= std::uint64_t{1} << 52;
            position = biased - 1;
        }
        add_shifted(mantissa, position, (bits >> 63) != 0);
    }

    void add_integer(__int128 v) {
        const bool negative = v < 0;
        const unsigned __int128 m = negative ? ~static_cast<unsigned __int128>(v) + 1 : static_cast<unsigned __int128>(v);
        add_shifted(static_cast<std::uint64_t>(m), 1074, negative);
        add_shifted(static_cast<std::uint64_t>(m >> 64), 1074 + 64, negative);
    }

    // The sum rounded to the nearest double, ties to even; an infinity beyond the largest double.
    double rounded() const {
        Words w = words_;
        const bool negative = (w.back() >> 63) != 0;
        if (negative) negate(w);
        int top = -1;
        for (int i = kWords * 64 - 1; i >= 0; --i)
            if (bit(w, i)) {
                top = i;
                break;
            }
        if (top < 0) return 0.0;
        double out = 0.0;
        if (top <= 52) {
            out = std::ldexp(static_cast<double>(bits_at(w, 0, top + 1)), -1074);
        } else {
            const int low = top - 52;
            std::uint64_t q = bits_at(w, low, 53);
            const bool half = bit(w, low - 1);
            bool below = false;
            for (int i = low - 2; i >= 0 && !below; --i) below = bit(w, i);
            if (half && (below || (q & 1) != 0)) ++q;
            out = std::ldexp(static_cast<double>(q), low - 1074);
        }
        return negative ? -out : out;
    }

  private:
    static constexpr int kWords = 36;
    using Words = std::array<std::uint64_t, kWords>;

    static bool bit(const Words& w, int i) { return i >= 0 && ((w[i / 64] >> (i % 64)) & 1) != 0; }
    static std::uint64_t bits_at(const Words& w, int from, int count) {
        std::uint64_t out = 0;
        for (int i = count - 1; i >= 0; --i) out = (out << 1) | (bit(w, from + i) ? 1 : 0);
        return out;
    }
    static void negate(Words& w) {
        unsigned carry = 1;
        for (std::uint64_t& word : w) {
            word = ~word + carry;
            carry = carry != 0 && word == 0 ? 1 : 0;
        }
    }

    void add_shifted(std::uint64_t m, int position, bool negative) {
        Words x{};
        const int word = position / 64;
        const int shift = position % 64;
        x[word] = m << shift;
        if (shift != 0 && word + 1 < kWords) x[word + 1] = m >> (64 - shift);
        if (negative) negate(x);
        unsigned __int128 carry = 0;
        for (int i = 0; i < kWords; ++i) {
            const unsigned __int128 s = static_cast<unsigned __int128>(words_[i]) + x[i] + carry;
            words_[i] = static_cast<std::uint64_t>(s);
            carry = s >> 64;
        }
    }

    Words words_{};
};

double reference_sum(const std::vector<double>& values, __int128 plus = 0) {
    FixedPoint f;
    for (double d : values) f.add(d);
    f.add_integer(plus);
    return f.rounded();
}

double exact_sum(const std::vector<double>& values, __int128 plus = 0) {
    ExactSum s;
    for (double d : values) s.add(d);
    return s.value(plus);
}

bool same_bits(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

struct SumCase {
    const char* name;
    std::vector<double> values;
    double expected;  // as Python's math.fsum gives it (an infinity where fsum reports an overflow)
};

std::vector<SumCase> sum_cases() {
    std::vector<SumCase> cases = {
        {"empty", {}, 0.0},
        {"negative_zero", {-0.0, -0.0}, 0.0},
        {"cancellation", {1e100, 1.0, -1e100}, 1.0},
        {"tenths", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0},
        {"order_dependent", {0.1, 0.2, 0.3}, 0.6},
        {"half_way_to_even", {1.0, 0x1p-53}, 1.0},
        {"half_way_broken_up", {1.0, 0x1p-53, 0x1p-100}, 1.0 + 0x1p-52},
        {"half_way_broken_down", {1.0 + 0x1p-52, 0x1p-53, -0x1p-100}, 1.0 + 0x1p-52},
        {"subnormals", {kTiny, kTiny, kTiny}, 3 * kTiny},
        {"subnormal_and_one", {1.0, kTiny, -1.0}, kTiny},
        {"wide_exponents", {1e300, 1e-300, -1e300, 1e-300}, 2e-300},
        {"big_cancels_back", {1e308, 1e308, -1e308}, 1e308},
        {"max_twice_back", {kMax, kMax, -kMax}, kMax},
        {"overflow", {kMax, kMax}, kInf},
        {"negative_overflow", {-kMax, -kMax, 1.0}, -kInf},
        {"max_plus_half_ulp", {kMax, 0x1p970}, kInf},
        {"max_plus_less_than_half_ulp", {kMax, 0x1p969}, kMax},
        {"many_big_then_back", {}, 1.5},
        {"infinity", {1.0, kInf, 2.0}, kInf},
        {"negative_infinity", {-kInf, 1e308, 1e308}, -kInf},
        {"both_infinities", {kInf, 1.0, -kInf}, std::nan("")},
        {"nan", {1.0, std::nan(""), kInf}, std::nan("")},
    };
    // Many huge values that cancel: units of the top binade counted apart, then taken back.
    for (auto& c : cases) {
        if (std::string_view(c.name) != "many_big_then_back") continue;
        for (int i = 0; i < 1000; ++i) c.values.push_back(kMax);
        c.values.push_back(1.5);
        for (int i = 0; i < 1000; ++i) c.values.push_back(-kMax);
    }
    return cases;
}

class ExactSumCases : public ::testing::TestWithParam<SumCase> {};

TEST_P(ExactSumCases, MatchesFsumInEveryOrderAndSplit) {
    const SumCase& c = GetParam();
    std::vector<double> values = c.values;
    const double reference = reference_sum(values);
    EXPECT_TRUE(same_bits(exact_sum(values), c.expected)) << exact_sum(values) << " vs " << c.expected;
    if (!std::isnan(c.expected) && !std::isinf(c.expected)) EXPECT_TRUE(same_bits(reference, c.expected));
    std::mt19937_64 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(values.begin(), values.end(), random);
        EXPECT_TRUE(same_bits(exact_sum(values), c.expected)) << "order " << round;
        // Two parts split anywhere, merged either way round.
        const std::size_t split = values.empty() ? 0 : random() % (values.size() + 1);
        ExactSum first;
        ExactSum second;
        for (std::size_t i = 0; i < values.size(); ++i) (i < split ? first : second).add(values[i]);
        ExactSum a = first;
        a.merge(second);
        second.merge(first);
        EXPECT_TRUE(same_bits(a.value(), c.expected)) << "split " << split;
        EXPECT_TRUE(same_bits(second.value(), c.expected)) << "split " << split << " reversed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactSumCases, ::testing::ValuesIn(sum_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Random lists of several shapes, summed in random orders and random splits into merged parts, against
// the fixed-point reference.
TEST(ExactSum, RandomListsInAnyOrderAndChunking) {
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto shapes = std::vector<std::function<double()>>{
        [&] { return unit(random); },                                        // weights
        [&] { return (unit(random) - 0.5) * 1000.0; },                       // both signs
        [&] { return std::ldexp(unit(random) - 0.5, static_cast<int>(random() % 200) - 100); },
        [&] { return std::ldexp(unit(random) - 0.5, static_cast<int>(random() % 2100) - 1075); },
        [&] { return (random() % 2 ? 1 : -1) * kMax * unit(random); },       // top binades
        [&] { return std::ldexp(unit(random), -1074 + static_cast<int>(random() % 60)); },  // subnormals
    };
    bool spilled = false;
    for (std::size_t shape = 0; shape < shapes.size(); ++shape) {
        for (int list = 0; list < 20; ++list) {
            std::vector<double> values(1 + random() % 400);
            for (double& d : values) d = shapes[shape]();
            const double expected = reference_sum(values);
            for (int round = 0; round < 5; ++round) {
                std::shuffle(values.begin(), values.end(), random);
                const std::size_t chunks = 1 + random() % 8;
                std::vector<ExactSum> parts(chunks);
                for (double d : values) parts[random() % chunks].add(d);
                for (const ExactSum& p : parts) spilled = spilled || p.spilled();
                std::shuffle(parts.begin(), parts.end(), random);
                ExactSum total = std::move(parts[0]);
                for (std::size_t p = 1; p < chunks; ++p) total.merge(parts[p]);
                EXPECT_TRUE(same_bits(total.value(), expected))
                    << "shape " << shape << " list " << list << ": " << total.value() << " vs " << expected;
            }
        }
    }
    EXPECT_TRUE(spilled);  // the long lists took the heap path too
}

// An integer added when the sum is read counts exactly, beyond 2^53 too.
TEST(ExactSum, IntegerAddedExactly) {
    const __int128 big = (__int128{1} << 53) + 1;
    EXPECT_EQ(exact_sum({0.5}, big), 9007199254740994.0);  // 2^53 + 1.5 rounds up to 2^53 + 2
    EXPECT_EQ(exact_sum({0.5}, 2 * big), 18014398509481988.0);  // 2^54 + 2.5 rounds to 2^54 + 4
    EXPECT_EQ(exact_sum({-0.5}, -big), -9007199254740994.0);
    const __int128 huge = (__int128{1} << 126) + 12345;
    EXPECT_EQ(exact_sum({-0x1p126}, huge), 12345.0);
    std::mt19937_64 random(5);
    for (int i = 0; i < 200; ++i) {
        std::vector<double> values(1 + random() % 20);
        for (double& d : values) d = std::ldexp(static_cast<double>(random() % 1000000) - 500000.0, -static_cast<int>(random() % 40));
        const __int128 plus = (static_cast<__int128>(static_cast<std::int64_t>(random())) << (random() % 60)) + static_cast<std::int64_t>(random() % 1000);
        EXPECT_TRUE(same_bits(exact_sum(values, plus), reference_sum(values, plus))) << i;
    }
}

// Copies and moves keep the state, the heap part included.
TEST(ExactSum, CopiesAndMovesKeepTheSum) {
    ExactSum s;
    std::vector<double> values;
    for (int i = 0; i < 50; ++i) values.push_back(std::ldexp(1.0 + i * 0x1p-40, -20 * i));
    values.push_back(kMax);
    values.push_back(kMax);
    for (double d : values) s.add(d);
    values.push_back(-kMax);
    s.add(-kMax);
    ASSERT_TRUE(s.spilled());
    const double expected = reference_sum(values);
    ExactSum copy = s;
    ExactSum moved = std::move(s);
    EXPECT_TRUE(same_bits(copy.value(), expected));
    EXPECT_TRUE(same_bits(moved.value(), expected));
    EXPECT_EQ(s.value(), 0.0);  // NOLINT: a moved-from sum is empty
    copy = moved;
    copy.merge(copy);
    values.insert(values.end(), values.begin(), values.end());
    EXPECT_TRUE(same_bits(copy.value(), reference_sum(values)));
}

// Lists long enough for the spilled digits to move their carries up several times on the way, of values
// of one sign (sums that grow) and of both (sums that cross zero, a negative top digit), over narrow and
// wide ranges of binades up to the largest doubles; read part way too, and merged from parts that carried
// at different times.
TEST(ExactSum, LongSumsCarryExactly) {
    std::mt19937_64 random(31);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto shapes = std::vector<std::function<double()>>{
        [&] { return unit(random) * 70.0; },
        [&] { return std::ldexp(unit(random) - 0.52, static_cast<int>(random() % 90) - 60); },
        [&] { return std::ldexp(unit(random) - 0.5, static_cast<int>(random() % 2100) - 1075); },
        [&] { return (random() % 3 == 0 ? -1.0 : 1.0) * kMax * unit(random); },
    };
    for (std::size_t shape = 0; shape < shapes.size(); ++shape) {
        std::vector<double> values(2'500'000);
        for (double& d : values) d = shapes[shape]();
        ExactSum whole;
        ExactSum parts[3];
        for (std::size_t i = 0; i < values.size(); ++i) {
            whole.add(values[i]);
            parts[i < 100 ? 0 : (i % 7 == 0 ? 1 : 2)].add(values[i]);
            if (i == values.size() / 2) {
                const std::vector<double> half(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                EXPECT_TRUE(same_bits(whole.value(), reference_sum(half))) << "shape " << shape << " half way";
            }
        }
        const double expected = reference_sum(values);
        EXPECT_TRUE(same_bits(whole.value(), expected)) << "shape " << shape << ": " << whole.value() << " vs " << expected;
        parts[2].merge(parts[0]);
        parts[1].merge(parts[2]);
        EXPECT_TRUE(same_bits(parts[1].value(), expected)) << "shape " << shape << " merged";
    }
}

TEST(ExactSum, SmallState) { EXPECT_LE(sizeof(ExactSum), 32u); }

}  // namespace
}  // namespace pelmanor
