#pragma once
// Which node property indexes exist, as (label name, property name) pairs, so the planner and the optimizer
// can choose index scans without touching the graph store. Built afresh for every planned statement; an
// empty catalog makes the planners choose no index.

#include <absl/container/flat_hash_set.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmanor {

class GraphView;

class IndexCatalog {
  public:
    IndexCatalog() = default;

    // The pairs of the graph's property-index registry, names taken from its interner exactly as they are
    // (a composite index gives its joined key name). An entry whose label or key id has no name is left out.
    static IndexCatalog from_graph(const GraphView& graph);

    // Adds the pair; an equal pair already present is kept.
    void insert(std::string label, std::string property);
    bool contains(std::string_view label, std::string_view property) const;
    bool empty() const { return pairs_.empty(); }
    std::size_t size() const { return pairs_.size(); }
    // The properties indexed for the label (composite names joined as stored), in byte order.
    std::vector<std::string> properties_of(std::string_view label) const;
    // Every pair, in byte order of label then property.
    std::vector<std::pair<std::string, std::string>> sorted_pairs() const;

  private:
    absl::flat_hash_set<std::pair<std::string, std::string>> pairs_;
};

}  // namespace pelmanor
