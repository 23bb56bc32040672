#include "core/util/exact_moments.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelmanor {

namespace {

// The exact sum as doubles whose exact sum it is, largest first: each one the rounding of what the ones
// before leave. An empty list for a sum of zero.
std::vector<double> parts_of(ExactSum rest) {
    std::vector<double> parts;
    for (double part = rest.value(); part != 0.0; part = rest.value()) {
        parts.push_back(part);
        rest.add(-part);
    }
    return parts;
}

// Adds a * b to `into` exactly, as the rounded product and its rounding error.
void add_product(ExactSum& into, double a, double b) noexcept {
    const double product = a * b;
    into.add(product);
    if (std::isfinite(product)) into.add(std::fma(a, b, -product));
}

// Shifts the limbs (least significant first) left by s places; bits past the top are dropped.
template <std::size_t N>
void shift_left(std::uint64_t (&a)[N], unsigned s) {
    const std::size_t q = s / 64;
    const unsigned r = s % 64;
    for (std::size_t i = N; i-- > 0;) {
        std::uint64_t v = 0;
        if (i >= q) {
            v = a[i - q] << r;
            if (r != 0 && i > q) v |= a[i - q - 1] >> (64 - r);
        }
        a[i] = v;
    }
}

bool negative(const std::uint64_t (&a)[3]) { return (a[2] >> 63) != 0; }

// The magnitude of a two's complement number.
void magnitude(const std::uint64_t (&a)[3], std::uint64_t (&out)[3]) {
    std::copy(std::begin(a), std::end(a), std::begin(out));
    if (!negative(a)) return;
    unsigned __int128 carry = 1;
    for (std::uint64_t& limb : out) {
        carry += static_cast<std::uint64_t>(~limb);
        limb = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
}

constexpr std::size_t kWide = 8;  // limbs of the numerator n*S2 - S1*S1

// out += a * b, with a of `na` limbs and b of `nb`.
void multiply_add(const std::uint64_t* a, std::size_t na, const std::uint64_t* b, std::size_t nb,
                  std::uint64_t (&out)[kWide]) {
    for (std::size_t i = 0; i < na; ++i) {
        unsigned __int128 carry = 0;
        for (std::size_t j = 0; j < nb && i + j < kWide; ++j) {
            carry += static_cast<unsigned __int128>(a[i]) * b[j] + out[i + j];
            out[i + j] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
        for (std::size_t k = i + nb; k < kWide && carry != 0; ++k) {
            carry += out[k];
            out[k] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
    }
}

// The non-negative integer a * 2^scale rounded to the nearest double, ties to even; the result must lie
// among the normal doubles.
double round_scaled(const std::uint64_t (&a)[kWide], int scale) {
    int top = -1;
    for (std::size_t i = kWide; i-- > 0;) {
        if (a[i] != 0) {
            top = static_cast<int>(i) * 64 + 63 - std::countl_zero(a[i]);
            break;
        }
    }
    if (top < 0) return 0.0;
    const auto bit = [&](int at) { return (a[at / 64] >> (at % 64)) & 1; };
    if (top <= 52) return std::ldexp(static_cast<double>(a[0]), scale);
    const int shift = top - 52;
    std::uint64_t mantissa = 0;
    for (int at = top; at >= shift; --at) mantissa = (mantissa << 1) | bit(at);
    const bool half = bit(shift - 1) != 0;
    bool below = false;
    for (int at = shift - 2; at >= 0 && !below; --at) below = bit(at) != 0;
    if (half && (below || (mantissa & 1) != 0)) ++mantissa;
    return std::ldexp(static_cast<double>(mantissa), scale + shift);
}

// Adds the integer of `n` limbs (least significant first, a magnitude) times 2^scale to `into`, with the
// sign given, as doubles of 52 bits each (exact: the scale keeps each one a normal double).
void add_integer(ExactSum& into, const std::uint64_t* limbs, std::size_t n, int scale, bool minus) {
    for (std::size_t at = 0; at < n * 64; at += 52) {
        std::uint64_t chunk = 0;
        for (std::size_t b = 0; b < 52 && at + b < n * 64; ++b)
            chunk |= ((limbs[(at + b) / 64] >> ((at + b) % 64)) & 1) << b;
        if (chunk == 0) continue;
        const double part = std::ldexp(static_cast<double>(chunk), scale + static_cast<int>(at));
        into.add(minus ? -part : part);
    }
}

}  // namespace

ExactMoments::ExactMoments(const ExactMoments& other)
    : count(other.count), low_(other.low_), high_(other.high_), seen_(other.seen_),
      general_(other.general_ ? std::make_unique<General>(*other.general_) : nullptr) {
    std::copy(std::begin(other.sum_), std::end(other.sum_), std::begin(sum_));
    std::copy(std::begin(other.squares_), std::end(other.squares_), std::begin(squares_));
}

ExactMoments& ExactMoments::operator=(const ExactMoments& other) {
    if (this != &other) *this = ExactMoments(other);
    return *this;
}

void ExactMoments::rebase(int low) {
    const auto by = static_cast<unsigned>(low_ - low);
    shift_left(sum_, by);
    shift_left(squares_, 2 * by);
    low_ = static_cast<std::int16_t>(low);
}

ExactMoments::General ExactMoments::general_of_fixed() const {
    General g;
    if (!seen_) return g;
    std::uint64_t mag[3];
    magnitude(sum_, mag);
    add_integer(g.sum, mag, 3, low_, negative(sum_));
    add_integer(g.squares, squares_, 4, 2 * low_, false);
    return g;
}

void ExactMoments::make_general() {
    if (general_ != nullptr) return;
    general_ = std::make_unique<General>(general_of_fixed());
    std::fill(std::begin(sum_), std::end(sum_), 0);
    std::fill(std::begin(squares_), std::end(squares_), 0);
    seen_ = false;
}

void ExactMoments::add_general(double x) {
    make_general();
    general_->sum.add(x);
    if (!(x - x == 0.0)) return;  // noted by the sum, which reads as an infinity or NaN
    const double square = x * x;
    general_->squares.add(square);
    if (square - square == 0.0) general_->squares.add(std::fma(x, x, -square));
}

void ExactMoments::merge(const ExactMoments& other) {
    const std::uint64_t total = count + other.count;
    if (general_ == nullptr && other.general_ == nullptr && total <= kFixedCountLimit) {
        if (!other.seen_) {
            count = total;
            return;
        }
        if (!seen_) {
            *this = other;
            count = total;
            return;
        }
        const int low = std::min<int>(low_, other.low_);
        const int high = std::max<int>(high_, other.high_);
        if (high - low <= kSpan) {
            if (low < low_) rebase(low);
            high_ = static_cast<std::int16_t>(high);
            std::uint64_t sum[3];
            std::uint64_t squares[4];
            std::copy(std::begin(other.sum_), std::end(other.sum_), std::begin(sum));
            std::copy(std::begin(other.squares_), std::end(other.squares_), std::begin(squares));
            const auto by = static_cast<unsigned>(other.low_ - low);
            shift_left(sum, by);
            shift_left(squares, 2 * by);
            for (std::size_t i = 0; i < 3; ++i) add_at(sum_, i, sum[i]);
            for (std::size_t i = 0; i < 4; ++i) add_at(squares_, i, squares[i]);
            count = total;
            return;
        }
    }
    make_general();
    if (other.general_ != nullptr) {
        general_->sum.merge(other.general_->sum);
        general_->squares.merge(other.general_->squares);
    } else {
        const General more = other.general_of_fixed();
        general_->sum.merge(more.sum);
        general_->squares.merge(more.squares);
    }
    count = total;
}

double ExactMoments::fixed_deviation(bool population) const {
    // n*S2 - S1*S1 in units of 2^(2 low_): both terms below 2^320, and their difference is not negative.
    std::uint64_t numerator[kWide] = {};
    const std::uint64_t n[1] = {count};
    multiply_add(n, 1, squares_, 4, numerator);
    std::uint64_t mag[3];
    magnitude(sum_, mag);
    std::uint64_t square[kWide] = {};
    multiply_add(mag, 3, mag, 3, square);
    unsigned __int128 borrow = 0;
    for (std::size_t i = 0; i < kWide; ++i) {
        const unsigned __int128 take = static_cast<unsigned __int128>(square[i]) + borrow;
        borrow = numerator[i] < take ? 1 : 0;
        numerator[i] = static_cast<std::uint64_t>(static_cast<unsigned __int128>(numerator[i]) - take);
    }
    const double rounded = round_scaled(numerator, 2 * low_);
    if (!(rounded > 0.0)) return 0.0;
    const auto nd = static_cast<double>(count);
    const double denominator = nd * (population ? nd : nd - 1.0);
    return std::sqrt(rounded / denominator);
}

double ExactMoments::deviation(bool population) const {
    if (population ? count == 0 : count < 2) return 0.0;
    if (general_ == nullptr) return fixed_deviation(population);
    const ExactSum& sum = general_->sum;
    const ExactSum& squares = general_->squares;
    const double total = sum.value();
    if (!std::isfinite(total)) return std::nan("");
    const double total_squares = squares.value();
    if (!std::isfinite(total_squares)) return total_squares;
    // n*S2 - S1*S1, exactly, rounded once.
    const auto n = static_cast<double>(count);
    ExactSum spread;
    for (double part : parts_of(squares)) add_product(spread, part, n);
    const std::vector<double> total_parts = parts_of(sum);
    for (double a : total_parts)
        for (double b : total_parts) add_product(spread, -a, b);
    const double numerator = spread.value();
    if (!(numerator > 0.0)) return 0.0;
    const double denominator = n * (population ? n : n - 1.0);
    return std::sqrt(numerator / denominator);
}

}  // namespace pelmanor
