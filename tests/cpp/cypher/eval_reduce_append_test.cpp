// A reduce that extends its accumulator (acc + [x], acc + x, acc || [x], s + text) extends it in place: the
// elements already gathered are never copied again, so building a list of n elements copies O(n) elements,
// not O(n^2). Its answers are those of the plain operator, values shared with the rest of the row included.

#include <gtest/gtest.h>

#include "cypher/eval/binary_ops.h"
#include "exec_test_util.h"

namespace pelmanor {
namespace {

using exec_test::run_cypher;
using exec_test::Strings;

TEST(ReduceAppend, BuildingAListCopiesEachElementOnce) {
    Graph g;
    for (const char* update : {"a + [i]", "a + i", "a || [i]"}) {
        SCOPED_TRACE(update);
        const std::uint64_t before = list_join_copied_elements();
        const std::string query =
            std::string("RETURN size(reduce(a = [], i IN range(1, 20000) | ") + update + ")) AS n";
        EXPECT_EQ(run_cypher(query, g), Strings{"20000"});
        // Joined afresh each step, the list would copy 1 + 2 + ... + 20000 = 200 010 000 elements.
        EXPECT_LT(list_join_copied_elements() - before, 40000u);
    }
}

TEST(ReduceAppend, AnswersAsThePlainOperator) {
    Graph g;
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"RETURN reduce(a = [], i IN range(1, 4) | a + [i]) AS r", "[1, 2, 3, 4]"},
        {"RETURN reduce(a = [0], i IN [[1], [2, 3]] | a + i) AS r", "[0, 1, 2, 3]"},
        {"RETURN reduce(a = [0], i IN [[1], [2, 3]] | a + [i]) AS r", "[0, [1], [2, 3]]"},
        {"RETURN reduce(a = [], i IN range(1, 3) | a + [size(a)]) AS r", "[0, 1, 2]"},
        {"RETURN reduce(a = [1], i IN [2, null, 3] | a + i) AS r", "null"},
        {"RETURN reduce(a = [1], i IN [2, 3] | a || [i]) AS r", "[1, 2, 3]"},
        {"RETURN reduce(s = '', i IN range(1, 5) | s + i) AS r", "\"12345\""},
        {"RETURN reduce(s = 'x', i IN [1.5, true, 'y'] | s + i) AS r", "\"x1.5truey\""},
        {"RETURN reduce(s = 'x', i IN ['y', 'z'] | s || i) AS r", "\"xyz\""},
        {"RETURN reduce(a = 0, i IN range(1, 4) | a + i) AS r", "10"},
        {"RETURN reduce(a = 1.5, i IN [1, 2] | a + i) AS r", "4.5"},
        {"RETURN reduce(a = 'x', i IN [[1]] | a + i) AS r", "[\"x\", 1]"},
        {"RETURN reduce(a = [], i IN [duration('P1D')] | a + i) AS r", ""},
        {"RETURN reduce(a = null, i IN [1] | a + [i]) AS r", "null"},
        {"RETURN reduce(a = {}, i IN [1] | a + i) AS r", ""},
        // The initial list is a value of the row: extending the accumulator leaves it as it was.
        {"WITH [0] AS base RETURN reduce(a = base, i IN range(1, 3) | a + i) AS r, base", "[0, 1, 2, 3] [0]"},
        {"WITH [0] AS base RETURN [reduce(a = base, i IN [1] | a + i), reduce(a = base, i IN [2] | a + i)] AS r",
         "[[0, 1], [0, 2]]"},
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query);
        const Strings got = run_cypher(query, g);
        ASSERT_EQ(got.size(), 1u);
        if (expected[0] == '\0') {
            EXPECT_EQ(got[0].rfind("error: ", 0), 0u) << got[0];  // the error of the plain operator
        } else {
            EXPECT_EQ(got[0], expected);
        }
    }
}

// The building block: left + right written into left keeps left's buffer and gives eval_binary_op's answer.
TEST(ReduceAppend, AppendIntoKeepsTheBufferAndTheAnswer) {
    Value::List items;
    items.reserve(8);
    items.push_back(Value::integer(1));
    Value left = Value::list(std::move(items));
    const Value* buffer = left.as_list().data();
    ASSERT_TRUE(append_into(left, BinaryOpKind::Add, Value::integer(2)));
    ASSERT_TRUE(append_into(left, BinaryOpKind::Add, Value::list({Value::integer(3), Value::string("x")})));
    EXPECT_EQ(left.as_list().data(), buffer);
    EXPECT_EQ(display_value(left), "[1, 2, 3, \"x\"]");

    const std::vector<std::pair<Value, Value>> pairs = {
        {Value::list({Value::integer(1)}), Value()},
        {Value::string("a"), Value::list({Value::integer(1)})},
        {Value::string("a"), Value::floating(0.5)},
        {Value::integer(1), Value::string("b")},
        {Value::list({}), Value::map({})},
        {Value::map({}), Value::integer(1)},
    };
    for (const auto& [l, r] : pairs) {
        for (const BinaryOpKind op : {BinaryOpKind::Add, BinaryOpKind::Concat}) {
            const auto plain = eval_binary_op(l, op, r);
            Value into = l;
            const auto done = append_into(into, op, Value(r));
            ASSERT_EQ(plain.has_value(), done.has_value()) << display_value(l) << " " << display_value(r);
            if (plain) {
                EXPECT_EQ(display_value(into), display_value(*plain));
            }
            if (!plain) {
                EXPECT_EQ(display_value(into), display_value(l));
            }
        }
    }
}

}  // namespace
}  // namespace pelmanor
