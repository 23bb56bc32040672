/*
 * Matches aggregate calls over one node property and computes their values cell by cell. A caller
 * first has column_aggregate_kind classify a call and hand back the property key, then makes a set
 * of accumulators with fresh_accumulators for a group. Each row's cell goes through accumulate,
 * and finish turns the gathered count, best value or total into the result or the kept error.
 */
#include "cypher/aggregation/column_aggregate.h"

#include "cypher/aggregation/aggregate_functions.h"
#include "cypher/semantic/aggregate_detect.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

const std::string* node_property_key(const Expr& e, std::string_view node) {
    const auto* prop = e.as<Expr::Property>();
    if (prop == nullptr) return nullptr;
    const auto* var = prop->base->as<Expr::Variable>();
    if (var == nullptr || var->name != node) return nullptr;
    return &prop->key;
}

std::optional<ColumnAggregateKind> column_aggregate_kind(const Expr& e, std::string_view node, std::string& key) {
    const auto* call = e.as<Expr::FunctionCall>();
    // DISTINCT is turned down because an accumulator holds just a count, a best value and a total,
    // so it could not tell a repeated value from a new one.
    if (call == nullptr || call->distinct || !is_aggregate_function(call->name)) return std::nullopt;
    key.clear();
    if (call->name == "count") {
        if (call->args.empty()) return ColumnAggregateKind::CountRows;
        if (call->args.size() != 1) return std::nullopt;
        // count(node) becomes a row count with an empty key, which relies on the node variable
        // being bound to a node in each row counted.
        if (const auto* var = call->args[0].as<Expr::Variable>(); var != nullptr && var->name == node)
            return ColumnAggregateKind::CountRows;
        const std::string* k = node_property_key(call->args[0], node);
        if (k == nullptr) return std::nullopt;
        key = *k;
        return ColumnAggregateKind::CountValues;
    }
    if (call->args.size() != 1) return std::nullopt;
    const std::string* k = node_property_key(call->args[0], node);
    if (k == nullptr) return std::nullopt;
    // The key is written before the name is matched, so an aggregate that matches none of the
    // names below returns none with the key already filled. Read the key only when a kind comes
    // back.
    key = *k;
    if (call->name == "min") return ColumnAggregateKind::Min;
    if (call->name == "max") return ColumnAggregateKind::Max;
    if (call->name == "sum") return ColumnAggregateKind::Sum;
    if (call->name == "avg") return ColumnAggregateKind::Avg;
    return std::nullopt;
}

namespace {

bool holds_value(const OptValue& cell) {
    return cell && !cell->is_null();
}

}  // namespace

void ColumnAccumulator::accumulate(const OptValue& cell) {
    // The first error sticks, so the error reported depends on the order in which cells arrive.
    if (error) return;
    switch (kind) {
        case ColumnAggregateKind::CountRows:
            ++n;
            return;
        case ColumnAggregateKind::CountValues:
            if (holds_value(cell)) ++n;
            return;
        case ColumnAggregateKind::Min:
        case ColumnAggregateKind::Max: {
            if (!holds_value(cell)) return;
            Value v = value_from_property(*cell);
            const Ordering wanted = kind == ColumnAggregateKind::Min ? Ordering::Less : Ordering::Greater;
            // The comparison is strict, so among values that order as equal the first one met
            // stays. For min over 5, 3, 3 the best value goes from 5 to 3 and the last cell
            // changes nothing.
            if (!best || compare_for_order(v, *best) == wanted) best = std::move(v);
            return;
        }
        case ColumnAggregateKind::Sum:
        case ColumnAggregateKind::Avg: {
            if (!holds_value(cell)) return;
            if (cell->kind() == PropertyKind::Int) {
                total.add_integer(cell->as_int());
            } else if (cell->kind() == PropertyKind::Float) {
                total.add_float(cell->as_float());
            } else {
                // A non-null value that is neither Int nor Float ends the aggregate here; absent
                // and null cells have already been skipped and never cause an error.
                error = numeric_error(kind == ColumnAggregateKind::Sum ? "sum()" : "avg()", value_from_property(*cell));
            }
            return;
        }
    }
}

CypherResult<Value> ColumnAccumulator::finish() const {
    if (error) return cypher_fail(*error);
    switch (kind) {
        case ColumnAggregateKind::CountRows:
        case ColumnAggregateKind::CountValues:
            return Value::integer(static_cast<std::int64_t>(n));
        case ColumnAggregateKind::Min:
        case ColumnAggregateKind::Max:
            // Without any non-null cell there is no best value, and the result is a default Value
            // rather than an error.
            return best ? *best : Value();
        case ColumnAggregateKind::Sum:
            return total.sum();
        case ColumnAggregateKind::Avg:
            return total.average();
    }
    return Value();
}

std::vector<ColumnAccumulator> fresh_accumulators(std::span<const ColumnAggregate> aggregates) {
    std::vector<ColumnAccumulator> out;
    out.reserve(aggregates.size());
    // The accumulators keep the order of the aggregates, so position i in the result belongs to
    // aggregates[i].
    for (const ColumnAggregate& a : aggregates) out.emplace_back(a.kind);
    return out;
}

}  // namespace pelmanor
