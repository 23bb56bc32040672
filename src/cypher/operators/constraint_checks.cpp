/*
 * Tests one stored node or relationship against the constraints on its labels or type and stops at
 * the first violation. The public checks read the record back from the graph, so the write must
 * already be applied when they run. Uniqueness tests go through EntityAccess, which either probes
 * an index or lists the other members, and they leave the entity itself out by its id. Existence
 * and type tests look at the entity's own properties alone.
 */
#include "cypher/operators/constraint_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/index_key.h"
#include "core/graph/interner.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

using Tag = ConstraintKind::Tag;

std::unexpected<CypherError> violation(std::string text) {
    return cypher_fail(CypherError(CoreError::constraint_violation(std::move(text))));
}

// A node key counts here and in is_exists_kind, so it is tested once for duplicates and once for
// missing keys.
bool is_unique_kind(const Constraint& c) {
    return c.kind.tag == Tag::Unique || c.kind.tag == Tag::NodeKey;
}

bool is_exists_kind(const Constraint& c) {
    return c.kind.tag == Tag::Exists || c.kind.tag == Tag::NodeKey;
}

bool is_composite(const Constraint& c) {
    return !c.further_keys.empty();
}

// The first key comes first and the further keys follow in their stored order. Tuples are compared
// position by position, so both sides must be built from this same list.
std::vector<InternId> key_list(const Constraint& c) {
    std::vector<InternId> keys{c.key};
    keys.insert(keys.end(), c.further_keys.begin(), c.further_keys.end());
    return keys;
}

bool has_key(const Constraint& c, InternId key) {
    return c.key == key || std::find(c.further_keys.begin(), c.further_keys.end(), key) != c.further_keys.end();
}

// An absent property and a stored null are the same to an existence constraint.
bool missing(const OptValue& v) {
    return !v || v->is_null();
}

// No result means the value cannot collide with another, and the uniqueness tests then pass.
std::optional<IndexKey> key_part(const OptValue& v) {
    if (!v) return std::nullopt;
    return IndexKey::from_value(*v);
}

bool same_part(const IndexKey& a, const IndexKey& b) {
    return compare_index_keys(a, b) == 0;
}

// The tuple of key parts, or none when one part is missing or has no key form.
std::optional<std::vector<IndexKey>> key_tuple(const CompactProps& block, const std::vector<InternId>& keys) {
    std::vector<IndexKey> tuple;
    tuple.reserve(keys.size());
    // One part without a key form drops the whole tuple: with keys (a, b), a = 1 and b absent, the
    // entity collides with nothing, even if another member also has a = 1.
    for (InternId k : keys) {
        auto part = key_part(block.get(k));
        if (!part) return std::nullopt;
        tuple.push_back(std::move(*part));
    }
    return tuple;
}

bool same_tuple(const std::vector<IndexKey>& a, const std::vector<IndexKey>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_part(a[i], b[i])) return false;
    }
    return true;
}

std::string joined_key_names(const Interner& names, const Constraint& c) {
    std::string out;
    for (InternId k : key_list(c)) {
        if (!out.empty()) out += ", ";
        out += names.name(k);
    }
    return out;
}

// The prefix test keeps ordinary strings from being decoded. A prefixed string that decodes to
// none of the listed kinds gives no type, and constraint_value_has_type then judges it by its
// plain kind, String.
std::optional<ConstraintPropertyType> stored_temporal_type(const PropertyValue& v) {
    if (v.kind() != PropertyKind::String || !v.as_string().starts_with("__cypher_")) return std::nullopt;
    switch (value_from_property(v).kind()) {
        case ValueKind::Date: return ConstraintPropertyType::Date;
        case ValueKind::LocalTime: return ConstraintPropertyType::LocalTime;
        case ValueKind::Time: return ConstraintPropertyType::ZonedTime;
        case ValueKind::LocalDateTime: return ConstraintPropertyType::LocalDateTime;
        case ValueKind::DateTime: return ConstraintPropertyType::ZonedDateTime;
        case ValueKind::Duration: return ConstraintPropertyType::Duration;
        default: return std::nullopt;
    }
}

// ---- the two entity kinds ---------------------------------------------------------------------------

// What differs between nodes and relationships: the wording of the messages, how the other members of the
// label or type are listed and read, and the index that may answer a single-key uniqueness test.
struct EntityAccess {
    // Held by reference, so an access object must not outlive the view it was made from.
    const GraphView& graph;
    bool on_edges;

    // For a relationship the returned pointer leads into edge_holder, so the caller must keep the
    // holder alive while it reads the properties. A node leaves the holder untouched. A failed
    // read gives null instead of an error.
    const CompactProps* block_of(std::uint64_t id, EdgeRef& edge_holder) const {
        if (!on_edges) {
            auto n = graph.node(id);
            return n ? &(*n)->properties : nullptr;
        }
        auto e = graph.edge(id);
        if (!e) return nullptr;
        edge_holder = std::move(*e);
        return &edge_holder->properties;
    }

    std::vector<std::uint64_t> members(std::string_view owner) const {
        return on_edges ? graph.edges_with_type(owner) : graph.nodes_with_label(owner);
    }

    // No value and an empty list differ: no value means that no index can answer and the caller
    // has to scan, while an empty list is a final answer that nothing matches.
    std::optional<std::vector<std::uint64_t>> probe(std::string_view owner, std::string_view key,
                                                    const PropertyValue& value) const {
        return on_edges ? graph.edge_index_seek(owner, key, value) : graph.index_seek(owner, key, value);
    }

    std::string duplicate(std::uint64_t other, std::string_view owner, std::string_view key) const {
        return on_edges ? fmt::format("relationship({}) already exists with type `{}` and property `{}`", other,
                                      owner, key)
                        : fmt::format("node({}) already exists with label `{}` and property `{}`", other, owner,
                                      key);
    }
    std::string duplicate_tuple(std::uint64_t other, std::string_view owner, std::string_view keys) const {
        return on_edges ? fmt::format("relationship({}) already exists with type `{}` and the same ({}) tuple",
                                      other, owner, keys)
                        : fmt::format("node({}) already exists with label `{}` and the same ({}) tuple", other,
                                      owner, keys);
    }
    std::string must_have(std::uint64_t id, std::string_view owner, std::string_view key) const {
        return on_edges ? fmt::format("relationship({}) of type `{}` must have property `{}`", id, owner, key)
                        : fmt::format("node({}) with label `{}` must have property `{}`", id, owner, key);
    }
    std::string wrong_type(std::uint64_t id, std::string_view owner, std::string_view key,
                           ConstraintPropertyType type) const {
        return fmt::format("{}({}) property `{}.{}` is not of type `{}`", on_edges ? "relationship" : "node", id,
                           owner, key, constraint_property_type_name(type));
    }
};

// The lowest-numbered other member of the label or type whose properties match (members that cannot be
// read are passed over).
template <typename Match>
std::optional<std::uint64_t> first_other_member(const EntityAccess& access, std::uint64_t id,
                                                std::string_view owner, Match matches) {
    std::vector<std::uint64_t> members = access.members(owner);
    // Ascending order makes the first match the lowest id, so the message names the same member in
    // whatever order the graph lists them.
    std::sort(members.begin(), members.end());
    for (std::uint64_t m : members) {
        if (m == id) continue;
        // The holder is declared inside the loop so that it lives until matches has read the block
        // it may own.
        EdgeRef holder(nullptr);
        const CompactProps* block = access.block_of(m, holder);
        if (block != nullptr && matches(*block)) return m;
    }
    return std::nullopt;
}

// The single-key uniqueness test of one entity's value.
CypherResult<void> check_unique_property(const EntityAccess& access, std::uint64_t id, std::string_view owner,
                                         std::string_view key_name, InternId key, const OptValue& value) {
    auto part = key_part(value);
    // A value without a key form ends the test before any probe or scan, which also means that
    // value can be dereferenced below.
    if (!part) return {};
    if (auto hits = access.probe(owner, key_name, *value)) {
        std::optional<std::uint64_t> other;
        // The hits can include the entity itself, and no order is assumed. For id 4 and hits 9, 4,
        // 7, other becomes 9, then 4 is skipped, then 7 replaces 9.
        for (std::uint64_t h : *hits) {
            if (h != id && (!other || h < *other)) other = h;
        }
        if (other) return violation(access.duplicate(*other, owner, key_name));
        return {};
    }
    // Without an index, the same comparison is made by reading each other member until one
    // matches.
    auto other = first_other_member(access, id, owner, [&](const CompactProps& block) {
        auto theirs = key_part(block.get(key));
        return theirs && same_part(*part, *theirs);
    });
    if (other) return violation(access.duplicate(*other, owner, key_name));
    return {};
}

// There is no index probe for tuples, so this test scans the members of the label or type whenever
// the entity has a complete tuple.
CypherResult<void> check_unique_tuple(const EntityAccess& access, std::uint64_t id, const CompactProps& block,
                                      std::string_view owner, const Constraint& c) {
    const std::vector<InternId> keys = key_list(c);
    auto mine = key_tuple(block, keys);
    if (!mine) return {};
    // Inside the lambda, block is the other member's properties and hides the parameter of the
    // same name; the entity's own tuple is already in mine.
    auto other = first_other_member(access, id, owner, [&](const CompactProps& block) {
        auto theirs = key_tuple(block, keys);
        return theirs && same_tuple(*mine, *theirs);
    });
    if (other) return violation(access.duplicate_tuple(*other, owner, joined_key_names(access.graph.interner(), c)));
    return {};
}

CypherResult<void> check_type(const EntityAccess& access, std::uint64_t id, std::string_view owner,
                              std::string_view key_name, ConstraintPropertyType type, const OptValue& value) {
    // An absent value passes, since requiring the property is the work of an existence constraint.
    if (!value || constraint_value_has_type(type, *value)) return {};
    return violation(access.wrong_type(id, owner, key_name, type));
}

// The three passes over the constraints of one owner (label or type).
CypherResult<void> check_owner(const EntityAccess& access, std::uint64_t id, const CompactProps& block,
                               InternId owner) {
    const Interner& names = access.graph.interner();
    const std::string& owner_name = names.name(owner);
    const auto& all = access.graph.constraints().constraints();
    // Node and relationship constraints share one list, and labels and types share one interner,
    // so a matching target id is not enough without on_edges.
    auto owned = [&](const Constraint& c) { return c.on_edges == access.on_edges && c.target == owner; };
    // Separate passes make the reported violation depend on the kind, not on the order of
    // creation: an entity that breaks a uniqueness and a property type constraint is reported for
    // uniqueness.
    for (const Constraint& c : all) {
        if (!owned(c) || !is_unique_kind(c)) continue;
        auto ok = is_composite(c)
                      ? check_unique_tuple(access, id, block, owner_name, c)
                      : check_unique_property(access, id, owner_name, names.name(c.key), c.key, block.get(c.key));
        if (!ok) return ok;
    }
    for (const Constraint& c : all) {
        if (!owned(c) || !is_exists_kind(c)) continue;
        // A composite constraint needs all its keys present, and the message names the first one
        // missing.
        for (InternId k : key_list(c)) {
            if (missing(block.get(k))) return violation(access.must_have(id, owner_name, names.name(k)));
        }
    }
    for (const Constraint& c : all) {
        if (!owned(c) || c.kind.tag != Tag::PropertyType) continue;
        auto ok = check_type(access, id, owner_name, names.name(c.key), c.kind.type, block.get(c.key));
        if (!ok) return ok;
    }
    return {};
}

}  // namespace

bool constraint_value_has_type(ConstraintPropertyType type, const PropertyValue& value) {
    // The temporal type is settled first because such a value has the String kind: a stored date
    // passes Date and fails a STRING constraint.
    if (auto temporal = stored_temporal_type(value)) return *temporal == type;
    return constraint_type_accepts(type, value.kind());
}

CypherResult<void> check_node_constraints(const GraphView& graph, NodeId node) {
    if (graph.constraints().empty()) return {};
    auto record = graph.node(node);
    if (!record) return cypher_fail(std::move(record.error()));
    const NodeRecord& n = **record;
    const EntityAccess access{graph, false};
    // A node has to satisfy the constraints of all its labels, and the first label that fails
    // decides the error.
    for (InternId label : n.labels) {
        if (auto ok = check_owner(access, node, n.properties, label); !ok) return ok;
    }
    return {};
}

CypherResult<void> check_node_property_constraints(const GraphView& graph, NodeId node, std::string_view key) {
    if (graph.constraints().empty()) return {};
    auto record = graph.node(node);
    if (!record) return cypher_fail(std::move(record.error()));
    const Interner& names = graph.interner();
    const auto key_id = names.lookup(key);
    // Constraints hold interned key ids, so a key text the interner does not know cannot be part
    // of one.
    if (!key_id) return {};
    const NodeRecord& n = **record;
    const EntityAccess access{graph, false};
    // After a REMOVE this is absent: the uniqueness and type tests below then pass, and the
    // existence tests are the ones that can fail.
    const OptValue value = n.properties.get(*key_id);
    const auto& all = graph.constraints().constraints();
    for (InternId label : n.labels) {
        const std::string& label_name = names.name(label);
        auto owned = [&](const Constraint& c) { return !c.on_edges && c.target == label; };
        // The first single-key uniqueness and the first existence constraint on the key.
        for (const Constraint& c : all) {
            if (owned(c) && is_unique_kind(c) && !is_composite(c) && c.key == *key_id) {
                if (auto ok = check_unique_property(access, node, label_name, key, *key_id, value); !ok) return ok;
                // Another single-key uniqueness constraint on this label and key would repeat the
                // same test, so the search ends here.
                break;
            }
        }
        for (const Constraint& c : all) {
            // c.key is also the first key of a composite constraint. For a node key on (a, b),
            // removing a fails here, while removing b is caught by the later loop over composite
            // constraints.
            if (owned(c) && is_exists_kind(c) && c.key == *key_id) {
                if (missing(value)) return violation(access.must_have(node, label_name, key));
                break;
            }
        }
        // Changing one key changes the whole tuple, so composite uniqueness is tested again with
        // all its keys, not just the written one.
        for (const Constraint& c : all) {
            if (!owned(c) || !is_composite(c) || !has_key(c, *key_id)) continue;
            if (is_unique_kind(c)) {
                if (auto ok = check_unique_tuple(access, node, n.properties, label_name, c); !ok) return ok;
            }
        }
        for (const Constraint& c : all) {
            if (owned(c) && is_composite(c) && is_exists_kind(c) && has_key(c, *key_id) && missing(value)) {
                return violation(access.must_have(node, label_name, key));
            }
        }
        // There is no early stop here, because constraints on the same key may ask for different
        // types.
        for (const Constraint& c : all) {
            if (owned(c) && c.kind.tag == Tag::PropertyType && c.key == *key_id) {
                if (auto ok = check_type(access, node, label_name, key, c.kind.type, value); !ok) return ok;
            }
        }
    }
    return {};
}

CypherResult<void> check_edge_constraints(const GraphView& graph, EdgeId edge) {
    if (graph.constraints().empty()) return {};
    auto record = graph.edge(edge);
    if (!record) return cypher_fail(std::move(record.error()));
    const EntityAccess access{graph, true};
    // A relationship has a single type, so one call covers it where a node needs one per label.
    return check_owner(access, edge, (*record)->properties, (*record)->edge_type);
}

}  // namespace pelmanor
