// The exact moments behind the standard deviation: exact answers on hand-picked lists (large common
// offsets included, where a naive sum of squares cancels to noise), agreement with a two-pass reference in
// extended precision on random lists, and the same bits whatever the order and split of the values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/util/exact_moments.h"

namespace pelmanor {
namespace {

ExactMoments moments_of(const std::vector<double>& xs) {
    ExactMoments m;
    for (double x : xs) m.add(x);
    return m;
}

// The deviation by two passes in extended precision over the values less the first one (exact differences
// for values that close together), so that the mean of a large offset rounds nothing that matters away.
double reference_deviation(const std::vector<double>& xs, bool population) {
    const long double origin = xs.front();
    long double sum = 0;
    for (double x : xs) sum += x - origin;
    const long double mean = sum / static_cast<long double>(xs.size());
    long double squares = 0;
    for (double x : xs) squares += (x - origin - mean) * (x - origin - mean);
    return static_cast<double>(std::sqrt(squares / static_cast<long double>(xs.size() - (population ? 0 : 1))));
}

struct Case {
    const char* name;
    std::vector<double> values;
    bool population;
    double expected;
};

TEST(ExactMoments, AnswersHandPickedListsExactly) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"no value, population", {}, true, 0.0},
        {"no value, sample", {}, false, 0.0},
        {"one value, sample", {5.0}, false, 0.0},
        {"one value, population", {5.0}, true, 0.0},
        {"textbook population", {2, 4, 4, 4, 5, 5, 7, 9}, true, 2.0},
        {"large offset, sample", {1e9 + 1, 1e9 + 2, 1e9 + 3}, false, 1.0},
        {"larger offset, sample", {1e15 + 1, 1e15 + 2, 1e15 + 3}, false, 1.0},
        {"offset with halves", {4503599627370494.5, 4503599627370495.5}, true, 0.5},
        {"equal large values", {1e17 + 16, 1e17 + 16, 1e17 + 16, 1e17 + 16}, false, 0.0},
        {"equal awkward values", {0.1, 0.1, 0.1}, false, 0.0},
        {"signed zeros", {0.0, -0.0}, false, 0.0},
        {"NaN", {1.0, nan, 2.0}, false, nan},
        {"an infinity", {1.0, inf}, true, nan},
        {"both infinities", {-inf, inf}, false, nan},
        {"squares beyond the largest double", {1e200, -1e200}, true, inf},
        // n*S2 - S1*S1 = 29099743433048246, half way between two doubles: it rounds to the even one.
        {"numerator half way", {131399927, 5954561, 16260960}, false, 69641634.37801683},
    };
    for (const Case& c : cases) {
        const double got = moments_of(c.values).deviation(c.population);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

TEST(ExactMoments, AgreesWithTwoPassReferenceOnRandomLists) {
    std::mt19937_64 rng(7);
    struct Shape {
        double offset;
        double spread;
    };
    const Shape shapes[] = {{0.0, 1.0}, {1e9, 1.0}, {1e9, 1e-3}, {-3e12, 0.25}, {1e-3, 1e-6}, {5e20, 1e6}};
    for (const Shape& shape : shapes) {
        std::normal_distribution<double> noise(0.0, shape.spread);
        for (std::size_t n : {2u, 3u, 17u, 1000u}) {
            std::vector<double> xs;
            for (std::size_t i = 0; i < n; ++i) xs.push_back(shape.offset + noise(rng));
            const ExactMoments m = moments_of(xs);
            for (bool population : {false, true}) {
                const double want = reference_deviation(xs, population);
                EXPECT_NEAR(m.deviation(population), want, 1e-13 * want)
                    << "offset " << shape.offset << " spread " << shape.spread << " n " << n;
            }
        }
    }
}

TEST(ExactMoments, MergedPartsInAnyOrderGiveTheSameBits) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 50; ++round) {
        std::vector<double> xs;
        const std::size_t n = 1 + rng() % 300;
        for (std::size_t i = 0; i < n; ++i) xs.push_back((round % 2 ? 1e9 : 0.0) + unit(rng) * (round % 5 + 1));
        const ExactMoments whole = moments_of(xs);
        std::shuffle(xs.begin(), xs.end(), rng);
        // Split the shuffled values into parts and merge them in reverse.
        std::vector<ExactMoments> parts(1 + rng() % 6);
        for (double x : xs) parts[rng() % parts.size()].add(x);
        ExactMoments merged;
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) merged.merge(*it);
        ASSERT_EQ(merged.count, whole.count);
        for (bool population : {false, true})
            EXPECT_EQ(merged.deviation(population), whole.deviation(population)) << "round " << round;
    }
}

// The fixed form (integers in units of the lowest bit) and the general one (exact sums of doubles) answer
// with the same bits, also for lists that leave the fixed form part way (a value far from the others, a
// tiny or huge one, a subnormal, a special) and for merges across the forms.
TEST(ExactMoments, FixedAndGeneralFormsGiveTheSameBits) {
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> strays = {1e-30, 1e30, 0x1p-401, 0x1p400, 4.9e-324, 1e300, -1e-200, inf, nan, 0.0, -0.0};
    for (int round = 0; round < 400; ++round) {
        std::vector<double> xs;
        const std::size_t n = 1 + rng() % 40;
        const double scale = std::ldexp(1.0, static_cast<int>(rng() % 80) - 40);
        const double offset = round % 3 == 0 ? 1e9 : (round % 3 == 1 ? -3e12 : 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            double x = offset + (unit(rng) - 0.5) * scale;
            if (round % 7 == 0) x = std::round(x);
            xs.push_back(x);
        }
        if (round % 4 == 1) xs.insert(xs.begin() + static_cast<std::ptrdiff_t>(rng() % xs.size()), strays[rng() % strays.size()]);
        ExactMoments fixed;
        ExactMoments general;
        general.make_general();
        for (double x : xs) {
            fixed.add(x);
            general.add(x);
        }
        ASSERT_TRUE(general.general());
        // The same values in parts of either form, merged in a shuffled order.
        std::shuffle(xs.begin(), xs.end(), rng);
        std::vector<ExactMoments> parts(1 + rng() % 5);
        for (std::size_t p = 0; p < parts.size(); ++p)
            if (rng() % 3 == 0) parts[p].make_general();
        for (double x : xs) parts[rng() % parts.size()].add(x);
        ExactMoments merged;
        for (const ExactMoments& part : parts) merged.merge(part);
        for (bool population : {false, true}) {
            const double want = general.deviation(population);
            for (const ExactMoments* m : {&fixed, &merged}) {
                const double got = m->deviation(population);
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(got)) << "round " << round;
                else
                    EXPECT_EQ(got, want) << "round " << round << " population " << population;
            }
        }
    }
}

TEST(ExactMoments, StaysFixedForValuesOfLikeMagnitude) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    ExactMoments m;
    for (int i = 0; i < 10000; ++i) m.add(unit(rng));
    EXPECT_FALSE(m.general());
    ExactMoments offset;
    for (int i = 0; i < 1000; ++i) offset.add(1e9 + std::round(unit(rng) * 1e6) / 1024);
    EXPECT_FALSE(offset.general());
    // A value 2^100 times smaller than the others' lowest bits cannot share their integers.
    offset.add(1e9 * 0x1p-150);
    EXPECT_TRUE(offset.general());
}

}  // namespace
}  // namespace pelmanor
