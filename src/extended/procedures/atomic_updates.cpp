/*
 * Computes a new value for one property of a node or relationship from its stored value, and also
 * provides a bounded sleep and a lock call that passes its rows on. An atomic call takes its
 * operation from the end of its name, reads the arguments and the old value for each row, passes
 * them to the code for that operation, then stores the result and reports both values. The update
 * operation evaluates a parsed expression through a nested statement. The sleep waits in short
 * slices so that it can notice the statement's limits.
 */
#include "extended/procedures/atomic_updates.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "cypher/exec/deadline.h"
#include "cypher/parser/parser.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/session/session.h"
#include "cypher/temporal/decimal_text.h"
#include "cypher/text_case.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "extended/procedures/entity_operations.h"

namespace pelmanor {

namespace {

// The cap holds per input row, not per call: ten rows may sleep ten minutes in total if the
// statement's limits allow it.
constexpr std::int64_t kLongestSleepMs = 60000;

enum class AtomicOp : std::uint8_t { Add, Subtract, Concat, Insert, Remove, Update };

// Matches the end of the lowercased name. Whatever matches no suffix becomes Update, so a new
// operation needs its own test above that fallback.
AtomicOp atomic_op(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower.ends_with("add")) return AtomicOp::Add;
    if (lower.ends_with("subtract")) return AtomicOp::Subtract;
    if (lower.ends_with("concat")) return AtomicOp::Concat;
    if (lower.ends_with("insert")) return AtomicOp::Insert;
    if (lower.ends_with("remove")) return AtomicOp::Remove;
    return AtomicOp::Update;
}

// A lookup that yields nothing, at either level of the result, becomes Null, so the operations
// have a single "no old value" case to handle.
Value read_property(const GraphView& graph, EntityId c, std::string_view key) {
    auto stored = c.is_edge ? graph.edge_property(c.id, key) : graph.node_property(c.id, key);
    if (!stored || !*stored) return Value();
    return value_from_property(**stored);
}

// Anything that is not a number counts as 0.0, Null included, so adding 5 to an absent property
// gives 5.
double as_number(const Value& v) {
    if (v.is(ValueKind::Integer)) return static_cast<double>(v.as_int());
    if (v.is(ValueKind::Float)) return v.as_float();
    return 0.0;
}

// The sum goes through a 64-bit float; it stays an Integer when both sides are (an absent old value counts
// as one).
Value add_numbers(const Value& old, const Value& operand, bool negate) {
    // Subtraction is addition of the negated operand: 10 less 3 is computed as 10 + -3.
    const double a = negate ? -as_number(operand) : as_number(operand);
    const double sum = as_number(old) + a;
    // One other kind on either side makes the result a Float: Integer 7 plus Float 1.0 is 8.0, and
    // a String old value plus Integer 5 is 5.0.
    if ((old.is_null() || old.is(ValueKind::Integer)) && operand.is(ValueKind::Integer))
        return Value::integer(saturating_i64(sum));
    return Value::floating(sum);
}

// A String is joined as stored, without passing through its display form; other kinds use the
// displayed text.
std::string text_of(const Value& v) { return v.is(ValueKind::String) ? std::string(v.as_string()) : display_value(v); }

// Null starts as an empty list and a single value as a list of one, so inserting "x" at 0 into 5
// gives ["x", 5].
Value insert_into(const Value& old, const Value& position, const Value& element) {
    Value::List list;
    if (old.is(ValueKind::List)) {
        list = old.as_list();
    } else if (!old.is_null()) {
        list.push_back(old);
    }
    // A negative or non-Integer position means the front of the list.
    const std::int64_t at = position.is(ValueKind::Integer) ? std::max<std::int64_t>(position.as_int(), 0) : 0;
    // A position past the end appends: 10 in a list of 3 becomes 3. The iterator below must not go
    // beyond end().
    const auto index = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(at), list.size()));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), element);
    return Value::list(std::move(list));
}

// Removes by index, not by value: operand 1 turns [a, b, c] into [a, c]. A negative, too large or
// non-Integer operand leaves the list as it was, and a Null old value gives an empty list.
Value remove_from(const Value& old, const Value& operand) {
    Value::List list;
    if (old.is(ValueKind::List)) list = old.as_list();
    if (operand.is(ValueKind::Integer) && operand.as_int() >= 0 &&
        static_cast<std::uint64_t>(operand.as_int()) < list.size())
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(operand.as_int()));
    return Value::list(std::move(list));
}

// Every occurrence of `from` in the text replaced by `to`, left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // `from` must not be empty, or the search would match at the same place forever; the caller's
    // pattern has at least the two characters "n.". The search resumes after each match in the
    // source text, so inserted text is not scanned again.
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t hit = text.find(from, at);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(at, hit - at)).append(to);
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

// The expression of apoc.atomic.update evaluated with $n bound to the old value: parsed as exactly one
// expression and put in place of the item of a fixed RETURN, never spliced into statement text.
CypherResult<Value> evaluate_update(GraphView& graph, const Value& operand, std::string_view key, const Value& old) {
    // With key "age", the text "n.age + 1" becomes "$n + 1".
    const std::string text = replace_all(operand.is(ValueKind::String) ? operand.as_string() : std::string_view(),
                                         fmt::format("n.{}", key), "$n");
    auto expr = parse_expression(text);
    if (!expr) return cypher_fail(std::move(expr.error()));
    auto statement = parse_query("RETURN null AS v");
    if (!statement) return cypher_fail(std::move(statement.error()));
    // This chain depends on the fixed text above parsing to a single query whose RETURN has one
    // item. Changing that text means checking this path again.
    statement->as<Statement::Query>()->query.single.final_part.return_clause->items.items[0].expr = std::move(*expr);
    auto prepared = prepare_nested_statement(graph, std::move(*statement));
    if (!prepared) return cypher_fail(std::move(prepared.error()));
    Bindings parameters;
    // Passing the old value as a parameter keeps its kind and avoids writing it out as query text.
    parameters.insert_or_assign("n", old);
    auto result = prepared->run(graph, std::move(parameters));
    if (!result) return cypher_fail(std::move(result.error()));
    // No row, or a row without cells, counts as Null.
    if (result->rows.empty() || result->rows.front().empty()) return Value();
    return std::move(result->rows.front().front());
}

// The longest a sleep goes without looking at the statement's interruption.
constexpr std::chrono::milliseconds kSleepSlice{20};

// Sleeps `ms` milliseconds on the monotonic clock; a signal that arrives only shortens the current slice.
// Wakes for the statement's limits: its interruption is looked at after every slice (and every signal),
// and a deadline before the end cuts the sleep there. Fails with the statement's stop error.
CypherResult<void> sleep_milliseconds(std::int64_t ms) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so early wake-ups and time spent between slices do not lengthen the sleep.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    const QueryDeadline deadline = query_deadline();
    for (;;) {
        // Comes before the end test, so a statement stopped during the last slice fails rather
        // than reporting a finished sleep.
        if (auto ok = check_query_deadline(); !ok) return ok;
        const Clock::time_point now = Clock::now();
        if (now >= end) return {};
        // A sleep of 50 ms wakes at about 20, 40 and 50 ms.
        Clock::time_point wake = std::min(end, now + kSleepSlice);
        if (deadline) wake = std::min(wake, *deadline);
        const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
        // nanosleep wants the nanosecond part below one billion, so whole seconds are split off:
        // 20 ms becomes 0 s and 20,000,000 ns.
        const timespec rest{static_cast<std::time_t>(span / 1'000'000'000), static_cast<long>(span % 1'000'000'000)};
        // A signal ends the slice early (EINTR); the loop looks at the limits and sleeps on.
        (void)nanosleep(&rest, nullptr);
    }
}

}  // namespace

CypherResult<std::vector<Row>> apoc_atomic(const ProcedureInvocation& call) {
    const AtomicOp op = atomic_op(call.name);
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto container_value = procedure_argument_value(call, 0, row);
        if (!container_value) return cypher_fail(std::move(container_value.error()));
        auto property = procedure_argument_value(call, 1, row);
        if (!property) return cypher_fail(std::move(property.error()));
        // Tested before the container, so a row with a non-String property name yields no record
        // even when its container is not an entity.
        if (!property->is(ValueKind::String)) return records;
        // Arguments the call did not pass read as Null, and the size test keeps the index within
        // the list.
        auto optional_value = [&](std::size_t index) -> CypherResult<Value> {
            if (call.args->size() <= index) return Value();
            return procedure_argument_value(call, index, row);
        };
        auto operand = optional_value(2);
        if (!operand) return cypher_fail(std::move(operand.error()));
        // Insert takes two operands, the position and then the element. They travel as a two-item
        // list in `operand`, which the Insert case below takes apart by index.
        if (op == AtomicOp::Insert) {
            auto element = optional_value(3);
            if (!element) return cypher_fail(std::move(element.error()));
            *operand = Value::list({std::move(*operand), std::move(*element)});
        }
        const std::optional<EntityId> container = entity_of(*container_value);
        if (!container)
            return cypher_fail(CypherError::type("apoc.atomic.* needs a NODE or RELATIONSHIP container"));
        const std::string key(property->as_string());
        // Read before the write, because it is both the input of the operation and the reported
        // `oldValue`.
        Value old = read_property(call.graph, *container, key);

        Value updated;
        switch (op) {
            case AtomicOp::Add: updated = add_numbers(old, *operand, false); break;
            case AtomicOp::Subtract: updated = add_numbers(old, *operand, true); break;
            case AtomicOp::Concat:
                // An absent old value counts as empty text, but a Null operand is appended in its
                // displayed form.
                updated = Value::string((old.is_null() ? std::string() : text_of(old)) + text_of(*operand));
                break;
            case AtomicOp::Insert:
                updated = insert_into(old, operand->as_list()[0], operand->as_list()[1]);
                break;
            case AtomicOp::Remove: updated = remove_from(old, *operand); break;
            case AtomicOp::Update: {
                auto v = evaluate_update(call.graph, *operand, key, old);
                // An expression that cannot be parsed or evaluated fails the call instead of
                // skipping the row.
                if (!v) return cypher_fail(std::move(v.error()));
                updated = std::move(*v);
                break;
            }
        }
        // Converted before anything is written, so a result with no property form leaves this
        // row's property unchanged. It also has to precede the record below, which moves `updated`
        // away.
        std::optional<PropertyValue> stored = property_from_value(updated);
        if (!stored) return cypher_fail(CypherError::type("atomic result is not storable"));
        write_entity_property(call.graph, *container, key, stored);
        records.push_back(ProcedureRecord{{"container", std::move(*container_value)},
                                          {"property", Value::string(key)},
                                          {"oldValue", std::move(old)},
                                          {"newValue", std::move(updated)}});
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_lock(const ProcedureInvocation& call) { return pass_input_rows(call); }

CypherResult<std::vector<Row>> apoc_util_sleep(const ProcedureInvocation& call) {
    // All the sleeping happens here, one row after another, before any row is passed on, so the
    // durations add up.
    for (const Row& row : call.input_rows) {
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        auto duration = procedure_argument_value(call, 0, row);
        if (!duration) return cypher_fail(std::move(duration.error()));
        // A duration of another kind means no sleep; the row still passes on.
        if (!duration->is(ValueKind::Integer)) continue;
        // -5 becomes 0 and 90000 becomes 60000.
        const std::int64_t ms = std::clamp<std::int64_t>(duration->as_int(), 0, kLongestSleepMs);
        if (ms > 0) {
            if (auto slept = sleep_milliseconds(ms); !slept) return cypher_fail(std::move(slept.error()));
        }
    }
    return pass_input_rows(call);
}

}  // namespace pelmanor
