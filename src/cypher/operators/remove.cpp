/*
 * Drains the input plan into rows, then takes properties and labels off the entities those rows
 * name. compute visits the variant in each item: a property access goes to remove_property, a
 * label item to remove_labels, and both find their target through row_entity. Rows are changed in
 * place and returned in input order, and the first error ends the whole run.
 */
#include "cypher/operators/remove.h"

#include <fmt/format.h>

#include <algorithm>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/result_set.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

namespace {

CypherResult<void> remove_property(const PropertyAccess& item, Row& row, GraphView& graph, const Frame& frame) {
    const RowEntity entity = row_entity(row, frame, item.expr_or_var);
    if (!entity.is_node() && !entity.is_edge()) return {};
    // The missing value is what asks for a removal; SET reaches the same function with it when its
    // new value is null.
    return write_one_property(graph, row, frame, item.expr_or_var, entity, item.key, std::nullopt);
}

CypherResult<void> remove_labels(const RemoveItem::Label& item, Row& row, GraphView& graph, const Frame& frame) {
    const RowEntity entity = row_entity(row, frame, item.variable);
    // A relationship is passed over here, and its item's dynamic labels never reach change_labels.
    if (!entity.is_node()) return {};
    auto ok = change_labels(graph, row, frame, entity.id, item.labels, item.dynamic_labels, false,
                            "REMOVE dynamic label");
    if (!ok) return ok;
    // Taking a label off never breaks a constraint: nothing is checked.
    return rebind_node(row, frame, item.variable, graph, entity.id);
}

}  // namespace

CypherResult<std::vector<Row>> RemoveOp::compute(GraphView& graph, const Frame& frame) {
    auto rows = collect_plan_rows(*remove_.input, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    for (Row& row : *rows) {
        for (const RemoveItem& item : remove_.items) {
            auto ok = std::visit(
                [&](const auto& it) -> CypherResult<void> {
                    if constexpr (std::is_same_v<std::decay_t<decltype(it)>, PropertyAccess>) {
                        return remove_property(it, row, graph, frame);
                    } else {
                        return remove_labels(it, row, graph, frame);
                    }
                },
                item.item);
            if (!ok) return cypher_fail(std::move(ok.error()));
        }
    }
    return std::move(*rows);
}

}  // namespace pelmanor
