/*
 * Resolves variable names to frame slots for other operators. A missing name is an error for the
 * endpoints of an expansion, but an ordinary outcome for uniqueness variables and property reads.
 */
#include "cypher/operators/slots.h"

#include <fmt/format.h>

#include "core/graph/interner.h"

namespace pelmanor {

CypherResult<std::size_t> required_slot(const Frame& frame, std::string_view name) {
    if (auto slot = frame_slot_of(frame, name)) return *slot;
    return cypher_fail(unreachable_error(fmt::format("variable '{}' is not in the frame", name)));
}

CypherResult<ExpandSlots> expand_slots(const Frame& frame, const Plan::Expand& plan) {
    auto out = expand_endpoint_slots(frame, plan);
    // Runs only when all three endpoints resolved; otherwise the error is returned unchanged.
    if (out) out->unique = expand_unique_slots(frame, plan);
    return out;
}

CypherResult<ExpandSlots> expand_endpoint_slots(const Frame& frame, const Plan::Expand& plan) {
    ExpandSlots out;
    // Pairs each plan name with the field it fills; the first name missing from the frame ends the
    // look-up.
    for (auto [name, slot] : {std::pair{&plan.from, &out.from}, std::pair{&plan.rel, &out.rel},
                              std::pair{&plan.to, &out.to}}) {
        auto s = required_slot(frame, *name);
        if (!s) return cypher_fail(std::move(s.error()));
        *slot = *s;
    }
    return out;
}

std::vector<std::size_t> expand_unique_slots(const Frame& frame, const Plan::Expand& plan) {
    std::vector<std::size_t> out;
    out.reserve(plan.earlier_rels.size());
    // Absent names are skipped, so the result can be shorter than earlier_rels and its indexes
    // need not line up with it.
    for (const std::string& name : plan.earlier_rels)
        if (auto s = frame_slot_of(frame, name)) out.push_back(*s);
    return out;
}

std::optional<NodePropertyRead> node_property_read(const Expr& e, const GraphView& graph, const Frame& frame) {
    const auto* prop = e.as<Expr::Property>();
    if (prop == nullptr) return std::nullopt;
    // The base must be a bare variable: n.age qualifies, n.a.b does not, because its base is
    // itself a property.
    const auto* var = prop->base->as<Expr::Variable>();
    if (var == nullptr) return std::nullopt;
    auto slot = frame_slot_of(frame, var->name);
    if (!slot) return std::nullopt;
    // An unknown key also gives no result, although the expression is valid; sort_rows then falls
    // back to evaluating the expression for each row.
    auto key = graph.interner().lookup(prop->key);
    if (!key) return std::nullopt;
    return NodePropertyRead{*slot, *key};
}

}  // namespace pelmanor
