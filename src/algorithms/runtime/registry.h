#pragma once
// The descriptors of the graph algorithms and the per-thread registry that holds them.
//
// Every algorithm is described once: its id (the middle part of its procedure names), descriptive texts,
// documented parameters, the columns of its modes, and six entries through which it runs: stream, stats
// and write over the live graph, and the same over a given algorithm graph. The registry maps ids
// (compared byte for byte) to shared descriptors; each thread fills its own on its first algorithm call.
//
// The procedures pelmanor.<algorithm>.stream, .stats and .write reach an algorithm through
// run_registered_algorithm; a name that is no such procedure, or names no registered algorithm, is
// answered as not handled, never with an error of the registry.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "algorithms/runtime/algo_config.h"
#include "algorithms/runtime/algo_error.h"
#include "algorithms/runtime/algorithm_graph.h"
#include "algorithms/runtime/result_writers.h"
#include "core/graph/graph_view.h"
#include "cypher/value/value.h"

namespace pelmanor {

enum class RunMode : std::uint8_t { Stream = 0, Stats = 1, Write = 2 };

std::string_view run_mode_name(RunMode mode);  // "stream", "stats", "write"

enum class ParameterType : std::uint8_t {
    Boolean = 0,
    Integer = 1,
    Float = 2,
    String = 3,
    StringList = 5,
    IntegerList = 6,
};

enum class AlgorithmCategory : std::uint8_t {
    Centrality = 0,
    Community = 1,
    PathFinding = 2,
    Dag = 3,
    Similarity = 4,
    LinkPrediction = 5,
    Embedding = 6,
};

enum class ResultKind : std::uint8_t {
    NodeScores = 0,
    CommunityAssignment = 1,
    TwoNodeScores = 2,
    NodeEmbeddings = 3,
    PathRecord = 4,
    NodePairs = 5,
    TreeEdges = 6,
    ScalarSummary = 7,
};

struct AlgorithmParameter {
    std::string_view name;
    std::string_view description;  // a required parameter's begins with "Required."
    ParameterType param_type = ParameterType::Integer;
    Value default_value;  // Null: no default
    bool required = false;
    bool tuning = false;
};

// A live entry runs over the statement's view; a graph entry over a given algorithm graph. Both answer
// the rows of the mode's writer or the run's error.
using LiveEntry = std::function<AlgoResult<AlgoRows>(AlgoConfigMap, GraphView&, const RequestedColumns&)>;
using GraphEntry =
    std::function<AlgoResult<AlgoRows>(AlgoConfigMap, const AlgorithmGraph&, const RequestedColumns&)>;
// Write mode over a given algorithm graph: computes on it and stores the result of the graph's node i on
// the store's node node_ids[i], through the statement's view; answers the write row or the run's error.
using GraphWriteEntry = std::function<AlgoResult<AlgoRows>(AlgoConfigMap, const AlgorithmGraph&,
                                                           std::span<const NodeId> node_ids, GraphView& store)>;

// The entries of an algorithm; live_write and graph_write are absent for algorithms without write mode.
struct AlgorithmEntries {
    std::shared_ptr<const LiveEntry> live_stream;
    std::shared_ptr<const LiveEntry> live_stats;
    std::shared_ptr<const LiveEntry> live_write;
    std::shared_ptr<const GraphEntry> graph_stream;
    std::shared_ptr<const GraphEntry> graph_stats;
    std::shared_ptr<const GraphWriteEntry> graph_write;
};

struct AlgorithmDescriptor {
    std::string_view name;
    std::string_view display_name;
    std::string_view description;
    AlgorithmCategory category = AlgorithmCategory::Centrality;
    ResultKind result_kind = ResultKind::NodeScores;
    std::vector<AlgorithmParameter> parameters;  // catalogue order; the shared keys are not listed
    std::span<const std::string_view> stream_columns;
    std::span<const std::string_view> stats_columns;
    std::span<const std::string_view> write_columns;  // empty without write mode
    AlgorithmEntries entries;
};

// Builds the descriptors of every algorithm, in catalogue order, and inserts each.
void register_all_algorithms();
// Stores the descriptor under its name, replacing one of the same name.
void registry_insert(AlgorithmDescriptor descriptor);
// The calling thread's descriptor of that id, or none.
std::shared_ptr<const AlgorithmDescriptor> lookup_algorithm(std::string_view name);
// How many descriptors the calling thread's registry holds.
std::size_t registered_algorithm_count();
// Fills the calling thread's registry when it has not been filled yet.
void ensure_algorithms_registered();

struct AlgorithmProcedureName {
    std::string_view algorithm;  // the text between "pelmanor." and the last dot (may be empty)
    RunMode mode = RunMode::Stream;
};
// The algorithm and mode of pelmanor.<algorithm>.<stream|stats|write>, as written; none for any other name.
std::optional<AlgorithmProcedureName> parse_algorithm_procedure_name(std::string_view procedure);

// Not handled (the name is no registered algorithm procedure), the writer's rows, or the run's error.
struct AlgorithmNotHandled {};
using AlgorithmCallOutcome = std::variant<AlgorithmNotHandled, AlgoRows, AlgoError>;

// Runs pelmanor.<algorithm>.<mode> over the statement's view with the configuration map (none for an
// empty one) and the requested columns. A registered algorithm without write mode fails with Other
// "algorithm `{}` does not support .write mode".
AlgorithmCallOutcome run_registered_algorithm(std::string_view procedure, AlgoConfigMap config, GraphView& graph,
                                              const RequestedColumns& requested);

// The columns a pelmanor.<algorithm>.<mode> procedure yields, in the order its writer produces them, for
// the planner's signature checks; none for a name that is no registered algorithm procedure or a write
// of an algorithm without write mode. Reads only the static catalogue.
std::optional<std::span<const std::string_view>> algorithm_procedure_columns(std::string_view procedure);


}  // namespace pelmanor
