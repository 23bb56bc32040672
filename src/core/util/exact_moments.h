#pragma once
// The count, sum and sum of squares of many doubles, all exact, so that the standard deviation read from
// them is the same whatever the order of the values and however they are split into parts that are kept
// apart and merged. A few dozen bytes whatever the number of values: no value is kept.
//
// Two forms hold the sums, and the deviation read from either is a function of the exact sums alone, so
// both give the same bits:
//  - fixed: while every value lies between 2^-400 and 2^400 in magnitude and the lowest and highest bits
//    met are at most 96 places apart, the sum is a 192-bit two's complement integer and the sum of squares
//    a 256-bit integer, both in units of the lowest bit met (its square for the squares). Adding a value
//    is a few integer additions, and nothing is allocated.
//  - general: otherwise two ExactSums on the heap (the sum, and the squares as their rounded products
//    plus the rounding errors found with a fused multiply-add), which take any double.
// The fixed form moves to the general one exactly (its integers split into doubles) when a value or a
// merge leaves its bounds.
//
// The deviation is sqrt((n*S2 - S1*S1) / (n*(n-1))) for the sample (n*n for the population), with the
// numerator computed exactly before its one rounding (to nearest, ties to even): values with a large
// common offset (1e9 plus a small noise) lose nothing to cancellation.
//
// An infinity or NaN among the values makes the deviation NaN. Values whose squares overflow give an
// infinite deviation; values whose squares fall among the least doubles lose the bits that fall below.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/util/exact_sum.h"

namespace pelmanor {

class ExactMoments {
  public:
    ExactMoments() = default;
    ExactMoments(const ExactMoments& other);
    ExactMoments(ExactMoments&&) noexcept = default;
    ExactMoments& operator=(const ExactMoments& other);
    ExactMoments& operator=(ExactMoments&&) noexcept = default;
    ~ExactMoments() = default;

    // The number of values added (also counted by callers that note a value without adding it).
    std::uint64_t count = 0;

    void add(double x) {
        ++count;
        if (general_ == nullptr && add_fixed(x)) return;
        add_general(x);
    }
    // Adds the moments of other values, in any order.
    void merge(const ExactMoments& other);

    // The standard deviation of the values: of the population (divided by n), or of the sample (by n - 1).
    // 0.0 without a value, and for the sample of one value.
    double deviation(bool population) const;

    // Whether the sums moved to the general form (for tests and measurements).
    bool general() const noexcept { return general_ != nullptr; }
    // Moves the sums to the general form now (for tests: both forms must answer alike).
    void make_general();

  private:
    static constexpr int kSpan = 96;        // the most places between the lowest and highest bit kept fixed
    static constexpr int kExponentBound = 400;  // values kept fixed lie within 2^-400 .. 2^400
    static constexpr std::uint64_t kFixedCountLimit = std::uint64_t{1} << 53;

    struct General {
        ExactSum sum;
        ExactSum squares;
    };

    // Adds a value to the fixed form; false (nothing changed) where it does not fit there.
    bool add_fixed(double x) {
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const auto field = static_cast<int>((bits >> 52) & 0x7ff);
        std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
        if (field == 0) return (bits << 1) == 0;  // a zero adds nothing; a subnormal does not fit
        if (count > kFixedCountLimit) return false;
        const int zeros = std::countr_zero(m);
        m >>= zeros;
        const int low = field - 1075 + zeros;               // x = +-m * 2^low, m odd
        const int high = low + (64 - std::countl_zero(m));  // |x| < 2^high
        if (low < -kExponentBound || high > kExponentBound) return false;
        if (!seen_) {
            seen_ = true;
            low_ = static_cast<std::int16_t>(low);
            high_ = static_cast<std::int16_t>(high);
        } else {
            const int new_low = low < low_ ? low : low_;
            const int new_high = high > high_ ? high : high_;
            if (new_high - new_low > kSpan) return false;
            if (new_low < low_) rebase(new_low);
            high_ = static_cast<std::int16_t>(new_high);
        }
        const auto shift = static_cast<unsigned>(low - low_);
        if ((bits >> 63) != 0)
            sub_shifted(sum_, m, shift);
        else
            add_shifted(sum_, m, shift);
        add_shifted(squares_, static_cast<unsigned __int128>(m) * m, 2 * shift);
        return true;
    }

    // Adds v * 2^s to the limbs (least significant first).
    template <std::size_t N>
    static void add_shifted(std::uint64_t (&a)[N], unsigned __int128 v, unsigned s) {
        const std::size_t q = s / 64;
        const unsigned r = s % 64;
        add_at(a, q, static_cast<unsigned __int128>(static_cast<std::uint64_t>(v)) << r);
        if (const auto hi = static_cast<std::uint64_t>(v >> 64); hi != 0)
            add_at(a, q + 1, static_cast<unsigned __int128>(hi) << r);
    }
    template <std::size_t N>
    static void add_at(std::uint64_t (&a)[N], std::size_t q, unsigned __int128 w) {
        for (std::size_t i = q; i < N && w != 0; ++i) {
            w += a[i];
            a[i] = static_cast<std::uint64_t>(w);
            w >>= 64;
        }
    }
    // Subtracts v * 2^s (v below 2^64) from the two's complement limbs.
    template <std::size_t N>
    static void sub_shifted(std::uint64_t (&a)[N], std::uint64_t v, unsigned s) {
        const std::size_t q = s / 64;
        const unsigned r = s % 64;
        unsigned __int128 w = static_cast<unsigned __int128>(v) << r;
        for (std::size_t i = q; i < N && w != 0; ++i) {
            const auto part = static_cast<std::uint64_t>(w);
            const std::uint64_t before = a[i];
            a[i] = before - part;
            w = (w >> 64) + (before < part ? 1 : 0);
        }
    }

    // Moves the unit of the fixed sums down to 2^low (below the current one).
    void rebase(int low);
    void add_general(double x);
    // The fixed sums as an ExactSum pair.
    General general_of_fixed() const;
    double fixed_deviation(bool population) const;

    std::uint64_t sum_[3] = {};      // the sum in units of 2^low_, two's complement
    std::uint64_t squares_[4] = {};  // the sum of squares in units of 2^(2 low_)
    std::int16_t low_ = 0;           // the lowest bit of the values met
    std::int16_t high_ = 0;          // every value met is below 2^high_ in magnitude
    bool seen_ = false;              // a value other than zero was met
    std::unique_ptr<General> general_;  // the sums, once they left the fixed form
};

}  // namespace pelmanor
