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

namespace value_order_detail {

// The best `keep` (>= 1) of the n elements `take(i)` gives, in order, under `less`, a strict total order.
// The elements are taken in blocks of at least `keep`: each block joins the head kept so far and the best
// `keep` of both stay (unordered, the worst last); while the head is full, an element not before its
// worst cannot enter and is passed over after one comparison. The head is sorted at the end. `stop()` is
// asked after every block and while the head is sorted; false once it answered true (the head is then
// unspecified).
template <typename T, typename Less, typename Stop, typename Take>
bool select_head(std::vector<T>& head, std::size_t n, std::size_t keep, Less less, Stop stop, Take take) {
    const std::size_t block = std::max(std::size_t{1} << 16, keep);
    head.clear();
    head.reserve(std::min(n, keep + block));
    for (std::size_t lo = 0; lo < n; lo += block) {
        const std::size_t hi = std::min(n, lo + block);
        if (head.size() == keep) {
            const T worst = head.back();
            for (std::size_t i = lo; i < hi; ++i) {
                T item = take(i);
                if (less(item, worst)) head.push_back(std::move(item));
            }
        } else {
            for (std::size_t i = lo; i < hi; ++i) head.push_back(take(i));
        }
        if (head.size() >= keep) {
            // Also when exactly full: the worst goes last.
            const auto last = head.begin() + static_cast<std::ptrdiff_t>(keep - 1);
            std::nth_element(head.begin(), last, head.end(), less);
            head.resize(keep);
        }
        if (stop()) return false;
    }
    bool stopped = false;
    stable_sort_stoppable(head, less, [&] { return stopped = stop(); });
    return !stopped;
}

}  // namespace value_order_detail

// The first `keep` elements of `items` in order, the rest dropped, for a `less` that is a strict total order
// (ties broken by the caller), which makes the head the one std::partial_sort gives. `stop()` is asked
// after every block of at least 65536 elements (or `keep`); once it answers true the selection gives up,
// leaving `items` unspecified.
template <typename T, typename Less, typename Stop>
void first_sorted_stoppable(std::vector<T>& items, std::size_t keep, Less less, Stop stop) {
    const std::size_t n = items.size();
    if (keep >= n) {
        stable_sort_stoppable(items, less, stop);
        return;
    }
    std::vector<T> head;
    if (keep > 0) {
        value_order_detail::select_head(head, n, keep, less, stop, [&](std::size_t i) { return std::move(items[i]); });
    }
    items = std::move(head);
}

template <typename T, typename Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
    stable_merge_sort(items, less, [] { return false; });
}

// The first `keep` of the indices 0..n-1 in stable order, for a `less` that is a strict weak order: ties
// are broken by index, which makes the order a total one whose head is exactly the head of the stable
// sort. `stop()` is asked after every block of at least 65536 indices (or `keep`); once it answers true
// the selection gives up and returns what it has, which the caller throws away.
template <typename Less, typename Stop>
std::vector<std::size_t> first_in_stable_order(std::size_t n, std::size_t keep, Less less, Stop stop) {
    std::vector<std::size_t> top;
    if (keep == 0 || n == 0) return top;
    const auto before = [&](std::size_t a, std::size_t b) { return less(a, b) || (!less(b, a) && a < b); };
    value_order_detail::select_head(top, n, std::min(keep, n), before, stop, [](std::size_t i) { return i; });
    return top;
}

template <typename Less>
std::vector<std::size_t> first_in_stable_order(std::size_t n, std::size_t keep, Less less) {
    return first_in_stable_order(n, keep, less, [] { return false; });
}

// Per value of `n` (`key(i)`, all of kinds in a plain order, see plain_order_kind): whether it may be among the
// first `keep` in the value order (descending unless `ascending`) however ties are broken, which is when it
// does not come after the `keep`th of them.
template <typename Key>
std::vector<bool> within_first(std::size_t n, std::size_t keep, bool ascending, Key key) {
    std::vector<bool> within(n, true);
    if (keep >= n) return within;
    if (keep == 0) return std::vector<bool>(n, false);
    const Ordering ahead = ascending ? Ordering::Less : Ordering::Greater;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep - 1), order.end(),
                     [&](std::size_t a, std::size_t b) { return compare_for_order(key(a), key(b)) == ahead; });
    const Value& last = key(order[keep - 1]);
    for (std::size_t i = 0; i < n; ++i) within[i] = compare_for_order(last, key(i)) != ahead;
    return within;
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
