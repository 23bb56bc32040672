#pragma once
// The count, sum and sum of squares of many doubles, all exact, so that the standard deviation read from
// them is the same whatever the order of the values and however they are split into parts that are kept
// apart and merged. A few dozen bytes whatever the number of values: no value is kept.
//
// Each square x*x is added as its rounded product and that product's rounding error (found with a fused
// multiply-add), so the sum of squares loses nothing while the squares stay within the range of a double.
// The deviation is read as sqrt((n*S2 - S1*S1) / (n*(n-1))) for the sample (n*n for the population), with
// the numerator summed exactly from the parts of S1 and S2 before its one rounding: values with a large
// common offset (1e9 plus a small noise) lose nothing to cancellation.
//
// An infinity or NaN among the values makes the deviation NaN. Values whose squares overflow give an
// infinite deviation; values whose squares fall among the least doubles lose the bits that fall below.

#include <cmath>
#include <cstdint>

#include "core/util/exact_sum.h"

namespace pelmanor {

struct ExactMoments {
    ExactSum sum;
    ExactSum squares;
    std::uint64_t count = 0;

    void add(double x) noexcept {
        ++count;
        sum.add(x);
        if (!(x - x == 0.0)) return;  // noted by the sum, which reads as an infinity or NaN
        const double square = x * x;
        squares.add(square);
        if (square - square == 0.0) squares.add(std::fma(x, x, -square));
    }
    // Adds the moments of other values, in any order.
    void merge(const ExactMoments& other);

    // The standard deviation of the values: of the population (divided by n), or of the sample (by n - 1).
    // 0.0 without a value, and for the sample of one value.
    double deviation(bool population) const;
};

}  // namespace pelmanor
