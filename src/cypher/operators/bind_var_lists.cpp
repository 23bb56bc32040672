/*
 * Resolves each entry's names to slots once, then for every row gathers the element values into a
 * new list and overwrites the list cell.
 */
#include "cypher/operators/bind_var_lists.h"

#include <optional>

#include "cypher/exec/build_operator.h"

namespace pelmanor {

std::vector<Row> bind_var_lists_kernel(std::vector<Row> rows, const std::vector<ListVarGroup>& vars,
                                       const Frame& frame) {
    struct Entry {
        std::size_t list_slot = 0;
        std::vector<std::optional<std::size_t>> elements;
    };
    std::vector<Entry> entries;
    for (const auto& [list, elements] : vars) {
        const auto slot = frame_slot_of(frame, list);
        if (!slot) continue;
        Entry e{*slot, {}};
        for (const std::string& name : elements) e.elements.push_back(frame_slot_of(frame, name));
        entries.push_back(std::move(e));
    }
    for (Row& row : rows) {
        // Entries run in plan order and each list is written before the next is built, so a later
        // entry can take an earlier list as an element.
        for (const Entry& e : entries) {
            Value::List list;
            list.reserve(e.elements.size());
            for (const auto& s : e.elements) list.push_back(s ? slot_to_value(row[*s]) : Value());
            row.set(e.list_slot, value_to_slot(Value::list(std::move(list))));
        }
    }
    return rows;
}

// The plan must be a BindVarLists node and outlive the operator, which refers into it.
BindVarListsOp::BindVarListsOp(const Plan& plan)
    : RowKernelOperator(build_operator(*plan.as<Plan::BindVarLists>()->input)), p_(*plan.as<Plan::BindVarLists>()) {}

std::vector<Row> BindVarListsOp::apply(std::vector<Row> rows, const Frame& frame) {
    return bind_var_lists_kernel(std::move(rows), p_.vars, frame);
}

}  // namespace pelmanor
