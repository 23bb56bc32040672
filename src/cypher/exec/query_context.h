#pragma once
// Per-thread state of the statement now running that is not an expression's own: the path mode that
// variable-length matching honours, and the statement clock that makes every current-time function of one
// statement see the same instant. The parameters and the LOAD CSV contexts live with the evaluator.

#include <cstdint>
#include <optional>

namespace pelmanor {

// 0: no relationship twice on one path (the default); 1: no restriction; 2: neither a relationship nor a
// node twice on one path.
std::uint8_t query_path_mode();
void set_query_path_mode(std::uint8_t mode);

// Marks the statement clock unset: the next `statement_time_nanos` reads the system clock.
void statement_clock_reset();
// Nanoseconds since 1970-01-01T00:00:00Z of the statement's current time: read from the system clock by
// the first call after a reset, the same instant for every later call until the next reset.
std::int64_t statement_time_nanos();
// The statement clock as it stands (empty while unset), and its replacement: a worker evaluating for a
// statement installs the statement's reading so its current-time calls see the statement's instant.
std::optional<std::int64_t> statement_clock_reading();
void install_statement_clock(std::optional<std::int64_t> reading);

// The clean-up after a statement that installed parameters: the parameters are emptied, the regex cache
// is emptied when it holds more than its keep limit, and the LOAD CSV contexts are dropped. The
// statistics counters and the path mode are left alone.
void reset_query_thread_state();
// The same without touching the parameters: run after every top-level statement.
void reset_statement_thread_state();

}  // namespace pelmanor
