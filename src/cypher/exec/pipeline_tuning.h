#pragma once
// How parallel runs are tuned: the one process-wide setting every parallel read path consults (the
// pipelines over chunks of start nodes, the expand kernels, the node filters on the pool).

#include <cstdint>
#include <optional>

namespace pelmanor {

// Process-wide settings of parallel runs, for tests and benchmarks. Unset fields take the built-in
// values: the seed thresholds of the pipelines, the pool's thread count, and chunks sized by what the chunks before them
// cost (a fixed size instead, for tests).
struct PipelineTuning {
    bool enabled = true;
    std::optional<std::uint64_t> min_seeds{};
    std::optional<std::uint64_t> threads{};
    std::optional<std::uint64_t> chunk_seeds{};
};
PipelineTuning pipeline_tuning();
void set_pipeline_tuning(const PipelineTuning& tuning);

// The pool's thread count for a pass over `items` items that is worth splitting from `least` items on
// (the tuning's least start set, when set, stands in for it); none when the pass stays on this thread.
std::optional<std::uint64_t> pool_threads_for(std::uint64_t items, std::uint64_t least);

// Sets the tuning for its lifetime and puts the previous one back.
class ScopedPipelineTuning {
  public:
    explicit ScopedPipelineTuning(const PipelineTuning& tuning);
    ~ScopedPipelineTuning();
    ScopedPipelineTuning(const ScopedPipelineTuning&) = delete;
    ScopedPipelineTuning& operator=(const ScopedPipelineTuning&) = delete;

  private:
    PipelineTuning previous_;
};

}  // namespace pelmanor
