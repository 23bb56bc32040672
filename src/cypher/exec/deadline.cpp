#include "cypher/exec/deadline.h"

namespace pelmanor {

namespace {
thread_local QueryDeadline t_deadline;
}  // namespace

void set_query_deadline(std::int64_t seconds, std::uint32_t nanoseconds) {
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

void install_query_deadline(QueryDeadline deadline) {
    t_deadline = deadline;
}

CypherResult<void> check_query_deadline() {
    if (t_deadline && std::chrono::steady_clock::now() >= *t_deadline)
        return cypher_fail(CypherError::runtime(kQueryTimeoutMessage));
    return {};
}

}  // namespace pelmanor
