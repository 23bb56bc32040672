#include "core/graph/constraint.h"

namespace pelmanor {

const Constraint* ConstraintRegistry::find(std::string_view name) const {
    for (const Constraint& c : constraints_) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

}  // namespace pelmanor
