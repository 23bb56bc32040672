#pragma once
// The GQL front end's way into the engine: a GQL program brought down to exactly one statement of the
// Cypher syntax tree, which the session then validates, plans and runs like a parsed Cypher statement.
//
// The lowering only reads the GQL tree. Every Cypher node it builds owns copies of its names, keys and
// literals. Variables it has to make up begin with two underscores and take their numbers from one
// process-wide counter, so no two statements of a process share a generated name.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_statement.h"
#include "gql/ast.h"

namespace pelmanor::gql {

template <typename T>
using LowerResult = std::expected<T, ParseError>;

// Ranged quantified groups of several edges are expanded into one arm per repetition count; a program
// spends at most this many counts in all.
inline constexpr std::uint32_t kGroupExpansionBudget = 1024;
// An absent maximum of a ranged group counts as this many repetitions.
inline constexpr std::uint64_t kOpenGroupMaximum = 10;
// An exact group of several edges is unrolled into count x edges hops: at most this many per group.
inline constexpr std::uint64_t kMaxUnrolledHops = 1024;

struct Scope;

// What one program's lowering carries from construct to construct.
struct LoweringContext {
    std::uint32_t budget = kGroupExpansionBudget;  // repetition counts left for group expansion
    std::uint32_t depth = 0;                       // nesting of expressions and bodies now being lowered
    const Scope* scope = nullptr;  // the variables visible where the expression now lowered stands
};

// One GQL statement as one Cypher statement, in the plain run mode; or the first refusal or failure.
LowerResult<pelmanor::Statement> lower_gql_statement(const Statement& statement, LoweringContext& cx);

// The program-wide settings the runner takes from the GQL tree.
// 1 when the first MATCH naming WALK or ACYCLIC names WALK, 2 when it names ACYCLIC, else 0.
std::uint8_t program_path_mode(const Program& program);
// The smallest row limit of the ANY selectors of the program's MATCH clauses, or none.
std::optional<std::uint64_t> program_any_limit(const Program& program);

// Two or more statements joined by NEXT as one query statement; refused unless every separator is NEXT,
// every statement a query without UNION, every statement but the last ends in RETURN and every NEXT YIELD
// field names an item of the RETURN before it.
LowerResult<Statement> compose_next_chain(const Program& program);

// A program text brought down to one statement, with the path mode it runs in.
struct LoweredProgram {
    pelmanor::Statement statement;
    std::uint8_t path_mode = 0;
};

// Reads, composes and lowers `text`; every lexical, syntax and lowering error comes back as one Syntax
// error "GQL: {start}..{end}: {message}". Touches no per-thread state of the session.
CypherResult<LoweredProgram> lower_gql_program(std::string_view text);

// The next number of the process-wide counter that numbers generated variables.
std::uint64_t next_generated_number();

}  // namespace pelmanor::gql
