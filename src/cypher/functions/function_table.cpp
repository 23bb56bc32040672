// The built-in name table and its look-up: one switch on the name's length, then exact comparisons.

#include "cypher/functions/function_table.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace pelmanor {

namespace {

// clang-format off
constexpr BuiltinFunction kTable[] = {
    {"abs", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"acos", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"asin", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"atan", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"atan2", 2, 2, FunctionFamily::Numeric, {}, {}, nullptr},
    {"ceil", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"ceiling", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"cos", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"cosh", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"cot", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"degrees", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"e", 0, 0, FunctionFamily::Numeric, {}, {}, nullptr},
    {"exp", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"floor", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"haversin", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"isnan", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"ln", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"log", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"log10", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"mod", 2, 2, FunctionFamily::Numeric, {}, {}, nullptr},
    {"pi", 0, 0, FunctionFamily::Numeric, {}, {}, nullptr},
    {"power", 2, 2, FunctionFamily::Numeric, {}, {}, nullptr},
    {"radians", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"rand", 0, 0, FunctionFamily::Numeric, {}, {}, nullptr},
    {"randomuuid", 0, 0, FunctionFamily::Numeric, {}, {}, nullptr},
    {"round", 1, 3, FunctionFamily::Numeric, "round() expected 1 to 3 arguments, got {}", {}, nullptr},
    {"sign", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"sin", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"sinh", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"sqrt", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"tan", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"tanh", 1, 1, FunctionFamily::Numeric, {}, {}, nullptr},
    {"toboolean", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tobooleanornull", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tobooleanlist", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tointeger", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"toint", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tointegerornull", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tointegerlist", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tofloat", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tofloatornull", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tofloatlist", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tostring", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tostringornull", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"tostringlist", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"valuetype", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"typename", 1, 1, FunctionFamily::Conversion, {}, {}, nullptr},
    {"coalesce", 1, kAnyArgumentCount, FunctionFamily::Control, "coalesce() requires at least one argument", {}, nullptr},
    {"nullif", 2, 2, FunctionFamily::Control, {}, {}, nullptr},
    {"exists", 1, 1, FunctionFamily::Control, {}, {}, nullptr},
    {"file", 0, 0, FunctionFamily::Control, {}, {}, nullptr},
    {"linenumber", 0, 0, FunctionFamily::Control, {}, {}, nullptr},
    {"session_user", 0, 0, FunctionFamily::Control, {}, {}, nullptr},
    {"id", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"elementid", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"type", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"labels", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"keys", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"properties", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"property_exists", 2, 2, FunctionFamily::Graph, {}, {}, nullptr},
    {"startnode", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"endnode", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"nodes", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"relationships", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"rels", 1, 1, FunctionFamily::Graph, {}, {}, nullptr},
    {"vector", 1, 3, FunctionFamily::Vector, "vector() expects (list [, dimensions [, type]])", {}, nullptr},
    {"vector_distance", 3, 3, FunctionFamily::Vector, {}, {}, nullptr},
    {"vector_norm", 1, 1, FunctionFamily::Vector, {}, {}, nullptr},
    {"vector_dimension_count", 1, 1, FunctionFamily::Vector, {}, {}, nullptr},
    {"vector.similarity.cosine", 2, 2, FunctionFamily::Vector, {}, {}, nullptr},
    {"vector.similarity.euclidean", 2, 2, FunctionFamily::Vector, {}, {}, nullptr},
    {"upper", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"toupper", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"touppercase", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"lower", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"tolower", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"tolowercase", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"trim", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"btrim", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"ltrim", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"rtrim", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"gql_trim", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"reverse", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"char_length", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"character_length", 1, 1, FunctionFamily::String, {}, {}, nullptr},
    {"left", 2, 2, FunctionFamily::String, {}, {}, nullptr},
    {"right", 2, 2, FunctionFamily::String, {}, {}, nullptr},
    {"split", 2, 2, FunctionFamily::String, {}, {}, nullptr},
    {"substring", 2, 3, FunctionFamily::String, "substring() requires 2 or 3 arguments", {}, nullptr},
    {"replace", 3, 4, FunctionFamily::String, "replace() requires 3 or 4 arguments", {}, nullptr},
    {"normalize", 1, 2, FunctionFamily::String, "normalize() expects 1 or 2 arguments", {}, nullptr},
    {"gql_is_normalized", 1, 2, FunctionFamily::String, "gql_is_normalized() expects 1 or 2 arguments", {}, nullptr},
    {"string.join", 1, 2, FunctionFamily::String, "string.join() requires (list [, delimiter])", {}, nullptr},
    {"string.indexof", 2, 3, FunctionFamily::String, "string.indexOf() requires (string, substring [, from])", {}, nullptr},
    {"string.regexreplace", 3, 3, FunctionFamily::String, {}, {}, nullptr},
    {"size", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"length", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"path_length", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"isempty", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"head", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"tail", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"last", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"coll.sort", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"coll.distinct", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"coll.flatten", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"coll.min", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"coll.max", 1, 1, FunctionFamily::List, {}, {}, nullptr},
    {"range", 2, 3, FunctionFamily::List, "range() requires 2 or 3 arguments", {}, nullptr},
    {"coll.indexof", 2, 2, FunctionFamily::List, {}, {}, nullptr},
    {"coll.insert", 3, 3, FunctionFamily::List, {}, {}, nullptr},
    {"coll.remove", 2, 3, FunctionFamily::List, "coll.remove() requires (list, index [, count])", {}, nullptr},
    {"point", 1, 1, FunctionFamily::Spatial, {}, {}, nullptr},
    {"point.distance", 2, 2, FunctionFamily::Spatial, {}, {}, nullptr},
    {"point.withinbbox", 3, 3, FunctionFamily::Spatial, {}, {}, nullptr},
    {"date", 0, 2, FunctionFamily::Temporal, "date() expects 0, 1, or 2 arguments", {}, nullptr},
    {"datetime", 0, 2, FunctionFamily::Temporal, "datetime() expects 0, 1, or 2 arguments", {}, nullptr},
    {"zoned_datetime", 0, 2, FunctionFamily::Temporal, "datetime() expects 0, 1, or 2 arguments", {}, nullptr},
    {"localdatetime", 0, 2, FunctionFamily::Temporal, "localdatetime() expects 0, 1, or 2 arguments", {}, nullptr},
    {"local_datetime", 0, 2, FunctionFamily::Temporal, "localdatetime() expects 0, 1, or 2 arguments", {}, nullptr},
    {"time", 0, 1, FunctionFamily::Temporal, "time() expects 0 or 1 argument", {}, nullptr},
    {"zoned_time", 0, 1, FunctionFamily::Temporal, "time() expects 0 or 1 argument", {}, nullptr},
    {"localtime", 0, 1, FunctionFamily::Temporal, "localtime() expects 0 or 1 argument", {}, nullptr},
    {"local_time", 0, 1, FunctionFamily::Temporal, "localtime() expects 0 or 1 argument", {}, nullptr},
    {"datetime.fromepoch", 2, 2, FunctionFamily::Temporal, "datetime.fromepoch() expects 2 arguments", {}, nullptr},
    {"datetime.fromepochmillis", 1, 1, FunctionFamily::Temporal, "datetime.fromepochmillis() expects 1 argument", {}, nullptr},
    {"timestamp", 0, 0, FunctionFamily::Temporal, "timestamp() expects no arguments", {}, nullptr},
    {"current_date", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"current_time", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"current_timestamp", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"local_timestamp", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"date.statement", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"date.transaction", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"date.realtime", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"time.statement", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"time.transaction", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"time.realtime", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"localtime.statement", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"localtime.transaction", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"localtime.realtime", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"datetime.statement", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"datetime.transaction", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"datetime.realtime", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"localdatetime.statement", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"localdatetime.transaction", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"localdatetime.realtime", 0, kAnyArgumentCount, FunctionFamily::Temporal, {}, {}, nullptr},
    {"duration", 1, 1, FunctionFamily::Duration, "duration() expects 1 argument", "duration() requires an argument", nullptr},
    {"duration.between", 2, 2, FunctionFamily::Duration, "duration.between() expects 2 arguments", {}, nullptr},
    {"duration_between", 2, 2, FunctionFamily::Duration, "duration.between() expects 2 arguments", {}, nullptr},
    {"duration.inmonths", 2, 2, FunctionFamily::Duration, {}, {}, nullptr},
    {"duration.indays", 2, 2, FunctionFamily::Duration, {}, {}, nullptr},
    {"duration.inseconds", 2, 2, FunctionFamily::Duration, {}, {}, nullptr},
    {"date.truncate", 2, 3, FunctionFamily::Truncation, "truncate() expects 2 or 3 arguments", {}, nullptr},
    {"time.truncate", 2, 3, FunctionFamily::Truncation, "truncate() expects 2 or 3 arguments", {}, nullptr},
    {"datetime.truncate", 2, 3, FunctionFamily::Truncation, "truncate() expects 2 or 3 arguments", {}, nullptr},
    {"localtime.truncate", 2, 3, FunctionFamily::Truncation, "truncate() expects 2 or 3 arguments", {}, nullptr},
    {"localdatetime.truncate", 2, 3, FunctionFamily::Truncation, "truncate() expects 2 or 3 arguments", {}, nullptr},
    {"format", 2, 2, FunctionFamily::Format, "format() expects (temporal, pattern)", {}, nullptr},
};
// clang-format on

constexpr std::size_t kLongestName = 27;

// Entries grouped by the length of their names: `order` lists table positions sorted by length, `first`
// gives for every length where its run starts in `order`.
struct LengthIndex {
    std::array<std::uint16_t, std::size(kTable)> order{};
    std::array<std::uint16_t, kLongestName + 2> first{};
};

constexpr LengthIndex make_length_index() {
    LengthIndex ix;
    std::size_t at = 0;
    for (std::size_t len = 0; len <= kLongestName; ++len) {
        ix.first[len] = static_cast<std::uint16_t>(at);
        for (std::size_t i = 0; i < std::size(kTable); ++i)
            if (kTable[i].name.size() == len) ix.order[at++] = static_cast<std::uint16_t>(i);
    }
    ix.first[kLongestName + 1] = static_cast<std::uint16_t>(at);
    return ix;
}

constexpr LengthIndex kByLength = make_length_index();
static_assert(kByLength.first[kLongestName + 1] == std::size(kTable), "every name fits the length index");

}  // namespace

std::span<const BuiltinFunction> builtin_function_table() { return kTable; }

const BuiltinFunction* find_builtin_function(std::string_view name) {
    const std::size_t len = name.size();
    if (len == 0 || len > kLongestName) return nullptr;
    for (std::size_t k = kByLength.first[len]; k < kByLength.first[len + 1]; ++k) {
        const BuiltinFunction& f = kTable[kByLength.order[k]];
        if (std::memcmp(f.name.data(), name.data(), len) == 0) return &f;
    }
    return nullptr;
}

CypherResult<void> check_function_arity(std::string_view name, std::size_t given, std::size_t expected) {
    if (given == expected) return {};
    return cypher_fail(CypherError::type(fmt::format("{}() expected {} arguments, got {}", name, expected, given)));
}

CypherResult<void> check_builtin_arity(const BuiltinFunction& f, std::string_view called_as, std::size_t given) {
    const bool unbounded = f.max_args == kAnyArgumentCount;
    if (given >= f.min_args && (unbounded || given <= f.max_args)) return {};
    if (given == 0 && !f.missing_message.empty()) return cypher_fail(CypherError::type(std::string(f.missing_message)));
    if (!f.count_message.empty())
        return cypher_fail(CypherError::type(fmt::format(fmt::runtime(f.count_message), given)));
    return check_function_arity(called_as, given, f.min_args);
}

}  // namespace pelmanor
