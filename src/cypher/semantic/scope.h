#pragma once
// The variable scope of semantic analysis: what each variable in scope holds, and the binding rule that
// patterns, MERGE and procedure YIELDs follow when they introduce a variable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "cypher/cypher_error.h"

namespace pelmanor {

// What a variable holds. Scalar is a value of unknown nature; LiteralScalar a value projected from a
// constant literal; ListScalar and MapScalar values projected from list and map literals (ListScalar is
// also the kind of quantified-path group variables).
enum class VariableKind : std::uint8_t { Node, Relationship, Path, Scalar, LiteralScalar, ListScalar, MapScalar };

// "Node", "Relationship", "Path", "Scalar", "LiteralScalar", "ListScalar", "MapScalar".
std::string_view variable_kind_name(VariableKind kind);

// Names are compared byte for byte. While `strict` is false, variable references inside expressions are
// not checked for definedness. A copy is deep and keeps the flag.
struct VariableScope {
    absl::flat_hash_map<std::string, VariableKind> vars;
    bool strict = false;
};

// Every error of semantic analysis: the Syntax kind at position 0 with the check's text.
CypherError semantic_check_error(std::string message);
std::unexpected<CypherError> semantic_check_fail(std::string message);

// Binds a pattern, MERGE or YIELD variable: a new name is inserted; an existing name keeps its kind and
// the call fails only when the two kinds cannot describe the same value.
CypherResult<void> declare_variable(VariableScope& scope, std::string_view name, VariableKind kind);
// Inserts the name or overwrites its kind.
void scope_insert(VariableScope& scope, std::string_view name, VariableKind kind);
bool scope_contains(const VariableScope& scope, std::string_view name);
std::optional<VariableKind> scope_lookup(const VariableScope& scope, std::string_view name);
VariableScope clone_scope(const VariableScope& scope);

// "Variable `{}` not defined".
std::unexpected<CypherError> fail_not_defined(std::string_view name);

}  // namespace pelmanor
