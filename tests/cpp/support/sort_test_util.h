#pragma once
// Graphs for the sort tests: nodes whose sort keys mix integers (extremes included), texts (empty, with a
// zero byte, long ones sharing their first eight bytes, non-ASCII) and absent values.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/operators/sort.h"

namespace pelmanor::sort_test {

// The general sort for the life of the object: the key array and the in-place heads switched off.
struct GeneralSort {
    GeneralSort() {
        set_sort_key_array(false);
        set_sort_stored_top(false);
    }
    ~GeneralSort() {
        set_sort_key_array(true);
        set_sort_stored_top(true);
    }
};

inline PropertyValue random_key(std::mt19937_64& rng) {
    static const std::vector<std::string> texts = {
        "", "a", "ab", std::string("ab\0", 3), "abcdefgh", "abcdefghi", "abcdefgh\x01", "abcdefghij",
        "abcdefgg-long-tail", "Émile", "Zoë", "zz", "abcdefgh-zz", "b",
    };
    switch (rng() % 8) {
        case 0: return PropertyValue(std::numeric_limits<std::int64_t>::min() + static_cast<std::int64_t>(rng() % 3));
        case 1: return PropertyValue(std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(rng() % 3));
        case 2:
        case 3: return PropertyValue(static_cast<std::int64_t>(rng() % 21) - 10);
        default: return PropertyValue(texts[rng() % texts.size()]);
    }
}

// n nodes :V {a, b, c, i, t, f}: a and b mixed (absent on some), c an integer, i the creation index, t a
// text (of one kind on every node, many sharing their first eight bytes), f a float (NaN, both zeros,
// infinity), a boolean, an integer, a text or absent; with `one_float`, one node's b is a float.
inline void fill(Graph& g, int n, std::uint64_t seed, bool one_float) {
    static const std::vector<std::string> texts = {"", "ab", std::string("ab\0", 3), "abcdefgh", "abcdefghi",
                                                   "abcdefgh\x01", "abcdefgh-tail", "abcdefgg", "Zoë", "zz"};
    std::mt19937_64 rng(seed);
    std::mt19937_64 text_rng(seed + 1);
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        if (rng() % 9 != 0) props.emplace("a", random_key(rng));
        if (rng() % 7 != 0) props.emplace("b", random_key(rng));
        props.emplace("c", PropertyValue(static_cast<std::int64_t>(rng() % 5)));
        props.emplace("i", PropertyValue(static_cast<std::int64_t>(i)));
        props.emplace("t", PropertyValue(texts[text_rng() % texts.size()]));
        switch (text_rng() % 6) {
            case 0: break;
            case 1: props.emplace("f", PropertyValue(std::numeric_limits<double>::quiet_NaN())); break;
            case 2: props.emplace("f", PropertyValue(text_rng() % 2 == 0 ? -0.0 : 0.0)); break;
            case 3: props.emplace("f", PropertyValue(text_rng() % 2 == 0 ? 1.5 : -std::numeric_limits<double>::infinity())); break;
            case 4: props.emplace("f", PropertyValue(text_rng() % 2 == 0)); break;
            default: props.emplace("f", random_key(text_rng)); break;
        }
        if (one_float && i == n / 2) props.insert_or_assign("b", PropertyValue(2.5));
        ASSERT_TRUE(g.create_node(std::vector<std::string>{"V"}, props));
    }
}

}  // namespace pelmanor::sort_test
