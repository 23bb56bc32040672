#pragma once
// The bodies the built-in name table points at, one group per family, and the few helpers the families
// share. Every body takes the name as called (lower case; an alias keeps its own spelling) and the
// materialised arguments, whose count the table has already checked.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

using Args = std::span<const Value>;

// ---- shared helpers ----

inline std::unexpected<CypherError> type_failure(std::string message) {
    return cypher_fail(CypherError::type(std::move(message)));
}
template <typename... A>
std::unexpected<CypherError> type_failure(fmt::format_string<A...> f, A&&... a) {
    return cypher_fail(CypherError::type(fmt::format(f, std::forward<A>(a)...)));
}

inline bool is_number(const Value& v) noexcept {
    return v.is(ValueKind::Integer) || v.is(ValueKind::Float);
}
// An Integer or Float as a double.
inline double number_value(const Value& v) noexcept {
    return v.is(ValueKind::Integer) ? static_cast<double>(v.as_int()) : v.as_float();
}

// A float truncated toward zero, saturating at the Integer range; NaN gives 0.
inline std::int64_t float_to_integer_saturating(double d) noexcept {
    if (d != d) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(d);
}

// Fills the buffer from the operating system's random source; false when it cannot be read.
bool os_random_bytes(unsigned char* out, std::size_t n);

// The largest text, in bytes, and the longest list a function builds; a larger result is refused with a
// Type error instead of exhausting memory.
inline constexpr std::size_t kMaxBuiltTextBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxBuiltListLength = 10'000'000;

// ---- numeric ----
CypherResult<Value> fn_constant(std::string_view name, Args args);  // e, pi
CypherResult<Value> fn_rand(std::string_view name, Args args);
CypherResult<Value> fn_randomuuid(std::string_view name, Args args);
CypherResult<Value> fn_abs(std::string_view name, Args args);
CypherResult<Value> fn_ceil_floor(std::string_view name, Args args);  // ceil, ceiling, floor
CypherResult<Value> fn_sign(std::string_view name, Args args);
CypherResult<Value> fn_float_math(std::string_view name, Args args);  // sqrt, exp, ln, log, log10
CypherResult<Value> fn_isnan(std::string_view name, Args args);
CypherResult<Value> fn_math_arm(std::string_view name, Args args);  // sin ... haversin
CypherResult<Value> fn_atan2(std::string_view name, Args args);
CypherResult<Value> fn_power(std::string_view name, Args args);
CypherResult<Value> fn_mod(std::string_view name, Args args);
CypherResult<Value> fn_round(std::string_view name, Args args);

// ---- conversion, type names, control ----
CypherResult<Value> fn_toboolean(std::string_view name, Args args);
CypherResult<Value> fn_tointeger(std::string_view name, Args args);  // tointeger, toint
CypherResult<Value> fn_tofloat(std::string_view name, Args args);
CypherResult<Value> fn_tostring(std::string_view name, Args args);
CypherResult<Value> fn_or_null(std::string_view name, Args args);  // the four ...ornull names
CypherResult<Value> fn_to_list(std::string_view name, Args args);  // the four ...list names
CypherResult<Value> fn_valuetype(std::string_view name, Args args);
CypherResult<Value> fn_typename(std::string_view name, Args args);
CypherResult<Value> fn_coalesce(std::string_view name, Args args);
CypherResult<Value> fn_nullif(std::string_view name, Args args);
CypherResult<Value> fn_exists(std::string_view name, Args args);
CypherResult<Value> fn_null_context(std::string_view name, Args args);  // file, linenumber
CypherResult<Value> fn_session_user(std::string_view name, Args args);

// ---- graph elements ----
CypherResult<Value> fn_id(std::string_view name, Args args);  // id, elementid
CypherResult<Value> fn_type(std::string_view name, Args args);
CypherResult<Value> fn_labels(std::string_view name, Args args);
CypherResult<Value> fn_keys(std::string_view name, Args args);
CypherResult<Value> fn_properties(std::string_view name, Args args);
CypherResult<Value> fn_property_exists(std::string_view name, Args args);
CypherResult<Value> fn_end_node(std::string_view name, Args args);  // startnode, endnode
CypherResult<Value> fn_nodes(std::string_view name, Args args);
CypherResult<Value> fn_relationships(std::string_view name, Args args);  // relationships, rels

// ---- vectors ----
CypherResult<Value> fn_vector(std::string_view name, Args args);
CypherResult<Value> fn_vector_dimension_count(std::string_view name, Args args);
CypherResult<Value> fn_vector_norm(std::string_view name, Args args);
CypherResult<Value> fn_vector_distance(std::string_view name, Args args);
CypherResult<Value> fn_vector_similarity(std::string_view name, Args args);  // cosine, euclidean

// ---- strings ----
CypherResult<Value> fn_case(std::string_view name, Args args);  // the upper and lower families
CypherResult<Value> fn_trim(std::string_view name, Args args);  // trim, btrim, ltrim, rtrim, gql_trim
CypherResult<Value> fn_substring(std::string_view name, Args args);
CypherResult<Value> fn_left_right(std::string_view name, Args args);
CypherResult<Value> fn_split(std::string_view name, Args args);
CypherResult<Value> fn_replace(std::string_view name, Args args);
CypherResult<Value> fn_reverse(std::string_view name, Args args);
CypherResult<Value> fn_char_length(std::string_view name, Args args);
CypherResult<Value> fn_string_index_of(std::string_view name, Args args);
CypherResult<Value> fn_string_join(std::string_view name, Args args);
CypherResult<Value> fn_regex_replace(std::string_view name, Args args);
CypherResult<Value> fn_normalize(std::string_view name, Args args);
CypherResult<Value> fn_is_normalized(std::string_view name, Args args);

// ---- lists ----
CypherResult<Value> fn_size(std::string_view name, Args args);  // size, length, path_length
CypherResult<Value> fn_is_empty(std::string_view name, Args args);
CypherResult<Value> fn_head_last(std::string_view name, Args args);
CypherResult<Value> fn_tail(std::string_view name, Args args);
CypherResult<Value> fn_range(std::string_view name, Args args);
CypherResult<Value> fn_coll_sort(std::string_view name, Args args);
CypherResult<Value> fn_coll_min_max(std::string_view name, Args args);
CypherResult<Value> fn_coll_flatten(std::string_view name, Args args);
CypherResult<Value> fn_coll_index_of(std::string_view name, Args args);
CypherResult<Value> fn_coll_distinct(std::string_view name, Args args);
CypherResult<Value> fn_coll_insert(std::string_view name, Args args);
CypherResult<Value> fn_coll_remove(std::string_view name, Args args);

// ---- spatial points ----
CypherResult<Value> fn_point(std::string_view name, Args args);
CypherResult<Value> fn_point_distance(std::string_view name, Args args);
CypherResult<Value> fn_point_within_bbox(std::string_view name, Args args);

// ---- temporal ----
CypherResult<Value> fn_date(std::string_view name, Args args);           // date, current_date
CypherResult<Value> fn_localtime(std::string_view name, Args args);      // localtime, local_time
CypherResult<Value> fn_time(std::string_view name, Args args);           // time, zoned_time, current_time
CypherResult<Value> fn_localdatetime(std::string_view name, Args args);  // and local_datetime, local_timestamp
CypherResult<Value> fn_datetime(std::string_view name, Args args);       // and zoned_datetime, current_timestamp
CypherResult<Value> fn_datetime_fromepoch(std::string_view name, Args args);
CypherResult<Value> fn_datetime_fromepochmillis(std::string_view name, Args args);
CypherResult<Value> fn_clock(std::string_view name, Args args);  // <kind>.statement/.transaction/.realtime
CypherResult<Value> fn_timestamp(std::string_view name, Args args);
CypherResult<Value> fn_duration(std::string_view name, Args args);
CypherResult<Value> fn_duration_between(std::string_view name, Args args);  // duration.between, duration_between
CypherResult<Value> fn_duration_in(std::string_view name, Args args);  // duration.inmonths, .indays, .inseconds
CypherResult<Value> fn_truncate(std::string_view name, Args args);     // the five <kind>.truncate names
CypherResult<Value> fn_format(std::string_view name, Args args);

}  // namespace pelmanor
