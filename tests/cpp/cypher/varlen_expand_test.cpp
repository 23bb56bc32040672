// Variable-length relationship patterns run from Cypher text through the planner and executor, over small
// graphs with a cycle, a self-loop and parallel relationships, under each path mode.

#include <gtest/gtest.h>

#include <algorithm>

#include "cypher/exec/deadline.h"
#include "cypher/exec/query_context.h"
#include "varlen_test_util.h"

namespace pelmanor {
namespace {

using namespace varlen_test;

class VarlenExpand : public ::testing::Test {
  protected:
    void SetUp() override {
        build_graph(g);
        set_query_path_mode(0);
    }
    void TearDown() override { set_query_path_mode(0); }
    Graph g;
};

struct Case {
    const char* text;
    Strings rows;  // sorted
};

void check(const Case* begin, const Case* end, GraphView& g) {
    for (const Case* c = begin; c != end; ++c) EXPECT_EQ(query(c->text, g), c->rows) << c->text;
}

TEST_F(VarlenExpand, HopRangesTypesAndDirections) {
    const Case cases[] = {
        {"MATCH (a {k: 0})-[r:T*1..2]->(b) RETURN r, b", {"[r0 r1], n2", "[r0], n1", "[r5 r1], n2", "[r5], n1"}},
        {"MATCH (a {k: 0})-[r:T*2]->(b) RETURN r, b", {"[r0 r1], n2", "[r5 r1], n2"}},
        {"MATCH (a {k: 0})-[r*0..0]->(b) RETURN r, b", {"[], n0"}},
        {"MATCH (a {k: 4})-[r*0..3]-(b) RETURN r, b", {"[], n4"}},
        {"MATCH (a {k: 4})-[r*1..3]-(b) RETURN r, b", {}},
        {"MATCH (a {k: 0})-[r*3..2]->(b) RETURN r", {}},
        {"MATCH (a {k: 1})-[r:U*1..2]->(b) RETURN r", {}},
        {"MATCH (a {k: 1})-[r:T|U*2..2]->(b) RETURN r, b", {"[r1 r2], n0", "[r1 r3], n3"}},
        {"MATCH (a {k: 0})-[r:Nope*0..2]->(b) RETURN r, b", {"[], n0"}},
        {"MATCH (a {k: 0})-[r:Nope*1..2]->(b) RETURN r, b", {}},
        // A self-loop is one step also when both directions are followed.
        {"MATCH (a {k: 3})-[r:U*1..1]-(b) RETURN r, b", {"[r3], n2", "[r4], n3"}},
        {"MATCH (a {k: 3})-[r:U*2..2]-(b) RETURN r, b", {"[r4 r3], n2"}},
        {"MATCH (a {k: 3})<-[r*1..2]-(b) RETURN r, b",
         {"[r3 r1], n1", "[r3], n2", "[r4 r3], n2", "[r4], n3"}},
        // An anonymous relationship still expands.
        {"MATCH (a {k: 1})-[*1..2]->(b) RETURN b", {"n0", "n2", "n3"}},
        {"MATCH (a {k: 2})-[r*]->(b {k: 3}) RETURN r",
         {"[r2 r0 r1 r3 r4]", "[r2 r0 r1 r3]", "[r2 r5 r1 r3 r4]", "[r2 r5 r1 r3]", "[r3 r4]", "[r3]"}},
    };
    check(std::begin(cases), std::end(cases), g);
}

TEST_F(VarlenExpand, PathModesOnACycleWithParallelRelationships) {
    const Strings trail = {"[r0 r1 r2 r5], n1", "[r0 r1 r2], n0", "[r0 r1], n2", "[r0], n1",
                           "[r5 r1 r2 r0], n1", "[r5 r1 r2], n0", "[r5 r1], n2", "[r5], n1"};
    struct ModeCase {
        std::uint8_t mode;
        const char* text;
        Strings rows;
    };
    const ModeCase cases[] = {
        {0, "MATCH (a {k: 0})-[r:T*1..4]->(b) RETURN r, b", trail},
        {0, "MATCH (a {k: 0})-[r:T*]->(b) RETURN r, b", trail},  // no upper bound: uniqueness ends it
        {2, "MATCH (a {k: 0})-[r:T*1..4]->(b) RETURN r, b", {"[r0 r1], n2", "[r0], n1", "[r5 r1], n2", "[r5], n1"}},
        {1,
         "MATCH (a {k: 0})-[r:T*1..4]->(b) RETURN r, b",
         {"[r0 r1 r2 r0], n1", "[r0 r1 r2 r5], n1", "[r0 r1 r2], n0", "[r0 r1], n2", "[r0], n1",
          "[r5 r1 r2 r0], n1", "[r5 r1 r2 r5], n1", "[r5 r1 r2], n0", "[r5 r1], n2", "[r5], n1"}},
        {1, "MATCH (a {k: 3})-[r:U*3..3]->(b) RETURN r", {"[r4 r4 r4]"}},
        {0, "MATCH (a {k: 3})-[r:U*1..3]->(b) RETURN r", {"[r4]"}},
        {1, "MATCH (a {k: 0})-[r:T*]->(b) RETURN r",
         {"error: semantic error: a variable-length pattern without an upper bound needs a path mode that "
          "forbids repeated relationships (TRAIL or ACYCLIC)"}},
    };
    // The mode is the pattern's own: written in the text, whatever the thread's mode says.
    static constexpr const char* kWritten[] = {"MATCH ", "MATCH WALK ", "MATCH ACYCLIC "};
    for (const ModeCase& c : cases) {
        const std::string text = kWritten[c.mode] + std::string(c.text).substr(6);
        set_query_path_mode(c.mode == 0 ? 2 : 0);
        EXPECT_EQ(query(text, g), c.rows) << int(c.mode) << " " << text;
    }
    set_query_path_mode(0);
}

TEST_F(VarlenExpand, BoundEndsUniquenessPropertiesAndNullStart) {
    const Case cases[] = {
        // The end node bound earlier in the pattern or by an earlier clause keeps only paths that end there.
        {"MATCH (a {k: 0})-[r:T*1..3]->(a) RETURN r", {"[r0 r1 r2]", "[r5 r1 r2]"}},
        {"MATCH (a {k: 0})-[:T]->()-[:T]->(b) MATCH (a)-[r*1..3]->(b) RETURN r",
         {"[r0 r1]", "[r0 r1]", "[r5 r1]", "[r5 r1]"}},
        // A relationship bound by another part of the pattern is never walked again.
        {"MATCH (a {k: 0})-[s:T]->(b)-[r:T*1..3]->(c) RETURN s, r",
         {"r0, [r1 r2 r5]", "r0, [r1 r2]", "r0, [r1]", "r5, [r1 r2 r0]", "r5, [r1 r2]", "r5, [r1]"}},
        // Property maps hold for every relationship of the path.
        {"MATCH (a {k: 0})-[r:T*1..3 {w: 1}]->(b) RETURN r", {"[r0 r1]", "[r0]"}},
        {"MATCH (a {k: 0})-[r:T*1..3 {w: 2}]->(b) RETURN r", {"[r5]"}},
        {"WITH null AS a MATCH (a)-[r*0..2]->(b) RETURN b", {}},
        // Named paths over a variable-length hop.
        {"MATCH p = (a {k: 1})-[:T*1..2]->(b) RETURN p", {"<n1 r1 n2 r2 n0>", "<n1 r1 n2>"}},
        {"MATCH p = (a {k: 3})<-[*2..2]-(b) RETURN p", {"<n3 r3 n2 r1 n1>", "<n3 r4 n3 r3 n2>"}},
        {"MATCH (a)-[r*]->(b) RETURN r LIMIT 3", {"error: placeholder"}},
    };
    check(std::begin(cases), std::end(cases) - 1, g);
    EXPECT_EQ(query("MATCH (a)-[r*]->(b) RETURN r LIMIT 3", g).size(), 3u);
}

TEST(VarlenExpandLimits, AnUnboundedPatternIsBoundedOnlyByUniquenessAndTheDeadline) {
    set_query_path_mode(0);
    // A chain of 40 relationships: the unbounded pattern reaches its far end.
    Graph chain;
    for (std::int64_t k = 0; k <= 40; ++k)
        ASSERT_TRUE(chain.create_node(std::vector<std::string>{}, {{"k", PropertyValue(k)}}));
    for (NodeId i = 0; i < 40; ++i) ASSERT_TRUE(chain.create_edge(i, i + 1, "T", {}));
    EXPECT_EQ(query("MATCH (a {k: 0})-[r*]->(b {k: 40}) RETURN b", chain), Strings{"n40"});
    EXPECT_EQ(query("MATCH (a {k: 0})-[*]->(b) RETURN count(DISTINCT b)", chain), Strings{"40"});
    EXPECT_EQ(query("MATCH (a {k: 0})-[*35..]->(b) RETURN count(*)", chain), Strings{"6"});

    // Every pair of eight nodes joined both ways: far too many trails to list. The search gives up once
    // the deadline has passed, although no row ever leaves it.
    Graph dense;
    for (std::int64_t k = 0; k < 8; ++k)
        ASSERT_TRUE(dense.create_node(std::vector<std::string>{}, {{"k", PropertyValue(k)}}));
    for (NodeId i = 0; i < 8; ++i)
        for (NodeId j = 0; j < 8; ++j)
            if (i != j) {
                ASSERT_TRUE(dense.create_edge(i, j, "T", {}));
            }
    set_query_deadline(0, 1);
    const Strings timed_out = query("MATCH (a {k: 0})-[*]->(b {k: 99}) RETURN b", dense);
    clear_query_deadline();
    EXPECT_EQ(timed_out, Strings{std::string("error: runtime error: ") + kQueryTimeoutMessage});
}

}  // namespace
}  // namespace pelmanor
