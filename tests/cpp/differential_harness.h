#pragma once
// Shared harness of the query engine's differential tests: random small graphs (mixed property kinds,
// nulls and missing values, self-loops, parallel relationships), a generator of random read-only MATCH
// queries over them, and a runner that plans a query text, lets a caller change the plan (the optimizer, a
// fast path switched on or off, ...) and executes it, giving the rows as a sorted multiset of texts.
//
// Two ways that must agree are compared with `compare_runs`: both fail with the same message, or both
// succeed with the same multiset of rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/exec/execute.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "exec_test_util.h"

namespace pelmanor::differential {

struct GraphShape {
    int min_nodes = 4;
    int max_nodes = 14;
    int max_edges = 24;
    std::vector<std::string> labels{"A", "B", "Rare"};
    std::vector<std::string> types{"T", "U"};
    std::vector<std::string> keys{"k", "v"};
};

// A value of a random kind: small integers, floats (integral ones included, so 1 meets 1.0), short
// strings, Booleans; nothing (the key stays missing) or an explicit null are drawn too.
inline std::optional<PropertyValue> random_property(std::mt19937_64& rng) {
    switch (rng() % 8) {
        case 0:
        case 1:
            return PropertyValue(static_cast<std::int64_t>(rng() % 4));
        case 2:
            return PropertyValue(static_cast<double>(rng() % 4) * ((rng() % 2) ? 1.0 : 0.5));
        case 3:
            return PropertyValue(std::string(1, static_cast<char>('w' + rng() % 3)));
        case 4:
            return PropertyValue(static_cast<bool>(rng() % 2));
        case 5:
            return PropertyValue();  // null
        default:
            return std::nullopt;
    }
}

// Fills an empty graph. The label "Rare" (the shape's last label) is given to about one node in eight, so
// rules that prefer a selective end have something to choose.
inline void build_random_graph(Graph& g, std::mt19937_64& rng, const GraphShape& shape = GraphShape()) {
    const int n = shape.min_nodes + static_cast<int>(rng() % (shape.max_nodes - shape.min_nodes + 1));
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> labels;
        for (std::size_t l = 0; l + 1 < shape.labels.size(); ++l)
            if (rng() % 2) labels.push_back(shape.labels[l]);
        if (!shape.labels.empty() && rng() % 8 == 0) labels.push_back(shape.labels.back());
        PropertyValue::Map props;
        for (const auto& key : shape.keys)
            if (auto v = random_property(rng)) props.emplace(key, std::move(*v));
        ASSERT_TRUE(g.create_node(labels, props));
    }
    const int m = static_cast<int>(rng() % (shape.max_edges + 1));
    for (int i = 0; i < m; ++i) {
        const auto from = static_cast<NodeId>(rng() % n);
        // One relationship in six is a self-loop.
        const auto to = rng() % 6 == 0 ? from : static_cast<NodeId>(rng() % n);
        PropertyValue::Map props;
        if (auto v = random_property(rng)) props.emplace(shape.keys.front(), std::move(*v));
        ASSERT_TRUE(g.create_edge(from, to, shape.types[rng() % shape.types.size()], props));
    }
}

// Random read-only MATCH queries over the graph shape: one to three pattern parts of up to two hops
// (every direction, typed and untyped, labels on either end, a part that reuses an earlier variable), a
// WHERE of random conditions (property comparisons across and within parts, label checks, Boolean and
// null constants, NOT, OR, IS NULL, comparisons of literals), and a RETURN of every named element.
class MatchQueryGenerator {
  public:
    explicit MatchQueryGenerator(std::uint64_t seed, GraphShape shape = GraphShape())
        : rng_(seed), shape_(std::move(shape)) {}

    std::string next() {
        nodes_.clear();
        rels_.clear();
        std::string q = "MATCH ";
        const int parts = 1 + static_cast<int>(rng_() % 3);
        for (int p = 0; p < parts; ++p) {
            if (p > 0) q += ", ";
            q += part();
        }
        if (rng_() % 4 != 0) q += " WHERE " + condition(2);
        q += " RETURN ";
        std::vector<std::string> out = nodes_;
        out.insert(out.end(), rels_.begin(), rels_.end());
        for (std::size_t i = 0; i < out.size(); ++i) q += (i ? ", " : "") + out[i];
        return q;
    }

  private:
    std::string node() {
        std::string name;
        if (!nodes_.empty() && rng_() % 5 == 0) {
            name = nodes_[rng_() % nodes_.size()];
        } else {
            name = "n" + std::to_string(nodes_.size());
            nodes_.push_back(name);
        }
        std::string text = "(" + name;
        if (rng_() % 3 == 0) text += ":" + shape_.labels[rng_() % shape_.labels.size()];
        return text + ")";
    }

    std::string rel() {
        std::string name = "r" + std::to_string(rels_.size());
        rels_.push_back(name);
        std::string inner = name;
        if (rng_() % 2) inner += ":" + shape_.types[rng_() % shape_.types.size()];
        switch (rng_() % 3) {
            case 0:
                return "-[" + inner + "]->";
            case 1:
                return "<-[" + inner + "]-";
            default:
                return "-[" + inner + "]-";
        }
    }

    std::string part() {
        std::string text = node();
        const int hops = static_cast<int>(rng_() % 3);
        for (int h = 0; h < hops; ++h) text += rel() + node();
        return text;
    }

    std::string variable() {
        if (!rels_.empty() && rng_() % 5 == 0) return rels_[rng_() % rels_.size()];
        return nodes_[rng_() % nodes_.size()];
    }

    std::string literal() {
        switch (rng_() % 6) {
            case 0:
                return std::to_string(rng_() % 4);
            case 1:
                return std::to_string(rng_() % 4) + ".0";
            case 2:
                return "'" + std::string(1, static_cast<char>('w' + rng_() % 3)) + "'";
            case 3:
                return rng_() % 2 ? "true" : "false";
            case 4:
                return "null";
            default:
                return "0.5";
        }
    }

    std::string operand() {
        const auto& keys = shape_.keys;
        if (rng_() % 3 == 0) return literal();
        return variable() + "." + keys[rng_() % keys.size()];
    }

    std::string atom() {
        static const char* kOps[] = {"=", "<>", "<", "<=", ">", ">="};
        switch (rng_() % 9) {
            case 0:
            case 1:
            case 2:
                return operand() + " " + kOps[rng_() % 6] + " " + operand();
            case 3:
                return nodes_[rng_() % nodes_.size()] + ":" + shape_.labels[rng_() % shape_.labels.size()];
            case 4:
                return literal();
            case 5:
                return operand() + " IS NULL";
            case 6:
                return literal() + " " + kOps[rng_() % 6] + " " + literal();
            case 7:
                return operand() + " = " + operand();
            default:
                return "NOT (" + atom() + ")";
        }
    }

    std::string condition(int depth) {
        if (depth == 0 || rng_() % 3 == 0) return atom();
        const char* op = rng_() % 3 == 0 ? " OR " : " AND ";
        return "(" + condition(depth - 1) + op + condition(depth - 1) + ")";
    }

    std::mt19937_64 rng_;
    GraphShape shape_;
    std::vector<std::string> nodes_;
    std::vector<std::string> rels_;
};

// The outcome of one run: the error text, or the rows as a sorted multiset of texts.
struct RunOutcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> rows;
};

using PlanTransform = std::function<Plan(Plan, GraphView&, const IndexCatalog&)>;

// Parses and plans the text (with the graph's index catalog), applies the transform when there is one and
// executes the plan.
inline RunOutcome run_query(std::string_view text, GraphView& graph, const PlanTransform& transform = {}) {
    RunOutcome out;
    auto statement = parse_query(text);
    if (!statement) {
        out.error = "parse: " + statement.error().to_string();
        return out;
    }
    const IndexCatalog catalog = IndexCatalog::from_graph(graph);
    auto plan = plan_statement(*statement, catalog);
    if (!plan) {
        out.error = "plan: " + plan.error().to_string();
        return out;
    }
    Plan p = transform ? transform(std::move(*plan), graph, catalog) : std::move(*plan);
    auto rs = execute_plan(p, graph);
    if (!rs) {
        out.error = rs.error().to_string();
        return out;
    }
    out.ok = true;
    out.rows = exec_test::row_texts(*rs);
    std::sort(out.rows.begin(), out.rows.end());
    return out;
}

// Both failed with the same message, or both gave the same multiset of rows.
inline ::testing::AssertionResult compare_runs(const RunOutcome& a, const RunOutcome& b) {
    if (a.ok != b.ok || a.error != b.error || a.rows != b.rows) {
        auto text = [](const RunOutcome& r) {
            if (!r.ok) return "error: " + r.error;
            std::string s = std::to_string(r.rows.size()) + " rows:";
            for (const auto& row : r.rows) s += " [" + row + "]";
            return s;
        };
        return ::testing::AssertionFailure() << "\n  first:  " << text(a) << "\n  second: " << text(b);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pelmanor::differential
