// Argument rules and distinct values of the extended function library.

#include "extended/functions/apoc_args.h"

#include <fmt/format.h>

#include <algorithm>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/value/value_equality.h"

namespace pelmanor {

const Value& apoc_arg_or_null(ApocArgs args, std::size_t index) noexcept {
    // Static, so the returned reference stays valid after the call.
    static const Value kNull;
    return index < args.size() ? args[index] : kNull;
}

std::optional<std::int64_t> apoc_integer_of(const Value* v) noexcept {
    if (v == nullptr) return std::nullopt;
    if (v->is(ValueKind::Integer)) return v->as_int();
    if (v->is(ValueKind::Float)) return float_to_integer_saturating(v->as_float());
    return std::nullopt;
}

std::int64_t apoc_integer_arg(ApocArgs args, std::size_t index, std::int64_t fallback) noexcept {
    return apoc_integer_of(apoc_arg(args, index)).value_or(fallback);
}

std::optional<double> apoc_float_arg(ApocArgs args, std::size_t index) noexcept {
    const Value* v = apoc_arg(args, index);
    if (v == nullptr) return std::nullopt;
    // Beyond 2^53 neighbouring integers can share a double: 9007199254740993 becomes
    // 9007199254740992.
    if (v->is(ValueKind::Integer)) return static_cast<double>(v->as_int());
    if (v->is(ValueKind::Float)) return v->as_float();
    return std::nullopt;
}

bool apoc_bool_arg(ApocArgs args, std::size_t index, bool fallback) noexcept {
    const Value* v = apoc_arg(args, index);
    return v != nullptr && v->is(ValueKind::Bool) ? v->as_bool() : fallback;
}

std::optional<std::string_view> apoc_string_arg(ApocArgs args, std::size_t index) noexcept {
    const Value* v = apoc_arg(args, index);
    if (v == nullptr || !v->is(ValueKind::String)) return std::nullopt;
    return std::string_view(v->as_string());
}

CypherError expected_list_error(const Value& got) {
    return CypherError::type(fmt::format("expected a LIST argument, got {}", value_type_name(got)));
}

CypherError expected_string_error(const Value& got) {
    return CypherError::type(fmt::format("expected a STRING argument, got {}", value_type_name(got)));
}

std::expected<const Value::List*, CypherResult<Value>> apoc_list_arg(ApocArgs args) {
    // The unexpected side carries a finished answer, which here is a successful Null and not an
    // error, so a caller can return it as it stands.
    if (args.empty() || args[0].is_null()) return std::unexpected(CypherResult<Value>(Value()));
    if (!args[0].is(ValueKind::List)) return std::unexpected(CypherResult<Value>(cypher_fail(expected_list_error(args[0]))));
    return &args[0].as_list();
}

std::optional<ListPair> apoc_two_lists(ApocArgs args) noexcept {
    if (args.size() < 2 || !args[0].is(ValueKind::List) || !args[1].is(ValueKind::List)) return std::nullopt;
    return ListPair{&args[0].as_list(), &args[1].as_list()};
}

bool contains_equal(std::span<const Value> values, const Value& v) {
    // The false returned on a stop is not a finding. In a call made through call_apoc_function,
    // the pending stop error then replaces whatever the routine built from it.
    if (long_work_stopped(values.size())) return false;
    for (const Value& e : values)
        if (value_equals(e, v)) return true;
    return false;
}

std::size_t count_equal(std::span<const Value> values, const Value& v) {
    std::size_t n = 0;
    if (long_work_stopped(values.size())) return n;
    for (const Value& e : values)
        if (value_equals(e, v)) ++n;
    return n;
}

namespace {

void count_values(const Value& v, std::uint64_t cap, std::uint64_t& n) noexcept {
    // A value counts itself before its contents, so [1, [2, 3]] gives 5: two lists and three
    // numbers. Stopping at the cap bounds the walk by the cap and not by the size of the value.
    if (++n >= cap) return;
    if (v.is(ValueKind::List)) {
        for (const Value& e : v.as_list()) {
            count_values(e, cap, n);
            if (n >= cap) return;
        }
    } else if (v.is(ValueKind::Map)) {
        for (const auto& [k, e] : v.as_map()) {
            count_values(e, cap, n);
            if (n >= cap) return;
        }
    }
}

}  // namespace

std::uint64_t values_in(const Value& v, std::uint64_t cap) noexcept {
    std::uint64_t n = 0;
    count_values(v, cap, n);
    // The count passes the cap only when the cap is 0, since the first value is counted before the
    // test.
    return n < cap ? n : cap;
}

std::uint64_t max_values_in(std::span<const Value> values) noexcept {
    std::uint64_t weight = 1;
    // The cap lies one above the limit, so a value that is too large stays distinct from one
    // exactly at the limit, and within_value_limit refuses even a single copy of it.
    for (const Value& e : values) weight = std::max(weight, values_in(e, kApocMaxBuiltValues + 1));
    return weight;
}

bool within_value_limit(std::uint64_t copies, std::uint64_t weight) noexcept {
    if (copies == 0 || weight == 0) return true;
    // Dividing avoids the overflow that copies * weight could run into. With weight 3 the quotient
    // is 3,333,333: that many copies hold 9,999,999 values and pass, while one more would hold
    // 10,000,002 and is refused.
    return copies <= kApocMaxBuiltValues / weight;
}

CypherError apoc_size_error(std::string_view function) {
    return CypherError::runtime(
        fmt::format("{}: the result would hold more than {} values", function, kApocMaxBuiltValues));
}

CypherError apoc_nesting_error(std::string_view function) {
    return CypherError::runtime(
        fmt::format("{}: values nested deeper than {} levels are not supported", function, kApocMaxNesting));
}

}  // namespace pelmanor
