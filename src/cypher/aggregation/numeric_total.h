#pragma once
// The running total behind sum and avg, shared by every aggregation path so that all of them answer alike
// whatever the order of the values and however the parts of a parallel run split them. Integers are summed
// exactly in 128 bits; floats are summed exactly too (see ExactSum). Once a Float is seen the answer is the
// exact sum of every value, integers included, rounded once to a double. An integer sum that does not fit
// 64 bits fails with the Type error "long overflow". The average is that total (the exact integer total
// when no Float was seen) divided by the number of values.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "core/util/exact_sum.h"
#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

struct NumericTotal {
    __int128 int_total = 0;
    ExactSum float_total;  // the Float values alone
    std::uint64_t count = 0;
    bool is_float = false;

    void add_integer(std::int64_t i) noexcept {
        int_total += i;
        ++count;
    }
    // Adds i `times` times over.
    void add_integer_times(std::int64_t i, std::uint64_t times) noexcept {
        int_total += static_cast<__int128>(i) * static_cast<__int128>(times);
        count += times;
    }
    void add_float(double d) {
        float_total.add(d);
        is_float = true;
        ++count;
    }
    // Adds d `times` times over, as the exact product d * times. False, with nothing added, where that
    // product does not split exactly into two doubles (beyond the largest double, among the least ones, or
    // more than 2^53 times).
    bool add_float_times(double d, std::uint64_t times) {
        if (times == 0) return true;
        if (times > (std::uint64_t{1} << 53)) return false;
        const auto t = static_cast<double>(times);
        const double hi = d * t;
        if (std::isfinite(d)) {
            if (!std::isfinite(hi) || (hi != 0.0 && std::fabs(hi) < 0x1p-960)) return false;
            float_total.add(hi);
            float_total.add(std::fma(d, t, -hi));
        } else {
            float_total.add(d);
        }
        is_float = true;
        count += times;
        return true;
    }
    // Adds the total of other values, in any order.
    void merge(const NumericTotal& other) {
        int_total += other.int_total;
        float_total.merge(other.float_total);
        count += other.count;
        is_float = is_float || other.is_float;
    }

    CypherResult<Value> sum() const {
        if (is_float) return Value::floating(float_total.value(int_total));
        if (int_total > std::numeric_limits<std::int64_t>::max() ||
            int_total < std::numeric_limits<std::int64_t>::min())
            return cypher_fail(CypherError::type("long overflow"));
        return Value::integer(static_cast<std::int64_t>(int_total));
    }
    Value average() const {
        if (count == 0) return Value();
        const double total = is_float ? float_total.value(int_total) : static_cast<double>(int_total);
        return Value::floating(total / static_cast<double>(count));
    }
};

// What merging a later part's running total into an earlier one's settles before any adding: the first
// failure in order (a value that is no number) stays and ends the adding, and a side without numbers takes
// the other's total. True when that settled the merge; the adding is the caller's otherwise.
template <typename Failure>
bool merge_settled(NumericTotal& into, std::optional<Failure>& into_failed, const NumericTotal& later,
                   std::optional<Failure>& later_failed) {
    if (into_failed) return true;
    if (later_failed) {
        into_failed = std::move(later_failed);
        return true;
    }
    if (later.count == 0) return true;
    if (into.count == 0) {
        into = later;
        return true;
    }
    return false;
}

}  // namespace pelmanor
