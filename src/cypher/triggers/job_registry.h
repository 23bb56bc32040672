#pragma once
// The process-wide record of submitted jobs. There is no scheduler: a job's statement runs once, at once, on
// the submitting thread inside its transaction; the registry keeps each job's name, the delay and rate it
// was submitted with, and whether it is done or cancelled, until it is cancelled or replaced. Copies of a job
// share its two flags. A reader-writer lock guards the list, held only inside one operation.
//
// Registering and cancelling inside a statement are recorded in the thread's registry journal first: a
// statement that fails takes them back as `job_registry_take_back` does.

#include <atomic>
#include <cstddef>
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

// A registration that can be taken back: the new job, and the job of the same name it replaced with the
// place that job had in registration order.
struct JobRegistration {
    ScheduledJob job;
    std::optional<ScheduledJob> replaced;
    std::size_t place = 0;
};

// Registers a new job (both flags false) at the end; a job of the same name is marked cancelled and removed.
JobRegistration job_registry_register(std::string name, std::int64_t delay, std::int64_t rate);
// The same, keeping only the new job.
ScheduledJob job_registry_add(std::string name, std::int64_t delay, std::int64_t rate);
// Takes back a registration whose statement failed, so that the failed statement leaves the registry as it
// found it (records nothing): the new job is removed when still registered, and the job it replaced comes back to its place, no
// longer cancelled, unless a job of that name has been registered since.
void job_registry_take_back(const JobRegistration& registration);
// Cancels the named job as `job_registry_cancel` does, as a registration of no new job that replaced it, so
// that `job_registry_take_back` puts it back.
std::optional<JobRegistration> job_registry_cancel_undoably(std::string_view name);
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
