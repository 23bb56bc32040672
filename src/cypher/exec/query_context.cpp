/*
 * Holds the path mode and the statement clock in thread-local storage, so statements on different
 * threads do not disturb each other. The clock is filled by the first time call and then stays
 * fixed until it is reset or replaced. The two clean-up functions touch neither of them.
 */
#include "cypher/exec/query_context.h"

#include <chrono>

#include "cypher/exec/query_state.h"
#include "cypher/exec/regex_cache.h"

namespace pelmanor {

namespace {

struct StatementClock {
    bool set = false;
    std::int64_t nanos = 0;
};

thread_local std::uint8_t path_mode = 0;
thread_local StatementClock statement_clock;

}  // namespace

std::uint8_t query_path_mode() {
    return path_mode;
}

void set_query_path_mode(std::uint8_t mode) {
    path_mode = mode;
}

void statement_clock_reset() {
    statement_clock.set = false;
}

std::int64_t statement_time_nanos() {
    if (!statement_clock.set) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        statement_clock.nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
        statement_clock.set = true;
    }
    return statement_clock.nanos;
}

std::optional<std::int64_t> statement_clock_reading() {
    if (!statement_clock.set) return std::nullopt;
    return statement_clock.nanos;
}

// An empty reading leaves the clock unset, so the next time call on this thread reads the system
// clock for itself.
void install_statement_clock(std::optional<std::int64_t> reading) {
    statement_clock.set = reading.has_value();
    statement_clock.nanos = reading.value_or(0);
}

void reset_statement_thread_state() {
    regex_cache_trim();
    csv_contexts_clear();
}

void reset_query_thread_state() {
    clear_query_parameters();
    reset_statement_thread_state();
}

}  // namespace pelmanor
