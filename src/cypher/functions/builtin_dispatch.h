#pragma once
// The one entry to the built-in function library, and the materialisation of node and relationship
// references that every call into it goes through first.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;
struct BuiltinFunction;

// Selects the function by its exact lower-case name, checks the number of arguments and runs it.
// A name the library does not know fails with Semantic "unknown function: {}"; a count outside the
// function's range fails with its count message before the body runs.
CypherResult<Value> call_builtin_function(std::string_view name, std::span<const Value> args);

// The same call for an entry already found by its name (find_builtin_function), as a caller that looks the
// name up once and calls it many times does: the count check, then the body.
CypherResult<Value> call_builtin_function(const BuiltinFunction& f, std::span<const Value> args);

// The work of touching a value whole, in the thread's work units: a list's elements, a map's entries, a
// text's bytes by eight; nothing for a scalar.
std::uint64_t value_work_units(const Value& v) noexcept;
// The work a call over these values touches: theirs, and one for the call itself.
std::uint64_t call_work_units(std::span<const Value> values) noexcept;

// Charges a call's arguments to the thread's work counter before the call: a stop found there fails the
// call before it runs.
CypherResult<void> charge_call_work(std::span<const Value> args);

// The answer of a call once it has run: the stop a routine gave up for (long_work_stopped) instead of
// the answer it was left with, else the answer, whose size is charged to the work counter too.
CypherResult<Value> settle_call(CypherResult<Value> answer);

// Rewrites the arguments in place: a node reference becomes the full node read through the graph (Null
// when the graph no longer has it); a relationship reference becomes the full relationship, or, when the
// graph no longer has it, a relationship built from the reference (type name, id, ends, no properties).
// Other values, and references nested in lists or maps, are left as they are.
void materialize_function_args(std::vector<Value>& args, const GraphView& graph);

}  // namespace pelmanor
