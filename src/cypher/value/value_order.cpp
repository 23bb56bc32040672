/*
 * Settles which of two runtime values comes first. compare_for_order takes two integers directly,
 * walks two lists element by element and hands other pairs to compare_same_kind; when that answers
 * Incomparable, the ranks from value_order_rank decide, and equal ranks give Equal. No state is
 * kept between calls. SameKindOrder is cast straight to Ordering, so Less, Equal and Greater must
 * keep the same numbers in both enums.
 */
#include "cypher/value/value_order.h"

#include <cmath>
#include <string_view>

namespace pelmanor {

namespace {

// Branch-free: sort keys come in random order, so the outcome of a comparison is not predictable.
template <typename T>
SameKindOrder order_of(const T& a, const T& b) noexcept {
    // For 3 and 5 this is 0 - 1 = -1, Less; the cast relies on the enumerators being -1, 0 and 1.
    return static_cast<SameKindOrder>(static_cast<int>(b < a) - static_cast<int>(a < b));
}

SameKindOrder float_order(double a, double b) noexcept {
    // Tested first because both `<` comparisons are false for NaN, which order_of would report as
    // Equal.
    if (std::isnan(a) || std::isnan(b)) return SameKindOrder::Incomparable;
    return order_of(a, b);  // -0.0 and 0.0 compare equal
}

bool is_number(ValueKind k) {
    return k == ValueKind::Integer || k == ValueKind::Float;
}

double as_double(const Value& v) {
    return v.is(ValueKind::Integer) ? static_cast<double>(v.as_int()) : v.as_float();
}

}  // namespace

int value_order_rank(const Value& v) noexcept {
    switch (v.kind()) {
        case ValueKind::Map:
        case ValueKind::Bytes: return 0;
        case ValueKind::Node:
        case ValueKind::NodeRef: return 1;
        case ValueKind::Edge:
        case ValueKind::EdgeRef: return 2;
        case ValueKind::List: return 3;
        case ValueKind::Path: return 4;
        case ValueKind::String: return 5;
        case ValueKind::Bool: return 6;
        // NaN ranks after the numbers and before null. Two NaNs share rank 8 and so tie in
        // compare_for_order.
        case ValueKind::Float: return std::isnan(v.as_float()) ? 8 : 7;
        case ValueKind::Integer:
        case ValueKind::Date:
        case ValueKind::LocalTime:
        case ValueKind::Time:
        case ValueKind::LocalDateTime:
        case ValueKind::DateTime:
        case ValueKind::Duration: return 7;
        case ValueKind::Null: return 9;
    }
    return 9;
}

SameKindOrder compare_same_kind(const Value& a, const Value& b) noexcept {
    const ValueKind ka = a.kind();
    const ValueKind kb = b.kind();
    if (is_number(ka) && is_number(kb)) {
        if (ka == ValueKind::Integer && kb == ValueKind::Integer) return order_of(a.as_int(), b.as_int());
        // A mixed pair is compared as doubles, so a large integer may round first: Integer
        // 9007199254740993 equals Float 9007199254740992.0.
        return float_order(as_double(a), as_double(b));
    }
    if (ka != kb) return SameKindOrder::Incomparable;
    switch (ka) {
        case ValueKind::Null: return SameKindOrder::Equal;
        case ValueKind::Bool: return order_of(a.as_bool(), b.as_bool());
        case ValueKind::String:
            // std::string_view compares as unsigned bytes over the common length, then by length.
            return order_of(std::string_view(a.as_string()), std::string_view(b.as_string()));
        case ValueKind::Date:
            return order_of(epoch_day(a.as_date().date, a.as_date().cycles),
                            epoch_day(b.as_date().date, b.as_date().cycles));
        case ValueKind::LocalTime: return order_of(a.as_local_time().nanos, b.as_local_time().nanos);
        case ValueKind::Time: return order_of(time_utc_nanos(a.as_time()), time_utc_nanos(b.as_time()));
        case ValueKind::LocalDateTime: {
            const auto& x = a.as_local_date_time();
            const auto& y = b.as_local_date_time();
            const auto dx = epoch_day(x.date, x.cycles);
            const auto dy = epoch_day(y.date, y.cycles);
            // The time of day counts only when both fall on the same day.
            if (dx != dy) return order_of(dx, dy);
            return order_of(x.nanos, y.nanos);
        }
        case ValueKind::DateTime:
            return order_of(datetime_instant_nanos(a.as_date_time()), datetime_instant_nanos(b.as_date_time()));
        // Durations, maps, bytes and graph elements end here, so compare_for_order ties two maps
        // whatever they hold.
        default: return SameKindOrder::Incomparable;
    }
}

Ordering compare_for_order(const Value& a, const Value& b) noexcept {
    if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer) {
        return static_cast<Ordering>(order_of(a.as_int(), b.as_int()));
    }
    if (a.is(ValueKind::List) && b.is(ValueKind::List)) {
        const auto& x = a.as_list();
        const auto& y = b.as_list();
        const std::size_t n = std::min(x.size(), y.size());
        for (std::size_t i = 0; i < n; ++i) {
            const Ordering c = compare_for_order(x[i], y[i]);
            if (c != Ordering::Equal) return c;
        }
        // With the common part equal the shorter list comes first: [1, 2] before [1, 2, 0].
        return x.size() < y.size() ? Ordering::Less : x.size() > y.size() ? Ordering::Greater : Ordering::Equal;
    }
    const SameKindOrder s = compare_same_kind(a, b);
    // Incomparable must not reach the cast, since Ordering has no enumerator for its 2.
    if (s != SameKindOrder::Incomparable) return static_cast<Ordering>(s);
    const int ra = value_order_rank(a);
    const int rb = value_order_rank(b);
    return ra < rb ? Ordering::Less : ra > rb ? Ordering::Greater : Ordering::Equal;
}

}  // namespace pelmanor
