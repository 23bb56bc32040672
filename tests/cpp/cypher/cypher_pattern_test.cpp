// Patterns, label expressions and the reading clauses (MATCH, WITH, RETURN, UNWIND).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cypher/parser/parser.h"

namespace pelmanor {
namespace {

// Runs one parse function over the whole text; the value, or the error's text form in `error`.
template <typename T>
std::optional<T> parse_all(std::string_view text, CypherResult<T> (*fn)(Parser&),
                           std::string* error = nullptr) {
    // This step can fail by itself, before fn has run, and its error is passed on in the same text
    // form as one from the parse function.
    auto p = make_parser(text);
    if (!p) {
        if (error) *error = p.error().to_string();
        return std::nullopt;
    }
    auto v = fn(*p);
    // A parse function stops after its own construct and leaves the rest to its caller, so
    // leftover tokens have to be turned into an error here. Without this, `WITH a WHERE a > 0
    // ORDER BY a` would pass with its ORDER BY unread; with it, the result is `trailing Order` at
    // position 19.
    if (v && !p->check(TokenKind::Eof)) v = p->fail("trailing " + token_display(p->token()));
    if (!v) {
        // The string is written only on failure, so after a successful parse it still holds
        // whatever it held before.
        if (error) *error = v.error().to_string();
        return std::nullopt;
    }
    // Moves the value out of the result, so the caller's optional owns the tree after the local
    // parser is gone.
    return std::move(*v);
}

std::string part_error(std::string_view text) {
    std::string err;
    auto part = parse_all(text, parse_pattern_part, &err);
    // Success becomes `ok`, so a table of errors can also hold a text that has to be accepted.
    return part ? "ok" : err;
}

std::string match_error(std::string_view text) {
    std::string err;
    auto m = parse_all(text, parse_match, &err);
    return m ? "ok" : err;
}

// Keeps two cases apart: `none` means that the relationship has no range, while `_.._` means a
// range with both bounds left open, as from `[*]`. A bound that was given prints as its number, so
// `[*..3]` becomes `_..3`.
std::string range_text(const RelPattern& r) {
    if (!r.range) return "none";
    auto b = [](const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : std::string("_"); };
    return b(r.range->first) + ".." + b(r.range->second);
}

// Each chain entry pairs a relationship with the node after it. For a pattern of a single node the
// chain is empty and `at` throws instead of reading past the end. The result refers into `part`,
// which must outlive it.
const RelPattern& first_rel(const PatternPart& part) {
    return part.element.chain.at(0).rel;
}

// An arrowhead at one end sets the direction; none, or one at each end, gives Both. The cases
// cover the short forms and the forms with brackets, which have to agree.
TEST(CypherPattern, ArrowsAndDirections) {
    const std::pair<const char*, PatternDirection> cases[] = {
        {"(a)-->(b)", PatternDirection::Outgoing},    {"(a)<--(b)", PatternDirection::Incoming},
        {"(a)--(b)", PatternDirection::Both},         {"(a)<-->(b)", PatternDirection::Both},
        {"(a)<-[r]-(b)", PatternDirection::Incoming}, {"(a)-[r]-(b)", PatternDirection::Both},
        {"(a)<-[r]->(b)", PatternDirection::Both},
    };
    for (auto [text, dir] : cases) {
        auto part = parse_all(text, parse_pattern_part);
        // Stops the test on a parse failure, because the next line dereferences the optional.
        ASSERT_TRUE(part) << text;
        EXPECT_EQ(first_rel(*part).direction, dir) << text;
    }
}

// The same sign means different things by place: `*` inside the brackets leaves both bounds open,
// but after the arrow it sets the lower bound to 0, and `+` sets it to 1. A missing lower bound
// also differs: `[*..3]` gives `_..3` but `{,4}` gives `0..4`, while an empty `{}` leaves both
// open. 4294967295 is the largest 32-bit bound; one more is rejected in the Errors table.
TEST(CypherPattern, RangesAndQuantifiers) {
    const std::pair<const char*, const char*> cases[] = {
        {"(a)-[*]->(b)", "_.._"},      {"(a)-[*2]->(b)", "2..2"},
        {"(a)-[*..3]->(b)", "_..3"},   {"(a)-[*2..]->(b)", "2.._"},
        {"(a)-[*2..5]->(b)", "2..5"},  {"(a)-[:T]->+(b)", "1.._"},
        {"(a)-[:T]->*(b)", "0.._"},    {"(a)-[:T]->{,4}(b)", "0..4"},
        {"(a)-[:T]->{3}(b)", "3..3"},  {"(a)-[:T]->{}(b)", "_.._"},
        {"(a)-[:T]->{2,}(b)", "2.._"}, {"(a)-[:T]-+(b)", "1.._"},
        {"(a)-[r]->(b)", "none"},      {"(a)-[*4294967295]->(b)", "4294967295..4294967295"},
    };
    for (auto [text, expected] : cases) {
        auto part = parse_all(text, parse_pattern_part);
        ASSERT_TRUE(part) << text;
        EXPECT_EQ(range_text(first_rel(*part)), expected) << text;
    }
}

// Goes through the ways to ask for a shortest path and the selectors that only limit the number of
// paths. The function forms and the keyword forms end in the same tags: `shortestPath(...)` and
// `ANY SHORTEST` both give Single, `allShortestPaths(...)` and `ALL SHORTEST` both give All.
TEST(CypherPattern, PathSelectorsModesAndShortestPaths) {
    auto p = parse_all("p = shortestPath((a)-[*]-(b))", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->variable, std::optional<std::string>("p"));
    EXPECT_EQ(p->shortest_path.tag, ShortestPathKindTag::Single);

    p = parse_all("allShortestPaths((a)-[*]-(b))", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->shortest_path.tag, ShortestPathKindTag::All);

    p = parse_all("ANY SHORTEST PATH (a)-[:R]-+(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->shortest_path.tag, ShortestPathKindTag::Single);

    p = parse_all("SHORTEST 2 GROUPS (a)-[:R]-+(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    // GROUPS and PATHS must lead to different tags, since both store their count in the same field
    // `k`.
    EXPECT_EQ(p->shortest_path.tag, ShortestPathKindTag::CountedGroups);
    EXPECT_EQ(p->shortest_path.k, 2u);

    p = parse_all("SHORTEST 3 PATHS (a)-[*]->(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->shortest_path.tag, ShortestPathKindTag::Counted);
    EXPECT_EQ(p->shortest_path.k, 3u);

    p = parse_all("ALL SHORTEST (a)-[*]->(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->shortest_path.tag, ShortestPathKindTag::All);

    p = parse_all("ANY 3 PATHS (a)-[*]->(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    // ANY with a count but without SHORTEST only sets a limit and leaves the shortest-path tag at
    // None. A bare ANY counts as a limit of 1, and a bare ALL sets no limit.
    EXPECT_EQ(p->path_selector_limit, std::optional<std::uint64_t>(3));
    EXPECT_EQ(p->shortest_path.tag, ShortestPathKindTag::None);

    p = parse_all("ANY (a)-->(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path_selector_limit, std::optional<std::uint64_t>(1));

    p = parse_all("ALL (a)-->(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->path_selector_limit);
    EXPECT_EQ(p->shortest_path.tag, ShortestPathKindTag::None);

    // A count can be combined with the function form, so the limit and the tag are both set. `ANY
    // SHORTEST` before the function form is an error instead, as the Errors table shows.
    p = parse_all("ANY 2 shortestPath((a)-[*]-(b))", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path_selector_limit, std::optional<std::uint64_t>(2));
    EXPECT_EQ(p->shortest_path.tag, ShortestPathKindTag::Single);

    p = parse_all("WALK (a)-->(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path_mode, PathMode::Walk);

    // The path mode comes after the variable and its `=`. The reverse order, `ACYCLIC p = ...`, is
    // rejected in the Errors table.
    p = parse_all("p = ACYCLIC (a)-->(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path_mode, PathMode::Acyclic);
    EXPECT_EQ(p->variable, std::optional<std::string>("p"));

    // The weight after the bar is stored as the bare property name, so `r.len` leaves `len`, and
    // the name after the closing parenthesis becomes the cost variable. No bounds are written, so
    // the range is open at both ends.
    p = parse_all("(a)-[r:ROAD*wShortest(a, b | r.len) total]->(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->shortest_path.tag, ShortestPathKindTag::WeightedSingle);
    EXPECT_EQ(p->weight_property, std::optional<std::string>("len"));
    EXPECT_EQ(p->total_cost_var, std::optional<std::string>("total"));
    EXPECT_EQ(range_text(first_rel(*p)), "_.._");

    p = parse_all("(n)", parse_pattern_part);
    ASSERT_TRUE(p);
    // Compares the whole dump, so it also fixes the defaults of a plain node, such as the path
    // mode Trail. A field added to these types or put in another order changes the text.
    EXPECT_EQ(
        debug_string(*p),
        "PatternPart { variable: None, element: PatternElement { node: NodePattern { variable: Some(\"n\"), "
        "labels: [], dynamic_labels: [], properties: None, where_pred: None }, chain: [] }, shortest_path: "
        "None, weight_property: None, total_cost_var: None, path_mode: Trail, qpp_list_groups: [], "
        "path_selector_limit: None }");
}

// A quantified group is folded into one chain entry: the quantifier becomes the range of the
// relationship, the group's inner end nodes go to `qpp_group`, and the entry's node is the one
// after the group. So `(x)(...){1,3}(y)` has a chain of length 1 that ends in `y`.
TEST(CypherPattern, QuantifiedGroups) {
    auto p = parse_all("(x)((a:P)-[r:R]->(b)){1,3}(y)", parse_pattern_part);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->element.chain.size(), 1u);
    // Refers into `p`, so it must not be used once `p` is parsed again below.
    const RelPattern& rel = first_rel(*p);
    EXPECT_EQ(range_text(rel), "1..3");
    ASSERT_TRUE(rel.qpp_group);
    EXPECT_EQ((*rel.qpp_group)->start.variable, std::optional<std::string>("a"));
    EXPECT_EQ((*rel.qpp_group)->start.labels, std::vector<std::string>{"P"});
    EXPECT_EQ((*rel.qpp_group)->end.variable, std::optional<std::string>("b"));
    EXPECT_EQ(p->element.chain[0].node.variable, std::optional<std::string>("y"));

    p = parse_all("(x)(()-[r]->()){2}(y)", parse_pattern_part);
    ASSERT_TRUE(p);
    // With empty inner nodes there is nothing to keep for them, so no group is stored and the
    // result is a plain relationship with range 2..2.
    EXPECT_FALSE(first_rel(*p).qpp_group);
    EXPECT_EQ(range_text(first_rel(*p)), "2..2");
}

TEST(CypherPattern, Errors) {
    // The position is that of the token reached when the check runs, which can lie after the
    // cause. `SHORTEST 0 (a)...` reports 11, the parenthesis after the zero, and the shortestPath
    // checks report the end of the text. A range bound that is too large points at the number
    // itself: 8 in `(a)-[*..4294967296]->(b)`.
    const std::pair<const char*, const char*> cases[] = {
        {"(a)->(b)", "syntax error at position 4: expected Minus, found Gt"},
        {"(a)<-(b)", "syntax error at position 5: expected Minus, found LParen"},
        {"(a)-[r*2:T]-(b)", "syntax error at position 8: expected RBracket, found Colon"},
        {"(n {x: 1}:L)", "syntax error at position 9: expected RParen, found Colon"},
        {"(a)-[*2]->{3}(b)",
         "syntax error at position 13: a relationship can't have both a `*range` and a "
         "`{quantifier}`"},
        {"shortestPath((a)-[*]-(b)-[*]-(c))",
         "syntax error at position 33: shortestPath requires exactly one relationship in the pattern"},
        {"shortestPath((a)-[r]-(b))",
         "syntax error at position 25: shortestPath requires a variable-length relationship (e.g. -[*]->)"},
        {"SHORTEST 0 (a)-[*]->(b)", "syntax error at position 11: SHORTEST k requires a positive integer"},
        {"ANY 0 (a)-[*]->(b)", "syntax error at position 6: ANY k requires a positive integer"},
        {"ALL SHORTEST (a)-->(b)",
         "syntax error at position 22: ALL SHORTEST requires a single variable-length or quantified "
         "relationship "
         "(e.g. (a)-[:T]-+(b))"},
        {"SHORTEST 2 GROUPS (a)-->(b)-->(c)",
         "syntax error at position 33: SHORTEST k GROUPS requires a single variable-length or quantified "
         "relationship (e.g. (a)-[:T]-+(b))"},
        {"ANY SHORTEST shortestPath((a)-[*]-(b))",
         "syntax error at position 26: a path selector can't be combined with "
         "shortestPath()/allShortestPaths()"},
        {"ACYCLIC p = (a)-->(b)", "syntax error at position 0: expected LParen, found Ident(\"ACYCLIC\")"},
        {"(x)((a)-[r]->(b)-[s]->(c)){2}(y)",
         "syntax error at position 16: multi-relationship quantified path pattern groups are not supported "
         "in the "
         "Cypher dialect yet \xE2\x80\x94 use a single relationship, or the GQL endpoint"},
        {"((a)-[r]->(b)){2}", "syntax error at position 1: expected RParen, found LParen"},
        {"(x)((a)-[r]->(b))(y)",
         "syntax error at position 17: a quantified path pattern group must be followed by "
         "a quantifier ({m,n}, +, or *)"},
        {"(x)((a)){2}(y)",
         "syntax error at position 7: a quantified path pattern group must contain a "
         "relationship, e.g. ((a)-[:R]->(b)){1,3}"},
        {"(x)((a)-[*2]->(b)){2}(y)",
         "syntax error at position 21: a quantified path pattern group's relationship can't also carry a "
         "`*range`"},
        {"(a)-[r]->(b)-[*wShortest(a, b | r.w)]->(c)", "ok"},
        {"(a)-[r*wShortest(a, b | r.w)]->(b)-->(c)",
         "syntax error at position 40: wShortest requires exactly one relationship in the pattern"},
        {"(a)-[r*wShortest(a, b r.w)]->(b)",
         "syntax error at position 22: expected Pipe, found Ident(\"r\")"},
        {"shortestpath((a)-[*]-(b))",
         "syntax error at position 0: expected LParen, found Ident(\"shortestpath\")"},
        {"(end WHERE end.x > 1)", "syntax error at position 1: expected RParen, found End"},
        {"(match)", "syntax error at position 1: expected RParen, found Match"},
        {"(a)-[*..4294967296]->(b)", "syntax error at position 8: range bound out of range: 4294967296"},
        {"(a)-[:T]->{4294967296}(b)", "syntax error at position 11: range bound out of range: 4294967296"},
        {"(n:A:)", "syntax error at position 4: expected RParen, found Colon"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(part_error(text), expected) << text;
}

// Some keywords can still name a node when `)`, `:` or a property map follows. This is limited:
// the Errors table has `(match)` and `(end WHERE end.x > 1)` failing at the keyword.
TEST(CypherPattern, KeywordNodeVariables) {
    for (const char* text : {"(count)", "(all)", "(end:Person)", "(exists {x: 1})"}) {
        auto p = parse_all(text, parse_pattern_part);
        ASSERT_TRUE(p) << text;
        EXPECT_TRUE(p->element.node.variable) << text;
    }
    auto p = parse_all("(a)-[count]->(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    EXPECT_EQ(first_rel(*p).variable, std::optional<std::string>("count"));
}

// Node labels, dynamic labels and the predicate of a label expression, as "labels | dynamic | predicate".
std::string node_labels(std::string_view text) {
    std::string err;
    auto part = parse_all(text, parse_pattern_part, &err);
    // Hands back the error text in place of the summary, so a case that fails to parse shows its
    // reason in the mismatch.
    if (!part) return err;
    const NodePattern& n = part->element.node;
    std::string out = (n.variable ? *n.variable : std::string("-")) + " |";
    // The space goes before each label, so an empty list leaves just the bar and the next one: `n
    // | | ...`.
    for (const auto& l : n.labels) out += " " + l;
    out += " |";
    for (const auto& d : n.dynamic_labels) out += " " + debug_string(d);
    out += " | " + (n.where_pred ? debug_string(**n.where_pred) : std::string("-"));
    return out;
}

// Labels joined by `:` or `&` stay in the label lists, with `$` forms in the dynamic one; parts
// with `|`, `!` or `%` become a predicate. In `A&!B&C` the labels are A and C, and `!B` turns into
// a Not around `__has_label`. Inside an alternative a parameter is an argument of that call, not a
// dynamic label. Predicates are joined with And, the written WHERE last. `(:A|B)` has no variable
// for the predicate to use, so it is given `__lblx_1`.
TEST(CypherLabelExpr, NodeLowering) {
    const std::pair<const char*, const char*> cases[] = {
        {"(n:A:B)", "n | A B | | -"},
        {"(n:A&B)", "n | A B | | -"},
        {"(n:A&$(x))", "n | A | Variable(\"x\") | -"},
        {"(n:$label)", "n | | Parameter(\"label\") | -"},
        {"(n:A|B)",
         "n | | | BinaryOp(FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"A\"))], "
         "distinct: false }, Or, FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"B\"))], distinct: false })"},
        {"(n:A|:B)",
         "n | | | BinaryOp(FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"A\"))], "
         "distinct: false }, Or, FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"B\"))], distinct: false })"},
        {"(:A|B)",
         "__lblx_1 | | | BinaryOp(FunctionCall { name: \"__has_label\", args: [Variable(\"__lblx_1\"), "
         "Literal(String(\"A\"))], distinct: false }, Or, FunctionCall { name: \"__has_label\", args: "
         "[Variable(\"__lblx_1\"), Literal(String(\"B\"))], distinct: false })"},
        {"(n:%)",
         "n | | | Comparison(FunctionCall { name: \"size\", args: [FunctionCall { name: \"labels\", args: "
         "[Variable(\"n\")], distinct: false }], distinct: false }, [(Gt, Literal(Integer(0)))])"},
        {"(n:!A)",
         "n | | | UnaryOp(Not, FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"A\"))], distinct: false })"},
        {"(n:A&!B&C)",
         "n | A C | | UnaryOp(Not, FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"B\"))], distinct: false })"},
        {"(n:$a|B)",
         "n | | | BinaryOp(FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), Parameter(\"a\")], "
         "distinct: false }, Or, FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"B\"))], distinct: false })"},
        {"(n:(A|B)&C)",
         "n | C | | BinaryOp(FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"A\"))], "
         "distinct: false }, Or, FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"B\"))], distinct: false })"},
        {"(n:!A&!B WHERE n.x)",
         "n | | | BinaryOp(BinaryOp(UnaryOp(Not, FunctionCall { name: \"__has_label\", args: "
         "[Variable(\"n\"), "
         "Literal(String(\"A\"))], distinct: false }), And, UnaryOp(Not, FunctionCall { name: "
         "\"__has_label\", "
         "args: [Variable(\"n\"), Literal(String(\"B\"))], distinct: false })), And, "
         "Property(Variable(\"n\"), "
         "\"x\"))"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(node_labels(text), expected) << text;
}

TEST(CypherLabelExpr, RelationshipLoweringAndGeneratedNames) {
    auto p = parse_all("(a)-[:KNOWS|LIKES|KNOWS]-(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    // The repeated KNOWS is dropped and the first occurrence keeps its place.
    EXPECT_EQ(first_rel(*p).types, (std::vector<std::string>{"KNOWS", "LIKES"}));
    EXPECT_FALSE(first_rel(*p).where_pred);

    p = parse_all("(a)-[r:A&B]-(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    // The list of types holds alternatives, so it can't express `A&B`. The condition becomes two
    // comparisons on `type(r)` joined by And, and the list stays empty.
    EXPECT_TRUE(first_rel(*p).types.empty());
    ASSERT_TRUE(first_rel(*p).where_pred);
    EXPECT_EQ(
        debug_string(**first_rel(*p).where_pred),
        "BinaryOp(Comparison(FunctionCall { name: \"type\", args: [Variable(\"r\")], distinct: false }, "
        "[(Eq, "
        "Literal(String(\"A\")))]), And, Comparison(FunctionCall { name: \"type\", args: [Variable(\"r\")], "
        "distinct: false }, [(Eq, Literal(String(\"B\")))]))");

    p = parse_all("(a)-[r:%]-(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    // A relationship has a type in any case, so `%` needs no test and is lowered to the constant
    // true. For a node it becomes a check that the number of labels is above 0.
    EXPECT_EQ(debug_string(**first_rel(*p).where_pred), "Literal(Bool(true))");

    p = parse_all("(a)-[:A|$(t)]-(b)", parse_pattern_part);
    ASSERT_TRUE(p);
    // Fixed and computed alternatives are kept in separate lists, without a predicate being needed
    // for the mix.
    EXPECT_EQ(first_rel(*p).types, std::vector<std::string>{"A"});
    ASSERT_EQ(first_rel(*p).dynamic_types.size(), 1u);

    // Node and relationship names share one counter per statement.
    auto m = parse_all("MATCH (:A|B)-[:X&Y]-(c:!C)-[:Z]-() RETURN 1", parse_match);
    ASSERT_FALSE(m);  // RETURN is left for the caller
    // A name is generated only where a predicate needs a variable and none was written. `(:A|B)`
    // takes 1, `[:X&Y]` takes 2, `c` has its own name, `[:Z]` is a plain type and needs none, so
    // `(:%)` takes 3.
    auto parser = make_parser("MATCH (:A|B)-[:X&Y]-(c:!C)-[:Z]-(:%)");
    ASSERT_TRUE(parser);
    auto clause = parse_match(*parser);
    ASSERT_TRUE(clause) << clause.error().to_string();
    const PatternElement& el = clause->match()->pattern.parts[0].element;
    EXPECT_EQ(el.node.variable, std::optional<std::string>("__lblx_1"));
    EXPECT_EQ(el.chain[0].rel.variable, std::optional<std::string>("__typx_2"));
    EXPECT_EQ(el.chain[0].node.variable, std::optional<std::string>("c"));
    EXPECT_FALSE(el.chain[1].rel.variable);
    EXPECT_EQ(el.chain[1].node.variable, std::optional<std::string>("__lblx_3"));
}

TEST(CypherClauses, MatchHintsWhereSearch) {
    auto c =
        parse_all("OPTIONAL MATCH (n:L) USING INDEX n:L(name) USING SCAN m:M WHERE n.a = 1", parse_match);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind(), ClauseKind::OptionalMatch);
    ASSERT_EQ(c->match()->hints.size(), 2u);
    // Looks for the hints inside the dump instead of comparing it whole, so other fields of the
    // clause can change without breaking this check.
    EXPECT_EQ(debug_string(*c->match())
                      .find("hints: [Index { variable: \"n\", label: \"L\", property: \"name\" }, "
                            "Scan { variable: \"m\", label: \"M\" }]") != std::string::npos,
              true);

    c = parse_all("MATCH (n) USING INDEX SEEK n:L(a, b) USING TEXT INDEX n:L(c) USING JOIN ON n, m",
                  parse_match);
    ASSERT_TRUE(c);
    // Three hints are written but two are kept: the JOIN hint is parsed and leaves no entry. An
    // index hint holds one property, the first, so `(a, b)` becomes `a`.
    ASSERT_EQ(c->match()->hints.size(), 2u);
    EXPECT_EQ(c->match()->hints[0].property, "a");
    EXPECT_EQ(c->match()->hints[1].property, "c");

    // A WHERE before SEARCH and one after it are both allowed and are joined with And in that
    // order. Two in a row without a SEARCH between them are an error, listed at the end of this
    // test.
    c = parse_all("MATCH (n) WHERE n.a = 1 SEARCH n IN (VECTOR INDEX idx FOR $v LIMIT 5) WHERE n.b = 2",
                  parse_match);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->match()->search);
    EXPECT_EQ(c->match()->search->binding, "n");
    EXPECT_EQ(c->match()->search->index_name, "idx");
    EXPECT_FALSE(c->match()->search->index_where);
    EXPECT_FALSE(c->match()->search->score_alias);
    EXPECT_EQ(debug_string(*c->match()->where_clause),
              "BinaryOp(Comparison(Property(Variable(\"n\"), \"a\"), [(Eq, Literal(Integer(1)))]), And, "
              "Comparison(Property(Variable(\"n\"), \"b\"), [(Eq, Literal(Integer(2)))]))");

    c = parse_all("MATCH (n) SEARCH n IN (VECTOR INDEX i FOR [1.0] WHERE n.x LIMIT 3) SCORE AS s",
                  parse_match);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->match()->search->score_alias, std::optional<std::string>("s"));
    // A WHERE inside the parentheses belongs to the index search and is stored apart from the
    // clause's own condition.
    EXPECT_TRUE(c->match()->search->index_where);

    c = parse_all("MATCH REPEATABLE ELEMENTS (a)-[*]->(b), ACYCLIC (c)-->(d)", parse_match);
    ASSERT_TRUE(c);
    // REPEATABLE ELEMENTS sets Walk for the parts that name no mode; the second part's own ACYCLIC
    // wins over it.
    EXPECT_EQ(c->match()->pattern.parts[0].path_mode, PathMode::Walk);
    EXPECT_EQ(c->match()->pattern.parts[1].path_mode, PathMode::Acyclic);

    c = parse_all("match different relationships (a)-->(b)", parse_match);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->match()->pattern.parts[0].path_mode, PathMode::Trail);

    // `USING TEXT SCAN` is reported at TEXT, position 16, because that word counts only when INDEX
    // comes next. For the unclosed `MATCH (n` the position is 8, the length of the text, where Eof
    // stands.
    const std::pair<const char*, const char*> errors[] = {
        {"OPTIONAL CREATE (n)", "syntax error at position 9: expected Match, found Create"},
        {"MATCH (n) USING TEXT SCAN n:L",
         "syntax error at position 16: USING must be followed by INDEX, SCAN, or JOIN, got Ident(\"TEXT\")"},
        {"MATCH (n) WHERE n.a = 1 WHERE n.b = 2",
         "syntax error at position 24: multiple WHERE clauses on a single MATCH"},
        {"MATCH (n) SEARCH n IN (INDEX idx FOR $v LIMIT 1)",
         "syntax error at position 23: expected VECTOR INDEX in SEARCH clause"},
        {"MATCH (n", "syntax error at position 8: expected RParen, found Eof"},
    };
    for (auto [text, expected] : errors) EXPECT_EQ(match_error(text), expected) << text;
}

TEST(CypherClauses, ProjectionsAndUnwind) {
    auto r = parse_all("RETURN DISTINCT a ORDER BY a DESC, b SKIP 1 LIMIT 2", parse_return);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->distinct);
    ASSERT_TRUE(r->order_by);
    ASSERT_EQ(r->order_by->size(), 2u);
    EXPECT_FALSE((*r->order_by)[0].ascending);
    // No direction was written for `b`, so it sorts ascending.
    EXPECT_TRUE((*r->order_by)[1].ascending);
    EXPECT_EQ(debug_string(*r->skip), "Literal(Integer(1))");
    EXPECT_EQ(debug_string(*r->limit), "Literal(Integer(2))");

    r = parse_all("RETURN *", parse_return);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->items.kind, Projection::Kind::All);
    // Copies the clause and checks that the copy still stands for `*`.
    ReturnClause copy = *r;
    EXPECT_EQ(copy.items.kind, Projection::Kind::All);

    r = parse_all("RETURN  toUpper( n.name )  AS up, COUNT( * ), a /* x */ + b // c\n", parse_return);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->items.items.size(), 3u);
    EXPECT_EQ(r->items.items[0].alias, std::optional<std::string>("up"));
    EXPECT_EQ(r->items.items[0].source_text, std::optional<std::string>("toUpper( n.name )"));
    EXPECT_EQ(r->items.items[1].source_text, std::optional<std::string>("COUNT( * )"));
    EXPECT_EQ(r->items.items[2].source_text, std::optional<std::string>("a /* x */ + b"));

    r = parse_all("RETURN `a b`.c", parse_return);
    ASSERT_TRUE(r);
    // Taken from the query and not from the tokens, so the backticks remain.
    EXPECT_EQ(r->items.items[0].source_text, std::optional<std::string>("`a b`.c"));

    auto w = parse_all("WITH a ORDER BY a SKIP 1 LIMIT 2 WHERE a > 0", parse_with);
    ASSERT_TRUE(w);
    // In a WITH, the WHERE comes after ORDER BY, SKIP and LIMIT. In the failing case below the
    // WHERE ends the clause, so the ORDER after it is left over and the message comes from
    // parse_all.
    EXPECT_TRUE(w->order_by && w->skip && w->limit && w->where_clause);

    std::string err;
    EXPECT_FALSE(parse_all("WITH a WHERE a > 0 ORDER BY a", parse_with, &err));
    EXPECT_EQ(err, "syntax error at position 19: trailing Order");
    EXPECT_FALSE(parse_all("WITH x ORDER x", parse_with, &err));
    EXPECT_EQ(err, "syntax error at position 13: expected By, found Ident(\"x\")");
    // UNWIND must have AS before its variable, so the error is at `x`, position 13, where AS was
    // expected.
    EXPECT_FALSE(parse_all("UNWIND [1,2] x", parse_unwind, &err));
    EXPECT_EQ(err, "syntax error at position 13: expected As, found Ident(\"x\")");

    auto u = parse_all("UNWIND [1, 2] AS x", parse_unwind);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->alias, "x");
}

}  // namespace
}  // namespace pelmanor
