/*
 * Answers a sorted node scan as columns of stored properties without producing rows. A scope
 * object raises a per-thread flag, the next top-level run reads and clears it, and
 * plan_column_form then matches the plan from the top down: projection, passing projections, sort,
 * node scan. Any mismatch yields an empty optional, which is no error but tells the caller to run
 * the plan in rows.
 */
#include "cypher/plan/column_form.h"

#include "core/graph/interner.h"
#include "cypher/operators/slots.h"
#include "cypher/operators/sort.h"
#include "cypher/optimizer/plan_inspection.h"

namespace pelmanor {

namespace {

// One flag per thread, so a scope opened on one thread has no effect on runs on another.
thread_local bool welcome = false;

}  // namespace

ColumnFormScope::ColumnFormScope() noexcept { welcome = true; }
ColumnFormScope::~ColumnFormScope() { welcome = false; }

// Reads and clears in one step; a nested statement that asks later therefore gets false.
bool take_column_form_welcome() noexcept { return std::exchange(welcome, false); }

CypherResult<std::optional<ResultColumns>> plan_column_form(const Plan& plan, GraphView& graph, const Frame& frame,
                                                            const std::vector<std::string>& columns) {
    using Out = std::optional<ResultColumns>;
    const auto* projection = plan.as<Plan::Projection>();
    if (projection == nullptr || projection->filter || projection->distinct || columns.empty()) return Out();
    // Projections that pass variables on under their own names (WITH n) between the sort and the result
    // leave the rows' nodes as they are.
    const Plan* below = &*projection->input;
    // Each step must be a bare rename-free pass: `WITH n` goes through, while `WITH n AS m` or
    // `WITH n.age AS age` stops the match, as names above would no longer mean the scanned node.
    while (const auto* pass = below->as<Plan::Projection>()) {
        if (pass->filter || pass->distinct || pass->columns.empty()) return Out();
        for (const ProjectionItem& item : pass->columns) {
            const auto* var = item.expr.as<Expr::Variable>();
            if (var == nullptr || item_column_name(item) != var->name) return Out();
        }
        below = &*pass->input;
    }
    const auto* sort = below->as<Plan::Sort>();
    if (sort == nullptr || sort->items.empty()) return Out();
    const auto* scan = sort->input->as<Plan::AllNodesScan>();
    if (scan == nullptr) return Out();
    const std::optional<std::size_t> slot = frame_slot_of(frame, scan->variable);
    if (!slot) return Out();
    std::vector<InternId> keys;
    for (const SortItem& item : sort->items) {
        const auto read = node_property_read(item.expr, graph, frame);
        // A sort key must read a property of the scanned node itself; a read from another slot is
        // refused.
        if (!read || read->slot != *slot) return Out();
        keys.push_back(read->key);
    }
    // Each result column is an item reading a stored property of the scanned node.
    std::vector<InternId> carried;
    for (const std::string& column : columns) {
        const ProjectionItem* found = nullptr;
        // The scan does not stop at the first hit, so of several items with the same name the last
        // is taken.
        for (const ProjectionItem& item : projection->columns)
            if (item_column_name(item) == column) found = &item;
        if (found == nullptr) return Out();
        const auto read = node_property_read(found->expr, graph, frame);
        if (!read || read->slot != *slot) return Out();
        carried.push_back(read->key);
    }
    const std::vector<NodeId> nodes = scan->label ? graph.nodes_with_label(*scan->label) : graph.node_ids();
    // Small inputs stay with the row path; a count exactly at the threshold still does.
    if (nodes.size() <= kSortPropertyPathRows) return Out();
    return sort_node_columns(graph, nodes, keys, sort->items, carried);
}

}  // namespace pelmanor
