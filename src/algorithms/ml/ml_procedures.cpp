/*
 * Turns one procedure call, given as a name and positional values, into catalog work and result
 * records. run_ml_procedure picks a handler by exact name; the handler binds the values to
 * parameter names, checks them one after another and only then calls the catalog, which holds all
 * the shared state. Handlers that create or change a pipeline get a copy of it back and pass it
 * through info_after, which makes one info record or forwards the error. ml_procedure_columns
 * describes the records separately, so column names and their order must agree between the two
 * paths.
 */
#include "algorithms/ml/ml_procedures.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace pelmanor {

namespace {

// The trailing dot belongs to the prefix, so cutting the prefix off leaves the bare operation: the
// full name ending in ".addGcn" gives "addGcn".
constexpr std::string_view kNodeClassification = "pelmanor.ml.pipeline.nodeClassification.";

using Records = std::vector<MlRecord>;

Records info_records(const MlPipeline& p) { return Records{ml_pipeline_info_map(p.name, p)}; }

// Shared ending of the handlers that create or change a pipeline. A failure keeps its MlError
// under the new result type; a success becomes one record, built from the returned copy after the
// catalog has released its lock.
MlResult<Records> info_after(MlResult<MlPipeline> changed) {
    if (!changed) return std::unexpected(std::move(changed.error()));
    return info_records(*changed);
}

// Compares full names because the list spans two prefixes, the node-classification one and
// "pelmanor.ml.model.". A name missing here would end as not registered instead of not built.
bool not_built(std::string_view name) {
    static constexpr std::array<std::string_view, 9> names = {
        "pelmanor.ml.pipeline.nodeClassification.train",
        "pelmanor.ml.pipeline.nodeClassification.trainStatus",
        "pelmanor.ml.pipeline.nodeClassification.predict.stream",
        "pelmanor.ml.pipeline.nodeClassification.predict.write",
        "pelmanor.ml.pipeline.nodeClassification.targetCandidates",
        "pelmanor.ml.model.list",
        "pelmanor.ml.model.drop",
        "pelmanor.ml.model.export",
        "pelmanor.ml.model.setMetadata",
    };
    for (std::string_view n : names) {
        if (n == name) return true;
    }
    return false;
}

// N is deduced from the array at the call site, so each handler states its parameters in one
// place. The temporary array may die after the call because the names are copied into the map's
// keys.
template <std::size_t N>
ValueMap bind_args(std::span<const Value> arguments, const std::array<std::string_view, N>& names) {
    return ml_bind_arguments(arguments, names);
}

MlResult<Records> list_pipelines() {
    Records out;
    for (MlPipelineSummary& s : ml_pipeline_list()) {
        // The order of these pairs is the column order and has to match the "list" branch of
        // ml_procedure_columns.
        MlRecord r;
        r.reserve(4);
        r.emplace_back("name", Value::string(std::move(s.name)));
        r.emplace_back("taskType", Value::string(std::string(ml_task_type_name(s.task_type))));
        r.emplace_back("candidateCount", Value::integer(s.candidate_count));
        r.emplace_back("featureStageCount", Value::integer(s.step_count));
        out.push_back(std::move(r));
    }
    return out;
}

MlResult<Records> drop_pipeline(std::span<const Value> arguments) {
    const ValueMap args = bind_args(arguments, std::array<std::string_view, 1>{"pipelineName"});
    auto name = ml_argument_string(args, "pipelineName");
    if (!name) return std::unexpected(std::move(name.error()));
    // The removed pipeline is used only as a yes or no and then discarded. Looking up and removing
    // in one catalog call means two concurrent drops of the same name cannot both report success.
    if (!ml_catalog_remove_pipeline(*name)) return std::unexpected(MlError::not_found(*name));
    Records out;
    out.push_back(MlRecord{{"name", Value::string(*name)}, {"dropped", Value::boolean(true)}});
    return out;
}

MlResult<Records> create_pipeline(std::span<const Value> arguments) {
    const ValueMap args = bind_args(arguments, std::array<std::string_view, 1>{"pipelineName"});
    auto name = ml_argument_string(args, "pipelineName");
    if (!name) return std::unexpected(std::move(name.error()));
    // There is no check for a taken name beforehand: the catalog tests and inserts under one lock,
    // and its AlreadyExists error passes through info_after.
    return info_after(ml_catalog_create_pipeline(*name));
}

// A Map {config, <label>} of a node-property step or a candidate model.
Value labelled_config(std::string_view label, std::string text, std::optional<ValueMap> config) {
    ValueMap m;
    // With no configuration the entry still gets an empty "config" map, so both keys are present
    // in every step and candidate.
    m.insert("config", Value::map(config ? std::move(*config) : ValueMap()));
    m.insert(std::string(label), Value::string(std::move(text)));
    return Value::map(std::move(m));
}

MlResult<Records> add_node_property(std::span<const Value> arguments) {
    const ValueMap args =
        bind_args(arguments, std::array<std::string_view, 3>{"pipelineName", "procedureName", "procedureConfiguration"});
    auto name = ml_argument_string(args, "pipelineName");
    if (!name) return std::unexpected(std::move(name.error()));
    auto procedure = ml_argument_string(args, "procedureName");
    if (!procedure) return std::unexpected(std::move(procedure.error()));
    // An optional configuration that is absent or not a Map reads as none and is stored as an
    // empty map, without an error. The step is built here so that the callback, which runs under
    // the catalog mutex, only has to move it into place.
    Value step = labelled_config("procedureName", std::move(*procedure),
                                 map_get_map_value(args, "procedureConfiguration"));
    return info_after(
        ml_catalog_update(*name, [&](MlPipeline& p) { p.node_property_steps.push_back(std::move(step)); }));
}

// Accepts one string as a list of one. In a list the first element that is not a string fails the
// whole argument and is named by its zero-based index: ["age", 5] fails at index 1. An empty list
// is accepted.
MlResult<std::vector<std::string>> read_node_properties(const ValueMap& args) {
    constexpr std::string_view name = "nodeProperties";
    constexpr std::string_view expected = "STRING or LIST<STRING>";
    const Value* v = args.find(name);
    if (v == nullptr) return std::unexpected(MlError::missing_argument(name));
    if (v->is(ValueKind::String)) return std::vector<std::string>{v->as_string()};
    if (!v->is(ValueKind::List)) {
        return std::unexpected(MlError::wrong_type(name, expected, std::string(value_type_name(*v))));
    }
    std::vector<std::string> out;
    const Value::List& items = v->as_list();
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is(ValueKind::String)) {
            return std::unexpected(MlError::wrong_type(
                name, expected, fmt::format("LIST containing {} at index {}", value_type_name(items[i]), i)));
        }
        out.push_back(items[i].as_string());
    }
    return out;
}

MlResult<Records> select_features(std::span<const Value> arguments) {
    const ValueMap args = bind_args(arguments, std::array<std::string_view, 2>{"pipelineName", "nodeProperties"});
    auto name = ml_argument_string(args, "pipelineName");
    if (!name) return std::unexpected(std::move(name.error()));
    auto features = read_node_properties(args);
    if (!features) return std::unexpected(std::move(features.error()));
    // Replaces the earlier selection rather than adding to it: selecting ["a", "b"] and then "c"
    // leaves ["c"].
    return info_after(
        ml_catalog_update(*name, [&](MlPipeline& p) { p.feature_properties = std::move(*features); }));
}

// configureSplit and configureAutoTuning: the configuration merged key by key into one of the two maps.
MlResult<Records> merge_config(std::span<const Value> arguments, ValueMap MlPipeline::*target) {
    const ValueMap args = bind_args(arguments, std::array<std::string_view, 2>{"pipelineName", "configuration"});
    auto name = ml_argument_string(args, "pipelineName");
    if (!name) return std::unexpected(std::move(name.error()));
    auto config = ml_argument_config_map(args);
    if (!config) return std::unexpected(std::move(config.error()));
    // The member pointer chooses which of the two maps is changed, so both procedures share this
    // code. Keys the call does not mention stay: giving only testFraction leaves validationFolds
    // in place.
    return info_after(ml_catalog_update(*name, [&](MlPipeline& p) {
        for (auto& [key, value] : *config) (p.*target).insert(key, std::move(value));
    }));
}

MlResult<Records> add_candidate(std::span<const Value> arguments, std::string method) {
    const ValueMap args = bind_args(arguments, std::array<std::string_view, 2>{"pipelineName", "configuration"});
    auto name = ml_argument_string(args, "pipelineName");
    if (!name) return std::unexpected(std::move(name.error()));
    Value candidate = labelled_config("methodName", std::move(method), map_get_map_value(args, "configuration"));
    return info_after(
        ml_catalog_update(*name, [&](MlPipeline& p) { p.parameter_space.push_back(std::move(candidate)); }));
}

// Positions count from zero and shift down after a removal: with candidates A, B, C, index 1
// removes B and C then answers to index 1. Callers removing several by index should go from the
// highest down.
MlResult<Records> remove_candidate(std::span<const Value> arguments) {
    const ValueMap args = bind_args(arguments, std::array<std::string_view, 2>{"pipelineName", "candidateIndex"});
    auto name = ml_argument_string(args, "pipelineName");
    if (!name) return std::unexpected(std::move(name.error()));
    const Value* index = args.find("candidateIndex");
    // An omitted index was bound as Null, so it fails the Integer test and is reported as missing,
    // as is a value of any other kind.
    if (index == nullptr || !index->is(ValueKind::Integer)) {
        return std::unexpected(MlError::missing_argument("candidateIndex"));
    }
    const std::int64_t i = index->as_int();
    return info_after(ml_catalog_update(*name, [&](MlPipeline& p) {
        // The sign is tested before the cast, since -1 would turn into a huge unsigned number. An
        // index outside the list changes nothing, and the call still succeeds with the unchanged
        // pipeline's info.
        if (i >= 0 && static_cast<std::uint64_t>(i) < p.parameter_space.size()) {
            p.parameter_space.erase(p.parameter_space.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }));
}

// Operations that answer the info record. An operation added here also needs its branch in
// run_ml_procedure. The stated size must equal the number of names, or the leftover empty entries
// would match a name that ends right after the prefix.
constexpr std::array<std::string_view, 8> kInfoProcedures = {
    "create", "addNodeProperty", "selectFeatures", "configureSplit", "configureAutoTuning", "addGcn",
    "addGraphSage", "removeCandidate",
};

}  // namespace

std::optional<std::vector<std::string>> ml_procedure_columns(std::string_view name) {
    // Generic so that it takes both the local arrays and the span of info columns; the names are
    // copied into owned strings either way.
    auto columns = [](auto names) { return std::vector<std::string>(names.begin(), names.end()); };
    if (name == "pelmanor.ml.pipeline.list") {
        return columns(std::array<std::string_view, 4>{"name", "taskType", "candidateCount", "featureStageCount"});
    }
    if (name == "pelmanor.ml.pipeline.drop") return columns(std::array<std::string_view, 2>{"name", "dropped"});
    if (!name.starts_with(kNodeClassification)) return std::nullopt;
    const std::string_view op = name.substr(kNodeClassification.size());
    for (std::string_view known : kInfoProcedures) {
        if (op == known) return columns(ml_pipeline_info_columns());
    }
    return std::nullopt;
}

MlResult<std::vector<MlRecord>> run_ml_procedure(std::string_view name, std::span<const Value> arguments) {
    if (name == "pelmanor.ml.pipeline.list") return list_pipelines();
    if (name == "pelmanor.ml.pipeline.drop") return drop_pipeline(arguments);
    // Tested before the prefix branch because several of these names share that prefix and would
    // otherwise fall through to the not-registered error.
    if (not_built(name)) return std::unexpected(MlError::not_built());
    if (name.starts_with(kNodeClassification)) {
        const std::string_view op = name.substr(kNodeClassification.size());
        if (op == "create") return create_pipeline(arguments);
        if (op == "addNodeProperty") return add_node_property(arguments);
        if (op == "selectFeatures") return select_features(arguments);
        if (op == "configureSplit") return merge_config(arguments, &MlPipeline::split_config);
        if (op == "configureAutoTuning") return merge_config(arguments, &MlPipeline::auto_tuning_config);
        if (op == "addGcn") return add_candidate(arguments, "Gcn");
        if (op == "addGraphSage") return add_candidate(arguments, "GraphSage");
        if (op == "removeCandidate") return remove_candidate(arguments);
    }
    // Reached both by names outside the known prefixes and by an unknown operation after the
    // node-classification prefix, since that chain has no final else.
    return std::unexpected(MlError::not_registered(name));
}

}  // namespace pelmanor
