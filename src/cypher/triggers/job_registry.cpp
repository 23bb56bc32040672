/*
 * Keeps submitted jobs in one locked list and makes each change to it reversible. Registering and
 * cancelling both build a JobRegistration describing the change, pass it to the journal if that is
 * recording, and only then touch the list. Taking back uses the same record to restore the earlier
 * entry. Copies of a job share one flags object, so its pointer serves as the job's identity where
 * a name could be ambiguous.
 */
#include "cypher/triggers/job_registry.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/util/registry_journal.h"

namespace pelmanor {

namespace {

struct JobState {
    std::shared_mutex lock;
    std::vector<ScheduledJob> jobs;  // registration order
};

JobState& state() {
    static JobState* s = new JobState();  // lives for the process, also during thread exit
    return *s;
}

// Records, before the registry changes, how to take the registration back (lock held).
void record_registration(const JobRegistration& registration) {
    // The closure holds its own copy of the registration. It takes the registry lock when run, so
    // it must not run while this thread still holds that lock.
    registry_journal_record([registration] { job_registry_take_back(registration); });
}

}  // namespace

JobRegistration job_registry_register(std::string name, std::int64_t delay, std::int64_t rate) {
    JobRegistration out{ScheduledJob{std::move(name), delay, rate}, std::nullopt, 0};
    JobState& s = state();
    std::unique_lock guard(s.lock);
    auto it = std::find_if(s.jobs.begin(), s.jobs.end(), [&](const ScheduledJob& j) { return j.name == out.job.name; });
    if (it != s.jobs.end()) {
        out.place = static_cast<std::size_t>(it - s.jobs.begin());
        // The copy shares its flags with the listed entry, so the cancelled mark set below shows
        // through it as well.
        out.replaced = *it;
    }
    if (registry_journal_recording()) record_registration(out);
    if (it != s.jobs.end()) {
        it->flags->cancelled.store(true, std::memory_order_release);
        s.jobs.erase(it);
    }
    s.jobs.push_back(out.job);
    return out;
}

ScheduledJob job_registry_add(std::string name, std::int64_t delay, std::int64_t rate) {
    return job_registry_register(std::move(name), delay, rate).job;
}

void job_registry_take_back(const JobRegistration& registration) {
    JobState& s = state();
    std::unique_lock guard(s.lock);
    // Matches by flags rather than name, so a later job that reused the name is left in place.
    std::erase_if(s.jobs, [&](const ScheduledJob& j) { return j.flags == registration.job.flags; });
    if (!registration.replaced) return;
    const ScheduledJob& old = *registration.replaced;
    // This check must follow the removal above, or the job being taken back would itself count as
    // the newer holder of the name.
    if (std::any_of(s.jobs.begin(), s.jobs.end(), [&](const ScheduledJob& j) { return j.name == old.name; })) return;
    old.flags->cancelled.store(false, std::memory_order_release);
    // The list may have shrunk since, so the place is capped: place 3 in a list of one job inserts
    // at index 1, the end.
    s.jobs.insert(s.jobs.begin() + static_cast<std::ptrdiff_t>(std::min(registration.place, s.jobs.size())), old);
}

std::optional<JobRegistration> job_registry_cancel_undoably(std::string_view name) {
    JobState& s = state();
    std::unique_lock guard(s.lock);
    auto it = std::find_if(s.jobs.begin(), s.jobs.end(), [&](const ScheduledJob& j) { return j.name == name; });
    if (it == s.jobs.end()) return std::nullopt;
    // The default-made job has fresh flags that match no entry, so taking this back removes
    // nothing and only reinstates the cancelled job.
    JobRegistration out{ScheduledJob{}, *it, static_cast<std::size_t>(it - s.jobs.begin())};
    if (registry_journal_recording()) record_registration(out);
    s.jobs.erase(it);
    // The erase has invalidated the iterator, so the flags are reached through the copy.
    out.replaced->flags->cancelled.store(true, std::memory_order_release);
    return out;
}

std::optional<ScheduledJob> job_registry_cancel(std::string_view name) {
    auto cancelled = job_registry_cancel_undoably(name);
    if (!cancelled) return std::nullopt;
    return std::move(cancelled->replaced);
}

void job_registry_withdraw(const ScheduledJob& job) {
    JobState& s = state();
    std::unique_lock guard(s.lock);
    std::erase_if(s.jobs, [&](const ScheduledJob& j) { return j.flags == job.flags; });
}

std::vector<ScheduledJob> job_registry_snapshot() {
    std::vector<ScheduledJob> copy;
    {
        std::shared_lock guard(state().lock);
        copy = state().jobs;
    }
    // Sorting the copy after the lock is released keeps the hold short and leaves registration
    // order untouched.
    std::sort(copy.begin(), copy.end(), [](const ScheduledJob& a, const ScheduledJob& b) { return a.name < b.name; });
    return copy;
}

void finish_job(const ScheduledJob& job) { job.flags->done.store(true, std::memory_order_release); }

}  // namespace pelmanor
