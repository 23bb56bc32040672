#pragma once
// The error of every algorithm run, its eight kinds with their texts, and the helpers that make the
// common ones: a missing write property, a store failure met while writing results, an interrupted
// statement or a passed query deadline (on the statement's thread and across the tasks of a parallel
// pass), and a working buffer that cannot be had or held.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/core_error.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

enum class AlgoErrorKind : std::uint8_t {
    SnapshotUnavailable = 0,  // "algorithm requires a stable snapshot; uncommitted writes are present"
    InvalidConfig = 1,        // "invalid algorithm config: {}"
    Cancelled = 2,            // "algorithm cancelled: {}"
    UnknownProperty = 3,      // "unknown property `{}`"
    UnknownLabel = 4,         // "unknown label `{}`"
    UnknownEdgeType = 5,      // "unknown edge type `{}`"
    Graph = 6,                // "graph error: {}"
    Other = 7,                // "{}"
};

class AlgoError {
  public:
    AlgoError(AlgoErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    static AlgoError snapshot_unavailable() { return {AlgoErrorKind::SnapshotUnavailable, {}}; }
    static AlgoError invalid_config(std::string text) { return {AlgoErrorKind::InvalidConfig, std::move(text)}; }
    static AlgoError cancelled(std::string reason) { return {AlgoErrorKind::Cancelled, std::move(reason)}; }
    static AlgoError unknown_property(std::string name) { return {AlgoErrorKind::UnknownProperty, std::move(name)}; }
    static AlgoError unknown_label(std::string name) { return {AlgoErrorKind::UnknownLabel, std::move(name)}; }
    static AlgoError unknown_edge_type(std::string name) { return {AlgoErrorKind::UnknownEdgeType, std::move(name)}; }
    static AlgoError graph(std::string text) { return {AlgoErrorKind::Graph, std::move(text)}; }
    static AlgoError other(std::string text) { return {AlgoErrorKind::Other, std::move(text)}; }

    AlgoErrorKind kind() const noexcept { return kind_; }
    // What the kind carries (a name, a text, a reason), without the kind's wording.
    const std::string& detail() const noexcept { return detail_; }
    // The full text of the table above.
    std::string to_string() const;

  private:
    AlgoErrorKind kind_;
    std::string detail_;
};

template <typename T>
using AlgoResult = std::expected<T, AlgoError>;

inline std::unexpected<AlgoError> algo_fail(AlgoError e) { return std::unexpected<AlgoError>(std::move(e)); }

// InvalidConfig "writeProperty is required for .write mode".
AlgoError err_write_property_required();
// Graph carrying the store error's display text.
AlgoError algo_error_from_store_error(CoreError error);

// The reason of a run stopped because its statement was interrupted (Ctrl-C from the embedding program).
inline constexpr std::string_view kAlgorithmInterruptedReason = "interrupted";

// Cancelled "interrupted" once the thread's statement has to stop (its stop flag is raised, or the
// interruption probe says so now), Cancelled "timeout" when the thread's query deadline is set and the
// monotonic clock has reached it. On a worker of a parallel pass it reads what a WorkerLimitsScope
// installed there: the statement's flag and deadline (only the statement's thread asks the probe).
AlgoResult<void> check_algorithm_deadline();

// Inner loops of a long pass check this often (a power of two).
inline constexpr std::uint64_t kAlgorithmCheckSteps = 1024;

// Counts one step of an inner loop; every `every` steps (a power of two) it checks as
// check_algorithm_deadline does.
inline AlgoResult<void> check_algorithm_deadline_every(std::uint64_t& steps,
                                                       std::uint64_t every = kAlgorithmCheckSteps) {
    if ((++steps & (every - 1)) != 0) return {};
    return check_algorithm_deadline();
}

// Whether the error is the cancellation of an interrupted statement.
bool is_algorithm_interruption(const AlgoError& error);

// The statement's limits as seen from the tasks of one parallel pass. Made on the calling thread before
// the pass; any task may look (the interruption probe is only asked when the look happens on the calling
// thread, which takes part in the pass), and once one look finds the statement stopped or its deadline
// passed, the pass's flag makes every task end at its next cheap test. After the pass the calling thread
// reports it with outcome().
class PassLimits {
  public:
    PassLimits() : limits_(statement_limits()) {}
    PassLimits(const PassLimits&) = delete;
    PassLimits& operator=(const PassLimits&) = delete;

    // True once a look found the pass has to stop (a relaxed load).
    bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }
    // Looks at the statement's limits now; true once the pass has to stop.
    bool check() noexcept;
    // Counts `work` steps; looks whenever the count crosses a multiple of `every` (a power of two).
    // True once the pass has to stop.
    bool check_every(std::uint64_t& steps, std::uint64_t work = 1, std::uint64_t every = kAlgorithmCheckSteps) noexcept {
        const std::uint64_t before = steps;
        steps += work;
        if (((before ^ steps) & ~(every - 1)) == 0) return stopped();
        return check();
    }
    // After the pass: Cancelled "interrupted" or "timeout" when a look stopped it.
    AlgoResult<void> outcome() const;

  private:
    StatementLimits limits_;
    std::atomic<bool> stopped_{false};
};

// Milliseconds from `start` to now as a double, never below 0.
double millis_since(std::uint64_t start_nanos);
// The monotonic clock in nanoseconds.
std::uint64_t monotonic_nanos();

// A vector of `count` copies of `fill`, or Other "cannot allocate {} for {} entries" when the size
// overflows, exceeds holdable_memory_bytes() or the memory cannot be had: a run never crashes on the size
// of its graph. A statement stopped or out of time while a large buffer is filled ends it with
// check_algorithm_deadline's error.
template <typename T>
AlgoResult<std::vector<T>> allocate_algorithm_buffer(std::uint64_t count, const T& fill, std::string_view what);

AlgoError allocation_failed(std::string_view what, std::uint64_t count);

// The memory the process could ever hold: the machine's physical memory, or the address-space limit of
// the process when that is lower.
std::uint64_t holdable_memory_bytes();

// allocation_failed(what, count) when `bytes` (what the work would hold, or an overflowed estimate marked
// by `overflow`) exceed holdable_memory_bytes(): work whose size the caller chose is refused before it
// starts instead of running until memory fails.
AlgoResult<void> check_algorithm_footprint(std::uint64_t bytes, bool overflow, std::string_view what,
                                           std::uint64_t count);

template <typename T>
AlgoResult<std::vector<T>> allocate_algorithm_buffer(std::uint64_t count, const T& fill, std::string_view what) {
    std::vector<T> out;
    if (count > out.max_size() || count > holdable_memory_bytes() / sizeof(T))
        return algo_fail(allocation_failed(what, count));
    // The allocator reports an exhausted heap by throwing; the run turns that into its own error here,
    // the one place that allocates by the size of the graph. A large buffer is filled in slices, with a
    // look at the statement's limits between them: filling gigabytes takes seconds.
    constexpr std::size_t kSlice = std::max<std::size_t>((std::size_t{64} << 20) / sizeof(T), 1);
    try {
        out.reserve(static_cast<std::size_t>(count));
        while (out.size() < count) {
            if (out.size() != 0) {
                if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
            }
            out.resize(out.size() + std::min<std::size_t>(static_cast<std::size_t>(count) - out.size(), kSlice), fill);
        }
    } catch (const std::bad_alloc&) {
        return algo_fail(allocation_failed(what, count));
    }
    return out;
}

}  // namespace pelmanor
