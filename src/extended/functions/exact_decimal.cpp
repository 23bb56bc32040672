// Exact decimal arithmetic on a 256-bit working magnitude: operands are at most 96 bits with scales up to 28,
// so sums aligned to a common scale, products and quotients carried to 29 fractional digits all fit before
// they are rounded back to the type.

#include "extended/functions/exact_decimal.h"

#include <algorithm>
#include <array>

namespace pelmanor {

namespace {

using u128 = unsigned __int128;
constexpr int kMaxScale = 28;
constexpr u128 kMagnitudeLimit = u128{1} << 96;  // first magnitude that does not fit

// An unsigned 256-bit integer, four 64-bit limbs, least significant first.
struct Wide {
    std::array<std::uint64_t, 4> w{};

    static Wide of(u128 v) noexcept {
        Wide r;
        r.w[0] = static_cast<std::uint64_t>(v);
        r.w[1] = static_cast<std::uint64_t>(v >> 64);
        return r;
    }
    bool is_zero() const noexcept { return (w[0] | w[1] | w[2] | w[3]) == 0; }
    bool fits_magnitude() const noexcept { return w[2] == 0 && w[3] == 0 && w[1] < (std::uint64_t{1} << 32); }
    u128 low() const noexcept { return (u128{w[1]} << 64) | w[0]; }
    // this = this * m + add; false when the result does not fit 256 bits.
    bool mul_add(std::uint64_t m, std::uint64_t add) noexcept {
        u128 carry = add;
        for (auto& limb : w) {
            const u128 t = u128{limb} * m + carry;
            limb = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
        return carry == 0;
    }
    // this /= d, answering the remainder.
    std::uint64_t div_small(std::uint64_t d) noexcept {
        u128 rem = 0;
        for (int i = 3; i >= 0; --i) {
            const u128 cur = (rem << 64) | w[static_cast<std::size_t>(i)];
            w[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(cur / d);
            rem = cur % d;
        }
        return static_cast<std::uint64_t>(rem);
    }
    bool add(const Wide& o) noexcept {
        u128 carry = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const u128 t = u128{w[i]} + o.w[i] + carry;
            w[i] = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
        return carry == 0;
    }
    // this -= o, with this >= o.
    void sub(const Wide& o) noexcept {
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint64_t a = w[i];
            const std::uint64_t t = a - o.w[i] - borrow;
            borrow = (a < o.w[i] || (a == o.w[i] && borrow != 0)) ? 1 : 0;
            w[i] = t;
        }
    }
    friend bool operator<(const Wide& a, const Wide& b) noexcept {
        for (int i = 3; i >= 0; --i)
            if (a.w[static_cast<std::size_t>(i)] != b.w[static_cast<std::size_t>(i)])
                return a.w[static_cast<std::size_t>(i)] < b.w[static_cast<std::size_t>(i)];
        return false;
    }
};

// An exact intermediate: magnitude / 10^scale, plus whether nonzero digits were cut off below it.
struct Exact {
    Wide magnitude;
    int scale = 0;
    bool negative = false;
    bool sticky = false;
};

bool scale_up(Wide& m, int digits) noexcept {
    for (int i = 0; i < digits; ++i)
        if (!m.mul_add(10, 0)) return false;
    return true;
}

// Rounds the intermediate to the type: digits are cut while the scale is above 28 or the magnitude does not
// fit, then the cut is rounded half to even. None when the integer part alone does not fit.
std::optional<Decimal96> fit(Exact e) {
    int last = -1;  // the most significant digit cut off, -1 when nothing was cut
    bool below = e.sticky;
    // The value one scale finer than the result, when it was too large to keep there (and that scale is one
    // the type allows): the largest magnitude at that scale is a candidate beside the rounded value.
    std::optional<Exact> too_large;
    int too_large_last = -1;
    while (e.scale > kMaxScale || !e.magnitude.fits_magnitude()) {
        if (e.scale == 0) return std::nullopt;
        if (e.scale <= kMaxScale) {
            too_large = e;
            too_large_last = last;
        }
        if (last > 0) below = true;
        last = static_cast<int>(e.magnitude.div_small(10));
        --e.scale;
    }
    const bool odd = (e.magnitude.w[0] & 1) != 0;
    if (last > 5 || (last == 5 && (below || odd))) {
        Wide up = e.magnitude;
        up.mul_add(1, 1);
        // Rounding up to 2^96 would need a coarser scale, whose nearest value lies further away than the
        // largest magnitude at this scale: keep that one.
        if (up.fits_magnitude()) e.magnitude = up;
    }
    if (too_large) {
        // Distances in tenths of the finer scale's unit. The exact value is M·10 + the first digit cut below
        // it, or a little more when further digits were cut, which never turns the comparison below: the
        // largest magnitude lies under the exact value and is kept only when strictly nearer.
        Wide exact = too_large->magnitude;
        if (exact.mul_add(10, static_cast<std::uint64_t>(std::max(too_large_last, 0)))) {
            Wide largest = Wide::of(kMagnitudeLimit - 1);
            largest.mul_add(10, 0);
            Wide rounded = e.magnitude;
            bool fits = true;
            for (int i = e.scale; i <= too_large->scale && fits; ++i) fits = rounded.mul_add(10, 0);
            bool keep_largest = false;
            if (fits && exact < rounded) {
                Wide to_rounded = rounded;
                to_rounded.sub(exact);
                Wide to_largest = exact;
                to_largest.sub(largest);
                keep_largest = to_largest < to_rounded;
            } else if (fits) {
                keep_largest = rounded < largest;
            }
            if (keep_largest)
                return Decimal96{kMagnitudeLimit - 1, too_large->scale, e.negative};
        }
    }
    return Decimal96{e.magnitude.low(), e.scale, e.negative && !e.magnitude.is_zero()};
}

Exact exact_of(const Decimal96& d) noexcept { return Exact{Wide::of(d.magnitude), d.scale, d.negative, false}; }

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Positional notation into an exact intermediate (not yet fitted). Fraction digits past the 40th only set
// the sticky flag; an integer part of more than 29 significant digits cannot fit.
std::optional<Exact> parse_positional(std::string_view s) {
    Exact e;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        e.negative = s[i] == '-';
        ++i;
    }
    bool any_digit = false;
    bool point = false;
    int significant = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            if (point) return std::nullopt;
            point = true;
            continue;
        }
        if (!is_digit(c)) return std::nullopt;
        any_digit = true;
        if (point) {
            if (e.scale >= 40) {
                if (c != '0') e.sticky = true;
                continue;
            }
            ++e.scale;
        } else if (significant > 0 || c != '0') {
            if (++significant > 29) return std::nullopt;
        }
        e.magnitude.mul_add(10, static_cast<std::uint64_t>(c - '0'));
    }
    if (!any_digit) return std::nullopt;
    return e;
}

std::optional<Exact> parse_scientific(std::string_view s) {
    const std::size_t at = s.find_first_of("eE");
    if (at == std::string_view::npos) return std::nullopt;
    auto mantissa = parse_positional(s.substr(0, at));
    if (!mantissa) return std::nullopt;
    std::string_view ex = s.substr(at + 1);
    bool negative = false;
    if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
        negative = ex[0] == '-';
        ex.remove_prefix(1);
    }
    if (ex.empty()) return std::nullopt;
    std::int64_t exponent = 0;
    for (char c : ex) {
        if (!is_digit(c)) return std::nullopt;
        exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 100'000);
    }
    if (negative) exponent = -exponent;
    const std::int64_t scale = mantissa->scale - exponent;
    if (scale < 0) {
        if (scale < -60 && !mantissa->magnitude.is_zero()) return std::nullopt;
        if (!scale_up(mantissa->magnitude, static_cast<int>(-scale))) return std::nullopt;
        mantissa->scale = 0;
    } else if (scale > 100) {
        // Far below the smallest fractional digit: what is left only decides the rounding, to zero.
        mantissa->sticky = mantissa->sticky || !mantissa->magnitude.is_zero();
        mantissa->magnitude = Wide{};
        mantissa->scale = kMaxScale;
    } else {
        mantissa->scale = static_cast<int>(scale);
    }
    return mantissa;
}

}  // namespace

std::optional<Decimal96> parse_decimal_text(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto e = parse_positional(text);
    if (!e && text.find_first_of("eE") != std::string_view::npos) e = parse_scientific(text);
    if (!e) return std::nullopt;
    return fit(*e);
}

Decimal96 decimal_round(const Decimal96& d, int places) {
    if (places < 0 || d.scale <= places) return d;
    Exact e = exact_of(d);
    int last = -1;
    bool below = false;
    while (e.scale > places) {
        if (last > 0) below = true;
        last = static_cast<int>(e.magnitude.div_small(10));
        --e.scale;
    }
    const bool odd = (e.magnitude.w[0] & 1) != 0;
    if (last > 5 || (last == 5 && (below || odd))) e.magnitude.mul_add(1, 1);
    // Rounding up a magnitude below 2^96 at a smaller scale stays below 2^96 (it lost at least one digit).
    return Decimal96{e.magnitude.low(), e.scale, e.negative && !e.magnitude.is_zero()};
}

std::optional<std::int64_t> decimal_to_integer(const Decimal96& d) {
    const Decimal96 r = decimal_round(d, 0);
    if (r.negative) {
        if (r.magnitude > (u128{1} << 63)) return std::nullopt;
        return static_cast<std::int64_t>(-static_cast<__int128>(r.magnitude));
    }
    if (r.magnitude > static_cast<u128>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(r.magnitude);
}

std::optional<Decimal96> decimal_apply(DecimalOp op, const Decimal96& a, const Decimal96& b) {
    Exact x = exact_of(a);
    Exact y = exact_of(b);
    switch (op) {
        case DecimalOp::Sub:
            y.negative = !y.negative;
            [[fallthrough]];
        case DecimalOp::Add: {
            const int scale = std::max(x.scale, y.scale);
            scale_up(x.magnitude, scale - x.scale);
            scale_up(y.magnitude, scale - y.scale);
            Exact r{{}, scale, false, false};
            if (x.negative == y.negative) {
                r.magnitude = x.magnitude;
                r.magnitude.add(y.magnitude);
                r.negative = x.negative;
            } else if (x.magnitude < y.magnitude) {
                r.magnitude = y.magnitude;
                r.magnitude.sub(x.magnitude);
                r.negative = y.negative;
            } else {
                r.magnitude = x.magnitude;
                r.magnitude.sub(y.magnitude);
                r.negative = x.negative;
            }
            return fit(r);
        }
        case DecimalOp::Mul: {
            Exact r{{}, x.scale + y.scale, x.negative != y.negative, false};
            // Schoolbook product of two 96-bit magnitudes held in 64-bit limbs.
            const std::uint64_t xa[2] = {x.magnitude.w[0], x.magnitude.w[1]};
            const std::uint64_t ya[2] = {y.magnitude.w[0], y.magnitude.w[1]};
            for (std::size_t i = 0; i < 2; ++i) {
                u128 carry = 0;
                for (std::size_t j = 0; j < 2; ++j) {
                    const u128 t = u128{xa[i]} * ya[j] + r.magnitude.w[i + j] + carry;
                    r.magnitude.w[i + j] = static_cast<std::uint64_t>(t);
                    carry = t >> 64;
                }
                r.magnitude.w[i + 2] += static_cast<std::uint64_t>(carry);
            }
            return fit(r);
        }
        case DecimalOp::Div:
        default: {
            if (b.magnitude == 0) return std::nullopt;
            // Long division in decimal of a * 10^k by b, k chosen so that the quotient has 29 fractional
            // digits: one more than the type keeps, plus the remainder as the sticky flag, rounds once.
            const int k = kMaxScale + 1 - a.scale + b.scale;
            char digits[40];
            int n = 0;
            for (u128 m = a.magnitude; m != 0; m /= 10) digits[n++] = static_cast<char>(m % 10);
            Exact r{{}, kMaxScale + 1, a.negative != b.negative, false};
            u128 rem = 0;
            for (int i = n - 1 + k; i >= 0; --i) {
                const int digit = i >= k ? digits[i - k] : 0;
                rem = rem * 10 + static_cast<u128>(digit);
                const u128 q = rem / b.magnitude;
                rem %= b.magnitude;
                if (!r.magnitude.mul_add(10, static_cast<std::uint64_t>(q)) || r.magnitude.w[3] >= (std::uint64_t{1} << 58))
                    return std::nullopt;  // the integer part is far beyond 96 bits
            }
            r.sticky = rem != 0;
            return fit(r);
        }
    }
}

std::string decimal_text(Decimal96 d) {
    while (d.scale > 0 && d.magnitude % 10 == 0) {
        d.magnitude /= 10;
        --d.scale;
    }
    char buf[64];
    int n = 0;
    u128 m = d.magnitude;
    do {
        buf[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    while (n <= d.scale) buf[n++] = '0';
    std::string out;
    if (d.negative && d.magnitude != 0) out.push_back('-');
    for (int i = n - 1; i >= 0; --i) {
        out.push_back(buf[i]);
        if (i == d.scale && i != 0) out.push_back('.');
    }
    return out;
}

}  // namespace pelmanor
