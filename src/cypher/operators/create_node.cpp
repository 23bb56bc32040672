/*
 * Drains the input, then turns each row into one new node. Within a row the properties and labels
 * are evaluated first, so an expression that fails there leaves no node for that row. The node is
 * then written, counted and checked, and the row is rebound to it before the next row starts. The
 * first error ends the call.
 */
#include "cypher/operators/create_node.h"

#include <fmt/format.h>

#include <algorithm>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/result_set.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

namespace {

// Keeps the order of first appearance: adding A, B, A leaves A, B.
void add_once(std::vector<std::string>& names, std::string name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

}  // namespace

CreateNodeOp::CreateNodeOp(const Plan& plan, const Plan::CreateNode& create)
    : BufferedOperator(plan), create_(create) {
    for (const std::string& label : create.labels) add_once(static_labels_, label);
}

CypherResult<std::vector<Row>> CreateNodeOp::compute(GraphView& graph, const Frame& frame) {
    auto rows = collect_plan_rows(*create_.input, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    // Lives outside the loop because `labels` may point into it while the node is created.
    std::vector<std::string> row_labels;
    for (Row& row : *rows) {
        auto properties = pattern_properties(create_.properties, row, graph, frame);
        if (!properties) return cypher_fail(std::move(properties.error()));

        const std::vector<std::string>* labels = &static_labels_;
        if (!create_.dynamic_labels.empty()) {
            // Starts again from the static names so that no dynamic label of the previous row
            // carries over. With static A and expressions giving B, null and A, the node gets A,
            // B.
            row_labels = static_labels_;
            for (const Expr& e : create_.dynamic_labels) {
                auto v = eval_expr(e, row, graph, frame);
                if (!v) return cypher_fail(std::move(v.error()));
                // A null adds no label, while any other value that is not a string fails the
                // statement.
                if (v->is_null()) continue;
                if (!v->is(ValueKind::String)) {
                    return cypher_fail(CypherError::type(fmt::format(
                        "dynamic label expression must evaluate to STRING, got {}", value_type_name(*v))));
                }
                add_once(row_labels, std::move(v->mut_string()));
            }
            labels = &row_labels;
        }

        // The constraint check is left to this function, which runs it through check_node_now
        // below.
        auto id = create_node_checked(graph, *labels, *properties, CheckAt::Caller);
        if (!id) return cypher_fail(std::move(id.error()));
        statistics_add(StatCounter::NodesCreated);
        // Counts the labels after duplicates are dropped, static and dynamic together.
        if (!labels->empty()) statistics_add(StatCounter::LabelsAdded, labels->size());
        add_properties_set(properties->size());

        if (auto ok = check_node_now(graph, *id); !ok) return cypher_fail(std::move(ok.error()));
        if (create_.variable) {
            if (auto ok = rebind_node(row, frame, *create_.variable, graph, *id); !ok) {
                return cypher_fail(std::move(ok.error()));
            }
        }
    }
    return std::move(*rows);
}

}  // namespace pelmanor
