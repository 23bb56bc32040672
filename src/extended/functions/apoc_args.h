#pragma once
// Argument rules shared by the extended function library: optional positional arguments, the integer and
// float readings of a numeric argument, the kind errors, the list argument of the collection and map
// functions, and the distinct values of a sequence.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/eval/evaluator.h"
#include "cypher/functions/list_routines.h"
#include "cypher/value/value.h"

namespace pelmanor {

using ApocArgs = std::span<const Value>;

// The argument at `index`, or null when the call has fewer arguments.
inline const Value* apoc_arg(ApocArgs args, std::size_t index) noexcept {
    return index < args.size() ? &args[index] : nullptr;
}
// The argument at `index`, or a Null value when absent.
const Value& apoc_arg_or_null(ApocArgs args, std::size_t index) noexcept;

// An Integer unchanged; a Float truncated toward zero and saturated to the 64-bit range (NaN gives 0); any
// other kind, or an absent argument, gives `fallback`.
std::int64_t apoc_integer_arg(ApocArgs args, std::size_t index, std::int64_t fallback) noexcept;
// The same reading, none when the argument is neither Integer nor Float.
std::optional<std::int64_t> apoc_integer_of(const Value* v) noexcept;
// An Integer as the nearest double, a Float unchanged; none for any other kind or absence.
std::optional<double> apoc_float_arg(ApocArgs args, std::size_t index) noexcept;
// A Bool argument's value, or `fallback` for any other kind or absence.
bool apoc_bool_arg(ApocArgs args, std::size_t index, bool fallback) noexcept;
// A String argument's text, or none.
std::optional<std::string_view> apoc_string_arg(ApocArgs args, std::size_t index) noexcept;

// Type errors naming the offending value's upper-case type name.
CypherError expected_list_error(const Value& got);
CypherError expected_string_error(const Value& got);

// Argument 1 as a list: the list when it is one; otherwise the call's answer, Null for no argument or a Null
// argument and the list kind error for any other kind.
std::expected<const Value::List*, CypherResult<Value>> apoc_list_arg(ApocArgs args);
// Arguments 1 and 2 when there are at least two and both are Lists; none otherwise.
struct ListPair {
    const Value::List* first;
    const Value::List* second;
};
std::optional<ListPair> apoc_two_lists(ApocArgs args) noexcept;

// Whether some element of `values` equals `v` by structural equality.
bool contains_equal(std::span<const Value> values, const Value& v);
// The number of elements of `values` equal to `v`.
std::size_t count_equal(std::span<const Value> values, const Value& v);

// The largest number of values a function of the library builds in one answer; a larger request is
// refused with a Runtime error before anything is allocated.
inline constexpr std::uint64_t kApocMaxBuiltValues = 10'000'000;
// The deepest nesting of maps and lists the routines of the library walk or build: the nesting the
// evaluator itself lets a value reach.
inline constexpr unsigned kApocMaxNesting = kMaxBuiltValueDepth;

// The number of values a copy of `v` holds (itself and everything nested in it, map entries counted by
// their values), counted up to `cap` and answered as `cap` when there are at least that many.
std::uint64_t values_in(const Value& v, std::uint64_t cap) noexcept;
// The largest values_in of the elements, at least 1.
std::uint64_t max_values_in(std::span<const Value> values) noexcept;
// Whether `copies` copies of values holding `weight` values each stay within the library's limit.
bool within_value_limit(std::uint64_t copies, std::uint64_t weight) noexcept;

// "{function}: the result would hold more than {limit} values".
CypherError apoc_size_error(std::string_view function);
CypherError apoc_nesting_error(std::string_view function);

}  // namespace pelmanor
