// The built-in name table and its look-up: one switch on the name's length, then exact comparisons.

#include "cypher/functions/function_table.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "cypher/functions/builtin_bodies.h"

namespace pelmanor {

namespace {

// clang-format off
constexpr BuiltinFunction kTable[] = {
    {"abs", 1, 1, FunctionFamily::Numeric, {}, {}, fn_abs},
    {"acos", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"asin", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"atan", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"atan2", 2, 2, FunctionFamily::Numeric, {}, {}, fn_atan2},
    {"ceil", 1, 1, FunctionFamily::Numeric, {}, {}, fn_ceil_floor},
    {"ceiling", 1, 1, FunctionFamily::Numeric, {}, {}, fn_ceil_floor},
    {"cos", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"cosh", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"cot", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"degrees", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"e", 0, 0, FunctionFamily::Numeric, {}, {}, fn_constant},
    {"exp", 1, 1, FunctionFamily::Numeric, {}, {}, fn_float_math},
    {"floor", 1, 1, FunctionFamily::Numeric, {}, {}, fn_ceil_floor},
    {"haversin", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"isnan", 1, 1, FunctionFamily::Numeric, {}, {}, fn_isnan},
    {"ln", 1, 1, FunctionFamily::Numeric, {}, {}, fn_float_math},
    {"log", 1, 1, FunctionFamily::Numeric, {}, {}, fn_float_math},
    {"log10", 1, 1, FunctionFamily::Numeric, {}, {}, fn_float_math},
    {"mod", 2, 2, FunctionFamily::Numeric, {}, {}, fn_mod},
    {"pi", 0, 0, FunctionFamily::Numeric, {}, {}, fn_constant},
    {"power", 2, 2, FunctionFamily::Numeric, {}, {}, fn_power},
    {"radians", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"rand", 0, 0, FunctionFamily::Numeric, {}, {}, fn_rand},
    {"randomuuid", 0, 0, FunctionFamily::Numeric, {}, {}, fn_randomuuid},
    {"round", 1, 3, FunctionFamily::Numeric, "round() expected 1 to 3 arguments, got {}", {}, fn_round},
    {"sign", 1, 1, FunctionFamily::Numeric, {}, {}, fn_sign},
    {"sin", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"sinh", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"sqrt", 1, 1, FunctionFamily::Numeric, {}, {}, fn_float_math},
    {"tan", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"tanh", 1, 1, FunctionFamily::Numeric, {}, {}, fn_math_arm},
    {"toboolean", 1, 1, FunctionFamily::Conversion, {}, {}, fn_toboolean},
    {"tobooleanornull", 1, 1, FunctionFamily::Conversion, {}, {}, fn_or_null},
    {"tobooleanlist", 1, 1, FunctionFamily::Conversion, {}, {}, fn_to_list},
    {"tointeger", 1, 1, FunctionFamily::Conversion, {}, {}, fn_tointeger},
    {"toint", 1, 1, FunctionFamily::Conversion, {}, {}, fn_tointeger},
    {"tointegerornull", 1, 1, FunctionFamily::Conversion, {}, {}, fn_or_null},
    {"tointegerlist", 1, 1, FunctionFamily::Conversion, {}, {}, fn_to_list},
    {"tofloat", 1, 1, FunctionFamily::Conversion, {}, {}, fn_tofloat},
    {"tofloatornull", 1, 1, FunctionFamily::Conversion, {}, {}, fn_or_null},
    {"tofloatlist", 1, 1, FunctionFamily::Conversion, {}, {}, fn_to_list},
    {"tostring", 1, 1, FunctionFamily::Conversion, {}, {}, fn_tostring},
    {"tostringornull", 1, 1, FunctionFamily::Conversion, {}, {}, fn_or_null},
    {"tostringlist", 1, 1, FunctionFamily::Conversion, {}, {}, fn_to_list},
    {"valuetype", 1, 1, FunctionFamily::Conversion, {}, {}, fn_valuetype},
    {"typename", 1, 1, FunctionFamily::Conversion, {}, {}, fn_typename},
    {"coalesce", 1, kAnyArgumentCount, FunctionFamily::Control, "coalesce() requires at least one argument", {}, fn_coalesce},
    {"nullif", 2, 2, FunctionFamily::Control, {}, {}, fn_nullif},
    {"exists", 1, 1, FunctionFamily::Control, {}, {}, fn_exists},
    {"file", 0, 0, FunctionFamily::Control, {}, {}, fn_null_context},
    {"linenumber", 0, 0, FunctionFamily::Control, {}, {}, fn_null_context},
    {"session_user", 0, 0, FunctionFamily::Control, {}, {}, fn_session_user},
    {"id", 1, 1, FunctionFamily::Graph, {}, {}, fn_id},
    {"elementid", 1, 1, FunctionFamily::Graph, {}, {}, fn_id},
    {"type", 1, 1, FunctionFamily::Graph, {}, {}, fn_type},
    {"labels", 1, 1, FunctionFamily::Graph, {}, {}, fn_labels},
    {"keys", 1, 1, FunctionFamily::Graph, {}, {}, fn_keys},
    {"properties", 1, 1, FunctionFamily::Graph, {}, {}, fn_properties},
    {"property_exists", 2, 2, FunctionFamily::Graph, {}, {}, fn_property_exists},
    {"startnode", 1, 1, FunctionFamily::Graph, {}, {}, fn_end_node},
    {"endnode", 1, 1, FunctionFamily::Graph, {}, {}, fn_end_node},
    {"nodes", 1, 1, FunctionFamily::Graph, {}, {}, fn_nodes},
    {"relationships", 1, 1, FunctionFamily::Graph, {}, {}, fn_relationships},
    {"rels", 1, 1, FunctionFamily::Graph, {}, {}, fn_relationships},
    {"vector", 1, 3, FunctionFamily::Vector, "vector() expects (list [, dimensions [, type]])", {}, fn_vector},
    {"vector_distance", 3, 3, FunctionFamily::Vector, {}, {}, fn_vector_distance},
    {"vector_norm", 1, 1, FunctionFamily::Vector, {}, {}, fn_vector_norm},
    {"vector_dimension_count", 1, 1, FunctionFamily::Vector, {}, {}, fn_vector_dimension_count},
    {"vector.similarity.cosine", 2, 2, FunctionFamily::Vector, {}, {}, fn_vector_similarity},
    {"vector.similarity.euclidean", 2, 2, FunctionFamily::Vector, {}, {}, fn_vector_similarity},
    {"upper", 1, 1, FunctionFamily::String, {}, {}, fn_case},
    {"toupper", 1, 1, FunctionFamily::String, {}, {}, fn_case},
    {"touppercase", 1, 1, FunctionFamily::String, {}, {}, fn_case},
    {"lower", 1, 1, FunctionFamily::String, {}, {}, fn_case},
    {"tolower", 1, 1, FunctionFamily::String, {}, {}, fn_case},
    {"tolowercase", 1, 1, FunctionFamily::String, {}, {}, fn_case},
    {"trim", 1, 1, FunctionFamily::String, {}, {}, fn_trim},
    {"btrim", 1, 1, FunctionFamily::String, {}, {}, fn_trim},
    {"ltrim", 1, 1, FunctionFamily::String, {}, {}, fn_trim},
    {"rtrim", 1, 1, FunctionFamily::String, {}, {}, fn_trim},
    {"gql_trim", 1, 1, FunctionFamily::String, {}, {}, fn_trim},
    {"reverse", 1, 1, FunctionFamily::String, {}, {}, fn_reverse},
    {"char_length", 1, 1, FunctionFamily::String, {}, {}, fn_char_length},
    {"character_length", 1, 1, FunctionFamily::String, {}, {}, fn_char_length},
    {"left", 2, 2, FunctionFamily::String, {}, {}, fn_left_right},
    {"right", 2, 2, FunctionFamily::String, {}, {}, fn_left_right},
    {"split", 2, 2, FunctionFamily::String, {}, {}, fn_split},
    {"substring", 2, 3, FunctionFamily::String, "substring() requires 2 or 3 arguments", {}, fn_substring},
    {"replace", 3, 4, FunctionFamily::String, "replace() requires 3 or 4 arguments", {}, fn_replace},
    {"normalize", 1, 2, FunctionFamily::String, "normalize() expects 1 or 2 arguments", {}, fn_normalize},
    {"gql_is_normalized", 1, 2, FunctionFamily::String, "gql_is_normalized() expects 1 or 2 arguments", {}, fn_is_normalized},
    {"string.join", 1, 2, FunctionFamily::String, "string.join() requires (list [, delimiter])", {}, fn_string_join},
    {"string.indexof", 2, 3, FunctionFamily::String, "string.indexOf() requires (string, substring [, from])", {}, fn_string_index_of},
    {"string.regexreplace", 3, 3, FunctionFamily::String, {}, {}, fn_regex_replace},
    {"size", 1, 1, FunctionFamily::List, {}, {}, fn_size},
    {"length", 1, 1, FunctionFamily::List, {}, {}, fn_size},
    {"path_length", 1, 1, FunctionFamily::List, {}, {}, fn_size},
    {"isempty", 1, 1, FunctionFamily::List, {}, {}, fn_is_empty},
    {"head", 1, 1, FunctionFamily::List, {}, {}, fn_head_last},
    {"tail", 1, 1, FunctionFamily::List, {}, {}, fn_tail},
    {"last", 1, 1, FunctionFamily::List, {}, {}, fn_head_last},
    {"coll.sort", 1, 1, FunctionFamily::List, {}, {}, fn_coll_sort},
    {"coll.distinct", 1, 1, FunctionFamily::List, {}, {}, fn_coll_distinct},
    {"coll.flatten", 1, 1, FunctionFamily::List, {}, {}, fn_coll_flatten},
    {"coll.min", 1, 1, FunctionFamily::List, {}, {}, fn_coll_min_max},
    {"coll.max", 1, 1, FunctionFamily::List, {}, {}, fn_coll_min_max},
    {"range", 2, 3, FunctionFamily::List, "range() requires 2 or 3 arguments", {}, fn_range},
    {"coll.indexof", 2, 2, FunctionFamily::List, {}, {}, fn_coll_index_of},
    {"coll.insert", 3, 3, FunctionFamily::List, {}, {}, fn_coll_insert},
    {"coll.remove", 2, 3, FunctionFamily::List, "coll.remove() requires (list, index [, count])", {}, fn_coll_remove},
    {"point", 1, 1, FunctionFamily::Spatial, {}, {}, fn_point},
    {"point.distance", 2, 2, FunctionFamily::Spatial, {}, {}, fn_point_distance},
    {"point.withinbbox", 3, 3, FunctionFamily::Spatial, {}, {}, fn_point_within_bbox},
    {"date", 0, 2, FunctionFamily::Temporal, "date() expects 0, 1, or 2 arguments", {}, fn_date},
    {"datetime", 0, 2, FunctionFamily::Temporal, "datetime() expects 0, 1, or 2 arguments", {}, fn_datetime},
    {"zoned_datetime", 0, 2, FunctionFamily::Temporal, "datetime() expects 0, 1, or 2 arguments", {}, fn_datetime},
    {"localdatetime", 0, 2, FunctionFamily::Temporal, "localdatetime() expects 0, 1, or 2 arguments", {}, fn_localdatetime},
    {"local_datetime", 0, 2, FunctionFamily::Temporal, "localdatetime() expects 0, 1, or 2 arguments", {}, fn_localdatetime},
    {"time", 0, 1, FunctionFamily::Temporal, "time() expects 0 or 1 argument", {}, fn_time},
    {"zoned_time", 0, 1, FunctionFamily::Temporal, "time() expects 0 or 1 argument", {}, fn_time},
    {"localtime", 0, 1, FunctionFamily::Temporal, "localtime() expects 0 or 1 argument", {}, fn_localtime},
    {"local_time", 0, 1, FunctionFamily::Temporal, "localtime() expects 0 or 1 argument", {}, fn_localtime},
    {"datetime.fromepoch", 2, 2, FunctionFamily::Temporal, "datetime.fromepoch() expects 2 arguments", {}, fn_datetime_fromepoch},
    {"datetime.fromepochmillis", 1, 1, FunctionFamily::Temporal, "datetime.fromepochmillis() expects 1 argument", {}, fn_datetime_fromepochmillis},
    {"timestamp", 0, 0, FunctionFamily::Temporal, "timestamp() expects no arguments", {}, fn_timestamp},
    {"current_date", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_date},
    {"current_time", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_time},
    {"current_timestamp", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_datetime},
    {"local_timestamp", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_localdatetime},
    {"date.statement", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"date.transaction", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"date.realtime", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"time.statement", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"time.transaction", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"time.realtime", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"localtime.statement", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"localtime.transaction", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"localtime.realtime", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"datetime.statement", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"datetime.transaction", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"datetime.realtime", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"localdatetime.statement", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"localdatetime.transaction", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"localdatetime.realtime", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, fn_clock},
    {"duration", 1, 1, FunctionFamily::Duration, "duration() expects 1 argument", "duration() requires an argument", fn_duration},
    {"duration.between", 2, 2, FunctionFamily::Duration, "duration.between() expects 2 arguments", {}, fn_duration_between},
    {"duration_between", 2, 2, FunctionFamily::Duration, "duration.between() expects 2 arguments", {}, fn_duration_between},
    {"duration.inmonths", 2, 2, FunctionFamily::Duration, "duration.inMonths() expects 2 arguments", {}, fn_duration_in},
    {"duration.indays", 2, 2, FunctionFamily::Duration, "duration.inDays() expects 2 arguments", {}, fn_duration_in},
    {"duration.inseconds", 2, 2, FunctionFamily::Duration, "duration.inSeconds() expects 2 arguments", {}, fn_duration_in},
    {"date.truncate", 1, 3, FunctionFamily::Truncation, "truncate() expects 2 or 3 arguments", {}, fn_truncate},
    {"time.truncate", 1, 3, FunctionFamily::Truncation, "truncate() expects 2 or 3 arguments", {}, fn_truncate},
    {"datetime.truncate", 1, 3, FunctionFamily::Truncation, "truncate() expects 2 or 3 arguments", {}, fn_truncate},
    {"localtime.truncate", 1, 3, FunctionFamily::Truncation, "truncate() expects 2 or 3 arguments", {}, fn_truncate},
    {"localdatetime.truncate", 1, 3, FunctionFamily::Truncation, "truncate() expects 2 or 3 arguments", {}, fn_truncate},
    {"format", 2, 2, FunctionFamily::Format, "format() expects (temporal, pattern)", {}, fn_format},
};
// clang-format on

constexpr std::size_t kLongestName = 27;

// Entries grouped by the length of their names: `order` lists table positions sorted by length, `first`
// gives for every length where its run starts in `order`.
struct LengthIndex {
    // Holds positions in kTable rather than copies of the entries, so the table can stay grouped
    // by family for its readers while the look-up walks it by length. Every position appears
    // exactly once, and entries of equal length keep their table order. The 16-bit type bounds the
    // table at 65536 entries.
    std::array<std::uint16_t, std::size(kTable)> order{};
    // One slot for each length from 0 to kLongestName, and one more that holds the end of the last
    // run. The run of a length is the half-open range from first[len] to first[len + 1], so a
    // length that no name has gets two equal values and an empty run. With the extra slot the
    // longest length needs no special case.
    std::array<std::uint16_t, kLongestName + 2> first{};
};

// Fills the index by going over the whole table once for each length, a counting of runs that
// needs no sort. It starts with no name of length 0, one of length 1 ("e") and three of length 2
// ("ln", "pi", "id"), so first[1] is 0, first[2] is 1 and first[3] is 4, while order begins 11,
// 16, 20, 53, the table positions of those four names. The repeated passes cost nothing at run
// time, as the result is a compile-time constant.
constexpr LengthIndex make_length_index() {
    LengthIndex ix;
    std::size_t at = 0;
    for (std::size_t len = 0; len <= kLongestName; ++len) {
        // Must be recorded before the inner loop moves `at`: at this moment it is both the end of
        // the previous length's run and the start of this one.
        ix.first[len] = static_cast<std::uint16_t>(at);
        // Going up through the table keeps the order stable inside a run. Should a name ever be
        // entered twice, the look-up would therefore find the earlier entry and the later one
        // could not be reached.
        for (std::size_t i = 0; i < std::size(kTable); ++i)
            if (kTable[i].name.size() == len) ix.order[at++] = static_cast<std::uint16_t>(i);
    }
    // Closes the run of the longest names. At this point `at` is also the number of entries that
    // were placed, which is what the assertion below compares with the size of the table.
    ix.first[kLongestName + 1] = static_cast<std::uint16_t>(at);
    return ix;
}

// Being constexpr, the index is ready before any code runs, so a look-up made while other static
// objects are being initialised works, and threads can share it without a lock.
constexpr LengthIndex kByLength = make_length_index();
// A name longer than kLongestName matches no pass of the loop and would be left out of the index,
// so that calls to it failed as unknown. Here that stops the build instead: the count placed falls
// short of the table's size. When adding a longer name, raise the constant; at present
// "vector.similarity.euclidean" sets it with its 27 characters. A constant larger than needed
// would only add empty runs.
static_assert(kByLength.first[kLongestName + 1] == std::size(kTable), "every name fits the length index");

}  // namespace

// A view of the static table in its written order, valid for the life of the program. Nothing is
// copied, so the entries seen here are the same objects that find_builtin_function points to.
std::span<const BuiltinFunction> builtin_function_table() { return kTable; }

// Compares bytes exactly, so the caller must have lowered the name: "toString" is not found,
// "tostring" is. The pointer refers to the static table and never goes stale, which lets a caller
// look a name up once, keep the entry and call it many times. An unknown name is answered with
// nullptr, and turning that into an error is left to the caller.
const BuiltinFunction* find_builtin_function(std::string_view name) {
    const std::size_t len = name.size();
    // The upper bound protects the index below: a name of 28 characters would read first[29], one
    // past the last slot. The empty name could match nothing anyway, as its run is empty.
    if (len == 0 || len > kLongestName) return nullptr;
    // Only names of the same length are visited. For "pi" the run goes from 1 up to 4, so at most
    // three entries are compared instead of the whole table.
    for (std::size_t k = kByLength.first[len]; k < kByLength.first[len + 1]; ++k) {
        const BuiltinFunction& f = kTable[kByLength.order[k]];
        // Both names are exactly len bytes long here, the entry because of its run and the
        // argument by definition, so memcmp reads past neither of them and equal bytes mean equal
        // names. No terminating zero is needed, which matters because a string_view may be a slice
        // of a longer text.
        if (std::memcmp(f.name.data(), name.data(), len) == 0) return &f;
    }
    return nullptr;
}

// The check for a function with one fixed argument count, and the source of the default wording
// for table entries that bring no message of their own. abs called with two arguments fails with
// "abs() expected 1 arguments, got 2"; the plural is fixed whatever the count.
CypherResult<void> check_function_arity(std::string_view name, std::size_t given, std::size_t expected) {
    if (given == expected) return {};
    return cypher_fail(CypherError::type(fmt::format("{}() expected {} arguments, got {}", name, expected, given)));
}

// Accepts a count within the entry's range, both ends included, and otherwise picks the most
// specific message the entry has: the one for no arguments at all, then the one for a wrong count,
// then the default wording. Each of them is a type error. The bodies index their arguments without
// looking at the count, so this has to succeed before a body runs. called_as appears only in the
// default wording; the entry's own messages carry their spelling with them, which is how
// zoned_datetime comes to report as datetime().
CypherResult<void> check_builtin_arity(const BuiltinFunction& f, std::string_view called_as, std::size_t given) {
    // kAnyArgumentCount is a marker for "no upper limit" and must not be compared as a number. The
    // lower limit still holds for such entries: coalesce takes any count from 1 up, and refuses 0.
    const bool unbounded = f.max_args == kAnyArgumentCount;
    if (given >= f.min_args && (unbounded || given <= f.max_args)) return {};
    // Comes before the general message because both can be present: duration() without arguments
    // gives "duration() requires an argument", while duration with two gives "duration() expects 1
    // argument". An entry without this text falls through to the next test even when nothing was
    // given.
    if (given == 0 && !f.missing_message.empty()) return cypher_fail(CypherError::type(std::string(f.missing_message)));
    // The message is a format string known only at run time, hence fmt::runtime. A "{}" in it
    // receives the count given, so round with four arguments says "got 4"; a message without one
    // simply ignores the extra argument. Literal braces in a table message would have to be
    // doubled, or fmt would take them for a placeholder and throw.
    if (!f.count_message.empty())
        return cypher_fail(CypherError::type(fmt::format(fmt::runtime(f.count_message), given)));
    // Names the minimum as the expected count, which is right only where minimum and maximum are
    // equal. In the table every entry that can get this far is of that sort: those with a true
    // range have a count message, and those without limits at either end accept everything. A new
    // entry with a range, such as 1 to 3, needs its own message, or a call with four arguments
    // would be told that 1 was expected.
    return check_function_arity(called_as, given, f.min_args);
}

}  // namespace pelmanor
