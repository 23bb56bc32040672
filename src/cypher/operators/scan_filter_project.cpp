/*
 * Turns one node scan into finished rows. The node ids come from a morsel, a label or the whole
 * graph, and the columns then decide between two paths. If every column is a property of the
 * scanned variable, the ids are filtered first and their properties read in chunks; otherwise each
 * node is filtered and its columns computed one by one. Both paths bind the node in the same
 * scratch row for the filter, charge their work as they go and append to one output list, which
 * DISTINCT reduces at the end.
 */
#include "cypher/operators/scan_filter_project.h"

#include <algorithm>

#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/key_value.h"
#include "cypher/exec/morsel_cell.h"
#include "cypher/operators/node_filter.h"
#include "cypher/operators/projection.h"
#include "cypher/operators/slots.h"
#include "cypher/optimizer/plan_inspection.h"

namespace pelmanor {

namespace {

// One output column. The expression pointer refers into the plan, which must outlive the scan;
// without a slot the column's value is dropped, since the frame has no place for it.
struct Column {
    const Expr* expr = nullptr;
    std::optional<InternId> key;  // set for a direct column
    std::optional<std::size_t> slot;
};

}  // namespace

CypherResult<std::vector<Row>> scan_filter_project_rows(const Plan::ScanFilterProject& plan, GraphView& graph,
                                                        const Frame& frame) {
    // Inside a parallel run the scan covers the morsel handed to this thread.
    std::optional<std::vector<NodeId>> morsel = take_morsel();
    // A morsel takes precedence over the label: its ids are used as they are, with no label test
    // here.
    std::vector<NodeId> source =
        morsel ? std::move(*morsel) : plan.label ? graph.nodes_with_label(*plan.label) : graph.node_ids();
    auto scan_slot = required_slot(frame, plan.variable);
    if (!scan_slot) return cypher_fail(std::move(scan_slot.error()));
    std::vector<Column> columns;
    // With no columns the per-node path runs, which still yields one empty row for each passing
    // node.
    bool all_direct = !plan.columns.empty();
    for (const ProjectionItem& item : plan.columns) {
        Column c{&item.expr, std::nullopt, frame_slot_of(frame, item_column_name(item))};
        if (const auto* prop = item.expr.as<Expr::Property>()) {
            const auto* var = prop->base->as<Expr::Variable>();
            // If the lookup finds no id for the key, the column stays without one and is left to
            // eval_expr, which also moves the whole scan onto the per-node path.
            if (var != nullptr && var->name == plan.variable) c.key = graph.interner().lookup(prop->key);
        }
        all_direct = all_direct && c.key.has_value();
        columns.push_back(c);
    }
    Row work = row_acquire(frame.width());
    std::optional<CompiledPredicate> filter;
    if (plan.filter) filter.emplace(*plan.filter);
    // Binding the node is a needed side effect even without a filter: the per-node path evaluates
    // its columns against this same row, so passes must run before them for each id.
    auto passes = [&](NodeId id) -> CypherResult<bool> {
        work[*scan_slot] = Slot::node_ref(id);
        if (!filter) return true;
        return filter->holds(work, graph, frame);
    };
    const auto limit = plan.limit;
    std::vector<Row> out;

    if (!all_direct) {
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (i + kNodePrefetchDistance < source.size()) graph.prefetch_node(source[i + kNodePrefetchDistance]);
            const NodeId id = source[i];
            if (auto charged = charge_work(1); !charged) return cypher_fail(std::move(charged.error()));
            auto ok = passes(id);
            if (!ok) return cypher_fail(std::move(ok.error()));
            if (!*ok) continue;
            Row row = row_acquire(frame.width());
            auto node = graph.node(id);
            for (const Column& c : columns) {
                if (!c.slot) continue;
                if (c.key) {
                    // A node that cannot be read and a property that is not stored both end as a
                    // Null cell instead of an error.
                    OptValue stored = node ? (*node)->properties.get(*c.key) : std::nullopt;
                    row[*c.slot] = stored ? property_to_slot(*stored) : Slot();
                } else {
                    auto v = eval_expr(*c.expr, work, graph, frame);
                    if (!v) return cypher_fail(std::move(v.error()));
                    row[*c.slot] = value_to_slot(std::move(*v));
                }
            }
            out.push_back(std::move(row));
            if (limit && out.size() >= *limit) break;
        }
    } else {
        std::vector<NodeId> ids = std::move(source);
        if (filter) {
            // Filtering comes before any property read, so the chunks below hold passing nodes
            // only and no row has to be dropped later.
            auto ok = filter_node_ids(ids, *scan_slot, *filter, graph, frame, limit);
            if (!ok) return cypher_fail(std::move(ok.error()));
        } else if (limit && ids.size() > *limit) {
            ids.resize(*limit);
        }
        const std::size_t m = columns.size();
        std::vector<InternId> keys;
        for (const Column& c : columns) keys.push_back(*c.key);
        std::vector<OptValue> values;
        std::vector<std::int64_t> ints;
        std::vector<std::uint8_t> present;
        bool integer_path = false;
        for (std::size_t start = 0; start < ids.size(); start += kScanChunk) {
            const std::span<const NodeId> chunk(ids.data() + start, std::min(kScanChunk, ids.size() - start));
            // The charge is one unit per node plus one per cell: a full chunk of 1024 nodes with 3
            // columns costs 1024 * 4 = 4096.
            if (auto charged = charge_work(chunk.size() * (m + 1)); !charged)
                return cypher_fail(std::move(charged.error()));
            bool use_ints = false;
            if (integer_path) {
                // Cells lie node by node, column j of node i at i * m + j; with 3 columns, column
                // 1 of node 2 is cell 7. Both arrays are reset for each chunk so that no presence
                // byte survives from the previous one.
                ints.assign(chunk.size() * m, 0);
                present.assign(chunk.size() * m, 0);
                if (auto ok = graph.node_properties_columns(chunk, keys, ints, present); !ok)
                    return cypher_fail(CypherError(std::move(ok.error())));
                // A clear presence byte is an absent value or one of another kind: read the chunk in full
                // values unless every cell is an integer.
                use_ints = std::all_of(present.begin(), present.end(), [](std::uint8_t p) { return p != 0; });
            }
            if (!use_ints) {
                values.assign(chunk.size() * m, std::nullopt);
                if (auto ok = graph.node_properties_batch(chunk, keys, values); !ok)
                    return cypher_fail(CypherError(std::move(ok.error())));
                // The first chunk is always read in full values, because integer_path starts out
                // false. A later chunk that falls back leaves integer_path set, so the one after
                // it tries integers again.
                if (start == 0) {
                    // The first chunk decides: every column's first present, non-Null value an integer.
                    integer_path = true;
                    for (std::size_t j = 0; j < m && integer_path; ++j) {
                        const OptValue* first = nullptr;
                        for (std::size_t i = 0; i < chunk.size() && first == nullptr; ++i)
                            if (values[i * m + j] && !values[i * m + j]->is_null()) first = &values[i * m + j];
                        // A column with no value in the first chunk turns the integer path off for
                        // the whole scan. A column holding Null, 5 and then a string leaves it on,
                        // as only the 5 is looked at; the presence check guards later chunks.
                        integer_path = first != nullptr && (*first)->kind() == PropertyKind::Int;
                    }
                }
            }
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                Row row = row_acquire(frame.width());
                for (std::size_t j = 0; j < m; ++j) {
                    if (!columns[j].slot) continue;
                    if (use_ints) {
                        row[*columns[j].slot] = Slot::integer(ints[i * m + j]);
                    } else if (const OptValue& v = values[i * m + j]) {
                        // An absent value writes nothing, so the slot keeps what row_acquire put
                        // there.
                        row[*columns[j].slot] = property_to_slot(*v);
                    }
                }
                out.push_back(std::move(row));
            }
        }
    }
    if (plan.distinct) return distinct_rows(std::move(out));
    return out;
}

CypherResult<std::vector<Row>> ScanFilterProjectOp::compute(GraphView& graph, const Frame& frame) {
    const auto* p = plan().as<Plan::ScanFilterProject>();
    if (p == nullptr) return cypher_fail(unreachable_error(""));
    return scan_filter_project_rows(*p, graph, frame);
}

}  // namespace pelmanor
