/*
 * Puts algorithm errors into words and decides when a run has to stop or must not start.
 * check_algorithm_deadline looks at the limits of the current thread, while PassLimits carries the
 * statement's limits to the tasks of a parallel pass and remembers the first look that found them
 * reached. The memory helpers compare a planned size with what the process could hold.
 */
#include "algorithms/runtime/algo_error.h"

#include <fmt/format.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "cypher/exec/deadline.h"

namespace pelmanor {

std::string AlgoError::to_string() const {
    switch (kind_) {
        case AlgoErrorKind::SnapshotUnavailable:
            return "algorithm requires a stable snapshot; uncommitted writes are present";
        case AlgoErrorKind::InvalidConfig: return fmt::format("invalid algorithm config: {}", detail_);
        case AlgoErrorKind::Cancelled: return fmt::format("algorithm cancelled: {}", detail_);
        case AlgoErrorKind::UnknownProperty: return fmt::format("unknown property `{}`", detail_);
        case AlgoErrorKind::UnknownLabel: return fmt::format("unknown label `{}`", detail_);
        case AlgoErrorKind::UnknownEdgeType: return fmt::format("unknown edge type `{}`", detail_);
        case AlgoErrorKind::Graph: return fmt::format("graph error: {}", detail_);
        case AlgoErrorKind::Other: return detail_;
    }
    return detail_;
}

AlgoError err_write_property_required() {
    return AlgoError::invalid_config("writeProperty is required for .write mode");
}

AlgoError algo_error_from_store_error(CoreError error) { return AlgoError::graph(error.message()); }

std::uint64_t monotonic_nanos() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

double millis_since(std::uint64_t start_nanos) {
    const std::uint64_t now = monotonic_nanos();
    // Guards the unsigned subtraction, which would wrap to a huge value if the start lay after
    // now.
    if (now <= start_nanos) return 0.0;
    const std::uint64_t elapsed = now - start_nanos;
    // Whole seconds and the remainder are converted apart: 1,500,000,000 ns gives 1 + 0.5 seconds,
    // so 1500.0 ms.
    const double seconds = static_cast<double>(elapsed / 1'000'000'000u) +
                           static_cast<double>(elapsed % 1'000'000'000u) / 1'000'000'000.0;
    return seconds * 1000.0;
}

AlgoResult<void> check_algorithm_deadline() {
    // The stop flag is looked at before the clock, so a statement both interrupted and out of time
    // reports "interrupted". PassLimits::outcome keeps the same order.
    if (query_stop_requested()) return algo_fail(AlgoError::cancelled(std::string(kAlgorithmInterruptedReason)));
    const QueryDeadline deadline = query_deadline();
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return algo_fail(AlgoError::cancelled("timeout"));
    return {};
}

bool PassLimits::check() noexcept {
    if (stopped()) return true;
    // Installs the statement's limits on this thread for the look below; a worker thread does not
    // have them by itself.
    const WorkerLimitsScope scope(limits_);
    if (!query_limit_reached()) return false;
    // The flag is only ever raised, so several tasks may store it at once. Relaxed order is enough
    // because it publishes no other data.
    stopped_.store(true, std::memory_order_relaxed);
    return true;
}

AlgoResult<void> PassLimits::outcome() const {
    if (!stopped()) return {};
    // Stopped for good: either the statement's flag is raised or its deadline has passed.
    const WorkerLimitsScope scope(limits_);
    if (query_stop_requested()) return algo_fail(AlgoError::cancelled(std::string(kAlgorithmInterruptedReason)));
    return algo_fail(AlgoError::cancelled("timeout"));
}

// A timeout is Cancelled too, so the detail has to be compared as well; errors for an interruption
// must use the shared constant.
bool is_algorithm_interruption(const AlgoError& error) {
    return error.kind() == AlgoErrorKind::Cancelled && error.detail() == kAlgorithmInterruptedReason;
}

AlgoError allocation_failed(std::string_view what, std::uint64_t count) {
    return AlgoError::other(fmt::format("cannot allocate {} for {} entries", what, count));
}

std::uint64_t holdable_memory_bytes() {
    // The machine's memory does not change while the process runs; its limit may.
    static const std::uint64_t physical = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGE_SIZE);
        // sysconf gives -1 when it cannot tell; the maximum then means that physical memory sets
        // no bound.
        if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }();
    std::uint64_t bytes = physical;
    rlimit limit{};
    // The lower bound wins: 16 GiB of memory under a 4 GiB limit gives 4 GiB.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(limit.rlim_cur));
    return bytes;
}

AlgoResult<void> check_algorithm_footprint(std::uint64_t bytes, bool overflow, std::string_view what,
                                           std::uint64_t count) {
    // The overflow mark is tested first because a byte count that wrapped may look small. A size
    // equal to the bound is still accepted.
    if (overflow || bytes > holdable_memory_bytes()) return algo_fail(allocation_failed(what, count));
    return {};
}

}  // namespace pelmanor
