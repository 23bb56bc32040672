// Node texts read by their numbers: a reader takes a kept column at its first read, lays one out only
// after many reads and over a graph large enough, answers absent nodes and leaves other kinds to the
// record, and lets the column go once the graph changes. Queries that test or count the texts of far nodes
// answer the same with the reads by number on and off, on one thread and on the pool.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "aggregation_test_util.h"
#include "core/graph/graph.h"
#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/eval/property_column.h"
#include "cypher/eval/text_column.h"
#include "cypher/parser/parser.h"
#include "cypher/value/value_text.h"
#include "cypher/exec/pipeline_tuning.h"

namespace pelmanor {
namespace {

struct NumberReadsScope {
    explicit NumberReadsScope(bool on) { set_text_number_reads(on); }
    ~NumberReadsScope() { set_text_number_reads(true); }
};

// Node i's value of "c": a few texts sharing prefixes, the empty text, non-ASCII texts, a text that looks
// like a date, an integer and the text of the same digits, a list, and no value at all.
std::optional<PropertyValue> mixed_city(std::uint64_t i) {
    switch (i % 13) {
        case 0: return std::nullopt;
        case 1: return PropertyValue(std::int64_t{7});
        case 2: return PropertyValue(std::string("7"));
        case 3: return PropertyValue(std::string(""));
        case 4: return PropertyValue(std::string("Ab"));
        case 5: return PropertyValue(std::string("Abc"));
        case 6: return PropertyValue(std::string("Abd"));
        case 7: return PropertyValue(std::string("Åsa"));
        case 8: return PropertyValue(std::string("né"));
        case 9: return PropertyValue(std::string("2020-01-01"));
        case 10: return PropertyValue(PropertyValue::List{PropertyValue(std::string("Ab"))});
        case 11: return PropertyValue(std::string("東京"));
        default: return PropertyValue(std::string("abc"));
    }
}

std::vector<NodeId> add_nodes(Graph& g, std::uint64_t n) {
    std::vector<NodeId> ids;
    for (std::uint64_t i = 0; i < n; ++i) {
        PropertyValue::Map props;
        props.emplace("g", PropertyValue(static_cast<std::int64_t>(i % 5)));
        if (std::optional<PropertyValue> v = mixed_city(i)) {
            // "t" holds the texts alone.
            if (v->kind() == PropertyKind::String) props.emplace("t", *v);
            props.emplace("c", std::move(*v));
        }
        auto id = g.create_node(std::vector<std::string>{"P"}, props);
        EXPECT_TRUE(id);
        ids.push_back(*id);
    }
    return ids;
}

TEST(TextNumberReader, TakesLaysOutAndLetsGoOfTheColumn) {
    Graph g;
    const std::vector<NodeId> ids = add_nodes(g, kColumnMinIds + 13);
    const InternId key = *g.interner().lookup("c");
    const std::uint64_t taken = text_columns_taken();
    TextNumberReader reader;
    // Nothing is kept: the reads before the kColumnAfterReads-th leave the node to its record.
    for (std::uint32_t r = 1; r < kColumnAfterReads; ++r) ASSERT_FALSE(reader.number(ids[4], key, g)) << r;
    const std::optional<std::uint32_t> ab = reader.number(ids[4], key, g);
    ASSERT_TRUE(ab);
    EXPECT_EQ(reader.column().text(*ab), "Ab");
    EXPECT_EQ(text_columns_taken(), taken + 1);
    EXPECT_EQ(reader.number(ids[0], key, g), std::optional<std::uint32_t>(TextColumn::kAbsent));
    EXPECT_FALSE(reader.number(ids[1], key, g)) << "an integer is left to the record";
    EXPECT_FALSE(reader.number(ids[10], key, g)) << "a list is left to the record";
    EXPECT_FALSE(reader.number(ids.back() + 5, key, g)) << "an id past the column is left to the record";
    for (std::size_t i : {2u, 3u, 5u, 6u, 7u, 8u, 9u, 11u, 12u}) {
        const auto number = reader.number(ids[i], key, g);
        ASSERT_TRUE(number) << i;
        EXPECT_EQ(PropertyValue(std::string(reader.column().text(*number))), *mixed_city(i)) << i;
    }
    // Another reader takes the kept column at its first read.
    TextNumberReader second;
    EXPECT_EQ(second.number(ids[4], key, g), ab);
    // A change lets it go: the changed node is read from its record.
    PropertyValue::Map changed;
    changed.emplace("c", PropertyValue(std::string("Lima")));
    ASSERT_TRUE(g.set_node_properties(ids[4], changed));
    EXPECT_FALSE(reader.number(ids[4], key, g));
    EXPECT_FALSE(second.number(ids[4], key, g));
    // Switched off, a new reader takes nothing.
    {
        NumberReadsScope off(false);
        TextNumberReader third;
        for (std::uint32_t r = 1; r <= kColumnAfterReads; ++r) ASSERT_FALSE(third.number(ids[5], key, g)) << r;
    }
}

// A compiled key run over blocks of rows gives each row its value or a code, and within an epoch a code
// stands for one value, texts by their numbers in the column the reader holds and literals apart from them;
// after the texts change the reader takes another column, numbered anew, and the epoch moves on.
TEST(TextNumberReader, BlockCodesStandForOneValueWithinAnEpoch) {
    Graph g;
    const std::vector<NodeId> ids = add_nodes(g, kColumnMinIds + 13);
    auto expr = parse_expression("CASE WHEN n.g > 1 THEN n.c WHEN n.g = 1 THEN 'Abc' ELSE n.g END");
    ASSERT_TRUE(expr);
    Frame frame;
    frame_add_variable(frame, "n", VarKind::Any);
    CompiledPredicate compiled(*expr, true);
    auto outcome = [](const CypherResult<Value>& r) {
        return r ? display_value(*r) + " :: " + std::string(value_type_name(*r)) : "error: " + r.error().to_string();
    };
    std::map<std::uint64_t, std::string> meaning;  // of the codes met in the epoch
    std::uint64_t epoch = compiled.code_epoch();
    std::size_t coded_texts = 0;
    auto run_all = [&] {
        constexpr std::size_t kBlock = 256;
        for (std::size_t from = 0; from < ids.size(); from += kBlock) {
            std::vector<Row> rows;
            for (std::size_t i = from; i < std::min(ids.size(), from + kBlock); ++i) {
                rows.push_back(row_acquire(frame.width()));
                rows.back()[0] = Slot::node_ref(ids[i]);
            }
            std::vector<Value> out(rows.size());
            std::vector<std::uint64_t> codes(rows.size(), 7);
            ASSERT_TRUE(compiled.evaluate_rows(rows, g, frame, out.data(), 1, codes.data()));
            if (compiled.code_epoch() != epoch) {
                meaning.clear();
                epoch = compiled.code_epoch();
            }
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const bool coded = codes[i] != CompiledPredicate::kNoCode;
                const std::string got = outcome(coded ? compiled.block_value(i) : out[i]);
                ASSERT_EQ(got, outcome(eval_expr(*expr, rows[i], g, frame))) << from + i;
                if (!coded) continue;
                coded_texts += got.ends_with(":: STRING");
                const auto [it, fresh] = meaning.emplace(codes[i], got);
                ASSERT_EQ(it->second, got) << "code " << codes[i] << " of row " << from + i;
            }
        }
    };
    // The first passes read records until the columns are laid out.
    for (int pass = 0; pass < 4; ++pass) run_all();
    EXPECT_GT(coded_texts, ids.size() / 4);
    const std::uint64_t first_epoch = compiled.code_epoch();
    // New texts on many nodes, one before every other in order: numbered anew, each number may stand for
    // another text.
    for (std::size_t i = 2; i < ids.size(); i += 13) {
        PropertyValue::Map changed;
        changed.emplace("g", PropertyValue(static_cast<std::int64_t>(i % 5)));
        changed.emplace("c", PropertyValue(std::string(i % 2 == 0 ? "Aa" : "zz")));
        ASSERT_TRUE(g.set_node_properties(ids[i], changed));
    }
    // A reader lays a column out once; after a change it takes those another reader lays out.
    for (const char* name : {"g", "c"})
        ASSERT_NE(PropertyColumn::kept_for_nodes(g, *g.interner().lookup(name), true), nullptr);
    ASSERT_NE(TextColumn::kept_for_nodes(g, *g.interner().lookup("c")), nullptr);
    coded_texts = 0;
    for (int pass = 0; pass < 4; ++pass) run_all();
    EXPECT_GT(coded_texts, ids.size() / 4);
    EXPECT_GT(compiled.code_epoch(), first_epoch);
}

// Readers of a few reads each (one per batch of rows) add their reads up: once the sum passes the mark, the
// next reader lays the column out at its first read. A copy of a reader adds nothing of the reads.
TEST(TextNumberReader, ShortReadersAddTheirReadsUp) {
    Graph g;
    const std::vector<NodeId> ids = add_nodes(g, kColumnMinIds + 29);
    const InternId key = *g.interner().lookup("c");
    const std::uint32_t each = kColumnDemandStep - 24;
    std::uint64_t sum = 0;
    for (int reader_number = 0; sum + 1 < kColumnAfterReads; ++reader_number) {
        TextNumberReader reader;
        for (std::uint32_t r = 0; r < each; ++r) ASSERT_FALSE(reader.number(ids[4], key, g)) << reader_number;
        // Copies start afresh and go without adding anything.
        std::vector<TextNumberReader> copies(3, reader);
        TextNumberReader assigned;
        assigned = reader;
        sum += each;
    }
    TextNumberReader last;
    const std::optional<std::uint32_t> ab = last.number(ids[4], key, g);
    ASSERT_TRUE(ab);
    EXPECT_EQ(last.column().text(*ab), "Ab");
}

TEST(TextNumberReader, NoColumnOverFewNodes) {
    Graph g;
    const std::vector<NodeId> ids = add_nodes(g, 1000);
    const InternId key = *g.interner().lookup("c");
    TextNumberReader reader;
    for (std::uint32_t r = 1; r <= kColumnAfterReads + kColumnLookAgainReads; ++r)
        ASSERT_FALSE(reader.number(ids[4], key, g)) << r;
}

// Node i -> i*7+1 and i*13+5 (mod n): every node is met as a far node twice.
void add_edges(Graph& g, const std::vector<NodeId>& ids) {
    const std::size_t n = ids.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t to : {(i * 7 + 1) % n, (i * 13 + 5) % n})
            ASSERT_TRUE(g.create_edge(ids[i], ids[to], "R", PropertyValue::Map{}));
}

const std::vector<std::string> kFarTextQueries = {
    "MATCH (a:P)-[:R]->(b) RETURN a.g AS g, count(DISTINCT b.c) AS x, count(b.c) AS y ORDER BY g",
    "MATCH (a:P)<-[:R]-(b) RETURN a.g AS g, count(DISTINCT b.c) AS x ORDER BY g",
    "MATCH (a:P)-[:R]->(b) RETURN a.g % 2 AS g, count(DISTINCT b.c) AS x, count(DISTINCT a.c) AS y, "
    "count(DISTINCT b.g) AS z ORDER BY g",
    "MATCH (a:P)-[:R]->(b)-[:R]->(c) WHERE a.g = 3 RETURN c.g AS g, count(DISTINCT b.c) AS x ORDER BY g",
    "MATCH (a:P)-[r:R]->(b) RETURN CASE WHEN b.g > 2 THEN b.c ELSE 'low' END AS k, count(DISTINCT b.c) AS x "
    "ORDER BY k",
    "MATCH (a:P)-[:R]->(b) WHERE b.c = 'Abc' RETURN a.g AS g, count(*) AS n ORDER BY g",
    "MATCH (a:P)-[:R]->(b) WHERE b.c <> 'Ab' RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) WHERE b.c < 'Abd' RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) WHERE b.c STARTS WITH 'Ab' RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) WHERE b.c ENDS WITH '' AND a.g = 1 RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) WHERE b.c CONTAINS 'é' OR b.c = '7' RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) WHERE toLower(b.t) CONTAINS 'a' RETURN a.g AS g, count(*) AS n ORDER BY g",
    "MATCH (a:P)-[:R]->(b) WHERE toUpper(b.t) STARTS WITH 'ÅS' RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) WHERE NOT toLower(b.t) = 'abc' AND b.t <> '' RETURN count(*) AS n",
    // An integer under the key: the case function fails, with the text path as without.
    "MATCH (a:P)-[:R]->(b) WHERE toLower(b.c) CONTAINS 'a' RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) RETURN b.c = 'Ab' AS t, count(*) AS n ORDER BY t",
    // Chains of string functions of a far node's text, in keys, projections and filters.
    "MATCH (a:P)-[:R]->(b)-[:R]->(c) RETURN toUpper(substring(c.t, 0, 2)) AS k, count(*) AS n ORDER BY k",
    "MATCH (a:P)-[:R]->(b) RETURN a.g AS g, toLower(b.t) AS k, size(b.t) AS s, count(*) AS n ORDER BY g, k",
    "MATCH (a:P)-[:R]->(b) RETURN trim(replace(b.t, 'b', ' b ')) AS k, left(b.t, 1) AS l, right(b.t, 2) AS r, "
    "reverse(b.t) AS v, count(*) AS n ORDER BY k, l, r, v",
    "MATCH (a:P)-[:R]->(b) RETURN split(b.t, 'b') AS k, count(*) AS n ORDER BY k",
    "MATCH (a:P)-[:R]->(b) WHERE size(toUpper(b.t)) > 2 AND a.g < 3 RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) RETURN collect(DISTINCT toUpper(substring(b.t, 1))) AS k",
    // Another kind under the key, or constants the function refuses: the call fails as it does on the
    // records.
    "MATCH (a:P)-[:R]->(b) RETURN size(b.c) AS k, count(*) AS n ORDER BY k",
    "MATCH (a:P)-[:R]->(b) RETURN toUpper(substring(b.c, 0, 2)) AS k, count(*) AS n ORDER BY k",
    "MATCH (a:P)-[:R]->(b) RETURN left(b.t, -1) AS k, count(*) AS n",
};

// The queries of kFarTextQueries that fail.
bool fails(const std::string& q) {
    for (const char* part : {"toLower(b.c)", "substring(b.c", "size(b.c)", "left(b.t, -1)"})
        if (q.find(part) != std::string::npos) return true;
    return false;
}

TEST(TextNumbers, FarNodeTextsAnswerAsTheirRecords) {
    Graph g;
    const std::vector<NodeId> ids = add_nodes(g, kColumnMinIds + 4000);
    add_edges(g, ids);
    for (const std::string& q : kFarTextQueries) {
        exec_test::Strings plain;
        {
            NumberReadsScope off(false);
            ScopedPipelineTuning serial(PipelineTuning{.enabled = false});
            plain = aggregation_test::run_query(q, g);
        }
        ASSERT_FALSE(plain.empty()) << q;
        EXPECT_EQ(plain[0].starts_with("error"), fails(q)) << q << ": " << plain[0];
        const std::uint64_t taken = text_columns_taken();
        {
            ScopedPipelineTuning serial(PipelineTuning{.enabled = false});
            EXPECT_EQ(aggregation_test::run_query(q, g), plain) << "one thread: " << q;
        }
        EXPECT_EQ(aggregation_test::run_query(q, g), plain) << "pool: " << q;
        {
            ScopedPipelineTuning small_chunks(PipelineTuning{.min_seeds = 1, .threads = 4, .chunk_seeds = 1000});
            EXPECT_EQ(aggregation_test::run_query(q, g), plain) << "small chunks: " << q;
        }
        EXPECT_GT(text_columns_taken(), taken) << "no reader took the numbered texts: " << q;
    }
}

// A column laid out by pieces side by side numbers each text as one walk over the ids would, by the order
// of first appearance, whatever the number of threads.
TEST(TextColumn, NumbersDoNotDependOnTheThreads) {
    constexpr std::uint64_t kNodes = 3 * (std::uint64_t{1} << 16) + 1234;
    // Texts met first in every piece, some of them met again in later pieces, and a few other values.
    auto text_of = [](std::uint64_t i) -> std::optional<PropertyValue> {
        if (i % 101 == 0) return std::nullopt;
        if (i % 103 == 0) return PropertyValue(static_cast<std::int64_t>(i));
        const std::uint64_t piece = i >> 16;
        return PropertyValue(fmt::format("w{}x{}", (i * 7919) % (piece + 1), i % (300 + 50 * piece)));
    };
    std::vector<std::shared_ptr<const TextColumn>> columns;
    for (const int threads : {1, 4}) {
        Graph g;
        for (std::uint64_t i = 0; i < kNodes; ++i) {
            PropertyValue::Map props;
            if (std::optional<PropertyValue> v = text_of(i)) props.emplace("c", std::move(*v));
            ASSERT_TRUE(g.create_node(std::vector<std::string>{"P"}, props));
        }
        const InternId key = *g.interner().lookup("c");
        tbb::task_arena arena(threads);
        std::shared_ptr<const TextColumn> column;
        arena.execute([&] { column = TextColumn::kept_for_nodes(g, key); });
        ASSERT_NE(column, nullptr) << threads;
        columns.push_back(column);
    }
    std::map<std::string, std::uint32_t> expected;
    for (std::uint64_t i = 0; i < kNodes; ++i) {
        const std::optional<PropertyValue> v = text_of(i);
        for (const auto& column : columns) {
            const std::uint32_t number = column->number(i);
            if (!v) {
                ASSERT_EQ(number, TextColumn::kAbsent) << i;
            } else if (v->kind() != PropertyKind::String) {
                ASSERT_EQ(number, TextColumn::kOther) << i;
            } else {
                const std::string& text = v->as_string();
                const auto [it, added] = expected.try_emplace(text, static_cast<std::uint32_t>(expected.size() + 2));
                ASSERT_EQ(number, it->second) << i << " " << text;
                ASSERT_EQ(column->text(number), text) << i;
            }
        }
    }
    EXPECT_EQ(columns[0]->size(), expected.size() + 2);
    EXPECT_EQ(columns[1]->size(), expected.size() + 2);
}

// Too many distinct texts to number: every read goes to the record, with the same answers.
TEST(TextNumbers, TooManyTextsAnswerFromTheRecords) {
    Graph g;
    std::vector<NodeId> ids;
    std::set<std::string> texts;
    for (std::uint64_t i = 0; i < TextColumn::kMaxTexts + TextColumn::kMaxTexts / 4; ++i) {
        const std::string text = i % 10 == 0 ? std::string("Ab") : "t" + std::to_string(i);
        texts.insert(text);
        PropertyValue::Map props;
        props.emplace("c", PropertyValue(text));
        auto id = g.create_node(std::vector<std::string>{"P"}, props);
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    add_edges(g, ids);
    for (const std::string q : {"MATCH (a:P)-[:R]->(b) RETURN count(DISTINCT b.c) AS x",
                                "MATCH (a:P)-[:R]->(b) WHERE b.c STARTS WITH 'Ab' RETURN count(*) AS n"}) {
        exec_test::Strings plain;
        {
            NumberReadsScope off(false);
            plain = aggregation_test::run_query(q, g);
        }
        const std::uint64_t taken = text_columns_taken();
        EXPECT_EQ(aggregation_test::run_query(q, g), plain) << q;
        EXPECT_EQ(text_columns_taken(), taken) << q;
    }
    // Every node is a far node.
    EXPECT_EQ(aggregation_test::run_query("MATCH (a:P)-[:R]->(b) RETURN count(DISTINCT b.c) AS x", g),
              exec_test::Strings{std::to_string(texts.size())});
}

}  // namespace
}  // namespace pelmanor
