/*
 * Gives algorithm errors their display text, builds the commonly needed ones, and handles time for
 * algorithm runs. Elapsed time and the deadline check both read the steady clock, so a change of
 * the system's wall clock affects neither.
 */
#include "cypher/algorithms/runtime/algo_error.h"

#include <fmt/format.h>

#include <chrono>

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
    // Reached only if kind_ holds a value outside the enumerators, since each case above returns.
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
    // The subtraction below is unsigned: a start later than now would wrap to a huge elapsed time
    // instead of going negative.
    if (now <= start_nanos) return 0.0;
    const std::uint64_t elapsed = now - start_nanos;
    // Whole seconds and the remainder are converted separately, then added: 1,500,000,000 ns gives
    // 1 + 0.5 = 1.5 s, returned as 1500.0.
    const double seconds = static_cast<double>(elapsed / 1'000'000'000u) +
                           static_cast<double>(elapsed % 1'000'000'000u) / 1'000'000'000.0;
    return seconds * 1000.0;
}

AlgoResult<void> check_algorithm_deadline() {
    const QueryDeadline deadline = query_deadline();
    // Without a deadline the check succeeds; reaching the deadline exactly already counts as a
    // timeout. Nothing is interrupted here, so a long loop has to call this repeatedly and pass
    // the error on.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return algo_fail(AlgoError::cancelled("timeout"));
    return {};
}

AlgoError allocation_failed(std::string_view what, std::uint64_t count) {
    return AlgoError::other(fmt::format("cannot allocate {} for {} entries", what, count));
}

}  // namespace pelmanor
