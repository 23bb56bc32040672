#pragma once
// The only conversions between stored property values and runtime values, and the materialisation of stored
// node and relationship records into full Node and Edge values.
//
// The store has no temporal kinds of its own: a temporal value is stored as a String made of a kind prefix
// ("__cypher_date:" and its siblings) and the value's ISO-8601 text. Points are stored as points and read
// back as maps with the keys crs, srid, x, y (and z); a stored vector reads back as a list of floats.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/graph/compact_props.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;
struct NodeRecord;
struct EdgeRecord;

// Never fails. A prefixed temporal string whose text does not parse stays a String (prefix included).
Value value_from_property(const PropertyValue& p);

// Nothing when the value cannot be stored: graph elements and paths (also nested in lists and maps), and
// lists and maps nested deeper than the store keeps (kMaxValueDepth). A list or map is stored whole or not
// at all.
std::optional<PropertyValue> property_from_value(const Value& v);

// The runtime value of a stored text: the temporal value when it carries a temporal kind's prefix and its text
// parses, the String itself otherwise (what value_from_property gives for a stored String).
Value value_from_stored_text(std::string_view stored);

// Whether a stored text may read back as something other than that String (it starts like a temporal kind's
// prefix): code that works on stored texts in place leaves such a text to the value path.
inline bool stored_text_may_be_temporal(std::string_view stored) noexcept {
    return stored.size() >= 9 && stored[0] == '_' && stored.starts_with("__cypher_");
}

// The text of a stored String as exports write it for other tools: a temporal value's ISO-8601 text (no
// kind prefix), any other text as it is.
std::string exported_text(std::string_view stored);

// The temporal kind a type word names ("date", "localtime", "time", "localdatetime", "datetime",
// "duration"), and the word of a temporal kind (empty for other kinds).
std::optional<ValueKind> temporal_kind_of_word(std::string_view word) noexcept;
std::string_view temporal_kind_word(ValueKind kind) noexcept;

// The stored form of a text of the temporal kind, given as ISO-8601 text or already in the stored form with
// the kind's prefix; nothing when it does not read as a value of that kind.
std::optional<std::string> stored_temporal_text(ValueKind kind, std::string_view text);

// The prefix under which a temporal kind is stored ("__cypher_date:", ...); empty for other kinds.
std::string_view temporal_store_prefix(ValueKind k) noexcept;

// The full Node / Edge of a stored record: label and type names and property keys through the graph's
// interner, properties ordered by key (of a key stored twice the later entry wins).
Value node_value_from_record(const GraphView& graph, const NodeRecord& record);
Value edge_value_from_record(const GraphView& graph, const EdgeRecord& record);

// A walk over a compact property block giving each key's name and its value as a runtime value, in stored
// order. The block and the graph must outlive the cursor.
class NamedEntriesCursor {
  public:
    NamedEntriesCursor(const CompactProps& block, const GraphView& graph);
    // The next (name, value); nothing once the entries or bytes are used up or the rest is malformed.
    std::optional<std::pair<std::string, Value>> named_entries_next();

  private:
    PropsCursor inner_;
    const GraphView& graph_;
};

}  // namespace pelmanor
