#pragma once
// The sizes of the chunks of start nodes a parallel run cuts as its workers ask for them.
//
// Start nodes differ widely in what they cost: a filter may pass only a dense range of them, or a few
// scattered ones, and a node with many relationships makes many rows. Chunks cut up front by count put
// the expensive start nodes into a few large chunks that a few threads run while the others have nothing
// left. The sizer instead cuts each chunk when a worker takes it, from the work per start node of the
// chunks done so far (the rows they made: unlike their time, a count no fixed cost per chunk and no other
// process on the machine inflates): a chunk aims at a fixed amount of work, so start nodes with many rows
// come in small chunks and the others in large ones. A chunk is at most twice the one before it (a cheap
// stretch does not hand out one large chunk just before an expensive one), and near the end at most a
// share of what is left, so that the last chunks end together.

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
    // The work a chunk aims at.
    std::uint64_t target_work = 32768;
};

class ChunkSizer {
  public:
    explicit ChunkSizer(const ChunkSizeLimits& limits);

    // The size of the next chunk when `left` start nodes are not cut yet (at least one, at most `left`).
    std::uint64_t next(std::uint64_t left);
    // A chunk of `seeds` start nodes did `work` (at least a unit per start node counts).
    void record(std::uint64_t seeds, std::uint64_t work);

  private:
    ChunkSizeLimits limits_;
    // The estimated work per start node (0: none reported yet), and the size last cut.
    double work_per_seed_ = 0;
    std::uint64_t last_ = 0;
};

}  // namespace pelmanor
