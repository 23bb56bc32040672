/*
 * Keeps the pipelines in one mutex-guarded map, and builds the errors, argument readings and info
 * records that the procedures use. Create, remove and update each take the lock, find the name,
 * let record_name journal an undo closure while the old state is still there, and then alter the
 * map. That closure calls restore_pipeline, which locks the same non-recursive mutex, so it must
 * not run while the mutex is held. The argument helpers work on the map made by ml_bind_arguments,
 * where an omitted argument is present as Null.
 */
#include "algorithms/ml/pipeline_catalog.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "core/util/registry_journal.h"

namespace pelmanor {

namespace {

// std::less<> on std::string compares bytes as unsigned chars: ascending byte order, a prefix first.
struct Catalog {
    std::mutex mutex;
    // The transparent comparator lets find take a string_view directly, without building a
    // std::string for each lookup.
    std::map<std::string, MlPipeline, std::less<>> pipelines;
};

Catalog& catalog() {
    static Catalog* instance = new Catalog();  // never destroyed: usable from threads that outlive main's exit
    return *instance;
}

// Puts the name back as it was: the pipeline held then, or none.
void restore_pipeline(const std::string& name, const std::optional<MlPipeline>& before) {
    Catalog& c = catalog();
    std::optional<MlPipeline> released;  // freed after the lock
    std::lock_guard lock(c.mutex);
    // The current value is moved out before the erase, so only an empty shell is destroyed under
    // the lock. Locals die in reverse order: the lock guard goes first, then the pipeline in
    // `released`.
    if (auto it = c.pipelines.find(name); it != c.pipelines.end()) {
        released = std::move(it->second);
        c.pipelines.erase(it);
    }
    if (before) c.pipelines.insert_or_assign(name, *before);
}

// Records, before the named pipeline changes, how to put it back as it stands now (mutex held).
void record_name(const Catalog& c, std::string_view name) {
    // Leaves early when nothing is being recorded, which saves the deep copy of the pipeline.
    if (!registry_journal_recording()) return;
    std::optional<MlPipeline> before;
    if (auto it = c.pipelines.find(name); it != c.pipelines.end()) before = it->second;
    // The closure owns its name and its copy, so it stays valid after the caller's string_view is
    // gone. For a create, `before` is empty and undoing erases the name; for an update or a
    // removal it holds the old pipeline and undoing puts that back.
    registry_journal_record(
        [name = std::string(name), before = std::move(before)] { restore_pipeline(name, before); });
}

}  // namespace

std::string_view ml_task_type_name(MlTaskType t) noexcept {
    switch (t) {
        case MlTaskType::NodeClassification: return "NodeClassification";
        case MlTaskType::NodeRegression: return "NodeRegression";
        case MlTaskType::LinkPrediction: return "LinkPrediction";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new task type lacks a case.
    return "NodeClassification";
}

MlError MlError::not_registered(std::string_view procedure) {
    return MlError{Kind::NotRegistered, std::string(procedure), {}, {}};
}
MlError MlError::missing_argument(std::string_view argument) {
    return MlError{Kind::MissingArgument, std::string(argument), {}, {}};
}
MlError MlError::wrong_type(std::string_view argument, std::string_view expected, std::string got) {
    return MlError{Kind::WrongType, std::string(argument), std::string(expected), std::move(got)};
}
MlError MlError::already_exists(std::string_view pipeline) {
    return MlError{Kind::AlreadyExists, std::string(pipeline), {}, {}};
}
MlError MlError::not_found(std::string_view pipeline) {
    return MlError{Kind::NotFound, std::string(pipeline), {}, {}};
}
MlError MlError::not_built() { return MlError{Kind::NotBuilt, {}, {}, {}}; }

// NotBuilt carries no subject and breaks out to the fixed text at the end, which also covers a
// kind outside the enumerators.
std::string MlError::text() const {
    switch (kind) {
        case Kind::NotRegistered: return fmt::format("ProcedureNotFound: ML procedure {} is not registered", subject);
        case Kind::MissingArgument: return fmt::format("missing required argument '{}'", subject);
        case Kind::WrongType:
            return fmt::format("argument '{}' has wrong type: expected {}, got {}", subject, expected, got);
        case Kind::AlreadyExists: return fmt::format("pipeline '{}' already exists", subject);
        case Kind::NotFound: return fmt::format("pipeline '{}' not found", subject);
        case Kind::NotBuilt: break;
    }
    return "this build of pelmanor has no model training \xE2\x80\x94 train/predict require it";
}

MlPipeline new_ml_pipeline(std::string name) {
    MlPipeline p;
    p.name = std::move(name);
    p.split_config.insert("testFraction", Value::floating(0.3));
    p.split_config.insert("validationFolds", Value::integer(3));
    p.auto_tuning_config.insert("maxTrials", Value::integer(10));
    return p;
}

// The answer holds only at the moment of the call, as another thread may create or remove the name
// right after. To act on a name, use create, update or remove, which test and act under one lock.
bool ml_catalog_contains(std::string_view name) {
    Catalog& c = catalog();
    std::lock_guard lock(c.mutex);
    return c.pipelines.find(name) != c.pipelines.end();
}

MlResult<MlPipeline> ml_catalog_create_pipeline(std::string_view name) {
    MlPipeline fresh = new_ml_pipeline(std::string(name));  // built before the lock is taken
    Catalog& c = catalog();
    {
        std::lock_guard lock(c.mutex);
        if (c.pipelines.find(name) == c.pipelines.end()) {
            // Comes after the name is known to be free, so a refused create leaves no undo entry
            // behind.
            record_name(c, name);
            // The copy has to be taken before `fresh` is moved into the map.
            MlPipeline copy = fresh;
            c.pipelines.emplace(std::string(name), std::move(fresh));
            return copy;
        }
    }
    return std::unexpected(MlError::already_exists(name));
}

std::optional<MlPipeline> ml_catalog_get_pipeline(std::string_view name) {
    Catalog& c = catalog();
    std::lock_guard lock(c.mutex);
    auto it = c.pipelines.find(name);
    if (it == c.pipelines.end()) return std::nullopt;
    // The returned copy is made before the lock guard is destroyed, so no other thread can change
    // the pipeline halfway through.
    return it->second;
}

std::optional<MlPipeline> ml_catalog_remove_pipeline(std::string_view name) {
    Catalog& c = catalog();
    std::optional<MlPipeline> removed;
    {
        std::lock_guard lock(c.mutex);
        auto it = c.pipelines.find(name);
        if (it == c.pipelines.end()) return std::nullopt;
        // Must come before the move below, or the journal would keep an emptied pipeline.
        record_name(c, name);
        removed = std::move(it->second);
        c.pipelines.erase(it);
    }
    return removed;  // released after the lock
}

std::vector<MlPipelineSummary> ml_pipeline_list() {
    Catalog& c = catalog();
    std::vector<MlPipelineSummary> out;
    std::lock_guard lock(c.mutex);
    out.reserve(c.pipelines.size());
    for (const auto& [key, p] : c.pipelines) {
        // Only the name, the two list sizes and the task type are taken, so listing does not copy
        // the steps or candidates themselves.
        out.push_back(MlPipelineSummary{key, static_cast<std::int64_t>(p.parameter_space.size()),
                                        static_cast<std::int64_t>(p.node_property_steps.size()), p.task_type});
    }
    return out;  // the map's order is already ascending byte order
}

MlResult<MlPipeline> ml_catalog_update(std::string_view name, const std::function<void(MlPipeline&)>& change) {
    Catalog& c = catalog();
    {
        std::lock_guard lock(c.mutex);
        auto it = c.pipelines.find(name);
        if (it != c.pipelines.end()) {
            // Journaled before `change` runs, so the undo copy shows the state without this
            // change. Several updates in one statement each record their own earlier state.
            record_name(c, name);
            change(it->second);
            return it->second;
        }
    }
    return std::unexpected(MlError::not_found(name));
}

void ml_catalog_clear_for_tests() {
    Catalog& c = catalog();
    // Declared before the lock guard and so destroyed after it: the swap is quick and the old
    // pipelines are freed with the mutex released. Nothing is journaled here.
    std::map<std::string, MlPipeline, std::less<>> old;
    std::lock_guard lock(c.mutex);
    old.swap(c.pipelines);
}

std::vector<std::pair<std::string, Value>> ml_pipeline_info_map(std::string_view name, const MlPipeline& p) {
    Value::List features;
    features.reserve(p.feature_properties.size());
    for (const std::string& f : p.feature_properties) features.push_back(Value::string(f));
    std::vector<std::pair<std::string, Value>> out;
    out.reserve(6);
    // The keys and their order must match ml_pipeline_info_columns, which is written out
    // separately.
    out.emplace_back("name", Value::string(std::string(name)));
    out.emplace_back("nodePropertySteps", Value::list(p.node_property_steps));
    out.emplace_back("featureProperties", Value::list(std::move(features)));
    out.emplace_back("splitConfig", Value::map(p.split_config));
    out.emplace_back("autoTuningConfig", Value::map(p.auto_tuning_config));
    out.emplace_back("parameterSpace", Value::list(p.parameter_space));
    return out;
}

std::span<const std::string_view> ml_pipeline_info_columns() noexcept {
    // Static storage keeps the returned span valid after the call.
    static constexpr std::string_view columns[] = {"name",        "nodePropertySteps", "featureProperties",
                                                   "splitConfig", "autoTuningConfig",  "parameterSpace"};
    return columns;
}

ValueMap ml_bind_arguments(std::span<const Value> values, std::span<const std::string_view> names) {
    ValueMap bound;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With names {pipelineName, configuration} and one value "p", the map gets pipelineName =
        // "p" and configuration = Null.
        bound.insert(std::string(names[i]), i < values.size() ? values[i] : Value());
    }
    return bound;
}

MlResult<std::string> ml_argument_string(const ValueMap& args, std::string_view name) {
    const Value* v = args.find(name);
    // The Null test matters as much as the lookup, because binding stores an omitted argument as
    // Null.
    if (v == nullptr || v->is_null()) return std::unexpected(MlError::missing_argument(name));
    if (!v->is(ValueKind::String)) {
        return std::unexpected(MlError::wrong_type(name, "STRING", std::string(value_type_name(*v))));
    }
    return v->as_string();
}

MlResult<ValueMap> ml_argument_config_map(const ValueMap& args) {
    constexpr std::string_view name = "configuration";
    const Value* v = args.find(name);
    if (v == nullptr || v->is_null()) return std::unexpected(MlError::missing_argument(name));
    if (!v->is(ValueKind::Map)) {
        return std::unexpected(MlError::wrong_type(name, "MAP", std::string(value_type_name(*v))));
    }
    return v->as_map();
}

std::optional<ValueMap> map_get_map_value(const ValueMap& args, std::string_view name) {
    const Value* v = args.find(name);
    // A Null or a value of the wrong kind counts as absent here, unlike in ml_argument_config_map,
    // which reports an error for both.
    if (v == nullptr || !v->is(ValueKind::Map)) return std::nullopt;
    return v->as_map();
}

}  // namespace pelmanor
