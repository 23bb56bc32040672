// Per-thread query state: the regular-expression cache, the query parameters, label names, and the bound
// on evaluation depth.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <thread>

#include "cypher/eval/label_names.h"
#include "cypher/exec/query_state.h"
#include "cypher/exec/regex_cache.h"
#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::outcome_text;

// Checks what the current thread keeps between calls, namely compiled patterns and query
// parameters, along with helpers that work on a graph, an argument list or a deeply nested
// expression. The regex tests share this fixture, which swaps an empty cache in before and after
// each test, so entry counts start from zero. The parameter test has no fixture and clears what it
// set itself.
struct EvalRegexCache : ::testing::Test {
    void SetUp() override { RegexCache().swap(regex_cache_init()); }
    void TearDown() override { RegexCache().swap(regex_cache_init()); }
};

// The operator stores its pattern under the anchored text, so it must match the whole string:
// ^(?:ab)$ rejects xaby, while the bare ab is found inside it. Separate keys keep one use from
// picking up the other's compiled form.
TEST_F(EvalRegexCache, MatchOperatorAndBarePatternAreSeparateEntries) {
    EXPECT_FALSE(*regex_match("ab", "xaby"));
    auto bare = regex_cache_get("ab", true);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(RE2::PartialMatch("xaby", **bare));
    EXPECT_EQ(regex_cache_size(), 2u);
    EXPECT_TRUE(regex_cache_init().contains("^(?:ab)$"));
    EXPECT_TRUE(regex_cache_init().contains("ab"));
}

TEST_F(EvalRegexCache, OnePatternIsCompiledOnceForManyRows) {
    EvalHarness h;
    for (int i = 0; i < 10'000; ++i) {
        h.bound.clear();
        h.bind("s", Value::string(std::to_string(i)));
        ASSERT_TRUE(h.eval("s =~ '[0-9]+'")->as_bool());
    }
    ASSERT_EQ(regex_cache_size(), 1u);
    // Holding this copy keeps the first compiled object alive, so a recompiled one could not reuse
    // its address and pass the comparison below.
    const CompiledRegex first = regex_cache_init().begin()->second;
    EXPECT_TRUE(*regex_match("[0-9]+", "42"));
    EXPECT_EQ(regex_cache_init().begin()->second, first);
}

TEST_F(EvalRegexCache, AThreadThatEndsNoStatementStillHasABoundedCache) {
    // A worker of the shared pool never runs the end-of-statement trim; the cache bounds itself.
    for (std::size_t i = 0; i < kRegexCacheHardLimit + 10; ++i) {
        // Ten patterns more than the limit force the cache to give up entries; the size is checked
        // after each insertion, not just at the end.
        ASSERT_TRUE(regex_cache_get(fmt::format("x{}", i), true));
        ASSERT_LE(regex_cache_size(), kRegexCacheHardLimit);
    }
    EXPECT_TRUE(regex_cache_init().contains(fmt::format("x{}", kRegexCacheHardLimit + 9)));
}

TEST_F(EvalRegexCache, InvalidPatternsAreNotCachedAndKeepTheirErrorKind) {
    // The second round would expose a failure kept from the first.
    for (int i = 0; i < 2; ++i) {
        auto r = regex_match("(", "a");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().category(), CypherErrorCategory::Type);
        EXPECT_TRUE(r.error().message().starts_with("invalid regex: "));
    }
    // The same broken pattern is a Type error through the operator but a Semantic error as a bare
    // pattern.
    auto bare = regex_cache_get("(", true);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().category(), CypherErrorCategory::Semantic);
    EXPECT_EQ(regex_cache_size(), 0u);
}

TEST_F(EvalRegexCache, TrimKeepsUpToTheLimit) {
    // ASSERT_TRUE asks whether a result came back, not whether it matched: p0 does not match x and
    // still passes.
    for (std::size_t i = 0; i < kRegexCacheKeepLimit; ++i) ASSERT_TRUE(regex_match("p" + std::to_string(i), "x"));
    regex_cache_trim();
    EXPECT_EQ(regex_cache_size(), kRegexCacheKeepLimit);
    // One entry past the limit makes the trim empty the cache instead of dropping the excess,
    // hence 0 and not the limit.
    ASSERT_TRUE(regex_match("one more", "x"));
    regex_cache_trim();
    EXPECT_EQ(regex_cache_size(), 0u);
}

TEST_F(EvalRegexCache, InsertHandsBackTheReplacedEntry) {
    RegexCache cache;
    // Same text, two objects: pointer equality tells which one the cache holds and which it handed
    // back.
    auto one = std::make_shared<const RE2>("a");
    auto two = std::make_shared<const RE2>("a");
    EXPECT_EQ(regex_cache_insert(cache, "a", one), nullptr);
    EXPECT_EQ(regex_cache_insert(cache, "a", two), one);
    EXPECT_EQ(cache.at("a"), two);
}

TEST_F(EvalRegexCache, EachThreadHasItsOwnCache) {
    ASSERT_TRUE(regex_match("a", "a"));
    std::size_t other = 99;
    std::thread([&] { other = regex_cache_size(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(regex_cache_size(), 1u);
}

TEST(EvalParameters, LookupIsExactAndPerThread) {
    EXPECT_EQ(lookup_parameter("x"), std::nullopt);
    QueryParameters params;
    params.emplace("x", Value::list({Value::integer(1)}));
    set_query_parameters(std::move(params));
    auto copy = lookup_parameter("x");
    ASSERT_TRUE(copy);
    EXPECT_EQ(display_value(*copy), "[1]");
    // Growing the returned list must not reach the stored parameter, which still reads [1] here
    // and in $x + 2 below.
    copy->mut_list().push_back(Value::integer(2));
    EXPECT_EQ(display_value(*lookup_parameter("x")), "[1]");
    EXPECT_EQ(lookup_parameter("X"), std::nullopt);
    EvalHarness h;
    EXPECT_EQ(h.text("$x + 2"), "[1, 2]");
    EXPECT_EQ(h.text("$X"), "semantic error: Expected parameter(s): X");
    bool seen_elsewhere = true;
    std::thread([&] { seen_elsewhere = lookup_parameter("x").has_value(); }).join();
    EXPECT_FALSE(seen_elsewhere);
    clear_query_parameters();
    EXPECT_EQ(lookup_parameter("x"), std::nullopt);
}

TEST(EvalLabels, LabelIdsContainName) {
    Graph g;
    const NodeId n = *g.create_node(std::vector<std::string>{"A", "B"}, {});
    const auto& ids = (*g.node(n))->labels;
    std::span<const InternId> span(ids.data(), ids.size());
    EXPECT_TRUE(labels_contain_name(span, g, "B"));
    EXPECT_FALSE(labels_contain_name(span, g, "b"));
    EXPECT_FALSE(labels_contain_name({}, g, "A"));
    EXPECT_EQ(interned_name(g, 1000), "");
}

TEST(EvalText, FirstArgumentAsText) {
    Graph g;
    Frame frame;
    Row row;
    // The call is parsed just to obtain an argument list. Evaluation stops at the first argument,
    // so 1 / 0 goes unnoticed in second place and is an error in first.
    auto text_of = [&](std::string_view args_text) {
        auto call = parse_expression(args_text);
        const auto& args = call->as<Expr::FunctionCall>()->args;
        auto r = eval_to_text(args, row, g, frame);
        return r ? *r : r.error().to_string();
    };
    EXPECT_EQ(text_of("f()"), "");
    EXPECT_EQ(text_of("f(null)"), "");
    EXPECT_EQ(text_of("f('abc', 1 / 0)"), "abc");
    EXPECT_EQ(text_of("f([1, 'a'])"), "[1, \"a\"]");
    EXPECT_EQ(text_of("f(2.0)"), "2.0");
    EXPECT_EQ(text_of("f(1 / 0)"), "type error: division by zero");
}

// Builds a chain of `depth` nested additions: ((1 + 1) + 1) + ...
Expr nested_sum(unsigned depth) {
    // The sum evaluates to depth + 1: depth 2 gives (1 + 1) + 1 = 3.
    Expr e = Expr::integer(1);
    for (unsigned i = 0; i < depth; ++i) e = Expr::binary(std::move(e), BinaryOpKind::Add, Expr::integer(1));
    return e;
}

TEST(EvalDepth, DeepExpressionsFailCleanly) {
    EvalHarness h;
    // With a bound of 1010 or more this is 1000, and the expected sum 1001.
    const unsigned allowed = std::min(1000u, kMaxEvalDepth - 10);
    EXPECT_EQ(outcome_text(h.eval(nested_sum(allowed))), std::to_string(allowed + 1));
    auto deep = h.eval(nested_sum(kMaxEvalDepth + 10));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().category(), CypherErrorCategory::Runtime);
    // Nesting through lists and comprehensions counts as well.
    Expr list = Expr::integer(1);
    for (unsigned i = 0; i < kMaxEvalDepth + 10; ++i) list = Expr(Expr::ListLiteral{{std::move(list)}});
    EXPECT_FALSE(h.eval(list));
}

}  // namespace
}  // namespace pelmanor
