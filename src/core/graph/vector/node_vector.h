#pragma once
// Which stored property values a vector index takes.

#include <optional>
#include <vector>

#include "core/graph/property_value.h"

namespace pelmanor {

// A list whose every element is an Integer or a Float (converted in order to the nearest 32-bit float;
// an empty list gives an empty vector), or the stored float vector kind; nothing for any other value.
std::optional<std::vector<float>> vector_from_property(const PropertyValue& value);

}  // namespace pelmanor
