/*
 * Adds a duration to a temporal runtime value: the kind of the left value picks the add_duration
 * overload, and the resulting record is packed back into a Value of the same kind.
 */
#include "cypher/temporal/temporal_values.h"

#include "cypher/temporal/temporal_arith.h"

namespace pelmanor {
namespace {

// Turns a fallible record into a fallible Value: an error is moved on unchanged, a record goes
// through the given factory.
template <typename Record>
CypherResult<Value> wrap(CypherResult<Record> r, Value (*make)(Record)) {
    if (!r) return cypher_fail(std::move(r.error()));
    return make(std::move(*r));
}

}  // namespace

CypherResult<Value> temporal_add_duration(const Value& left, const CypherDuration& d) {
    switch (left.kind()) {
        case ValueKind::Date: return wrap(add_duration(left.as_date(), d), &Value::date);
        // The two time-of-day overloads give a bare record, so there is no error to pass on.
        case ValueKind::LocalTime: return Value::local_time(add_duration(left.as_local_time(), d));
        case ValueKind::Time: return Value::time(add_duration(left.as_time(), d));
        case ValueKind::LocalDateTime: return wrap(add_duration(left.as_local_date_time(), d), &Value::local_date_time);
        case ValueKind::DateTime: return wrap(add_duration(left.as_date_time(), d), &Value::date_time);
        case ValueKind::Duration: return wrap(add_duration(left.as_duration(), d), &Value::duration);
        default: return cypher_fail(err_cannot_add_duration(value_type_name(left)));
    }
}

}  // namespace pelmanor
