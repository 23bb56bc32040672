#pragma once
// The kinds of a property block's values, read without decoding them: what a report on value types needs.

#include <absl/functional/function_ref.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/graph/compact_props.h"
#include "core/graph/property_value.h"
#include "core/graph/types.h"

namespace pelmanor {

// The key of an entry and the kind of its value.
struct PropertyEntryKind {
    InternId key = 0;
    PropertyKind kind = PropertyKind::Null;
    std::optional<PropertyKind> first_element;  // a list's first element; none for an empty list or a non-list
    std::string_view text;                      // a String's text, borrowed from the block; empty otherwise
};

// Calls visit for each entry of the block in stored order, stepping over each value without building it;
// stops at the first malformed entry.
void for_each_property_kind(const CompactProps& block, absl::FunctionRef<void(const PropertyEntryKind&)> visit);

// One entry read in place: its key, its kind, and for Bool, Int, Float and String the value itself (the
// text borrowed from the block); an entry of another kind carries its kind only.
struct PropertyCell {
    InternId key = 0;
    PropertyKind kind = PropertyKind::Null;
    bool b = false;
    std::int64_t i = 0;
    double d = 0;
    std::string_view text;
};

// A walk over a block in entry order that builds no value: the reading of bulk exports. The block must
// outlive the cursor. Ends at the first malformed entry, a String whose text is not UTF-8 included (where
// a walk that builds values ends too).
class PropertyCellCursor {
  public:
    explicit PropertyCellCursor(const CompactProps& block) : bytes_(block.bytes), left_(block.count) {}

    // Reads the next entry into the cell; false once the entries are used up.
    bool next(PropertyCell& cell);
    // The whole value of the entry next() read last, of any kind.
    std::optional<PropertyValue> value() const;

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::uint32_t left_ = 0;
    std::size_t value_pos_ = 0;
    std::uint8_t tag_ = 0;
    std::uint8_t width_ = 0;
};

}  // namespace pelmanor
