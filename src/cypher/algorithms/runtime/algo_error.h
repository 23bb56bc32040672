#pragma once
// The error of every algorithm run, its eight kinds with their texts, and the helpers that make the
// common ones: a missing write property, a store failure met while writing results, a passed query
// deadline and a working buffer that cannot be had.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/core_error.h"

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

// Cancelled "timeout" when the thread's query deadline is set and the monotonic clock has reached it.
AlgoResult<void> check_algorithm_deadline();

// Milliseconds from `start` to now as a double, never below 0.
double millis_since(std::uint64_t start_nanos);
// The monotonic clock in nanoseconds.
std::uint64_t monotonic_nanos();

// A vector of `count` copies of `fill`, or Other "cannot allocate {} for {} entries" when the size
// overflows or the memory cannot be had: a run never crashes on the size of its graph.
template <typename T>
AlgoResult<std::vector<T>> allocate_algorithm_buffer(std::uint64_t count, const T& fill, std::string_view what);

AlgoError allocation_failed(std::string_view what, std::uint64_t count);

template <typename T>
AlgoResult<std::vector<T>> allocate_algorithm_buffer(std::uint64_t count, const T& fill, std::string_view what) {
    std::vector<T> out;
    if (count > out.max_size() || count > (std::uint64_t{1} << 40) / sizeof(T))
        return algo_fail(allocation_failed(what, count));
    // The allocator reports an exhausted heap by throwing; the run turns that into its own error here,
    // the one place that allocates by the size of the graph.
    try {
        out.assign(static_cast<std::size_t>(count), fill);
    } catch (const std::bad_alloc&) {
        return algo_fail(allocation_failed(what, count));
    }
    return out;
}

}  // namespace pelmanor
