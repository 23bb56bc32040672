#pragma once
// Per-thread state of the running statement that expression evaluation reads: the query parameters and
// the LOAD CSV contexts. The statement runner installs the parameters before a statement runs and clears
// both after it; pool workers install their own copy of the parameters for the task they run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "cypher/value/value.h"

namespace pelmanor {

using QueryParameters = absl::flat_hash_map<std::string, Value>;

// Replaces the calling thread's parameters as a whole.
void set_query_parameters(QueryParameters parameters);
// Empties the calling thread's parameters.
void clear_query_parameters();
// The calling thread's whole parameter map (to save and put back around a nested statement).
const QueryParameters& current_query_parameters();
// A copy of the parameter of exactly that name (bytes compared, case-sensitive), or none.
std::optional<Value> lookup_parameter(std::string_view name);
// The parameter itself, valid until the parameters are replaced or cleared; null when absent.
const Value* find_query_parameter(std::string_view name);

// One row source of LOAD CSV: the text naming what is read and the current line number.
struct CsvContext {
    std::string source;
    std::int64_t line = 0;
};

// Appends a context and gives its index, which the LOAD CSV operator binds to the hidden row variable.
std::uint64_t csv_context_push(CsvContext context);
// A copy of the entry at the index, or none beyond the list.
std::optional<CsvContext> csv_context_get(std::uint64_t index);
void csv_contexts_clear();

// The name of the hidden row variable that holds a row's LOAD CSV context index.
inline constexpr std::string_view kCsvContextVariable = "__csv_ctx_idx";

}  // namespace pelmanor
