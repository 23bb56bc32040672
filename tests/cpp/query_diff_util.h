#pragma once
// Shared pieces of the query-engine differential tests: random property graphs built through the graph
// API, and result tables as text, so that two ways of answering the same query can be compared.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/exec/result_set.h"
#include "cypher/value/value_text.h"

namespace pelmanor::query_diff {

// Nodes with labels from {A, B} and properties k and j whose kinds vary (integers, floats, strings, lists,
// booleans or absent); relationships of types T and U between random nodes, self-loops and parallel ones
// included, some with an integer or string property w.
inline void build_random_graph(Graph& g, std::uint64_t seed, int nodes, int edges) {
    std::mt19937_64 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    const auto random_value = [&]() -> std::optional<PropertyValue> {
        switch (pick(7)) {
            case 0: return std::nullopt;
            case 1: return PropertyValue(static_cast<double>(pick(5)) / 2.0);
            case 2: return PropertyValue(std::string(1, static_cast<char>('a' + pick(3))));
            case 3: return PropertyValue(pick(2) == 0);
            case 4: return PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{pick(3)})});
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
        if (pick(5) == 0) props.emplace("w", PropertyValue(std::string("x")));
        const NodeId a = static_cast<NodeId>(pick(nodes));
        const NodeId b = pick(6) == 0 ? a : static_cast<NodeId>(pick(nodes));
        if (!g.create_edge(a, b, pick(2) == 0 ? "T" : "U", props)) std::abort();
    }
}

// A comparison of n.k or n.j with a small integer literal, the property on either side.
inline std::string random_integer_comparison(std::mt19937_64& rng) {
    static const std::vector<std::string> ops = {"=", "<>", "<", "<=", ">", ">="};
    const std::string prop = std::string("n.") + (rng() % 2 == 0 ? "k" : "j");
    const std::string op = ops[rng() % ops.size()];
    const std::string lit = std::to_string(static_cast<int>(rng() % 6) - 2);
    return rng() % 3 == 0 ? lit + " " + op + " " + prop : prop + " " + op + " " + lit;
}

// One text per row: the display texts of its values, separated by " | ".
inline std::vector<std::string> table_texts(const std::vector<std::vector<Value>>& rows) {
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
