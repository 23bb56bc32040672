// Numeric and mathematical functions: constants, rounding, roots and logarithms, trigonometry, the
// remainder and power, and the two generators.

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Computes the numeric functions over Values, with several bodies serving more than one name and
// choosing the operation by the name as called. Functions that read arguments map Null to Null and
// refuse kinds that are not numeric. Integers stay Integers where a body has a branch for them,
// such as abs, mod or one-argument round; the remaining mathematics runs in double and returns a
// Float. Rounding to a precision goes through scale_factor and round_by_mode. The generators are
// separate: fn_rand advances a counter shared by the whole process, while fn_randomuuid draws
// fresh bytes through os_random_bytes.
constexpr std::uint64_t kLcgMultiplier = 6364136223846793005ull;
constexpr std::uint64_t kLcgIncrement = 1442695040888963407ull;

// Shared by all threads. It starts from a fixed value, so the sequence handed out to fn_rand
// begins the same way in each process.
std::atomic<std::uint64_t> g_rand_counter{42};

double sign_of(double v) {
    // NaN fails both comparisons below and would come out as 0 without this test.
    if (std::isnan(v)) return v;
    return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
}

// 10 raised to the low 32 bits of the precision, by square-and-multiply; the reciprocal when negative.
double scale_factor(std::int64_t precision) {
    const auto p = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(precision)));
    // Widened to 64 bits before negating, because the smallest 32-bit value has no positive
    // counterpart in 32 bits.
    std::uint64_t magnitude = p < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(p))
                                    : static_cast<std::uint64_t>(p);
    double result = 1.0, base = 10.0;
    while (magnitude != 0) {
        // Each set bit multiplies in the current power of ten. For 5, binary 101, result becomes
        // 10, base passes through 100 to 10000, and the last bit gives 100000.
        if (magnitude & 1u) result *= base;
        base *= base;
        magnitude >>= 1;
    }
    return p < 0 ? 1.0 / result : result;
}

CypherResult<double> round_by_mode(double v, std::string_view mode_text) {
    // The mode matches in any letter case, and an unknown one appears in upper case in the
    // message. v is already scaled, so each mode rounds to a whole number.
    const std::string mode = ascii_upper(mode_text);
    // UP means away from zero: rounding the magnitude and restoring the sign turns -2.1 into -3,
    // where CEILING gives -2.
    if (mode == "UP") return std::copysign(std::ceil(std::fabs(v)), v);
    if (mode == "DOWN") return std::trunc(v);
    if (mode == "CEILING") return std::ceil(v);
    if (mode == "FLOOR") return std::floor(v);
    // Ties go away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3.
    if (mode == "HALF_UP") return std::copysign(std::round(std::fabs(v)), v);
    if (mode == "HALF_DOWN") {
        const double t = std::trunc(v);
        // Strictly more than half moves one step away from zero, so a tie stays at the truncated
        // value: 2.5 gives 2, 2.6 gives 3 and -2.6 gives -3.
        if (std::fabs(v - t) > 0.5) return t + std::copysign(1.0, v - t);
        return t;
    }
    if (mode == "HALF_EVEN") {
        double r = std::round(v);
        // std::round sends ties away from zero, so an odd result of an exact tie is moved back by
        // one: 2.5 goes to 3 and then 2, while 3.5 goes to 4 and stays. The tie test leaves 2.7 at
        // 3.
        if (std::fmod(r, 2.0) != 0.0 && std::fabs(v - std::trunc(v)) == 0.5) r -= sign_of(v);
        return r;
    }
    return type_failure(
        "Unknown rounding mode '{}'. Valid values are: CEILING, FLOOR, UP, DOWN, HALF_UP, HALF_DOWN, HALF_EVEN",
        mode);
}

}  // namespace

// Returns true only when all n bytes are filled; after false the buffer may be partly written and
// must not be used.
bool os_random_bytes(unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        // A call may deliver fewer bytes than requested, so each pass asks for the rest, starting
        // at got.
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        // An interrupted call is repeated; other failures leave the loop and fall back to the
        // device file.
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    if (got == n) return true;
    std::FILE* f = std::fopen("/dev/urandom", "rbe");
    if (f == nullptr) return false;
    // Keeps the bytes already obtained and reads only the remainder.
    got += std::fread(out + got, 1, n - got, f);
    std::fclose(f);
    return got == n;
}

CypherResult<Value> fn_constant(std::string_view name, Args) {
    // Names other than e give pi.
    return Value::floating(name == "e" ? 2.718281828459045 : 3.141592653589793);
}

CypherResult<Value> fn_rand(std::string_view, Args) {
    // Relaxed order is enough: each call needs a distinct number, and no other data is published
    // through the counter.
    const std::uint64_t n = g_rand_counter.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t x = n * kLcgMultiplier + kLcgIncrement;
    // The top 31 bits are scaled by 2^-31, so the result lies from 0 up to but not including 1.
    return Value::floating(static_cast<double>(x >> 33) * 0x1p-31);
}

// A version-4 UUID from the operating system's random source, so identifiers never repeat across
// processes.
CypherResult<Value> fn_randomuuid(std::string_view, Args) {
    unsigned char bytes[16];
    if (!os_random_bytes(bytes, sizeof bytes))
        return cypher_fail(CypherError::runtime("randomUUID() could not read the system random source"));
    // The high half of byte 6 carries the version and the top two bits of byte 8 the variant: 0xAB
    // in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. The other bits stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // The hyphens go before these bytes, giving groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return Value::string(std::move(text));
}

CypherResult<Value> fn_abs(std::string_view, Args args) {
    const Value& v = args[0];
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::Integer:
            // The smallest Integer has no positive counterpart, and negating it would be undefined
            // behaviour.
            if (v.as_int() == std::numeric_limits<std::int64_t>::min()) return type_failure("long overflow");
            return Value::integer(v.as_int() < 0 ? -v.as_int() : v.as_int());
        case ValueKind::Float: return Value::floating(std::fabs(v.as_float()));
        default: return type_failure("abs() requires a numeric value");
    }
}

CypherResult<Value> fn_ceil_floor(std::string_view name, Args args) {
    const Value& v = args[0];
    const bool floor = name == "floor";
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        // Returned as it is, since a detour through double would lose digits of Integers beyond
        // 2^53.
        case ValueKind::Integer: return v;
        case ValueKind::Float: return Value::floating(floor ? std::floor(v.as_float()) : std::ceil(v.as_float()));
        default: return type_failure(floor ? "floor() requires a numeric value" : "ceil() requires a numeric value");
    }
}

CypherResult<Value> fn_sign(std::string_view, Args args) {
    const Value& v = args[0];
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::Integer: return Value::integer(v.as_int() > 0 ? 1 : (v.as_int() < 0 ? -1 : 0));
        case ValueKind::Float: {
            const double d = v.as_float();
            // The result is an Integer even for a Float. NaN fails both comparisons and gives 0,
            // unlike in sign_of.
            return Value::integer(d > 0 ? 1 : (d < 0 ? -1 : 0));
        }
        default: return type_failure("sign() requires a numeric value");
    }
}

CypherResult<Value> fn_float_math(std::string_view name, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!is_number(v)) {
        // The two names of the natural logarithm share one message.
        const bool ln = name == "ln" || name == "log";
        // The format adds the parentheses, so the logarithm text reads "log()/ln() requires a
        // numeric argument".
        return type_failure("{}() requires a numeric argument, got {}", ln ? "log()/ln" : name, value_type_name(v));
    }
    const double x = number_value(v);
    // Values outside a function's domain do not fail but follow floating-point rules: sqrt(-1)
    // gives NaN and log10(0) gives negative infinity.
    if (name == "sqrt") return Value::floating(std::sqrt(x));
    if (name == "exp") return Value::floating(std::exp(x));
    if (name == "log10") return Value::floating(std::log10(x));
    // Catches every name not matched above, so another function served by this body needs its test
    // before this line.
    return Value::floating(std::log(x));
}

CypherResult<Value> fn_isnan(std::string_view, Args args) {
    const Value& v = args[0];
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::Integer: return Value::boolean(false);
        case ValueKind::Float: return Value::boolean(std::isnan(v.as_float()));
        default: return type_failure("isNaN() requires INTEGER or FLOAT, got {}", value_type_name(v));
    }
}

CypherResult<Value> fn_math_arm(std::string_view name, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!is_number(v)) return type_failure("{}() requires a numeric argument, got {}", name, value_type_name(v));
    const double x = number_value(v);
    // The last branch takes any name not listed, so a new name must be added before it or it would
    // compute haversin.
    double r = 0;
    if (name == "sin") r = std::sin(x);
    else if (name == "cos") r = std::cos(x);
    else if (name == "tan") r = std::tan(x);
    else if (name == "asin") r = std::asin(x);
    else if (name == "acos") r = std::acos(x);
    else if (name == "atan") r = std::atan(x);
    else if (name == "sinh") r = std::sinh(x);
    else if (name == "cosh") r = std::cosh(x);
    else if (name == "tanh") r = std::tanh(x);
    else if (name == "cot") r = 1.0 / std::tan(x);
    else if (name == "degrees") r = x * 57.29577951308232;
    else if (name == "radians") r = x * 0.017453292519943295;
    else r = (1.0 - std::cos(x)) * 0.5;  // haversin
    return Value::floating(r);
}

CypherResult<Value> fn_atan2(std::string_view, Args args) {
    // The arguments are judged from left to right and the first Null or unsuitable one decides:
    // atan2(null, 'a') gives Null, atan2('a', null) fails.
    for (const Value& v : args) {
        if (v.is_null()) return Value();
        if (!is_number(v)) return type_failure("atan2() requires numeric arguments, got {}", value_type_name(v));
    }
    return Value::floating(std::atan2(number_value(args[0]), number_value(args[1])));
}

CypherResult<Value> fn_power(std::string_view, Args args) {
    if (args[0].is_null()) return Value();
    // The base is judged completely before the exponent, so power('a', null) fails while
    // power(null, 'a') gives Null.
    if (!is_number(args[0])) return type_failure("power() requires numeric base");
    if (args[1].is_null()) return Value();
    if (!is_number(args[1])) return type_failure("power() requires numeric exponent");
    // Two Integers also give a Float: power(2, 3) is 8.0.
    return Value::floating(std::pow(number_value(args[0]), number_value(args[1])));
}

CypherResult<Value> fn_mod(std::string_view, Args args) {
    const Value& a = args[0];
    const Value& b = args[1];
    if (a.is(ValueKind::Integer) && b.is(ValueKind::Integer)) {
        if (b.as_int() == 0) return type_failure("mod() divisor cannot be zero");
        // Every Integer leaves 0 here; the % operator is undefined for the smallest one because
        // the matching quotient overflows.
        if (b.as_int() == -1) return Value::integer(0);  // also the smallest Integer by -1
        // The remainder takes the sign of the dividend: mod(-7, 3) is -1.
        return Value::integer(a.as_int() % b.as_int());
    }
    // Reached when at least one side is a Float. A zero divisor does not fail here but gives NaN.
    if (is_number(a) && is_number(b)) return Value::floating(std::fmod(number_value(a), number_value(b)));
    // Tested after the numeric cases, so one Null gives Null whatever the other argument is.
    if (a.is_null() || b.is_null()) return Value();
    return type_failure("mod() requires numeric arguments");
}

CypherResult<Value> fn_round(std::string_view, Args args) {
    const Value& value = args[0];
    // Without a precision an Integer keeps its kind; the longer forms below return a Float.
    if (args.size() == 1) {
        switch (value.kind()) {
            case ValueKind::Null: return Value();
            case ValueKind::Integer: return value;
            case ValueKind::Float: return Value::floating(std::round(value.as_float()));
            default: return type_failure("round() requires a numeric value");
        }
    }
    if (value.is_null()) return Value();
    if (!is_number(value)) return type_failure("round() requires a numeric value");
    const Value& precision = args[1];
    std::int64_t digits = 0;
    switch (precision.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::Integer: digits = precision.as_int(); break;
        case ValueKind::Float: digits = float_to_integer_saturating(precision.as_float()); break;
        default: return type_failure("round() precision must be numeric");
    }
    std::string_view mode = "HALF_UP";
    if (args.size() == 3) {
        if (args[2].is_null()) return Value();
        if (!args[2].is(ValueKind::String))
            return type_failure("round() mode must be a string, got {}", value_type_name(args[2]));
        mode = args[2].as_string();
    }
    // Scales, rounds to a whole number and scales back: round(3.14159, 2) has factor 100, so
    // 314.159 becomes 314 and then 3.14. A negative precision rounds before the decimal point:
    // 1234 with -2 becomes 12.34, then 12, then 1200.
    const double factor = scale_factor(digits);
    auto r = round_by_mode(number_value(value) * factor, mode);
    if (!r) return cypher_fail(std::move(r.error()));
    return Value::floating(*r / factor);
}

}  // namespace pelmanor
