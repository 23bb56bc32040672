// List functions: sizes, the first, last and remaining elements, integer ranges, and the coll. functions
// that sort, search, deduplicate, flatten, insert into and remove from lists.

#include <limits>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/exec/deadline.h"
#include "cypher/functions/list_routines.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_order.h"

namespace pelmanor {

// Builds and searches lists in two layers: helpers that work on spans of values, and function
// bodies that check kinds, call the helpers and wrap the results. Argument lists are left
// unchanged, as edits are made on a new list. Except for fn_range, which takes Integers alone, a
// Null first argument gives Null. Sorting and extremes use compare_for_order, while
// distinct_values and fn_coll_index_of use two different equality functions. Long work is bounded
// in fn_range by a length limit and the query deadline, and in distinct_values by the thread's
// work counter, whose error the caller has to collect.
Value::List reverse_values_cloned(std::span<const Value> values) {
    Value::List out;
    out.reserve(values.size());
    for (std::size_t i = values.size(); i-- > 0;) out.push_back(values[i]);
    return out;
}

Value::List distinct_values(std::span<const Value> values) {
    Value::List kept;
    for (const Value& e : values) {
        // An element may be compared with every kept value, so that number is counted as work; the
        // added 1 makes the first element count too. Stopping here returns a partial list, so
        // callers must ask take_long_work_error before using it.
        if (long_work_stopped(kept.size() + 1)) break;
        bool seen = false;
        for (const Value& k : kept) {
            // The value already kept wins: [1, 1.0, 2] gives [1, 2].
            if (value_equals(k, e)) {
                seen = true;
                break;
            }
        }
        if (!seen) kept.push_back(e);
    }
    return kept;
}

Value::List sorted_values_cloned(std::span<const Value> values) {
    Value::List out(values.begin(), values.end());
    // The comparison is true for Less alone. Answering true for equal values would break the
    // strict order a stable sort relies on.
    stable_merge_sort(out, [](const Value& a, const Value& b) { return compare_for_order(a, b) == Ordering::Less; });
    return out;
}

const Value* extreme_value(std::span<const Value> values, bool minimum) noexcept {
    const Ordering better = minimum ? Ordering::Less : Ordering::Greater;
    const Value* best = nullptr;
    for (const Value& e : values) {
        if (e.is_null()) continue;
        // The result points into values, so it must not outlive them. Demanding strictly better
        // keeps the earliest of equal candidates: for the minimum of [3, null, 1, 1], best moves
        // from 3 to the first 1 and stays there.
        if (best == nullptr || compare_for_order(e, *best) == better) best = &e;
    }
    return best;
}

void extend_values_cloned(Value::List& list, std::span<const Value> values) {
    // The span must not view the list itself, because reserving may move the elements and leave
    // the span dangling.
    list.reserve(list.size() + values.size());
    list.insert(list.end(), values.begin(), values.end());
}

namespace {

std::unexpected<CypherError> requires_list(std::string_view name, const Value& v) {
    return type_failure("{}() requires a list, got {}", name, value_type_name(v));
}

}  // namespace

CypherResult<Value> fn_size(std::string_view, Args args) {
    const Value& v = args[0];
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::String: return Value::integer(static_cast<std::int64_t>(v.as_string().size()));
        case ValueKind::List: return Value::integer(static_cast<std::int64_t>(v.as_list().size()));
        case ValueKind::Bytes: return Value::integer(static_cast<std::int64_t>(v.as_bytes().size()));
        // A path is measured by its relationships: three nodes joined by two edges give 2.
        case ValueKind::Path: return Value::integer(static_cast<std::int64_t>(v.as_path().edges.size()));
        default: return type_failure("size()/length() requires a string, list, or path, got {}", value_type_name(v));
    }
}

CypherResult<Value> fn_is_empty(std::string_view, Args args) {
    const Value& v = args[0];
    // The accepted kinds differ from fn_size: a Map is allowed here, while Bytes and Path are
    // refused.
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::String: return Value::boolean(v.as_string().empty());
        case ValueKind::List: return Value::boolean(v.as_list().empty());
        case ValueKind::Map: return Value::boolean(v.as_map().empty());
        default: return type_failure("isEmpty() requires STRING / LIST / MAP, got {}", value_type_name(v));
    }
}

CypherResult<Value> fn_head_last(std::string_view name, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List)) return type_failure("{}() requires a list", name);
    const Value::List& l = v.as_list();
    // An empty list gives Null instead of an error, and the test is needed because front() and
    // back() are undefined on an empty list. A Null element therefore looks the same to the query
    // as an empty list.
    if (l.empty()) return Value();
    return name == "head" ? l.front() : l.back();
}

CypherResult<Value> fn_tail(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List)) return type_failure("tail() requires a list");
    const Value::List& l = v.as_list();
    // Without this test begin() + 1 would pass the end of an empty list.
    if (l.empty()) return Value::list({});
    return Value::list(Value::List(l.begin() + 1, l.end()));
}

CypherResult<Value> fn_range(std::string_view, Args args) {
    // Null is not an Integer, so a Null argument fails here instead of giving Null.
    for (const Value& a : args)
        if (!a.is(ValueKind::Integer)) return type_failure("range() requires integer arguments");
    const std::int64_t start = args[0].as_int();
    const std::int64_t end = args[1].as_int();
    const std::int64_t step = args.size() == 3 ? args[2].as_int() : 1;
    if (step == 0) return type_failure("range() step cannot be zero");
    // A step that leads away from the end gives an empty list. Past this point the distance from
    // start to end, taken in the direction of the step, is zero or more; equal bounds go on and
    // give one element.
    if ((step > 0 && start > end) || (step < 0 && start < end)) return Value::list({});
    // The count, computed without overflow: |end - start| / |step| + 1.
    const auto span = step > 0 ? static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start)
                               : static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(end);
    // Negating in unsigned arithmetic also works for the smallest Integer, which has no positive
    // signed counterpart. A step of -2 gives a stride of 2.
    const std::uint64_t stride = step > 0 ? static_cast<std::uint64_t>(step) : 0u - static_cast<std::uint64_t>(step);
    const std::uint64_t count = span / stride + 1;
    // The limit is tested before memory is reserved, so an oversized request costs no allocation.
    // Both bounds are inclusive: range(1, 10, 3) has span 9 and stride 3, hence the 4 elements 1,
    // 4, 7 and 10.
    if (count > kMaxBuiltListLength)
        return type_failure("range() would produce {} elements, more than the limit of {}", count, kMaxBuiltListLength);
    Value::List out;
    out.reserve(static_cast<std::size_t>(count));
    // Every value start + k * step for k < count lies between start and end, so none overflows.
    std::uint64_t at = static_cast<std::uint64_t>(start);
    for (std::uint64_t k = 0; k < count; ++k) {
        // True when the low 16 bits of k are all set, so the deadline is checked once per 65536
        // elements, first at k = 65535.
        if ((k & 0xFFFF) == 0xFFFF) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        out.push_back(Value::integer(static_cast<std::int64_t>(at)));
        // A negative step wraps around and so subtracts. Unsigned arithmetic also keeps the unused
        // addition after the last element defined when that element is near the limit of an
        // Integer.
        at += static_cast<std::uint64_t>(step);
    }
    return Value::list(std::move(out));
}

CypherResult<Value> fn_coll_sort(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List)) return requires_list("coll.sort", v);
    return Value::list(sorted_values_cloned(v.as_list()));
}

CypherResult<Value> fn_coll_min_max(std::string_view name, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List)) return requires_list(name, v);
    const Value* best = extreme_value(v.as_list(), name == "coll.min");
    // A null pointer means that the list is empty or holds nothing but Nulls. Otherwise the value
    // is copied, since best points into the argument.
    return best == nullptr ? Value() : *best;
}

CypherResult<Value> fn_coll_flatten(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List)) return requires_list("coll.flatten", v);
    Value::List out;
    out.reserve(v.as_list().size());
    for (const Value& e : v.as_list()) {
        // One level is opened and deeper lists stay whole: [1, [2, [3]]] gives [1, 2, [3]].
        if (e.is(ValueKind::List))
            extend_values_cloned(out, e.as_list());
        else
            out.push_back(e);
    }
    return Value::list(std::move(out));
}

CypherResult<Value> fn_coll_index_of(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List)) return requires_list("coll.indexOf", v);
    const Value::List& l = v.as_list();
    for (std::size_t i = 0; i < l.size(); ++i)
        if (value_equals_full(l[i], args[1])) return Value::integer(static_cast<std::int64_t>(i));
    return Value::integer(-1);
}

CypherResult<Value> fn_coll_distinct(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List)) return requires_list("coll.distinct", v);
    Value::List out = distinct_values(v.as_list());
    // distinct_values cannot report an error itself, so without this step a partial list would
    // pass for a complete result.
    if (auto stopped = take_long_work_error()) return cypher_fail(std::move(*stopped));
    return Value::list(std::move(out));
}

CypherResult<Value> fn_coll_insert(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List) || !args[1].is(ValueKind::Integer))
        return type_failure("coll.insert() requires (list, integer, value)");
    Value::List out;
    const Value::List& l = v.as_list();
    out.reserve(l.size() + 1);
    const std::int64_t index = args[1].as_int();
    // An index out of range is clamped: a negative one inserts at the front, and index 9 in a list
    // of 3 becomes 3 and appends. The sign is tested first because the cast would turn a negative
    // index into a huge one.
    const std::size_t at = index < 0 ? 0 : std::min(l.size(), static_cast<std::size_t>(index));
    out.insert(out.end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(at));
    out.push_back(args[2]);
    out.insert(out.end(), l.begin() + static_cast<std::ptrdiff_t>(at), l.end());
    return Value::list(std::move(out));
}

CypherResult<Value> fn_coll_remove(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List) || !args[1].is(ValueKind::Integer))
        return type_failure("coll.remove() requires (list, integer [, integer])");
    Value::List out = v.as_list();
    std::int64_t count = 1;
    // A negative count becomes 0 and removes nothing; the later cast to size_t would otherwise
    // make it huge.
    if (args.size() == 3 && args[2].is(ValueKind::Integer)) count = std::max<std::int64_t>(args[2].as_int(), 0);
    const std::int64_t index = args[1].as_int();
    // An index outside the list returns the list unchanged. It also guarantees from < out.size(),
    // so the subtraction below cannot wrap.
    if (index < 0 || static_cast<std::uint64_t>(index) >= out.size()) return Value::list(std::move(out));
    const auto from = static_cast<std::size_t>(index);
    // The count is capped by what remains, which avoids overflow in from + count. For [1, 2, 3, 4]
    // with index 2 and count 5, to is 2 + 2 = 4 and [1, 2] is left.
    const std::size_t to = from + std::min(static_cast<std::size_t>(count), out.size() - from);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(to));
    return Value::list(std::move(out));
}

}  // namespace pelmanor
