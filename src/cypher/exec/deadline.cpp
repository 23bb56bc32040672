/*
 * Holds the running statement's limits per thread: a deadline, a pointer to a stop flag and an
 * interrupt probe. check_query_deadline turns a limit that was hit into an error, and
 * check_after_charge runs it after refilling the thread's work units. InterruptScope installs a
 * probe and a flag of its own; statement_limits and WorkerLimitsScope carry the deadline and flag
 * to another thread, which learns of an interrupt through the shared flag.
 */
#include "cypher/exec/deadline.h"

#include <string>

#include "core/util/memory_reserve.h"

namespace pelmanor {

namespace {
thread_local QueryDeadline t_deadline;
thread_local InterruptProbe t_probe = nullptr;
thread_local QueryStopFlag* t_stop = nullptr;
thread_local std::optional<CypherError> t_long_work_error;
}  // namespace

namespace work_detail {

CypherResult<void> check_after_charge() {
    t_units_left = kWorkCheckUnits;
    return check_query_deadline();
}

// Reports a stop as a bool and parks the error in t_long_work_error, where it stays until
// take_long_work_error collects it or a new count begins.
bool stopped_after_charge() {
    auto ok = check_after_charge();
    if (ok) return false;
    t_long_work_error.emplace(std::move(ok.error()));
    t_stopped = true;
    return true;
}

}  // namespace work_detail

std::optional<CypherError> take_long_work_error() noexcept {
    if (!work_detail::t_stopped) return std::nullopt;
    work_detail::t_stopped = false;
    std::optional<CypherError> e;
    e.swap(t_long_work_error);
    return e;
}

namespace {

// A statement's limits start a fresh count of its work: a stop left over from work before them is not
// theirs.
void start_work_count() noexcept {
    work_detail::t_units_left = kWorkCheckUnits;
    work_detail::t_stopped = false;
    t_long_work_error.reset();
}

}  // namespace

// A budget of zero sets the deadline to now, so the first check already finds it reached.
void set_query_deadline(std::int64_t seconds, std::uint32_t nanoseconds) {
    start_work_count();
    const auto now = std::chrono::steady_clock::now();
    const auto budget = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
    // A budget past the clock's range means no practical limit.
    if (budget > std::chrono::steady_clock::time_point::max() - now) {
        t_deadline = std::chrono::steady_clock::time_point::max();
        return;
    }
    t_deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget);
}

void clear_query_deadline() {
    t_deadline.reset();
}

QueryDeadline query_deadline() {
    return t_deadline;
}

// Unlike set_query_deadline, this leaves a pending stop and its error in place.
void install_query_deadline(QueryDeadline deadline) {
    work_detail::t_units_left = kWorkCheckUnits;
    t_deadline = deadline;
}

InterruptScope::InterruptScope(InterruptProbe probe) noexcept : previous_probe_(t_probe), previous_flag_(t_stop) {
    start_work_count();
    t_probe = probe;
    t_stop = &flag_;
}

// Puts back what the constructor saved, so nested scopes must end in reverse order.
InterruptScope::~InterruptScope() {
    t_probe = previous_probe_;
    t_stop = previous_flag_;
}

QueryStopFlag* query_stop_flag() noexcept {
    return t_stop;
}

void install_query_stop_flag(QueryStopFlag* flag) noexcept {
    t_stop = flag;
}

StatementLimits statement_limits() {
    return StatementLimits{t_deadline, t_stop};
}

// own_ is saved before the limits are overwritten. The probe is not carried over, and the flag
// pointed to must outlive this scope.
WorkerLimitsScope::WorkerLimitsScope(const StatementLimits& limits) : own_(statement_limits()) {
    work_detail::t_units_left = kWorkCheckUnits;
    t_deadline = limits.deadline;
    t_stop = limits.stop;
}

WorkerLimitsScope::~WorkerLimitsScope() {
    t_deadline = own_.deadline;
    t_stop = own_.stop;
}

// A hit of the probe is stored in the flag, so later calls and other threads sharing it see the
// stop without probing.
bool query_stop_requested() noexcept {
    QueryStopFlag* stop = t_stop;
    if (stop == nullptr) return false;
    if (stop->load(std::memory_order_relaxed)) return true;
    if (t_probe == nullptr || !t_probe()) return false;
    stop->store(true, std::memory_order_relaxed);
    return true;
}

bool query_limit_reached() noexcept {
    return query_stop_requested() || memory_ran_short() || (t_deadline && std::chrono::steady_clock::now() >= *t_deadline);
}

// The order decides the message: an interrupt wins over a timeout, and a timeout over memory.
CypherResult<void> check_query_deadline() {
    if (query_stop_requested()) return cypher_fail(CypherError::runtime(kQueryInterruptedMessage));
    if (t_deadline && std::chrono::steady_clock::now() >= *t_deadline)
        return cypher_fail(CypherError::runtime(kQueryTimeoutMessage));
    // Memory ran out while the statement grew something that could not take the failure on the spot.
    if (memory_ran_short()) return cypher_fail(CypherError::runtime(kQueryOutOfMemoryMessage));
    return {};
}

// The whole text must match, so a stop whose message was wrapped or extended is no longer
// recognised.
bool is_statement_stop(const CypherError& e) {
    if (e.kind_number() != kCypherRuntimeKind) return false;
    const std::string text = e.message();
    return text == kQueryTimeoutMessage || text == kQueryInterruptedMessage || text == kQueryOutOfMemoryMessage;
}

}  // namespace pelmanor
