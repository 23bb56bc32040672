// The GQL lowering: unrolled groups with their generated names and group lists, one-edge groups, the
// expansion of ranged groups and its budget, NEXT composition, the program settings, the body shapes of
// LET and FILTER, and the lowering's own nesting limit.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cypher/parser/expr_text.h"
#include "gql/lexer.h"
#include "gql/lowering/lowering.h"
#include "gql/parser.h"

using namespace pelmanor::gql;
namespace cy = ::pelmanor;

namespace {

// Lexes and parses in one step for tests about lowering. The text must be valid GQL, and a failed
// expectation prints it with the parser's message.
Program parse(std::string_view text) {
    auto tokens = gql_tokenize(text);
    EXPECT_TRUE(tokens.has_value()) << text;
    auto p = parse_gql_program(*tokens, text);
    EXPECT_TRUE(p.has_value()) << text << ": " << (p ? "" : p.error().message);
    return std::move(*p);
}

// Requires the first statement to be a query whose first clause is MATCH; std::get throws
// otherwise. The reference points into the program, so the caller must keep the Program alive
// while using it.
const MatchClause& first_match(const Program& p) {
    return std::get<MatchClause>(std::get<UnionQuery>(p.statements.front().node).first.clauses.front().node);
}

// Lowers the first pattern of the first MATCH with a fresh context, so depth and budget start from
// their defaults on each call. The result is moved out and outlives the parsed program.
cy::PatternPart lower_first_pattern(std::string_view text) {
    const Program p = parse(text);
    LoweringContext cx;
    auto part = lower_path_pattern(first_match(p).patterns.front(), cx);
    EXPECT_TRUE(part.has_value()) << (part ? "" : part.error().message);
    return std::move(*part);
}

// An unnamed node or relationship prints as "_", which keeps "no name" distinct from a generated
// name.
std::string var(const std::optional<std::string>& v) {
    return v ? *v : "_";
}

// "s -e-> b -f-> c ..." with the generated number replaced by N.
std::string hops(const cy::PatternPart& part, const std::string& number) {
    auto name = [&](const std::optional<std::string>& v) {
        std::string s = var(v);
        // The first occurrence of the number becomes N. With number 0, `__qppg0_e_0` turns into
        // `__qppgN_e_0`, leaving the iteration index alone. The test for an empty number matters
        // because find("") succeeds at 0 and would put an N before each name.
        if (auto at = s.find(number); !number.empty() && at != std::string::npos) s.replace(at, number.size(), "N");
        return s;
    };
    std::string out = name(part.element.node.variable);
    for (const cy::PatternChain& hop : part.element.chain)
        out += fmt::format(" -{}-> {}", name(hop.rel.variable), name(hop.node.variable));
    return out;
}

// Prints the group lists as "v [name, name]; w [...]" in stored order, with the group number
// masked as in hops(). The number must not be empty.
std::string groups(const cy::PatternPart& part, const std::string& number) {
    std::string out;
    for (const auto& [v, names] : part.qpp_list_groups) {
        out += (out.empty() ? "" : "; ") + v + " [";
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string s = names[i];
            if (auto at = s.find(number); at != std::string::npos) s.replace(at, number.size(), "N");
            out += (i ? ", " : "") + s;
        }
        out += "]";
    }
    return out;
}

// The number a generated name "__qppg{N}_..." carries.
std::string group_number(const cy::PatternPart& part) {
    for (const cy::PatternChain& hop : part.element.chain) {
        const std::string s = var(hop.rel.variable);
        // The prefix is six characters long, so the digits run from index 6 to the next
        // underscore: `__qppg12_e_0` gives "12". Relationship names are searched, so the group
        // needs a named edge for a number to be found.
        if (s.starts_with("__qppg")) return s.substr(6, s.find('_', 6) - 6);
    }
    return {};
}

// A two-edge group repeated twice gives four hops, and the trailing edge makes a fifth.
// Neighbouring iterations share one node: the `a` of iteration 0 is the outer `s`, and the `a` of
// iteration 1 is the `c` that ended iteration 0. The list for `a` is therefore [s, c_0], with no
// `a_` nodes created.
TEST(GqlLowering, UnrolledGroupSharesItsJunctionsAndListsEachVariable) {
    const cy::PatternPart part = lower_first_pattern("MATCH (s)((a)-[e]->(b)-[f]->(c)){2}-->(z) RETURN s");
    const std::string n = group_number(part);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(hops(part, n),
              "s -__qppgN_e_0-> __qppgN_b_0 -__qppgN_f_0-> __qppgN_c_0 -__qppgN_e_1-> __qppgN_b_1 "
              "-__qppgN_f_1-> __qppgN_c_1 -_-> z");
    EXPECT_EQ(groups(part, n),
              "e [__qppgN_e_0, __qppgN_e_1]; b [__qppgN_b_0, __qppgN_b_1]; f [__qppgN_f_0, __qppgN_f_1]; "
              "c [__qppgN_c_0, __qppgN_c_1]; a [s, __qppgN_c_0]");
}

// The list for `a` needs a name for the node before the group, so an anonymous one gets a
// `__qppa_` name. Three iterations of two edges give six hops.
TEST(GqlLowering, UnrolledGroupNamesAnAnonymousNodeBeforeIt) {
    const cy::PatternPart part = lower_first_pattern("MATCH ()((a)-[e]->()-->()){3} RETURN a");
    const std::string n = group_number(part);
    ASSERT_FALSE(n.empty());
    const std::string before = var(part.element.node.variable);
    ASSERT_TRUE(before.starts_with("__qppa_"));
    EXPECT_NE(before, "__qppa_" + n);  // a number of its own
    ASSERT_EQ(part.element.chain.size(), 6U);
    // Index 1 is the node that ends iteration 0 and starts iteration 1. The group's own end node
    // has no name, so the shared node is named after `a`.
    EXPECT_EQ(var(part.element.chain[1].node.variable), fmt::format("__qppg{}_a_0", n));
    EXPECT_EQ(var(part.element.chain[5].node.variable), "_");  // the last end node stays anonymous
    EXPECT_EQ(groups(part, n), fmt::format("e [__qppgN_e_0, __qppgN_e_1, __qppgN_e_2]; a [{}, __qppgN_a_0, __qppgN_a_1]",
                                           before));
}

TEST(GqlLowering, TwoStatementsUseDifferentGroupNumbers) {
    const cy::PatternPart one = lower_first_pattern("MATCH (s)((a)-[e]->(b)-->(c)){1} RETURN s");
    const cy::PatternPart two = lower_first_pattern("MATCH (s)((a)-[e]->(b)-->(c)){1} RETURN s");
    // Both calls use a new LoweringContext and the same text, yet the numbers differ, so numbering
    // must not restart with each context.
    EXPECT_NE(group_number(one), group_number(two));
}

// A group with a single edge is not unrolled: it becomes one relationship with a range, and its
// inner nodes travel along in qpp_group. That leaves two hops, the ranged one and the edge to `b`.
TEST(GqlLowering, OneEdgeGroupIsAVariableLengthRelationship) {
    const cy::PatternPart part = lower_first_pattern("MATCH (a)((x)-[r:T]->(y)){1,3}-->(b) RETURN a");
    ASSERT_EQ(part.element.chain.size(), 2U);
    const cy::RelPattern& rel = part.element.chain[0].rel;
    EXPECT_EQ(var(rel.variable), "r");
    EXPECT_EQ(rel.types, std::vector<std::string>{"T"});
    ASSERT_TRUE(rel.range);
    EXPECT_EQ(rel.range->first, 1U);
    EXPECT_EQ(rel.range->second, 3U);
    ASSERT_TRUE(rel.qpp_group);
    EXPECT_EQ(var((*rel.qpp_group)->start.variable), "x");
    EXPECT_EQ(var((*rel.qpp_group)->end.variable), "y");
    EXPECT_EQ(var(part.element.chain[0].node.variable), "_");
    EXPECT_EQ(var(part.element.chain[1].node.variable), "b");

    const cy::PatternPart open = lower_first_pattern("MATCH (a)(()-[r]->()){2,}-->(b) RETURN a");
    // Without inner node names there is nothing for the group to carry, so qpp_group stays empty.
    // The open maximum is kept as an absent second bound.
    EXPECT_FALSE(open.element.chain[0].rel.qpp_group);
    EXPECT_EQ(open.element.chain[0].rel.range->first, 2U);
    EXPECT_FALSE(open.element.chain[0].rel.range->second);
}

// A MATCH text, the number of variants its expansion must give, and what remains of the context's
// budget afterwards.
struct ExpansionCase {
    const char* text;
    std::size_t variants;
    std::uint32_t budget_after;
};

// The budget starts at 1024 and pays one unit for each count tried. With two {0,1} groups the
// first costs 2, then the second costs 2 in both resulting variants, so 6 are spent, 1018 remain
// and 4 variants come out. A range that does not fit whole costs nothing.
TEST(GqlLowering, RangedGroupsExpandWithinTheBudget) {
    const ExpansionCase cases[] = {
        {"MATCH (s)((x)-->(y)-->(z)){1,3}-->(t) RETURN s", 3, 1021},
        {"MATCH (s)((x)-->(y)-->(z)){0,2} RETURN s", 3, 1021},
        {"MATCH (s)((x)-->(y)-->(z)){2,} RETURN s", 9, 1015},  // an open maximum counts as 10
        {"MATCH (s)((x)-->(y)-->(z)){0,1}, (u)((x)-->(y)-->(z)){0,1} RETURN s", 4, 1018},
        {"MATCH (s)((x)-->(y)-->(z)){11,} RETURN s", 1, 1024},   // empty range: left as written
        {"MATCH (s)((x)-->(y)-->(z)){0,1024} RETURN s", 1, 1024},  // more counts than the budget
        {"MATCH (s)((x)-->(y)-->(z)){2} RETURN s", 1, 1024},     // exact: nothing to expand
        {"MATCH (s)((x)-[r]->(y)){1,5} RETURN s", 1, 1024},      // one edge: a variable-length relationship
        {"MATCH (s)((x)-->(y)-->(z)){0,1023} RETURN s", 1024, 0},
    };
    for (const ExpansionCase& c : cases) {
        const Program p = parse(c.text);
        // The context is made anew in the loop because expansion spends its budget; sharing one
        // would make each row depend on those before it.
        LoweringContext cx;
        const std::vector<MatchClause> variants = expand_ranged_groups(first_match(p), cx);
        EXPECT_EQ(variants.size(), c.variants) << c.text;
        EXPECT_EQ(cx.budget, c.budget_after) << c.text;
    }
    // the variants in increasing counts, count 0 without the group
    const Program p = parse("MATCH (s)((x)-->(y)-->(z)){0,2}-->(t) RETURN s");
    LoweringContext cx;
    const auto variants = expand_ranged_groups(first_match(p), cx);
    ASSERT_EQ(variants.size(), 3U);
    // With count 0 the group disappears from the chain and just the step to `t` is left.
    EXPECT_EQ(variants[0].patterns[0].chain.size(), 1U);
    for (std::uint64_t k = 1; k <= 2; ++k) {
        const auto& g = std::get<PathGroup>(variants[k].patterns[0].chain[0].node);
        // Variant k holds the group with the exact quantifier {k,k}, so the later lowering meets
        // fixed counts alone.
        EXPECT_EQ(g.quantifier, (PathQuantifier{k, k}));
    }
    // a spent budget leaves the next group as written, and the lowering refuses it
    LoweringContext spent;
    // The range {0,2} needs three units, so a budget of 2 cannot pay for it and one unexpanded
    // variant comes back.
    spent.budget = 2;
    EXPECT_EQ(expand_ranged_groups(first_match(p), spent).size(), 1U);
}

// Composes the NEXT chain, lowers it and prints each query part with its clause count and
// projection. A refused composition prints just the start offset of its error. The lowered
// statement must be a query ending in RETURN.
std::string composed_text(std::string_view text) {
    const Program p = parse(text);
    auto composed = compose_next_chain(p);
    if (!composed) return "refused " + std::to_string(composed.error().span.start);
    LoweringContext cx;
    auto lowered = lower_gql_statement(*composed, cx);
    if (!lowered) return "lowering failed: " + lowered.error().message;
    const cy::SingleQuery& q = lowered->as<cy::Statement::Query>()->query.single;
    std::string out;
    for (const cy::QueryPart& part : q.parts) {
        out += fmt::format("[{} clauses] WITH", part.clauses.size());
        for (const cy::ProjectionItem& item : part.with.items.items)
            out += " " + cy::expr_to_cypher(item.expr) + (item.alias ? " AS " + *item.alias : "");
        if (part.with.limit) out += " LIMIT " + cy::expr_to_cypher(*part.with.limit);
        out += " | ";
    }
    out += fmt::format("[{} clauses] RETURN", q.final_part.clauses.size());
    for (const cy::ProjectionItem& item : q.final_part.return_clause->items.items)
        out += " " + cy::expr_to_cypher(item.expr) + (item.alias ? " AS " + *item.alias : "");
    return out;
}

// Each RETURN before a NEXT turns into a WITH, and YIELD renames its columns: `a.name AS n` with
// `YIELD n AS m` becomes `a.name AS m`. LIMIT stays on the WITH, so it applies before the next
// statement runs.
TEST(GqlLowering, NextChainsComposeIntoOneQuery) {
    EXPECT_EQ(composed_text("MATCH (a:P) RETURN a.name AS n NEXT YIELD n AS m MATCH (b:Q {name: m}) RETURN b"),
              "[1 clauses] WITH a.name AS m | [1 clauses] RETURN b");
    EXPECT_EQ(composed_text("MATCH (a) RETURN a, a.x AS x LIMIT 2 NEXT RETURN x"),
              "[1 clauses] WITH a a.x AS x LIMIT 2 | [0 clauses] RETURN x");
    EXPECT_EQ(composed_text("MATCH (a) RETURN a NEXT YIELD a RETURN a NEXT YIELD a AS b RETURN b"),
              "[1 clauses] WITH a | [0 clauses] WITH a AS b | [0 clauses] RETURN b");
    // refused at the second statement's start
    EXPECT_EQ(composed_text("RETURN 1 AS a; RETURN 2 AS b"), "refused 15");
    // The refusals below cover a first statement without columns, a yield of an unknown column, a
    // UNION before NEXT and a second statement that is no query.
    EXPECT_EQ(composed_text("MATCH (a) FINISH NEXT RETURN 1 AS b"), "refused 22");
    EXPECT_EQ(composed_text("RETURN 1 AS a NEXT YIELD zz RETURN 2 AS b"), "refused 28");
    EXPECT_EQ(composed_text("RETURN 1 AS a UNION RETURN 2 AS a NEXT RETURN 3 AS b"), "refused 39");
    EXPECT_EQ(composed_text("RETURN 1 AS a NEXT CREATE INDEX FOR (n:P) ON (n.x)"), "refused 19");
}

// One mode and one limit are drawn from the whole program, across UNION branches and NEXT. The
// first clause that moves the mode off 0 decides it: WALK wins over a later ACYCLIC, and the
// reverse. The smallest ANY count decides the limit, with bare ANY and ANY 0 both counting as 1.
// ANY SHORTEST sets no limit.
TEST(GqlLowering, ProgramSettingsComeFromTheMatchClauses) {
    const struct {
        const char* text;
        std::uint8_t mode;
        std::optional<std::uint64_t> limit;
    } cases[] = {
        {"MATCH (a) RETURN a", 0, std::nullopt},
        {"MATCH TRAIL (a) MATCH WALK (b) MATCH ACYCLIC (c) RETURN a", 1, std::nullopt},
        {"MATCH ACYCLIC (a) MATCH WALK (b) RETURN a", 2, std::nullopt},
        {"MATCH ANY 5 (a) MATCH ANY 2 (b) RETURN a", 0, 2},
        {"MATCH ANY (a) RETURN a UNION MATCH ANY 3 WALK (b) RETURN b", 1, 1},
        {"MATCH ANY 0 (a) RETURN a NEXT MATCH ACYCLIC (b) RETURN b", 2, 1},
        {"MATCH ANY SHORTEST (a)-[*]->(b) RETURN a", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const Program p = parse(c.text);
        EXPECT_EQ(program_path_mode(p), c.mode) << c.text;
        EXPECT_EQ(program_any_limit(p), c.limit) << c.text;
    }
}

// Each LET binding closes a part of its own, so `y = x + 1` can read the `x` from the WITH before
// it. Those WITHs list the variables in scope first; after `WITH a.v AS v` that is `v` alone.
TEST(GqlLowering, LetAndFilterEndQueryParts) {
    EXPECT_EQ(composed_text("MATCH (a)-[e]->(b) LET x = a.v, y = x + 1 RETURN y NEXT RETURN y"),
              "[1 clauses] WITH a e b a.v AS x | [0 clauses] WITH a e b x x + 1 AS y | [0 clauses] WITH y | "
              "[0 clauses] RETURN y");
    EXPECT_EQ(composed_text("MATCH (a) WITH a.v AS v LET w = v RETURN w NEXT RETURN w"),
              "[1 clauses] WITH a.v AS v | [0 clauses] WITH v v AS w | [0 clauses] WITH w | [0 clauses] RETURN w");
    // FILTER keeps every variable: WITH * WHERE
    const Program p = parse("MATCH (a) FILTER a.x > 1 RETURN a");
    LoweringContext cx;
    auto lowered = lower_gql_statement(p.statements.front(), cx);
    ASSERT_TRUE(lowered.has_value());
    const cy::QueryPart& part = lowered->as<cy::Statement::Query>()->query.single.parts.at(0);
    // The projection must be of kind All. Listing names here instead would change what later
    // clauses can see.
    EXPECT_EQ(part.with.items.kind, cy::Projection::Kind::All);
    ASSERT_TRUE(part.with.where_clause);
    EXPECT_EQ(cy::expr_to_cypher(*part.with.where_clause), "a.x > 1");
}

TEST(GqlLowering, NestingBeyondTheLimitIsRefusedByTheLoweringToo) {
    // Deeper than the parser would ever give: built by hand.
    Expr e{IntegerLit{1, {}}};
    // Each round moves the tree so far into a new negation, giving 5000 nested levels around the
    // literal.
    for (int i = 0; i < 5000; ++i) e = Expr{Unary{UnaryOp::Neg, cy::Box<Expr>(std::move(e)), Span{0, 1}}};
    LoweringContext cx;
    auto lowered = lower_expr(e, cx);
    ASSERT_FALSE(lowered.has_value());
    EXPECT_EQ(lowered.error().message, "query is nested too deeply");
    // The depth counter must return to zero on the error path too, or a context used again would
    // start part way to the limit.
    EXPECT_EQ(cx.depth, 0U);
}

}  // namespace
