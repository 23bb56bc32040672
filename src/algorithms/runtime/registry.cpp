/*
 * Finds an algorithm by its procedure name and runs it in the requested mode. A call fills the
 * calling thread's registry if needed, splits the name into algorithm and mode, looks up the
 * descriptor and invokes the entry for that mode. Each thread has its own registry, so access
 * takes no lock, but registration is repeated per thread.
 */
#include "algorithms/runtime/registry.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "core/graph/id_hash.h"

#include <string>

namespace pelmanor {

namespace {

constexpr std::string_view kPrefix = "pelmanor.";

// The calling thread's registry: created empty on first access, filled once by the first algorithm call
// of the thread, dropped with the thread.
struct ThreadRegistry {
    // Shared ownership keeps a descriptor alive for a caller still holding it after its name is
    // registered again.
    absl::flat_hash_map<std::string, std::shared_ptr<const AlgorithmDescriptor>> map;
    bool registered = false;
};

ThreadRegistry& thread_registry() {
    thread_local ThreadRegistry registry;
    return registry;
}

}  // namespace

std::string_view run_mode_name(RunMode mode) {
    switch (mode) {
        case RunMode::Stream: return "stream";
        case RunMode::Stats: return "stats";
        case RunMode::Write: return "write";
    }
    return "stream";
}

void registry_insert(AlgorithmDescriptor descriptor) {
    // The name is copied out first, because the descriptor is moved away in the next statement. A
    // repeated name replaces the earlier descriptor.
    std::string name(descriptor.name);
    thread_registry().map.insert_or_assign(std::move(name),
                                           std::make_shared<const AlgorithmDescriptor>(std::move(descriptor)));
}

// Does not trigger registration: on a thread where nothing has been registered, every name gives
// null.
std::shared_ptr<const AlgorithmDescriptor> lookup_algorithm(std::string_view name) {
    const ThreadRegistry& registry = thread_registry();
    if (registry.map.empty()) return nullptr;
    auto it = registry.map.find(absl_view(name));
    return it == registry.map.end() ? nullptr : it->second;
}

std::size_t registered_algorithm_count() { return thread_registry().map.size(); }

void ensure_algorithms_registered() {
    ThreadRegistry& registry = thread_registry();
    if (registry.registered) return;
    register_all_algorithms();
    // Set only after registration returns, so a call cut short by an exception is repeated next
    // time; registry_insert then replaces entries of the same name.
    registry.registered = true;
}

std::optional<AlgorithmProcedureName> parse_algorithm_procedure_name(std::string_view procedure) {
    if (procedure.size() < kPrefix.size() || procedure.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const std::string_view rest = procedure.substr(kPrefix.size());
    // Splitting at the last dot lets algorithm names contain dots: "pelmanor.a.b.stats" gives
    // "a.b" in stats mode, while "pelmanor.stats" has no dot left and is rejected.
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view mode = rest.substr(dot + 1);
    AlgorithmProcedureName out{rest.substr(0, dot), RunMode::Stream};
    if (mode == "stream") {
        out.mode = RunMode::Stream;
    } else if (mode == "stats") {
        out.mode = RunMode::Stats;
    } else if (mode == "write") {
        out.mode = RunMode::Write;
    } else {
        return std::nullopt;
    }
    return out;
}

// An unknown name or mode word yields AlgorithmNotHandled, whereas a known algorithm lacking the
// mode yields an error.
AlgorithmCallOutcome run_registered_algorithm(std::string_view procedure, AlgoConfigMap config, GraphView& graph,
                                              const RequestedColumns& requested) {
    ensure_algorithms_registered();
    auto parsed = parse_algorithm_procedure_name(procedure);
    if (!parsed) return AlgorithmNotHandled{};
    std::shared_ptr<const AlgorithmDescriptor> descriptor = lookup_algorithm(parsed->algorithm);
    if (!descriptor) return AlgorithmNotHandled{};
    const AlgorithmEntries& entries = descriptor->entries;
    // Points into the descriptor, which the local shared pointer keeps alive throughout the run.
    const std::shared_ptr<const LiveEntry>* entry = nullptr;
    switch (parsed->mode) {
        case RunMode::Stream: entry = &entries.live_stream; break;
        case RunMode::Stats: entry = &entries.live_stats; break;
        case RunMode::Write: entry = &entries.live_write; break;
    }
    if (!*entry)
        return AlgoError::other(fmt::format("algorithm `{}` does not support .{} mode", descriptor->name,
                                            run_mode_name(parsed->mode)));
    auto result = (**entry)(config, graph, requested);
    if (!result) return std::move(result.error());
    return std::move(*result);
}

}  // namespace pelmanor
