#include "algorithms/procedures/gds_algorithm_procedures.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "algorithms/catalog/cypher_projection.h"
#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/procedures/gds_support.h"
#include "algorithms/runtime/algo_config.h"
#include "algorithms/runtime/algo_error.h"
#include "algorithms/runtime/registry.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

using Records = std::vector<ProcedureRecord>;

// The records of one input row: one by one, or column by column for a stream of per-node rows.
struct GdsRecords {
    Records one_by_one;
    std::optional<ProcedureColumns> by_column;

    std::size_t size() const { return by_column ? by_column->records : one_by_one.size(); }
};

std::int64_t millis_between(std::uint64_t start, std::uint64_t end) {
    return static_cast<std::int64_t>((end - start) / 1'000'000);
}

// What the algorithm runs on: a materialized graph (a catalog entry's, or one built for this row), or the
// live graph of the statement.
struct RunTarget {
    std::shared_ptr<MaterializedGraph> graph;  // none: the live graph
    bool from_catalog = false;                 // the graph is a catalog entry's: write mode writes from it
    Value::Map config;
};

// A graph is run as it was projected: a run configuration that asks for other labels, types, an
// orientation other than NATURAL or a weight property other than the one the graph was projected with
// (`weight`) is refused rather than ignored.
std::optional<CypherError> refused_on_projected_graph(const ProcedureInvocation& call, const Value::Map& config,
                                                      const std::optional<std::string>& weight) {
    const auto refuse = [&](std::string_view key) {
        const AlgoError error = algo_error_from_config(ConfigError::invalid_value(
            key, "a catalog graph runs as it was projected; project the graph with this setting instead"));
        return CypherError::runtime(fmt::format("{}: {}", call.name, error.to_string()));
    };
    for (std::string_view key : {"nodeLabels", "relationshipTypes"})
        if (config.contains(key)) return refuse(key);
    if (const Value* o = config.find("orientation"); o != nullptr) {
        const auto parsed = o->is(ValueKind::String) ? parse_orientation(o->as_string()) : std::nullopt;
        if (parsed != Orientation::Natural) return refuse("orientation");
    }
    if (const Value* w = config.find("relationshipWeightProperty"); w != nullptr) {
        const bool projected = weight && w->is(ValueKind::String) && w->as_string() == *weight;
        if (!projected) return refuse("relationshipWeightProperty");
    }
    return std::nullopt;
}

// The graph a run reads and its configuration, from argument 1 (and argument 2 in the graph-name form).
CypherResult<RunTarget> resolve_target(const ProcedureInvocation& call, const Row& row, std::string_view gds_name) {
    auto first = gds_argument(call, 1, row);
    if (!first) return cypher_fail(std::move(first.error()));
    RunTarget target;
    if (first->is(ValueKind::String)) {
        const std::string& name = first->as_string();
        auto entry = catalog_get(call.graph.database_serial(), name);
        if (!entry)
            return cypher_fail(CypherError::semantic(fmt::format(
                "Graph with name `{0}` does not exist on database `pelmanor`. Project it first: CALL "
                "gds.graph.project('{0}', '*', '*')",
                name)));
        if (auto config = gds_lenient_argument(call, 2, row); config && config->is(ValueKind::Map))
            target.config = config->as_map();
        if (auto refused = refused_on_projected_graph(call, target.config, entry->relationship_weight_property))
            return cypher_fail(std::move(*refused));
        // Every mode runs on the copy, write included (its results go onto the nodes they were copied from).
        // A* reads node coordinates from the store, so it runs on the live graph the entry selects, which must
        // be the copy's graph.
        const bool on_copy = gds_name != "shortestPath.astar" && entry->graph;
        if (on_copy) {
            target.graph = std::move(entry->graph);
            target.from_catalog = true;
        } else {
            if (!entry->live_selection_matches)
                return cypher_fail(CypherError::semantic(fmt::format(
                    "{}: graph `{}` was projected with an orientation or from queries, which this algorithm cannot "
                    "follow on the stored graph; run it with a configuration map instead",
                    call.name, name)));
            apply_catalog_projection_to_config(*entry, target.config);
        }
        return target;
    }
    if (first->is(ValueKind::Map)) {
        target.config = first->as_map();
        const Value* node_query = target.config.find("nodeQuery");
        const Value* relationship_query = target.config.find("relationshipQuery");
        if (node_query != nullptr && relationship_query != nullptr && node_query->is(ValueKind::String) &&
            relationship_query->is(ValueKind::String)) {
            auto graph = project_cypher_graph(call.graph, node_query->as_string(), relationship_query->as_string());
            if (!graph) return cypher_fail(std::move(graph.error()));
            target.graph = std::move(*graph);
            target.config.erase("nodeQuery");
            target.config.erase("relationshipQuery");
            if (auto refused = refused_on_projected_graph(call, target.config, std::nullopt))
                return cypher_fail(std::move(*refused));
        }
        return target;
    }
    return cypher_fail(CypherError::type(fmt::format("{}: first argument must be a graph name or config map, got {}",
                                                     call.name, value_type_name(*first))));
}

// sourceNode and targetNode become sourceNodeId and targetNodeId; on a materialized graph the node id
// becomes its dense index.
CypherResult<void> translate_node_references(const ProcedureInvocation& call, RunTarget& target) {
    constexpr std::pair<std::string_view, std::string_view> kKeys[] = {{"sourceNode", "sourceNodeId"},
                                                                         {"targetNode", "targetNodeId"}};
    for (const auto& [key, native] : kKeys) {
        std::optional<Value> value = target.config.erase(key);
        if (!value) continue;
        std::optional<NodeId> id;
        if (value->is(ValueKind::Integer)) {
            id = static_cast<NodeId>(value->as_int());
        } else if (value->is(ValueKind::NodeRef)) {
            id = value->as_node_ref();
        } else if (value->is(ValueKind::Node)) {
            id = value->as_node().id;
        }
        if (!id) {
            target.config.insert(std::string(native), std::move(*value));
            continue;
        }
        if (target.graph) {
            const bool negative = value->is(ValueKind::Integer) && value->as_int() < 0;
            const auto index = negative ? std::nullopt : target.graph->index_of(*id);
            if (!index)
                return cypher_fail(CypherError::semantic(
                    fmt::format("{}: node {} is not in the projected graph",
                                call.name, value->is(ValueKind::Integer) ? value->as_int() : static_cast<std::int64_t>(*id))));
            id = *index;
        }
        target.config.insert(std::string(native), Value::integer(static_cast<std::int64_t>(*id)));
    }
    return {};
}

// Runs the native procedure on the target: its rows, or the gds error. Write mode on a catalog entry's
// graph computes on the copy and writes onto the stored nodes; on a graph built for the row it is refused.
CypherResult<AlgoRows> run_native(const ProcedureInvocation& call, const RunTarget& target,
                                  std::string_view registry_id, std::string_view mode) {
    const std::string native = fmt::format("pelmanor.{}.{}", registry_id, mode);
    AlgorithmCallOutcome outcome = [&]() -> AlgorithmCallOutcome {
        if (!target.graph) return run_registered_algorithm(native, &target.config, call.graph, std::nullopt);
        if (target.from_catalog && mode == "write")
            return write_algorithm_on_catalog_graph(native, &target.config, *target.graph, call.graph);
        return run_algorithm_on_catalog_graph(native, &target.config, *target.graph);
    }();
    if (std::holds_alternative<AlgorithmNotHandled>(outcome))
        return cypher_fail(
            CypherError::semantic(fmt::format("{}: native engine `{}` is not registered", call.name, native)));
    if (const AlgoError* error = std::get_if<AlgoError>(&outcome)) {
        if (is_algorithm_interruption(*error)) return cypher_fail(CypherError::runtime(kQueryInterruptedMessage));
        return cypher_fail(CypherError::runtime(fmt::format("{}: {}", call.name, error->to_string())));
    }
    return std::move(std::get<AlgoRows>(outcome));
}

// What a column holds that names nodes by their dense index: one node, a list of nodes, or neither.
enum class DenseColumn { None, Node, NodeList };

DenseColumn dense_column(std::string_view name, bool community_is_node) {
    if (name == "nodeId" || name == "sourceNodeId" || name == "targetNodeId" ||
        (community_is_node && name == "communityId"))
        return DenseColumn::Node;
    return name == "nodeIds" ? DenseColumn::NodeList : DenseColumn::None;
}

// A dense index held as an Integer becomes the node id at that index (in a node list, each element that is
// one); other values stay.
void translate_dense_value(Value& v, DenseColumn kind, std::span<const NodeId> ids) {
    const auto translate = [&](Value& x) {
        if (x.is(ValueKind::Integer) && x.as_int() >= 0 && static_cast<std::uint64_t>(x.as_int()) < ids.size())
            x = Value::integer(static_cast<std::int64_t>(ids[static_cast<std::size_t>(x.as_int())]));
    };
    if (kind == DenseColumn::Node) {
        translate(v);
    } else if (kind == DenseColumn::NodeList && v.is(ValueKind::List)) {
        Value::List list = v.as_list();
        for (Value& element : list) translate(element);
        v = Value::list(std::move(list));
    }
}

// Dense indexes in node columns back to store ids. Rows are independent: they are translated on the worker
// pool.
void translate_dense_indexes(std::vector<AlgoRow>& rows, const MaterializedGraph& graph, bool community_is_node) {
    const auto ids = graph.stored_node_ids();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i)
            for (auto& [column, value] : rows[i]) translate_dense_value(value, dense_column(column, community_is_node), ids);
    });
}

// The same for rows held column by column.
void translate_dense_indexes(ProcedureColumns& columns, const MaterializedGraph& graph, bool community_is_node) {
    const auto ids = graph.stored_node_ids();
    for (RecordColumn& column : columns.columns) {
        const DenseColumn kind = dense_column(column.name, community_is_node);
        if (kind == DenseColumn::None) continue;
        if (column.shared) {
            translate_dense_value(*column.shared, kind, ids);
            continue;
        }
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, column.values.size(), 4096),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i < r.end(); ++i)
                                  translate_dense_value(column.values[i], kind, ids);
                          });
    }
}

const Value* first_column(const AlgoRow& row, std::string_view name) {
    for (const auto& [column, value] : row)
        if (column == name) return &value;
    return nullptr;
}

// A path from a row's nodeIds and cumulative costs: relationship i joins node i and i + 1, typed PATH_0,
// its cost the difference of the costs.
std::optional<Value> path_of(const AlgoRow& row, const GraphView& graph) {
    const Value* ids = first_column(row, "nodeIds");
    const Value* costs = first_column(row, "costs");
    if (ids == nullptr || costs == nullptr || !ids->is(ValueKind::List) || !costs->is(ValueKind::List))
        return std::nullopt;
    std::vector<NodeId> nodes;
    for (const Value& v : ids->as_list())
        if (v.is(ValueKind::Integer) && v.as_int() >= 0) nodes.push_back(static_cast<NodeId>(v.as_int()));
    std::vector<double> cumulative;
    for (const Value& v : costs->as_list()) {
        if (v.is(ValueKind::Float)) cumulative.push_back(v.as_float());
        if (v.is(ValueKind::Integer)) cumulative.push_back(static_cast<double>(v.as_int()));
    }
    if (nodes.empty() || nodes.size() != cumulative.size()) return std::nullopt;
    PathValue path;
    for (NodeId id : nodes) {
        auto record = graph.node(id);
        path.nodes.push_back(record && *record != nullptr ? node_value_from_record(graph, **record)
                                                          : Value::node_ref(id));
    }
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        EdgeValue edge{~static_cast<EdgeId>(i), "PATH_0", nodes[i], nodes[i + 1], {}};
        edge.properties.emplace("cost", PropertyValue(cumulative[i + 1] - cumulative[i]));
        path.edges.push_back(Value::edge(std::move(edge)));
    }
    return Value::path(std::move(path));
}

// The per-algorithm shapes of the rows.
void reshape_rows(std::vector<AlgoRow>& rows, std::string_view gds_name, GdsMode mode, const GraphView& graph) {
    if (gds_name.starts_with("shortestPath") || gds_name.starts_with("allShortestPaths") ||
        gds_name == "bellmanFord") {
        for (AlgoRow& row : rows) {
            auto path = path_of(row, graph);
            if (!path) continue;
            auto it = std::find_if(row.begin(), row.end(), [](const auto& cell) { return cell.first == "path"; });
            if (it != row.end()) {
                it->second = std::move(*path);
            } else {
                row.emplace_back("path", std::move(*path));
            }
        }
    }
    if (gds_name == "hits" && mode == GdsMode::Stream) {
        for (AlgoRow& row : rows) {
            Value::Map values;
            std::erase_if(row, [&](const auto& cell) {
                if (cell.first != "hub" && cell.first != "auth") return false;
                values.insert(cell.first, cell.second);
                return true;
            });
            row.emplace_back("values", Value::map(std::move(values)));
        }
    }
    if (gds_name == "triangleCount" && mode == GdsMode::Stream)
        for (AlgoRow& row : rows)
            std::erase_if(row, [](const auto& cell) { return cell.first == "localClusteringCoefficient"; });
}

// The `configuration` a call reports: its configuration without the keys the procedures add for their own
// use (those begin with "__").
Value shown_configuration(const Value::Map& config) {
    Value::Map shown;
    shown.reserve(config.size());
    for (const auto& [key, value] : config)
        if (!key.starts_with("__")) shown.push_back_sorted(key, value);
    return Value::map(std::move(shown));
}

// The gds records of the native rows: renames, added columns and the common tail.
Records gds_records(std::vector<AlgoRow>&& rows, const GdsAlgorithmMapping& mapping, const Value::Map& config) {
    Records out;
    out.reserve(rows.size());
    std::int64_t index = 0;
    for (AlgoRow& row : rows) {
        ProcedureRecord record;
        record.reserve(row.size() + mapping.added_columns.size() + 3);
        for (auto& [column, value] : row)
            record.emplace_back(std::string(gds_column_name(mapping, column)), std::move(value));
        for (std::string_view added : mapping.added_columns) {
            const bool present = std::any_of(row.begin(), row.end(), [&](const auto& cell) { return cell.first == added; });
            if (present) continue;
            record.emplace_back(std::string(added), added == "index" ? Value::integer(index) : Value());
        }
        record.emplace_back("configuration", shown_configuration(config));
        record.emplace_back("preProcessingMillis", Value::integer(0));
        record.emplace_back("postProcessingMillis", Value::integer(0));
        out.push_back(std::move(record));
        ++index;
    }
    return out;
}

// Whether the result shapes of the gds name change the rows' columns (those are reshaped one by one).
bool reshapes_columns(std::string_view gds_name, GdsMode mode) {
    return gds_name.starts_with("shortestPath") || gds_name.starts_with("allShortestPaths") ||
           gds_name == "bellmanFord" || (mode == GdsMode::Stream && (gds_name == "hits" || gds_name == "triangleCount"));
}

// The gds records of native rows held column by column: the same columns, in the same order, as
// gds_records gives for those rows one by one.
ProcedureColumns gds_columns(ProcedureColumns&& native, const GdsAlgorithmMapping& mapping, const Value::Map& config) {
    ProcedureColumns out;
    out.records = native.records;
    for (RecordColumn& column : native.columns)
        out.columns.push_back(RecordColumn{std::string(gds_column_name(mapping, column.name)), std::move(column.values),
                                           std::move(column.shared)});
    for (std::string_view added : mapping.added_columns) {
        const bool present = std::any_of(native.columns.begin(), native.columns.end(),
                                         [&](const RecordColumn& c) { return c.name == added; });
        if (present) continue;
        if (added == "index") {
            std::vector<Value> index(out.records);
            for (std::size_t i = 0; i < out.records; ++i) index[i] = Value::integer(static_cast<std::int64_t>(i));
            out.add(std::string(added), std::move(index));
        } else {
            out.add_shared(std::string(added), Value());
        }
    }
    out.add_shared("configuration", shown_configuration(config));
    out.add_shared("preProcessingMillis", Value::integer(0));
    out.add_shared("postProcessingMillis", Value::integer(0));
    return out;
}

// Stores the per-node values of the stream as a property column of the graph. The values are those a stream
// reports: a community id names its node by store id, as in stream rows.
CypherResult<Records> mutate(const ProcedureInvocation& call, const GdsAlgorithmMapping& mapping, RunTarget& target,
                             bool community_is_node) {
    if (!target.graph)
        return cypher_fail(CypherError::semantic(fmt::format(
            "{}: mutate requires a materialized catalog graph (CALL gds.graph.project first)", call.name)));
    std::optional<Value> property = target.config.erase("mutateProperty");
    if (!property || !property->is(ValueKind::String))
        return cypher_fail(
            CypherError::semantic(fmt::format("{}: mutateProperty is required for mutate mode", call.name)));
    const std::uint64_t start = monotonic_nanos();
    auto rows = run_native(call, target, mapping.registry_id, "stream");
    if (!rows) return cypher_fail(std::move(rows.error()));
    const std::uint64_t computed = monotonic_nanos();

    const std::uint64_t n = target.graph->node_count();
    const auto ids = target.graph->stored_node_ids();
    std::vector<Value> column(n);
    std::uint64_t assigned = 0;
    for (AlgoRow& row : rows->rows) {
        const Value* node = first_column(row, "nodeId");
        Value* value = nullptr;
        std::string_view value_name;
        for (auto& [name, cell] : row) {
            if (name == "score" || name == "embedding" || name == "communityId" || name == "triangleCount") {
                value = &cell;
                value_name = name;
                break;
            }
        }
        if (node == nullptr || value == nullptr || !node->is(ValueKind::Integer) || node->as_int() < 0 ||
            static_cast<std::uint64_t>(node->as_int()) >= n)
            continue;
        if (community_is_node) translate_dense_value(*value, dense_column(value_name, true), ids);
        column[static_cast<std::size_t>(node->as_int())] = std::move(*value);
        ++assigned;
    }
    if (assigned == 0)
        return cypher_fail(CypherError::semantic(fmt::format(
            "{}: this algorithm's output kind is not mutatable (per-node scalar, community, or embedding kinds only)",
            call.name)));
    target.graph->put_property_column(property->as_string(), std::move(column));
    const std::uint64_t end = monotonic_nanos();
    return Records{ProcedureRecord{
        {"nodePropertiesWritten", catalog_count_value(assigned)},
        {"mutateMillis", Value::integer(millis_between(start, end))},
        {"nodeCount", catalog_count_value(n)},
        {"preProcessingMillis", Value::integer(0)},
        {"postProcessingMillis", Value::integer(0)},
        {"computeMillis", Value::integer(millis_between(start, computed))},
        {"configuration", shown_configuration(target.config)},
    }};
}

CypherResult<GdsRecords> run_for_row(const ProcedureInvocation& call, const Row& row,
                                     const GdsAlgorithmMapping& mapping, GdsMode mode) {
    auto target = resolve_target(call, row, mapping.gds_name);
    if (!target) return cypher_fail(std::move(target.error()));
    if (auto ok = translate_node_references(call, *target); !ok) return cypher_fail(std::move(ok.error()));

    std::string_view registry_id = mapping.registry_id;
    if (mapping.gds_name == "knn" && target->config.contains("nodeProperties")) registry_id = "knnProperty";
    if (mapping.gds_name == "nodeSimilarity" && !target->config.contains("orientation"))
        target->config.insert("orientation", Value::string("NATURAL"));
    // One PageRank flavour in every mode.
    if (mapping.gds_name == "pageRank") target->config.insert("__gds_mode", Value::boolean(true));
    // maxDistanceFromSource is the longest hop distance from a source, in every mode.
    if (mapping.gds_name == "dag.topologicalSort") target->config.insert("__gds_mode", Value::boolean(true));
    const bool community_is_node = mapping.gds_name != "kcore";
    if (mode == GdsMode::Mutate) {
        GdsAlgorithmMapping effective = mapping;
        effective.registry_id = registry_id;
        auto records = mutate(call, effective, *target, community_is_node);
        if (!records) return cypher_fail(std::move(records.error()));
        return GdsRecords{std::move(*records), std::nullopt};
    }

    auto native = [&] {
        // Per-node streams come back column by column.
        AlgoColumnFormScope column_form;
        return run_native(call, *target, registry_id, gds_mode_name(mode));
    }();
    if (!native) return cypher_fail(std::move(native.error()));
    if (native->by_column && reshapes_columns(mapping.gds_name, mode)) {
        native->rows = std::move(*native->by_column).to_records();
        native->by_column.reset();
    }
    if (native->by_column) {
        ProcedureColumns& columns = *native->by_column;
        if (target->graph) translate_dense_indexes(columns, *target->graph, community_is_node);
        return GdsRecords{{}, gds_columns(std::move(columns), mapping, target->config)};
    }
    if (target->graph) translate_dense_indexes(native->rows, *target->graph, community_is_node);
    reshape_rows(native->rows, mapping.gds_name, mode, call.graph);
    return GdsRecords{gds_records(std::move(native->rows), mapping, target->config), std::nullopt};
}

}  // namespace

CypherResult<std::vector<Row>> run_gds_algorithm(const ProcedureInvocation& call, const GdsAlgorithmMapping& mapping,
                                                 GdsMode mode) {
    const OutputBinding binding = OutputBinding::of(call);
    std::vector<Row> out;
    for (const Row& row : call.input_rows) {
        auto records = run_for_row(call, row, mapping, mode);
        if (!records) return cypher_fail(std::move(records.error()));
        const bool parallel = records->size() > 4096;
        if (records->by_column) {
            append_column_rows(row, std::move(*records->by_column), binding, out, parallel);
        } else {
            append_record_rows(row, std::move(records->one_by_one), binding, out, parallel);
        }
    }
    return out;
}

CypherResult<std::vector<Row>> run_gds_estimate(const ProcedureInvocation& call) {
    const ProcedureRecord record{
        {"requiredMemory", Value::string("0 Bytes")},
        {"treeView", Value::string("")},
        {"mapView", Value::map({})},
        {"bytesMin", Value::integer(0)},
        {"bytesMax", Value::integer(0)},
        {"nodeCount", catalog_count_value(call.graph.node_count())},
        {"relationshipCount", catalog_count_value(call.graph.edge_count())},
        {"heapPercentageMin", Value::floating(0.0)},
        {"heapPercentageMax", Value::floating(0.0)},
    };
    return records_to_rows(std::span<const ProcedureRecord>(&record, 1), OutputBinding::of(call), call.input_rows);
}

}  // namespace pelmanor
