// The property-reading fast paths of whole-label queries against the general paths: grouping by a key
// computed from one property, string tests on the stored text, and the head of a limited sort picked from
// the stored keys. Random graphs mix the kinds under each key (an integer on some nodes, a string or a
// float on others, absent, lists), and writes, deletions and rollbacks come between the reads of one
// transaction; every answer, order and error text included, must be the same with the paths on and off.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "aggregation_test_util.h"
#include "cypher/aggregation/column_key.h"
#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/aggregation/node_batch_aggregation.h"
#include "cypher/aggregation/node_columns.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/node_filter.h"
#include "cypher/operators/sort.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using session_test::run_text;

void set_paths(bool on) {
    set_computed_column_keys(on);
    set_column_record_walk(on);
    set_tallied_groups(on);
    set_filter_text_path(on);
    set_sort_stored_top(on);
}

struct PathsOff {
    PathsOff() { set_paths(false); }
    ~PathsOff() { set_paths(true); }
};

// What the paths answer, and what the general paths answer (the other fast paths off as well).
struct BothWays {
    std::string fast;
    std::string general;
};

BothWays both_ways(WriteTransaction& tx, const std::string& query) {
    BothWays out;
    out.fast = run_text(tx, query);
    PathsOff off;
    set_aggregation_fast_paths(false);
    set_filter_integer_path(false);
    out.general = run_text(tx, query);
    set_aggregation_fast_paths(true);
    set_filter_integer_path(true);
    return out;
}

void expect_same(WriteTransaction& tx, const std::string& query) {
    const BothWays b = both_ways(tx, query);
    EXPECT_EQ(b.fast, b.general) << query;
}

// A value of mixed kind for a key: mostly `usual`, sometimes absent or null, and when `mixed` another
// kind or a list (a column of one kind takes the integer runs, a mixed one the general cells).
std::string random_value(std::mt19937_64& rng, const std::string& usual, bool mixed) {
    switch (rng() % (mixed ? 10 : 6)) {
        case 0: return "";  // absent
        case 1: return "null";
        case 2: return std::to_string(static_cast<int>(rng() % 90)) + ".5";
        case 3: return "[1, 2]";
        case 4: return std::to_string(static_cast<int>(rng() % 90));
        default: return usual;
    }
}

const std::vector<std::string> kNames = {"'Abe'",    "'Ab'",       "'abson'", "'Robson'", "''",
                                         "'Émile'",  "'Zoë Sonja'", "'ab'",    "'Son'",    "'née'"};

std::string random_person(std::mt19937_64& rng, bool mixed) {
    std::string props;
    const auto add = [&](const std::string& key, const std::string& value) {
        if (value.empty()) return;
        props += (props.empty() ? "" : ", ") + key + ": " + value;
    };
    add("age", random_value(rng, std::to_string(static_cast<int>(rng() % 80) - 5), mixed));
    add("name", random_value(rng, kNames[rng() % kNames.size()], mixed));
    add("id", mixed && rng() % 8 == 0 ? kNames[rng() % kNames.size()] : std::to_string(static_cast<int>(rng() % 40)));
    return "CREATE (:P {" + props + "})";
}

// Queries over every :P node that the paths take, and shapes around them.
std::vector<std::string> probe_queries(std::mt19937_64& rng) {
    static const std::vector<std::string> keys = {
        "p.age / 10", "p.age % 7", "-p.age", "p.age * 2 + 1", "(p.age - 3) / 4", "p.age / 2.5",
        "p.age ^ 2", "p.age / 0", "p.age + 9223372036854775800", "p.id / 3",
    };
    static const std::vector<std::string> aggregates = {
        "count(*)", "avg(p.age)", "sum(p.age)", "min(p.age)", "max(p.id)", "count(p.name)",
    };
    static const std::vector<std::string> tests = {"CONTAINS", "STARTS WITH", "ENDS WITH", "=", "<>"};
    static const std::vector<std::string> parts = {"'son'", "'Ab'", "''", "'é'", "'e'", "'Son'", "'ab'"};
    static const std::vector<std::string> orders = {
        "p.name, p.id", "p.name DESC, p.id", "p.id DESC", "p.age, p.name DESC", "p.name", "p.id, p.age DESC",
    };
    const auto pick = [&](const std::vector<std::string>& pool) { return pool[rng() % pool.size()]; };
    std::vector<std::string> out;
    const std::string key = pick(keys);
    out.push_back("MATCH (p:P) RETURN " + key + " AS bucket, " + pick(aggregates) + " AS a, count(*) AS c ORDER BY bucket");
    out.push_back("MATCH (p:P) RETURN " + key + " AS k, " + pick(aggregates) + " AS a");
    out.push_back("MATCH (p:P) WHERE p.age > 10 RETURN " + key + " AS k, count(*) AS c");
    out.push_back("MATCH (p:P) RETURN " + key + " AS k, p.id AS i, " + pick(aggregates) + " AS a");
    const std::string test = "p.name " + pick(tests) + " " + pick(parts);
    out.push_back("MATCH (p:P) WHERE " + test + " RETURN count(*)");
    out.push_back("MATCH (p:P) WHERE " + test + " RETURN p.id, p.name");
    out.push_back("MATCH (p:P) WHERE p.id " + pick(tests) + " " + pick(parts) + " RETURN p.name");
    out.push_back("MATCH (p:P) WHERE " + pick(parts) + " = p.name RETURN p.id");
    const std::string limit = std::to_string(1 + rng() % 12);
    out.push_back("MATCH (p:P) RETURN p.id, p.name ORDER BY " + pick(orders) + " LIMIT " + limit);
    out.push_back("MATCH (p:P) RETURN p.id, p.name, p.age ORDER BY " + pick(orders) + " SKIP 2 LIMIT " + limit);
    out.push_back("MATCH (p:P) RETURN p.id, p.name, p.age ORDER BY " + pick(orders));
    return out;
}

// Random writes of one transaction: property changes to other kinds, removals, deletions, new nodes.
std::string random_write(std::mt19937_64& rng, bool mixed) {
    const std::string at = std::to_string(static_cast<int>(rng() % 40));
    switch (rng() % 6) {
        case 0: return "MATCH (p:P) WHERE id(p) % 7 = " + std::to_string(rng() % 7) + " SET p.age = " + (mixed ? "'old'" : "id(p) * 3");
        case 1: return "MATCH (p:P) WHERE p.id = " + at + " REMOVE p.name";
        case 2: return "MATCH (p:P) WHERE p.id = " + at + " DETACH DELETE p";
        case 3: return "MATCH (p:P) WHERE p.id = " + at + " SET p.name = 'Abson', p.age = 41";
        case 4: return random_person(rng, mixed);
        default: return "MATCH (p:P) WHERE p.id = " + at + " SET p.id = 'Robson'";
    }
}

TEST(PropertyColumnPaths, RandomGraphsWritesAndRollbacksAgreeWithTheGeneralPaths) {
    const auto fast_aggregations = aggregation_fast_path_answers();
    const auto text_rows = filter_text_path_rows();
    const auto sort_heads = sort_stored_top_answers();
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        std::mt19937_64 rng(seed * 104729);
        const bool mixed = seed % 2 == 0;
        SharedGraphState state{Graph()};
        auto tx = WriteTransaction::begin(state);
        // Over the sorts' and the chunked scans' thresholds, so the paths are taken.
        const int nodes = 80 + static_cast<int>(rng() % 120);
        for (int i = 0; i < nodes; ++i) ASSERT_EQ(run_text(*tx, random_person(rng, mixed)), "") << seed;
        for (int round = 0; round < 4; ++round) {
            for (const std::string& q : probe_queries(rng)) expect_same(*tx, q);
            const auto mark = tx->mark_statement();
            for (int w = 0; w < 3; ++w) run_text(*tx, random_write(rng, mixed));
            for (const std::string& q : probe_queries(rng)) expect_same(*tx, q);
            if (round % 2 == 0) {
                // The writes undone: the reads see the graph as it was at the mark.
                tx->rollback_to(mark);
                for (const std::string& q : probe_queries(rng)) expect_same(*tx, q);
            }
        }
        tx->rollback();
        for (const std::string& q : probe_queries(rng)) expect_same(*tx, q);
    }
    EXPECT_GT(aggregation_fast_path_answers(), fast_aggregations);
    EXPECT_GT(filter_text_path_rows(), text_rows);
    EXPECT_GT(sort_stored_top_answers(), sort_heads);
}

// Small graphs with the exact answers, so that both ways are also checked against what they must say, and
// the counters show the paths ran.
struct ExactCase {
    std::string query;
    std::string answer;
};

struct PropertyColumnPathsExact : session_test::SessionFixture {
    void SetUp() override {
        ASSERT_EQ(run("CREATE (:P {id: 1, age: 19, name: 'Abson'}), (:P {id: 2, age: 25, name: 'Ab'}), "
                      "(:P {id: 3, age: 31, name: 'Émile'}), (:P {id: 4, name: 'Robson'}), "
                      "(:P {id: 5, age: 12, name: 'abson'}), (:P {id: 6, age: 28, name: 7}), "
                      "(:P {id: 7, age: 10, name: 'Ab'})"),
                  "");
    }
};

TEST_F(PropertyColumnPathsExact, AnswersAreTheGeneralOnes) {
    const std::vector<ExactCase> cases = {
        {"MATCH (p:P) RETURN p.age / 10 AS b, avg(p.age) AS a, count(*) AS c ORDER BY b",
         "[1, 13.666666666666666, 3][2, 26.5, 2][3, 31.0, 1][null, null, 1]"},
        // Keys equal after the computation merge, in the order of their first node.
        {"MATCH (p:P) RETURN p.age % 2 AS parity, count(*) AS c, min(p.id) AS first", "[1, 3, 1][null, 1, 4][0, 3, 5]"},
        {"MATCH (p:P) RETURN p.age / 0 AS b, count(*) AS c", "error: type error: division by zero"},
        {"MATCH (p:P) WHERE p.name CONTAINS 'son' RETURN count(*) AS c", "[3]"},
        {"MATCH (p:P) WHERE p.name STARTS WITH 'Ab' RETURN p.id", "[1][2][7]"},
        {"MATCH (p:P) WHERE p.name ENDS WITH 'ile' RETURN p.id", "[3]"},
        {"MATCH (p:P) WHERE p.name STARTS WITH '' RETURN count(*) AS c", "[6]"},
        // Equality with a text: the integer name is no match, and unequal to it; an absent key is Null.
        {"MATCH (p:P) WHERE p.name = 'Ab' RETURN p.id", "[2][7]"},
        {"MATCH (p:P) WHERE 'Ab' <> p.name RETURN p.id", "[1][3][4][5][6]"},
        {"MATCH (p:P) WHERE p.name = 'Émile' RETURN count(*) AS c", "[1]"},
        {"MATCH (p:P) WHERE p.nick <> 'Ab' RETURN count(*) AS c", "[0]"},
        // Names are ordered by their bytes; the integer name comes after the strings, Null last.
        {"MATCH (p:P) RETURN p.id ORDER BY p.name, p.id LIMIT 4", "[2][7][1][4]"},
        {"MATCH (p:P) RETURN p.id ORDER BY p.name DESC, p.id DESC LIMIT 3", "[6][3][5]"},
    };
    for (const ExactCase& c : cases) {
        const BothWays b = both_ways(*tx, c.query);
        EXPECT_EQ(b.fast, c.answer) << c.query;
        EXPECT_EQ(b.general, c.answer) << c.query;
    }
}

TEST_F(PropertyColumnPathsExact, ThePathsRun) {
    const auto answers = aggregation_fast_path_answers();
    run("MATCH (p:P) RETURN p.age / 10 AS b, count(*) AS c");
    EXPECT_EQ(aggregation_fast_path_answers(), answers + 1);
    const auto decided = filter_text_path_rows();
    run("MATCH (p:P) WHERE p.name CONTAINS 'son' RETURN count(*) AS c");
    // Every node but the one whose name is an integer is decided on its stored text.
    EXPECT_EQ(filter_text_path_rows(), decided + 6);
    run("MATCH (p:P) WHERE p.name = 'Ab' RETURN count(*) AS c");
    EXPECT_EQ(filter_text_path_rows(), decided + 12);
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// Over more nodes than one chunk of the parallel runs: group keys first met in later chunks, and absent
// ones only there, must come in the order of a serial run, with the row path's values; the heads of
// limited sorts searched in parts must be the head of the whole, ties in scan order.
TEST(PropertyColumnPaths, ChunkedRunsMergeInScanOrder) {
    Graph g;
    const int n = 2 * static_cast<int>(kColumnChunk) + 9000;
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        const bool absent = i > 2 * static_cast<int>(kColumnChunk) && i % 1000 == 0;
        if (!absent) props.emplace("x", PropertyValue(static_cast<std::int64_t>(i < 70000 ? i % 50 : 100 - i % 90)));
        props.emplace("y", PropertyValue(static_cast<std::int64_t>(i % 7) - 3));
        // Near the first key and far from it (the direct table and the hash table of the groups).
        props.emplace("z", PropertyValue(static_cast<std::int64_t>(i % 3 == 0 ? (std::int64_t{1} << 40) + i % 11 : i % 13)));
        // Names tie across the parts of a head search; a few are integers, which order after the strings.
        if (i % 5000 == 7) {
            props.emplace("name", PropertyValue(static_cast<std::int64_t>(i % 3)));
        } else if (i % 977 != 0) {
            props.emplace("name", PropertyValue("n" + std::to_string((i * 7919) % 1009)));
        }
        // A text on every node, short ones and long ones sharing their first eight bytes.
        props.emplace("tag", PropertyValue((i % 2 == 0 ? "t" : "tag-of-n") + std::to_string((i * 7919) % 1009)));
        ASSERT_TRUE(g.create_node(std::vector<std::string>{"V"}, props));
    }
    for (const std::string ret : {"n.x / 10 AS k, count(*) AS c, sum(n.y) AS s, avg(n.x) AS a",
                                  "n.x AS k, min(n.y) AS lo, max(n.y) AS hi, count(n.x) AS c",
                                  "n.x % 7 - 1 AS k, count(*) AS c", "n.z AS k, count(*) AS c, sum(n.y) AS s"}) {
        const std::string query = "MATCH (n:V) RETURN " + ret;
        const aggregation_test::Answers a = aggregation_test::both_ways(query, g);
        EXPECT_TRUE(a.fast_path_taken) << query;
        EXPECT_EQ(a.fast, a.row_path) << query;
    }
    for (const std::string order :
         {"n.name, n.x", "n.name DESC, n.y", "n.z DESC, n.name", "n.x", "n.tag, n.x", "n.tag DESC, n.y", "n.z, n.x"}) {
        // The full order too: ties of the texts' leading bytes are broken by the whole keys.
        const std::string all = "MATCH (n:V) WHERE n.y > 2 RETURN n.name, n.x, n.z ORDER BY " + order;
        const aggregation_test::Strings fast_all = aggregation_test::run_query(all, g);
        {
            PathsOff off;
            EXPECT_EQ(fast_all, aggregation_test::run_query(all, g)) << all;
        }
        const std::string query = "MATCH (n:V) RETURN n.name, n.x, n.y ORDER BY " + order + " LIMIT 9";
        const auto heads = sort_stored_top_answers();
        const aggregation_test::Strings fast = aggregation_test::run_query(query, g);
        EXPECT_EQ(sort_stored_top_answers(), heads + 1) << query;
        PathsOff off;
        EXPECT_EQ(fast, aggregation_test::run_query(query, g)) << query;
    }
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// The integer runs over the node table's records against the same runs over the list of ids (the walk
// off, every other path on) and against the general paths. The graphs move between shapes the walk takes
// and shapes it must leave: a label every node carries and one some nodes lack, integers alone and
// floats, texts or a removed key among them, deletions that empty whole stretches of ids, and rollbacks
// that bring them back.
struct WalkOff {
    WalkOff() { set_column_record_walk(false); }
    ~WalkOff() { set_column_record_walk(true); }
};

const std::vector<std::string> kWalkQueries = {
    "MATCH (p:P) RETURN p.age / 10 AS b, avg(p.age) AS a, count(*) AS c ORDER BY b",
    // Group order is first-seen order: no ORDER BY, so the walk must meet the nodes in id order.
    "MATCH (p:P) RETURN p.age % 3 AS k, sum(p.id) AS s, min(p.age) AS lo, max(p.age) AS hi",
    "MATCH (p) RETURN p.age AS k, count(p.age) AS n, avg(p.id) AS a",
    "MATCH (p:P) RETURN count(p.age) AS n, sum(p.age) AS s, avg(p.id) AS a, min(p.id) AS lo",
    "MATCH (p:P) RETURN p.id AS k, count(*) AS c",
    // Every aggregate reads the key's own column: the groups are tallied, and their values follow from key
    // and count (an exact total, so a sum past 64 bits fails as the row path fails).
    "MATCH (p:P) RETURN p.age AS k, min(p.age) AS lo, max(p.age) AS hi, sum(p.age) AS s, count(p.age) AS n, "
    "count(*) AS c, avg(p.age) AS a",
    "MATCH (p:P) RETURN p.age % 2 AS k, sum(p.age) AS s, avg(p.age) AS a",
    // Fails on every node from age 10 on: the error is the row path's.
    "MATCH (p:P) RETURN p.age * 1000000000000 * 10000000 AS k, count(*) AS c",
    "MATCH (p:P) RETURN -p.age AS k, count(*) AS c ORDER BY k",
    "MATCH (p:Q) RETURN p.age / 2 AS k, count(*) AS c",
};

std::string walk_write(std::mt19937_64& rng) {
    const std::string at = std::to_string(static_cast<int>(rng() % 60));
    switch (rng() % 10) {
        case 9: return "MATCH (p:P) WHERE p.id = " + at + " SET p.age = 9223372036854775807 - p.id";
        case 0: return "MATCH (p) WHERE p.id = " + at + " DETACH DELETE p";
        case 1: return "CREATE (:P {id: " + at + ", age: " + std::to_string(static_cast<int>(rng() % 90)) + "})";
        case 2: return "MATCH (p:P) WHERE p.id = " + at + " SET p.age = p.age + 100";
        case 3: return "MATCH (p:P) WHERE p.id = " + at + " REMOVE p.age";
        case 4: return "MATCH (p:P) WHERE p.id = " + at + " REMOVE p:P";
        case 5: return "CREATE (:Q {id: " + at + ", age: 7})";
        case 6: return "MATCH (p:P) WHERE p.id = " + at + " SET p.age = 2.5";
        case 7: return "MATCH (p:P) WHERE p.id = " + at + " SET p.age = 'x'";
        default: return "MATCH (p) WHERE p.id = " + at + " SET p:P";
    }
}

void expect_walk_agrees(WriteTransaction& tx, const std::string& query, std::uint64_t seed) {
    const std::string walked = run_text(tx, query);
    std::string listed;
    {
        WalkOff off;
        listed = run_text(tx, query);
    }
    EXPECT_EQ(walked, listed) << query << " seed " << seed;
    set_tallied_groups(false);
    EXPECT_EQ(run_text(tx, query), walked) << query << " seed " << seed << " (every value folded)";
    set_tallied_groups(true);
    const BothWays b = both_ways(tx, query);
    EXPECT_EQ(b.general, walked) << query << " seed " << seed;
}

TEST(PropertyColumnPaths, RecordWalkAgreesWithTheListOfIdsUnderWritesAndRollbacks) {
    const auto walks = column_record_walk_answers();
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        std::mt19937_64 rng(seed * 7919);
        SharedGraphState state{Graph()};
        auto tx = WriteTransaction::begin(state);
        const int nodes = 30 + static_cast<int>(rng() % 60);
        for (int i = 0; i < nodes; ++i) {
            const std::string age = rng() % 9 == 0 ? "" : ", age: " + std::to_string(static_cast<int>(rng() % 90) - 4);
            ASSERT_EQ(run_text(*tx, "CREATE (:P {id: " + std::to_string(i) + age + "})"), "");
        }
        for (const std::string& q : kWalkQueries) expect_walk_agrees(*tx, q, seed);
        for (int round = 0; round < 5; ++round) {
            const auto mark = tx->mark_statement();
            for (int w = 0; w < 4; ++w) run_text(*tx, walk_write(rng));
            for (const std::string& q : kWalkQueries) expect_walk_agrees(*tx, q, seed);
            if (round % 2 == 1) {
                tx->rollback_to(mark);
                for (const std::string& q : kWalkQueries) expect_walk_agrees(*tx, q, seed);
            }
        }
        tx->rollback();
        for (const std::string& q : kWalkQueries) expect_walk_agrees(*tx, q, seed);
    }
    EXPECT_GT(column_record_walk_answers(), walks);
}

// Over several directories of the node table, some emptied whole and some with holes: the chunks of the
// parallel walk merge in id order, counts of rows count the records walked, and a label that stops
// covering every node sends the scan back to the list.
TEST(PropertyColumnPaths, RecordWalkOverManyDirectoriesWithEmptiedStretches) {
    Graph g;
    const int n = 5 * static_cast<int>(DenseIdMap<NodeRecord>::kIdsPerDirectory) + 123;
    std::vector<NodeId> ids;
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        // Keys first met in later directories, and nodes without the key only there.
        if (i < 3 * static_cast<int>(DenseIdMap<NodeRecord>::kIdsPerDirectory) || i % 17 != 0)
            props.emplace("x", PropertyValue(static_cast<std::int64_t>(i < 20000 ? i % 40 : 90 - i % 75)));
        props.emplace("y", PropertyValue(static_cast<std::int64_t>(i % 9) - 4));
        auto id = g.create_node(std::vector<std::string>{"V"}, props);
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    // The second directory emptied, holes in the fourth.
    const std::size_t dir = DenseIdMap<NodeRecord>::kIdsPerDirectory;
    for (std::size_t i = dir; i < 2 * dir; ++i) ASSERT_TRUE(g.delete_node(ids[i]));
    for (std::size_t i = 3 * dir; i < 4 * dir; i += 3) ASSERT_TRUE(g.delete_node(ids[i]));
    const std::vector<std::string> returns = {
        "n.x / 10 AS k, count(*) AS c, sum(n.y) AS s, avg(n.x) AS a",
        "n.x AS k, min(n.y) AS lo, max(n.y) AS hi, count(n.x) AS c",
        "count(*) AS c, count(n.x) AS cx, sum(n.x) AS s, avg(n.y) AS a",
        "n.y * 3 AS k, count(*) AS c",
        "n.x % 10 AS k, sum(n.x) AS s, min(n.x) AS lo, max(n.x) AS hi, count(n.x) AS cx, count(*) AS c, avg(n.x) AS a",
    };
    for (const bool all_labelled : {true, false}) {
        if (!all_labelled) {
            ASSERT_TRUE(g.remove_label(ids[5], "V"));
        }
        for (const std::string& ret : returns) {
            for (const std::string match : {"MATCH (n:V)", "MATCH (n)"}) {
                const std::string query = match + " RETURN " + ret;
                const auto walks = column_record_walk_answers();
                const aggregation_test::Strings walked = aggregation_test::run_query(query, g);
                // An unlabelled scan covers every node either way; the label only while every node has it.
                const bool walk_expected = all_labelled || std::string(match) == "MATCH (n)";
                EXPECT_EQ(column_record_walk_answers(), walks + (walk_expected ? 1 : 0)) << query;
                aggregation_test::Strings listed;
                {
                    WalkOff off;
                    listed = aggregation_test::run_query(query, g);
                }
                EXPECT_EQ(walked, listed) << query;
                const aggregation_test::Answers a = aggregation_test::both_ways(query, g);
                EXPECT_EQ(walked, a.row_path) << query;
            }
        }
    }
    // The walk looks at the statement's deadline as it goes, on the pool's workers too.
    set_query_deadline(0, 0);
    const auto walks = column_record_walk_answers();
    const aggregation_test::Strings late = aggregation_test::run_query("MATCH (n) RETURN n.x AS k, count(*) AS c", g);
    clear_query_deadline();
    EXPECT_EQ(column_record_walk_answers(), walks);
    EXPECT_EQ(late, aggregation_test::Strings{"error: runtime error: query timed out (exceeded PELMANOR_QUERY_TIMEOUT)"});
}

}  // namespace
}  // namespace pelmanor
