#include "cypher/aggregation/node_batch_aggregation.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>

#include "core/graph/interner.h"
#include "cypher/aggregation/aggregate_rows.h"
#include "cypher/aggregation/column_aggregate.h"
#include "cypher/aggregation/column_key.h"
#include "cypher/aggregation/node_columns.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/key_value.h"
#include "cypher/operators/node_filter.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

constexpr std::size_t kBatch = 1024;
constexpr InternId kNoKey = 0xFFFFFFFFU;

thread_local bool record_walk_on = true;
thread_local std::uint64_t record_walk_answers = 0;

struct NodeBatchJob {
    const Plan::AllNodesScan* scan = nullptr;
    const Expr* predicate = nullptr;
    std::vector<std::string> column_names;
    std::vector<InternId> column_ids;
    std::vector<std::size_t> key_columns;
    // Per key: the expression computing it from its column, or null for the property itself.
    std::vector<const Expr*> key_exprs;
    std::vector<ColumnAggregate> aggregates;
    std::vector<std::optional<std::size_t>> key_slots;
    std::vector<std::optional<std::size_t>> aggregate_slots;
};

std::size_t column_of(NodeBatchJob& job, const std::string& name) {
    auto it = std::find(job.column_names.begin(), job.column_names.end(), name);
    if (it != job.column_names.end()) return static_cast<std::size_t>(it - job.column_names.begin());
    job.column_names.push_back(name);
    return job.column_names.size() - 1;
}

// The job of the aggregation when it has the shape; without a frame, only the shape is looked at (no
// slots, no key ids).
std::optional<NodeBatchJob> recognize(const Plan::EagerAggregation& plan, const GraphView* graph,
                                      const Frame* frame) {
    NodeBatchJob job;
    const Plan* input = &*plan.input;
    if (const auto* f = input->as<Plan::Filter>()) {
        job.predicate = &f->predicate;
        input = &*f->input;
    }
    job.scan = input->as<Plan::AllNodesScan>();
    if (job.scan == nullptr || (frame != nullptr && !frame_slot_of(*frame, job.scan->variable))) return std::nullopt;
    const std::string& v = job.scan->variable;
    for (const ProjectionItem& k : plan.keys) {
        const std::string* key = node_property_key(k.expr, v);
        std::optional<std::string> computed;
        if (key == nullptr && (computed = computed_key_property(k.expr, v))) key = &*computed;
        if (key == nullptr) return std::nullopt;
        job.key_columns.push_back(column_of(job, *key));
        job.key_exprs.push_back(computed ? &k.expr : nullptr);
        if (frame != nullptr) job.key_slots.push_back(frame_slot_of(*frame, aggregate_column_name(k)));
    }
    std::string key;
    for (std::size_t i = 0; i < plan.aggregations.size(); ++i) {
        const ProjectionItem& item = plan.aggregations[i];
        auto kind = column_aggregate_kind(item.expr, v, key);
        if (!kind) return std::nullopt;
        const std::size_t column = kind == ColumnAggregateKind::CountRows ? 0 : column_of(job, key);
        job.aggregates.push_back(ColumnAggregate{*kind, column, i});
        if (frame != nullptr) job.aggregate_slots.push_back(frame_slot_of(*frame, aggregate_column_name(item)));
    }
    if (graph == nullptr) return job;
    for (const std::string& name : job.column_names)
        job.column_ids.push_back(graph->interner().lookup(name).value_or(kNoKey));
    return job;
}

// The candidate nodes in scan order, kept by the filter as the Filter operator keeps rows; an error of the
// predicate fails the aggregation.
CypherResult<std::vector<NodeId>> candidate_nodes(const NodeBatchJob& job, const GraphView& graph,
                                                  const Frame& frame) {
    std::vector<NodeId> ids = job.scan->label ? graph.nodes_with_label(*job.scan->label) : graph.node_ids();
    if (job.predicate == nullptr) return ids;
    const std::size_t slot = *frame_slot_of(frame, job.scan->variable);
    CompiledPredicate predicate(*job.predicate);
    if (auto ok = filter_node_ids(ids, slot, predicate, graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    return ids;
}

Value cell_value(const OptValue& cell) {
    return cell ? value_from_property(*cell) : Value();
}

// One output row: the key values and the finished aggregates in their columns' slots; the first error of
// an aggregate, in item order, fails it.
template <typename Finish>
CypherResult<Row> output_row(const NodeBatchJob& job, std::vector<Value> keys, Finish finish, const Frame& frame) {
    Row row = row_acquire(frame.width());
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (job.key_slots[i]) row[*job.key_slots[i]] = value_to_slot(std::move(keys[i]));
    for (std::size_t a = 0; a < job.aggregates.size(); ++a) {
        auto v = finish(a);
        if (!v) return cypher_fail(std::move(v.error()));
        if (job.aggregate_slots[a]) row[*job.aggregate_slots[a]] = value_to_slot(std::move(*v));
    }
    return row;
}

struct CellGroup {
    std::vector<Value> keys;
    std::vector<ColumnAccumulator> accumulators;
};

// The key of one group: the cell itself, or the value computed from it. None when the computation fails:
// the row path then answers, as it alone knows which error comes first.
std::optional<Value> group_key(const NodeBatchJob& job, std::size_t k, Value cell) {
    if (job.key_exprs[k] == nullptr) return cell;
    auto v = eval_computed_key(*job.key_exprs[k], cell);
    if (!v) return std::nullopt;
    return std::move(*v);
}

// The general run over property cells: groups by the KeyValues of the key cells, in first-seen order;
// none when a computed key fails.
CypherResult<std::optional<std::vector<Row>>> aggregate_cells(const NodeBatchJob& job, std::span<const NodeId> ids,
                                               const GraphView& graph, const Frame& frame) {
    std::vector<CellGroup> groups;
    absl::flat_hash_map<std::vector<KeyValue>, std::size_t> index;
    if (job.key_columns.empty()) groups.push_back({{}, fresh_accumulators(job.aggregates)});
    const std::size_t c = job.column_names.size();
    std::vector<OptValue> cells(c * kBatch);
    std::vector<KeyValue> key;
    std::vector<Value> key_values;
    for (std::size_t start = 0; start < ids.size(); start += kBatch) {
        if (start > 0 && start % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        const auto part = ids.subspan(start, std::min(kBatch, ids.size() - start));
        if (c > 0) {
            if (auto ok = graph.node_properties_batch(part, job.column_ids, cells); !ok)
                return cypher_fail(CypherError(std::move(ok.error())));
        }
        for (std::size_t r = 0; r < part.size(); ++r) {
            const OptValue* row = cells.data() + r * c;
            std::size_t g = 0;
            if (!job.key_columns.empty()) {
                key.clear();
                key_values.clear();
                for (std::size_t i = 0; i < job.key_columns.size(); ++i) {
                    std::optional<Value> k = group_key(job, i, cell_value(row[job.key_columns[i]]));
                    if (!k) return std::optional<std::vector<Row>>();
                    key_values.push_back(std::move(*k));
                    key.push_back(key_from_value(key_values.back()));
                }
                auto [it, inserted] = index.try_emplace(key, groups.size());
                if (inserted) groups.push_back({key_values, fresh_accumulators(job.aggregates)});
                g = it->second;
            }
            auto& accs = groups[g].accumulators;
            for (std::size_t a = 0; a < job.aggregates.size(); ++a) {
                const ColumnAggregate& agg = job.aggregates[a];
                if (agg.kind == ColumnAggregateKind::CountRows) {
                    ++accs[a].n;
                } else {
                    accs[a].accumulate(row[agg.column]);
                }
            }
        }
    }
    std::vector<Row> out;
    out.reserve(groups.size());
    for (CellGroup& group : groups) {
        auto row = output_row(job, std::move(group.keys), [&](std::size_t a) { return group.accumulators[a].finish(); },
                              frame);
        if (!row) return cypher_fail(std::move(row.error()));
        out.push_back(std::move(*row));
    }
    return std::optional<std::vector<Row>>(std::move(out));
}

// The typed integer runs, for no key or one key, over the ids or, when `records` is set, over every record
// of the node table; none when they decline.
CypherResult<std::optional<std::vector<Row>>> aggregate_integer_columns(const NodeBatchJob& job,
                                                                        std::span<const NodeId> ids,
                                                                        const DenseIdMap<NodeRecord>* records,
                                                                        const GraphView& graph, const Frame& frame) {
    using Out = std::optional<std::vector<Row>>;
    const auto finish_with = [&](const std::vector<IntegerColumnAccumulator>& accs) {
        return [&](std::size_t a) { return accs[a].finish(job.aggregates[a].kind); };
    };
    if (job.key_columns.empty()) {
        auto accs = records != nullptr ? fold_integer_records(*records, job.column_ids, job.aggregates, true)
                                       : fold_integer_columns(graph, ids, job.column_ids, job.aggregates, true);
        if (!accs) return cypher_fail(std::move(accs.error()));
        if (!*accs) return Out();
        auto row = output_row(job, {}, finish_with(**accs), frame);
        if (!row) return cypher_fail(std::move(row.error()));
        std::vector<Row> rows;
        rows.push_back(std::move(*row));
        return Out(std::move(rows));
    }
    if (job.key_columns.size() != 1) return Out();
    auto groups = records != nullptr
                      ? group_integer_records(*records, job.column_ids, job.key_columns[0], job.aggregates, true)
                      : group_integer_columns(graph, ids, job.column_ids, job.key_columns[0], job.aggregates, true);
    if (!groups) return cypher_fail(std::move(groups.error()));
    if (!*groups) return Out();
    if (job.key_exprs[0] != nullptr) {
        // Groups of equal computed keys merge, in the order of their first node: the groups come in that
        // order, so the first group of each computed key is where its merged group stands.
        std::vector<IntegerGroup> merged;
        std::vector<Value> merged_keys;
        absl::flat_hash_map<KeyValue, std::size_t> index;
        for (IntegerGroup& group : **groups) {
            std::optional<Value> k = group_key(job, 0, group.key ? Value::integer(*group.key) : Value());
            if (!k) return Out();
            auto [it, fresh] = index.try_emplace(key_from_value(*k), merged.size());
            if (fresh) {
                merged.push_back(std::move(group));
                merged_keys.push_back(std::move(*k));
                continue;
            }
            auto& into = merged[it->second].accumulators;
            for (std::size_t a = 0; a < into.size(); ++a) into[a].merge(group.accumulators[a], job.aggregates[a].kind);
        }
        std::vector<Row> rows;
        rows.reserve(merged.size());
        for (std::size_t g = 0; g < merged.size(); ++g) {
            std::vector<Value> keys;
            keys.push_back(std::move(merged_keys[g]));
            auto row = output_row(job, std::move(keys), finish_with(merged[g].accumulators), frame);
            if (!row) return cypher_fail(std::move(row.error()));
            rows.push_back(std::move(*row));
        }
        return Out(std::move(rows));
    }
    std::vector<Row> rows;
    rows.reserve((*groups)->size());
    for (const IntegerGroup& group : **groups) {
        std::vector<Value> keys;
        keys.push_back(group.key ? Value::integer(*group.key) : Value());
        auto row = output_row(job, std::move(keys), finish_with(group.accumulators), frame);
        if (!row) return cypher_fail(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
    return Out(std::move(rows));
}

// Nothing but counts of rows over an unfiltered scan: the view's count of the label (or of all nodes)
// answers without listing a node. None when the job reads a property, groups or filters.
CypherResult<std::optional<std::vector<Row>>> count_only(const NodeBatchJob& job, const GraphView& graph,
                                                         const Frame& frame) {
    using Out = std::optional<std::vector<Row>>;
    if (job.predicate != nullptr || !job.key_columns.empty() || !job.column_names.empty()) return Out();
    const std::uint64_t n = job.scan->label ? graph.node_count_with_label(*job.scan->label) : graph.node_count();
    auto row = output_row(job, {}, [&](std::size_t) -> CypherResult<Value> {
        return Value::integer(static_cast<std::int64_t>(n));
    }, frame);
    if (!row) return cypher_fail(std::move(row.error()));
    std::vector<Row> rows;
    rows.push_back(std::move(*row));
    return Out(std::move(rows));
}

// The node table to walk instead of listing ids: when the walk is on, the view has a table, nothing filters
// the scan and every node is scanned (no label, or a label every node carries, which lists as all nodes in
// id order too).
const DenseIdMap<NodeRecord>* walkable_records(const NodeBatchJob& job, const GraphView& graph) {
    if (!record_walk_on || job.predicate != nullptr || job.column_names.size() > kMaxRecordColumns) return nullptr;
    const DenseIdMap<NodeRecord>* records = graph.node_records();
    if (records == nullptr) return nullptr;
    if (job.scan->label && graph.node_count_with_label(*job.scan->label) != records->size()) return nullptr;
    if (!job.scan->label && graph.node_count() != records->size()) return nullptr;
    return records;
}

}  // namespace

void set_column_record_walk(bool enabled) noexcept { record_walk_on = enabled; }
bool column_record_walk_enabled() noexcept { return record_walk_on; }
std::uint64_t column_record_walk_answers() noexcept { return record_walk_answers; }

bool node_property_aggregation_shape(const Plan::EagerAggregation& plan) {
    return recognize(plan, nullptr, nullptr).has_value();
}

CypherResult<std::optional<std::vector<Row>>> aggregate_node_properties(const Plan::EagerAggregation& plan,
                                                                        GraphView& graph, const Frame& frame) {
    using Out = std::optional<std::vector<Row>>;
    std::optional<NodeBatchJob> job = recognize(plan, &graph, &frame);
    if (!job) return Out();
    if (auto counted = count_only(*job, graph, frame); !counted || *counted) return counted;
    // A walk that declines leaves the list of ids to the property cells: the typed runs over the list would
    // decline on the same node.
    const DenseIdMap<NodeRecord>* records = walkable_records(*job, graph);
    if (records != nullptr) {
        auto walked = aggregate_integer_columns(*job, {}, records, graph, frame);
        if (!walked) return cypher_fail(std::move(walked.error()));
        if (*walked) {
            ++record_walk_answers;
            return walked;
        }
    }
    auto ids = candidate_nodes(*job, graph, frame);
    if (!ids) return cypher_fail(std::move(ids.error()));
    if (records == nullptr) {
        auto columns = aggregate_integer_columns(*job, *ids, nullptr, graph, frame);
        if (!columns) return cypher_fail(std::move(columns.error()));
        if (*columns) return columns;
    }
    auto rows = aggregate_cells(*job, *ids, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    return std::move(*rows);
}

}  // namespace pelmanor
