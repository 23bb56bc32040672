/*
 * Picks the index for a label and key pair by scanning the whole registry, so the choice depends
 * on the index names and not on the hash map's iteration order.
 */
#include "core/graph/secondary_index.h"

namespace pelmanor {

namespace {

template <typename T>
const T* smallest_name_on_pair(const NamedIndexRegistry<T>& reg, InternId label, InternId key) {
    const T* best = nullptr;
    for (const auto& [name, index] : reg) {
        if (index->label != label || index->key != key) continue;
        // std::string compares as unsigned bytes, a proper prefix first.
        if (best == nullptr || index->name < best->name) best = index.get();
    }
    // Still null when no index matched; otherwise the registry keeps ownership.
    return best;
}

}  // namespace

const PointIndex* point_index_for_label_key(const PointIndexRegistry& reg, InternId label, InternId key) {
    return smallest_name_on_pair(reg, label, key);
}

const TextIndex* find_text_index_by_label_key(const TextIndexRegistry& reg, InternId label, InternId key) {
    return smallest_name_on_pair(reg, label, key);
}

}  // namespace pelmanor
