/*
 * Walks the graph outward from a start node and turns the paths found into procedure rows.
 * apoc_path_expand reads the arguments of each input row, and expand_paths resolves both filters
 * once, then takes entries off a frontier, emits those deep enough and queues their children.
 * Entries are only appended and name their parent by index, so a path can be rebuilt backwards at
 * any point of the walk. One loop serves both orders, which differ in the end of the frontier they
 * take from and in their test for repeats.
 */
#include "cypher/procedures/apoc/path_expansion.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "core/graph/id_bitmap.h"
#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/procedures/apoc/procedure_frame.h"
#include "cypher/procedures/apoc/relationship_filter.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// The label filter with its names looked up once; a name the graph does not know is no node's label.
struct ResolvedLabels {
    std::vector<InternId> excluded;
    std::vector<InternId> included;
    bool restricts = false;  // some label is included, known or not

    // Exclusion is tested first and wins. With "-A|B" a node labelled A and B fails, one labelled
    // B passes and one labelled only C fails. A node the graph does not return fails too.
    bool passes(const GraphView& graph, NodeId id) const {
        auto node = graph.node(id);
        if (!node) return false;
        const auto& labels = (*node)->labels;
        const auto has = [&](InternId label) { return std::find(labels.begin(), labels.end(), label) != labels.end(); };
        if (std::any_of(excluded.begin(), excluded.end(), has)) return false;
        return !restricts || std::any_of(included.begin(), included.end(), has);
    }
};

ResolvedLabels resolve_labels(const GraphView& graph, const LabelFilter& filter) {
    ResolvedLabels out;
    // Taken from the names in the filter, not from the ids found. If the only included label is
    // unknown, included stays empty but restricts is true, so no node passes; testing included for
    // emptiness would let every node through.
    out.restricts = !filter.included.empty();
    for (const std::string& name : filter.excluded)
        if (auto id = graph.interner().lookup(name)) out.excluded.push_back(*id);
    for (const std::string& name : filter.included)
        if (auto id = graph.interner().lookup(name)) out.included.push_back(*id);
    return out;
}

// The walk keeps every path as its last step and a link to the path it extends, so a child costs one entry
// instead of a copy of its parent.
struct WalkEntry {
    std::size_t parent = 0;  // index of the parent entry; unused for the start
    NodeId node = 0;
    Step step;  // the relationship that led here; unused for the start
    std::uint64_t depth = 0;
};

ExpandedPath path_of(const std::vector<WalkEntry>& entries, std::size_t at) {
    ExpandedPath path;
    const std::size_t depth = entries[at].depth;
    path.nodes.resize(depth + 1);
    path.relationships.resize(depth);
    // Fills the path from its end while following the parent links. At depth 2 it sets nodes[2]
    // and relationships[1], then nodes[1] and relationships[0], then nodes[0], the start, which
    // has no step. Testing i before decrementing it keeps the unsigned index from wrapping below
    // 0.
    for (std::size_t i = depth + 1; i-- > 0;) {
        const WalkEntry& e = entries[at];
        path.nodes[i] = e.node;
        if (i > 0) {
            path.relationships[i - 1] = Value::edge_ref(e.step.edge, e.step.type, e.step.source, e.step.target);
            at = e.parent;
        }
    }
    return path;
}

// Whether the relationship lies on the path ending at the entry.
bool on_path(const std::vector<WalkEntry>& entries, std::size_t at, EdgeId edge) {
    // Stops at the start entry, whose step is a default value that must not be compared with a
    // real relationship id.
    while (entries[at].depth > 0) {
        if (entries[at].step.edge == edge) return true;
        at = entries[at].parent;
    }
    return false;
}

}  // namespace

// Sorts the pieces by their first character: "-A|+B|C" gives excluded {A} and included {B, C}.
// Every leading '+' is dropped, but only one '-'. front() needs a non-empty piece, a condition
// filter_pieces has to keep.
LabelFilter parse_label_filter(std::string_view text) {
    LabelFilter out;
    for (std::string_view piece : filter_pieces(text)) {
        if (piece.front() == '-') {
            out.excluded.emplace_back(piece.substr(1));
            continue;
        }
        while (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        out.included.emplace_back(piece);
    }
    return out;
}

CypherResult<std::vector<ExpandedPath>> expand_paths(const GraphView& graph, NodeId start,
                                                     std::string_view relationship_filter,
                                                     std::string_view label_filter, std::int64_t min_level,
                                                     std::uint64_t max_level, std::string_view mode) {
    const std::vector<StepQuery> queries =
        resolve_relationship_filter(graph, parse_relationship_filter(relationship_filter));
    const ResolvedLabels labels = resolve_labels(graph, parse_label_filter(label_filter));
    const bool depth_first = mode == "expand";
    std::vector<WalkEntry> entries = {WalkEntry{0, start, Step{}, 0}};
    // Holds indices into entries, not pointers or references, because appending to entries may
    // move its storage.
    std::deque<std::size_t> frontier = {0};
    IdBitmap visited;
    // Marks the start as entered, so a breadth-first walk never comes back to it. The depth-first
    // branch does not consult visited.
    visited.set(start);
    std::vector<ExpandedPath> out;
    std::uint64_t steps = 0;
    while (!frontier.empty()) {
        std::size_t at = 0;
        if (depth_first) {
            at = frontier.back();
            frontier.pop_back();
        } else {
            at = frontier.front();
            frontier.pop_front();
        }
        const std::uint64_t depth = entries[at].depth;
        // The depth is compared as a signed number. Compared as unsigned, a minimum of -1 would
        // become the largest value and no path would be emitted.
        if (static_cast<std::int64_t>(depth) >= min_level) out.push_back(path_of(entries, at));
        // A path at the maximum level is emitted but not extended, so a maximum of 0 leaves at
        // most the start path.
        if (depth >= max_level) continue;
        for_each_step(graph, entries[at].node, queries, [&](const Step& step) {
            if (depth_first) {
                // The repeat test looks only at this path's own ancestors, so another branch may
                // use the same relationship again. Its cost grows with the depth of the path.
                if (on_path(entries, at, step.edge) || !labels.passes(graph, step.neighbour)) return;
            } else {
                if (visited.test(step.neighbour) || !labels.passes(graph, step.neighbour)) return;
                // Marked when queued, not when taken off the frontier; otherwise two parents on
                // one level could both queue the same neighbour. A neighbour the label filter
                // refuses is never marked.
                visited.set(step.neighbour);
            }
            entries.push_back(WalkEntry{at, step.neighbour, step, depth + 1});
            // The depth-first walk takes from the back, so the child pushed last is the next one
            // explored, and its subtree is finished before its siblings are.
            frontier.push_back(entries.size() - 1);
        });
        // steps lives outside the loop so that the count carries on from one expanded entry to the
        // next.
        if (auto in_time = check_query_deadline_every(steps); !in_time) return cypher_fail(std::move(in_time.error()));
    }
    return out;
}

CypherResult<std::vector<Row>> apoc_path_expand(const ProcedureInvocation& call) {
    const std::string lower = ascii_lower(call.name);
    // The part after the last dot picks the mode: "apoc.path.subgraphNodes" gives "subgraphnodes".
    // Comparisons with mode must therefore use lower case, including the one in expand_paths.
    const std::string mode = lower.substr(lower.rfind('.') + 1);
    const bool positional = mode == "expand";
    const bool nodes_only = mode == "subgraphnodes";
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto start = procedure_argument_value(call, 0, row);
        if (!start) return cypher_fail(std::move(start.error()));
        const std::optional<NodeId> start_id = start->node_id();
        if (!start_id) return records;
        std::string relationships;
        std::string labels;
        std::int64_t min_level = positional ? 1 : 0;
        std::int64_t max_level = -1;
        // An argument left out reads as Null, which the take_ helpers ignore, so the default
        // already in the variable stays.
        const auto argument = [&](std::size_t i) -> CypherResult<Value> {
            if (call.args->size() <= i) return Value();
            return eval_expr((*call.args)[i], row, call.graph, call.frame);
        };
        const auto take_text = [](const Value* v, std::string& into) {
            if (v != nullptr && v->is(ValueKind::String)) into = v->as_string();
        };
        const auto take_level = [](const Value* v, std::int64_t& into) {
            if (v != nullptr && v->is(ValueKind::Integer)) into = v->as_int();
        };
        if (positional) {
            // All four arguments are evaluated before any is used, so a failing one fails the call
            // whatever the others hold. given[0] is argument 1, because argument 0 is the start.
            Value given[4];
            for (std::size_t i = 0; i < 4; ++i) {
                auto v = argument(i + 1);
                if (!v) return cypher_fail(std::move(v.error()));
                given[i] = std::move(*v);
            }
            take_text(&given[0], relationships);
            take_text(&given[1], labels);
            take_level(&given[2], min_level);
            take_level(&given[3], max_level);
        } else {
            auto config = argument(1);
            if (!config) return cypher_fail(std::move(config.error()));
            // Null or another kind in place of the map leaves all defaults, so the walk runs
            // unfiltered and without a limit.
            if (config->is(ValueKind::Map)) {
                const Value::Map& map = config->as_map();
                take_text(map.find("relationshipFilter"), relationships);
                take_text(map.find("labelFilter"), labels);
                take_level(map.find("minLevel"), min_level);
                take_level(map.find("maxLevel"), max_level);
            }
        }
        // The cast turns the default of -1 into all ones, the no-limit value. Other negative
        // levels also become huge numbers that act as no limit.
        auto paths = expand_paths(call.graph, *start_id, relationships, labels, min_level,
                                  static_cast<std::uint64_t>(max_level), mode);
        if (!paths) return cypher_fail(std::move(paths.error()));
        records.reserve(paths->size());
        for (ExpandedPath& path : *paths) {
            // Only the last node of each path is reported. This mode walks breadth-first, where
            // each node ends at most one path, so the nodes come out distinct without a further
            // check.
            if (nodes_only) {
                records.push_back({{"node", Value::node_ref(path.nodes.back())}});
                continue;
            }
            PathValue value;
            value.nodes.reserve(path.nodes.size());
            for (NodeId id : path.nodes) value.nodes.push_back(Value::node_ref(id));
            value.edges = std::move(path.relationships);
            records.push_back({{"path", Value::path(std::move(value))}});
        }
        return records;
    });
}

}  // namespace pelmanor
