// The random graphs and result texts of the query-engine differential tests.

#include "query_diff_util.h"

#include <cstdlib>

namespace pelmanor::query_diff {

// All draws come from one generator in a fixed order, so the same arguments give the same graph,
// and an added draw changes everything after it. The graph must start empty, as edges use ids 0 to
// nodes - 1, and nodes must be positive when edges are wanted, since pick(0) divides by zero.
void build_random_graph(Graph& g, std::uint64_t seed, int nodes, int edges) {
    std::mt19937_64 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    const auto random_value = [&]() -> std::optional<PropertyValue> {
        switch (pick(7)) {
            case 0: return std::nullopt;
            // Gives 0, 0.5, 1, 1.5 or 2, so some floats equal an integer property in value while
            // differing in kind.
            case 1: return PropertyValue(static_cast<double>(pick(5)) / 2.0);
            case 2: return PropertyValue(std::string(1, static_cast<char>('a' + pick(3))));
            case 3: return PropertyValue(pick(2) == 0);
            case 4: return PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{pick(3)})});
            // Draws 5 and 6 both land here, making integers from -2 to 3 the most frequent kind.
            default: return PropertyValue(static_cast<std::int64_t>(pick(6) - 2));
        }
    };
    const std::vector<std::vector<std::string>> label_sets = {{}, {"A"}, {"B"}, {"A", "B"}};
    for (int i = 0; i < nodes; ++i) {
        PropertyValue::Map props;
        if (auto v = random_value()) props.emplace("k", *v);
        if (auto v = random_value()) props.emplace("j", *v);
        if (!g.create_node(label_sets[static_cast<std::size_t>(pick(4))], props)) std::abort();
    }
    for (int i = 0; i < edges; ++i) {
        PropertyValue::Map props;
        if (pick(3) == 0) props.emplace("w", PropertyValue(static_cast<std::int64_t>(pick(4))));
        // emplace keeps an existing entry, so the string is dropped when the edge already has an
        // integer w.
        if (pick(5) == 0) props.emplace("w", PropertyValue(std::string("x")));
        const NodeId a = static_cast<NodeId>(pick(nodes));
        // One edge in six is made a self-loop on purpose; others can still arise when both draws
        // pick the same node.
        const NodeId b = pick(6) == 0 ? a : static_cast<NodeId>(pick(nodes));
        if (!g.create_edge(a, b, pick(2) == 0 ? "T" : "U", props)) std::abort();
    }
}

std::string random_integer_comparison(std::mt19937_64& rng) {
    static const std::vector<std::string> ops = {"=", "<>", "<", "<=", ">", ">="};
    const std::string prop = std::string("n.") + (rng() % 2 == 0 ? "k" : "j");
    const std::string op = ops[rng() % ops.size()];
    // The cast to int comes before the subtraction because the draw is unsigned: a draw of 1 must
    // give -1, not wrap round to a huge number.
    const std::string lit = std::to_string(static_cast<int>(rng() % 6) - 2);
    // The operator is not mirrored when the literal comes first, so -1 < n.k is a different test
    // from n.k < -1.
    return rng() % 3 == 0 ? lit + " " + op + " " + prop : prop + " " + op + " " + lit;
}

// Rows keep their given order, and a row without columns still yields an empty text, so the number
// of texts always equals the number of rows.
std::vector<std::string> table_texts(const std::vector<std::vector<Value>>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) line += " | ";
            display_value(row[i], line);
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace pelmanor::query_diff
