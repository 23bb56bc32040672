/*
 * Stacks creation steps on the incoming plan: each new plan node takes the plan built so far as
 * its input, so parts and hops take effect in written order. A part starts with its first node;
 * each hop then adds its far node and the relationship joining it to the previous one. The
 * bound-name set is shared by these steps and grows as they go, which lets a name repeated later
 * in the same CREATE refer back to the first one.
 */
#include "cypher/planner/create.h"

#include "cypher/planner/name_gen.h"
#include "cypher/planner/names.h"

namespace pelmanor {

namespace {

// The node's name (generated for an anonymous node); a CreateNode unless the name is already bound.
std::string create_node(const NodePattern& node, Plan& current, NameSet& bound) {
    std::string name = node.variable ? *node.variable : generate_name("__anon_create_");
    // For (a)-[:R]->(a) the first a is inserted below, so the second finds it bound and adds no
    // plan node; the relationship becomes a loop.
    if (!bound.contains(name)) {
        current =
            Plan::CreateNode{name, node.labels, node.dynamic_labels, node.properties, std::move(current)};
        bound.insert(name);
    }
    return name;
}

}  // namespace

Plan plan_create(const std::vector<PatternPart>& parts, Plan current, NameSet& bound) {
    for (const PatternPart& part : parts) {
        // A path variable binds the created path, so its relationships need names too.
        std::vector<std::string> path_nodes;
        std::vector<std::string> path_rels;
        std::string previous = create_node(part.element.node, current, bound);
        path_nodes.push_back(previous);
        for (const PatternChain& hop : part.element.chain) {
            std::string node = create_node(hop.node, current, bound);
            const RelPattern& rel = hop.rel;
            std::string type = rel.types.empty() ? std::string() : rel.types.front();
            std::optional<Expr> dynamic_type;
            if (!rel.dynamic_types.empty()) dynamic_type = rel.dynamic_types.front();
            if (!type.empty() || dynamic_type) {
                std::optional<std::string> variable = rel.variable;
                if (!variable && part.variable) variable = generate_name("__anon_create_");
                bool incoming = rel.direction == PatternDirection::Incoming;
                // The order of the two names carries the direction: (a)<-[:R]-(b) passes b before
                // a, and any direction but Incoming keeps the written order.
                current = Plan::CreateRelationship{incoming ? node : previous,
                                                   incoming ? previous : node,
                                                   std::move(type),
                                                   variable,
                                                   std::move(dynamic_type),
                                                   rel.properties,
                                                   std::move(current)};
                // Later clauses see the created relationship as bound, not as a new variable to match.
                if (variable) {
                    bound.insert(*variable);
                    path_rels.push_back(*variable);
                }
            }
            // Copied here because the next line moves the string out to serve as the left end of
            // the next hop.
            path_nodes.push_back(node);
            previous = std::move(node);
        }
        if (part.variable) {
            // Goes on top of the finished part, since it refers to nodes and relationships that
            // the plan below must already have produced.
            current = Plan::BindPath{*part.variable, std::move(path_nodes), std::move(path_rels),
                                     std::move(current)};
            bound.insert(*part.variable);
        }
    }
    return current;
}

}  // namespace pelmanor
