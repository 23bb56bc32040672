#pragma once
// Aggregates computed from property columns instead of rows: count, min, max, sum and avg of one node
// property (or count of rows), with accumulators that give exactly the values and errors of the row path.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/property_value.h"
#include "cypher/aggregation/numeric_total.h"
#include "cypher/cypher_error.h"
#include "cypher/planner/plan.h"
#include "cypher/value/value.h"

namespace pelmanor {

enum class ColumnAggregateKind : std::uint8_t { CountRows, CountValues, Min, Max, Sum, Avg };

struct ColumnAggregate {
    ColumnAggregateKind kind = ColumnAggregateKind::CountRows;
    std::size_t column = 0;  // the property column read (not read for a count of rows)
    std::size_t item = 0;    // the aggregation item it answers
};

// The aggregate that an aggregation item is, when it is one of the column aggregates over the node
// variable `node` (count(*), count(node), count(node.p), min/max/sum/avg(node.p), not DISTINCT); the
// property key is handed back through `key` (empty for a count of rows).
std::optional<ColumnAggregateKind> column_aggregate_kind(const Expr& e, std::string_view node, std::string& key);

// The property key of `node.key`, when the expression is exactly that.
const std::string* node_property_key(const Expr& e, std::string_view node);

// One aggregate's state over one group. After its first error it ignores further values and finishes
// with that error.
struct ColumnAccumulator {
    ColumnAggregateKind kind = ColumnAggregateKind::CountRows;
    std::uint64_t n = 0;
    std::optional<Value> best;
    NumericTotal total;
    std::optional<CypherError> error;

    explicit ColumnAccumulator(ColumnAggregateKind k) : kind(k) {}

    // One row's cell of the aggregate's column (absent when the node lacks the property).
    void accumulate(const OptValue& cell);
    CypherResult<Value> finish() const;
};

std::vector<ColumnAccumulator> fresh_accumulators(std::span<const ColumnAggregate> aggregates);

}  // namespace pelmanor
