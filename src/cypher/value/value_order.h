#pragma once
// The one total order over runtime values, used by ORDER BY, the sort operators, min and max and the
// functions that sort. Values of different kinds fall back to an order between kinds (maps and byte strings
// first, then nodes, relationships, lists, paths, strings, booleans, numbers and temporal values, NaN, and
// null last).
//
// The order is total but not a strict weak order: numbers, temporal values and durations share one rank, so
// an Integer equals every Date while two Dates differ, and durations never order among themselves. Sort with
// stable_merge_sort (or another stable merge sort), never with std::sort.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

enum class Ordering : signed char { Less = -1, Equal = 0, Greater = 1 };

// Never fails, allocates nothing.
Ordering compare_for_order(const Value& a, const Value& b) noexcept;

// The comparison within a kind (and between Integer and Float); none when the pair is incomparable.
enum class SameKindOrder : signed char { Less = -1, Equal = 0, Greater = 1, Incomparable = 2 };
SameKindOrder compare_same_kind(const Value& a, const Value& b) noexcept;

// The rank of a value's kind in the order between kinds (0 Map and Bytes ... 9 Null).
int value_order_rank(const Value& v) noexcept;

namespace value_order_detail {

// Merges the sorted runs of `run` elements of `items` (the last may be shorter) pairwise until one run is
// left, between `items` and a buffer; ties keep their input order. `stop()` is asked now and then; once it
// answers true the merging gives up, leaving every element in `items` in an unspecified order. Whether it
// gave up is the answer.
template <typename T, typename Less, typename Stop>
bool merge_sorted_runs(std::vector<T>& items, std::size_t run, Less less, Stop stop) {
    const std::size_t n = items.size();
    if (n <= run) return false;
    std::vector<T> buffer;
    buffer.reserve(n);
    std::vector<T>* src = &items;
    std::vector<T>* dst = &buffer;
    constexpr std::size_t kStopCheck = 1 << 16;
    std::size_t until_check = kStopCheck;
    bool stopped = false;
    for (std::size_t width = run; width < n && !stopped; width *= 2) {
        dst->clear();
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(n, lo + width);
            const std::size_t hi = std::min(n, lo + 2 * width);
            std::size_t i = lo, j = mid;
            while (!stopped && i < mid && j < hi) {
                if (--until_check == 0) {
                    until_check = kStopCheck;
                    stopped = stop();
                }
                // Take from the right run only when it is strictly less: ties keep input order.
                if (less((*src)[j], (*src)[i])) {
                    dst->push_back(std::move((*src)[j++]));
                } else {
                    dst->push_back(std::move((*src)[i++]));
                }
            }
            while (i < mid) dst->push_back(std::move((*src)[i++]));
            while (j < hi) dst->push_back(std::move((*src)[j++]));
        }
        std::swap(src, dst);
    }
    if (src != &items) items = std::move(*src);
    return stopped;
}

}  // namespace value_order_detail

// A stable merge sort that stays within bounds whatever the comparator answers: elements for which neither
// is less keep their input order. `less(a, b)` is true when a must come before b. `stop()` is asked now
// and then during the merging; once it answers true the sort gives up, leaving every element in `items`
// in an unspecified order.
template <typename T, typename Less, typename Stop>
void stable_merge_sort(std::vector<T>& items, Less less, Stop stop) {
    const std::size_t n = items.size();
    if (n < 2) return;
    // Short runs by insertion sort, then bottom-up merging between two buffers.
    constexpr std::size_t kRun = 16;
    for (std::size_t lo = 0; lo < n; lo += kRun) {
        const std::size_t hi = std::min(n, lo + kRun);
        for (std::size_t i = lo + 1; i < hi; ++i) {
            std::size_t j = i;
            while (j > lo && less(items[j], items[j - 1])) {
                std::swap(items[j], items[j - 1]);
                --j;
            }
        }
    }
    (void)value_order_detail::merge_sorted_runs(items, kRun, less, stop);
}

// The order of std::stable_sort, for a `less` that is a strict weak order, in a form that can be stopped:
// blocks of the input are sorted one at a time, `stop()` asked after each, then merged as above. Once
// `stop()` answers true the sort gives up, leaving every element in `items` in an unspecified order.
template <typename T, typename Less, typename Stop>
void stable_sort_stoppable(std::vector<T>& items, Less less, Stop stop) {
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    const std::size_t n = items.size();
    for (std::size_t lo = 0; lo < n; lo += kBlock) {
        const auto first = items.begin() + static_cast<std::ptrdiff_t>(lo);
        std::stable_sort(first, first + static_cast<std::ptrdiff_t>(std::min(kBlock, n - lo)), less);
        if (stop()) return;
    }
    (void)value_order_detail::merge_sorted_runs(items, kBlock, less, stop);
}

template <typename T, typename Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
    stable_merge_sort(items, less, [] { return false; });
}

// The first `keep` of the indices 0..n-1 in stable order: a sorted buffer of at most `keep` indices, each
// new index inserted after every index that is not greater (so ties keep index order). With a strict weak
// order this is exactly the head of the stable sort.
template <typename Less>
std::vector<std::size_t> first_in_stable_order(std::size_t n, std::size_t keep, Less less) {
    std::vector<std::size_t> top;
    if (keep == 0) return top;
    top.reserve(keep + 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (top.size() == keep && !less(i, top.back())) continue;
        std::size_t lo = 0, hi = top.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (less(i, top[mid])) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        top.insert(top.begin() + static_cast<std::ptrdiff_t>(lo), i);
        if (top.size() > keep) top.pop_back();
    }
    return top;
}

// Kinds among which the value order is a strict weak order.
inline bool plain_order_kind(const Value& v) noexcept {
    switch (v.kind()) {
        case ValueKind::Null:
        case ValueKind::Bool:
        case ValueKind::Integer:
        case ValueKind::Float:
        case ValueKind::String:
            return true;
        default:
            return false;
    }
}

}  // namespace pelmanor
