#pragma once
// The kinds of a property block's values, read without decoding them: what a report on value types needs.

#include <absl/functional/function_ref.h>

#include <optional>

#include "core/graph/compact_props.h"
#include "core/graph/property_value.h"
#include "core/graph/types.h"

namespace pelmanor {

// The key of an entry and the kind of its value.
struct PropertyEntryKind {
    InternId key = 0;
    PropertyKind kind = PropertyKind::Null;
    std::optional<PropertyKind> first_element;  // a list's first element; none for an empty list or a non-list
};

// Calls visit for each entry of the block in stored order, stepping over each value without building it;
// stops at the first malformed entry.
void for_each_property_kind(const CompactProps& block, absl::FunctionRef<void(const PropertyEntryKind&)> visit);

}  // namespace pelmanor
