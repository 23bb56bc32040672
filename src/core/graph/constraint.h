#pragma once
// Constraint kinds and the registry of schema constraints held by the Graph. Creating constraints (with the
// validation of existing data) is added by the constraint unit; the registry starts empty.

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/id_hash.h"
#include "core/graph/types.h"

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

struct Constraint {
    std::string name;
    bool on_edges = false;
    InternId target = 0;  // label or edge type
    InternId key = 0;     // the first (or only) property key
    std::vector<InternId> further_keys;
    ConstraintKind kind;
};

class ConstraintRegistry {
public:
    const std::vector<Constraint>& constraints() const { return constraints_; }
    bool empty() const { return constraints_.empty(); }
    std::size_t size() const { return constraints_.size(); }
    bool contains(std::string_view name) const { return names_.contains(absl_view(name)); }
    const Constraint* find(std::string_view name) const;

private:
    std::vector<Constraint> constraints_;  // creation order
    absl::flat_hash_set<std::string> names_;
};

}  // namespace pelmanor
