/*
 * Keeps one set of counters per thread, so counting needs no lock, and copies them out and back
 * whole, so undone work can be uncounted.
 */
#include "cypher/exec/result_set.h"

namespace pelmanor {

namespace {
thread_local QueryStatistics t_counters;
}  // namespace

void statistics_zero() {
    t_counters = QueryStatistics{};
}

void statistics_add(StatCounter counter, std::uint64_t amount) {
    t_counters.counters[static_cast<std::size_t>(counter)] += amount;
}

QueryStatistics statistics_read() {
    return t_counters;
}

void statistics_restore(const QueryStatistics& saved) {
    t_counters = saved;
}

}  // namespace pelmanor
