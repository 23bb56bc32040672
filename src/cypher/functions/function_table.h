#pragma once
// The name table of the built-in function library: every name the library answers, the number of
// arguments it accepts, the message a wrong count gives, and the body that computes it. The table is fixed
// at build time; the families fill in their bodies here as they are written.

#include <cstdint>
#include <span>
#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

// A body of the library: the name as called (lower case; an alias keeps its own spelling) and the
// materialised arguments, already checked against the entry's count.
using BuiltinBody = CypherResult<Value> (*)(std::string_view name, std::span<const Value> args);

enum class FunctionFamily : std::uint8_t {
    Numeric,
    Conversion,
    Control,
    Graph,
    Vector,
    String,
    List,
    Spatial,
    Temporal,
    Duration,
    Truncation,
    Format,
};

// The upper bound of an entry that takes any number of arguments.
inline constexpr std::uint8_t kAnyArgumentCount = 0xff;

struct BuiltinFunction {
    std::string_view name;
    std::uint8_t min_args = 0;
    std::uint8_t max_args = 0;  // kAnyArgumentCount: no upper bound
    FunctionFamily family = FunctionFamily::Numeric;
    // The function's own wrong-count message (a `{}` in it receives the given count); empty means the
    // shared "{}() expected {} arguments, got {}". An entry without an upper bound and without a lower
    // bound is never checked.
    std::string_view count_message;
    // The message of a call without any argument, where the function words that case apart.
    std::string_view missing_message;
    BuiltinBody body = nullptr;  // null while the family is not built yet
};

// All entries, in the order of the families.
std::span<const BuiltinFunction> builtin_function_table();

// The entry of an exact lower-case name; null for a name the library does not know. Allocates nothing.
const BuiltinFunction* find_builtin_function(std::string_view name);

// The shared exact-count check: Type "{}() expected {} arguments, got {}" when the counts differ.
CypherResult<void> check_function_arity(std::string_view name, std::size_t given, std::size_t expected);

// The count check of one entry, with its own message where it has one.
CypherResult<void> check_builtin_arity(const BuiltinFunction& f, std::string_view called_as,
                                       std::size_t given);

}  // namespace pelmanor
