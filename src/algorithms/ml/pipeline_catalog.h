#pragma once
// The process-wide catalog of machine-learning pipelines: named node-classification recipes (node-property
// steps, feature properties, data split, auto-tuning settings and candidate models). It lives in memory for
// the life of the process, outside every database and transaction: nothing of it is stored or logged. A
// change made inside a statement is recorded in the thread's registry journal first, so a statement that
// fails leaves the catalog as it found it; one that succeeds keeps its change when its transaction aborts.
//
// One mutex guards one map from pipeline name (exact bytes, case-sensitive) to pipeline. Every operation
// holds the mutex only while it reads or changes the map and hands back copies, never references into it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

enum class MlTaskType : std::uint8_t { NodeClassification = 0, NodeRegression = 1, LinkPrediction = 2 };

std::string_view ml_task_type_name(MlTaskType t) noexcept;

struct MlPipeline {
    std::string name;
    MlTaskType task_type = MlTaskType::NodeClassification;
    std::vector<Value> node_property_steps;  // Maps {config, procedureName}
    std::vector<std::string> feature_properties;
    std::vector<Value> parameter_space;  // Maps {config, methodName}
    ValueMap split_config;
    ValueMap auto_tuning_config;
};

// The failure of a pipeline operation or procedure; text() is what the caller sees.
struct MlError {
    enum class Kind : std::uint8_t { NotRegistered, MissingArgument, WrongType, AlreadyExists, NotFound, NotBuilt };
    Kind kind = Kind::NotBuilt;
    std::string subject;   // procedure, argument or pipeline name
    std::string expected;  // WrongType only
    std::string got;       // WrongType only

    static MlError not_registered(std::string_view procedure);
    static MlError missing_argument(std::string_view argument);
    static MlError wrong_type(std::string_view argument, std::string_view expected, std::string got);
    static MlError already_exists(std::string_view pipeline);
    static MlError not_found(std::string_view pipeline);
    static MlError not_built();

    std::string text() const;
};

template <class T>
using MlResult = std::expected<T, MlError>;

// One line of the pipeline list.
struct MlPipelineSummary {
    std::string name;
    std::int64_t candidate_count = 0;
    std::int64_t step_count = 0;
    MlTaskType task_type = MlTaskType::NodeClassification;
};

// A new pipeline with the initial settings: testFraction 0.3, validationFolds 3, maxTrials 10, all lists empty.
MlPipeline new_ml_pipeline(std::string name);

bool ml_catalog_contains(std::string_view name);
// Inserts a new pipeline when the name is free, all under one hold of the mutex, and answers a copy of it;
// a taken name answers AlreadyExists and leaves the catalog as it was.
MlResult<MlPipeline> ml_catalog_create_pipeline(std::string_view name);
std::optional<MlPipeline> ml_catalog_get_pipeline(std::string_view name);
// Removes the pipeline; none when the name is not present.
std::optional<MlPipeline> ml_catalog_remove_pipeline(std::string_view name);
// Every pipeline, sorted by name in ascending byte order.
std::vector<MlPipelineSummary> ml_pipeline_list();
// Finds the pipeline under the mutex, lets `change` alter it in place and answers a copy of the result;
// NotFound(name) when absent. `change` must not fail and must not call back into the catalog.
MlResult<MlPipeline> ml_catalog_update(std::string_view name, const std::function<void(MlPipeline&)>& change);
// Empties the catalog (tests only).
void ml_catalog_clear_for_tests();

// The pipeline info record: name, nodePropertySteps, featureProperties, splitConfig, autoTuningConfig,
// parameterSpace, in this order.
std::vector<std::pair<std::string, Value>> ml_pipeline_info_map(std::string_view name, const MlPipeline& p);
std::span<const std::string_view> ml_pipeline_info_columns() noexcept;

// Arguments bound by position to parameter names: the i-th name gets the i-th value, or Null when fewer were
// given; surplus values are ignored.
ValueMap ml_bind_arguments(std::span<const Value> values, std::span<const std::string_view> names);
// A required text: absent or Null is MissingArgument, another kind WrongType(name, STRING, kind).
MlResult<std::string> ml_argument_string(const ValueMap& args, std::string_view name);
// The required "configuration" map: absent or Null is MissingArgument, another kind WrongType(MAP).
MlResult<ValueMap> ml_argument_config_map(const ValueMap& args);
// An optional map: the Map's entries, none for an absent argument or any other kind.
std::optional<ValueMap> map_get_map_value(const ValueMap& args, std::string_view name);

}  // namespace pelmanor
