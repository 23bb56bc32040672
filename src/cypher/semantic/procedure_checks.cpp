/*
 * Checks one CALL against what is known of its procedure and adds the variables it yields to the
 * caller's scope. Explicit YIELD names are tested first; then a routed name has its arguments
 * checked as plain expressions, while another name is looked up in the registry and tested for
 * passing mode, argument count and literal types. Arguments are checked before a column is bound,
 * so they cannot read what the same call yields. The first violation ends the checks, and columns
 * bound before it stay in the scope.
 */
#include "cypher/semantic/procedure_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "cypher/catalog/registry.h"
#include "cypher/catalog/signatures.h"
#include "cypher/exec/query_state.h"
#include "cypher/parser/parse_util.h"
#include "cypher/semantic/expr_checks.h"

namespace pelmanor {

namespace {

// YIELD a AS b binds b, and YIELD a binds a. The reference points into the item, which must
// outlive it.
const std::string& yield_variable(const YieldItem& item) { return item.alias ? *item.alias : item.name; }

std::unexpected<CypherError> fail_already_bound(std::string_view name) {
    return semantic_check_fail(fmt::format("VariableAlreadyBound: `{}`", name));
}

CypherResult<void> check_argument(const Expr& arg) {
    if (contains_aggregate(arg))
        return semantic_check_fail("InvalidAggregation: aggregation functions not allowed in CALL arguments");
    return {};
}

// Whether a literal argument can be passed to a parameter of the declared type.
bool literal_fits(const Literal& literal, ProcedureTypeCode type) {
    // Null fits each type, and an integer literal passes for a fractional type but not the
    // reverse: 2 is accepted where Float or Number is declared, while 2.5 is refused for a type
    // other than those two.
    switch (literal.kind) {
        case LiteralKind::Null: return true;
        case LiteralKind::Bool: return false;
        case LiteralKind::Integer: return type != ProcedureTypeCode::String;
        case LiteralKind::Float: return type == ProcedureTypeCode::Float || type == ProcedureTypeCode::Number;
        case LiteralKind::String: return type == ProcedureTypeCode::String;
    }
    return false;
}

// Literals are tested for the type codes 0 to 3; with a higher code check_procedure_call does not
// ask literal_fits and takes a literal of any kind.
bool is_declared_type(ProcedureTypeCode type) { return static_cast<std::uint8_t>(type) <= 3; }

// Without a YIELD list (or with YIELD *) the call binds each of its output columns that names no variable of
// the caller, as the planner does: those columns are variables like any other from here on.
void declare_unyielded_columns(const CallClause& call, VariableScope& scope) {
    // The listed names are bound by check_routed_call, and columns left out of the list must stay
    // invisible.
    if (call.yield_items && call.yield_items->kind == YieldItems::Kind::Explicit) return;
    if (auto columns = procedure_output_columns(call.procedure_name))
        for (const std::string& column : *columns)
            if (!scope_contains(scope, column)) scope_insert(scope, column, VariableKind::Scalar);
}

// Neither the number nor the types of the arguments are compared with a signature here, and YIELD
// * is accepted inside a larger query, because this path gets no registry entry and is not told
// whether the call is standalone.
CypherResult<void> check_routed_call(const CallClause& call, VariableScope& scope) {
    if (call.args) {
        for (const Expr& arg : *call.args) {
            PELMANOR_CHECK(check_argument(arg));
            PELMANOR_CHECK(check_expr(arg, scope));
        }
    }
    if (call.yield_items && call.yield_items->kind == YieldItems::Kind::Explicit) {
        for (const YieldItem& item : call.yield_items->items)
            PELMANOR_CHECK(declare_variable(scope, yield_variable(item), VariableKind::Scalar));
    }
    declare_unyielded_columns(call, scope);
    return {};
}

CypherResult<void> check_registered_arguments(const CallClause& call, const ProcedureEntry& entry) {
    // No argument list at all means implicit passing: each parameter must exist by name among the
    // query parameters. An empty list is different and goes to the count below, so with one
    // parameter it fails as expected 1, got 0.
    if (!call.args) {
        for (const auto& [name, type] : entry.parameters)
            if (find_query_parameter(name) == nullptr)
                return semantic_check_fail(fmt::format("MissingParameter: missing query parameter `{}`", name));
        return {};
    }
    const std::vector<Expr>& args = *call.args;
    if (args.size() != entry.parameters.size())
        return semantic_check_fail(fmt::format("InvalidNumberOfArguments: expected {}, got {}",
                                               entry.parameters.size(), args.size()));
    return {};
}

// Every YIELD item names an output column of the procedure, wherever its columns are known: a misspelt
// column would otherwise read as null in every row.
CypherResult<void> check_yielded_columns(const CallClause& call) {
    if (!call.yield_items || call.yield_items->kind != YieldItems::Kind::Explicit) return {};
    const std::optional<std::vector<std::string>> columns = procedure_output_columns(call.procedure_name);
    if (!columns) return {};
    for (const YieldItem& item : call.yield_items->items) {
        // The column's own name is compared, not its alias: YIELD a AS b looks for a.
        if (std::find(columns->begin(), columns->end(), item.name) == columns->end())
            return cypher_fail(CypherError::syntax(fmt::format("Unknown procedure output: `{}`", item.name), 0));
    }
    return {};
}

}  // namespace

bool is_routed_procedure(std::string_view name) {
    return name.starts_with("pelmanor.") || name.starts_with("gds.") || name.starts_with("db.index.vector.") ||
           name.starts_with("db.index.fulltext.") || procedure_yield_columns(name).has_value();
}

CypherResult<void> check_procedure_call(const CallClause& call, VariableScope& scope, bool standalone) {
    const std::string& name = call.procedure_name;
    PELMANOR_CHECK(check_yielded_columns(call));
    if (is_routed_procedure(name)) return check_routed_call(call, scope);
    std::optional<ProcedureEntry> entry = lookup_procedure(name);
    if (!entry) return semantic_check_fail(fmt::format("ProcedureNotFound: {}", name));
    bool yield_all = call.yield_items && call.yield_items->kind == YieldItems::Kind::All;
    if (!standalone) {
        if (!call.args && !entry->parameters.empty())
            return semantic_check_fail(
                "InvalidArgumentPassingMode: implicit argument passing not allowed in in-query CALL");
        if (yield_all) return semantic_check_fail("YIELD * is not allowed in in-query CALL");
    }
    // Must come before the loop: it makes both lists equally long, which the access to
    // parameters[i] depends on.
    PELMANOR_CHECK(check_registered_arguments(call, *entry));
    if (call.args) {
        for (std::size_t i = 0; i < call.args->size(); ++i) {
            const Expr& arg = (*call.args)[i];
            const auto& [param, type] = entry->parameters[i];
            PELMANOR_CHECK(check_argument(arg));
            if (const auto* literal = arg.as<Literal>()) {
                if (is_declared_type(type) && !literal_fits(*literal, type))
                    return semantic_check_fail(fmt::format("InvalidArgumentType: expected {} for parameter `{}`",
                                                           procedure_type_name(type), param));
            } else {
                // The type of anything but a literal is not known here, so such an argument is
                // checked for its variables and operands instead.
                PELMANOR_CHECK(check_expr(arg, scope));
            }
        }
    }
    // Reached by standalone calls alone, since YIELD * inside a query was refused above. A column
    // that names an existing variable is an error here, whereas a call without YIELD passes over
    // it.
    if (yield_all) {
        for (const auto& [column, type] : entry->outputs) {
            if (scope_contains(scope, column)) return fail_already_bound(column);
            scope_insert(scope, column, VariableKind::Scalar);
        }
    } else if (!call.yield_items) {
        declare_unyielded_columns(call, scope);
    } else {
        // A name given twice in the list is found in the scope the second time.
        for (const YieldItem& item : call.yield_items->items) {
            const std::string& variable = yield_variable(item);
            if (scope_contains(scope, variable)) return fail_already_bound(variable);
            scope_insert(scope, variable, VariableKind::Scalar);
        }
    }
    return {};
}

}  // namespace pelmanor
