// Set operations, reshaping and positional edits of lists.

#include "extended/functions/coll_reshape.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cypher/functions/list_routines.h"
#include "cypher/value/value_equality.h"

namespace pelmanor {

namespace {

Value pair_of(const Value& a, const Value& b) { return Value::list(Value::List{a, b}); }

// A position argument clamped into 0..n.
std::size_t clamp_position(std::int64_t index, std::size_t n) noexcept {
    // Negative indexes must be caught before the unsigned cast, which would turn them into huge
    // numbers and so into the end of the list. The result may be n itself, the position just after
    // the last element.
    if (index <= 0) return 0;
    return static_cast<std::uint64_t>(index) >= n ? n : static_cast<std::size_t>(index);
}

// The elements of `from` that equal no element of `other`, appended to `out`.
void append_absent(Value::List& out, std::span<const Value> from, std::span<const Value> other) {
    // Keeps the order and the repeats of `from`: [1, 1, 2] without [2] appends 1 twice. Callers
    // that want single values pass distinct ones.
    for (const Value& v : from)
        if (!contains_equal(other, v)) out.push_back(v);
}

// The number of values the combinations of n elements with sizes lo..hi hold (each combination is a list
// plus its elements, each element holding at most `weight` values), or none once it passes the limit.
std::optional<std::uint64_t> combination_values(std::uint64_t n, std::uint64_t lo, std::uint64_t hi,
                                                std::uint64_t weight) {
    std::uint64_t total = 0;
    for (std::uint64_t k = lo; k <= hi; ++k) {
        // C(n, k) built up one factor at a time; every partial product is itself a binomial coefficient.
        std::uint64_t c = 1;
        // C(n, k) equals C(n, n - k), so the smaller of the two saves steps. The caller must keep
        // hi at or below n, or n - k would wrap.
        const std::uint64_t kk = std::min(k, n - k);
        for (std::uint64_t i = 1; i <= kk; ++i) {
            // For C(5, 2) the steps are 1 * 4 / 1 = 4 and 4 * 5 / 2 = 10; multiplying before
            // dividing keeps the division exact. The product can exceed 64 bits, hence the wider
            // type.
            const unsigned __int128 next = static_cast<unsigned __int128>(c) * (n - kk + i) / i;
            // The partial products do not shrink as i grows, so once one passes the limit the
            // final coefficient would too.
            if (next > kApocMaxBuiltValues) return std::nullopt;
            c = static_cast<std::uint64_t>(next);
        }
        // One value for the list itself plus k elements of the given weight: 10 pairs of plain
        // values hold 10 * (1 + 2) = 30.
        const unsigned __int128 values = static_cast<unsigned __int128>(c) * (1 + static_cast<unsigned __int128>(k) * weight);
        // Capping at one above the limit lets the value fit 64 bits again while still failing the
        // check that follows.
        total += static_cast<std::uint64_t>(std::min<unsigned __int128>(values, kApocMaxBuiltValues + 1));
        if (total > kApocMaxBuiltValues) return std::nullopt;
    }
    return total;
}

}  // namespace

CypherResult<Value> apoc_coll_toset(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    return Value::list(distinct_values(**list));
}

CypherResult<Value> apoc_coll_union(ApocArgs args, int distinct) {
    const auto lists = apoc_two_lists(args);
    if (!lists) return Value();
    Value::List all;
    all.reserve(lists->first->size() + lists->second->size());
    extend_values_cloned(all, *lists->first);
    extend_values_cloned(all, *lists->second);
    // Duplicates are removed after joining, so a value found in both lists is also kept once.
    if (distinct != 0) return Value::list(distinct_values(all));
    return Value::list(std::move(all));
}

// With distinct set the first list is reduced before the comparison: [1, 1, 2] minus [2] gives
// [1], and without it [1, 1].
CypherResult<Value> apoc_coll_subtract(ApocArgs args, int distinct) {
    const auto lists = apoc_two_lists(args);
    if (!lists) return Value();
    Value::List out;
    if (distinct != 0) {
        append_absent(out, distinct_values(*lists->first), *lists->second);
    } else {
        append_absent(out, *lists->first, *lists->second);
    }
    return Value::list(std::move(out));
}

// Two one-sided differences, the first list's part in front: [1, 1, 2] and [2, 3] give [1, 3].
CypherResult<Value> apoc_coll_disjunction(ApocArgs args, int) {
    const auto lists = apoc_two_lists(args);
    if (!lists) return Value();
    Value::List out;
    append_absent(out, distinct_values(*lists->first), *lists->second);
    append_absent(out, distinct_values(*lists->second), *lists->first);
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_intersection(ApocArgs args, int) {
    const auto lists = apoc_two_lists(args);
    if (!lists) return Value();
    Value::List out;
    // Walking the distinct values of the first list keeps repeats in either list out of the
    // answer: [1, 1, 2, 3] and [1, 3, 3] give [1, 3]. The membership test runs before the value is
    // moved.
    for (Value& v : distinct_values(*lists->first))
        if (contains_equal(*lists->second, v)) out.push_back(std::move(v));
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_zip(ApocArgs args, int) {
    const auto lists = apoc_two_lists(args);
    if (!lists) return Value();
    static const Value kNull;
    const Value::List& a = *lists->first;
    const Value::List& b = *lists->second;
    Value::List out;
    out.reserve(a.size());
    // The first list sets the length. A shorter second list is filled up with Null, and the
    // surplus of a longer one is dropped.
    for (std::size_t i = 0; i < a.size(); ++i) out.push_back(pair_of(a[i], i < b.size() ? b[i] : kNull));
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_flatten(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::List out;
    for (const Value& e : **list) {
        // Opens one level: [1, [2, [3]]] becomes [1, 2, [3]], and an empty inner list adds
        // nothing.
        if (e.is(ValueKind::List)) {
            extend_values_cloned(out, e.as_list());
        } else {
            out.push_back(e);
        }
    }
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_pairs(ApocArgs args, int no_tail) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const Value::List& l = **list;
    static const Value kNull;
    Value::List out;
    for (std::size_t i = 0; i < l.size(); ++i) {
        // Written as i + 1 < size because size - 1 would wrap for an empty list. [1, 2, 3] gives
        // [1, 2], [2, 3] and, unless no_tail is set, [3, Null]; a single element with no_tail set
        // gives an empty list.
        if (i + 1 < l.size()) {
            out.push_back(pair_of(l[i], l[i + 1]));
        } else if (no_tail == 0) {
            out.push_back(pair_of(l[i], kNull));
        }
    }
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_pairwithoffset(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const std::int64_t offset = apoc_integer_arg(args, 1, 1);
    const Value::List& l = **list;
    const auto n = static_cast<std::int64_t>(l.size());
    static const Value kNull;
    Value::List out;
    out.reserve(l.size());
    for (std::int64_t i = 0; i < n; ++i) {
        // Compared without forming i + offset, which could overflow for an extreme offset.
        const bool inside = offset >= -i && offset < n - i;
        // The sum i + offset is formed just when it is known to lie in the list. For [10, 20, 30]
        // and offset -1 the partners are Null, 10, 20; for offset 2 they are 30, Null, Null.
        out.push_back(pair_of(l[static_cast<std::size_t>(i)], inside ? l[static_cast<std::size_t>(i + offset)] : kNull));
    }
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_split(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const Value& separator = apoc_arg_or_null(args, 1);
    Value::List out, segment;
    for (const Value& e : **list) {
        // Separators are dropped, and those at the start or side by side leave no empty segments:
        // splitting [0, 1, 0, 0, 2] at 0 gives [[1], [2]].
        if (value_equals(e, separator)) {
            if (!segment.empty()) out.push_back(Value::list(std::move(segment)));
            // A moved-from list has no guaranteed contents, so the next segment starts from a
            // fresh one.
            segment = Value::List();
        } else {
            segment.push_back(e);
        }
    }
    // The last segment has no separator after it to close it, so it is added here.
    if (!segment.empty()) out.push_back(Value::list(std::move(segment)));
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_partition(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    // At least 1, because a size of 0 would leave lo where it is and the loop would not end.
    const std::int64_t size = std::max<std::int64_t>(apoc_integer_arg(args, 1, 1), 1);
    const Value::List& l = **list;
    Value::List out;
    for (std::size_t lo = 0; lo < l.size();) {
        // Comparing with the remaining length avoids overflow in lo + size. Five elements in parts
        // of 2 end at 2, 4 and 5, so the last part is shorter.
        const std::size_t hi = static_cast<std::uint64_t>(size) >= l.size() - lo ? l.size() : lo + static_cast<std::size_t>(size);
        out.push_back(Value::list(Value::List(l.begin() + static_cast<std::ptrdiff_t>(lo), l.begin() + static_cast<std::ptrdiff_t>(hi))));
        lo = hi;
    }
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_combinations(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const Value::List& l = **list;
    const std::int64_t minimum = std::max<std::int64_t>(apoc_integer_arg(args, 1, 1), 0);
    const auto max_arg = apoc_integer_of(apoc_arg(args, 2));
    // A missing or negative maximum falls back to the minimum, so combinations of one size are
    // built.
    const std::int64_t maximum = max_arg && *max_arg >= 0 ? *max_arg : minimum;
    const std::uint64_t n = l.size();
    // Sizes above n have no combinations, and the cap also keeps n - k from wrapping here and in
    // combination_values.
    const std::uint64_t upper = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(maximum));
    // Size 0 produces nothing, so the sizes start at 1.
    const std::uint64_t lower = std::max<std::uint64_t>(static_cast<std::uint64_t>(minimum), 1);
    if (lower > upper) return Value::list({});
    const std::uint64_t weight = max_values_in(l);
    // The total is worked out before anything is built, because the number of combinations can
    // explode even for a short list.
    const auto total = combination_values(n, lower, upper, weight);
    if (!total) return cypher_fail(apoc_size_error("apoc.coll.combinations"));
    Value::List out;
    std::vector<std::size_t> pos;
    for (std::uint64_t k = lower; k <= upper; ++k) {
        pos.resize(k);
        // The positions are kept strictly increasing, starting from the first k indexes, so no
        // combination repeats with its positions in another order.
        for (std::size_t i = 0; i < k; ++i) pos[i] = i;
        while (true) {
            // Asked before each combination; when it reports a stop, the partial list is dropped
            // and the answer is Null.
            if (long_work_stopped(k)) return Value();
            Value::List combo;
            combo.reserve(k);
            for (std::size_t p : pos) combo.push_back(l[p]);
            out.push_back(Value::list(std::move(combo)));
            // Advance the rightmost position that can still move, and reset the ones after it.
            std::size_t i = k;
            while (i > 0 && pos[i - 1] == n - k + (i - 1)) --i;
            // Every position has reached its highest index, so this size is finished. With n = 3
            // and k = 2 the positions run 01, 02, 12: at 02 the right one is at its top, so the
            // left one moves to 1 and the right one restarts at 2.
            if (i == 0) break;
            ++pos[i - 1];
            // The positions after the moved one take the next consecutive indexes, the lowest that
            // keep them increasing.
            for (std::size_t j = i; j < k; ++j) pos[j] = pos[j - 1] + 1;
        }
    }
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_remove(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const Value::List& l = **list;
    const std::int64_t index = apoc_integer_arg(args, 1, -1);
    const std::int64_t length = std::max<std::int64_t>(apoc_integer_arg(args, 2, 1), 0);
    Value::List out = l;
    // A negative index or one past the end, and so a missing one, leaves the list unchanged;
    // negative indexes do not count from the end.
    if (index >= 0 && static_cast<std::uint64_t>(index) < l.size()) {
        const auto from = static_cast<std::size_t>(index);
        // A length beyond the end stops at the end: index 2 and length 9 on [1, 2, 3, 4] leave [1,
        // 2]. Length 0 removes nothing.
        const std::size_t to = static_cast<std::uint64_t>(length) >= l.size() - from ? l.size() : from + static_cast<std::size_t>(length);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_set(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const std::int64_t index = apoc_integer_arg(args, 1, -1);
    Value::List out = **list;
    // Replaces an existing element and does not append: an index equal to the size changes
    // nothing.
    if (index >= 0 && static_cast<std::uint64_t>(index) < out.size())
        out[static_cast<std::size_t>(index)] = apoc_arg_or_null(args, 2);
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_insert(ApocArgs args, int) {
    if (args.empty()) return Value();
    const std::int64_t index = apoc_integer_arg(args, 1, 0);
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::List out = **list;
    // Unlike apoc_coll_set, an index outside the list is pulled to the nearest end: on [1, 2],
    // index 9 appends and index -3 puts the value in front.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(clamp_position(index, out.size())), apoc_arg_or_null(args, 2));
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_insertall(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::List out = **list;
    const std::size_t at = clamp_position(apoc_integer_arg(args, 1, 0), out.size());
    const Value* values = apoc_arg(args, 2);
    if (values == nullptr) return Value::list(std::move(out));
    // The elements of a List are spliced in separately, while a value of another kind goes in as
    // one element.
    if (values->is(ValueKind::List)) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), values->as_list().begin(), values->as_list().end());
    } else {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), *values);
    }
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_fill(ApocArgs args, int) {
    // The first argument is the value to repeat, not a list, so Null is an ordinary input here:
    // three copies give [Null, Null, Null].
    const Value& value = apoc_arg_or_null(args, 0);
    const std::int64_t count = std::max<std::int64_t>(apoc_integer_arg(args, 1, 0), 0);
    const auto copies = static_cast<std::uint64_t>(count);
    // Checked before allocating, and it weighs the number of copies together with the values
    // inside one copy, so a modest count of a large nested value can also fail.
    if (!within_value_limit(copies, values_in(value, kApocMaxBuiltValues + 1)))
        return cypher_fail(apoc_size_error("apoc.coll.fill"));
    return Value::list(Value::List(static_cast<std::size_t>(count), value));
}

CypherResult<Value> apoc_coll_reverse(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    return Value::list(reverse_values_cloned(**list));
}

CypherResult<Value> apoc_coll_dropduplicateneighbors(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::List out;
    // Compares with the last element kept, so runs collapse but later returns of a value stay: [1,
    // 1, 2, 1] gives [1, 2, 1].
    for (const Value& e : **list)
        if (out.empty() || !value_equals(out.back(), e)) out.push_back(e);
    return Value::list(std::move(out));
}

}  // namespace pelmanor
