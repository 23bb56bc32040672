#pragma once
// The thread's journal of changes to process-wide registries (static values, triggers, jobs, the graph
// and pipeline catalogs): what a statement changed there outside every transaction is taken back when the
// statement fails, and kept when it succeeds.
//
// Units of work open frames: a top-level statement, a statement nested in a running one, a batch of a
// statement that commits in batches, a procedure call that changes a registry. A registry records an undo
// step into the journal before it changes, while a frame is open on the thread. A frame that fails runs
// the steps recorded since it opened, newest first; a frame that succeeds leaves its steps to the frame
// around it, which may still fail, and the outermost frame that succeeds forgets them: the change outlives
// the statement. Without an open frame nothing is recorded and every change is final.
//
// All steps sit in one list per thread and a frame is a place in it, so a frame that succeeds allocates
// nothing; only recording a step may run out of memory, and it does so before the registry changes. While
// steps run nothing is recorded: an undo step may call the registry it restores. A step that throws is
// skipped and the steps before it still run.

#include <cstddef>
#include <functional>
#include <utility>

namespace pelmanor {

using RegistryUndoStep = std::function<void()>;

class RegistryJournalFrame {
  public:
    RegistryJournalFrame() noexcept;
    // Undoes the frame's steps unless it was kept: a frame left by an exception counts as failed.
    ~RegistryJournalFrame();
    RegistryJournalFrame(const RegistryJournalFrame&) = delete;
    RegistryJournalFrame& operator=(const RegistryJournalFrame&) = delete;

    // The unit of work succeeded: its steps go to the enclosing frame, or are forgotten when there is none.
    void keep() noexcept { kept_ = true; }

  private:
    std::size_t start_;
    bool kept_ = false;
};

// Whether a registry change on this thread is recorded now: a frame is open and no steps are running.
bool registry_journal_recording() noexcept;
// Records how to take back a change about to be made. Does nothing while not recording. Throws
// std::bad_alloc when memory runs out, before anything changed.
void registry_journal_record(RegistryUndoStep step);
// The steps recorded on this thread and not yet undone or forgotten.
std::size_t registry_journal_size() noexcept;

// Runs `run` (whose result converts to bool for success) inside a frame kept when it succeeds.
template <typename Fn>
auto with_registry_frame(Fn&& run) {
    RegistryJournalFrame frame;
    auto result = std::forward<Fn>(run)();
    if (result) frame.keep();
    return result;
}

}  // namespace pelmanor
