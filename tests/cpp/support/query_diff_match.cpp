// The random MATCH queries and the query runner of the query-engine differential tests.

#include "query_diff_match.h"

#include <algorithm>

namespace pelmanor::query_diff {

// The name lists start afresh for each query while the generator runs on from call to call. The
// parts must be built before the WHERE and RETURN, because they fill the lists from which those
// two draw.
std::string MatchQueryGenerator::next() {
    nodes_.clear();
    rels_.clear();
    std::string q = "MATCH ";
    const int parts = 1 + static_cast<int>(rng_() % 3);
    for (int p = 0; p < parts; ++p) {
        if (p > 0) q += ", ";
        q += part();
    }
    // Three queries in four get a WHERE. Depth 2 allows at most two levels of AND or OR, so up to
    // four atoms.
    if (rng_() % 4 != 0) q += " WHERE " + condition(2);
    q += " RETURN ";
    // A reused node name is stored only once, so no column is returned twice. The list is never
    // empty, since every part starts with a node.
    std::vector<std::string> out = nodes_;
    out.insert(out.end(), rels_.begin(), rels_.end());
    for (std::size_t i = 0; i < out.size(); ++i) q += (i ? ", " : "") + out[i];
    return q;
}

std::string MatchQueryGenerator::node() {
    std::string name;
    // About one node in five repeats an earlier name, which joins two parts or closes a loop, as
    // in (n0)-[r0]->(n0). The repeat is not stored again, so the list size stays the number for
    // the next new name.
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

std::string MatchQueryGenerator::rel() {
    // Relationship names are always new, unlike node names, so no relationship variable is bound
    // twice in a query.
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

std::string MatchQueryGenerator::part() {
    std::string text = node();
    // Zero hops gives a lone node; two give a chain such as (n0)-[r0]->(n1)<-[r1]-(n2).
    const int hops = static_cast<int>(rng_() % 3);
    for (int h = 0; h < hops; ++h) text += rel() + node();
    return text;
}

std::string MatchQueryGenerator::variable() {
    // A query without hops has no relationships, and the check avoids a modulo by zero. The node
    // list needs no check, as conditions are built only after the parts.
    if (!rels_.empty() && rng_() % 5 == 0) return rels_[rng_() % rels_.size()];
    return nodes_[rng_() % nodes_.size()];
}

// The values are few and overlap those of build_random_graph (small integers, halves, the letters
// a to c), so comparisons often find a match. Writing 2 as 2.0 also sets integers against floats.
std::string MatchQueryGenerator::literal() {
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

std::string MatchQueryGenerator::operand() {
    const auto& keys = shape_.keys;
    if (rng_() % 3 == 0) return literal();
    return variable() + "." + keys[rng_() % keys.size()];
}

std::string MatchQueryGenerator::atom() {
    static const char* kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    switch (rng_() % 9) {
        case 0:
        case 1:
        case 2:
            return operand() + " " + kOps[rng_() % 6] + " " + operand();
        case 3:
            // Label checks draw from the node names only, not through variable(), which may give a
            // relationship.
            return nodes_[rng_() % nodes_.size()] + ":" + shape_.labels[rng_() % shape_.labels.size()];
        case 4:
            // A bare literal may be a number or string as well as a Boolean or null, so a
            // condition is not always of Boolean kind.
            return literal();
        case 5:
            return operand() + " IS NULL";
        case 6:
            return literal() + " " + kOps[rng_() % 6] + " " + literal();
        case 7:
            return operand() + " = " + operand();
        default:
            // This recursion has no depth limit but goes on with a chance of only one in nine at
            // each level.
            return "NOT (" + atom() + ")";
    }
}

std::string MatchQueryGenerator::condition(int depth) {
    if (depth == 0 || rng_() % 3 == 0) return atom();
    const char* op = rng_() % 3 == 0 ? " OR " : " AND ";
    // The parentheses fix the grouping, so the text parses to the tree drawn here whatever the
    // precedence of AND and OR.
    return "(" + condition(depth - 1) + op + condition(depth - 1) + ")";
}

RunOutcome run_query(std::string_view text, GraphView& graph, const PlanTransform& transform, bool in_order) {
    RunOutcome out;
    auto statement = parse_query(text);
    if (!statement) {
        // The stage prefix makes a parse or plan failure differ from an execution failure with the
        // same message when two runs are compared.
        out.error = "parse: " + statement.error().to_string();
        return out;
    }
    const IndexCatalog catalog = IndexCatalog::from_graph(graph);
    auto plan = plan_statement(*statement, catalog);
    if (!plan) {
        out.error = "plan: " + plan.error().to_string();
        return out;
    }
    // An empty std::function tests false, and the plan then runs as the planner made it.
    Plan p = transform ? transform(std::move(*plan), graph, catalog) : std::move(*plan);
    auto rs = execute_plan(p, graph);
    if (!rs) {
        out.error = rs.error().to_string();
        return out;
    }
    out.ok = true;
    out.rows = table_texts(rs->rows);
    // Sorting drops the row order but keeps duplicates, so a row returned twice by one run and
    // once by the other still shows as a difference.
    if (!in_order) std::sort(out.rows.begin(), out.rows.end());
    return out;
}

::testing::AssertionResult compare_runs(const RunOutcome& a, const RunOutcome& b) {
    // A failed run has no rows and a successful one no error text, so comparing all three fields
    // covers both outcomes.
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
