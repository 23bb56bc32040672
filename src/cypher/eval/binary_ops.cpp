// Arithmetic, concatenation, exclusive or and comparison of evaluated values.

#include "cypher/eval/binary_ops.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "cypher/eval/temporal_ops.h"
#include "cypher/exec/deadline.h"
#include "cypher/functions/builtin_dispatch.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// The one dividend whose quotient by -1 does not fit: it would be 2^63, one above the largest
// value. div and mod test for it before dividing, since the operation is undefined in C++.
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

bool is_number(const Value& v) { return v.is(ValueKind::Integer) || v.is(ValueKind::Float); }

// Expects an Integer or Float. Integers beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
double as_double(const Value& v) {
    return v.is(ValueKind::Integer) ? static_cast<double>(v.as_int()) : v.as_float();
}

// The kinds that join onto a string with "+". Keep it in step with append_scalar_text, which
// appends nothing for a kind it does not know.
bool is_text_scalar(const Value& v) {
    return v.is(ValueKind::Bool) || v.is(ValueKind::Integer) || v.is(ValueKind::Float);
}

CypherError numeric_mismatch(const Value& l, const Value& r) {
    return CypherError::type(
        fmt::format("numeric operation on {} and {}", value_type_name(l), value_type_name(r)));
}

// Counted per thread and raised only by join_as_list. The in-place path of append_into leaves it
// alone, so the counter shows whether a join copied its left side.
thread_local std::uint64_t joined_elements_copied = 0;

// Lists joined: the left elements (or the left value), then the right elements (or the right value).
Value join_as_list(const Value& l, const Value& r) {
    Value::List out;
    // A value that is not a list counts as one element: [1, 2] joined with 3 has ln 2 and rn 1,
    // giving [1, 2, 3].
    const std::size_t ln = l.is(ValueKind::List) ? l.as_list().size() : 1;
    const std::size_t rn = r.is(ValueKind::List) ? r.as_list().size() : 1;
    joined_elements_copied += ln + rn;
    out.reserve(ln + rn);
    if (l.is(ValueKind::List))
        out.insert(out.end(), l.as_list().begin(), l.as_list().end());
    else
        out.push_back(l);
    if (r.is(ValueKind::List))
        out.insert(out.end(), r.as_list().begin(), r.as_list().end());
    else
        out.push_back(r);
    return Value::list(std::move(out));
}

// The order of the cases decides the meaning. Two integers stay exact and fail on overflow instead
// of wrapping; a mixed pair becomes a float, so 5 + 0.5 is 5.5. Text joins only strings, numbers
// and booleans, so "a" + [1] passes those cases and becomes the list ["a", 1]. Nulls are expected
// to be gone by now, as eval_binary_op answers them first.
CypherResult<Value> add(const Value& l, const Value& r) {
    const ValueKind lk = l.kind(), rk = r.kind();
    if (lk == ValueKind::Integer && rk == ValueKind::Integer) {
        std::int64_t out;
        if (__builtin_add_overflow(l.as_int(), r.as_int(), &out)) return cypher_fail(err_long_overflow());
        return Value::integer(out);
    }
    if (is_number(l) && is_number(r)) return Value::floating(as_double(l) + as_double(r));
    if (lk == ValueKind::String && (rk == ValueKind::String || is_text_scalar(r))) {
        std::string out = l.as_string();
        if (rk == ValueKind::String)
            out += r.as_string();
        else
            append_scalar_text(out, r);
        return Value::string(std::move(out));
    }
    if (rk == ValueKind::String && is_text_scalar(l)) {
        std::string out;
        append_scalar_text(out, l);
        out += r.as_string();
        return Value::string(std::move(out));
    }
    // A duration on either side goes to the temporal library; it refuses a list and every other
    // non-temporal value itself.
    if (rk == ValueKind::Duration) return temporal_add_duration(l, r.as_duration());
    if (lk == ValueKind::Duration) return temporal_add_duration(r, l.as_duration());
    if (lk == ValueKind::List || rk == ValueKind::List) return join_as_list(l, r);
    return cypher_fail(CypherError::type(
        fmt::format("cannot add {} and {}", value_type_name(l), value_type_name(r))));
}

CypherResult<Value> sub(const Value& l, const Value& r) {
    // Subtracting a duration is adding its negation, and the negation can itself fail. A duration
    // on the left needs a duration on the right; otherwise the call ends in the mismatch error.
    if (r.is(ValueKind::Duration)) {
        auto negated = negate_duration(r.as_duration());
        if (!negated) return cypher_fail(std::move(negated.error()));
        return temporal_add_duration(l, *negated);
    }
    if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer)) {
        std::int64_t out;
        if (__builtin_sub_overflow(l.as_int(), r.as_int(), &out)) return cypher_fail(err_long_overflow());
        return Value::integer(out);
    }
    if (is_number(l) && is_number(r)) return Value::floating(as_double(l) - as_double(r));
    return cypher_fail(numeric_mismatch(l, r));
}

CypherResult<Value> mul(const Value& l, const Value& r) {
    if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer)) {
        std::int64_t out;
        if (__builtin_mul_overflow(l.as_int(), r.as_int(), &out)) return cypher_fail(err_long_overflow());
        return Value::integer(out);
    }
    if (is_number(l) && is_number(r)) return Value::floating(as_double(l) * as_double(r));
    // Multiplication commutes, so both orders lead to the same call with the duration first and
    // the factor as a double.
    if (is_number(l) && r.is(ValueKind::Duration)) return duration_times(r.as_duration(), as_double(l));
    if (l.is(ValueKind::Duration) && is_number(r)) return duration_times(l.as_duration(), as_double(r));
    return cypher_fail(numeric_mismatch(l, r));
}

CypherResult<Value> div(const Value& l, const Value& r) {
    if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer)) {
        const std::int64_t a = l.as_int(), b = r.as_int();
        if (b == 0) return cypher_fail(CypherError::type("division by zero"));
        if (a == kMinInt && b == -1) return cypher_fail(err_integer_division_overflow());
        // Truncates toward zero: -7 / 2 is -3.
        return Value::integer(a / b);
    }
    // Only integer pairs refuse a zero divisor. As soon as one side is a float, IEEE rules apply
    // and 1.0 / 0 is infinity.
    if (is_number(l) && is_number(r)) return Value::floating(as_double(l) / as_double(r));
    if (l.is(ValueKind::Duration) && r.is(ValueKind::Integer)) {
        if (r.as_int() == 0) return cypher_fail(CypherError::type("division by zero"));
        return duration_over(l.as_duration(), static_cast<double>(r.as_int()));
    }
    if (l.is(ValueKind::Duration) && r.is(ValueKind::Float)) return duration_over(l.as_duration(), r.as_float());
    return cypher_fail(numeric_mismatch(l, r));
}

CypherResult<Value> mod(const Value& l, const Value& r) {
    if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer)) {
        const std::int64_t a = l.as_int(), b = r.as_int();
        if (b == 0) return cypher_fail(CypherError::type("modulo by zero"));
        if (a == kMinInt && b == -1) return cypher_fail(err_integer_modulo_overflow());
        // The result takes the sign of the dividend, -7 % 3 being -1. fmod below keeps the same
        // rule for floats: -7.5 by 2 gives -1.5, and a zero divisor gives NaN.
        return Value::integer(a % b);
    }
    if (is_number(l) && is_number(r)) return Value::floating(std::fmod(as_double(l), as_double(r)));
    return cypher_fail(numeric_mismatch(l, r));
}

CypherResult<Value> power(const Value& l, const Value& r) {
    if (!is_number(l)) return cypher_fail(err_cannot_exponentiate(value_type_name(l)));
    if (!is_number(r))
        return cypher_fail(err_cannot_exponentiate_by(value_type_name(r)));
    // The result is a float even for two integers: 2 to the power 3 is 8.0.
    return Value::floating(std::pow(as_double(l), as_double(r)));
}

// Stricter than add: numbers and booleans are not turned into text, and a single value is not
// taken as a list element.
CypherResult<Value> concat(const Value& l, const Value& r) {
    if (l.is(ValueKind::String) && r.is(ValueKind::String)) return Value::string(l.as_string() + r.as_string());
    if (l.is(ValueKind::List) && r.is(ValueKind::List)) return join_as_list(l, r);
    return cypher_fail(CypherError::type(fmt::format("`||` requires two STRING or two LIST operands; got {} and {}",
                                                     value_type_name(l), value_type_name(r))));
}

// Anything but the boolean false counts as true, null included, so callers must deal with null
// first.
bool counts_true(const Value& v) { return !v.is(ValueKind::Bool) || v.as_bool(); }

// Which kinds the ordering comparisons relate: values of different classes have no order.
int comparability_class(ValueKind k) {
    switch (k) {
        case ValueKind::Integer:
        case ValueKind::Float: return 0;
        case ValueKind::String: return 1;
        case ValueKind::Bool: return 2;
        case ValueKind::List: return 3;
        case ValueKind::Date: return 4;
        case ValueKind::LocalTime: return 5;
        case ValueKind::Time: return 6;
        case ValueKind::LocalDateTime: return 7;
        case ValueKind::DateTime: return 8;
        case ValueKind::Duration: return 9;
        case ValueKind::Map: return 10;
        case ValueKind::Node:
        case ValueKind::NodeRef: return 11;
        case ValueKind::Edge:
        case ValueKind::EdgeRef: return 12;
        case ValueKind::Path:
        case ValueKind::Bytes: return 13;
        case ValueKind::Null: break;
    }
    return -1;
}

// c is a three-way result of which only the sign counts. Eq and Neq do not belong here and give
// false; compare_values answers them itself.
bool order_holds(ComparisonKind op, int c) {
    switch (op) {
        case ComparisonKind::Lt: return c < 0;
        case ComparisonKind::Lte: return c <= 0;
        case ComparisonKind::Gt: return c > 0;
        case ComparisonKind::Gte: return c >= 0;
        default: break;
    }
    return false;
}

template <typename T>
int three_way(T a, T b) {
    // Compares instead of subtracting, which could overflow for distant integers and would wrap
    // for the unsigned list sizes.
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool is_nan(const Value& v) { return v.is(ValueKind::Float) && std::isnan(v.as_float()); }

// Declared ahead because the two functions call each other for nested lists.
Value compare_lists(const Value::List& a, ComparisonKind op, const Value::List& b);

// An ordering comparison of two non-null values.
Value compare_ordered(const Value& l, ComparisonKind op, const Value& r) {
    if (l.is(ValueKind::List)) {
        // A list against anything else has no order, and the answer is null rather than false or
        // an error.
        if (!r.is(ValueKind::List)) return Value();
        return compare_lists(l.as_list(), op, r.as_list());
    }
    if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer))
        return Value::boolean(order_holds(op, three_way(l.as_int(), r.as_int())));
    // Comes before the NaN test, so NaN < "a" is null while NaN < 1 is false.
    if (comparability_class(l.kind()) != comparability_class(r.kind())) return Value();
    if (is_nan(l) || is_nan(r)) return Value::boolean(false);
    return Value::boolean(order_holds(op, static_cast<int>(compare_for_order(l, r))));
}

// Compares element by element, and the first pair that is comparable and unequal decides. [1,
// null, 3] < [1, 2, 4] skips the equal ones, notes the null and is settled by 3 < 4 as true.
Value compare_lists(const Value::List& a, ComparisonKind op, const Value::List& b) {
    const std::size_t n = std::min(a.size(), b.size());
    bool met_null = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Value& x = a[i];
        const Value& y = b[i];
        Value c = x.is_null() || y.is_null() ? Value() : compare_ordered(x, op, y);
        if (c.is_null()) {
            met_null = true;
            continue;
        }
        // c alone cannot tell a tie: for <= an equal pair gives true and would end the comparison
        // too early, so equality is asked separately.
        Value eq = values_equal(x, y);
        if (eq.is_null()) {
            met_null = true;
            continue;
        }
        if (eq.as_bool()) continue;
        return c;
    }
    // No pair decided. A null met on the way leaves the result open; otherwise the lengths decide,
    // so [1, 2] < [1, 2, 3] compares 2 with 3 and is true.
    if (met_null) return Value();
    return Value::boolean(order_holds(op, three_way(a.size(), b.size())));
}

}  // namespace

void append_scalar_text(std::string& out, const Value& v) {
    switch (v.kind()) {
        case ValueKind::Bool: out += v.as_bool() ? "true" : "false"; break;
        case ValueKind::Integer: out += fmt::format_int(v.as_int()).str(); break;
        case ValueKind::Float: out += float_plain_text(v.as_float()); break;
        default: break;
    }
}

Value logical_and(const Value& left, const Value& right) {
    // One false settles the result even beside a null, so this test has to precede the null test:
    // false AND null is false, true AND null is null. A value that is not a boolean acts as true.
    if ((left.is(ValueKind::Bool) && !left.as_bool()) || (right.is(ValueKind::Bool) && !right.as_bool()))
        return Value::boolean(false);
    if (left.is_null() || right.is_null()) return Value();
    return Value::boolean(true);
}

Value logical_or(const Value& left, const Value& right) {
    // The null tests come first because counts_true takes null for true. One true value settles
    // the result: true OR null is true, false OR null is null.
    if ((!left.is_null() && counts_true(left)) || (!right.is_null() && counts_true(right)))
        return Value::boolean(true);
    if (left.is_null() || right.is_null()) return Value();
    return Value::boolean(false);
}

CypherResult<Value> eval_binary_op(const Value& left, BinaryOpKind op, const Value& right) {
    // The evaluator runs AND and OR lazily; handed two values they follow the same three-valued tables.
    if (op == BinaryOpKind::And) return logical_and(left, right);
    if (op == BinaryOpKind::Or) return logical_or(left, right);
    // Placed after AND and OR, which can have an answer despite a null. For the other operators
    // null in gives null out, so their functions need no null case of their own.
    if (left.is_null() || right.is_null()) return Value();
    // Joining lists or texts touches every element of both.
    if (left.is(ValueKind::List) || right.is(ValueKind::List) || left.is(ValueKind::String)) {
        // Charged before the work starts, so a refusal returns its error before anything is
        // copied.
        if (auto ok = charge_work(value_work_units(left) + value_work_units(right)); !ok)
            return cypher_fail(std::move(ok.error()));
    }
    switch (op) {
        case BinaryOpKind::Add: return add(left, right);
        case BinaryOpKind::Sub: return sub(left, right);
        case BinaryOpKind::Mul: return mul(left, right);
        case BinaryOpKind::Div: return div(left, right);
        case BinaryOpKind::Mod: return mod(left, right);
        case BinaryOpKind::Pow: return power(left, right);
        case BinaryOpKind::Concat: return concat(left, right);
        case BinaryOpKind::Xor: return Value::boolean(counts_true(left) != counts_true(right));
        case BinaryOpKind::And:
        case BinaryOpKind::Or: break;
    }
    return Value();
}

// Gives the result of eval_binary_op but grows left in place where it can, so building a long list
// or text step by step does not copy what is already there. right is used up. When an error is
// returned, left keeps its value.
CypherResult<void> append_into(Value& left, BinaryOpKind op, Value&& right) {
    const bool add_or_concat = op == BinaryOpKind::Add || op == BinaryOpKind::Concat;
    // Appending touches the appended elements only.
    if (auto ok = charge_work(value_work_units(right)); !ok) return cypher_fail(std::move(ok.error()));
    // The conditions mirror add and concat and must change with them. A null, a duration added to
    // a list, or a single value under Concat goes on to the general path, which gives the proper
    // null or error.
    if (add_or_concat && left.is(ValueKind::List) && !right.is_null() &&
        (right.is(ValueKind::List) || (op == BinaryOpKind::Add && !right.is(ValueKind::Duration)))) {
        Value::List& out = left.mut_list();
        if (right.is(ValueKind::List)) {
            Value::List& tail = right.mut_list();
            // Moves the elements out of right; with [1] and [2, 3] only 2 and 3 are touched.
            out.insert(out.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
        } else {
            out.push_back(std::move(right));
        }
        return {};
    }
    if (add_or_concat && left.is(ValueKind::String) &&
        (right.is(ValueKind::String) || (op == BinaryOpKind::Add && is_text_scalar(right)))) {
        if (right.is(ValueKind::String))
            left.mut_string() += right.as_string();
        else
            append_scalar_text(left.mut_string(), right);
        return {};
    }
    // Everything without an in-place form is computed in full, and left is replaced only after
    // success. A null right operand of Add thus turns left into null.
    auto plain = eval_binary_op(left, op, right);
    if (!plain) return cypher_fail(std::move(plain.error()));
    left = std::move(*plain);
    return {};
}

std::uint64_t list_join_copied_elements() noexcept {
    // Reads the calling thread's count only; joins made on other threads do not show.
    return joined_elements_copied;
}

CypherResult<Value> compare_values(const Value& left, ComparisonKind op, const Value& right) {
    // Null equals nothing, not even null: the answer is null for equality as well as for order.
    if (left.is_null() || right.is_null()) return Value();
    switch (op) {
        case ComparisonKind::Eq: return values_equal(left, right);
        case ComparisonKind::Neq: {
            Value eq = values_equal(left, right);
            // An undecided equality must stay null; negating it would invent an answer.
            if (eq.is_null()) return eq;
            return Value::boolean(!eq.as_bool());
        }
        default: return compare_ordered(left, op, right);
    }
}

}  // namespace pelmanor
