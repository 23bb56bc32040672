/*
 * Copies the names of the graph's property indexes into a hash set of label and property pairs,
 * which then answers lookups without the graph.
 */
#include "cypher/planner/catalog.h"

#include <algorithm>

#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "core/graph/property_index.h"

namespace pelmanor {

IndexCatalog IndexCatalog::from_graph(const GraphView& graph) {
    IndexCatalog catalog;
    const Interner& interner = graph.interner();
    for (const auto& entry : graph.property_indexes().indexes()) {
        const PropertyIndex& index = *entry.second;
        // Ids at or past the interner's length are skipped before any name is asked for.
        if (index.label >= interner.len() || index.key >= interner.len()) continue;
        catalog.insert(interner.name(index.label), interner.name(index.key));
    }
    return catalog;
}

void IndexCatalog::insert(std::string label, std::string property) {
    pairs_.emplace(std::move(label), std::move(property));
}

bool IndexCatalog::contains(std::string_view label, std::string_view property) const {
    // Spares building two strings for the lookup when there is no index at all.
    if (pairs_.empty()) return false;
    return pairs_.contains(std::make_pair(std::string(label), std::string(property)));
}

std::vector<std::pair<std::string, std::string>> IndexCatalog::sorted_pairs() const {
    std::vector<std::pair<std::string, std::string>> out(pairs_.begin(), pairs_.end());
    // The hash set has no dependable order, so sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> IndexCatalog::properties_of(std::string_view label) const {
    std::vector<std::string> out;
    // The set hashes label and property together, so a label alone needs a scan of all pairs.
    for (const auto& [l, property] : pairs_) {
        if (l == label) out.push_back(property);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace pelmanor
