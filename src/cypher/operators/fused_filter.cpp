/*
 * Decides whether a candidate of an expansion, a relationship with its end node, passes a list of
 * predicates. prepare() splits the predicates into conjuncts and has to run before accepts(),
 * which would let everything through with nothing prepared. accepts() sends the conjuncts in order
 * through test(), which answers label and string-list forms from the graph or a cached edge set
 * and leaves the rest to evaluate(). The cached answers carry stamps and are renewed when the
 * graph data behind them has changed.
 */
#include "cypher/operators/fused_filter.h"

#include <algorithm>

#include "core/graph/derived_data.h"
#include "core/graph/interner.h"
#include "core/graph/property_index.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/string_list_filter.h"
#include "cypher/operators/expand.h"

namespace pelmanor {

namespace {

// The order is needed by the binary search in test_strings().
std::vector<std::string> distinct_sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

}  // namespace

void FusedFilter::prepare(const Plan::Expand& plan, const GraphView& graph) {
    prepared_.clear();
    types_ = distinct_expand_types(plan);
    for (const Expr* predicate : predicates_) {
        Predicate p{CompiledPredicate(*predicate), {}};
        bool answered = false;
        for (const Expr* e : and_conjuncts(*predicate)) {
            Conjunct c;
            c.expr = e;
            if (auto label = label_test_on(*e, plan.to)) {
                c.kind = Kind::Label;
                // The id may be missing when the label is not interned yet, so the name is kept
                // for a later lookup. The lookup has to come before the name is moved out.
                c.label = graph.interner().lookup(*label);
                c.label_name = std::move(*label);
            } else {
                // The three list forms are tried in turn until one yields values. The kind set on
                // the way is provisional: a match on a variable other than the relationship or the
                // end node becomes an Expression below.
                StringListFilter f = match_in_string_list(*e);
                c.kind = Kind::In;
                if (!f.values) {
                    f = match_not_in_string_list(*e);
                    c.kind = Kind::NotIn;
                }
                if (!f.values) {
                    f = match_or_equals_string_list(*e);
                    c.kind = Kind::OrEquals;
                }
                if (f.values && (f.variable == plan.rel || f.variable == plan.to)) {
                    c.on_relationship = f.variable == plan.rel;
                    c.key = std::string(f.key);
                    c.values = distinct_sorted(std::move(*f.values));
                    // The edge indexes answer only for an expansion whose types all have one on the key.
                    if (c.on_relationship && !types_.empty()) load_members(c, graph);
                } else {
                    c.kind = Kind::Expression;
                    c.compiled.emplace(*e);
                }
            }
            answered = answered || c.kind != Kind::Expression;
            p.conjuncts.push_back(std::move(c));
        }
        // An empty conjunct list marks a predicate that accepts() evaluates whole, since splitting
        // it would gain nothing.
        if (!answered) {
            p.conjuncts.clear();
        } else {
            // Walking backwards tells each conjunct whether an Expression comes after it. For In,
            // Expression, In the flags are true, false, false.
            bool evaluated_later = false;
            for (auto it = p.conjuncts.rbegin(); it != p.conjuncts.rend(); ++it) {
                it->evaluation_follows = evaluated_later;
                evaluated_later = evaluated_later || it->kind == Kind::Expression;
            }
        }
        prepared_.push_back(std::move(p));
    }
}

// The old set is cleared first and the new one stored last, so an early return leaves no members
// and test_strings() reads the property instead. Ids and stamps are appended in pairs, as
// members_current() walks them by one index.
void FusedFilter::load_members(Conjunct& c, const GraphView& graph) const {
    c.members.reset();
    c.member_indexes.clear();
    c.member_stamps.clear();
    auto members = edge_index_value_bitset(types_, c.key, c.values, graph);
    if (!members) return;
    const Interner& interner = graph.interner();
    const auto key = interner.lookup(c.key);
    for (const std::string& type : types_) {
        const auto type_id = interner.lookup(type);
        const EdgeIndex* index = key && type_id ? graph.edge_indexes().find(*type_id, *key) : nullptr;
        // An answer without an index behind every type (no values, or an empty graph) depends on no stamp.
        if (index == nullptr) {
            if (c.values.empty()) continue;
            return;
        }
        c.member_indexes.emplace_back(*type_id, *key);
        c.member_stamps.push_back(index->entries.version());
    }
    c.members = std::move(*members);
}

// A dropped index or a changed version makes the set stale. With no index recorded there is
// nothing to compare, and the set stays current.
bool FusedFilter::members_current(const Conjunct& c, const GraphView& graph) {
    const EdgeIndexRegistry& registry = graph.edge_indexes();
    for (std::size_t i = 0; i < c.member_indexes.size(); ++i) {
        const EdgeIndex* index = registry.find(c.member_indexes[i].first, c.member_indexes[i].second);
        if (index == nullptr || index->entries.version() != c.member_stamps[i]) return false;
    }
    return true;
}

std::size_t FusedFilter::answered_conjuncts() const {
    std::size_t n = 0;
    for (const Predicate& p : prepared_)
        for (const Conjunct& c : p.conjuncts) n += c.kind != Kind::Expression ? 1 : 0;
    return n;
}

CypherResult<FusedFilter::Truth> FusedFilter::test_strings(Conjunct& c, EdgeId edge, NodeId to,
                                                           const GraphView& graph) const {
    const bool negated = c.kind == Kind::NotIn;
    // The reload may end without a set, which is why members is tested again on the next line.
    if (c.members && !members_current(c, graph)) load_members(c, graph);
    if (c.members) {
        const bool member = c.members->contains(edge);
        if (member) return negated ? Truth::False : Truth::True;
        // Outside the set IN is false or Null, and both reject; which one matters only when a later
        // conjunct is still to be evaluated (it runs after a Null, not after a false).
        if (!negated && !c.evaluation_follows) return Truth::False;
    }
    // For NOT IN, an edge outside the set may hold another value, which is true, or no value,
    // which is Null, so the property has to be read.
    auto value = c.on_relationship ? graph.edge_property(edge, c.key) : graph.node_property(to, c.key);
    if (!value) return cypher_fail(CypherError(std::move(value.error())));
    if (!*value || (*value)->is_null()) {
        // Against an empty list IN is false for any element, Null included.
        if (c.values.empty()) return negated ? Truth::True : Truth::False;
        return Truth::Null;
    }
    // A value that is not a string matches nothing in the list: 5 against ['a'] is False for IN
    // and True for NOT IN.
    bool member = false;
    if ((*value)->kind() == PropertyKind::String)
        member = std::binary_search(c.values.begin(), c.values.end(), (*value)->as_string());
    return member != negated ? Truth::True : Truth::False;
}

CypherResult<FusedFilter::Truth> FusedFilter::evaluate(Conjunct& c, const Row& row, const GraphView& graph,
                                                       const Frame& frame) {
    // Left empty, this stands for Null, on both the compiled path and the tree walk. Only
    // Expression conjuncts are compiled, so a label test that falls back here takes the tree walk.
    std::optional<bool> truth;
    if (c.compiled) {
        auto t = c.compiled->truth(row, graph, frame);
        if (!t) return cypher_fail(std::move(t.error()));
        truth = *t;
    } else {
        auto value = eval_expr(*c.expr, row, graph, frame);
        if (!value) return cypher_fail(std::move(value.error()));
        if (!value->is_null()) truth = value_counts_true(*value);
    }
    if (!truth) return Truth::Null;
    return *truth ? Truth::True : Truth::False;
}

bool FusedFilter::every_node_carries(Conjunct& c, const GraphView& graph) {
    // The candidate's end node comes from a list of the graph as it stands, so it is a node of the graph:
    // unless a write transaction holds changes whose lists are still to be settled.
    const DerivedData* derived = graph.derived_data();
    // False here means not known, and the caller then tests the node itself.
    if (derived == nullptr || graph.has_deferred_work()) return false;
    const std::uint64_t stamp = derived->stamp();
    if (c.every_node_stamp != stamp) {
        const std::uint64_t nodes = graph.node_count();
        // If 1000 of 1000 nodes carry the label, no node needs its own test; with 999 each one
        // does. The check for more than zero nodes keeps an empty graph from passing as 0 == 0.
        // The result holds until the stamp changes.
        c.every_node = nodes > 0 && graph.node_count_with_label(c.label_name) == nodes;
        c.every_node_stamp = stamp;
    }
    return c.every_node;
}

// True lets a caller skip the per-candidate tests, so one predicate kept whole or one conjunct
// other than a label is enough to refuse. No predicates at all gives true.
bool FusedFilter::passes_every_candidate(const GraphView& graph) {
    for (Predicate& p : prepared_) {
        if (p.conjuncts.empty()) return false;
        for (Conjunct& c : p.conjuncts) {
            if (c.kind != Kind::Label) return false;
            if (!c.label) c.label = graph.interner().lookup(c.label_name);
            if (!c.label || !every_node_carries(c, graph)) return false;
        }
    }
    return true;
}

CypherResult<FusedFilter::Truth> FusedFilter::test(Conjunct& c, const Row& row, EdgeId edge, NodeId to,
                                                   const GraphView& graph, const Frame& frame) const {
    switch (c.kind) {
        case Kind::Label: {
            // A label never used is carried by no node; a write of this statement may use it yet.
            if (!c.label) c.label = graph.interner().lookup(c.label_name);
            if (!c.label) return Truth::False;
            if (every_node_carries(c, graph)) return Truth::True;
            auto has = graph.node_has_label(to, *c.label);
            if (has) return *has ? Truth::True : Truth::False;
            break;  // the evaluation below answers as it would
        }
        case Kind::In:
        case Kind::NotIn:
        case Kind::OrEquals: return test_strings(c, edge, to, graph);
        case Kind::Expression: break;
    }
    return evaluate(c, row, graph, frame);
}

CypherResult<bool> FusedFilter::accepts(const Row& row, EdgeId edge, NodeId to, const GraphView& graph,
                                        const Frame& frame) {
    for (Predicate& p : prepared_) {
        if (p.conjuncts.empty()) {
            auto holds = p.whole.holds(row, graph, frame);
            if (!holds) return cypher_fail(std::move(holds.error()));
            if (!*holds) return false;
            continue;
        }
        // A False rejects at once, but a Null lets the later conjuncts run, so an error in one of
        // them still surfaces. Null followed by True rejects the candidate at the end.
        bool null_met = false;
        for (Conjunct& c : p.conjuncts) {
            auto truth = test(c, row, edge, to, graph, frame);
            if (!truth) return cypher_fail(std::move(truth.error()));
            if (*truth == Truth::False) return false;
            null_met = null_met || *truth == Truth::Null;
        }
        if (null_met) return false;
    }
    return true;
}

}  // namespace pelmanor
