#pragma once
// The aggregate functions of the row path: the value of one aggregate call over the rows of one group.
// Twenty-one names are known: count, sum, avg, min, max, stdev, stdevp, percentiledisc, percentilecont,
// collect, and apoc.agg.first, last, nth, slice, median, product, maxitems, minitems, statistics,
// percentiles and graph. Every other aggregation path of the engine answers what this one answers.

#include <cstdint>
#include <span>
#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;

// The rows of one group, in input order.
using GroupRows = std::span<const Row* const>;

// The aggregate `name` (lower case, matched byte for byte) with its DISTINCT flag and argument expressions
// over the group's rows. Only the first argument feeds the values; further arguments (percentile, offset,
// bounds, percentile list) are evaluated once against the group's first row. An empty group happens only
// for an ungrouped aggregation over no input. Every value of the result is a copy. A name that is not an
// aggregate fails with the Semantic error "unknown aggregate function: {}".
CypherResult<Value> evaluate_aggregate(std::string_view name, bool distinct, std::span<const Expr> args,
                                       GroupRows rows, const GraphView& graph, const Frame& frame);

// A float result of an aggregate whose values were all integers, back as an integer: truncated toward
// zero, saturating at the 64-bit bounds, NaN giving 0.
std::int64_t float_to_integer_result(double x) noexcept;

// The Type error of an aggregate (named with its parentheses, "sum()") that met a value that is not a number.
CypherError numeric_error(std::string_view function, const Value& v);

// The index of a percentile p among n sorted values by the nearest-rank rule (p = 0 gives index 0).
std::size_t nearest_rank_index(double p, std::size_t n) noexcept;

}  // namespace pelmanor
