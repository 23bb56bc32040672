#pragma once
// The process-wide record of submitted jobs. There is no scheduler: a job's statement runs once, at once, on
// the submitting thread inside its transaction; the registry keeps each job's name, the delay and rate it
// was submitted with, and whether it is done or cancelled, until it is cancelled or replaced. Copies of a job
// share its two flags. A reader-writer lock guards the list, held only inside one operation.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmanor {

struct ScheduledJob {
    struct Flags {
        std::atomic<bool> done{false};
        std::atomic<bool> cancelled{false};
    };
    std::string name;
    std::int64_t delay = 0;
    std::int64_t rate = 0;
    std::shared_ptr<Flags> flags = std::make_shared<Flags>();

    bool done() const noexcept { return flags->done.load(std::memory_order_acquire); }
    bool cancelled() const noexcept { return flags->cancelled.load(std::memory_order_acquire); }
};

// Registers a new job (both flags false) at the end; a job of the same name is marked cancelled and removed.
ScheduledJob job_registry_add(std::string name, std::int64_t delay, std::int64_t rate);
// Marks the named job cancelled, removes it and hands it back.
std::optional<ScheduledJob> job_registry_cancel(std::string_view name);
// Removes exactly this job (the entry sharing its flags) when it is still registered, without marking it:
// a job whose statement failed is taken back as if never submitted.
void job_registry_withdraw(const ScheduledJob& job);
// Copies of every job (flags shared), ordered by name (byte order).
std::vector<ScheduledJob> job_registry_snapshot();
// Sets the job's done flag.
void finish_job(const ScheduledJob& job);

}  // namespace pelmanor
