// The direct summation of reduce against the general evaluation of the same reduction.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::Case;
using eval_test::EvalHarness;
using eval_test::run_cases;

TEST(EvalReduceSum, Table) {
    EvalHarness h;
    run_cases(h, {
                     {"reduce(s = 0, x IN [1, 2, 3] | s + x)", "6"},
                     {"reduce(s = 0, x IN [1, 2, 3] | x + s)", "6"},
                     {"reduce(s = 0, x IN [1, 2.5, 3] | s + x)", "6.5"},
                     {"reduce(s = 0, x IN [1, null, 'a'] | s + x)", "null"},
                     {"reduce(s = 0, x IN [1, null, 2] | s + coalesce(x, 10))", "13"},
                     {"reduce(s = 0.0, x IN [1, 2] | s + x)", "3.0"},
                     {"reduce(s = 5, x IN [] | s + x)", "5"},
                     {"reduce(s = 9223372036854775807, x IN [1] | s + x)", "type error: long overflow"},
                     {"reduce(s = 0, x IN [1, 2] | s + coalesce(x, 1.5))", "3"},
                 });
    // Not handled directly: the general evaluation answers with its own error.
    EXPECT_EQ(h.text("reduce(s = 0, x IN [1, 'a'] | s + x)"), h.text("reduce(s = 0, x IN [1, 'a'] | s + [x][0])"));
}

// Random lists of integers, floats, nulls, strings and large integers: `s + x` (direct) against
// `s + [x][0]` (the same value in a shape only the general evaluation takes), and the same for coalesce.
TEST(EvalReduceSum, AgreesWithGeneralEvaluation) {
    EvalHarness h;
    std::mt19937_64 rng(7);
    const std::string atoms[] = {"1", "-3", "0", "2.5", "-0.5", "null", "'a'", "9223372036854775000", "1000"};
    for (int round = 0; round < 300; ++round) {
        std::string list = "[";
        const int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            if (i > 0) list += ", ";
            list += atoms[rng() % std::size(atoms)];
        }
        list += "]";
        const std::string init = rng() % 4 == 0 ? "9223372036854775000" : std::to_string(static_cast<int>(rng() % 5));
        const std::pair<std::string, std::string> forms[] = {{"x", "[x][0]"}, {"coalesce(x, 7)", "coalesce([x][0], 7)"}};
        for (const auto& [term, same] : forms) {
            const std::string direct = "reduce(s = " + init + ", x IN " + list + " | s + " + term + ")";
            const std::string general = "reduce(s = " + init + ", x IN " + list + " | s + " + same + ")";
            EXPECT_EQ(h.text(direct), h.text(general)) << direct;
        }
    }
}

}  // namespace
}  // namespace pelmanor
