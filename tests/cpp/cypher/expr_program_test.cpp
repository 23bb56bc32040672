// Compiled predicates against the tree walk: what the compiler takes and declines, the code it emits for
// a few shapes, and random expressions over rows of mixed kinds, where the compiled run must give the tree
// walk's value or error exactly.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/eval/expr_program.h"
#include "cypher/exec/query_state.h"
#include "cypher/functions/function_table.h"
#include "cypher/parser/parser.h"
#include "cypher/value/value_text.h"
#include "query_diff_util.h"
#include "random_expr_util.h"

namespace pelmanor {
namespace {

// Helpers turn query text into expressions, frames and instructions, and the tests built on them
// work in two stages. The compile tests call `try_compile_expr` and check whether a program comes
// back and which instructions, tables and stack height it has. The run tests put typed slots into
// a row over a small graph and hand expression and row to `expect_same`, which evaluates them with
// `eval_expr` and with the compiled program and compares the outcomes. Row cells must be filled in
// the order in which `frame_of` received the names, because compiled code addresses variables by
// slot number.
Expr parse(std::string_view text) {
    auto e = parse_expression(text);
    EXPECT_TRUE(e.has_value()) << text;
    return e ? std::move(*e) : Expr(Literal::null());
}

// Slots are numbered in the order of the names, so `frame_of({"m", "n"})` puts m in slot 0 and n
// in slot 1. The expected instruction operands and the `row[i]` assignments below rely on this
// order.
Frame frame_of(std::initializer_list<const char*> names) {
    Frame f;
    for (const char* n : names) frame_add_variable(f, n, VarKind::Any);
    return f;
}

// ---- the compiler ----

using O = ExprOpcode;
// Operands left out are zero and still take part in the comparison, so an expected instruction
// also states that its unused fields are zero.
ExprInstruction ins(O op, std::uint16_t a = 0, std::uint16_t b = 0, std::uint16_t c = 0) {
    return ExprInstruction{static_cast<std::uint16_t>(op), a, b, c};
}

// Each text is paired with whether a program must come back. Declining is a normal answer,
// reported as an empty result, so both directions matter: a wrongly accepted text could run
// incorrectly, and a wrongly declined one would quietly lose its compiled form.
TEST(ExprProgramCompile, DeclinesWhatTheMachineCannotRun) {
    const Frame frame = frame_of({"n", "m", "x", "y", "z"});
    // Right nesting makes the stack deep. In `x + (x + (...))` each left operand waits until the
    // innermost one is loaded, so eight rounds put nine values on the stack and six rounds put
    // seven. The table expects the first to be declined and the second to compile.
    std::string nine_right_nested = "x";
    for (int i = 0; i < 8; ++i) nine_right_nested = "x + (" + nine_right_nested + ")";
    std::string seven_right_nested = "x";
    for (int i = 0; i < 6; ++i) seven_right_nested = "x + (" + seven_right_nested + ")";
    // Left nesting is the counterpart: each addition folds its two values into one before the next
    // x is loaded. Forty additions therefore need no more stack than one, which shows that stack
    // height, not expression length, is what gets limited.
    std::string long_left_nested = "x";
    for (int i = 0; i < 40; ++i) long_left_nested += " + x";
    struct Case {
        std::string text;
        bool compiles;
    };
    const std::vector<Case> cases = {
        {"x < y", true},
        {"x < y < z", false},  // more than one comparison link
        {"n.a.b = 1", false},  // property of a property
        {"f(x) = 1", false},
        {"2 ^ 3", false},
        {"'a' || 'b'", false},
        {"x XOR y", false},
        {"x =~ 'a.*'", false},
        {"CASE WHEN x THEN 1 END", true},
        {"CASE n.k WHEN 1 THEN 'a' WHEN y THEN x ELSE 'c' END = 'a'", true},
        {"x AND CASE WHEN y THEN z < 1 END OR CASE x WHEN 1 THEN y END", true},
        {"CASE x + 1 WHEN 2 THEN 1 END", false},  // an operand that is computed, not read
        {"{a: 1}.a = 1", false},
        {"x[0] = 1", false},
        {"[v IN x WHERE v > 1]", false},
        {"w = 1", false},  // not in the frame
        {"n.k IN [1, 'a', null]", true},
        {"n.k IN [1, y]", false},
        {"n.k IN [[1]]", false},
        {"NOT n.k IN ['a', 1]", true},
        {"NOT n.k IN ['a', $p]", false},  // a list literal with a parameter in it
        {"x.k IN []", true},
        {"$p = $p AND $q <> 1", true},
        {"x IS NULL OR y IS NOT NULL", true},
        {"-x % 3 = 1 OR x STARTS WITH 'a' OR x ENDS WITH 'b' OR x CONTAINS 'c'", true},
        {nine_right_nested + " > 0", false},  // nine values on the stack at once
        {seven_right_nested + " > 0", true},
        {long_left_nested + " > 0", true},  // never more than two values
        {"lower(n.name) STARTS WITH 'p1'", true},
        {"toUpper(x) = $q AND abs(y) > sqrt(2)", true},
        {"size(range(1, x)) > coalesce(y, 2)", true},
        {"toString(round(x, 1, 'UP')) = '1.0'", true},
        {"rand() < 0.5", false},        // a different answer on every run
        {"randomUUID() = x", false},
        {"labels(n) = []", false},      // reads the graph
        {"n:A AND NOT m:B", true},      // label tests of variables
        {"n:A|B", true},
        {"n:$(x)", false},              // a label computed per row
        {"id(n) = 1", false},
        {"timestamp() > 0", false},     // reads the clock
        {"abs(x, y) = 1", false},       // a count the function does not take
        {"coalesce(x, x, x, x, x, x, x, x) = 1", false},  // more arguments than the stack holds
        {"lower(x =~ 'a') = 'true'", false},  // an argument the machine cannot run
    };
    for (const Case& c : cases) {
        const Expr e = parse(c.text);
        auto program = try_compile_expr(e, frame);
        EXPECT_EQ(program.has_value(), c.compiles) << c.text;
        // A net height of one means the program leaves just its result on the stack. Any other
        // number would point to an instruction that pushes or pops the wrong count.
        if (program) {
            EXPECT_EQ(expr_program_net_height(*program), 1) << c.text;
        }
    }
}

// `lower` and `LOWER` must share entry 0 of the function table, so names are matched without
// regard to case. In `CallFunction` the first operand is the table index and the second the
// argument count: `coalesce(x, 1, 2)` becomes 1, 3. The jump target 14 is one past the last of the
// fourteen instructions, so a true left side skips the whole right side and the final `Or`.
TEST(ExprProgramCompile, EmitsFunctionCallsOnceInTheTable) {
    const Frame frame = frame_of({"n", "x"});
    auto program = try_compile_expr(parse("lower(n.name) = LOWER(x) OR coalesce(x, 1, 2) > 0"), frame);
    ASSERT_TRUE(program);
    const std::vector<ExprInstruction> expected = {
        ins(O::LoadSlot, 0), ins(O::GetProperty, 0), ins(O::CallFunction, 0, 1), ins(O::LoadSlot, 1),
        ins(O::CallFunction, 0, 1), ins(O::Eq), ins(O::JumpIfTrue, 14), ins(O::LoadSlot, 1), ins(O::LoadConst, 0),
        ins(O::LoadConst, 1), ins(O::CallFunction, 1, 3), ins(O::LoadConst, 2), ins(O::Gt), ins(O::Or)};
    EXPECT_EQ(program->instructions, expected);
    // The size is asserted before the entries are indexed, since a shorter table would make the
    // next lines read out of bounds.
    ASSERT_EQ(program->functions.size(), 2u);
    EXPECT_EQ(program->functions[0]->name, "lower");
    EXPECT_EQ(program->functions[1]->name, "coalesce");
    EXPECT_EQ(expr_program_net_height(*program), 1);
}

// Being compilable and being fit for worker threads are separate questions: every text here must
// compile, and only the second answer varies. One parameter anywhere in the expression is enough
// to keep the program off the workers, as `lower(x) = $p` shows.
TEST(ExprProgramCompile, WorkersRunProgramsWithoutPerThreadState) {
    const Frame frame = frame_of({"n", "x"});
    struct Case {
        const char* text;
        bool on_workers;
    };
    const std::vector<Case> cases = {
        {"lower(n.name) STARTS WITH 'p1'", true},
        {"toInteger(x) + abs(x) > 1 AND coalesce(x, 'a') = 'a'", true},
        {"x = $p", false},                        // parameters are the statement thread's
        {"lower(x) = $p", false},
        {"size(coll.distinct(x)) > 1", true},
        {"string.regexReplace(x, 'a', 'b') = 'b'", false},  // the pattern cache is per thread
    };
    for (const Case& c : cases) {
        auto program = try_compile_expr(parse(c.text), frame);
        ASSERT_TRUE(program) << c.text;
        EXPECT_EQ(expr_program_runs_on_workers(*program), c.on_workers) << c.text;
    }
}

// Names v0 to v65536 fill slots 0 to 65536, one more than a 16-bit operand can address. Slot 65535
// is the last that fits. If 65536 were cut to sixteen bits it would become 0, and the program
// would silently read v0 instead of being declined.
TEST(ExprProgramCompile, DeclinesSlotsBeyondSixteenBits) {
    Frame frame;
    for (int i = 0; i < 65537; ++i) frame_add_variable(frame, "v" + std::to_string(i), VarKind::Any);
    EXPECT_TRUE(try_compile_expr(parse("v65535 = 1"), frame).has_value());
    EXPECT_FALSE(try_compile_expr(parse("v65536 = 1"), frame).has_value());
    EXPECT_FALSE(try_compile_expr(parse("v65536.k = 1"), frame).has_value());
    // The fused NOT-IN test falls back to the ordinary code, which declines the slot as well.
    EXPECT_FALSE(try_compile_expr(parse("NOT v65536.k IN ['a']"), frame).has_value());
}

// An OR tree `depth` levels deep in which no path turns right more than `right_turns` times: at most
// right_turns + 1 values on the stack, and many instructions.
Expr or_tree(int depth, int right_turns) {
    // Running out of depth ends the tree in a plain variable, whatever number of right turns is
    // left.
    if (depth == 0) return Expr::variable("x");
    // Only the right child uses up a turn; the left child keeps the full count. For example,
    // `or_tree(2, 0)` gives `(x OR x) OR x`, while `or_tree(2, 1)` gives `(x OR x) OR (x OR x)`.
    // The left spine adds instructions without adding stack, so a tree can grow very large while
    // staying shallow.
    Expr right = right_turns > 0 ? or_tree(depth - 1, right_turns - 1) : Expr::variable("x");
    return Expr::binary(or_tree(depth - 1, right_turns), BinaryOpKind::Or, std::move(right));
}

TEST(ExprProgramCompile, DeclinesJumpTargetsBeyondSixteenBits) {
    const Frame frame = frame_of({"x"});
    // About 18,600 instructions: compiled, with its outer jump landing at the end.
    auto small = try_compile_expr(or_tree(20, 4), frame);
    ASSERT_TRUE(small);
    // The lower bound keeps the jump check below meaningful: it must hold for a target in the many
    // thousands, not only for a handful of instructions.
    EXPECT_GT(small->instructions.size(), 18000u);
    const auto end = small->instructions.size();
    // The instruction count itself is a legal target, meaning the end of the program. A jump
    // holding that value belongs to the outermost OR, because a nested OR ends before the outer
    // `Or` instruction.
    EXPECT_TRUE(std::any_of(small->instructions.begin(), small->instructions.end(), [&](const ExprInstruction& i) {
        return i.op() == ExprOpcode::JumpIfTrue && i.a == end;
    }));
    // About 180,000 instructions, far past what a 16-bit jump target can reach: declined.
    EXPECT_FALSE(try_compile_expr(or_tree(20, 6), frame).has_value());
}

// In the AND, the jump at index 4 goes to 10, one past the final `And`. When the age test is false
// the name is never read, and the left side's result stands as the answer. Property keys and
// constants are numbered in order of first use, so age and 30 get index 0, name and 'A' index 1.
TEST(ExprProgramCompile, EmitsShortCircuitCodeAndTables) {
    const Frame frame = frame_of({"m", "n"});
    auto program = try_compile_expr(parse("n.age > 30 AND n.name STARTS WITH 'A'"), frame);
    ASSERT_TRUE(program);
    const std::vector<ExprInstruction> expected = {
        ins(O::LoadSlot, 1), ins(O::GetProperty, 0), ins(O::LoadConst, 0), ins(O::Gt),
        ins(O::JumpIfFalse, 10), ins(O::LoadSlot, 1), ins(O::GetProperty, 1), ins(O::LoadConst, 1),
        ins(O::StartsWith), ins(O::And)};
    EXPECT_EQ(program->instructions, expected);
    EXPECT_EQ(program->property_keys, (std::vector<std::string>{"age", "name"}));

    // Parameter names are shared between uses but constants are not: the two mentions of `$p` give
    // one name, while the literal 1, written twice, gives two constants.
    auto repeated = try_compile_expr(parse("$p = 1 OR $p = 1"), frame);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->parameter_names.size(), 1u);
    EXPECT_EQ(repeated->constants.size(), 2u);

    auto fused = try_compile_expr(parse("NOT n.status IN ['x', 'y']"), frame);
    ASSERT_TRUE(fused);
    // The whole expression shrinks to a single instruction. Its first operand is the slot of n,
    // which is 1 in this frame, and the two zeros index the property key and the string list.
    EXPECT_EQ(fused->instructions, (std::vector<ExprInstruction>{ins(O::NotInStringList, 1, 0, 0)}));
    EXPECT_EQ(fused->string_lists, (std::vector<std::vector<std::string>>{{"x", "y"}}));
    EXPECT_FALSE(try_compile_expr(parse("NOT n.status IN ['x', $p]"), frame).has_value());
    // The fused form needs a list made up of strings only. With an integer or a null in it the
    // compiler must fall back to an ordinary `In` followed by `Not`, and must not leave a
    // half-built entry in `string_lists`.
    for (const char* unfused : {"NOT n.status IN ['x', 1]", "NOT n.status IN [null]"}) {
        auto p = try_compile_expr(parse(unfused), frame);
        ASSERT_TRUE(p) << unfused;
        ASSERT_GE(p->instructions.size(), 2u);
        EXPECT_EQ(p->instructions[p->instructions.size() - 2].op(), O::In) << unfused;
        EXPECT_EQ(p->instructions.back().op(), O::Not) << unfused;
        EXPECT_TRUE(p->string_lists.empty()) << unfused;
    }
}

// Fusing takes a case function directly over a property on the left, a test of text and a text
// literal on the right. The unfused rows each break one of these conditions. They must still
// compile, only into the general instructions.
TEST(ExprProgramCompile, FusesCaseFunctionTestsAgainstTextLiterals) {
    const Frame frame = frame_of({"m", "n", "x"});
    struct Case {
        const char* text;
        bool fused;
    };
    const std::vector<Case> cases = {
        {"lower(n.name) STARTS WITH 'p1'", true},
        {"toUpper(n.name) ENDS WITH 'X'", true},
        {"toLowerCase(n.name) CONTAINS 'x'", true},
        {"UPPER(n.name) = 'X'", true},
        {"lower(n.name) <> 'x'", true},
        {"lower(n.name) < 'x'", false},          // an ordering, not a test of text
        {"'p1' STARTS WITH lower(n.name)", false},
        {"lower(n.name) STARTS WITH x", false},  // not a literal
        {"lower(n.name) STARTS WITH 1", false},  // not a text literal
        {"trim(n.name) = 'x'", false},           // not a case function
        {"lower(x) = 'x'", false},               // not a property
    };
    for (const Case& c : cases) {
        auto program = try_compile_expr(parse(c.text), frame);
        ASSERT_TRUE(program) << c.text;
        // Fused means that the program consists of this one instruction. A program that held it
        // next to leftover loads would not count.
        const bool fused = program->instructions.size() == 1 && program->instructions[0].op() == O::CaseTextTest;
        EXPECT_EQ(fused, c.fused) << c.text;
        // The side table must agree with the instruction: an attempt that was given up may not
        // leave an entry behind.
        EXPECT_EQ(program->case_tests.size(), c.fused ? 1u : 0u) << c.text;
        EXPECT_EQ(expr_program_net_height(*program), 1) << c.text;
        EXPECT_TRUE(expr_program_runs_on_workers(*program)) << c.text;
    }
    auto program = try_compile_expr(parse("lower(n.name) STARTS WITH 'a' AND toUpper(m.city) = 'B'"), frame);
    ASSERT_TRUE(program);
    // The operands are the variable's slot, the property key and the entry in `case_tests`. n sits
    // in slot 1 and m in slot 0, hence 1, 0, 0 for the first test and 0, 1, 1 for the second.
    // Index 1 between them is the short-circuit jump of the AND.
    EXPECT_EQ(program->instructions[0], ins(O::CaseTextTest, 1, 0, 0));
    EXPECT_EQ(program->instructions[2], ins(O::CaseTextTest, 0, 1, 1));
    EXPECT_EQ(program->property_keys, (std::vector<std::string>{"name", "city"}));
    ASSERT_EQ(program->case_tests.size(), 2u);
    EXPECT_FALSE(program->case_tests[0].upper);
    EXPECT_TRUE(program->case_tests[1].upper);
    EXPECT_EQ(program->case_tests[1].test, O::Eq);
    // The highest slot read is 1, so a row needs at least two slots before this program may run
    // over it.
    EXPECT_EQ(expr_program_min_width(*program), 2u);
}

// ---- compiled runs against the tree walk ----

// A small graph: node 0 {age: 40, name: 'Alice', tag: 'a'}, node 1 {age: 20, tag: 3}, node 2 {} and one
// relationship 0 (0)-[:T {w: 2}]->(1).
struct SmallGraph {
    Graph g;
    // Creation order matters: the tests refer to these nodes by the literal ids 0, 1 and 2, so a
    // node inserted earlier would shift them.
    SmallGraph() {
        using P = PropertyValue;
        EXPECT_TRUE(g.create_node(std::vector<std::string>{"P"},
                                  {{"age", P(std::int64_t{40})}, {"name", P("Alice")}, {"tag", P("a")}}));
        EXPECT_TRUE(g.create_node(std::vector<std::string>{"P"}, {{"age", P(std::int64_t{20})}, {"tag", P(std::int64_t{3})}}));
        EXPECT_TRUE(g.create_node(std::vector<std::string>{}, {}));
        EXPECT_TRUE(g.create_edge(0, 1, "T", {{"w", P(std::int64_t{2})}}));
    }
};

// The outcome as text: the value's display text with its type, or the error.
std::string outcome_text(const CypherResult<Value>& r) {
    if (!r) return "error: " + r.error().to_string();
    // Comparing text instead of values lets results that do not equal themselves still match, such
    // as NaN or a list holding null. Adding the type name separates values of different kinds that
    // might print alike.
    return display_value(*r) + " :: " + std::string(value_type_name(*r));
}

// Runs the expression both ways over the row and compares the outcomes, and the two- and three-valued
// answers with the truth of the tree walk's value.
void expect_same(const Expr& e, const Row& row, const GraphView& g, const Frame& frame, const std::string& text) {
    auto program = try_compile_expr(e, frame);
    // A declined expression passes silently, because there is nothing to compare. A test that
    // depends on the compiled run must check separately that the expression compiles.
    if (!program) return;
    // The same key cache goes into all three compiled runs, so the later ones also cover a cache
    // that has been used before.
    ExprKeyCache keys;
    const auto walked = eval_expr(e, row, g, frame);
    const auto compiled = run_expr_program_value(*program, row.slots(), g, keys);
    ASSERT_EQ(outcome_text(walked), outcome_text(compiled)) << text;
    auto two = run_expr_program(*program, row.slots(), g, keys);
    auto three = run_expr_program_tristate(*program, row.slots(), g, keys);
    ASSERT_EQ(two.has_value(), walked.has_value()) << text;
    if (!walked) return;
    // The two-valued run has no way to express Null, so it must agree with `value_counts_true`
    // applied to the tree walk's value.
    EXPECT_EQ(*two, value_counts_true(*walked)) << text;
    ASSERT_TRUE(three.has_value());
    // The three-valued result has two layers: the outer one reports an error, the inner one is
    // empty for Null. For a Null value the outer layer must therefore be present and the inner one
    // empty.
    if (walked->is_null())
        EXPECT_FALSE(three->has_value()) << text;
    else
        EXPECT_EQ(*three, std::optional<bool>(value_counts_true(*walked))) << text;
}

// Installs query parameters for the enclosing scope and clears them in the destructor, so they do
// not leak into the next test even when a failed assertion returns early. The destructor clears
// and does not restore an earlier set, so guards should not be nested.
class ParamsGuard {
  public:
    explicit ParamsGuard(QueryParameters params) { set_query_parameters(std::move(params)); }
    ~ParamsGuard() { clear_query_parameters(); }
};

TEST(ExprProgramRun, EdgeCasesAgreeWithTheTreeWalk) {
    SmallGraph sg;
    const Frame frame = frame_of({"n", "m", "r", "x", "mp"});
    QueryParameters params;
    // m1 and m2 differ only in the kind of number, integer 1 against float 1.0. They let `$m1 =
    // $m2` check that numeric equality across kinds also holds inside maps.
    params.emplace("m1", Value::map(Value::Map::from_entries({{"a", Value::integer(1)}})));
    params.emplace("m2", Value::map(Value::Map::from_entries({{"a", Value::floating(1.0)}})));
    params.emplace("s", Value::string("A"));
    ParamsGuard guard(std::move(params));
    struct Case {
        const char* text;
        // A null pointer stands for an evaluation that must fail. The error text is not spelled
        // out here, but `expect_same` still requires both runs to give the same one.
        const char* expected;  // the tree walk's outcome, which the compiled run must give too
    };
    // Integer division cuts toward zero and the remainder takes the sign of the dividend: -7 / 2
    // is -3, -7 % 3 is -1 and 7 % -3 is 1. The smallest integer is written as -9223372036854775807
    // - 1 because its magnitude does not fit a positive literal; dividing it by -1 would give
    // 2^63, which is out of range, so an error is expected. Cases such as `false AND n.x =
    // $missing` show that an error in a skipped branch must not surface.
    const std::vector<Case> cases = {
        {"m.age > 30", "false :: BOOLEAN"},
        {"n.nope > 30", "null :: NULL"},
        {"n.name STARTS WITH 'A' OR n.age > 30", "true :: BOOLEAN"},
        {"1 OR false", "true :: BOOLEAN"},
        {"1 + 2.5", "3.5 :: FLOAT"},
        {"'a' + 1.0", "\"a1\" :: STRING"},
        {"9223372036854775807 + 1", nullptr},
        {"7 / 0", nullptr},
        {"7 % 0", nullptr},
        {"-7 % 3", "-1 :: INTEGER"},
        {"7 % -3", "1 :: INTEGER"},
        {"-7 / 2", "-3 :: INTEGER"},
        {"7 / -1", "-7 :: INTEGER"},
        {"(-9223372036854775807 - 1) / -1", nullptr},
        {"(-9223372036854775807 - 1) % -1", nullptr},
        {"(-9223372036854775807 - 1) / 2", "-4611686018427387904 :: INTEGER"},
        {"-n.name", nullptr},
        {"x IN [1, null]", "null :: NULL"},
        {"1 IN [1, null]", "true :: BOOLEAN"},
        {"null IN []", "false :: BOOLEAN"},
        {"1 IN 'abc'", nullptr},
        {"[1, null] = [1, null]", "null :: NULL"},
        {"[1, 2] = [1, 3]", "false :: BOOLEAN"},
        {"0.0 / 0.0 = 0.0 / 0.0", "false :: BOOLEAN"},
        {"$m1 = $m2", "true :: BOOLEAN"},
        {"n.x = $missing", nullptr},
        {"false AND n.x = $missing", "false :: BOOLEAN"},
        {"NOT n.tag IN ['a', 'b']", "false :: BOOLEAN"},
        {"NOT m.tag IN ['a', 'b']", "true :: BOOLEAN"},  // an integer tag
        {"NOT x.tag IN ['a', 'b']", "null :: NULL"},     // a node without tag
        {"NOT x.tag IN []", "true :: BOOLEAN"},
        {"NOT mp.tag IN ['a']", "false :: BOOLEAN"},     // a map, not a node
        {"lower(n.name)", "\"alice\" :: STRING"},
        {"lower(m.age)", nullptr},                        // an integer: a type error
        {"lower(n)", nullptr},                            // a node, read whole first
        {"toUpper(x.nope)", "null :: NULL"},
        {"false AND lower(m.age) = 'x'", "false :: BOOLEAN"},  // never called
        {"sqrt(-1.0) = sqrt(-1.0)", "false :: BOOLEAN"},
        {"isNaN(0.0 / 0.0)", "true :: BOOLEAN"},
        {"coalesce(n.nope, m.age) + 1", "21 :: INTEGER"},
        {"toInteger('12') * 2", "24 :: INTEGER"},
        {"NOT r.w IN ['a']", "true :: BOOLEAN"},
        {"r.w * 3 = 6", "true :: BOOLEAN"},
        {"n.name STARTS WITH $s AND NOT n.name ENDS WITH 'x'", "true :: BOOLEAN"},
        {"n:P AND n.age > 30", "true :: BOOLEAN"},
        {"x:P", "false :: BOOLEAN"},  // a node without labels
        {"r:T", "true :: BOOLEAN"},   // a relationship's type
        {"r:U", "false :: BOOLEAN"},
        {"mp:P", "false :: BOOLEAN"},  // a map
        {"NOT m:Q OR x.nope", "true :: BOOLEAN"},
        {"CASE WHEN n.age > 30 THEN 1 ELSE 0 END", "1 :: INTEGER"},
        {"CASE WHEN x.nope THEN 1 END", "null :: NULL"},
        {"CASE WHEN 1 THEN 'counts as true' END", "\"counts as true\" :: STRING"},
        {"CASE m.age WHEN 30 THEN 'a' WHEN 20 THEN 'b' ELSE 'c' END", "\"b\" :: STRING"},
        {"CASE n.nope WHEN null THEN 1 ELSE 2 END", "2 :: INTEGER"},
        {"CASE WHEN 7 / 0 > 1 THEN 1 END", nullptr},
        {"CASE WHEN false THEN 7 / 0 ELSE 2 END", "2 :: INTEGER"},
        {"CASE n.name WHEN 1 THEN 2 ELSE -n.name END", nullptr},
        {"1 + CASE WHEN x IS NULL THEN 1 END", "null :: NULL"},
        {"CASE WHEN n.age > 30 THEN CASE m.age WHEN 20 THEN 'a' END ELSE 'b' END + '!'", "\"a!\" :: STRING"},
        {"n:P AND CASE WHEN r.w = 2 THEN r.w * 3 = 6 ELSE false END", "true :: BOOLEAN"},
    };
    Row row = row_acquire(frame.width());
    row[0] = Slot::node_ref(0);
    row[1] = Slot::node_ref(1);
    // The arguments are the relationship's id, its interned type, its source and its target. The
    // type lookup can be dereferenced directly because `SmallGraph` has just created a
    // relationship of type T.
    row[2] = Slot::edge_ref(0, *sg.g.interner().lookup("T"), 0, 1);
    row[3] = Slot::node_ref(2);
    row[4] = value_to_slot(Value::map(Value::Map::from_entries({{"tag", Value::string("a")}})));
    for (const Case& c : cases) {
        const Expr e = parse(c.text);
        // Without this assertion a case that stopped compiling would go unnoticed, since
        // `expect_same` returns early for it.
        ASSERT_TRUE(try_compile_expr(e, frame).has_value()) << c.text;
        // Checking the tree walk against a written outcome first anchors the comparison; otherwise
        // both evaluators could agree on the same wrong answer.
        if (c.expected != nullptr) EXPECT_EQ(outcome_text(eval_expr(e, row, sg.g, frame)), c.expected) << c.text;
        else EXPECT_FALSE(eval_expr(e, row, sg.g, frame).has_value()) << c.text;
        expect_same(e, row, sg.g, frame, c.text);
    }
}

// Texts whose case mapping changes their length or depends on the characters around (dotted capital I,
// sharp s, final sigma, a titlecase digraph, a ligature), ASCII beside them at either end, and values that are
// no text at all: a case-mapped test decided on the stored text gives the tree walk's value, error or Null.
TEST(ExprProgramRun, CaseMappedTestsAgreeWithTheTreeWalk) {
    using P = PropertyValue;
    Graph g;
    // Lowercasing "İ" gives an i followed by the combining dot U+0307, which is three bytes
    // instead of two, and uppercasing "Straße" gives "STRASSE". A test that assumed equal lengths,
    // or compared byte by byte from one end, would go wrong on such texts.
    const std::vector<P> values = {
        P("P1x"), P("p1"), P("p"), P(""), P("İstanbul"), P("xİ"), P("İ"), P("Straße"), P("STRASSE"),
        P("ΟΔΟΣ"), P("οδος Σ"), P("ǅemal"), P("ﬁle"), P("Ωmega ok"), P("aBc\xC3\x9F"),
        P(std::int64_t{7}), P(1.5), P(true), P(P::List{P("a")}), P("__cypher_date:2020-01-02")};
    for (const P& v : values) ASSERT_TRUE(g.create_node(std::vector<std::string>{"T"}, {{"s", v}}));
    ASSERT_TRUE(g.create_node(std::vector<std::string>{"T"}, {}));  // no property: Null
    const Frame frame = frame_of({"n", "mp"});
    const std::vector<const char*> functions = {"lower", "toLower", "toLowerCase", "upper", "toUpper",
                                                "toUpperCase"};
    const std::vector<const char*> tests = {"STARTS WITH", "ENDS WITH", "CONTAINS", "=", "<>"};
    const std::vector<const char*> parts = {"", "p1", "P1", "p", "i", "i\u0307", "İ", "I", "ss", "SS",
                                            "straße", "strasse", "STRASSE", "σ", "ς", "Σ", "οδος", "ΟΔΟΣ",
                                            "ǆ", "ǅ", "Ǆ", "fi", "FI", "ﬁ", "ok", "OK", "abcß", "ABCSS", "x"};
    int fused = 0;
    for (const char* f : functions) {
        for (const char* t : tests) {
            for (const char* part : parts) {
                const std::string text = fmt::format("{}(n.s) {} '{}'", f, t, part);
                const Expr e = parse(text);
                auto program = try_compile_expr(e, frame);
                ASSERT_TRUE(program) << text;
                // Adds one for each text whose program holds a fused case test, so the total can
                // be compared with the full number of combinations after the loops.
                fused += !program->case_tests.empty();
                for (NodeId id : g.node_ids()) {
                    Row row = row_acquire(frame.width());
                    row[0] = Slot::node_ref(id);
                    row[1] = value_to_slot(Value::map(Value::Map::from_entries({{"s", Value::string("İx")}})));
                    expect_same(e, row, g, frame, text + " on node " + std::to_string(id));
                    // The same with the node's record handed in, as the scans do.
                    ExprKeyCache keys;
                    // Record and id must describe the node that is in the row. The cache is
                    // created anew for each node, so a record from the previous one cannot be
                    // picked up.
                    keys.record = *g.node(id);
                    keys.record_id = id;
                    ASSERT_EQ(outcome_text(eval_expr(e, row, g, frame)),
                              outcome_text(run_expr_program_value(*program, row.slots(), g, keys)))
                        << text << " on node " << id;
                }
                // The same test on a map property takes the path for values that are not nodes.
                // Only `mp` is read, so slot 0 is left unset in this row.
                const std::string on_map = fmt::format("{}(mp.s) {} '{}'", f, t, part);
                Row row = row_acquire(frame.width());
                row[1] = value_to_slot(Value::map(Value::Map::from_entries({{"s", Value::string("İx")}})));
                expect_same(parse(on_map), row, g, frame, on_map);
            }
        }
    }
    // Six functions, five tests and 29 literals make 870 combinations, and each must have been
    // fused. If some fell back to general code, the comparison above would still pass but would no
    // longer cover the fused instruction.
    EXPECT_EQ(fused, static_cast<int>(functions.size() * tests.size() * parts.size()));
    // A deleted node fails as the tree walk does.
    Row row = row_acquire(frame.width());
    // The reference has to be taken before the deletion; afterwards `node_ids` would no longer
    // lead to the deleted node.
    row[0] = Slot::node_ref(g.node_ids().front());
    ASSERT_TRUE(g.delete_node(g.node_ids().front()));
    const Expr e = parse("lower(n.s) STARTS WITH 'p'");
    expect_same(e, row, g, frame, "deleted");
    // Makes sure the agreement just checked was between two errors and not between two ordinary
    // values.
    EXPECT_FALSE(eval_expr(e, row, g, frame).has_value());
}

TEST(ExprProgramRun, DeletedNodeFailsAsInTheTreeWalk) {
    SmallGraph sg;
    const Frame frame = frame_of({"n"});
    Row row = row_acquire(frame.width());
    row[0] = Slot::node_ref(2);
    ASSERT_TRUE(sg.g.delete_node(2));
    // The three texts reach the property by different routes: a plain read, the fused NOT-IN
    // instruction and a null test. The last one shows that a deleted node is an error and not a
    // missing property, which would have made `IS NULL` true.
    for (const char* text : {"n.age > 1", "NOT n.tag IN ['a']", "n.age IS NULL"}) {
        const Expr e = parse(text);
        expect_same(e, row, sg.g, frame, text);
        EXPECT_EQ(outcome_text(eval_expr(e, row, sg.g, frame)), "error: semantic error: deleted entity access") << text;
    }
    // A label test of a deleted node is Null.
    const Expr e = parse("n:P");
    ASSERT_TRUE(try_compile_expr(e, frame).has_value());
    expect_same(e, row, sg.g, frame, "n:P");
    EXPECT_EQ(outcome_text(eval_expr(e, row, sg.g, frame)), "null :: NULL");
}

// A program without instructions leaves no value on the stack, and both entry points must cope
// with that and with an empty row. The outer result is a success each time; the answer inside is
// false for the two-valued run and empty for the three-valued one.
TEST(ExprProgramRun, EmptyProgramAnswersFalseAndNull) {
    SmallGraph sg;
    ExprProgram empty;
    auto two = run_expr_program(empty, {}, sg.g);
    ASSERT_TRUE(two);
    EXPECT_FALSE(*two);
    auto three = run_expr_program_tristate(empty, {}, sg.g);
    ASSERT_TRUE(three);
    EXPECT_FALSE(three->has_value());
}

// Draws one cell with eleven equally likely outcomes. Values 9 and 10 both fall to the default, so
// nodes come up twice as often as any other kind. The ranges are small on purpose of overlap:
// integers run from -2 to 2 and floats from 0.0 to 2.0 in halves, so equal values of different
// kinds are common. The graph must hold at least one node, or the modulo by `ids.size()` divides
// by zero.
Slot random_cell(std::mt19937_64& rng, const Graph& g) {
    switch (rng() % 11) {
        case 0: return Slot();
        case 1: return Slot::integer(static_cast<std::int64_t>(rng() % 5) - 2);
        case 2: return Slot::floating(static_cast<double>(rng() % 5) / 2.0);
        case 3: return Slot::boolean(rng() % 2 == 0);
        case 4: return value_to_slot(Value::string(std::string(1, static_cast<char>('a' + rng() % 3))));
        case 5: return value_to_slot(Value::list({Value::integer(1), Value()}));
        case 6: return value_to_slot(Value::map(Value::Map::from_entries({{"k", Value::string("a")}})));
        // The largest integer makes additions and multiplications overflow, so the error paths are
        // compared as well.
        case 7: return Slot::integer(std::numeric_limits<std::int64_t>::max());
        case 8: return Slot::floating(std::nan(""));
        default: {
            const auto ids = g.node_ids();
            return Slot::node_ref(ids[rng() % ids.size()]);
        }
    }
}

// The generators start from fixed numbers, so a failure comes back with the same expression and
// row on the next run. Each parsed expression is tried on four rows, which hold a live node in n,
// a real relationship in r and random cells elsewhere.
TEST(ExprProgramRun, RandomExpressionsAgreeWithTheTreeWalk) {
    Graph g;
    query_diff::build_random_graph(g, 11, 40, 60);
    const Frame frame = frame_of({"n", "m", "r", "x", "y", "mp"});
    QueryParameters params;
    // The values are chosen to meet the random cells: 2 is within the range of the integers and
    // floats, and "a" is one of the three possible strings.
    params.emplace("p", Value::integer(2));
    params.emplace("q", Value::string("a"));
    params.emplace("l", Value::list({Value::string("a"), Value::integer(1)}));
    ParamsGuard guard(std::move(params));
    std::mt19937_64 rng(5);
    query_diff::RandomExpr gen(17);
    const auto edges = g.edge_ids();
    int compiled = 0;
    for (int i = 0; i < 3000; ++i) {
        // The size argument cycles through 1, 2, 3 and 4, mixing simple and more complex
        // expressions over the whole run.
        const std::string text = gen.expr(1 + i % 4);
        auto e = parse_expression(text);
        if (!e) continue;  // e.g. `(n - [1])`, which reads as a pattern
        if (try_compile_expr(*e, frame)) ++compiled;
        for (int k = 0; k < 4; ++k) {
            Row row = row_acquire(frame.width());
            row[0] = Slot::node_ref(g.node_ids()[rng() % g.node_count()]);
            row[1] = random_cell(rng, g);
            auto edge = g.edge(edges[rng() % edges.size()]);
            ASSERT_TRUE(edge);
            row[2] = Slot::edge_ref((*edge)->id, (*edge)->edge_type, (*edge)->source, (*edge)->target);
            row[3] = random_cell(rng, g);
            row[4] = random_cell(rng, g);
            row[5] = random_cell(rng, g);
            expect_same(*e, row, g, frame, text);
            // A failed ASSERT inside `expect_same` only leaves that function. Stopping here keeps
            // one mismatch from being followed by thousands of further reports.
            if (HasFatalFailure()) return;
        }
    }
    // Most of the corpus must really run compiled for the comparison to mean anything.
    EXPECT_GT(compiled, 2000);
}

}  // namespace
}  // namespace pelmanor
