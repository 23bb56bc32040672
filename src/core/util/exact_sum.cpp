#include "core/util/exact_sum.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace pelmanor {

namespace {

// Folds x into the non-overlapping partials p[0, n) (increasing magnitude), which stay so and hold the
// exact sum with x; answers their new number. p must have room for n + 1. No sum here may overflow: the
// callers keep every value below 2^1022 in magnitude.
std::size_t fold(double* p, std::size_t n, double x) {
    std::size_t kept = 0;
    for (std::size_t j = 0; j < n; ++j) {
        double y = p[j];
        if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
        const double hi = x + y;
        const double lo = y - (hi - x);
        if (lo != 0.0) p[kept++] = lo;
        x = hi;
    }
    if (x != 0.0) p[kept++] = x;
    return kept;
}

// The exact sum of the non-overlapping partials p[0, n) (increasing magnitude) rounded to the nearest
// double, ties to even: the top partial and the next ones while they add without error, then a half-way
// case settled by the sign of what lies below.
double round_partials(const double* p, std::size_t n) {
    if (n == 0) return 0.0;
    double hi = p[--n];
    double lo = 0.0;
    while (n > 0) {
        const double x = hi;
        const double y = p[--n];
        hi = x + y;
        lo = y - (hi - x);
        if (lo != 0.0) break;
    }
    if (n > 0 && ((lo < 0.0 && p[n - 1] < 0.0) || (lo > 0.0 && p[n - 1] > 0.0))) {
        const double y = lo * 2.0;
        const double x = hi + y;
        if (y == x - hi) hi = x;
    }
    return hi;
}

// An integer of up to 127 bits as three doubles that add to it exactly (43 bits each at most).
void integer_parts(__int128 v, double out[3]) {
    const bool negative = v < 0;
    unsigned __int128 m = negative ? ~static_cast<unsigned __int128>(v) + 1 : static_cast<unsigned __int128>(v);
    constexpr unsigned __int128 kMask = (static_cast<unsigned __int128>(1) << 43) - 1;
    out[0] = static_cast<double>(static_cast<std::uint64_t>(m & kMask));
    out[1] = std::ldexp(static_cast<double>(static_cast<std::uint64_t>((m >> 43) & kMask)), 43);
    out[2] = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(m >> 86)), 86);
    if (negative)
        for (int i = 0; i < 3; ++i) out[i] = -out[i];
}

constexpr double kUnit = 0x1p1000;
constexpr int kUnitExponent = 1000;
// Units of 2^1000 beyond this many no longer fit a double below 2^1023 exactly: the sum is then rounded
// in a scaled form.
constexpr __int128 kUnitsInRange = __int128{1} << 22;

// The spilled digits: digit g counts units of 2^(32 g - kDigitBias). Every double is a whole number of
// 2^-1074, which lies at bit 14 of digit 0 and up.
constexpr int kDigitBits = 32;
constexpr int kDigitBias = 1088;
// A value adds less than 2^32 to each digit it reaches, so the digits take this many values before their
// carries must move up (well within an int64 above a top digit below 2^40).
constexpr std::uint32_t kAddsBetweenCarries = 1u << 20;
// The top digit keeps its sign and is split on only from this magnitude up.
constexpr std::int64_t kTopDigitLimit = std::int64_t{1} << 40;

}  // namespace

ExactSum::ExactSum(const ExactSum& other) : inline_{} {
    size_ = other.size_;
    spill_state_ = other.spill_state_;
    specials_ = other.specials_;
    if (spill_state_ == kSpilled)
        heap_ = new Spill(*other.heap_);
    else
        std::memcpy(inline_, other.inline_, sizeof inline_);
}

ExactSum::ExactSum(ExactSum&& other) noexcept : inline_{} {
    size_ = other.size_;
    spill_state_ = other.spill_state_;
    specials_ = other.specials_;
    std::memcpy(inline_, other.inline_, sizeof inline_);  // the heap pointer too, when spilled
    other.size_ = 0;
    other.spill_state_ = kInline;
    other.specials_ = 0;
}

ExactSum& ExactSum::operator=(const ExactSum& other) {
    if (this != &other) *this = ExactSum(other);
    return *this;
}

ExactSum& ExactSum::operator=(ExactSum&& other) noexcept {
    if (this == &other) return *this;
    if (spill_state_ == kSpilled) delete heap_;
    size_ = other.size_;
    spill_state_ = other.spill_state_;
    specials_ = other.specials_;
    std::memcpy(inline_, other.inline_, sizeof inline_);
    other.size_ = 0;
    other.spill_state_ = kInline;
    other.specials_ = 0;
    return *this;
}

ExactSum::~ExactSum() {
    if (spill_state_ == kSpilled) delete heap_;
}

void ExactSum::note_special(double x) noexcept {
    if (std::isnan(x))
        specials_ |= kNan;
    else
        specials_ |= x > 0 ? kPositiveInfinity : kNegativeInfinity;
}

ExactSum::Spill& ExactSum::spill() {
    if (spill_state_ == kSpilled) return *heap_;
    double held[kInlineCapacity];
    std::memcpy(held, inline_, sizeof held);
    const std::uint8_t n = size_;
    auto* s = new Spill;
    heap_ = s;
    spill_state_ = kSpilled;
    size_ = 0;
    for (std::uint8_t i = 0; i < n; ++i) add_digits(*s, held[i]);
    return *s;
}

// Widens the digits kept to cover digits [low, high).
void ExactSum::reach(Spill& s, int low, int high) {
    if (s.digits.empty()) {
        s.base = low;
        s.digits.assign(static_cast<std::size_t>(high - low), 0);
        return;
    }
    if (low < s.base) {
        s.digits.insert(s.digits.begin(), static_cast<std::size_t>(s.base - low), 0);
        s.base = low;
    }
    const int top = s.base + static_cast<int>(s.digits.size());
    if (high > top) s.digits.resize(s.digits.size() + static_cast<std::size_t>(high - top), 0);
}

// Adds a finite double other than zero: its 53 bits shifted into place span three digits at most.
void ExactSum::add_digits(Spill& s, double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int low_bit = -1074;  // the exponent of the mantissa's lowest bit
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        low_bit = biased - 1075;
    }
    const int at = low_bit + kDigitBias;
    const int g = at / kDigitBits;
    const unsigned __int128 shifted = static_cast<unsigned __int128>(mantissa) << (at % kDigitBits);
    constexpr std::uint64_t kMask = (std::uint64_t{1} << kDigitBits) - 1;
    const auto d0 = static_cast<std::int64_t>(static_cast<std::uint64_t>(shifted) & kMask);
    const auto d1 = static_cast<std::int64_t>(static_cast<std::uint64_t>(shifted >> kDigitBits) & kMask);
    const auto d2 = static_cast<std::int64_t>(static_cast<std::uint64_t>(shifted >> (2 * kDigitBits)));
    if (g < s.base || g + 3 > s.base + static_cast<int>(s.digits.size())) reach(s, g, g + 3);
    std::int64_t* d = s.digits.data() + (g - s.base);
    if ((bits >> 63) != 0) {
        d[0] -= d0;
        d[1] -= d1;
        d[2] -= d2;
    } else {
        d[0] += d0;
        d[1] += d1;
        d[2] += d2;
    }
    if (++s.adds >= kAddsBetweenCarries) carry(s);
}

// Moves the carries up: every digit below the top ends in [0, 2^32), the top one keeps the sign and
// stays below kTopDigitLimit in magnitude (a digit is added above it where it would not).
void ExactSum::carry(Spill& s) {
    std::int64_t up = 0;
    for (std::size_t i = 0;; ++i) {
        const std::int64_t d = s.digits[i] + up;
        const bool top = i + 1 == s.digits.size();
        if (top && d < kTopDigitLimit && d > -kTopDigitLimit) {
            s.digits[i] = d;
            break;
        }
        up = d >> kDigitBits;  // rounds down: the digit left is not negative
        s.digits[i] = d - up * (std::int64_t{1} << kDigitBits);
        if (top) s.digits.push_back(0);
    }
    s.adds = 0;
}

void ExactSum::add_rare(double x) { add_digits(spill(), x); }

void ExactSum::merge(const ExactSum& other) {
    if (this == &other) {
        const ExactSum copy(other);
        merge(copy);
        return;
    }
    specials_ |= other.specials_;
    if (other.spill_state_ != kSpilled) {
        for (std::uint8_t i = 0, n = other.size_; i < n; ++i) add(other.inline_[i]);
        return;
    }
    // Digit by digit, both sides' carries moved up first: no digit then nears the limits of an int64.
    Spill& s = spill();
    const Spill& o = *other.heap_;
    if (o.digits.empty()) return;
    Spill later = o;
    carry(later);
    if (!s.digits.empty()) carry(s);
    reach(s, later.base, later.base + static_cast<int>(later.digits.size()));
    for (std::size_t i = 0; i < later.digits.size(); ++i)
        s.digits[static_cast<std::size_t>(later.base - s.base) + i] += later.digits[i];
    carry(s);
}

double ExactSum::value(__int128 plus) const {
    if (specials_ != 0) {
        if ((specials_ & kNan) != 0 || specials_ == (kPositiveInfinity | kNegativeInfinity))
            return std::numeric_limits<double>::quiet_NaN();
        return (specials_ & kPositiveInfinity) != 0 ? std::numeric_limits<double>::infinity()
                                                    : -std::numeric_limits<double>::infinity();
    }
    // The sum as non-overlapping partials below 2^1000 and whole units of 2^1000: the inline partials
    // as they are, or the digits, each exact as a double, folded in.
    __int128 units = 0;
    constexpr std::size_t kLocal = 96;
    double local[kLocal];
    std::vector<double> wide;
    double* e = local;
    std::size_t n = 0;
    if (spill_state_ != kSpilled) {
        std::memcpy(e, inline_, size_ * sizeof(double));
        n = size_;
    } else if (!heap_->digits.empty()) {
        Spill s = *heap_;
        carry(s);
        if (s.digits.size() + 4 > kLocal) {
            wide.resize(s.digits.size() + 4);
            e = wide.data();
        }
        for (std::size_t i = 0; i < s.digits.size(); ++i) {
            std::int64_t d = s.digits[i];
            if (d == 0) continue;
            const int w = kDigitBits * (s.base + static_cast<int>(i)) - kDigitBias;  // the digit's weight
            if (w >= kUnitExponent) {
                units += static_cast<__int128>(d) << (w - kUnitExponent);
                continue;
            }
            if (w + kDigitBits + 9 > kUnitExponent) {  // reaches 2^1000 (the top digit may take 40 bits)
                const int shift = kUnitExponent - w;
                const std::int64_t whole = d >> shift;
                units += whole;
                d -= whole * (std::int64_t{1} << shift);
            }
            if (d != 0) n = fold(e, n, std::ldexp(static_cast<double>(d), w));
        }
    }
    if (plus != 0) {
        double parts[3];
        integer_parts(plus, parts);
        for (const double d : parts)
            if (d != 0.0) n = fold(e, n, d);
    }
    if (units == 0) return round_partials(e, n);
    if (units <= kUnitsInRange && units >= -kUnitsInRange) {
        n = fold(e, n, static_cast<double>(units) * kUnit);
        return round_partials(e, n);
    }
    // At least 2^1022 less what the partials can take back: round in units of 2^-1000 of the sum. The
    // partials below 2^-21 would not scale exactly; what they add is less than the lowest bit of any other
    // partial, so a least double of its sign stands in for it and settles a half-way case alike.
    std::vector<double> scaled(n + 5);
    std::size_t k = 0;
    std::size_t first = 0;
    while (first < n && std::fabs(e[first]) < 0x1p-21) ++first;
    if (first > 0) k = fold(scaled.data(), k, std::copysign(0x1p-1074, e[first - 1]));
    for (std::size_t i = first; i < n; ++i) k = fold(scaled.data(), k, std::ldexp(e[i], -kUnitExponent));
    double parts[3];
    integer_parts(units, parts);
    for (const double d : parts)
        if (d != 0.0) k = fold(scaled.data(), k, d);
    return std::ldexp(round_partials(scaled.data(), k), kUnitExponent);
}

}  // namespace pelmanor
