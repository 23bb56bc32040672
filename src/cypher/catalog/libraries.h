#pragma once
// The process-wide registry of procedure and function libraries. The engine owns it; each library fills it
// with one entry of its own when the program starts, and the CALL operator, the signature checks and the
// function dispatch ask it which library answers a name.
//
// A procedure library answers the names its `answers` test accepts. Libraries are asked in order of
// precedence (lower first; among equal precedence, in the order they were registered), and the first one
// that answers a name owns it: it runs the call, and its column and write-mode answers are the name's. A
// function library owns every name that begins with its prefix, in the same order.
//
// Registering is thread-safe and meant for start-up; a library registered again under its name replaces
// its earlier entry in place (same precedence, same position), so registering twice is harmless. Lookups
// take no lock: each reads the current snapshot of the entries, which registration never changes in place.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/catalog/function_outcome.h"
#include "cypher/catalog/invocation.h"
#include "cypher/catalog/row_stream.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"

namespace pelmanor {

struct ProcedureLibrary {
    std::string name;  // the library's own name; registering under it again replaces the entry
    int precedence = 0;
    // Whether the library owns a procedure of that name (compared as written).
    bool (*answers)(std::string_view procedure) = nullptr;
    // Runs a call: the rows for every input row, or the error that ends the call.
    CypherResult<std::vector<Row>> (*run)(const ProcedureInvocation& call) = nullptr;
    // The declared output columns of a procedure it owns; none when it does not know them. May be absent.
    std::optional<std::vector<std::string>> (*output_columns)(std::string_view procedure) = nullptr;
    // Whether a call of a procedure it owns may write; none when the library does not say. May be absent.
    std::optional<bool> (*may_write)(std::string_view procedure) = nullptr;
    // The calls whose rows are built as the consumer pulls them, and how such a stream is opened. Both absent
    // for a library that builds every call's rows at once.
    bool (*streams)(std::string_view procedure) = nullptr;
    CypherResult<std::unique_ptr<ProcedureRowStream>> (*open_stream)(const ProcedureInvocation& call) = nullptr;
};

struct FunctionLibrary {
    std::string name;    // the library's own name; registering under it again replaces the entry
    std::string prefix;  // the names it owns begin with this, compared on the lower-case name
    int precedence = 0;
    // The word for the library in the unknown-function error: "Unknown function: {name} (not in {label})".
    std::string label;
    // The part that needs no graph: node and relationship arguments arrive whole. May be absent.
    FunctionOutcome (*plain)(std::string_view name, std::span<const Value> args) = nullptr;
    // The part that reads the graph, asked when the plain part does not handle the name: arguments as they
    // were evaluated, references left as references. May be absent.
    FunctionOutcome (*reading)(std::string_view name, std::span<const Value> args, const GraphView& graph) = nullptr;
};

void register_procedure_library(ProcedureLibrary library);
void register_function_library(FunctionLibrary library);
// Removes the library of that name; false when there was none.
bool unregister_procedure_library(std::string_view name);
bool unregister_function_library(std::string_view name);

// The first library, in precedence order, that answers the procedure name; none when no library does. The
// entry stays valid for the life of the process.
const ProcedureLibrary* find_procedure_library(std::string_view procedure);
// The first library, in precedence order, whose prefix begins the (lower-case) function name; none otherwise.
const FunctionLibrary* find_function_library(std::string_view name);

// How many libraries of each kind are registered.
std::size_t procedure_library_count();
std::size_t function_library_count();

}  // namespace pelmanor
