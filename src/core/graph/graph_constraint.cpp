// Creating constraints (after checking that the existing data satisfies them) and dropping them.
// Entities are checked in ascending id order; the first violation ends the check.
//
// Values take part in uniqueness as index keys: only Bool, Int, Float and String values do, and two of
// them are the same when compare_index_keys calls them equal. So 1 and 1.0 are duplicates (as they are
// one key of the backing index), while 0.0 and -0.0, and NaNs of different bit patterns, are not. The
// tables of seen values hash with keyed SipHash-1-3 under fresh random keys; the hash agrees with that
// equality.
#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>

#include "core/graph/graph.h"
#include "core/util/siphash.h"

namespace pelmanor {

// Gives one slot per entry of keys, in the same order, so slot i of the result always belongs to
// keys[i]. Gaps are kept as nullopt rather than dropped, which lets the caller see whether a tuple
// is complete.
std::vector<std::optional<IndexKey>> collect_composite_key_values(const CompactProps& block,
                                                                  std::span<const InternId> keys) {
    std::vector<std::optional<IndexKey>> out;
    out.reserve(keys.size());
    for (InternId k : keys) {
        const OptValue v = block.get(k);
        // An absent property and a value of a kind that can't be an index key both end up as
        // nullopt; the caller can't tell them apart.
        out.push_back(v ? IndexKey::from_value(*v) : std::nullopt);
    }
    return out;
}

// Feeds the length and then the parts in order, so (1, 2) and (2, 1) are hashed as different
// input. Tuples that KeyTupleEq calls equal must hash alike, which holds only while hash_index_key
// agrees with compare_index_keys part by part.
std::size_t KeyTupleHash::operator()(const KeyTuple& t) const noexcept {
    SipHasher13 h(keys.k0, keys.k1);
    h.write_u64(t.size());
    for (const IndexKey& k : t) hash_index_key(k, h);
    return static_cast<std::size_t>(h.finish());
}

// Compares part by part with the index order's notion of equality: (1, "a") equals (1.0, "a").
// Tuples of different lengths are never equal.
bool KeyTupleEq::operator()(const KeyTuple& a, const KeyTuple& b) const noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (compare_index_keys(a[i], b[i]) != 0) return false;
    }
    return true;
}

namespace {

// The index behind constraint "u" is named "__constraint_u". Creating, restoring and dropping all
// derive the name from this prefix; if they disagreed, a drop would leave the index behind.
constexpr const char* kBackingIndexPrefix = "__constraint_";

struct SeenKeyHash {
    // Held as a member so that one table hashes with the same pair for its whole life, including
    // when it grows. Two tables get different pairs, so hashes can't be carried from one to
    // another.
    SipKeys keys = SipKeys::random();
    std::size_t operator()(const IndexKey& k) const noexcept {
        SipHasher13 h(keys.k0, keys.k1);
        hash_index_key(k, h);
        return static_cast<std::size_t>(h.finish());
    }
};

// Has to stay in step with SeenKeyHash: if two keys compare as 0 here but hashed differently, a
// duplicate such as 1 and 1.0 could go unnoticed.
struct SeenKeyEq {
    bool operator()(const IndexKey& a, const IndexKey& b) const noexcept {
        return compare_index_keys(a, b) == 0;
    }
};

using SeenKeys = absl::flat_hash_map<IndexKey, std::uint64_t, SeenKeyHash, SeenKeyEq>;
using SeenTuples = absl::flat_hash_map<KeyTuple, std::uint64_t, KeyTupleHash, KeyTupleEq>;

// Also used for malformed requests and name clashes, not only for violating data. Returning
// std::unexpected lets a function with any CoreResult value type return it directly.
std::unexpected<CoreError> existing_data_error(std::string text) {
    return core_fail(CoreError::constraint_error(std::move(text)));
}

bool has_separator(std::string_view name) {
    return name.find(kCompositeKeySeparator) != std::string_view::npos;
}

// The messages of one entity kind.
struct Wording {
    const char* entity;    // "node" / "edge"
    const char* target;    // "label" / "type"
    const char* key_kind;  // "NODE KEY" / "relationship KEY"
    const char* key_dup;   // "share label" / "share type"
};

constexpr Wording kNodeWording{"node", "label", "NODE KEY", "share label"};
constexpr Wording kEdgeWording{"edge", "type", "relationship KEY", "share type"};

// Checks one entity's value (none when the entity has no properties at all) against a single-key kind.
CoreResult<void> check_value(const Wording& w, std::uint64_t id, const OptValue& v, std::string_view target,
                             std::string_view key, ConstraintKind kind, SeenKeys& seen) {
    // A stored null counts the same as no property, for each kind below.
    const bool missing = !v || v->is_null();
    // Records id as the holder of this value, or returns the id that already holds it. With node 3
    // holding 1 and node 7 holding 1.0, the call for 7 finds the entry of 3 and returns 3. It
    // dereferences v, so it may be called only once missing has been ruled out.
    auto duplicate = [&]() -> std::optional<std::uint64_t> {
        auto k = IndexKey::from_value(*v);
        // A value that can't be an index key is never entered in the table, so two entities with
        // such values don't clash.
        if (!k) return std::nullopt;
        auto [it, fresh] = seen.try_emplace(std::move(*k), id);
        if (fresh) return std::nullopt;
        return it->second;
    };
    switch (kind.tag) {
        case ConstraintKind::Tag::Exists:
            if (missing) {
                return existing_data_error(
                    fmt::format("existing data violates existence constraint: {}({}) with {} `{}` is missing "
                                "property `{}`",
                                w.entity, id, w.target, target, key));
            }
            return {};
        case ConstraintKind::Tag::PropertyType:
            // A missing property passes: the type is restricted only where there is a value.
            if (!missing && !constraint_value_accepted(kind.type, *v)) {
                return existing_data_error(fmt::format(
                    "existing data violates type constraint: {}({}) with {} `{}` has property `{}` of "
                    "incompatible type (expected {})",
                    w.entity, id, w.target, target, key, constraint_property_type_name(kind.type)));
            }
            return {};
        // Existence and uniqueness together. The missing test has to come first, since duplicate()
        // reads the value.
        case ConstraintKind::Tag::NodeKey:
            if (missing) {
                return existing_data_error(fmt::format(
                    "existing data violates {} constraint: {}({}) with {} `{}` is missing property `{}`",
                    w.key_kind, w.entity, id, w.target, target, key));
            }
            if (auto earlier = duplicate()) {
                return existing_data_error(fmt::format(
                    "existing data violates {} constraint: {}({}) and {}({}) {} `{}` with property `{}`",
                    w.key_kind, w.entity, *earlier, w.entity, id, w.key_dup, target, key));
            }
            return {};
        case ConstraintKind::Tag::Unique:
            // Any number of entities may lack the property; they are not duplicates of each other.
            if (missing) return {};
            if (auto earlier = duplicate()) {
                return existing_data_error(fmt::format(
                    "existing data violates unique constraint: {}({}) and {}({}) both have {} `{}` with "
                    "property `{}` = same value",
                    w.entity, *earlier, w.entity, id, w.target, target, key));
            }
            return {};
    }
    // Reached only if the tag matches none of the cases above.
    return {};
}

// What a constraint's key list must be: several keys only for unique and key constraints, and no key
// holding the separator.
CoreResult<void> check_key_list(std::span<const std::string> keys, ConstraintKind kind) {
    // These two kinds judge a combination of values, so they extend to several keys; the others
    // look at one property on its own.
    const bool unique_or_key =
        kind.tag == ConstraintKind::Tag::Unique || kind.tag == ConstraintKind::Tag::NodeKey;
    if (keys.size() > 1 && !unique_or_key) {
        return existing_data_error("composite constraints support only UNIQUE and KEY");
    }
    // Called only for whether joining succeeds; the joined text is discarded.
    if (!join_key_names(keys))
        return existing_data_error("property names may not contain the reserved separator");
    return {};
}

// Keeps the order of keys, so ids[i] is the id of keys[i]. Names not seen before are added to the
// interner.
std::vector<InternId> intern_all(Interner& interner, std::span<const std::string> keys) {
    std::vector<InternId> ids;
    ids.reserve(keys.size());
    for (const std::string& k : keys) ids.push_back(interner.intern(k));
    return ids;
}

// The members of a label or type in ascending id order, so that messages name the same entities.
std::vector<std::uint64_t> sorted_members(const IdIndex& index, InternId id) {
    auto it = index.find(id);
    // A label or type without an entry has no members, so a constraint on it passes the data
    // check.
    if (it == index.end()) return {};
    return it->second.to_vector();
}

}  // namespace

// Looks up each member's value by id and hands it to check_value, returning the first failure
// unchanged. The two names serve only the messages. Nothing in the graph is modified.
CoreResult<void> Graph::check_node_constraint(InternId label, std::string_view label_name, InternId key,
                                              std::string_view key_name, ConstraintKind kind) const {
    // One table for the whole scan, as duplicates are found between nodes. It covers this label
    // alone, so an equal value under another label is no conflict.
    SeenKeys seen;
    for (NodeId id : sorted_members(label_index_, label)) {
        auto it = nodes_.find(id);
        if (it == nodes_.end()) continue;
        auto ok =
            check_value(kNodeWording, id, it->second.properties.get(key), label_name, key_name, kind, seen);
        if (!ok) return ok;
    }
    return {};
}

// A compact edge has no properties: it is missing the key for Exists and NodeKey and passes the others.
CoreResult<void> Graph::check_edge_constraint(InternId edge_type, std::string_view type_name, InternId key,
                                              std::string_view key_name, ConstraintKind kind) const {
    SeenKeys seen;
    for (EdgeId id : sorted_members(edge_type_index_, edge_type)) {
        OptValue v;
        if (auto it = full_edges_.find(id); it != full_edges_.end()) {
            v = it->second.properties.get(key);
        } else if (!compact_edges_.contains(id)) {
            // An id found in neither edge map is skipped here; otherwise its empty value would be
            // reported as a missing property.
            continue;
        }
        auto ok = check_value(kEdgeWording, id, v, type_name, key_name, kind, seen);
        if (!ok) return ok;
    }
    return {};
}

// Refuses a taken name or a matching constraint before touching the set, so a failure leaves it as
// it was.
CoreResult<void> Graph::add_constraint(Constraint c) {
    if (constraints_.contains(c.name)) {
        return existing_data_error(fmt::format("constraint '{}' already exists", c.name));
    }
    for (const Constraint& e : constraints_.constraints()) {
        // The kind is part of the match, so an Exists and a Unique constraint can stand side by
        // side on the same label and key.
        if (e.on_edges == c.on_edges && e.target == c.target && e.key == c.key && e.kind == c.kind) {
            return existing_data_error(
                fmt::format("a {} constraint already exists for that label/property combination",
                            constraint_kind_message_name(e.kind)));
        }
    }
    constraints_.add(std::move(c));
    return {};
}

// A property name holding the separator would be read back as a composite key list at load.
CoreResult<void> Graph::create_single_constraint(std::string_view name, std::string_view target,
                                                 std::string_view key, ConstraintKind kind, bool on_edges) {
    if (has_separator(key))
        return existing_data_error("property names may not contain the reserved separator");
    // Room is checked for both names together, before either is interned, so that the second can't
    // run out of room after the first was added.
    const std::string_view names[] = {target, key};
    if (auto room = interner_.check_room(names); !room) return room;
    const InternId t = interner_.intern(target);
    const InternId k = interner_.intern(key);
    // The scan comes before add_constraint, so a constraint that the data violates is never
    // registered.
    auto ok = on_edges ? check_edge_constraint(t, target, k, key, kind)
                       : check_node_constraint(t, target, k, key, kind);
    if (!ok) return ok;
    if (ok = add_constraint(Constraint{std::string(name), on_edges, t, k, {}, kind}); !ok) return ok;
    schema_changed_ = true;
    // A single-key unique constraint on nodes is served by a property index on the same label and key.
    if (!on_edges && kind.tag == ConstraintKind::Tag::Unique && property_indexes_.find(t, k) == nullptr) {
        // Reached only when no index covers this label and key yet. An index that is already there
        // serves the constraint under its own name.
        return create_index(std::string(kBackingIndexPrefix) + std::string(name), target, key);
    }
    return {};
}

CoreResult<void> Graph::create_node_constraint(std::string_view name, std::string_view label,
                                               std::string_view key, ConstraintKind kind) {
    return create_single_constraint(name, label, key, kind, false);
}

CoreResult<void> Graph::create_edge_constraint(std::string_view name, std::string_view edge_type,
                                               std::string_view key, ConstraintKind kind) {
    return create_single_constraint(name, edge_type, key, kind, true);
}

// Builds one tuple per entity and looks for two that are equal; the constraint is registered only
// after the whole scan has passed. Unlike the single-key path, it creates no property index.
CoreResult<void> Graph::create_composite_constraint(std::string_view name, std::string_view target,
                                                    std::span<const std::string> keys, ConstraintKind kind,
                                                    bool on_edges) {
    if (keys.size() < 2) return existing_data_error("composite constraints need at least two properties");
    if (auto ok = check_key_list(keys, kind); !ok) return ok;
    std::vector<std::string_view> names(keys.begin(), keys.end());
    names.push_back(target);
    if (auto room = interner_.check_room(names); !room) return room;
    const InternId t = interner_.intern(target);
    const std::vector<InternId> ids = intern_all(interner_, keys);

    // The entities with a property block: nodes of the label, full edges of the type.
    std::vector<std::pair<std::uint64_t, const CompactProps*>> entities;
    // The stored pointers refer into nodes_ or full_edges_, so neither map may change until the
    // scan below is over.
    for (std::uint64_t id : sorted_members(on_edges ? edge_type_index_ : label_index_, t)) {
        if (on_edges) {
            if (auto it = full_edges_.find(id); it != full_edges_.end())
                entities.emplace_back(id, &it->second.properties);
        } else if (auto it = nodes_.find(id); it != nodes_.end()) {
            entities.emplace_back(id, &it->second.properties);
        }
    }

    const char* entity = on_edges ? "relationship" : "node";
    std::string joined;
    // For messages only: keys a and b give "a, b".
    for (std::size_t i = 0; i < keys.size(); ++i) joined += (i == 0 ? "" : ", ") + keys[i];
    SeenTuples seen;
    for (const auto& [id, block] : entities) {
        std::vector<std::optional<IndexKey>> parts = collect_composite_key_values(*block, ids);
        KeyTuple tuple;
        tuple.reserve(parts.size());
        for (auto& p : parts) {
            // Stops at the first gap, leaving the tuple shorter than parts. Parts {1, nullopt,
            // "x"} give a tuple of length 1 against 3, which the size test below takes as
            // incomplete.
            if (!p) break;
            tuple.push_back(std::move(*p));
        }
        if (tuple.size() != parts.size()) {
            // check_key_list has let through only Unique and NodeKey. An incomplete tuple is
            // exempt from Unique but violates NodeKey.
            if (kind.tag == ConstraintKind::Tag::Unique) continue;
            return existing_data_error(fmt::format(
                "existing data violates composite KEY constraint: {}({}) with `{}` is missing one of the key "
                "properties ({})",
                entity, id, target, joined));
        }
        // On a duplicate the earlier entry stays, so it->second is the lower id: with (1, "a") on
        // node 4 and (1.0, "a") on node 9, the message names 4 and then 9.
        auto [it, fresh] = seen.try_emplace(std::move(tuple), id);
        if (!fresh) {
            return existing_data_error(
                fmt::format("existing data violates composite constraint: {0}({1}) and {0}({2}) share `{3}` "
                            "with the same "
                            "({4}) tuple",
                            entity, it->second, id, target, joined));
        }
    }

    // The key list is split: a, b, c are stored as key a with the rest {b, c}.
    Constraint c{
        std::string(name), on_edges, t, ids[0], std::vector<InternId>(ids.begin() + 1, ids.end()), kind};
    if (auto ok = add_constraint(std::move(c)); !ok) return ok;
    schema_changed_ = true;
    return {};
}

// Registers a constraint with one or more keys without scanning the entities against it.
CoreResult<void> Graph::restore_constraint(std::string_view name, std::string_view target,
                                          std::span<const std::string> keys, ConstraintKind kind,
                                          bool on_edges) {
    // Must come before ids[0] and ids.begin() + 1 are used below, which need at least one key.
    if (keys.empty()) return existing_data_error("a constraint needs at least one property");
    if (auto ok = check_key_list(keys, kind); !ok) return ok;
    const InternId t = interner_.intern(target);
    const std::vector<InternId> ids = intern_all(interner_, keys);
    // With a single key the rest is an empty list, the same shape that create_single_constraint
    // stores.
    Constraint c{
        std::string(name), on_edges, t, ids[0], std::vector<InternId>(ids.begin() + 1, ids.end()), kind};
    if (auto ok = add_constraint(std::move(c)); !ok) return ok;
    schema_changed_ = true;
    // The same condition as in create_single_constraint: if an index on this label and key already
    // exists, no second one is made.
    if (keys.size() == 1 && !on_edges && kind.tag == ConstraintKind::Tag::Unique &&
        property_indexes_.find(t, ids[0]) == nullptr) {
        return create_index(std::string(kBackingIndexPrefix) + std::string(name), target, keys[0]);
    }
    return {};
}

// An unknown name fails before anything changes. Otherwise the constraint goes first and then the
// index made for it, if there is one.
CoreResult<void> Graph::drop_constraint(std::string_view name) {
    if (!constraints_.remove(name)) {
        return existing_data_error(fmt::format("constraint '{}' not found", name));
    }
    schema_changed_ = true;
    const std::string backing = std::string(kBackingIndexPrefix) + std::string(name);
    // Looked up by the derived name, since many constraints have no such index. An index under
    // another name that happened to serve the constraint is kept.
    if (property_indexes_.find_by_name(backing) != nullptr) return drop_index(backing);
    return {};
}

}  // namespace pelmanor
