#pragma once
// The sizes of the chunks of start nodes a parallel run cuts as its workers ask for them.
//
// Start nodes differ widely in what they cost: a filter may pass only a dense range of them, or a few
// scattered ones, and a node with many relationships makes many rows. Chunks cut up front by count put
// the expensive start nodes into a few large chunks that a few threads run while the others have nothing
// left. The sizer instead cuts each chunk when a worker takes it, from what the chunks done so far cost
// per start node: a chunk aims at a fixed amount of thread time, so expensive start nodes come in small
// chunks and cheap ones in large ones. A chunk is at most twice the one before it (a cheap stretch does
// not hand out one large chunk just before an expensive one), and near the end at most a share of what
// is left, so that the last chunks end together.

#include <cstdint>

namespace pelmanor {

struct ChunkSizeLimits {
    // The size of the chunks cut before any chunk reported its cost.
    std::uint64_t first = 1024;
    // The fewest and the most start nodes in a chunk.
    std::uint64_t least = 16;
    std::uint64_t most = 65536;
    // The workers of the run (the share of what is left a chunk may take).
    std::uint64_t threads = 1;
    // The thread time a chunk aims at.
    std::uint64_t target_nanos = 3'000'000;
};

class ChunkSizer {
  public:
    explicit ChunkSizer(const ChunkSizeLimits& limits);

    // The size of the next chunk when `left` start nodes are not cut yet (at least one, at most `left`).
    std::uint64_t next(std::uint64_t left);
    // A chunk of `seeds` start nodes took `nanos` of its thread's time.
    void record(std::uint64_t seeds, std::uint64_t nanos);

  private:
    ChunkSizeLimits limits_;
    // The estimated thread time per start node (0: none reported yet), and the size last cut.
    double nanos_per_seed_ = 0;
    std::uint64_t last_ = 0;
};

// The calling thread's processor time in nanoseconds (time it waited does not count).
std::uint64_t thread_cpu_nanos();

}  // namespace pelmanor
