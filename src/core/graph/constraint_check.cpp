/*
 * Tests nodes and relationships against the graph's registered constraints and turns the first
 * breach into a constraint violation error. The checks meet in Checker::entity, which takes one
 * entity under one label or type and runs up to three passes over the registry. Uniqueness asks an
 * index where it may, and otherwise a table of values gathered from the graph and kept in the
 * checker. The free functions build a checker per call for entities already stored, while
 * ConstraintPrecheck keeps one alive and needs check, write and accept in that order for each
 * entity.
 */
#include "core/graph/constraint_check.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/graph/constraint.h"
#include "core/graph/interner.h"

namespace pelmanor {

// Named, not anonymous: ConstraintPrecheck::Impl holds a Checker, and a class with linkage must not hold a
// member of a type without (which a build that compiles several sources as one would warn of).
namespace constraint_check_detail {

// The first two entities that hold a value: enough to name another holder than any one entity.
struct Holders {
    // Two ids are enough because a check only needs one holder other than itself. If 7, 9 and 12
    // share a value, first is 7 and second is 9: checking 7 reports 9, checking 9 or 12 reports 7,
    // and 12 need not be stored.
    std::uint64_t first = 0;
    std::optional<std::uint64_t> second;
};
using HolderTable = absl::flat_hash_map<KeyTuple, Holders, KeyTupleHash, KeyTupleEq>;

std::unexpected<CoreError> violation(std::string text) {
    return core_fail(CoreError::constraint_violation(std::move(text)));
}

// Absent and null count alike here, so storing an explicit null does not satisfy an existence
// constraint.
bool missing(const OptValue& v) {
    return !v || v->is_null();
}

// Holds references to the graph, its interner and its registry, so the graph must outlive the
// checker. Gathered tables are not refreshed from the graph: a write made after gathering is seen
// only if accept reports it.
class Checker {
  public:
    explicit Checker(const GraphView& g, ConstraintPasses passes = ConstraintPasses::All)
        : g_(g), names_(g.interner()), registry_(g.constraints()), passes_(passes) {}
    // Only the constraints that concern this property key.
    Checker(const GraphView& g, InternId only_key, ConstraintPasses passes) : Checker(g, passes) {
        // Narrows the passes through the applies test in entity; without it every constraint of
        // the label or type is considered.
        only_key_ = only_key;
    }
    // A checker kept across the writes of a writer that checks each entity before it writes it: edge
    // indexes may lag behind (they are not asked), `settle` runs before the graph's edges are read, and
    // the tuples an entity was checked with are kept for `accept`.
    Checker(const GraphView& g, std::function<void()> settle) : Checker(g) {
        // The passes stay at All here, since nothing can be put right after the write. Setting
        // ahead_ turns off edge index seeks and makes other_holder record the tuples it did not
        // find.
        settle_ = std::move(settle);
        ahead_ = true;
    }

    // A new entity, not in the graph yet, with its labels (or type) and its block.
    CoreResult<void> new_node(NodeId id, std::span<const InternId> labels, const CompactProps& block) {
        // Drops the tuples of the previous entity, which may have failed its check or never been
        // written; left in place, accept would file them under the wrong id. They are cleared once
        // per node, not per label, so the tuples of all its labels add up.
        checked_.clear();
        for (InternId label : labels) {
            if (auto r = entity(false, id, label, block); !r) return r;
        }
        return {};
    }
    CoreResult<void> new_edge(EdgeId id, InternId type, const CompactProps& block) {
        checked_.clear();
        return entity(true, id, type, block);
    }
    // The entity checked last was written: its tuples join the gathered values.
    void accept(std::uint64_t id) {
        // Each index here already has a table, as a tuple is recorded only after a lookup in that
        // table missed. Suppose 10 is written with a new value and accepted: the same value on 11
        // then finds 10 as first holder and fails. The test against first keeps an entity whose
        // tuple was recorded twice, as with a repeated label, from becoming its own second holder.
        for (auto& [index, tuple] : checked_) {
            auto [h, inserted] = tables_[index].try_emplace(std::move(tuple), Holders{id, std::nullopt});
            if (!inserted && !h->second.second && h->second.first != id) h->second.second = id;
        }
        checked_.clear();
    }

    // Reads the stored record, so the change to be checked must already be visible through the
    // graph view. A failed lookup is returned as its own error, not as a violation.
    CoreResult<void> node(NodeId id) {
        auto rec = g_.node(id);
        if (!rec) return core_fail(std::move(rec.error()));
        const NodeRecord& n = **rec;
        for (InternId label : n.labels) {
            if (auto r = entity(false, id, label, n.properties); !r) return r;
        }
        return {};
    }

    CoreResult<void> edge(EdgeId id) {
        auto e = g_.edge(id);
        if (!e) return core_fail(std::move(e.error()));
        return entity(true, id, (*e)->edge_type, (*e)->properties);
    }

  private:
    struct Words {
        const char* entity;  // "node" / "relationship"
        const char* owner;   // "label" / "type"
    };

    static Words words(bool on_edges) {
        return on_edges ? Words{"relationship", "type"} : Words{"node", "label"};
    }

    // The order, main key first and then the further keys as listed, fixes both the position of
    // each part in a tuple and the order of names in the error texts.
    static std::vector<InternId> key_list(const Constraint& c) {
        std::vector<InternId> keys{c.key};
        keys.insert(keys.end(), c.further_keys.begin(), c.further_keys.end());
        return keys;
    }

    // The entity's tuple under the constraint's keys; none when a part is absent, null or of a kind
    // that takes no part in uniqueness.
    static std::optional<KeyTuple> tuple_of(const CompactProps& block, const Constraint& c) {
        // Parts are added in key order, so equal positions in two tuples belong to the same key.
        // One unusable part discards the whole tuple: under keys (a, b), two entities with a = 1
        // and no b do not clash.
        KeyTuple out;
        for (InternId k : key_list(c)) {
            const OptValue v = block.get(k);
            if (!v) return std::nullopt;
            auto key = IndexKey::from_value(*v);
            if (!key) return std::nullopt;
            out.push_back(std::move(*key));
        }
        return out;
    }

    const std::string& name(InternId id) const {
        static const std::string kUnknown = "?";
        // Ids are positions in the interner, so the range test guards the lookup. The fallback is
        // static because the function returns a reference.
        return id < names_.len() ? names_.name(id) : kUnknown;
    }

    std::string joined_keys(const Constraint& c) const {
        std::string out;
        for (InternId k : key_list(c)) {
            if (!out.empty()) out += ", ";
            out += name(k);
        }
        return out;
    }

    // The values of every entity of the constraint's label or type, gathered once per check.
    const HolderTable& table(std::size_t index, const Constraint& c) {
        // The entry is created before it is filled, and any later call with this index returns it
        // as it stands, even when it is empty. The reference is good only until another table is
        // added, since a flat_hash_map may move its values when it grows.
        auto [it, fresh] = tables_.try_emplace(index);
        if (!fresh) return it->second;
        HolderTable& t = it->second;
        auto add = [&](std::uint64_t id, const CompactProps& block) {
            auto tuple = tuple_of(block, c);
            if (!tuple) return;
            // The first entity with a value takes the first place, the next different id the
            // second, and later ones change nothing. The id comparison stops an entity met twice
            // from counting as a duplicate of itself.
            auto [h, inserted] = t.try_emplace(std::move(*tuple), Holders{id, std::nullopt});
            if (!inserted && !h->second.second && h->second.first != id) h->second.second = id;
        };
        const std::string& owner = name(c.target);
        if (c.on_edges) {
            // Runs only when an edge table is first gathered, so edges written earlier are read
            // from the graph; those written afterwards come in through accept. The test is needed
            // because calling an empty std::function throws.
            if (settle_) settle_();
            for (EdgeId id : g_.edges_with_type(owner)) {
                if (auto e = g_.edge(id)) add(id, (*e)->properties);
            }
        } else {
            for (NodeId id : g_.nodes_with_label(owner)) {
                if (auto n = g_.node(id)) add(id, (*n)->properties);
            }
        }
        return t;
    }

    // Another entity of the constraint's owner that holds the same value (or tuple) as this one.
    std::optional<std::uint64_t> other_holder(std::size_t index, const Constraint& c, std::uint64_t id,
                                              const CompactProps& block) {
        // No tuple means nothing to compare, so neither an index nor a table is touched.
        auto tuple = tuple_of(block, c);
        if (!tuple) return std::nullopt;
        // The seek takes a single value, so composite constraints go to the table. So do edges
        // checked ahead of their writes, whose index may lag behind.
        if (c.further_keys.empty() && !(ahead_ && c.on_edges)) {
            // An index on the owner and key answers without gathering the values.
            const PropertyValue value = (*tuple)[0].to_value();
            const std::string& owner = name(c.target);
            const std::string& key = name(c.key);
            auto hits = c.on_edges ? g_.edge_index_seek(owner, key, value) : g_.index_seek(owner, key, value);
            // An empty hit list is still an answer, namely that nobody else holds the value; only
            // a seek without a result falls through to the table. The entity itself may be among
            // the hits once it is written, hence the id test.
            if (hits) {
                for (std::uint64_t other : *hits) {
                    if (other != id) return other;
                }
                return std::nullopt;
            }
        }
        const HolderTable& t = table(index, c);
        auto it = t.find(*tuple);
        if (it == t.end()) {
            // The tuple can be moved out because nothing reads it after this point. Tuples
            // answered by an index are not recorded, so for those the index itself has to know the
            // earlier writes.
            if (ahead_) checked_.emplace_back(index, std::move(*tuple));
            return std::nullopt;
        }
        if (it->second.first != id) return it->second.first;
        return it->second.second;
    }

    // The passes are separate loops, so a uniqueness breach is reported before a missing property
    // even when the existence constraint comes first in the registry. Key constraints take part in
    // both of the first two passes.
    CoreResult<void> entity(bool on_edges, std::uint64_t id, InternId owner, const CompactProps& block) {
        const auto& all = registry_.constraints();
        const Words w = words(on_edges);
        const std::string& owner_name = name(owner);
        auto applies = [&](const Constraint& c) {
            if (c.on_edges != on_edges || c.target != owner) return false;
            if (!only_key_) return true;
            // A type constraint looks at its main key alone, so further keys do not make it apply.
            if (c.kind.tag == ConstraintKind::Tag::PropertyType) return c.key == *only_key_;
            const auto keys = key_list(c);
            return std::find(keys.begin(), keys.end(), *only_key_) != keys.end();
        };
        using Tag = ConstraintKind::Tag;
        const bool at_once = passes_ != ConstraintPasses::Existence;
        const bool existence = passes_ != ConstraintPasses::AtOnce;
        // Counts by position because the position names the constraint's table.
        for (std::size_t i = 0; at_once && i < all.size(); ++i) {
            const Constraint& c = all[i];
            if (!applies(c) || (c.kind.tag != Tag::Unique && c.kind.tag != Tag::NodeKey)) continue;
            auto other = other_holder(i, c, id, block);
            if (!other) continue;
            if (c.further_keys.empty()) {
                return violation(fmt::format("{}({}) already exists with {} `{}` and property `{}`", w.entity,
                                             *other, w.owner, owner_name, name(c.key)));
            }
            return violation(fmt::format("{}({}) already exists with {} `{}` and the same ({}) tuple",
                                         w.entity, *other, w.owner, owner_name, joined_keys(c)));
        }
        for (const Constraint& c : all) {
            if (!existence) break;
            if (!applies(c) || (c.kind.tag != Tag::Exists && c.kind.tag != Tag::NodeKey)) continue;
            for (InternId k : key_list(c)) {
                // With a single key given, the other keys of a composite constraint are left
                // alone: after writing b under keys (a, b), a missing a is not reported here.
                if ((only_key_ && k != *only_key_) || !missing(block.get(k))) continue;
                if (on_edges) {
                    return violation(fmt::format("relationship({}) of type `{}` must have property `{}`", id,
                                                 owner_name, name(k)));
                }
                return violation(
                    fmt::format("node({}) with label `{}` must have property `{}`", id, owner_name, name(k)));
            }
        }
        for (const Constraint& c : all) {
            if (!at_once) break;
            if (!applies(c) || c.kind.tag != Tag::PropertyType) continue;
            const OptValue v = block.get(c.key);
            // A missing value passes, since demanding a value is the existence pass's job. The
            // test also has to come first, as it guards the dereference of v.
            if (missing(v) || constraint_value_accepted(c.kind.type, *v)) continue;
            return violation(fmt::format("{}({}) property `{}.{}` is not of type `{}`", w.entity, id,
                                         owner_name, name(c.key),
                                         constraint_property_type_name(c.kind.type)));
        }
        return {};
    }

    const GraphView& g_;
    const Interner& names_;
    const ConstraintRegistry& registry_;
    // Reordering or removing constraints during the checker's life would pair a table with the
    // wrong constraint.
    absl::flat_hash_map<std::size_t, HolderTable> tables_;  // by position in the registry
    ConstraintPasses passes_ = ConstraintPasses::All;
    std::optional<InternId> only_key_;
    // Checking ahead of the writes (see the constructor).
    bool ahead_ = false;
    std::function<void()> settle_;
    std::vector<std::pair<std::size_t, KeyTuple>> checked_;
};

}  // namespace constraint_check_detail

using constraint_check_detail::Checker;

// Defined here so that the header need not know Checker.
struct ConstraintPrecheck::Impl {
    Checker checker;
};

ConstraintPrecheck::ConstraintPrecheck(const GraphView& g, std::function<void()> settle)
    : g_(g), impl_(std::make_unique<Impl>(Impl{Checker(g, std::move(settle))})) {}

// Defaulted here, not in the header, because unique_ptr needs the complete Impl to delete it.
ConstraintPrecheck::~ConstraintPrecheck() = default;

CoreResult<void> ConstraintPrecheck::node(NodeId id, std::span<const InternId> labels, const CompactProps& block) {
    // With no constraints the checker stays untouched, so a following accept finds no tuples to
    // add.
    if (g_.constraints().empty()) return {};
    return impl_->checker.new_node(id, labels, block);
}

CoreResult<void> ConstraintPrecheck::edge(EdgeId id, InternId type, const CompactProps& block) {
    if (g_.constraints().empty()) return {};
    return impl_->checker.new_edge(id, type, block);
}

void ConstraintPrecheck::accept(std::uint64_t id) {
    impl_->checker.accept(id);
}

CoreResult<void> check_node_constraints(const GraphView& g, NodeId id, ConstraintPasses passes) {
    if (g.constraints().empty()) return {};
    return Checker(g, passes).node(id);
}

// Suits a write of this one key only; a newly added label can bring constraints on other keys,
// which need check_node_constraints.
CoreResult<void> check_node_property_constraints(const GraphView& g, NodeId id, std::string_view key,
                                                 ConstraintPasses passes) {
    if (g.constraints().empty()) return {};
    const auto key_id = g.interner().lookup(key);
    if (!key_id) return {};
    return Checker(g, *key_id, passes).node(id);
}

CoreResult<void> check_edge_constraints(const GraphView& g, EdgeId id, ConstraintPasses passes) {
    if (g.constraints().empty()) return {};
    return Checker(g, passes).edge(id);
}

CoreResult<void> check_written_entities(const GraphView& g, std::span<const NodeId> nodes,
                                        std::span<const EdgeId> edges, ConstraintPasses passes) {
    if (g.constraints().empty()) return {};
    // One checker serves both loops, which is what lets gathered tables be shared. The graph must
    // not change during the call, or the tables would go stale.
    Checker checker(g, passes);
    for (NodeId id : nodes) {
        // Without this test, checker.node would return the lookup error and end the whole batch.
        if (!g.node(id)) continue;
        if (auto r = checker.node(id); !r) return r;
    }
    for (EdgeId id : edges) {
        if (!g.edge(id)) continue;
        if (auto r = checker.edge(id); !r) return r;
    }
    return {};
}

}  // namespace pelmanor
