/*
 * Keeps the map from variable names to kinds that semantic analysis carries through a query, and
 * builds the errors its checks return. Binding goes through declare_variable, which lets an
 * existing kind stand or refuses the new one, while scope_insert replaces the kind without a
 * check. Every error text passes through semantic_check_error, so position 0 and the Syntax kind
 * are set in one place.
 */
#include "cypher/semantic/scope.h"

#include <fmt/format.h>

#include <array>

#include "core/graph/id_hash.h"

namespace pelmanor {

std::string_view variable_kind_name(VariableKind kind) {
    // Indexed by the enumerator's value, so the order must follow VariableKind: ListScalar is 5
    // and finds the sixth name. A new kind needs its name at the same place and a larger array.
    static constexpr std::array<std::string_view, 7> kNames = {
        "Node", "Relationship", "Path", "Scalar", "LiteralScalar", "ListScalar", "MapScalar"};
    return kNames[static_cast<std::size_t>(kind)];
}

CypherError semantic_check_error(std::string message) { return CypherError::syntax(std::move(message), 0); }

std::unexpected<CypherError> semantic_check_fail(std::string message) {
    return cypher_fail(semantic_check_error(std::move(message)));
}

std::unexpected<CypherError> fail_not_defined(std::string_view name) {
    return semantic_check_fail(fmt::format("Variable `{}` not defined", name));
}

namespace {

bool is_entity_kind(VariableKind k) {
    return k == VariableKind::Node || k == VariableKind::Relationship || k == VariableKind::Path;
}

std::unexpected<CypherError> fail_redeclared(std::string_view name, VariableKind existing, VariableKind wanted) {
    return semantic_check_fail(fmt::format("Variable `{}` already declared as {}, cannot use as {}", name,
                                           variable_kind_name(existing), variable_kind_name(wanted)));
}

}  // namespace

CypherResult<void> declare_variable(VariableScope& scope, std::string_view name, VariableKind kind) {
    auto it = scope.vars.find(absl_view(name));
    if (it == scope.vars.end()) {
        scope.vars.emplace(std::string(name), kind);
        return {};
    }
    // From here on the map is not written: x bound as Scalar and then used as Node passes and
    // stays Scalar.
    VariableKind existing = it->second;
    if (existing == kind) return {};
    switch (existing) {
        case VariableKind::Scalar:
            return {};
        case VariableKind::ListScalar:
            // A list is refused only as a Node; Relationship and Path pass. The message says
            // "List", not the kind name "ListScalar", so fail_redeclared does not fit.
            if (kind == VariableKind::Node)
                return semantic_check_fail(fmt::format("Variable `{}` already declared as List, cannot use as {}",
                                                       name, variable_kind_name(kind)));
            return {};
        case VariableKind::Node:
        case VariableKind::Relationship:
        case VariableKind::Path:
        case VariableKind::LiteralScalar:
        case VariableKind::MapScalar:
            // The kinds differ here, so a Node reused as Relationship fails, while a Node met
            // again as Scalar passes and stays a Node.
            if (is_entity_kind(kind)) return fail_redeclared(name, existing, kind);
            return {};
    }
    return {};
}

void scope_insert(VariableScope& scope, std::string_view name, VariableKind kind) {
    scope.vars.insert_or_assign(std::string(name), kind);
}

bool scope_contains(const VariableScope& scope, std::string_view name) { return scope.vars.contains(absl_view(name)); }

std::optional<VariableKind> scope_lookup(const VariableScope& scope, std::string_view name) {
    auto it = scope.vars.find(absl_view(name));
    if (it == scope.vars.end()) return std::nullopt;
    return it->second;
}

VariableScope clone_scope(const VariableScope& scope) { return scope; }

}  // namespace pelmanor
