#pragma once
// Random node changes through a graph view, and a copy of a graph's nodes, for the tests that check an
// index kept up to date change by change against a fresh build over the same nodes.

#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor::node_change {

// A graph holding the same nodes (ids, labels and properties) and nothing else.
inline Graph copy_nodes(const Graph& g) {
    Graph copy;
    for (NodeId id : g.node_ids()) {
        const NodeRecord* rec = *g.node(id);
        std::vector<std::string> labels;
        for (InternId l : rec->labels) labels.push_back(g.interner().name(l));
        PropertyValue::Map props;
        for (auto& [k, v] : named_properties(rec->properties, g.interner())) props[k] = v;
        if (!copy.create_node_with_id(id, labels, props)) std::abort();
    }
    return copy;
}

// One random change through the view: a create, a property set, a label added or removed, a delete, or a
// property changed in place (or removed) between the property hooks. Failures (a missing node, a label
// already there) are fine. `value` makes a random property value.
template <typename ValueFn>
void random_change(GraphView& g, std::mt19937_64& rng, std::vector<NodeId>& ids,
                   const std::vector<std::string>& labels, const std::vector<std::string>& keys, ValueFn value) {
    const NodeId id = ids.empty() ? 0 : ids[rng() % ids.size()];
    const std::string& key = keys[rng() % keys.size()];
    switch (rng() % 8) {
        case 0:
        case 1: {
            std::vector<std::string> chosen;
            for (const auto& l : labels)
                if (rng() % 2) chosen.push_back(l);
            PropertyValue::Map props;
            for (const auto& k : keys)
                if (rng() % 3) props[k] = value(rng);
            if (auto created = g.create_node(chosen, props)) ids.push_back(*created);
            break;
        }
        case 2: (void)g.set_node_properties(id, {{key, value(rng)}}); break;
        case 3: (void)g.add_label(id, labels[rng() % labels.size()]); break;
        case 4: (void)g.remove_label(id, labels[rng() % labels.size()]); break;
        case 5: (void)g.delete_node(id); break;
        default: {
            if (!g.node_mut(id)) break;
            g.before_node_property_change(id, key);
            auto rec = g.node_mut(id);
            const InternId k = g.register_property_key(key);
            if (rng() % 3 == 0) {
                (*rec)->properties.remove(k);
            } else {
                (*rec)->properties.insert(k, value(rng));
            }
            g.after_node_property_change(id, key);
            break;
        }
    }
}

}  // namespace pelmanor::node_change
