#pragma once
// The per-thread limits of the running statement: its deadline and its interruption.
//
// Long loops check them: row loops every 4096 rows, expression loops and searches more often, and every
// operator, expression and routine counts the work it does (rows read, elements touched) whether or not
// a row comes out of it, checking every so many units of work. Once the
// monotonic clock has reached the deadline a check fails with the time-out error. The program that embeds
// the engine may install an interruption probe on the statement's thread: every check asks it, and once
// it answers yes the statement's stop flag is raised and every later check fails with the interruption
// error (on the statement's thread and on every worker that carries the flag), so a loop that swallows
// one failure still ends at its next check. A parallel run hands a copy of the deadline and the flag to
// each of its workers; the probe itself is only ever asked on the statement's thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "cypher/cypher_error.h"

namespace pelmanor {

using QueryDeadline = std::optional<std::chrono::steady_clock::time_point>;

inline constexpr const char* kQueryTimeoutMessage = "query timed out (exceeded PELMANOR_QUERY_TIMEOUT)";
inline constexpr const char* kQueryInterruptedMessage = "statement interrupted";
inline constexpr const char* kQueryOutOfMemoryMessage = "out of memory while running the statement";
// Row loops read the clock when their row count is a multiple of this.
inline constexpr std::uint64_t kDeadlineCheckRows = 4096;
// Loops whose steps may each take long (expression loops over list elements) check this often.
inline constexpr std::uint64_t kDeadlineCheckSteps = 64;

// Sets this thread's deadline to now plus the duration (nanoseconds below one second).
void set_query_deadline(std::int64_t seconds, std::uint32_t nanoseconds);
void clear_query_deadline();
// The thread's deadline as it stands, and its replacement (for handing a copy to a worker, or restoring).
QueryDeadline query_deadline();
void install_query_deadline(QueryDeadline deadline);

// Answers true when the statement must stop now. Runs on the statement's thread only; it must not fail.
using InterruptProbe = bool (*)() noexcept;

// The statement's stop flag, shared by the statement's thread and its workers.
using QueryStopFlag = std::atomic<bool>;

// Installs, for the life of the object, a probe and a fresh stop flag on this thread.
class InterruptScope {
  public:
    explicit InterruptScope(InterruptProbe probe) noexcept;
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    // Whether a check stopped the statement while the scope was installed.
    bool stopped() const noexcept { return flag_.load(std::memory_order_relaxed); }

  private:
    QueryStopFlag flag_{false};
    InterruptProbe previous_probe_;
    QueryStopFlag* previous_flag_;
};

// The stop flag of the thread's statement (null when none is installed), and its replacement on a worker.
QueryStopFlag* query_stop_flag() noexcept;
void install_query_stop_flag(QueryStopFlag* flag) noexcept;

// The statement's deadline and stop flag as read on its thread, for its workers.
struct StatementLimits {
    QueryDeadline deadline;
    QueryStopFlag* stop = nullptr;
};
StatementLimits statement_limits();

// Installs a statement's limits on a worker for the life of the object; the worker's own come back after.
class WorkerLimitsScope {
  public:
    explicit WorkerLimitsScope(const StatementLimits& limits);
    ~WorkerLimitsScope();
    WorkerLimitsScope(const WorkerLimitsScope&) = delete;
    WorkerLimitsScope& operator=(const WorkerLimitsScope&) = delete;

  private:
    StatementLimits own_;
};

// True once the statement has to stop: its flag is raised, or the probe says so now (the flag is then
// raised). For loops that cannot fail on the spot; a check_query_deadline after them reports it.
bool query_stop_requested() noexcept;

// True once the statement has to stop or its deadline has passed: for loops that cannot fail on the spot
// (a check_query_deadline after them reports which).
bool query_limit_reached() noexcept;

// Fails with the interruption error once the statement has to stop, and with the Runtime time-out error
// when the thread has a deadline and the clock has reached it.
CypherResult<void> check_query_deadline();

// Counts one step of a loop; every kDeadlineCheckSteps steps it checks as check_query_deadline does.
inline CypherResult<void> check_query_deadline_every(std::uint64_t& steps) {
    if ((++steps & (kDeadlineCheckSteps - 1)) != 0) return {};
    return check_query_deadline();
}

// Work done by the thread, counted in units of about one row read or one element touched. Loops and
// routines charge what they do, whether or not a row comes out of it, and every kWorkCheckUnits units the
// thread checks as check_query_deadline does. A routine charges before a step that touches many elements,
// so a run of costly steps is looked at once per step at least. Charging costs a thread-local subtraction.
// Installing a statement's limits (a deadline, an interruption scope, a worker's limits) starts the count
// afresh.
inline constexpr std::uint64_t kWorkCheckUnits = 1u << 14;

namespace work_detail {
inline constinit thread_local std::uint64_t t_units_left = kWorkCheckUnits;
inline constinit thread_local bool t_stopped = false;
CypherResult<void> check_after_charge();
bool stopped_after_charge();
}  // namespace work_detail

// Charges units of work; fails with the statement's stop once a check finds one.
inline CypherResult<void> charge_work(std::uint64_t units) {
    if (units < work_detail::t_units_left) {
        work_detail::t_units_left -= units;
        return {};
    }
    return work_detail::check_after_charge();
}

// The same charge for routines that cannot fail on the spot (list and text routines answering a value):
// once a check finds a stop it answers true, and goes on answering true until the error is taken, so the
// routine gives up early; its caller then takes the error with take_long_work_error instead of using the
// routine's answer.
inline bool long_work_stopped(std::uint64_t units) {
    if (work_detail::t_stopped) return true;
    if (units < work_detail::t_units_left) {
        work_detail::t_units_left -= units;
        return false;
    }
    return work_detail::stopped_after_charge();
}
std::optional<CypherError> take_long_work_error() noexcept;

// The failures that end the statement as a whole (time-out, interruption, memory exhausted): never
// retried another way, never swallowed by a construct that tolerates errors.
bool is_statement_stop(const CypherError& e);

}  // namespace pelmanor
