#include "cypher/planner/create.h"

#include "cypher/planner/name_gen.h"
#include "cypher/planner/names.h"

namespace pelmanor {

namespace {

// The node's name (generated for an anonymous node); a CreateNode unless the name is already bound.
std::string create_node(const NodePattern& node, Plan& current, NameSet& bound) {
    std::string name = node.variable ? *node.variable : generate_name("__anon_create_");
    if (!bound.contains(name)) {
        current = Plan::CreateNode{name, node.labels, node.dynamic_labels, node.properties, std::move(current)};
        bound.insert(name);
    }
    return name;
}

}  // namespace

Plan plan_create(const std::vector<PatternPart>& parts, Plan current, NameSet& bound) {
    for (const PatternPart& part : parts) {
        std::string previous = create_node(part.element.node, current, bound);
        for (const PatternChain& hop : part.element.chain) {
            std::string node = create_node(hop.node, current, bound);
            const RelPattern& rel = hop.rel;
            std::string type = rel.types.empty() ? std::string() : rel.types.front();
            std::optional<Expr> dynamic_type;
            if (!rel.dynamic_types.empty()) dynamic_type = rel.dynamic_types.front();
            if (!type.empty() || dynamic_type) {
                bool incoming = rel.direction == PatternDirection::Incoming;
                current = Plan::CreateRelationship{incoming ? node : previous,
                                                   incoming ? previous : node,
                                                   std::move(type),
                                                   rel.variable,
                                                   std::move(dynamic_type),
                                                   rel.properties,
                                                   std::move(current)};
                // Later clauses see the created relationship as bound, not as a new variable to match.
                if (rel.variable) bound.insert(*rel.variable);
            }
            previous = std::move(node);
        }
    }
    return current;
}

}  // namespace pelmanor
