// Temporal arithmetic on runtime values, carried out by the temporal library.

#include "cypher/eval/temporal_ops.h"

#include "cypher/temporal/temporal_arith.h"

namespace pelmanor {

namespace {

// Passes the library's error on unchanged, or hands the moved-out result to make, which builds the
// Value.
template <typename T, typename Make>
CypherResult<Value> wrap(CypherResult<T> r, Make make) {
    if (!r) return cypher_fail(std::move(r.error()));
    return make(std::move(*r));
}

}  // namespace

CypherResult<Value> temporal_add_duration(const Value& v, const CypherDuration& d) {
    switch (v.kind()) {
        case ValueKind::Date: return wrap(add_duration(v.as_date(), d), Value::date);
        // For the two time-of-day kinds the library returns a bare result instead of one that can
        // fail, so there is no error for wrap to pass on.
        case ValueKind::LocalTime: return Value::local_time(add_duration(v.as_local_time(), d));
        case ValueKind::Time: return Value::time(add_duration(v.as_time(), d));
        case ValueKind::LocalDateTime: return wrap(add_duration(v.as_local_date_time(), d), Value::local_date_time);
        case ValueKind::DateTime: return wrap(add_duration(v.as_date_time(), d), Value::date_time);
        case ValueKind::Duration: return wrap(add_duration(v.as_duration(), d), Value::duration);
        default: break;
    }
    // Each kind without a case above ends here, and the message carries the type name of the value
    // that was to be moved.
    return cypher_fail(err_cannot_add_duration(value_type_name(v)));
}

// An error from the library's multiplication comes back as this function's own error.
CypherResult<Value> duration_times(const CypherDuration& d, double factor) {
    return wrap(duration_multiply(d, factor), Value::duration);
}

CypherResult<Value> duration_over(const CypherDuration& d, double divisor) {
    return wrap(duration_divide(d, divisor), Value::duration);
}

}  // namespace pelmanor
