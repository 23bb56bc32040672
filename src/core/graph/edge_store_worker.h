#pragma once
// The thread a bulk load's edges are stored on. The loading thread checks each new edge, gives it its id
// and answers the caller; entering the checked edge into the store's maps (the record, the type's member
// set, the change set, the adjacency log and the edge indexes) is handed over in batches to a thread of
// its own, so that the loading thread's time per edge is the check alone.
//
// While a worker runs, the graph's loading thread may check and create further edges and create nodes,
// but anything that reads edges (or the maps the worker writes) must `drain` first. A worker belongs to
// one graph: moving or destroying the object stores what is left and ends the thread first.
//
// A fork waits until the worker has stored the batch in hand, so the child's copy of the graph is whole;
// in the child, which has no worker thread, later batches are stored on the loading thread.
//
// Memory running out while a batch is stored stops that batch at the edge that failed (the store takes
// each edge back whole): that edge and the rest of the batch are held, and nothing more is handed over
// until `drain`, on the loading thread, has stored them. Every edge answered as created is thus stored
// in the end, or `drain` throws std::bad_alloc with them still held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/types.h"

namespace pelmanor {

// An edge that passed every check of its creation and only remains to be entered into the maps. Its
// ids are below 2^32, as every stored id is, so they are kept in 32 bits: a batch is written by one
// thread and read by another, and the fewer lines it takes, the fewer move between them.
struct CheckedEdge {
    std::uint32_t id = 0;
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    InternId type = 0;
    CompactProps block;
};

static_assert(sizeof(CheckedEdge) == 40);

class EdgeStoreWorker {
  public:
    // Enters a batch of checked edges into the graph, in order, counting them in `done`. When it throws,
    // the edges from `done` on are not stored and are as they were handed over.
    using Store = std::function<void(std::span<CheckedEdge>, std::size_t& done)>;
    static constexpr std::size_t kBatch = 4096;

    EdgeStoreWorker() noexcept;
    EdgeStoreWorker(EdgeStoreWorker&& other) noexcept;
    EdgeStoreWorker& operator=(EdgeStoreWorker&& other) noexcept;
    EdgeStoreWorker(const EdgeStoreWorker&) = delete;
    EdgeStoreWorker& operator=(const EdgeStoreWorker&) = delete;
    ~EdgeStoreWorker();

    bool running() const noexcept { return state_ != nullptr; }
    // Starts the thread; `store` runs on it, one batch at a time.
    void start(Store store);
    // Queues an edge; a full batch goes to the worker (waiting while it still stores the last one).
    void add(CheckedEdge&& edge) {
        filling_.push_back(std::move(edge));
        if (filling_.size() >= kBatch) hand_over();
    }
    // Returns once every queued edge is stored. Edges held after a failed batch are stored on the calling
    // thread first; std::bad_alloc when memory is still short (they stay held).
    void drain();
    // Stores what is queued and ends the thread. Edges that still cannot be stored are dropped, with a
    // line on stderr.
    void stop() noexcept;
    // Whether a batch ran out of memory and its rest is held for `drain`.
    bool failed() const noexcept;
    // Whether a batch ran out of memory since the last call (each failure is told once).
    bool take_failure() noexcept;
    // How many batches ran out of memory, over every worker this object ran.
    std::uint64_t failures() const noexcept;
    // Runs `hook` on the worker thread before each batch it stores, or none for nullptr (for tests, which
    // arm allocation failures per thread).
    static void set_batch_hook(void (*hook)()) noexcept;

    // The worker's side (the thread and the batch in its hands).
    struct State;

  private:
    void hand_over();

    std::unique_ptr<State> state_;
    std::vector<CheckedEdge> filling_;
    // What the workers that ended left of their failures.
    std::uint64_t past_failures_ = 0;
    bool untold_ = false;
};

}  // namespace pelmanor
