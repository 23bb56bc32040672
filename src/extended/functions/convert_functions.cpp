// JSON, list, scalar and text conversions, the bitwise operator function and the version.

#include "extended/functions/convert_functions.h"

#include <fmt/format.h>

#include <string>

#include "cypher/functions/number_text.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/json_writer.h"
#include "cypher/value/value_json.h"
#include "cypher/value/value_text.h"
#include "cypher/version.h"
#include "extended/functions/reshape_routines.h"

namespace pelmanor {

namespace {

// The result is a view, not a copy, so the argument must outlive it. Both callers pass a string
// held by the value being converted and finish parsing within the same expression.
std::string_view trimmed(const std::string& text) { return trim_text(text, true, true, false); }

}  // namespace

// Null or missing input gives null, but every other mismatch is an error: a non-string argument
// and JSON of the wrong shape are type errors, malformed JSON a semantic one. For example, `[1]`
// parses, then fails when map_form is 1 because the result is a list.
CypherResult<Value> apoc_convert_fromjson(ApocArgs args, int map_form) {
    if (args.empty() || args[0].is_null()) return Value();
    if (!args[0].is(ValueKind::String))
        return cypher_fail(CypherError::type(fmt::format("expected a STRING of JSON, got {}", value_type_name(args[0]))));
    auto value = value_from_json_text(args[0].as_string());
    if (!value) return cypher_fail(CypherError::semantic(fmt::format("invalid JSON: {}", value.error().message)));
    const ValueKind wanted = map_form != 0 ? ValueKind::Map : ValueKind::List;
    if (!value->is(wanted)) return cypher_fail(CypherError::type(fmt::format("JSON is not a {}", map_form != 0 ? "map" : "list")));
    return std::move(*value);
}

// Null or missing input gives an empty list, not null. A list is taken as it stands, a map gives
// up its values and loses its keys, and anything else becomes a one-element list. Duplicates go
// last, so {a: 1, b: 1} yields [1, 1], or [1] when distinct is set.
CypherResult<Value> apoc_convert_tolist(ApocArgs args, int distinct) {
    Value::List out;
    const Value& v = apoc_arg_or_null(args, 0);
    if (v.is(ValueKind::List)) {
        out = v.as_list();
    } else if (v.is(ValueKind::Map)) {
        out.reserve(v.as_map().size());
        for (const auto& [k, e] : v.as_map()) out.push_back(e);
    } else if (!v.is_null()) {
        out.push_back(v);
    }
    if (distinct != 0) return Value::list(distinct_values(out));
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_convert_toboolean(ApocArgs args, int) {
    const Value& v = apoc_arg_or_null(args, 0);
    switch (v.kind()) {
        case ValueKind::Bool: return v;
        case ValueKind::Integer: return Value::boolean(v.as_int() != 0);
        // NaN is not 0.0, so it converts to true.
        case ValueKind::Float: return Value::boolean(v.as_float() != 0.0);
        case ValueKind::String: {
            const std::string& s = v.as_string();
            // The length test also keeps the index below in bounds. OR with 0x20 folds ASCII upper
            // case to lower, so `TRUE` matches ('T' 0x54 becomes 0x74, 't'). Nothing is trimmed,
            // and any other text, even ` true`, gives false, not null.
            bool is_true = s.size() == 4;
            for (std::size_t i = 0; is_true && i < 4; ++i) is_true = (s[i] | 0x20) == "true"[i];
            return Value::boolean(is_true);
        }
        default: return Value();
    }
}

CypherResult<Value> apoc_convert_tointeger(ApocArgs args, int) {
    const Value& v = apoc_arg_or_null(args, 0);
    switch (v.kind()) {
        case ValueKind::Bool: return Value::integer(v.as_bool() ? 1 : 0);
        case ValueKind::Integer:
        case ValueKind::Float: return Value::integer(*apoc_integer_of(&v));
        case ValueKind::String: {
            // Text that does not parse as an integer gives null, not an error.
            const auto n = parse_integer_text(trimmed(v.as_string()));
            return n ? Value::integer(*n) : Value();
        }
        default: return Value();
    }
}

// Unlike the integer conversion, this has no Boolean case, so true gives null here but 1 there.
CypherResult<Value> apoc_convert_tofloat(ApocArgs args, int) {
    const Value& v = apoc_arg_or_null(args, 0);
    switch (v.kind()) {
        case ValueKind::Integer: return Value::floating(static_cast<double>(v.as_int()));
        case ValueKind::Float: return v;
        case ValueKind::String: {
            const auto d = parse_float_text(trimmed(v.as_string()));
            return d ? Value::floating(*d) : Value();
        }
        default: return Value();
    }
}

CypherResult<Value> apoc_convert_tomap(ApocArgs args, int) {
    if (args.empty() || !args[0].is(ValueKind::Map)) return Value();
    return args[0];
}

CypherResult<Value> apoc_convert_tostring(ApocArgs args, int) {
    // Null stays null and is not rendered as text.
    if (args.empty() || args[0].is_null()) return Value();
    return Value::string(value_to_string(args[0]));
}

CypherResult<Value> apoc_convert_tosortedjsonmap(ApocArgs args, int) {
    // The case-insensitive flag orders the entries before the object is built, but the object writes its
    // members in exact byte order whatever the order it receives, so the flag never shows in the text.
    if (args.empty() || !args[0].is(ValueKind::Map)) return Value();
    std::string text;
    // A failed write may leave partial output, so it is discarded and the result is an empty
    // string, not null.
    if (!json_to_text(sorted_json_object(args[0].as_map()), text)) text.clear();
    return Value::string(std::move(text));
}

// The operator sits between its operands. NOT ignores the second operand's value, yet that operand
// must still be present and convert to an integer, or the result is null.
CypherResult<Value> apoc_bitwise_op(ApocArgs args, int) {
    if (args.size() < 3) return Value();
    const auto a = apoc_integer_of(&args[0]);
    const auto b = apoc_integer_of(&args[2]);
    // This runs before the operator is matched, so an unusable operand gives null even when the
    // operator is unknown.
    if (!a || !b || !args[1].is(ValueKind::String)) return Value();
    const std::string& op = args[1].as_string();
    const auto ua = static_cast<std::uint64_t>(*a);
    const auto ub = static_cast<std::uint64_t>(*b);
    // Shifting a 64-bit value by 64 or more is undefined in C++, so only the low six bits count:
    // 65 shifts by 1, and -1 by 63.
    const unsigned shift = static_cast<unsigned>(ub & 63u);
    std::uint64_t r;
    // Word operators match only in the exact spellings listed, so `And` reaches the error branch.
    if (op == "&" || op == "AND" || op == "and") {
        r = ua & ub;
    } else if (op == "|" || op == "OR" || op == "or") {
        r = ua | ub;
    } else if (op == "^" || op == "XOR" || op == "xor") {
        r = ua ^ ub;
    } else if (op == "~" || op == "NOT" || op == "not") {
        r = ~ua;
    } else if (op == "<<" || op == "left shift") {
        r = ua << shift;
    } else if (op == ">>" || op == "right shift") {
        // An arithmetic shift: the sign bit is copied in.
        return Value::integer(*a >> shift);
    } else if (op == ">>>" || op == "right shift unsigned") {
        // The unsigned operand brings in zeros: -1 shifted by 60 gives 15, where the arithmetic
        // shift gives -1.
        r = ua >> shift;
    } else {
        return cypher_fail(CypherError::semantic(fmt::format("invalid bitwise operator `{}`", op)));
    }
    // The bits are reinterpreted as signed, so NOT of 0, with all 64 bits set, returns -1.
    return Value::integer(static_cast<std::int64_t>(r));
}

CypherResult<Value> apoc_version(ApocArgs, int) { return Value::string(std::string(kApocVersionText)); }

}  // namespace pelmanor
