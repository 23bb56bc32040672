#pragma once
// The state one open database shares with its write transaction: the writer mutex, the reader slots
// and writer-active flag of the writer window, the commit clock, the Graph and the logical log.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/graph/graph.h"
#include "core/tx/writer_lock.h"

namespace pelmanor {

class Rlog;

// A commit time: wall-clock milliseconds and a counter of ticks within the same millisecond.
struct HybridTimestamp {
    std::uint64_t physical_ms = 0;
    std::uint32_t logical = 0;

    // physical_ms in the upper 48 bits, logical in the lower 16.
    std::uint64_t packed() const noexcept { return (physical_ms << 16) | (logical & 0xFFFFu); }
    friend bool operator==(const HybridTimestamp&, const HybridTimestamp&) = default;
};

// The commit clock. Only the holder of the writer mutex ticks it.
class CommitClock {
public:
    CommitClock();
    // Takes the larger of the wall clock and the last physical time; a tick that does not pass the
    // last physical time counts the logical part up. When the logical part would leave its 16 packed
    // bits, the physical part moves on one millisecond instead, so packed times always increase.
    HybridTimestamp tick();
    // The same step with a given wall-clock reading (for tests).
    HybridTimestamp tick_at(std::uint64_t now_ms);

    static std::uint64_t wall_clock_ms();

private:
    std::atomic<std::uint64_t> last_physical_;
    std::uint32_t logical_ = 0;
};

inline constexpr int kReaderSlots = 64;

struct alignas(64) ReaderSlot {
    std::atomic<std::uint32_t> count{0};
};

// A new number on every call, counting from 1: each open database's state takes one.
std::uint64_t next_database_serial();

// The refusal of commits and checkpoints after an undo that memory cut short.
inline constexpr const char* kUndoIncompleteMessage =
    "memory ran out while undoing changes, so the graph in memory may hold changes that were never "
    "committed: the database refuses to commit or save until it is reopened (everything committed is on "
    "disk)";

struct SharedGraphState {
    // Names this open database among those of the process; never reused while the process runs.
    const std::uint64_t serial = next_database_serial();
    ReaderSlot reader_slots[kReaderSlots];
    alignas(64) std::atomic<std::uint8_t> writer_active{0};
    alignas(64) CommitClock clock;
    Graph graph;
    std::uint32_t version_tracking = 0;
    WriterLock writer_mutex;
    // The thread whose transaction holds writer_mutex (a default id while none does), so that a caller
    // can refuse a second begin on the thread that would wait for itself.
    std::atomic<std::thread::id> writer_thread{};
    std::atomic<std::uint64_t> last_commit_ts{0};
    // Absent while recovery replays; attached once the replay is done.
    std::shared_ptr<Rlog> rlog;
    // Version records of committed transactions (with their commit time cells), kept alive for the
    // version maps while the database is open. Stays empty while version tracking is off.
    std::vector<std::shared_ptr<void>> retained_versions;
    // Set when memory ran out while a rollback undid changes and some change could not be undone: the
    // graph in memory may then hold changes that were never committed, so no commit and no checkpoint
    // may write it any more (what is on disk holds exactly the committed ones; reopening recovers them).
    std::atomic<bool> undo_incomplete{false};

    SharedGraphState() = default;
    explicit SharedGraphState(Graph&& g) : graph(std::move(g)) {}
    SharedGraphState(const SharedGraphState&) = delete;
    SharedGraphState& operator=(const SharedGraphState&) = delete;
};

// Every in-place change of the Graph by a writer runs inside this window: the writer-active flag is
// raised with a full fence, every reader slot is waited to zero, and the flag is lowered on every way
// out of the scope.
class WriterWindow {
public:
    explicit WriterWindow(SharedGraphState& state);
    ~WriterWindow();
    WriterWindow(const WriterWindow&) = delete;
    WriterWindow& operator=(const WriterWindow&) = delete;

private:
    SharedGraphState& state_;
};

}  // namespace pelmanor
