#include "core/graph/index_key.h"

#include "core/graph/property_value.h"

namespace pelmanor {

// g++ 12 reports the string alternative of a moved variant as maybe uninitialized in optimised sanitizer
// builds (a known false positive of its variant move constructor).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<IndexKey> IndexKey::from_value(const PropertyValue& value) {
    switch (value.kind()) {
        case PropertyKind::Bool:
            return IndexKey{value.as_bool()};
        case PropertyKind::Int:
            return IndexKey{value.as_int()};
        case PropertyKind::Float:
            return IndexKey{value.as_float()};
        case PropertyKind::String:
            return IndexKey{value.as_string()};
        default:
            return std::nullopt;
    }
}

}  // namespace pelmanor
