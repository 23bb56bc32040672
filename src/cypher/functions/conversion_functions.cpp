// Type conversion, type naming and the small control and context functions.

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/functions/builtin_dispatch.h"
#include "cypher/functions/number_text.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_text.h"
#include "cypher/value/value_type.h"

namespace pelmanor {

namespace {

// Only the two words count, in whatever case they are spelled: "TRUE" gives true, while "1", "yes"
// and the empty text give none, even though the integer 1 does convert to true.
std::optional<bool> parse_boolean_text(std::string_view text) {
    const std::string lower = full_lower(text);
    if (lower == "true") return true;
    if (lower == "false") return false;
    return std::nullopt;
}

bool is_temporal(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Date:
        case ValueKind::LocalTime:
        case ValueKind::Time:
        case ValueKind::LocalDateTime:
        case ValueKind::DateTime:
        case ValueKind::Duration: return true;
        default: return false;
    }
}

// The text of a value tostring() converts; none for the kinds it refuses.
std::optional<std::string> text_of(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Bool: return std::string(v.as_bool() ? "true" : "false");
        case ValueKind::Integer: return fmt::format_int(v.as_int()).str();
        case ValueKind::Float: return float_plain_text(v.as_float());
        case ValueKind::String: return v.as_string();
        default: break;
    }
    // Temporal kinds share one display form. What reaches the line below, such as Null, a list or
    // a map, has no text here, so a caller that wants Null to stay Null must test for it itself.
    if (is_temporal(v)) return display_value(v);
    return std::nullopt;
}

Value from_optional_text(std::optional<std::string> text) {
    return text ? Value::string(std::move(*text)) : Value();
}

// A list names the type of its first element that is not null; when the list also holds a null, that
// element type loses its own " NOT NULL" (so [1, null] is LIST<INTEGER> NOT NULL, never a type that claims
// its elements cannot be null).
std::string value_type_text(const Value& v) {
    // The one result without " NOT NULL"; the trimming further down relies on that.
    if (v.is_null()) return "NULL";
    if (v.is(ValueKind::List)) {
        const Value* first = nullptr;
        bool holds_null = false;
        // The scan can't stop at the first element with a type, because a null may still follow
        // it. Later types are not compared, so [1, 'a'] is named after its integer.
        for (const Value& e : v.as_list()) {
            if (e.is_null())
                holds_null = true;
            else if (first == nullptr)
                first = &e;
        }
        // Reached by the empty list and by a list of nothing but nulls.
        if (first == nullptr) return "LIST<NOTHING> NOT NULL";
        // The element is not null, so its text ends in " NOT NULL" at whatever depth, and cutting
        // that suffix can't eat into the type name. [[1, null], null] goes from LIST<INTEGER> NOT
        // NULL to LIST<LIST<INTEGER>> NOT NULL.
        std::string element = value_type_text(*first);
        if (holds_null) element.resize(element.size() - std::string_view(" NOT NULL").size());
        return fmt::format("LIST<{}> NOT NULL", element);
    }
    return fmt::format("{} NOT NULL", cypher_type_name(v));
}

enum class Target { Boolean, Integer, Float, String };

// The target of a conversion name: toboolean..., tointeger... and toint, tofloat..., tostring....
Target target_of(std::string_view name) {
    // The prefix "toint" covers both toint and tointeger. A name that matches none of the prefixes
    // is taken as String, so a new conversion family needs its own test here.
    if (name.starts_with("toboolean")) return Target::Boolean;
    if (name.starts_with("toint")) return Target::Integer;
    if (name.starts_with("tofloat")) return Target::Float;
    return Target::String;
}

// One value converted as the List conversions convert their elements; Null where it does not convert.
Value convert_element(Target target, const Value& e) {
    // Nothing in here fails: a kind without a case ends as Null. The cases differ by target, so
    // true becomes 1 as an integer but Null as a float, and 1.5 is Null as a boolean.
    switch (target) {
        case Target::Boolean:
            if (e.is(ValueKind::Bool)) return e;
            if (e.is(ValueKind::Integer)) return Value::boolean(e.as_int() != 0);
            if (e.is(ValueKind::String))
                if (auto b = parse_boolean_text(e.as_string())) return Value::boolean(*b);
            return Value();
        case Target::Integer:
            if (e.is(ValueKind::Bool)) return Value::integer(e.as_bool() ? 1 : 0);
            if (e.is(ValueKind::Integer)) return e;
            if (e.is(ValueKind::Float)) return Value::integer(float_to_integer_saturating(e.as_float()));
            if (e.is(ValueKind::String))
                if (auto i = parse_integer_text(e.as_string())) return Value::integer(*i);
            return Value();
        case Target::Float:
            if (e.is(ValueKind::Float)) return e;
            // Integers beyond 2^53 in size may round to the nearest double.
            if (e.is(ValueKind::Integer)) return Value::floating(static_cast<double>(e.as_int()));
            if (e.is(ValueKind::String))
                if (auto d = parse_float_text(e.as_string())) return Value::floating(*d);
            return Value();
        case Target::String: break;
    }
    return from_optional_text(text_of(e));
}

thread_local std::optional<std::string> t_session_user;

}  // namespace

// The whole text as a float in the plain decimal syntax (optional sign, digits with an optional point and
// exponent) or one of the words inf, infinity and nan in any case; none otherwise.
std::optional<double> parse_float_text(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    // The sign is taken off by hand because from_chars refuses a leading '+'.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // from_chars would accept a '-' of its own, so without this test "+-5" would pass as -5.
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    // from_chars also takes "nan(...)"; only the bare words count here.
    if (body.find('(') != std::string_view::npos) return std::nullopt;
    double d = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
    // The whole text must be used up: "1.5x" stops at the x and gives none. The test also holds
    // for an out-of-range number, since from_chars still moves its end past the digits it matched.
    if (end != body.data() + body.size()) return std::nullopt;
    // from_chars leaves d at 0 for 1e400 and 1e-400 alike, so strtod has to tell them apart. It
    // reads up to a terminating zero, which a string_view does not promise, hence the copy.
    if (ec == std::errc::result_out_of_range) {
        // Too large gives the infinity of its sign, too small zero, as the usual parsers answer.
        d = std::strtod(std::string(body).c_str(), nullptr);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // The sign goes back on last, so "-inf" gives negative infinity and "-0" gives negative zero.
    return negative ? -d : d;
}

// An integer text (optional sign, ASCII digits only), else a float text truncated and saturated.
std::optional<std::int64_t> parse_integer_text(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Unsigned, so that 9223372036854775808, the size of the smallest int64, can be held before
    // the sign is applied.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits && ec == std::errc() && end == digits.data() + digits.size()) {
        if (!negative && magnitude <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(magnitude);
        // The negative side reaches one further than the positive. For "-9223372036854775808" the
        // unsigned subtraction wraps to 2^63, and the cast turns that into INT64_MIN without
        // signed overflow.
        if (negative && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1u)
            return static_cast<std::int64_t>(0u - magnitude);
    }
    // Texts such as "12.7" and "1e3" arrive here, and so do whole numbers too large for int64. The
    // original text is passed on, sign included, so "9223372036854775808" ends at INT64_MAX.
    auto d = parse_float_text(text);
    if (!d) return std::nullopt;
    return float_to_integer_saturating(*d);
}

// A string that is no boolean gives Null, but a kind that can't convert, floats included, is a
// type error. Reading args[0] unchecked relies on the arity check made before the body runs.
CypherResult<Value> fn_toboolean(std::string_view, Args args) {
    const Value& v = args[0];
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::Bool: return v;
        case ValueKind::Integer: return Value::boolean(v.as_int() != 0);
        case ValueKind::String: {
            auto b = parse_boolean_text(v.as_string());
            return b ? Value::boolean(*b) : Value();
        }
        default: return type_failure("cannot convert {} to BOOLEAN", value_type_name(v));
    }
}

// The kinds are filtered before convert_element, which would answer Null for a list or map where
// this function must fail.
CypherResult<Value> fn_tointeger(std::string_view, Args args) {
    const Value& v = args[0];
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::Bool:
        case ValueKind::Integer:
        case ValueKind::Float:
        case ValueKind::String: return convert_element(Target::Integer, v);
        default: return type_failure("cannot convert {} to INTEGER", value_type_name(v));
    }
}

// Bool is left out on purpose of the list of kinds: tofloat(true) is a type error, while
// tointeger(true) is 1.
CypherResult<Value> fn_tofloat(std::string_view, Args args) {
    const Value& v = args[0];
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::Integer:
        case ValueKind::Float:
        case ValueKind::String: return convert_element(Target::Float, v);
        default: return type_failure("cannot convert {} to FLOAT", value_type_name(v));
    }
}

CypherResult<Value> fn_tostring(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    auto text = text_of(v);
    if (!text) return type_failure("cannot convert {} to STRING", value_type_name(v));
    return Value::string(std::move(*text));
}

// Runs the plain conversion through the full dispatch and turns its failure into Null:
// tointegerornull([1]) calls tointeger([1]), which fails. The shortened name must itself be in the
// table, since an unknown function is a failure too and would silently give Null for every input.
CypherResult<Value> fn_or_null(std::string_view name, Args args) {
    name.remove_suffix(6);  // "ornull"
    auto r = call_builtin_function(name, args);
    if (!r) return Value();
    return r;
}

// Only the argument itself can cause a type error; elements that don't convert become Null in
// their place, so the result keeps the length and order of the input. tointegerlist([1, 'x',
// null]) gives [1, null, null].
CypherResult<Value> fn_to_list(std::string_view name, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List)) return type_failure("{}() requires a LIST, got {}", name, value_type_name(v));
    const Target target = target_of(name);
    Value::List out;
    out.reserve(v.as_list().size());
    for (const Value& e : v.as_list()) out.push_back(convert_element(target, e));
    return Value::list(std::move(out));
}

// Null is not passed through as in the conversions: the answer is the text "NULL".
CypherResult<Value> fn_valuetype(std::string_view, Args args) {
    return Value::string(value_type_text(args[0]));
}

CypherResult<Value> fn_typename(std::string_view, Args args) {
    return Value::string(std::string(value_type_name(args[0])));
}

CypherResult<Value> fn_coalesce(std::string_view, Args args) {
    for (const Value& v : args)
        if (!v.is_null()) return v;
    return Value();
}

// Both nulls are settled before the comparison: a null first argument gives Null, and a null
// second one leaves the first as it is, so nullif(1, null) is 1.
CypherResult<Value> fn_nullif(std::string_view, Args args) {
    if (args[0].is_null()) return Value();
    if (args[1].is_null()) return args[0];
    if (value_equals(args[0], args[1])) return Value();
    return args[0];
}

// Sees only the value already worked out, so a property that is missing and one that is null look
// the same if both arrive as Null.
CypherResult<Value> fn_exists(std::string_view, Args args) {
    return Value::boolean(!args[0].is_null());
}

CypherResult<Value> fn_null_context(std::string_view, Args) {
    return Value();
}

CypherResult<Value> fn_session_user(std::string_view, Args) {
    return t_session_user ? Value::string(*t_session_user) : Value();
}

}  // namespace pelmanor
