#pragma once
// The kinds of a property block's values, read without decoding them: what a report on value types needs.

#include <absl/functional/function_ref.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "core/graph/compact_props.h"
#include "core/graph/property_value.h"
#include "core/graph/types.h"
#include "core/util/utf8.h"

namespace pelmanor {

// The key of an entry and the kind of its value.
struct PropertyEntryKind {
    InternId key = 0;
    PropertyKind kind = PropertyKind::Null;
    std::optional<PropertyKind> first_element;  // a list's first element; none for an empty list or a non-list
    std::string_view text{};                    // a String's text, borrowed from the block; empty otherwise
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

    // Reads the next entry into the cell; false once the entries are used up. Inline for the scalars and
    // texts under one-byte keys (what a bulk export reads cell after cell); any other entry is read by
    // next_entry().
    [[gnu::always_inline]] inline bool next(PropertyCell& cell) {
        const std::uint8_t* const p = bytes_.data();
        const std::size_t size = bytes_.size();
        std::size_t pos = pos_;
        if (left_ == 0 || pos >= size) {
            left_ = 0;
            return false;
        }
        const std::uint8_t header = p[pos];
        const std::uint8_t tag = header & 0x0F;
        const std::uint8_t width = static_cast<std::uint8_t>(header >> 6);
        // Tags 0-5: null, false, true, integer, float, string; a key width code of 0 is a one-byte key.
        if ((header & 0x30) != 0 || tag > 5 || size - pos < 2) return next_entry(cell);
        pos += 2;
        std::size_t n = 0;
        switch (tag) {
            case 3: n = std::size_t{1} << width; break;
            case 4: n = width == 0 ? 4 : 8; break;
            case 5: {
                if (size - pos < 4) return next_entry(cell);
                std::uint32_t len;
                std::memcpy(&len, p + pos, 4);
                n = std::size_t{4} + len;
                break;
            }
            default: break;
        }
        if (size - pos < n) return next_entry(cell);
        const std::uint8_t* v = p + pos;
        cell.text = {};
        switch (tag) {
            case 0: cell.kind = PropertyKind::Null; break;
            case 1:
            case 2:
                cell.kind = PropertyKind::Bool;
                cell.b = tag == 2;
                break;
            case 3:
            case 4: read_number(tag, n, v, cell); break;
            default: {
                const std::string_view text(reinterpret_cast<const char*>(v + 4), n - 4);
                // Text of ASCII only is valid UTF-8 without the full check.
                if (!is_ascii(text) && !is_valid_utf8(text)) return next_entry(cell);
                cell.kind = PropertyKind::String;
                cell.text = text;
                break;
            }
        }
        cell.key = p[pos - 1];
        entry_ = pos_;
        pos_ = pos + n;
        --left_;
        return true;
    }
    // The whole value of the entry next() read last, of any kind.
    std::optional<PropertyValue> value() const;

  private:
    // next() for an entry of any kind.
    bool next_entry(PropertyCell& cell);
    // An integer (tag 3) of n bytes or a float (tag 4) of 4 or 8 bytes at v, into the cell with its kind.
    static void read_number(std::uint8_t tag, std::size_t n, const std::uint8_t* v, PropertyCell& cell) noexcept {
        if (tag == 4) {
            cell.kind = PropertyKind::Float;
            if (n == 4) {
                float f;
                std::memcpy(&f, v, 4);
                cell.d = f;
            } else {
                std::memcpy(&cell.d, v, 8);
            }
            return;
        }
        cell.kind = PropertyKind::Int;
        if (n == 8) {
            std::memcpy(&cell.i, v, 8);
        } else if (n == 4) {
            std::int32_t x;
            std::memcpy(&x, v, 4);
            cell.i = x;
        } else if (n == 2) {
            std::int16_t x;
            std::memcpy(&x, v, 2);
            cell.i = x;
        } else {
            cell.i = static_cast<std::int8_t>(v[0]);
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::uint32_t left_ = 0;
    // Where the entry next() read last starts: value() reads its header again rather than next() keeping
    // its tag, width and value's place for every cell.
    std::size_t entry_ = 0;
};

}  // namespace pelmanor
