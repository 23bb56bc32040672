#include "cypher/operators/call_procedure.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/result_set.h"
#include "cypher/operators/call_algorithm.h"
#include "extended/procedures/arrow_procedures.h"
#include "extended/procedures/dispatch.h"
#include "extended/procedures/procedure_frame.h"
#include "cypher/procedures/db_procedures.h"
#include "algorithms/procedures/gds_route.h"
#include "cypher/procedures/index_queries.h"
#include "cypher/procedures/invocation.h"
#include "algorithms/procedures/ml_route.h"
#include "cypher/catalog/registry.h"
#include "cypher/catalog/signatures.h"
#include "cypher/text_case.h"
#include "cypher/value/vector_args.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

namespace {

bool starts_with(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && name.substr(0, prefix.size()) == prefix;
}

// The n-th argument (counted from 1) evaluated against the row, or the missing-argument error.
CypherResult<Value> eval_argument(const Plan::ProcedureCall& call, std::size_t n, const Row& row,
                                  const GraphView& graph, const Frame& frame) {
    auto expr = procedure_argument(call.arguments, call.procedure, n - 1);
    if (!expr) return cypher_fail(std::move(expr.error()));
    return eval_expr(**expr, row, graph, frame);
}

// db.create.setNodeVectorProperty, db.create.setRelationshipVectorProperty, db.create.setVectorProperty.
CypherResult<std::vector<Row>> set_vector_property(const Plan::ProcedureCall& call, std::vector<Row>& input,
                                                   GraphView& graph, const Frame& frame) {
    const bool on_edges = call.procedure == "db.create.setRelationshipVectorProperty";
    const bool binds_node = call.procedure == "db.create.setVectorProperty";
    const OutputBinding binding = OutputBinding::of(call.yields, call.unyielded_columns, frame);
    std::vector<Row> out;
    for (Row& row : input) {
        auto entity = eval_argument(call, 1, row, graph, frame);
        if (!entity) return cypher_fail(std::move(entity.error()));
        auto key = eval_argument(call, 2, row, graph, frame);
        if (!key) return cypher_fail(std::move(key.error()));
        if (!key->is(ValueKind::String))
            return cypher_fail(
                CypherError::type(fmt::format("key must be a STRING, got {}", value_type_name(*key))));
        auto vector = eval_argument(call, 3, row, graph, frame);
        if (!vector) return cypher_fail(std::move(vector.error()));

        PropertyValue stored;
        if (vector->is(ValueKind::List)) {
            auto floats = values_to_f32_vector(vector->as_list());
            if (!floats) return cypher_fail(std::move(floats.error()));
            PropertyValue::List elements;
            elements.reserve(floats->size());
            for (float f : *floats) elements.emplace_back(static_cast<double>(f));
            stored = PropertyValue(std::move(elements));
        } else if (!vector->is_null()) {
            return cypher_fail(CypherError::type(
                fmt::format("vector must be a LIST<FLOAT>, got {}", value_type_name(*vector))));
        }
        const InternId k = graph.register_property_key(key->as_string());
        std::optional<NodeId> bound_node;
        std::uint64_t id = 0;
        if (on_edges) {
            if (entity->is(ValueKind::Edge)) {
                id = entity->as_edge().id;
            } else if (entity->is(ValueKind::EdgeRef)) {
                id = entity->as_edge_ref().id;
            } else {
                return cypher_fail(CypherError::type(fmt::format(
                    "relationship argument must be a RELATIONSHIP, got {}", value_type_name(*entity))));
            }
        } else {
            if (entity->is(ValueKind::Node)) {
                id = entity->as_node().id;
            } else if (entity->is(ValueKind::NodeRef)) {
                id = entity->as_node_ref();
            } else {
                return cypher_fail(CypherError::type(
                    fmt::format("node argument must be a NODE, got {}", value_type_name(*entity))));
            }
            if (binds_node) bound_node = id;
        }
        if (auto ok = write_property_checked(graph, on_edges, id, k, std::move(stored)); !ok)
            return cypher_fail(std::move(ok.error()));
        add_properties_set(1);
        if (bound_node) {
            std::vector<ProcedureRecord> record;
            record.push_back(ProcedureRecord{{"node", Value::node_ref(*bound_node)}});
            append_record_rows(row, std::move(record), binding, out, false);
        } else {
            out.push_back(row_from_slots(row.slots()));
        }
    }
    return out;
}

// db.index.vector.createNodeIndex(name, label, property, dimension, similarity): arguments evaluated once,
// against a row of Nulls; the input rows pass through unchanged.
CypherResult<std::vector<Row>> create_node_vector_index(const Plan::ProcedureCall& call,
                                                        std::vector<Row>& input, GraphView& graph,
                                                        const Frame& frame) {
    const Row blank = row_acquire(frame.width());
    auto text_argument = [&](std::size_t n, std::string_view what) -> CypherResult<std::string> {
        auto v = eval_argument(call, n, blank, graph, frame);
        if (!v) return cypher_fail(std::move(v.error()));
        if (!v->is(ValueKind::String))
            return cypher_fail(
                CypherError::type(fmt::format("{} must be a STRING, got {}", what, value_type_name(*v))));
        return std::string(v->as_string());
    };
    auto name = text_argument(1, "indexName");
    if (!name) return cypher_fail(std::move(name.error()));
    auto label = text_argument(2, "label");
    if (!label) return cypher_fail(std::move(label.error()));
    auto key = text_argument(3, "propertyKey");
    if (!key) return cypher_fail(std::move(key.error()));
    auto dimension = eval_argument(call, 4, blank, graph, frame);
    if (!dimension) return cypher_fail(std::move(dimension.error()));
    if (!dimension->is(ValueKind::Integer) || dimension->as_int() <= 0)
        return cypher_fail(CypherError::type(
            fmt::format("vectorDimension must be a positive INTEGER, got {}", value_fmt_debug(*dimension))));
    auto function = eval_argument(call, 5, blank, graph, frame);
    if (!function) return cypher_fail(std::move(function.error()));
    VectorSimilarity similarity = 0;  // cosine
    if (function->is(ValueKind::String)) {
        const std::string lower = ascii_lower(function->as_string());
        if (lower == "euclidean") {
            similarity = 1;
        } else if (lower != "cosine") {
            return cypher_fail(CypherError::semantic(
                fmt::format("unknown vector similarity function '{}'", function->as_string())));
        }
    } else if (!function->is_null()) {
        return cypher_fail(CypherError::type(
            fmt::format("vectorSimilarityFunction must be a STRING, got {}", value_type_name(*function))));
    }
    const VectorIndexParams params;  // the defaults of CREATE VECTOR INDEX without options
    if (auto ok = graph.create_vector_index(*name, *label, *key, static_cast<std::uint64_t>(dimension->as_int()),
                                            similarity, params);
        !ok)
        return cypher_fail(CypherError(std::move(ok.error())));
    statistics_add(StatCounter::IndexesAdded);
    return copy_rows(input);
}

// A table procedure registered on the calling thread: its stored rows, once per input row.
std::vector<Row> registered_rows(const ProcedureEntry& entry, const ProcedureInvocation& call) {
    std::vector<ProcedureRecord> records;
    records.reserve(entry.rows.size());
    for (const Bindings& stored : entry.rows) {
        ProcedureRecord record;
        for (const auto& [column, type] : entry.outputs) {
            auto it = stored.find(column);
            record.emplace_back(column, it == stored.end() ? Value() : it->second);
        }
        records.push_back(std::move(record));
    }
    return records_to_rows(records, OutputBinding::of(call), call.input_rows);
}

}  // namespace

CypherResult<void> CallProcedureOp::ensure_started(GraphView& graph, const Frame& frame) {
    if (buffer_ || stream_) return {};
    auto input = collect_plan_rows(*call_.input, graph, frame);
    if (!input) return cypher_fail(std::move(input.error()));
    const std::string_view name = call_.procedure;
    if (starts_with(name, "apoc.") && ascii_iequals(name, "apoc.load.arrow")) {
        const ProcedureInvocation invocation{name,   call_.arguments, call_.yields, call_.unyielded_columns,
                                             *input, graph,           frame};
        auto stream = apoc_load_arrow_stream(invocation);
        if (!stream) return cypher_fail(std::move(stream.error()));
        stream_ = std::move(*stream);
        return {};
    }
    // What the procedure wrote is checked against the constraints before its rows are handed on: a
    // violation fails the call, and with it the statement, which is undone.
    WriteCheckScope checks;
    auto rows = compute(*input, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    if (auto ok = checks.finish(graph); !ok) return ok;
    buffer_ = std::move(*rows);
    return {};
}

NextRow CallProcedureOp::next(GraphView& graph, const Frame& frame) {
    if (auto ok = ensure_started(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    if (stream_) {
        RowBlock one;
        while (stream_more_ && one.empty()) stream_more_ = stream_->next_rows(one, 1);
        if (one.empty()) return std::optional<Row>{};
        return std::optional<Row>(std::move(one[0]));
    }
    if (position_ < buffer_->size()) return std::optional<Row>(std::move((*buffer_)[position_++]));
    return std::optional<Row>{};
}

CypherResult<bool> CallProcedureOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch,
                                               std::size_t max) {
    if (auto ok = ensure_started(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    if (stream_) {
        if (stream_more_) stream_more_ = stream_->next_rows(batch, max);
        return stream_more_;
    }
    const std::size_t end = position_ + std::min(max, buffer_->size() - position_);
    for (; position_ < end; ++position_) batch.push(std::move((*buffer_)[position_]));
    return position_ < buffer_->size();
}

CypherResult<std::vector<Row>> CallProcedureOp::compute(std::vector<Row>& input, GraphView& graph,
                                                        const Frame& frame) {
    const std::string_view name = call_.procedure;
    const ProcedureInvocation invocation{name,  call_.arguments, call_.yields, call_.unyielded_columns,
                                         input, graph,          frame};

    // Routes in the order they are tested, comparing bytes exactly; the prefixes first, so a name under
    // "pelmanor.ml." never reaches the algorithm route and a name under "gds." never reaches the table.
    if (starts_with(name, "pelmanor.ml.")) return call_ml_procedure(invocation);
    if (starts_with(name, "gds.")) return dispatch_gds_procedure(invocation);
    if (is_algorithm_procedure_route(name)) {
        const OutputBinding binding = OutputBinding::of(invocation);
        std::vector<Row> out;
        auto ok = call_algorithm_procedure(call_, input, graph, frame,
                                           [&](const Row& row, std::vector<AlgorithmRecord>&& records) {
                                               append_record_rows(row, std::move(records), binding, out, true);
                                           });
        if (!ok) return cypher_fail(std::move(ok.error()));
        return out;
    }
    if (name == "db.index.vector.queryNodes") return vector_query_nodes(invocation);
    if (name == "db.index.fulltext.queryNodes") return fulltext_query_nodes(invocation);
    if (starts_with(name, "apoc.")) return dispatch_apoc_procedure(invocation);
    if (name == "db.create.setVectorProperty" || name == "db.create.setNodeVectorProperty" ||
        name == "db.create.setRelationshipVectorProperty") {
        if (input.empty()) return std::vector<Row>{};
        return set_vector_property(call_, input, graph, frame);
    }
    if (name == "db.index.vector.createNodeIndex") return create_node_vector_index(call_, input, graph, frame);
    if (auto columns = procedure_yield_columns(name)) return call_db_procedure(invocation, *columns);
    if (auto entry = lookup_procedure(name)) return registered_rows(*entry, invocation);
    return cypher_fail(CypherError::semantic(fmt::format("ProcedureNotFound: procedure {} not found", name)));
}

}  // namespace pelmanor
