/*
 * Keeps one list of undo steps per thread. A frame remembers only the list's length when it
 * opened; its destructor either runs and pops the steps above that length or, when kept, leaves
 * them for the enclosing frame.
 */
#include "core/util/registry_journal.h"

#include <vector>

namespace pelmanor {

namespace {

struct Journal {
    std::vector<RegistryUndoStep> steps;  // oldest first
    std::size_t open_frames = 0;
    bool undoing = false;
};

thread_local Journal t_journal;

}  // namespace

RegistryJournalFrame::RegistryJournalFrame() noexcept : start_(t_journal.steps.size()) { ++t_journal.open_frames; }

RegistryJournalFrame::~RegistryJournalFrame() {
    Journal& j = t_journal;
    --j.open_frames;
    if (kept_) {
        if (j.open_frames == 0) j.steps.clear();
        return;
    }
    j.undoing = true;
    while (j.steps.size() > start_) {
        // Moved out and popped before it runs, so a step that throws is already off the list and
        // the loop still ends.
        RegistryUndoStep step = std::move(j.steps.back());
        j.steps.pop_back();
        try {
            if (step) step();
        } catch (...) {
            // The one change this step restores stays; the older steps still run.
        }
    }
    j.undoing = false;
}

bool registry_journal_recording() noexcept { return t_journal.open_frames > 0 && !t_journal.undoing; }

void registry_journal_record(RegistryUndoStep step) {
    if (!registry_journal_recording()) return;
    t_journal.steps.push_back(std::move(step));
}

std::size_t registry_journal_size() noexcept { return t_journal.steps.size(); }

}  // namespace pelmanor
