// Graphs of documents: the graph read straight from a JSON text is the graph of the document value read
// first, on random documents and damaged texts, and a damaged or too deep text takes no virtual ids.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cypher/value/value_json.h"
#include "cypher/value/virtual_ids.h"
#include "extended/procedures/document_graph.h"

namespace pelmanor {
namespace {

// The graph's debug form with every id counted from the graph's first one, so that graphs built at
// different times compare.
std::string relative_form(Value graph) {
    std::uint64_t first = UINT64_MAX;
    for (const Value& n : graph.as_map().find("nodes")->as_list()) first = std::min(first, n.as_node().id);
    for (Value& n : graph.mut_map().find("nodes")->mut_list()) n.mut_node().id -= first;
    for (Value& r : graph.mut_map().find("relationships")->mut_list()) {
        EdgeValue& e = r.mut_edge();
        e.id -= first;
        e.source -= first;
        e.target -= first;
    }
    return value_fmt_debug(graph);
}

std::string from_value(std::string_view text) {
    auto doc = value_from_json_text(text);
    if (!doc) return "semantic error: invalid JSON: " + doc.error().message;
    auto graph = document_graph_from_value(std::move(*doc));
    return graph ? relative_form(std::move(*graph)) : graph.error().to_string();
}

std::string from_text(std::string_view text) {
    auto graph = document_graph_from_json(text);
    return graph ? relative_form(std::move(*graph)) : graph.error().to_string();
}

// Random documents that favour what the graph makes of them: few keys, so that they repeat within an
// object and across objects, "type" holding texts and other things, lists mixing objects with other values,
// lists in lists, nulls, and keys whose upper case differs in length.
class DocumentMaker {
  public:
    explicit DocumentMaker(std::uint32_t seed) : rng_(seed) {}

    std::string document() {
        switch (pick(6)) {
            case 0: return scalar();
            case 1:
            case 2: return object(0);
            default: {
                std::string out = "[";
                const int n = pick(5);
                for (int i = 0; i < n; ++i) out += (i ? ", " : "") + (pick(4) ? object(0) : value(1));
                return out + "]";
            }
        }
    }

  private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

    std::string scalar() {
        static const std::vector<std::string> scalars = {
            "null", "true", "false", "0", "-7", "12345678901234", "18446744073709551615", "2.5", "-1e3",
            "\"\"", "\"Person\"", "\"a text long enough to leave the small buffer\"", "\"caf\\u00e9\"", "\"x\""};
        return scalars[static_cast<std::size_t>(pick(static_cast<int>(scalars.size())))];
    }

    std::string key() {
        static const std::vector<std::string> keys = {"type", "id", "a", "b", "A", "kids", "stra\xc3\x9f" "e",
                                                      "\xc3\xa9t\xc3\xa9", "z", ""};
        return keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
    }

    std::string value(int depth) {
        const int roll = pick(depth > 4 ? 3 : 10);
        if (roll < 3) return scalar();
        if (roll < 6) return object(depth + 1);
        std::string out = "[";
        const int n = pick(4);
        for (int i = 0; i < n; ++i) {
            out += i ? "," : "";
            const int element = pick(5);
            out += element == 0 ? object(depth + 1) : element == 1 ? value(depth + 1) : scalar();
        }
        return out + "]";
    }

    std::string object(int depth) {
        std::string out = "{";
        const int n = pick(depth > 4 ? 3 : 6);
        for (int i = 0; i < n; ++i) {
            out += i ? ", " : " ";
            out += fmt::format("\"{}\": {}", key(), pick(4) == 0 ? "\"T\"" : value(depth));
        }
        return out + " }";
    }

    std::mt19937 rng_;
};

const std::vector<std::string>& document_table() {
    static const std::vector<std::string> table = {
        R"({"id": 1, "type": "Person", "address": {"id": 2, "type": "Address", "city": "Oslo"}})",
        // Of a repeated key the last entry counts, whatever each entry holds.
        R"({"a": {"x": 1}, "a": 2})", R"({"a": 2, "a": {"x": 1}})", R"({"a": [{"x": 1}], "a": null})",
        R"({"a": [{"x": 1}], "a": [1, 2]})", R"({"a": [1, 2], "a": [{"x": 1}, 3]})", R"({"a": {"x": 1}, "a": []})",
        R"({"type": "A", "type": {"x": 1}})", R"({"type": {"x": 1}, "type": "B"})", R"({"a": 1, "a": null})",
        // Children follow their keys' byte order, list elements their list order; other list elements drop.
        R"({"b": {"id": 1}, "a": [{"id": 2}, 7, {"id": 3}], "B": {"id": 4}, "\u00e9": {"id": 5}})",
        R"({"k": [[{"x": 1}], {"y": 2}], "m": [[1, 2], [3]], "e": [], "o": {}})",
        R"([{"a": 1}, 3, [{"b": 2}], {"c": {"d": {"e": {}}}}, null])", R"("text")", "7", "[]", "{}",
    };
    return table;
}

TEST(DocumentGraph, TextAndValueGiveTheSameGraph) {
    for (const std::string& text : document_table()) EXPECT_EQ(from_text(text), from_value(text)) << text;

    DocumentMaker maker(20261214);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = maker.document();
        ASSERT_EQ(from_text(text), from_value(text)) << text;
    }
}

// The first relationship of the graph whose start or end is not the very record of the listed node with
// that id (a missing end, a copy or another node), or "" when every end is shared with the node list.
std::string unshared_end(const Value& graph) {
    std::map<NodeId, const NodeValue*> listed;
    for (const Value& n : graph.as_map().find("nodes")->as_list()) listed.emplace(n.as_node().id, &n.as_node());
    for (const Value& r : graph.as_map().find("relationships")->as_list()) {
        const EdgeValue& e = r.as_edge();
        const auto start = listed.find(e.source);
        const auto end = listed.find(e.target);
        if (start == listed.end() || end == listed.end() || e.source_node.get() != start->second ||
            e.target_node.get() != end->second)
            return value_fmt_debug(r);
    }
    return "";
}

TEST(DocumentGraph, EveryRelationshipSharesTheNodesItJoins) {
    std::vector<std::string> texts = document_table();
    DocumentMaker maker(5150);
    for (int i = 0; i < 500; ++i) texts.push_back(maker.document());
    std::size_t relationships = 0;
    for (const std::string& text : texts) {
        auto from_json = document_graph_from_json(text);
        ASSERT_TRUE(from_json) << text;
        EXPECT_EQ(unshared_end(*from_json), "") << text;
        relationships += from_json->as_map().find("relationships")->as_list().size();
        auto doc = value_from_json_text(text);
        ASSERT_TRUE(doc) << text;
        auto from_value = document_graph_from_value(std::move(*doc));
        ASSERT_TRUE(from_value) << text;
        EXPECT_EQ(unshared_end(*from_value), "") << text;
    }
    EXPECT_GT(relationships, texts.size());  // the documents do nest
}

TEST(DocumentGraph, DamagedTextsFailAlikeAndTakeNoIds) {
    std::vector<std::string> texts = {
        "", "{", "[", "{\"a\": ", "{\"a\" 1}", "{a: 1}", "[{\"a\": 1} {\"b\": 2}]", "{\"a\": [1, 2}",
        "{\"a\": {\"b\": 1}", "[{}, ]", "{\"a\": 1} x", "[{\"a\": \"\xff\"}]", "{\"a\": [{\"b\": tru}]}",
        std::string(kMaxJsonDepth + 1, '['), std::string(kMaxJsonDepth, '[') + "{}" + std::string(kMaxJsonDepth, ']'),
    };
    std::string deep;
    for (int i = 0; i <= kMaxJsonDepth; ++i) deep += "{\"c\": ";
    texts.push_back(deep + "1" + std::string(kMaxJsonDepth + 1, '}'));
    // Valid documents cut short or with one character changed, from the first character to the last.
    DocumentMaker maker(7);
    for (int i = 0; i < 300; ++i) {
        std::string text = maker.document();
        if (text.size() < 2) continue;
        const std::size_t at = static_cast<std::size_t>(i * 7919) % text.size();
        texts.push_back(i % 2 ? text.substr(0, at) : text.substr(0, at) + "}" + text.substr(at + 1));
    }
    for (const std::string& text : texts) {
        const std::string old_way = from_value(text);
        const std::uint64_t before = next_virtual_id();
        const std::string new_way = from_text(text);
        const std::uint64_t after = next_virtual_id();
        EXPECT_EQ(new_way, old_way) << text;
        if (new_way.starts_with("semantic error: invalid JSON: ")) {
            EXPECT_EQ(after, before + 1) << text;
        }
    }
}

TEST(DocumentGraph, DeepestDocumentsStillBuildAndHostileOnesFail) {
    // As deep as the reader allows: one chain of nodes, numbered root first.
    std::string text;
    for (int i = 1; i < kMaxJsonDepth; ++i) text += "{\"c\": ";
    text += "{}" + std::string(kMaxJsonDepth - 1, '}');
    auto graph = document_graph_from_json(text);
    ASSERT_TRUE(graph) << graph.error().to_string();
    const Value::List& nodes = graph->as_map().find("nodes")->as_list();
    const Value::List& relationships = graph->as_map().find("relationships")->as_list();
    ASSERT_EQ(nodes.size(), static_cast<std::size_t>(kMaxJsonDepth));
    ASSERT_EQ(relationships.size(), nodes.size() - 1);
    EXPECT_LT(nodes.back().as_node().id, nodes.front().as_node().id);
    EXPECT_EQ(relationships.back().as_edge().source, nodes.back().as_node().id);
    EXPECT_EQ(relationships.back().as_edge().edge_type, "C");
    // Far beyond the limit: the reader's error, not the end of the stack.
    std::string hostile;
    for (int i = 0; i < 1'000'000; ++i) hostile += "{\"c\":[";
    auto refused = document_graph_from_json(hostile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "semantic error: invalid JSON: nesting too deep at position 384");
}

}  // namespace
}  // namespace pelmanor
