// The query runner and graph dump of the write-clause tests.

#include "writes_test_util.h"

namespace pelmanor::writes_test {

// Only a cell that is itself a full node or relationship gets the short form. One inside a list is
// printed by display_value together with its list.
std::string cell_text(const Value& v) {
    if (v.is(ValueKind::Node)) return "n" + std::to_string(v.as_node().id);
    if (v.is(ValueKind::Edge)) return "r" + std::to_string(v.as_edge().id);
    return display_value(v);
}

// Counters appear in index order, each under the name at the same index. Counts of 2, 0 and 1 give
// the first and third names only, as "=2" and "=1" with one space between.
std::string stats_text(const QueryStatistics& s) {
    std::string out;
    for (std::size_t i = 0; i < kStatCounterCount; ++i) {
        if (s.counters[i] == 0) continue;
        if (!out.empty()) out += " ";
        out += std::string(kStatCounterNames[i]) + "=" + std::to_string(s.counters[i]);
    }
    return out;
}

Outcome run(std::string_view text, GraphView& g, QueryParameters params) {
    Outcome out;
    // Zeroing comes before parsing, so whatever the counters hold at the end belongs to this
    // statement alone.
    statistics_zero();
    set_query_parameters(std::move(params));
    // Every exit goes through here, so the parameters never outlive the statement. The counters
    // are read at this point, which means a statement that fails during execution still reports
    // what it had counted by then.
    auto finish = [&](std::string error) {
        clear_query_parameters();
        out.error = std::move(error);
        out.stats = stats_text(statistics_read());
        return out;
    };
    auto statement = parse_query(text);
    if (!statement) return finish(statement.error().to_string());
    auto plan = plan_statement(*statement, IndexCatalog::from_graph(g));
    if (!plan) return finish(plan.error().to_string());
    auto rs = execute_plan(*plan, g);
    if (!rs) return finish(rs.error().to_string());
    for (auto& row : rs->rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) line += (i ? " " : "") + cell_text(row[i]);
        out.rows.push_back(std::move(line));
    }
    // The rows are moved only after the loop has read them for their text, and before finish
    // copies the outcome out.
    out.values = std::move(rs->rows);
    return finish("");
}

Strings rows_sorted(std::string_view text, GraphView& g) {
    Outcome o = run(text, g);
    // This check does not stop the caller: a failed statement marks the test as failed and yields
    // empty rows.
    EXPECT_EQ(o.error, "") << text;
    std::sort(o.rows.begin(), o.rows.end());
    return o.rows;
}

Strings graph_dump(const GraphView& g) {
    Strings out;
    std::vector<NodeId> nodes = g.node_ids();
    std::sort(nodes.begin(), nodes.end());
    for (NodeId id : nodes) {
        std::string line = "(" + std::to_string(id);
        auto rec = g.node(id);
        if (!rec) continue;
        std::vector<std::string> labels;
        for (InternId l : (*rec)->labels) labels.push_back(g.interner().name(l));
        // Sorting by name keeps the dump independent of the order in which labels were interned or
        // added.
        std::sort(labels.begin(), labels.end());
        for (const auto& l : labels) line += ":" + l;
        for (const auto& key : g.property_keys()) {
            auto v = g.node_property(id, key);
            // A failed lookup and an absent property both leave no trace, so a key used elsewhere
            // in the graph does not show up here.
            if (v && *v) line += " " + key + "=" + (*v)->fmt_debug();
        }
        out.push_back(line + ")");
    }
    std::vector<EdgeId> edges = g.edge_ids();
    std::sort(edges.begin(), edges.end());
    for (EdgeId id : edges) {
        auto rec = g.edge(id);
        if (!rec) continue;
        // A relationship with id 3 and type U from node 2 to node 3 starts as "[3 2-U->3",
        // followed by its properties.
        std::string line = "[" + std::to_string(id) + " " + std::to_string((*rec)->source) + "-" +
                           g.interner().name((*rec)->edge_type) + "->" + std::to_string((*rec)->target);
        for (const auto& key : g.property_keys()) {
            auto v = g.edge_property(id, key);
            if (v && *v) line += " " + key + "=" + (*v)->fmt_debug();
        }
        out.push_back(line + "]");
    }
    return out;
}

}  // namespace pelmanor::writes_test
