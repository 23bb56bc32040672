#include "core/util/exact_sum.h"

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
    auto* s = new Spill;
    s->partials.assign(inline_, inline_ + size_);
    heap_ = s;
    spill_state_ = kSpilled;
    size_ = 0;
    return *s;
}

namespace {

// Moves the whole 2^1000 units of the top partial to the count of units, so that every partial stays
// below 2^1000. The rest keeps the top partial's lowest bit, so the partials stay non-overlapping.
void take_units(std::vector<double>& partials, __int128& units) {
    if (partials.empty()) return;
    double& top = partials.back();
    if (top < kUnit && top > -kUnit) return;
    const double q = std::trunc(top / kUnit);
    top -= q * kUnit;
    units += static_cast<__int128>(q);
    if (top == 0.0) partials.pop_back();
}

}  // namespace

void ExactSum::add_rare(double x) {
    Spill& s = spill();
    if (!(x < kUnit && x > -kUnit)) {
        // x is a multiple of 2^948 here: the whole units and the rest are both exact.
        const double q = std::trunc(x / kUnit);
        x -= q * kUnit;
        s.units += static_cast<__int128>(q);
        if (x == 0.0) return;
    }
    const std::size_t n = s.partials.size();
    s.partials.push_back(0.0);
    s.partials.resize(fold(s.partials.data(), n, x));
    take_units(s.partials, s.units);
}

void ExactSum::push_top_rare(double x) {
    Spill& s = spill();
    s.partials.push_back(x);
    take_units(s.partials, s.units);
}

const double* ExactSum::begin_partials() const noexcept {
    return spill_state_ == kSpilled ? heap_->partials.data() : inline_;
}

std::size_t ExactSum::partial_count() const noexcept {
    return spill_state_ == kSpilled ? heap_->partials.size() : size_;
}

void ExactSum::merge(const ExactSum& other) {
    if (this == &other) {
        const ExactSum copy(other);
        merge(copy);
        return;
    }
    specials_ |= other.specials_;
    const double* p = other.begin_partials();
    for (std::size_t i = 0, n = other.partial_count(); i < n; ++i) add(p[i]);
    if (other.spill_state_ == kSpilled && other.heap_->units != 0) spill().units += other.heap_->units;
}

double ExactSum::value(__int128 plus) const {
    if (specials_ != 0) {
        if ((specials_ & kNan) != 0 || specials_ == (kPositiveInfinity | kNegativeInfinity))
            return std::numeric_limits<double>::quiet_NaN();
        return (specials_ & kPositiveInfinity) != 0 ? std::numeric_limits<double>::infinity()
                                                    : -std::numeric_limits<double>::infinity();
    }
    const std::size_t count = partial_count();
    const __int128 units = spill_state_ == kSpilled ? heap_->units : 0;
    // Room for the partials, the integer's three parts and the units.
    constexpr std::size_t kLocal = 32;
    double local[kLocal];
    std::vector<double> wide;
    double* e = local;
    if (count + 4 > kLocal) {
        wide.resize(count + 4);
        e = wide.data();
    }
    std::memcpy(e, begin_partials(), count * sizeof(double));
    std::size_t n = count;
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
