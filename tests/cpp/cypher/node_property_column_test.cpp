// A compiled expression that reads a node property often reads it from the property's column: the same
// values as the tree walk over integers, floats, booleans, text, absent values and deleted nodes, and a
// change of the graph is seen at the next read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/eval/node_property_column.h"
#include "cypher/parser/parser.h"
#include "cypher/value/value_text.h"

namespace pelmanor {
namespace {

std::string outcome(const CypherResult<Value>& r) {
    return r ? display_value(*r) + " :: " + std::string(value_type_name(*r)) : "error: " + r.error().to_string();
}

TEST(NodePropertyColumn, CompiledReadsAgreeWithTheTreeWalkAndFollowChanges) {
    Graph g;
    const int n = static_cast<int>(kNodeColumnMinNodes) + 4000;
    std::vector<NodeId> ids;
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        if (i % 1000 == 0) {
            props.emplace("v", PropertyValue(std::string("text")));
        } else if (i % 5 == 1) {
            props.emplace("v", PropertyValue(i / 4.0));
        } else if (i % 11 == 2) {
            props.emplace("v", PropertyValue(i % 2 == 0));
        } else if (i % 13 != 3) {
            props.emplace("v", PropertyValue(static_cast<std::int64_t>(i % 7)));
        }
        auto id = g.create_node(std::vector<std::string>{}, props);
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    ASSERT_TRUE(g.delete_node(ids[17]));
    auto expr = parse_expression("CASE WHEN n.v > 3 THEN n.v ELSE coalesce(n.v, 'none') END");
    ASSERT_TRUE(expr);
    Frame frame;
    frame_add_variable(frame, "n", VarKind::Any);
    CompiledPredicate compiled(*expr, true);
    const InternId key = *g.interner().lookup("v");
    auto compare_all = [&] {
        for (NodeId id : ids) {
            Row row = row_acquire(frame.width());
            row[0] = Slot::node_ref(id);
            ASSERT_EQ(outcome(compiled.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame))) << id;
        }
    };
    EXPECT_EQ(NodePropertyColumn::kept(g, key, false), nullptr);
    compare_all();
    ASSERT_TRUE(compiled.compiled());
    // Read often enough: the column is laid out and kept, and the second pass reads it.
    EXPECT_NE(NodePropertyColumn::kept(g, key, false), nullptr);
    compare_all();
    // A change empties what was kept; the reader drops its column and reads the records.
    PropertyValue::Map changed;
    changed.emplace("v", PropertyValue(static_cast<std::int64_t>(100)));
    ASSERT_TRUE(g.set_node_properties(ids[5], changed));
    EXPECT_EQ(NodePropertyColumn::kept(g, key, false), nullptr);
    Row row = row_acquire(frame.width());
    row[0] = Slot::node_ref(ids[5]);
    EXPECT_EQ(outcome(compiled.evaluate(row, g, frame)), "100 :: INTEGER");
    ASSERT_TRUE(g.delete_node(ids[6]));
    compare_all();
}

}  // namespace
}  // namespace pelmanor
