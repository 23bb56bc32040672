#pragma once
// The per-thread query deadline. Long row loops check it every 4096 rows; once the monotonic clock has
// reached it they fail with the time-out error. Only the time-limited statement procedure sets it; a
// parallel run hands a copy to each of its workers.

#include <chrono>
#include <cstdint>
#include <optional>

#include "cypher/cypher_error.h"

namespace pelmanor {

using QueryDeadline = std::optional<std::chrono::steady_clock::time_point>;

inline constexpr const char* kQueryTimeoutMessage = "query timed out (exceeded PELMANOR_QUERY_TIMEOUT)";
// Row loops read the clock when their row count is a multiple of this.
inline constexpr std::uint64_t kDeadlineCheckRows = 4096;

// Sets this thread's deadline to now plus the duration (nanoseconds below one second).
void set_query_deadline(std::int64_t seconds, std::uint32_t nanoseconds);
void clear_query_deadline();
// The thread's deadline as it stands, and its replacement (for handing a copy to a worker, or restoring).
QueryDeadline query_deadline();
void install_query_deadline(QueryDeadline deadline);

// Fails with the Runtime time-out error when the thread has a deadline and the clock has reached it.
CypherResult<void> check_query_deadline();

}  // namespace pelmanor
