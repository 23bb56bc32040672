// Function-call dispatch: the built-in name table (counts, unknown names, staged bodies), the internal
// names, the extended-library namespaces, the shortcuts on references and materialisation.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "cypher/exec/query_state.h"
#include "cypher/functions/builtin_dispatch.h"
#include "cypher/functions/function_table.h"
#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::outcome_text;
using eval_test::run_cases;

using PV = PropertyValue;

// Checks how a function call finds its body and how it fails when the name, the argument count or
// an argument is wrong. Some tests call call_builtin_function directly with finished values, for
// which this helper supplies the integers 0 to n - 1. Others evaluate text or built expressions
// through EvalHarness, which adds lower-casing, library namespaces, internal names and shortcuts
// on references. The CSV contexts are state outside the harness, so the test that uses them clears
// them before and after.
std::vector<Value> integers(std::size_t n) {
    std::vector<Value> args;
    for (std::size_t i = 0; i < n; ++i) args.push_back(Value::integer(static_cast<std::int64_t>(i)));
    return args;
}

TEST(EvalFunctionTable, HoldsEveryNameOnceWithinTheLengthBounds) {
    auto table = builtin_function_table();
    // The exact size is pinned, so adding or removing a built-in means changing this number too.
    EXPECT_EQ(table.size(), 157u);
    std::set<std::string_view> names;
    for (const BuiltinFunction& f : table) {
        // The insertion fails on a repeated name, which is how duplicates are caught.
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        EXPECT_GE(f.name.size(), 1u);
        EXPECT_LE(f.name.size(), 27u);
        EXPECT_NE(f.name.size(), 26u) << f.name;
        EXPECT_LE(f.min_args, f.max_args) << f.name;
        // Addresses are compared, not contents: the lookup has to return the very entry in the
        // table.
        EXPECT_EQ(find_builtin_function(f.name), &f) << f.name;
    }
}

// Every name: a count inside its range reaches the body, a count outside fails with the function's own
// count message, or the shared one.
TEST(EvalFunctionTable, CountsAndBodiesForEveryName) {
    for (const BuiltinFunction& f : builtin_function_table()) {
        const std::string name(f.name);
        EXPECT_NE(f.body, nullptr) << name;
        // The smallest allowed count must get past the count check. The body may still refuse
        // integers as the wrong type, so an error is accepted here as long as it is not Semantic,
        // the category used for unknown names.
        auto inside = call_builtin_function(name, integers(f.min_args));
        if (!inside) {
            EXPECT_NE(inside.error().category(), CypherErrorCategory::Semantic) << name;
        }
        std::vector<std::size_t> outside;
        // With a minimum of 0 there is no smaller count to try, and 0 - 1 would turn into a huge
        // std::size_t and a huge argument list.
        if (f.min_args > 0) outside.push_back(f.min_args - 1);
        // kAnyArgumentCount marks an open upper end, so such functions have no count that is too
        // large.
        if (f.max_args != kAnyArgumentCount) outside.push_back(f.max_args + 1u);
        for (std::size_t n : outside) {
            auto r = call_builtin_function(name, integers(n));
            // The assertion stops the test on an unexpected success, because the next lines read
            // the error.
            ASSERT_FALSE(r) << name << " with " << n;
            EXPECT_EQ(r.error().category(), CypherErrorCategory::Type) << name;
            std::string expected;
            // The order of these branches is the rule for choosing a message: the special text for
            // no arguments first, then the entry's own count text, then the shared form. For
            // example, duration has one message for 0 arguments and another for 2.
            if (n == 0 && !f.missing_message.empty())
                expected = std::string(f.missing_message);
            else if (!f.count_message.empty())
                expected = fmt::format(fmt::runtime(f.count_message), n);
            else
                expected = fmt::format("{}() expected {} arguments, got {}", name, f.min_args, n);
            EXPECT_EQ(r.error().message(), expected) << name << " with " << n;
        }
    }
}

TEST(EvalFunctionTable, UnknownNamesAndCountMessages) {
    // The direct call does not change case, so ABS is unknown here. The alphabet has 26
    // characters, a length no entry has, and the euclideanx name has 28, one past the longest
    // allowed. The aggregates max and count are not in this table.
    for (std::string_view name : {"foo", "", "abcdefghijklmnopqrstuvwxyz", "vector.similarity.euclideanx", "ABS",
                                  "coll.sorted", "max", "count"}) {
        auto r = call_builtin_function(name, {});
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().to_string(), fmt::format("semantic error: unknown function: {}", name));
    }
    auto abs2 = call_builtin_function("abs", integers(2));
    EXPECT_EQ(abs2.error().message(), "abs() expected 1 arguments, got 2");
    // The shared message uses the name that was called.
    EXPECT_EQ(call_builtin_function("ceiling", integers(2)).error().message(),
              "ceiling() expected 1 arguments, got 2");
    EXPECT_EQ(call_builtin_function("pi", integers(1)).error().message(), "pi() expected 0 arguments, got 1");
    EXPECT_EQ(call_builtin_function("round", integers(4)).error().message(),
              "round() expected 1 to 3 arguments, got 4");
    EXPECT_EQ(call_builtin_function("coalesce", {}).error().message(), "coalesce() requires at least one argument");
    EXPECT_EQ(call_builtin_function("duration", {}).error().message(), "duration() requires an argument");
    EXPECT_EQ(call_builtin_function("duration", integers(2)).error().message(), "duration() expects 1 argument");
    // An entry's own message may name another function: zoned_time reports its count error as
    // time().
    EXPECT_EQ(call_builtin_function("zoned_time", integers(2)).error().message(), "time() expects 0 or 1 argument");
    // The clock forms take any number of arguments.
    auto today = call_builtin_function("current_date", integers(2));
    // The value is dereferenced next, so a failed call must end the test here.
    ASSERT_TRUE(today);
    EXPECT_TRUE(today->is(ValueKind::Date));
}

TEST(EvalFunctionCalls, RoutingByNamespaceAndCase) {
    EvalHarness h;
    // The prefix before the first dot picks the library, and each library has its own wording for
    // an unknown name. Names are lower-cased before the lookup, which is why APOC.Text.Foo is
    // reported in small letters.
    run_cases(h, {
        {"apoc.nosuch.fn()", "semantic error: Unknown function: apoc.nosuch.fn (not in Pelmanor's extended library)"},
        {"APOC.Text.Foo(1)", "semantic error: Unknown function: apoc.text.foo (not in Pelmanor's extended library)"},
        {"gds.nosuch()", "semantic error: Unknown function: gds.nosuch (not in Pelmanor's algorithm library)"},
        {"nosuch(1)", "semantic error: unknown function: nosuch"},
        {"ABS(1, 2)", "type error: abs() expected 1 arguments, got 2"},
        {"abs(-3)", "3"},
        // An error in an argument stops the call before any library is asked.
        {"nosuch(1, 1 / 0)", "type error: division by zero"},
        {"apoc.nosuch(1 / 0)", "type error: division by zero"},
    });
    // Names built by the planner may carry capitals; the dispatch lower-cases them.
    EXPECT_EQ(outcome_text(h.eval(Expr::call("ABS", {Expr::integer(1), Expr::integer(2)}))),
              "type error: abs() expected 1 arguments, got 2");
}

TEST(EvalFunctionCalls, InternalLabelTest) {
    EvalHarness h;
    const NodeId a = *h.graph.create_node(std::vector<std::string>{"A", "B"}, {});
    const NodeId gone = *h.graph.create_node(std::vector<std::string>{"A"}, {});
    const EdgeId e = *h.graph.create_edge(a, a, "R", {});
    // The node is removed before g is bound, so g is a reference to an entity that no longer
    // exists and its label test gives null, not false.
    ASSERT_TRUE(h.graph.delete_node(gone));
    h.bind("n", Value::node_ref(a));
    h.bind("g", Value::node_ref(gone));
    h.bind("r", Value::edge_ref(e, *h.graph.interner().lookup("R"), a, a));
    // This value claims the label X although the stored node with the same id has A and B. A true
    // answer for X shows that a full value is judged by its own labels.
    h.bind("full", Value::node(NodeValue{a, {"X"}, {}}));
    // For relationships the test compares the type. This one was never stored, so its type can
    // come from the value alone.
    h.bind("rel", Value::edge(EdgeValue{9, "T", 1, 2, {}}));
    h.bind("lbl", Value::string("B"));
    // The expressions are moved into a vector and the call is built directly under the internal
    // name.
    auto has_label = [&](Expr entity, Expr label) {
        std::vector<Expr> args;
        args.push_back(std::move(entity));
        args.push_back(std::move(label));
        return outcome_text(h.eval(Expr::call("__has_label", std::move(args))));
    };
    EXPECT_EQ(has_label(Expr::variable("n"), Expr::string("A")), "true");
    EXPECT_EQ(has_label(Expr::variable("n"), Expr::string("a")), "false");
    EXPECT_EQ(has_label(Expr::variable("n"), Expr::variable("lbl")), "true");
    // A null label gives false, not null.
    EXPECT_EQ(has_label(Expr::variable("n"), Expr(Literal::null())), "false");
    // With both sides null the label decides, so the result is false. Only a real label tested on
    // a null entity, as in the next check, gives null.
    EXPECT_EQ(has_label(Expr(Literal::null()), Expr(Literal::null())), "false");
    EXPECT_EQ(has_label(Expr(Literal::null()), Expr::string("A")), "null");
    EXPECT_EQ(has_label(Expr::variable("g"), Expr::string("A")), "null");
    EXPECT_EQ(has_label(Expr::variable("r"), Expr::string("R")), "true");
    EXPECT_EQ(has_label(Expr::variable("full"), Expr::string("X")), "true");
    EXPECT_EQ(has_label(Expr::variable("rel"), Expr::string("T")), "true");
    // A value that is neither a node nor a relationship simply has no labels, so this is false and
    // not an error.
    EXPECT_EQ(has_label(Expr::integer(5), Expr::string("A")), "false");
    // A label that is neither null nor a string is refused with a type error.
    EXPECT_EQ(has_label(Expr::variable("n"), Expr::integer(1)),
              "type error: dynamic label expression must evaluate to STRING, got INTEGER");
}

TEST(EvalFunctionCalls, LabelExpressionsAndTypePredicates) {
    EvalHarness h;
    const NodeId a = *h.graph.create_node(std::vector<std::string>{"A"}, {});
    h.bind("n", Value::node_ref(a));
    h.bind("z", Value());
    // A null entity makes the label test null, while a type predicate still decides: null fails
    // INTEGER NOT NULL with false. count(*) reaches the ordinary function lookup here and is
    // unknown there.
    run_cases(h, {
        {"n:A", "true"},
        {"n:B", "false"},
        {"n:A|B", "true"},
        {"n:A&B", "false"},
        {"n:!B", "true"},
        {"z:A", "null"},
        {"1 IS :: INTEGER", "true"},
        {"null IS :: INTEGER NOT NULL", "false"},
        {"'a' IS NOT :: STRING", "false"},
        {"[1] IS :: LIST<INTEGER>", "true"},
        {"count(*)", "semantic error: unknown function: count"},
    });
}

TEST(EvalFunctionCalls, CompositeKeys) {
    EvalHarness h;
    IndexKey parts[] = {IndexKey{std::string("a")}, IndexKey{std::int64_t{1}}, IndexKey{true}};
    // The expected text comes from the index key encoder itself. The test therefore ties the
    // function to whatever the encoder produces for the same parts in the same order, with no
    // fixed bytes written down.
    const std::string encoded = std::get<std::string>(encode_composite_key(parts).v);
    auto key = h.eval(Expr::call("__composite_key", {Expr::string("a"), Expr::integer(1), Expr(Literal::boolean(true))}));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->as_string(), encoded);
    // One null part makes the whole key null.
    EXPECT_EQ(outcome_text(h.eval(Expr::call("__composite_key", {Expr::string("a"), Expr(Literal::null())}))), "null");
    // A later argument is not evaluated once a part is unusable.
    EXPECT_EQ(outcome_text(h.eval(Expr::call(
                  "__composite_key", {Expr(Literal::null()), Expr::binary(Expr::integer(1), BinaryOpKind::Div,
                                                                          Expr::integer(0))}))),
              "null");
    // A list cannot be a key part, so it gives null in the same way and raises no error.
    EXPECT_EQ(outcome_text(h.eval(Expr::call("__composite_key", {*parse_expression("[1]")}))), "null");
    EXPECT_EQ(h.eval(Expr::call("__composite_key", {}))->as_string(), "");
}

TEST(EvalFunctionCalls, LoadCsvContext) {
    EvalHarness h;
    run_cases(h, {
        {"file()", "null"},
        {"linenumber()", "null"},
        {"file(1)", "type error: file() expected 0 arguments, got 1"},
        {"linenumber(1, 2)", "type error: linenumber() expected 0 arguments, got 2"},
    });
    // Contexts left behind by an earlier test would shift the positions used here, so the store is
    // emptied first.
    csv_contexts_clear();
    csv_context_push({"first.csv", 1});
    const std::uint64_t i = csv_context_push({"data.csv", 7});
    h.bind(std::string(kCsvContextVariable), Value::integer(static_cast<std::int64_t>(i)));
    run_cases(h, {{"file()", "\"data.csv\""}, {"linenumber()", "7"}});
    // The context variable was bound last, so back() is its cell. Index 99 is beyond the two
    // pushed contexts and gives null.
    h.bound.back().second = Value::integer(99);
    run_cases(h, {{"file()", "null"}});
    // The index must be an integer. A string of digits is not converted and also gives null.
    h.bound.back().second = Value::string("0");
    run_cases(h, {{"linenumber()", "null"}});
    csv_contexts_clear();
}

TEST(EvalFunctionCalls, ReferenceShortcutsAndDeletedEntities) {
    EvalHarness h;
    const NodeId a = *h.graph.create_node(std::vector<std::string>{"A"}, PV::Map{{"k", PV(1)}});
    const NodeId b = *h.graph.create_node(std::vector<std::string>{}, {});
    const EdgeId e = *h.graph.create_edge(a, b, "KNOWS", {});
    const InternId knows = *h.graph.interner().lookup("KNOWS");
    // The relationship goes first, so b has no relationships left when it is deleted.
    ASSERT_TRUE(h.graph.delete_edge(e));
    ASSERT_TRUE(h.graph.delete_node(b));
    h.bind("r", Value::edge_ref(e, knows, a, b));
    h.bind("gone", Value::node_ref(b));
    h.bind("n", Value::node_ref(a));
    // A virtual node exists only as this value, so labels returns its own empty list where a
    // deleted stored node would raise an error.
    h.bind("vn", Value::node(NodeValue{kFirstVirtualId, {}, {}}));
    // An id, a type and the two end nodes are part of the reference, so they survive deletion.
    // Labels have to be fetched from the graph, so labels(gone) fails.
    run_cases(h, {
        // Answered from the reference alone, also for a relationship deleted earlier.
        {"startNode(r)", "(id=0)"},
        {"endNode(r)", "(id=1)"},
        {"type(r)", "\"KNOWS\""},
        {"id(r)", "0"},
        {"id(n)", "0"},
        {"elementId(gone)", "\"1\""},
        {"id(gone)", "1"},
        {"labels(gone)", "semantic error: deleted entity access"},
        {"labels(r)", "semantic error: deleted entity access"},
        {"labels(n)", "[\"A\"]"},
        {"labels(vn)", "[]"},
        {"startNode(1)", "type error: startNode() requires a relationship, got INTEGER"},
    });
}

TEST(EvalFunctionCalls, MaterialisedArguments) {
    Graph g;
    const NodeId a = *g.create_node(std::vector<std::string>{"A"}, PV::Map{{"k", PV(1)}});
    const NodeId b = *g.create_node(std::vector<std::string>{}, {});
    const EdgeId e = *g.create_edge(a, b, "T", PV::Map{{"w", PV(2)}});
    const EdgeId gone_edge = *g.create_edge(b, a, "T", PV::Map{{"w", PV(3)}});
    const InternId t = *g.interner().lookup("T");
    ASSERT_TRUE(g.delete_edge(gone_edge));
    // The arguments cover one case each: a live node, a live relationship, a deleted relationship,
    // an id that was never created, a reference inside a list, and a plain value.
    std::vector<Value> args{Value::node_ref(a), Value::edge_ref(e, t, a, b), Value::edge_ref(gone_edge, t, b, a),
                            Value::node_ref(12345), Value::list({Value::node_ref(a)}), Value::integer(4)};
    // The vector is rewritten in place, and each argument keeps its position.
    materialize_function_args(args, g);
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(display_value(args[0]), "(id=0:A {k: 1})");
    EXPECT_EQ(display_value(args[1]), "[id=0:T 0->1 {w: 2}]");
    // A deleted relationship keeps what its reference held, namely id, type and ends, but its
    // property w is gone.
    EXPECT_EQ(display_value(args[2]), "[id=1:T 1->0]");
    // A node reference that cannot be resolved becomes null.
    EXPECT_TRUE(args[3].is_null());
    // Only top-level arguments are expanded. The node inside the list stays a bare reference and
    // prints without its label and properties.
    EXPECT_EQ(display_value(args[4]), "[(id=0)]");
    EXPECT_EQ(display_value(args[5]), "4");
}

}  // namespace
}  // namespace pelmanor
