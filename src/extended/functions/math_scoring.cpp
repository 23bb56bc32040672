// Limit constants, hyperbolic and logistic functions, and the small scorers.

#include "extended/functions/math_scoring.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace pelmanor {

CypherResult<Value> apoc_math_constant(ApocArgs, int constant) {
    switch (static_cast<MathConstant>(constant)) {
        case MathConstant::MaxByte: return Value::integer(std::numeric_limits<std::int8_t>::max());
        case MathConstant::MinByte: return Value::integer(std::numeric_limits<std::int8_t>::min());
        case MathConstant::MaxInt: return Value::integer(std::numeric_limits<std::int32_t>::max());
        case MathConstant::MinInt: return Value::integer(std::numeric_limits<std::int32_t>::min());
        case MathConstant::MaxLong: return Value::integer(std::numeric_limits<std::int64_t>::max());
        case MathConstant::MinLong: return Value::integer(std::numeric_limits<std::int64_t>::min());
        case MathConstant::MaxDouble: return Value::floating(std::numeric_limits<double>::max());
        // The smallest positive normal double, not the smallest subnormal.
        case MathConstant::MinDouble: return Value::floating(std::numeric_limits<double>::min());
    }
    return Value();
}

CypherResult<Value> apoc_math_hyperbolic(ApocArgs args, int function) {
    const auto x = apoc_float_arg(args, 0);
    if (!x) return Value();
    // Plain IEEE arithmetic: a zero divisor gives an infinity of the divisor's sign.
    switch (static_cast<Hyperbolic>(function)) {
        case Hyperbolic::Sinh: return Value::floating(std::sinh(*x));
        case Hyperbolic::Cosh: return Value::floating(std::cosh(*x));
        case Hyperbolic::Tanh: return Value::floating(std::tanh(*x));
        case Hyperbolic::Coth: return Value::floating(std::cosh(*x) / std::sinh(*x));
        case Hyperbolic::Sech: return Value::floating(1.0 / std::cosh(*x));
        case Hyperbolic::Csch: return Value::floating(1.0 / std::sinh(*x));
    }
    return Value();
}

CypherResult<Value> apoc_math_sigmoid(ApocArgs args, int derivative) {
    const auto x = apoc_float_arg(args, 0);
    if (!x) return Value();
    const double s = 1.0 / (std::exp(-*x) + 1.0);
    return Value::floating(derivative != 0 ? (1.0 - s) * s : s);
}

CypherResult<Value> apoc_scoring_existence(ApocArgs args, int) {
    // The score passes through the integer reading, so a fraction is dropped.
    const double score = static_cast<double>(apoc_integer_arg(args, 0, 0));
    const Value* exists = apoc_arg(args, 1);
    const bool counted = exists != nullptr && exists->is(ValueKind::Bool) && exists->as_bool();
    return Value::floating(counted ? score : 0.0);
}

CypherResult<Value> apoc_scoring_pareto(ApocArgs args, int) {
    if (args.size() < 4) return Value();
    std::int64_t n[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto v = apoc_integer_of(&args[i]);
        if (!v) return Value();
        n[i] = *v;
    }
    const std::int64_t minimum = n[0], eighty = n[1], maximum = n[2], score = n[3];
    if (score < minimum) return Value::floating(0.0);
    // ln 5: a score equal to the eighty-percent value earns 80 % of the maximum.
    constexpr double kLn5 = 1.6094379124341003;
    const double factor = -kLn5 / static_cast<double>(eighty);
    return Value::floating((1.0 - std::exp(static_cast<double>(score) * factor)) * static_cast<double>(maximum));
}

CypherResult<Value> apoc_any_isdeleted(ApocArgs, int) { return Value::boolean(false); }

CypherResult<Value> apoc_util_validatepredicate(ApocArgs args, int) {
    if (args.empty() || !args[0].is(ValueKind::Bool) || !args[0].as_bool()) return Value::boolean(true);
    // The caller's message is used as written: nothing in it is filled in.
    const auto message = apoc_string_arg(args, 1);
    return cypher_fail(CypherError::semantic(message ? std::string(*message) : std::string("validation failed")));
}

}  // namespace pelmanor
