/*
 * Decides whether two runtime values are equal, in a three-valued and a two-valued way.
 * values_equal settles Null and NaN operands first, then walks lists and maps by calling itself,
 * so that a Null deep inside can still turn the whole answer into Null; other pairs go to
 * value_equals_full. That function switches on the left value's kind, answers plainly yes or no,
 * and recurses through itself and lists_equal for nested values. The map walks in both depend on
 * keys being stored in sorted order.
 */
#include "cypher/value/value_equality.h"

#include <cmath>

namespace pelmanor {

namespace {

bool lists_equal(const std::vector<Value>& a, const std::vector<Value>& b) noexcept {
    // Settling the sizes first keeps b[i] in range and makes two empty lists equal. Nulls at the
    // same index count as equal here, unlike in values_equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!value_equals_full(a[i], b[i])) return false;
    }
    return true;
}

bool is_nan(const Value& v) {
    return v.is(ValueKind::Float) && std::isnan(v.as_float());
}

// Folds one pair's three-valued answer into the running answer; true when the comparison can stop (false).
bool fold(const Value& pair, bool& saw_null) {
    // A Null is remembered instead of ending the walk, because a later unequal pair still decides
    // false: [null, 1] against [null, 2] sets saw_null at the first pair and stops at the second.
    if (pair.is_null()) {
        saw_null = true;
        return false;
    }
    return !pair.as_bool();
}

}  // namespace

bool value_equals_full(const Value& lhs, const Value& rhs) noexcept {
    const ValueKind l = lhs.kind();
    const ValueKind r = rhs.kind();
    switch (l) {
        case ValueKind::Null: return r == ValueKind::Null;
        case ValueKind::Bool: return r == ValueKind::Bool && lhs.as_bool() == rhs.as_bool();
        case ValueKind::Integer:
            if (r == ValueKind::Integer) return lhs.as_int() == rhs.as_int();
            // The integer is rounded to a double first, so beyond 2^53 different numbers can meet:
            // 9007199254740993 equals the float 9007199254740992.0.
            if (r == ValueKind::Float) return static_cast<double>(lhs.as_int()) == rhs.as_float();
            return false;
        case ValueKind::Float:
            if (r == ValueKind::Float) return lhs.as_float() == rhs.as_float();
            if (r == ValueKind::Integer) return lhs.as_float() == static_cast<double>(rhs.as_int());
            return false;
        case ValueKind::String: return r == ValueKind::String && lhs.as_string() == rhs.as_string();
        case ValueKind::List: return r == ValueKind::List && lists_equal(lhs.as_list(), rhs.as_list());
        case ValueKind::Map: {
            if (r != ValueKind::Map) return false;
            const auto& a = lhs.as_map();
            const auto& b = rhs.as_map();
            if (a.size() != b.size()) return false;
            // The iterator moves through b in step with a; the equal sizes checked above keep it
            // from passing b's end.
            auto it = b.begin();
            for (const auto& [k, v] : a) {
                if (k != it->first || !value_equals_full(v, it->second)) return false;
                ++it;
            }
            return true;
        }
        case ValueKind::Node:
        case ValueKind::NodeRef: {
            auto b = rhs.node_id();
            // A right side without a node id gives false. The left id is dereferenced unchecked
            // because the case labels have already fixed its kind.
            return b && *b == *lhs.node_id();
        }
        case ValueKind::Edge:
        case ValueKind::EdgeRef: {
            auto b = rhs.edge_id();
            return b && *b == *lhs.edge_id();
        }
        case ValueKind::Path:
            return r == ValueKind::Path && lists_equal(lhs.as_path().nodes, rhs.as_path().nodes) &&
                   lists_equal(lhs.as_path().edges, rhs.as_path().edges);
        case ValueKind::Bytes: return r == ValueKind::Bytes && lhs.as_bytes() == rhs.as_bytes();
        case ValueKind::Date: return r == ValueKind::Date && lhs.as_date() == rhs.as_date();
        case ValueKind::LocalTime: return r == ValueKind::LocalTime && lhs.as_local_time() == rhs.as_local_time();
        case ValueKind::Time:
            return r == ValueKind::Time && time_utc_nanos(lhs.as_time()) == time_utc_nanos(rhs.as_time());
        case ValueKind::LocalDateTime:
            return r == ValueKind::LocalDateTime && lhs.as_local_date_time() == rhs.as_local_date_time();
        case ValueKind::DateTime:
            return r == ValueKind::DateTime &&
                   datetime_instant_nanos(lhs.as_date_time()) == datetime_instant_nanos(rhs.as_date_time());
        case ValueKind::Duration: {
            if (r != ValueKind::Duration) return false;
            const auto& a = lhs.as_duration();
            const auto& b = rhs.as_duration();
            // The three parts are compared separately, with no conversion between them, so one
            // month never equals 30 days.
            return a.months == b.months && a.days == b.days && a.exact_nanos() == b.exact_nanos();
        }
    }
    return false;
}

Value values_equal(const Value& left, const Value& right) {
    // This test precedes the NaN test, so Null against NaN is Null, not false.
    if (left.is_null() || right.is_null()) return Value();
    if (is_nan(left) || is_nan(right)) return Value::boolean(false);
    if (left.is(ValueKind::List) && right.is(ValueKind::List)) {
        const auto& a = left.as_list();
        const auto& b = right.as_list();
        // Different lengths decide false whatever the elements are: [null] against [null, null] is
        // false, not Null.
        if (a.size() != b.size()) return Value::boolean(false);
        bool saw_null = false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (fold(values_equal(a[i], b[i]), saw_null)) return Value::boolean(false);
        }
        return saw_null ? Value() : Value::boolean(true);
    }
    if (left.is(ValueKind::Map) && right.is(ValueKind::Map)) {
        const auto& a = left.as_map();
        const auto& b = right.as_map();
        if (a.size() != b.size()) return Value::boolean(false);
        // Both maps keep their keys sorted, so equal key sets line up entry by entry.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia->first != ib->first) return Value::boolean(false);
        }
        bool saw_null = false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (fold(values_equal(ia->second, ib->second), saw_null)) return Value::boolean(false);
        }
        return saw_null ? Value() : Value::boolean(true);
    }
    // No Null operand gets this far. A list against a map does, and is false by kind; paths are
    // compared here too, so their answer is two-valued.
    return Value::boolean(value_equals_full(left, right));
}

}  // namespace pelmanor
