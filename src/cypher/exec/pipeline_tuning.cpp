#include "cypher/exec/pipeline_tuning.h"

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

void set_pipeline_tuning(const PipelineTuning& tuning) {
    std::lock_guard lock(g_tuning_mutex);
    g_tuning = tuning;
}

ScopedPipelineTuning::ScopedPipelineTuning(const PipelineTuning& tuning) : previous_(pipeline_tuning()) {
    set_pipeline_tuning(tuning);
}

ScopedPipelineTuning::~ScopedPipelineTuning() {
    set_pipeline_tuning(previous_);
}

}  // namespace pelmanor
