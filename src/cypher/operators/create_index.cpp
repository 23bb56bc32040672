/*
 * Creates a property index on a label, single-key or composite depending on whether the command
 * carries extra keys. The name is resolved first, then IF NOT EXISTS is settled, and the graph is
 * changed last. A result of false means nothing was created.
 */
#include "cypher/operators/create_index.h"

#include "core/graph/interner.h"
#include "core/graph/property_index.h"

namespace pelmanor {

namespace {

// Whether a single-key index of the same label and key exists already, under whatever name.
bool covered(const GraphView& graph, const Plan::CreateIndex& c) {
    // A composite command is never covered by its keys; only a taken name lets IF NOT EXISTS skip
    // it.
    if (!c.extra_properties.empty()) return false;
    const auto label = graph.interner().lookup(c.label);
    const auto key = graph.interner().lookup(c.property);
    // Both ids must be present before they are dereferenced; a missing one means not covered.
    return label && key && graph.property_indexes().find(*label, *key) != nullptr;
}

}  // namespace

CypherResult<bool> CreateIndexOp::run(GraphView& graph) {
    auto name = resolve_ddl_name(command_.name);
    if (!name) return cypher_fail(std::move(name.error()));
    if (command_.if_not_exists && (index_name_taken(graph, *name) || covered(graph, command_))) return false;
    if (command_.extra_properties.empty()) {
        if (auto ok = graph.create_index(*name, command_.label, command_.property); !ok)
            return cypher_fail(std::move(ok.error()));
        return true;
    }
    // Key order follows the command: property a with extras b and c gives [a, b, c].
    std::vector<std::string> keys{command_.property};
    keys.insert(keys.end(), command_.extra_properties.begin(), command_.extra_properties.end());
    if (auto ok = graph.create_composite_index(*name, command_.label, keys, false); !ok)
        return cypher_fail(std::move(ok.error()));
    return true;
}

}  // namespace pelmanor
