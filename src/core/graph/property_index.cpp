#include "core/graph/property_index.h"

namespace pelmanor {

const PropertyIndex* PropertyIndexRegistry::find(InternId label, InternId key) const {
    auto it = indexes_.find(IdPair{label, key});
    return it == indexes_.end() ? nullptr : it->second.get();
}

PropertyIndex* PropertyIndexRegistry::find(InternId label, InternId key) {
    auto it = indexes_.find(IdPair{label, key});
    return it == indexes_.end() ? nullptr : it->second.get();
}

const PropertyIndex* PropertyIndexRegistry::find_by_name(std::string_view name) const {
    auto it = names_.find(absl_view(name));
    return it == names_.end() ? nullptr : find(it->second.first, it->second.second);
}

const EdgeIndex* EdgeIndexRegistry::find(InternId edge_type, InternId key) const {
    auto it = indexes_.find(IdPair{edge_type, key});
    return it == indexes_.end() ? nullptr : it->second.get();
}

EdgeIndex* EdgeIndexRegistry::find(InternId edge_type, InternId key) {
    auto it = indexes_.find(IdPair{edge_type, key});
    return it == indexes_.end() ? nullptr : it->second.get();
}

}  // namespace pelmanor
