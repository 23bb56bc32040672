// Path patterns as Cypher pattern parts. A quantified group over one edge becomes a variable-length
// relationship; a group over several edges with an exact count is unrolled into that many copies of its
// hops, under generated names, and the part records which generated names make up each group variable.

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "gql/lowering/lowering.h"

namespace pelmanor::gql {

namespace {

// Shared by all threads and not reset between statements, which keeps the generated names of one
// process distinct.
std::atomic<std::uint64_t> g_generated_numbers{0};

// This is 2^32 - 1, the largest value of the 32-bit bounds that a Cypher range is given. Group
// bounds are 64 bits wide and are checked against it before they are narrowed.
constexpr std::uint64_t kMaxBound = 4294967295ULL;

// There are three outcomes: an error, no map, or a map literal. A map that is present without
// entries still gives a literal, so is_plain does not treat its node as empty.
LowerResult<std::optional<cy::Expr>> lower_property_map(const BoxedOptional<PropertyMap>& map, LoweringContext& cx) {
    if (!map) return std::optional<cy::Expr>{};
    cy::Expr::MapLiteral out;
    out.entries.reserve(map->entries.size());
    for (const auto& [key, value] : map->entries) {
        auto v = lower_expr(value, cx);
        if (!v) return std::unexpected(std::move(v.error()));
        out.entries.emplace_back(key.str(), std::move(*v));
    }
    return std::optional<cy::Expr>(cy::Expr(std::move(out)));
}

// The names of a flat list of label operands, or none when some operand is not a plain label.
std::optional<std::vector<std::string>> plain_labels(const std::vector<LabelExpr>& operands) {
    std::vector<std::string> names;
    names.reserve(operands.size());
    for (const LabelExpr& operand : operands) {
        const auto* name = std::get_if<LabelName>(&operand.node);
        if (name == nullptr) return std::nullopt;
        names.push_back(name->name.str());
    }
    return names;
}

// The labels of a Cypher node pattern are a list that must hold in full, so a single name or a
// flat conjunction fits: `A` gives [A] and `A&B` gives [A, B]. Other shapes are refused, each with
// a message of its own.
LowerResult<std::vector<std::string>> node_labels(const LabelExpr& labels) {
    if (const auto* name = std::get_if<LabelName>(&labels.node)) return std::vector<std::string>{name->name.str()};
    if (const auto* conj = std::get_if<LabelConjunction>(&labels.node)) {
        if (auto names = plain_labels(conj->operands)) return std::move(*names);
        return refuse("nested label expressions are not yet lowered \xE2\x80\x94 keep conjunctions flat for now "
                      "(e.g. `:A&B` is OK, `:A&(B|C)` is not)",
                      labels.span());
    }
    if (std::holds_alternative<LabelDisjunction>(labels.node)) {
        return refuse("node-label disjunctions are not yet lowered \xE2\x80\x94 Cypher's NodePattern conjoins "
                      "labels, so `A|B` has no direct translation",
                      labels.span());
    }
    if (std::holds_alternative<LabelWildcard>(labels.node))
        return refuse("label wildcard (`%`) is not yet lowered", labels.span());
    // Names, conjunctions, disjunctions and wildcards have been dealt with above, so a negation
    // remains. A new kind of label expression would also end up here, under this message.
    return refuse("label negation (`!Foo`) is not yet lowered", labels.span());
}

// The list returned here is read as alternatives, the reverse of node_labels. This is why a flat
// disjunction passes, with `A|B` giving [A, B], while a conjunction is refused.
LowerResult<std::vector<std::string>> edge_types(const LabelExpr& labels) {
    if (const auto* name = std::get_if<LabelName>(&labels.node)) return std::vector<std::string>{name->name.str()};
    if (const auto* disj = std::get_if<LabelDisjunction>(&labels.node)) {
        if (auto names = plain_labels(disj->operands)) return std::move(*names);
        return refuse("edge-type disjunctions must contain plain type names only", labels.span());
    }
    return refuse("edge label expressions beyond a single type or flat disjunction are not yet lowered", labels.span());
}

LowerResult<cy::NodePattern> lower_node_pattern(const NodePattern& node, LoweringContext& cx) {
    cy::NodePattern out;
    if (node.label_expr) {
        auto labels = node.label_expr.with_expr([](const LabelExpr& l) { return node_labels(l); });
        if (!labels) return std::unexpected(std::move(labels.error()));
        out.labels = std::move(*labels);
    }
    auto props = lower_property_map(node.properties, cx);
    if (!props) return std::unexpected(std::move(props.error()));
    out.properties = std::move(*props);
    if (node.variable) out.variable = node.variable->str();
    return out;
}

LowerResult<cy::RelPattern> lower_edge_pattern(const EdgePattern& edge, LoweringContext& cx) {
    cy::RelPattern out;
    if (edge.label_expr) {
        auto types = edge.label_expr.with_expr([](const LabelExpr& l) { return edge_types(l); });
        if (!types) return std::unexpected(std::move(types.error()));
        out.types = std::move(*types);
    }
    auto props = lower_property_map(edge.properties, cx);
    if (!props) return std::unexpected(std::move(props.error()));
    out.properties = std::move(*props);
    if (edge.variable) out.variable = edge.variable->str();
    switch (edge.direction) {
        case EdgeDirection::Outgoing: out.direction = cy::PatternDirection::Outgoing; break;
        case EdgeDirection::Incoming: out.direction = cy::PatternDirection::Incoming; break;
        case EdgeDirection::Undirected: out.direction = cy::PatternDirection::Both; break;
    }
    // This is the quantifier written on the edge itself. lower_one_edge_group sets the range again
    // from the group, and refuses an edge with its own quantifier beforehand so that none is
    // overwritten.
    if (edge.quantifier) out.range = cy::RangeBounds{edge.quantifier->min, edge.quantifier->max};
    return out;
}

// A variable counts too: a node without constraints but with a name still has to travel with its
// group, or the name would be lost.
bool is_plain(const cy::NodePattern& n) {
    return !n.variable && n.labels.empty() && !n.properties;
}

// The lists of generated names that make up each variable of one unrolled group, kept right in the
// part's group lists from entry `first` on.
class GroupList {
  public:
    using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;
    GroupList(Entries& entries, const PathPattern& sub, std::uint64_t count)
        : entries_(entries), first_(entries.size()), count_(count) {
        // Room for all variables of the group is made at once, after the entries that earlier
        // groups of the same part have left in the list.
        entries_.reserve(first_ + distinct_variables(sub));
    }

    // The entry of `variable`, made with room for a name per repetition (and the node before the group).
    std::vector<std::string>& entry(std::string_view variable) {
        // The search starts at first_, so a name that an earlier group of the part also used gets
        // a separate entry and the two lists do not mix.
        for (std::size_t i = first_; i < entries_.size(); ++i)
            if (entries_[i].first == variable) return entries_[i].second;
        auto& e = entries_.emplace_back(std::string(variable), std::vector<std::string>{});
        e.second.reserve(count_ + 1);
        return e.second;
    }
    void record(std::string_view variable, const std::string& generated) { entry(variable).push_back(generated); }

  private:
    Entries& entries_;
    std::size_t first_;
    std::uint64_t count_;

    static std::size_t distinct_variables(const PathPattern& sub) {
        absl::InlinedVector<std::string_view, 8> seen;
        auto add = [&](const OptionalCompactString& v) {
            if (v && std::find(seen.begin(), seen.end(), v->view()) == seen.end()) seen.push_back(v->view());
        };
        add(sub.start.variable);
        for (const PathElement& element : sub.chain) {
            // Nested groups are passed over, since the unrolling refuses them anyway. The result
            // is used for reserving room, not for deciding what is recorded.
            if (const auto* step = std::get_if<PathStep>(&element.node)) {
                add(step->edge.variable);
                add(step->node.variable);
            }
        }
        return seen.size();
    }
};

// A group over one edge: a variable-length relationship into an empty node; the inner end nodes'
// constraints travel with the relationship.
LowerResult<void> lower_one_edge_group(const PathGroup& group, std::vector<cy::PatternChain>& hops,
                                       LoweringContext& cx) {
    // The caller makes sure that the chain has exactly one element, which front() relies on.
    const PathPattern& sub = *group.sub;
    const auto* step = std::get_if<PathStep>(&sub.chain.front().node);
    if (step == nullptr) return refuse("nested quantified path patterns aren't supported", group.span);
    if (step->edge.quantifier) {
        return refuse("a quantified path group whose inner edge *also* carries a `*m..n` quantifier is ambiguous "
                      "\xE2\x80\x94 drop one of the quantifiers",
                      group.span);
    }
    const PathQuantifier& q = group.quantifier;
    // The check has to precede the casts below, which would cut a larger bound down to its low 32
    // bits without notice. When both bounds are too large, the message names the minimum.
    if (q.min > kMaxBound || (q.max && *q.max > kMaxBound)) {
        return refuse(fmt::format("quantified group bound {} out of range (0..=4294967295)",
                                  q.min > kMaxBound ? q.min : *q.max),
                      group.span);
    }
    auto rel = lower_edge_pattern(step->edge, cx);
    if (!rel) return std::unexpected(std::move(rel.error()));
    // An absent maximum stays absent and leaves the range open; kOpenGroupMaximum plays no part
    // here. A group with {2,5} over one edge becomes a relationship with the range 2..5.
    std::optional<std::uint32_t> max;
    if (q.max) max = static_cast<std::uint32_t>(*q.max);
    rel->range = cy::RangeBounds{static_cast<std::uint32_t>(q.min), max};
    auto start = lower_node_pattern(sub.start, cx);
    if (!start) return std::unexpected(std::move(start.error()));
    auto end = lower_node_pattern(step->node, cx);
    if (!end) return std::unexpected(std::move(end.error()));
    // Inner end nodes that carry nothing are dropped, so the relationship then looks like an
    // ordinary variable-length one.
    if (!is_plain(*start) || !is_plain(*end))
        rel->qpp_group = Box<cy::QppGroupInner>(cy::QppGroupInner{std::move(*start), std::move(*end)});
    hops.push_back(cy::PatternChain{std::move(*rel), cy::NodePattern{}});
    return {};
}

// A group over several edges with an exact count, unrolled. The end node of repetition i is the start of
// repetition i + 1; the node before the group is the start of repetition 0.
LowerResult<void> lower_unrolled_group(const PathGroup& group, cy::PatternPart& part, LoweringContext& cx) {
    const PathPattern& sub = *group.sub;
    const PathQuantifier& q = group.quantifier;
    // Only an exact count of at least one can be written out as hops. Ranged groups must have been
    // expanded into exact counts before they get here.
    if (!q.max || *q.max != q.min || q.min < 1) {
        return refuse("internal: a non-exact multi-step quantified group reached `lower_path_element` after group "
                      "expansion.",
                      group.span);
    }
    // The inner start node is not built as a node of its own: it coincides with the node before
    // the group or with the end of the previous repetition. A label or property on it would
    // therefore be lost. Its variable is allowed, because the junction naming below takes care of
    // it.
    if (sub.start.label_expr || sub.start.properties) {
        return refuse("the inner start node of a quantified multi-step group can't carry a label or property "
                      "constraint \xE2\x80\x94 anchor those on the outer chain's preceding node instead.",
                      group.span);
    }
    const std::uint64_t elements = sub.chain.size();
    // The count is tested alone first, which keeps the product small enough not to overflow. Over
    // three edges 341 repetitions make 1023 hops and pass, while 342 make 1026 and are refused.
    if (q.min > kMaxUnrolledHops || q.min * elements > kMaxUnrolledHops) {
        return refuse(fmt::format("a quantified group of {} repetitions over {} edges unrolls into more than {} hops",
                                  q.min, elements, kMaxUnrolledHops),
                      group.span);
    }
    // One number serves the whole group, and the repetition index tells the copies apart: with
    // number 7, edge e becomes __qppg7_e_0, __qppg7_e_1 and so on. Another group that uses e gets
    // another number.
    const std::uint64_t n = next_generated_number();
    const std::uint64_t count = q.min;
    const OptionalCompactString& a = sub.start.variable;
    GroupList list(part.qpp_list_groups, sub, count);
    // The node before the group: the last hop's, or the start node when the group comes first.
    const std::size_t before_at = part.element.chain.size();
    std::vector<cy::PatternChain>& hops = part.element.chain;
    hops.reserve(hops.size() + count * elements);
    for (std::uint64_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < sub.chain.size(); ++j) {
            const auto* step = std::get_if<PathStep>(&sub.chain[j].node);
            // These refusals do not depend on i, so they strike in the first repetition. The part
            // may hold some hops by then, but lower_path_pattern drops it on an error.
            if (step == nullptr) return refuse("nested quantified path patterns aren't supported.", group.span);
            if (step->edge.quantifier) {
                return refuse("inner edges of a quantified multi-step group can't carry their own `*m..n` quantifier "
                              "\xE2\x80\x94 drop one of the two.",
                              group.span);
            }
            // Edge and node are lowered anew for every repetition, so each hop owns its own
            // properties. Edges without a variable stay unnamed.
            auto rel = lower_edge_pattern(step->edge, cx);
            if (!rel) return std::unexpected(std::move(rel.error()));
            if (rel->variable) {
                std::string g = fmt::format("__qppg{}_{}_{}", n, *rel->variable, i);
                list.record(*rel->variable, g);
                rel->variable = std::move(g);
            }
            auto node = lower_node_pattern(step->node, cx);
            if (!node) return std::unexpected(std::move(node.error()));
            // A junction is the last node of a repetition that has another one after it, and it
            // matters when the inner start node is named. With three repetitions over two edges it
            // is true at j = 1 for i = 0 and i = 1.
            const bool junction = j + 1 == sub.chain.size() && i + 1 < count && a.has_value();
            if (node->variable || junction) {
                // The node's own variable gives the name if there is one, otherwise the start
                // variable does. At a junction the same generated name is recorded under both, as
                // one node plays both roles. For `(a)-[e]->(m)-[f]->(b)` twice with number 7, b
                // lists __qppg7_b_0 and __qppg7_b_1, and a gets __qppg7_b_0.
                const std::string_view base = node->variable ? std::string_view(*node->variable) : a->view();
                std::string g = fmt::format("__qppg{}_{}_{}", n, base, i);
                if (node->variable) list.record(*node->variable, g);
                if (junction) list.record(a->view(), g);
                node->variable = std::move(g);
            }
            hops.push_back(cy::PatternChain{std::move(*rel), std::move(*node)});
        }
    }
    if (a) {
        // The inner start node lists the node before the group, then the junctions.
        std::vector<std::string>& names = list.entry(a->view());
        // The node is found by its index, taken before the hops were added, because index 0 means
        // that the group follows the start node and a reference held across the appends could have
        // been invalidated.
        cy::NodePattern& before = before_at == 0 ? part.element.node : hops[before_at - 1].node;
        // The list can refer to a node by name alone, so an unnamed node before the group is given
        // a generated name; a written name is kept.
        if (!before.variable) before.variable = fmt::format("__qppa_{}", next_generated_number());
        // The node before the group starts repetition 0 and so has to come first, ahead of the
        // recorded junctions. With a single repetition no junction was recorded, and the call to
        // entry above has just made the list.
        names.insert(names.begin(), *before.variable);
    }
    return {};
}

}  // namespace

std::uint64_t next_generated_number() {
    // Relaxed ordering is enough, because the numbers need to be distinct and no other data is
    // passed between threads through the counter. The value before the addition is returned, so
    // the first number is 0.
    return g_generated_numbers.fetch_add(1, std::memory_order_relaxed);
}

LowerResult<cy::PatternPart> lower_path_pattern(const PathPattern& pattern, LoweringContext& cx) {
    cy::PatternPart part;
    // This count merely sizes the reservation. A step and a one-edge group count one hop each, and
    // a group of three repetitions over two edges counts six, which makes eight together. Counts
    // above the unrolling limit are left out, as such groups are refused later, and the
    // reservation is capped at 4096.
    std::uint64_t hop_count = 0;
    for (const PathElement& element : pattern.chain) {
        const auto* group = std::get_if<PathGroup>(&element.node);
        if (group == nullptr || group->sub->chain.size() == 1) {
            ++hop_count;
        } else if (group->quantifier.min <= kMaxUnrolledHops) {
            hop_count += group->quantifier.min * group->sub->chain.size();
        }
    }
    part.element.chain.reserve(std::min<std::uint64_t>(hop_count, 4 * kMaxUnrolledHops));
    if (pattern.variable) part.variable = pattern.variable->str();
    auto start = lower_node_pattern(pattern.start, cx);
    if (!start) return std::unexpected(std::move(start.error()));
    part.element.node = std::move(*start);
    // Elements are lowered in order straight into the part, because lower_unrolled_group looks
    // back at the node just before its group and may give it a name.
    for (const PathElement& element : pattern.chain) {
        if (const auto* step = std::get_if<PathStep>(&element.node)) {
            auto rel = lower_edge_pattern(step->edge, cx);
            if (!rel) return std::unexpected(std::move(rel.error()));
            auto node = lower_node_pattern(step->node, cx);
            if (!node) return std::unexpected(std::move(node.error()));
            part.element.chain.push_back(cy::PatternChain{std::move(*rel), std::move(*node)});
            continue;
        }
        const auto& group = std::get<PathGroup>(element.node);
        // The check stands ahead of both kinds of group because neither lowering reads the inner
        // WHERE; without it the predicate would vanish silently.
        if (group.sub->inner_where) {
            return refuse("quantified path patterns with an inner `WHERE` are not yet supported by the executor "
                          "\xE2\x80\x94 split the predicate out into the surrounding `MATCH \xE2\x80\xA6 WHERE`",
                          group.span);
        }
        // A group over one edge can keep a ranged quantifier as a variable-length relationship.
        // Longer groups go to the unrolling, which also needs the whole part, since it records the
        // group variables there.
        auto done = group.sub->chain.size() == 1 ? lower_one_edge_group(group, part.element.chain, cx)
                                                 : lower_unrolled_group(group, part, cx);
        if (!done) return std::unexpected(std::move(done.error()));
    }
    return part;
}

// The patterns keep their order, and one part is made for each. The first that fails ends the
// whole list.
LowerResult<std::vector<cy::PatternPart>> lower_path_patterns(const std::vector<PathPattern>& patterns,
                                                             LoweringContext& cx) {
    std::vector<cy::PatternPart> out;
    out.reserve(patterns.size());
    for (const PathPattern& p : patterns) {
        auto part = lower_path_pattern(p, cx);
        if (!part) return std::unexpected(std::move(part.error()));
        out.push_back(std::move(*part));
    }
    return out;
}

}  // namespace pelmanor::gql
