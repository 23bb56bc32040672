/*
 * Keeps the process-wide tuning behind a mutex and hands it out by value, so a pass decides from
 * one consistent snapshot even while another thread replaces the setting.
 */
#include "cypher/exec/pipeline_tuning.h"

#include <tbb/task_arena.h>

#include <mutex>

namespace pelmanor {

namespace {

std::mutex g_tuning_mutex;
PipelineTuning g_tuning;

}  // namespace

PipelineTuning pipeline_tuning() {
    std::lock_guard lock(g_tuning_mutex);
    return g_tuning;
}

std::optional<std::uint64_t> pool_threads_for(std::uint64_t items, std::uint64_t least) {
    const PipelineTuning tuning = pipeline_tuning();
    const std::uint64_t threads =
        tuning.threads.value_or(static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()));
    if (!tuning.enabled || threads < 2 || items < tuning.min_seeds.value_or(least)) return std::nullopt;
    return threads;
}

void set_pipeline_tuning(const PipelineTuning& tuning) {
    std::lock_guard lock(g_tuning_mutex);
    g_tuning = tuning;
}

// Scopes must end in the reverse order of their start, because each destructor writes back the
// tuning it found on entry.
ScopedPipelineTuning::ScopedPipelineTuning(const PipelineTuning& tuning) : previous_(pipeline_tuning()) {
    set_pipeline_tuning(tuning);
}

ScopedPipelineTuning::~ScopedPipelineTuning() {
    set_pipeline_tuning(previous_);
}

}  // namespace pelmanor
