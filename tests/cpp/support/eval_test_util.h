#pragma once
// A small harness for evaluator tests: variables bound by name, an in-memory graph, and expressions given
// as query text. Results come back as display text, or as the error's one-line form.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/row.h"
#include "cypher/parser/parser.h"
#include "cypher/value/value_text.h"

namespace pelmanor::eval_test {

// Text form of an outcome: the value's display text, or the error's one-line form.
inline std::string outcome_text(const CypherResult<Value>& r) {
    return r ? display_value(*r) : r.error().to_string();
}

struct EvalHarness {
    Graph graph;
    std::vector<std::pair<std::string, Value>> bound;

    void bind(std::string name, Value v) { bound.emplace_back(std::move(name), std::move(v)); }

    // Evaluates the parsed text against one row holding the bound variables.
    CypherResult<Value> eval(std::string_view text) {
        auto expr = parse_expression(text);
        if (!expr) return cypher_fail(std::move(expr.error()));
        return eval(*expr);
    }

    CypherResult<Value> eval(const Expr& expr) {
        Frame frame;
        for (const auto& [name, v] : bound) frame_add_variable(frame, name, VarKind::Any);
        frame_add_expr_variables(expr, frame);
        Row row = row_acquire(frame.width());
        for (const auto& [name, v] : bound) row.set(*frame_slot_of(frame, name), value_to_slot(v));
        return eval_expr(expr, row, graph, frame);
    }

    std::string text(std::string_view query_text) { return outcome_text(eval(query_text)); }
};

// One row of a table: the expression text and the expected outcome text.
struct Case {
    std::string_view expr;
    std::string_view expected;
};

inline void run_cases(EvalHarness& h, std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(h.text(c.expr), c.expected) << "expression: " << c.expr;
}

}  // namespace pelmanor::eval_test
