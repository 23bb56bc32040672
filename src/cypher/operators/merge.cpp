/*
 * Finds or creates a pattern for a buffered list of input rows. compute collects the rows, refuses
 * null literals in the pattern, then passes the rows one at a time to a MergeRun that appends to a
 * common output list. For a row the run first checks ends bound earlier, then evaluates the
 * property maps, searches the graph, and either emits one copy of the row per match or creates the
 * missing parts and emits the row once. The graph is the state shared between rows, so what one
 * row creates the next can match. The first error ends the computation without a result list.
 */
#include "cypher/operators/merge.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/result_set.h"
#include "cypher/operators/node_index_scan.h"
#include "cypher/operators/set_property.h"
#include "cypher/planner/names.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_store.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

namespace {

// One text serves both null checks: the one on literals before the first row and the one on
// evaluated values in merge_properties.
CypherError null_property_error() {
    return CypherError::semantic("MERGE does not support null property values");
}

// Looks at the expression without evaluating it. `{a: 1, b: null}` is caught here, while `{a: $p}`
// passes and is judged in merge_properties once the value of the parameter is known.
bool literal_map_has_null(const std::optional<Expr>& properties) {
    if (!properties) return false;
    const auto* map = properties->as<Expr::MapLiteral>();
    if (map == nullptr) return false;
    for (const auto& entry : map->entries) {
        const auto* lit = entry.second.as<Literal>();
        if (lit != nullptr && lit->kind == LiteralKind::Null) return true;
    }
    return false;
}

// The property map of a pattern element for one row: evaluated whatever expression gives it; a null map
// or a null entry is refused, evaluation and conversion errors are returned.
CypherResult<PropertyValue::Map> merge_properties(const std::optional<Expr>& properties, const Row& row,
                                                  const GraphView& graph, const Frame& frame) {
    // An absent map becomes an empty one, which sets no condition on a match and no property on
    // creation.
    if (!properties) return PropertyValue::Map{};
    auto value = eval_expr(*properties, row, graph, frame);
    if (!value) return cypher_fail(std::move(value.error()));
    if (value->is_null()) return cypher_fail(null_property_error());
    if (value->is(ValueKind::Map)) {
        // Entries are tested before the conversion so that a null gets the MERGE error. Only the
        // top level is tested; what is nested in an entry is left to the conversion.
        for (const auto& [key, entry] : value->as_map())
            if (entry.is_null()) return cypher_fail(null_property_error());
    }
    return property_map_from_value(*value, graph);
}

// Keeps the order of first occurrence: `(:A:B:A)` gives A, B. The size of this list is added to
// the LabelsAdded count, so a repeated label must not stay in it.
std::vector<std::string> distinct_labels(const NodePattern& p) {
    std::vector<std::string> out;
    for (const std::string& l : p.labels)
        if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
    return out;
}

// A node pattern with its properties evaluated for the row.
struct NodeSpec {
    const NodePattern* pattern = nullptr;
    std::vector<std::string> labels;
    PropertyValue::Map properties;
};

// The node of a pattern variable bound before MERGE; a variable first named here is never bound to what
// its slot held for an earlier, out-of-scope meaning of the name.
std::optional<NodeId> bound_node(const Row& row, const Frame& frame, const NodePattern& p, const NameSet& bound) {
    if (!p.variable || !bound.contains(*p.variable)) return std::nullopt;
    RowEntity e = row_entity(row, frame, *p.variable);
    // For a bound variable this case has already been refused by check_bound_endpoint, so an empty
    // result tells the callers in MergeRun that the node has to be searched for.
    if (!e.is_node()) return std::nullopt;
    return e.id;
}

// Evaluates the properties once per row. The same spec serves the search and the creation, so even
// an expression such as rand(), which changes with each evaluation, creates the node that was
// looked for.
CypherResult<NodeSpec> node_spec(const NodePattern& p, const Row& row, const GraphView& graph, const Frame& frame) {
    NodeSpec spec{&p, distinct_labels(p), {}};
    auto props = merge_properties(p.properties, row, graph, frame);
    if (!props) return cypher_fail(std::move(props.error()));
    spec.properties = std::move(*props);
    return spec;
}

// The first candidate list a property index answers for a label and key of the pattern, else none.
std::optional<std::vector<NodeId>> indexed_candidates(const NodeSpec& spec, const GraphView& graph) {
    for (const std::string& label : spec.labels) {
        for (const auto& [key, value] : spec.properties) {
            // Zero and numbers beyond 2^53 equal keys the index holds apart (-0.0 and 0): not looked up.
            if (loose_numeric_interval(value_from_property(value))) continue;
            // The first index that answers wins, in pattern label order, and an empty list is an
            // answer too. The list covers one label and one key only; find_matching_nodes tests
            // the rest.
            if (auto ids = graph.index_seek(label, key, value)) return ids;
        }
    }
    return std::nullopt;
}

// The nodes that carry every label of the pattern and hold equal values (1 equals 1.0) under every key.
std::vector<NodeId> find_matching_nodes(const NodeSpec& spec, const GraphView& graph) {
    const Interner& names = graph.interner();
    std::vector<InternId> label_ids;
    for (const std::string& l : spec.labels) {
        auto id = names.lookup(l);
        // A name the interner does not know is taken as used by no node, so the search ends
        // without a scan and the caller goes on to create.
        if (!id) return {};
        label_ids.push_back(*id);
    }
    for (const auto& [key, value] : spec.properties)
        if (!names.lookup(key)) return {};

    std::vector<NodeId> candidates;
    if (auto indexed = indexed_candidates(spec, graph)) {
        candidates = std::move(*indexed);
    } else if (!spec.labels.empty()) {
        // Only the first label narrows the list; the loop below tests the others on each
        // candidate.
        candidates = graph.nodes_with_label(spec.labels.front());
    } else {
        // Without a label no index is asked either, so `MERGE (n {id: 1})` goes through the whole
        // node list.
        candidates = graph.node_ids();
    }

    std::vector<Value> wanted;
    // Converted once, ahead of the candidate loop. The values stand in the iteration order of
    // spec.properties, which is why wanted[i] below belongs to the entry at `it`.
    for (const auto& [key, value] : spec.properties) wanted.push_back(value_from_property(value));
    std::vector<NodeId> out;
    for (NodeId id : candidates) {
        bool match = true;
        for (InternId label : label_ids) {
            auto has = graph.node_has_label(id, label);
            if (!has || !*has) {
                match = false;
                break;
            }
        }
        std::size_t i = 0;
        for (auto it = spec.properties.begin(); match && it != spec.properties.end(); ++it, ++i) {
            auto stored = graph.node_property(id, it->first);
            // An absent property or a failed lookup is no match. Further properties of the node do
            // not matter: `{a: 1}` fits a node that holds a = 1 and b = 2. An empty map lets every
            // candidate with the right labels through.
            match = stored && *stored && value_equals_full(value_from_property(**stored), wanted[i]);
        }
        if (match) out.push_back(id);
    }
    return out;
}

// The relationships between source and target (either way round when `either`) of the type, when one is
// given, whose stored values equal the map's kind for kind.
std::vector<EdgeId> find_matching_edges(NodeId source, NodeId target, const std::optional<std::string>& type,
                                        const PropertyValue::Map& properties, bool either, const GraphView& graph) {
    TypeNameFilter filter;
    if (type) filter = std::string_view(*type);
    auto listed = graph.edges_of_type(source, either ? Direction::Both : Direction::Outgoing, filter);
    if (!listed) return {};
    std::vector<EdgeId> out;
    for (EdgeId id : *listed) {
        // An id the listing repeats must give one result, otherwise the same relationship would
        // yield two rows for one pair of nodes.
        if (std::find(out.begin(), out.end(), id) != out.end()) continue;
        auto edge = graph.edge(id);
        if (!edge) continue;
        const EdgeRecord& rec = **edge;
        // The listing is made from the source alone, so the other end is compared here. With
        // source 3 and target 7, a relationship 7 -> 3 counts only when `either` is set.
        const bool ends = (rec.source == source && rec.target == target) ||
                          (either && rec.source == target && rec.target == source);
        if (!ends) continue;
        bool match = true;
        for (auto it = properties.begin(); match && it != properties.end(); ++it) {
            auto stored = graph.edge_property(id, it->first);
            match = stored && *stored && property_values_equal(**stored, it->second);
        }
        if (match) out.push_back(id);
    }
    return out;
}

CypherResult<NodeId> merge_create_node(const NodeSpec& spec, GraphView& graph) {
    // CheckAt::Caller leaves the check to this function. check_node_now runs it below, with labels
    // and properties in place, before the id is returned and so before any ON CREATE item.
    auto id = create_node_checked(graph, spec.labels, spec.properties, CheckAt::Caller);
    if (!id) return cypher_fail(std::move(id.error()));
    statistics_add(StatCounter::NodesCreated);
    if (!spec.labels.empty()) statistics_add(StatCounter::LabelsAdded, spec.labels.size());
    add_properties_set(spec.properties.size());
    if (auto ok = check_node_now(graph, *id); !ok) return cypher_fail(std::move(ok.error()));
    return *id;
}

CypherResult<void> bind_node(Row& row, const Frame& frame, const NodePattern& p, const GraphView& graph,
                             NodeId id) {
    // An anonymous node has no variable to write to; the row stays as it is.
    if (!p.variable) return {};
    return rebind_node(row, frame, *p.variable, graph, id);
}

}  // namespace

// The plan is kept by reference and has to outlive the operator.
MergeOp::MergeOp(const Plan& plan, const Plan::Merge& merge) : BufferedOperator(plan), merge_(merge) {}

namespace {

// The work of one compute call. It holds references to the plan, the graph and the frame, so it
// must not outlive that call.
class MergeRun {
  public:
    MergeRun(const Plan::Merge& merge, GraphView& graph, const Frame& frame)
        : merge_(merge), graph_(graph), frame_(frame) {
        for (const std::string& name : merge_.bound) bound_below_.insert(name);
    }

    // On success at least one row has been appended, for a match or for the creation. On failure
    // `out` may already hold rows of earlier matches; compute drops them by returning the error.
    CypherResult<void> merge_row(Row row, std::vector<Row>& out) {
        const PatternPart& part = merge_.pattern.parts.front();
        // A variable bound before MERGE that holds no node (a null from OPTIONAL MATCH) cannot be merged
        // on: taking it as unbound would match or create around some other node.
        if (auto ok = check_bound_endpoint(part.element.node, row); !ok) return ok;
        for (const PatternChain& hop : part.element.chain) {
            if (auto ok = check_bound_endpoint(hop.node, row); !ok) return ok;
        }
        if (part.element.chain.empty()) return merge_node(part.element.node, std::move(row), out);
        return merge_relationship(part.element.node, part.element.chain.front(), std::move(row), out);
    }

  private:
    // Passes anonymous nodes and variables first named in this pattern; a variable bound earlier
    // must hold a node now. It has to run before bound_node, which cannot tell a bound null from
    // an unbound name.
    CypherResult<void> check_bound_endpoint(const NodePattern& p, const Row& row) const {
        if (!p.variable || !bound_below_.contains(*p.variable)) return {};
        const RowEntity e = row_entity(row, frame_, *p.variable);
        if (e.is_node()) return {};
        return cypher_fail(CypherError::type(fmt::format("expected node for variable '{}', got {}", *p.variable,
                                                         e.slot != nullptr ? slot_type_name(*e.slot) : "NULL")));
    }

    // The items of ON CREATE or ON MATCH, in order, on the merged row.
    CypherResult<void> apply(const std::optional<std::vector<SetItem>>& items, Row& row) {
        if (!items) return {};
        // Items work on the live graph and row one after another. The first failure stops the
        // rest, and items already applied are not undone here.
        for (const SetItem& item : *items)
            if (auto ok = apply_set_item(item, row, graph_, frame_); !ok) return ok;
        return {};
    }

    CypherResult<void> merge_node(const NodePattern& p, Row row, std::vector<Row>& out) {
        // A bound node counts as a match by itself: no search is made, and ON MATCH applies.
        if (auto bound = bound_node(row, frame_, p, bound_below_)) {
            if (auto ok = bind_node(row, frame_, p, graph_, *bound); !ok) return ok;
            if (auto ok = apply(merge_.on_match, row); !ok) return ok;
            out.push_back(std::move(row));
            return {};
        }
        auto spec = node_spec(p, row, graph_, frame_);
        if (!spec) return cypher_fail(std::move(spec.error()));
        // The list is complete before any ON MATCH item runs. With three nodes matching `MERGE
        // (n:A {x: 1}) ON MATCH SET n.x = 2`, all three are updated, although each update ends
        // that node's own match.
        const std::vector<NodeId> matches = find_matching_nodes(*spec, graph_);
        for (NodeId id : matches) {
            // Each match needs its own copy, since the next one starts again from the input row.
            Row copy = row;
            if (auto ok = bind_node(copy, frame_, p, graph_, id); !ok) return ok;
            if (auto ok = apply(merge_.on_match, copy); !ok) return ok;
            out.push_back(std::move(copy));
        }
        if (!matches.empty()) return {};
        auto id = merge_create_node(*spec, graph_);
        if (!id) return cypher_fail(std::move(id.error()));
        // The variable is bound before the ON CREATE items run, because they reach the new node
        // through the row.
        if (auto ok = bind_node(row, frame_, p, graph_, *id); !ok) return ok;
        if (auto ok = apply(merge_.on_create, row); !ok) return ok;
        out.push_back(std::move(row));
        return {};
    }

    // The nodes an endpoint pattern may stand for: its bound node, or every matching node.
    CypherResult<std::vector<NodeId>> endpoint_candidates(const NodePattern& p, const Row& row,
                                                          std::optional<NodeSpec>& spec) {
        // `spec` stays empty for a bound node. created_or_bound relies on that to tell an end to
        // keep from an end to create.
        if (auto bound = bound_node(row, frame_, p, bound_below_)) return std::vector<NodeId>{*bound};
        auto s = node_spec(p, row, graph_, frame_);
        if (!s) return cypher_fail(std::move(s.error()));
        spec = std::move(*s);
        return find_matching_nodes(*spec, graph_);
    }

    // An end without a spec was bound before MERGE (its one candidate); any other end is created.
    CypherResult<NodeId> created_or_bound(const std::optional<NodeSpec>& spec, const std::vector<NodeId>& candidates) {
        if (!spec) return candidates.front();
        return merge_create_node(*spec, graph_);
    }

    // Serves matched and created patterns alike. Both ends and the relationship are in the row
    // before ON MATCH or ON CREATE items can name them.
    CypherResult<void> bind_match(Row& row, const NodePattern& start, NodeId s, const PatternChain& hop, NodeId t,
                                  std::optional<EdgeId> edge) {
        if (auto ok = bind_node(row, frame_, start, graph_, s); !ok) return ok;
        if (auto ok = bind_node(row, frame_, hop.node, graph_, t); !ok) return ok;
        if (edge && hop.rel.variable) {
            if (auto ok = rebind_edge(row, frame_, *hop.rel.variable, graph_, *edge); !ok) return ok;
        }
        return {};
    }

    CypherResult<void> merge_relationship(const NodePattern& start, const PatternChain& hop, Row row,
                                          std::vector<Row>& out) {
        const RelPattern& rel = hop.rel;
        std::optional<std::string> type;
        if (!rel.types.empty()) type = rel.types.front();
        // This map and those of the ends are evaluated on the input row before anything is
        // created, so an evaluation error leaves no half-made pattern behind.
        auto rel_props = merge_properties(rel.properties, row, graph_, frame_);
        if (!rel_props) return cypher_fail(std::move(rel_props.error()));

        std::optional<NodeSpec> start_spec;
        std::optional<NodeSpec> end_spec;
        auto starts = endpoint_candidates(start, row, start_spec);
        if (!starts) return cypher_fail(std::move(starts.error()));
        // The same unbound variable at both ends stands for one node.
        const bool same_node = start.variable && hop.node.variable && *start.variable == *hop.node.variable;
        // For `(a)-[:R]->(a)` with `a` unbound, the end borrows the start's candidates and
        // end_spec stays empty; a creation below then uses the one new node for both ends.
        CypherResult<std::vector<NodeId>> ends = *starts;
        if (!same_node) ends = endpoint_candidates(hop.node, row, end_spec);
        if (!ends) return cypher_fail(std::move(ends.error()));

        // A pattern without a single direction is searched both ways but created from left to
        // right, since `incoming` is false for it.
        const bool either = rel.direction != PatternDirection::Outgoing && rel.direction != PatternDirection::Incoming;
        const bool incoming = rel.direction == PatternDirection::Incoming;
        bool matched = false;
        for (NodeId s : *starts) {
            for (NodeId t : *ends) {
                // Candidates 1 and 2 leave the pairs (1, 1) and (2, 2), so only loops can match.
                if (same_node && s != t) continue;
                // For `(a)<-[:R]-(b)` with a = 3 and b = 7, the relationship looked for is 7 -> 3.
                const NodeId source = incoming ? t : s;
                const NodeId target = incoming ? s : t;
                // When 3 and 7 are candidates for both ends of an undirected pattern, a
                // relationship 3 -> 7 is found for (3, 7) and for (7, 3). These are two rows with
                // different bindings.
                for (EdgeId e : find_matching_edges(source, target, type, *rel_props, either, graph_)) {
                    matched = true;
                    Row copy = row;
                    if (auto ok = bind_match(copy, start, s, hop, t, e); !ok) return ok;
                    if (auto ok = apply(merge_.on_match, copy); !ok) return ok;
                    out.push_back(std::move(copy));
                }
            }
        }
        if (matched) return {};

        // The pattern as a whole matched nothing: an end bound before MERGE keeps its node, every other end
        // is created (start first), even where an existing node would fit that end alone.
        auto s = created_or_bound(start_spec, *starts);
        if (!s) return cypher_fail(std::move(s.error()));
        CypherResult<NodeId> t = *s;
        if (!same_node) t = created_or_bound(end_spec, *ends);
        if (!t) return cypher_fail(std::move(t.error()));
        const NodeId source = incoming ? *t : *s;
        const NodeId target = incoming ? *s : *t;
        auto edge = create_edge_checked(graph_, source, target, type.value_or(std::string()), *rel_props, CheckAt::Caller);
        if (!edge) return cypher_fail(std::move(edge.error()));
        count_relationship_created();
        add_properties_set(rel_props->size());
        // Like the node check, this one was left to the caller and has to pass before the row is
        // bound and ON CREATE runs.
        if (auto ok = check_edge_now(graph_, *edge); !ok) return cypher_fail(std::move(ok.error()));
        if (auto ok = bind_match(row, start, *s, hop, *t, *edge); !ok) return ok;
        if (auto ok = apply(merge_.on_create, row); !ok) return ok;
        out.push_back(std::move(row));
        return {};
    }

    const Plan::Merge& merge_;
    GraphView& graph_;
    const Frame& frame_;
    // The names bound before this MERGE, fixed at construction. Membership here, not the content
    // of a slot, decides whether a node is reused or searched for.
    NameSet bound_below_;
};

}  // namespace

CypherResult<std::vector<Row>> MergeOp::compute(GraphView& graph, const Frame& frame) {
    // The input is read to its end before the first write, so scans below do not run into nodes
    // that this MERGE creates.
    auto rows = collect_plan_rows(*merge_.input, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    // A null written into the pattern is refused once, before any row and also without rows.
    for (const PatternPart& part : merge_.pattern.parts) {
        if (literal_map_has_null(part.element.node.properties)) return cypher_fail(null_property_error());
        for (const PatternChain& hop : part.element.chain) {
            if (literal_map_has_null(hop.rel.properties) || literal_map_has_null(hop.node.properties))
                return cypher_fail(null_property_error());
        }
    }
    // merge_row takes the first part without a test, so an empty pattern has to stop here.
    if (merge_.pattern.parts.empty()) return cypher_fail(unreachable_error("MERGE without a pattern"));
    std::vector<Row> out;
    MergeRun run(merge_, graph, frame);
    // On an empty graph, `UNWIND [1, 1] AS x MERGE (:A {v: x})` creates a node for the first row
    // and matches it for the second: two rows, one node.
    for (Row& row : *rows) {
        if (auto ok = run.merge_row(std::move(row), out); !ok) return cypher_fail(std::move(ok.error()));
    }
    return out;
}

}  // namespace pelmanor
