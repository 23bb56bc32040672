/*
 * Turns the command into one create call on the graph. The result tells whether a constraint was
 * added: false means that IF NOT EXISTS found one by name or by definition and nothing changed.
 * Both the name and the kind must resolve before the graph is altered.
 */
#include "cypher/operators/create_constraint.h"

#include <fmt/format.h>

#include "core/graph/interner.h"

namespace pelmanor {

namespace {

// Text that matches none of the tests falls through to an existence constraint, so a new kind must
// be tested before the last return. For "TYPE INTEGER" the name looked up is "INTEGER".
CypherResult<ConstraintKind> constraint_kind(std::string_view text) {
    if (text == "UNIQUE") return ConstraintKind::unique();
    if (text == "NODE KEY") return ConstraintKind::node_key();
    if (text.starts_with("TYPE ")) {
        const std::string_view type = text.substr(5);
        auto parsed = constraint_property_type_from_name(type);
        if (!parsed) {
            return cypher_fail(
                CypherError::syntax(fmt::format("unknown property type `{}` in IS :: constraint", type), 0));
        }
        return ConstraintKind::property_type(*parsed);
    }
    return ConstraintKind::exists();
}

// Whether a constraint of the same definition exists already, under whatever name.
bool same_definition_exists(const GraphView& graph, const Plan::CreateConstraint& c, ConstraintKind kind) {
    const Interner& names = graph.interner();
    const auto target = names.lookup(c.label);
    const auto key = names.lookup(c.property);
    // A name the interner does not know cannot occur in an existing constraint, so the search can
    // stop.
    if (!target || !key) return false;
    std::vector<InternId> further;
    for (const std::string& k : c.extra_properties) {
        auto id = names.lookup(k);
        if (!id) return false;
        further.push_back(*id);
    }
    // Key order is part of the definition: (a, b) and (b, a) do not match.
    for (const Constraint& existing : graph.constraints().constraints()) {
        if (existing.on_edges == c.on_relationship && existing.target == *target && existing.key == *key &&
            existing.further_keys == further && existing.kind == kind)
            return true;
    }
    return false;
}

}  // namespace

CypherResult<bool> CreateConstraintOp::run(GraphView& graph) {
    auto name = resolve_ddl_name(command_.name);
    // This comes before the kind is parsed, so a taken name returns false even if the type is
    // unknown. A failed name is reported after a failed kind.
    if (command_.if_not_exists && name && graph.constraints().contains(*name)) return false;
    auto kind = constraint_kind(command_.constraint_type);
    if (!kind) return cypher_fail(std::move(kind.error()));
    if (!name) return cypher_fail(std::move(name.error()));
    if (command_.if_not_exists && same_definition_exists(graph, command_, *kind)) return false;

    CoreResult<void> ok;
    if (command_.extra_properties.empty()) {
        ok = command_.on_relationship
                 ? graph.create_edge_constraint(*name, command_.label, command_.property, *kind)
                 : graph.create_node_constraint(*name, command_.label, command_.property, *kind);
    } else {
        // The main property leads the list, and the extra ones follow in command order.
        std::vector<std::string> keys{command_.property};
        keys.insert(keys.end(), command_.extra_properties.begin(), command_.extra_properties.end());
        ok = graph.create_composite_constraint(*name, command_.label, keys, *kind, command_.on_relationship);
    }
    if (!ok) return cypher_fail(std::move(ok.error()));
    return true;
}

}  // namespace pelmanor
