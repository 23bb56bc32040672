#pragma once
// Constraint kinds with their names, and the registry of schema constraints held by the Graph. The Graph
// creates constraints (checking the existing data first) and drops them; the registry only keeps them.

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/id_hash.h"
#include "core/graph/index_key.h"
#include "core/graph/property_value.h"
#include "core/graph/types.h"
#include "core/util/siphash.h"

namespace pelmanor {

// The property types a property-type constraint can require; the number is the position.
enum class ConstraintPropertyType : std::uint8_t {
    String = 0,
    Integer = 1,
    Float = 2,
    Boolean = 3,
    Point = 4,
    Date = 5,
    LocalTime = 6,
    ZonedTime = 7,
    LocalDateTime = 8,
    ZonedDateTime = 9,
    Duration = 10,
    List = 11,
};

inline constexpr int kConstraintPropertyTypeCount = 12;

// "STRING", "INTEGER", ..., "LOCAL TIME", ..., "LIST".
const char* constraint_property_type_name(ConstraintPropertyType t) noexcept;
// The type a name stands for: leading and trailing white space removed, inner runs of (Unicode) white
// space collapsed to one space, upper-cased; the twelve names and the aliases INT, BOOL and VECTOR.
std::optional<ConstraintPropertyType> constraint_property_type_from_name(std::string_view name);
// Whether a value of this kind satisfies the type. Null satisfies every type.
bool constraint_type_accepts(ConstraintPropertyType t, PropertyKind kind) noexcept;
// Whether a stored value satisfies the type. The query engine stores dates, times and durations as texts
// behind a kind prefix ("__cypher_date:" ...); such a text counts as its temporal type, not as a STRING.
bool constraint_value_accepted(ConstraintPropertyType t, const PropertyValue& value) noexcept;

struct ConstraintKind {
    enum class Tag : std::uint8_t { Unique, Exists, PropertyType, NodeKey };
    Tag tag = Tag::Exists;
    ConstraintPropertyType type = ConstraintPropertyType::String;  // meaningful for PropertyType only

    static ConstraintKind unique() { return {Tag::Unique, {}}; }
    static ConstraintKind exists() { return {Tag::Exists, {}}; }
    static ConstraintKind node_key() { return {Tag::NodeKey, {}}; }
    static ConstraintKind property_type(ConstraintPropertyType t) { return {Tag::PropertyType, t}; }

    friend bool operator==(const ConstraintKind& a, const ConstraintKind& b) {
        return a.tag == b.tag && (a.tag != Tag::PropertyType || a.type == b.type);
    }
};

// The kind as messages name it: "unique", "exists", "type (INTEGER)", "NODE KEY".
std::string constraint_kind_message_name(ConstraintKind kind);
// The kind as the data file stores it: "unique", "exists", "type:INTEGER", "node_key"; an edge
// constraint's name carries the prefix "rel_".
std::string constraint_kind_stored_name(bool on_edges, ConstraintKind kind);

// A stored kind name read back: the inverse of constraint_kind_stored_name. A text it does not know
// (a "type:" text with an unknown type name included) reads as Exists.
struct StoredConstraintKind {
    bool on_edges = false;
    ConstraintKind kind;
};
StoredConstraintKind constraint_kind_from_stored_name(std::string_view stored);

struct Constraint {
    std::string name;
    bool on_edges = false;
    InternId target = 0;  // label or edge type
    InternId key = 0;     // the first (or only) property key
    std::vector<InternId> further_keys;
    ConstraintKind kind;
};

class CompactProps;

// The values of a composite key as uniqueness sees them: parts equal when compare_index_keys calls them
// equal, hashed (part count, then each part's hash_index_key) with keyed SipHash-1-3 under fresh random
// keys per table.
using KeyTuple = std::vector<IndexKey>;
struct KeyTupleHash {
    SipKeys keys = SipKeys::random();
    std::size_t operator()(const KeyTuple& t) const noexcept;
};
struct KeyTupleEq {
    bool operator()(const KeyTuple& a, const KeyTuple& b) const noexcept;
};

// One optional key per key id, in order: the block's value when it is a Bool, Int, Float or String; none
// when the key is absent or holds any other kind (Null included).
std::vector<std::optional<IndexKey>> collect_composite_key_values(const CompactProps& block,
                                                                  std::span<const InternId> keys);

class ConstraintRegistry {
  public:
    const std::vector<Constraint>& constraints() const { return constraints_; }
    bool empty() const { return constraints_.empty(); }
    std::size_t size() const { return constraints_.size(); }
    bool contains(std::string_view name) const { return names_.contains(absl_view(name)); }
    const Constraint* find(std::string_view name) const;

    // Appends the entry; the caller has checked that its name is new.
    void add(Constraint c);
    // Removes the first entry of that name, keeping the order of the rest; returns it.
    std::optional<Constraint> remove(std::string_view name);

  private:
    std::vector<Constraint> constraints_;  // creation order
    absl::flat_hash_set<std::string> names_;
};

}  // namespace pelmanor
