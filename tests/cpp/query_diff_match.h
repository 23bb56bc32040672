#pragma once
// Random MATCH queries for the query-engine differential tests, over the random graphs of
// query_diff_util.h, and a runner that plans a query text, lets a caller change the plan (the optimizer, a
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
#include "query_diff_util.h"

namespace pelmanor::query_diff {

// The names the random queries use: the labels and property keys of `build_random_graph`, a label no node
// carries, and the relationship types.
struct QueryShape {
    std::vector<std::string> labels{"A", "B", "Rare"};
    std::vector<std::string> types{"T", "U"};
    std::vector<std::string> keys{"k", "j"};
};

// Random read-only MATCH queries over the graph shape: one to three pattern parts of up to two hops
// (every direction, typed and untyped, labels on either end, a part that reuses an earlier variable), a
// WHERE of random conditions (property comparisons across and within parts, label checks, Boolean and
// null constants, NOT, OR, IS NULL, comparisons of literals), and a RETURN of every named element.
class MatchQueryGenerator {
  public:
    explicit MatchQueryGenerator(std::uint64_t seed, QueryShape shape = QueryShape())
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
                return "'" + std::string(1, static_cast<char>('a' + rng_() % 3)) + "'";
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
    QueryShape shape_;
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
// executes the plan. With `in_order`, the rows stay in the order the run gave them.
inline RunOutcome run_query(std::string_view text, GraphView& graph, const PlanTransform& transform = {},
                            bool in_order = false) {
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
    out.rows = table_texts(rs->rows);
    if (!in_order) std::sort(out.rows.begin(), out.rows.end());
    return out;
}

// Both failed with the same message, or both gave the same multiset of rows (the same rows in the same order
// for runs that kept their order).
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

}  // namespace pelmanor::query_diff
