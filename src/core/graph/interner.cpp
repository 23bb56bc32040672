#include "core/graph/interner.h"

#include <algorithm>

namespace pelmanor {

InternId Interner::intern(std::string_view name) {
    if (auto it = ids_.find(absl::string_view(name.data(), name.size())); it != ids_.end()) return it->second;
    const auto id = static_cast<InternId>(names_.size());
    names_.emplace_back(name);
    ids_.emplace(std::string(name), id);
    return id;
}

std::optional<InternId> Interner::lookup(std::string_view name) const {
    if (auto it = ids_.find(absl::string_view(name.data(), name.size())); it != ids_.end()) return it->second;
    return std::nullopt;
}

std::vector<std::string> PropertyKeyRegistry::sorted_names(const Interner& interner) const {
    std::vector<std::string> out;
    out.reserve(ids_.size());
    for (InternId id : ids_) {
        if (id < interner.len()) out.push_back(interner.name(id));
    }
    // std::string compares as unsigned bytes, so upper case sorts before lower case.
    std::stable_sort(out.begin(), out.end());
    return out;
}

}  // namespace pelmanor
