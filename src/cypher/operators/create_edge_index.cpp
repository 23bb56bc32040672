/*
 * Creates an index on one relationship type, with no key, one key or several. The name is resolved
 * first, and the presence of extra properties then picks the graph call. A false result means that
 * IF NOT EXISTS left things as they were.
 */
#include "cypher/operators/create_edge_index.h"

#include "core/graph/interner.h"
#include "core/graph/property_index.h"

namespace pelmanor {

namespace {

// Whether an index of the same type (and single key, when one is given) exists already, under any name.
bool covered(const GraphView& graph, const Plan::CreateEdgeIndex& c) {
    // Several keys are never reported as covered, so for them IF NOT EXISTS depends on the name
    // alone.
    if (!c.extra_properties.empty()) return false;
    const auto type = graph.interner().lookup(c.edge_type);
    if (!type) return false;
    const EdgeIndexRegistry& reg = graph.edge_indexes();
    // Without a key, an index on the type and some property does not count as a match.
    if (!c.property) return reg.type_only().contains(*type);
    const auto key = graph.interner().lookup(*c.property);
    return key && reg.find(*type, *key) != nullptr;
}

}  // namespace

CypherResult<bool> CreateEdgeIndexOp::run(GraphView& graph) {
    auto name = resolve_ddl_name(command_.name);
    if (!name) return cypher_fail(std::move(name.error()));
    if (command_.if_not_exists && (index_name_taken(graph, *name) || covered(graph, command_))) return false;
    if (command_.extra_properties.empty()) {
        // Left empty, the key asks for an index on the type alone.
        std::optional<std::string_view> key;
        if (command_.property) key = *command_.property;
        if (auto ok = graph.create_edge_index(*name, command_.edge_type, key); !ok)
            return cypher_fail(std::move(ok.error()));
        return true;
    }
    std::vector<std::string> keys{command_.property.value_or(std::string())};
    keys.insert(keys.end(), command_.extra_properties.begin(), command_.extra_properties.end());
    if (auto ok = graph.create_composite_index(*name, command_.edge_type, keys, true); !ok)
        return cypher_fail(std::move(ok.error()));
    return true;
}

}  // namespace pelmanor
