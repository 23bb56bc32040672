/*
 * Fits a straight line through two numeric properties of the nodes that carry a label, once for
 * each input row. Usable pairs are first collected in xs and ys, which stay in step index by
 * index; one pass over them gives the averages and a second the sums of squared and mixed
 * deviations, from which slope and r2 follow.
 */
#include "extended/procedures/math_regression.h"

#include <optional>
#include <string>
#include <utility>

#include "cypher/exec/deadline.h"
#include "cypher/procedures/procedure_frame.h"

namespace pelmanor {

namespace {

// An Integer is widened to double, so magnitudes above 2^53 may be rounded. A missing, unreadable
// or non-numeric property gives nothing, which makes the caller skip the node.
std::optional<double> numeric_property(const GraphView& graph, NodeId id, const std::string& key) {
    auto stored = graph.node_property(id, key);
    if (!stored || !*stored) return std::nullopt;
    const PropertyValue& p = **stored;
    if (p.kind() == PropertyKind::Int) return static_cast<double>(p.as_int());
    if (p.kind() == PropertyKind::Float) return p.as_float();
    return std::nullopt;
}

ProcedureRecord regression_record(double r2, double avg_x, double avg_y, double slope) {
    return {{"r2", Value::floating(r2)},
            {"avgX", Value::floating(avg_x)},
            {"avgY", Value::floating(avg_y)},
            {"slope", Value::floating(slope)}};
}

}  // namespace

CypherResult<std::vector<Row>> apoc_math_regr(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::string texts[3];
        for (std::size_t i = 0; i < 3; ++i) {
            auto v = procedure_argument_value(call, i, row);
            if (!v) return cypher_fail(std::move(v.error()));
            if (!v->is(ValueKind::String)) return std::vector<ProcedureRecord>{};
            texts[i] = v->as_string();
        }
        const std::string& label = texts[0];
        // The y property comes before the x property in the argument list; swapping the two would
        // fit x against y.
        const std::string& y_key = texts[1];
        const std::string& x_key = texts[2];
        std::vector<double> xs;
        std::vector<double> ys;
        for (NodeId id : call.graph.nodes_with_label(label)) {
            // Charged before the properties are read, so nodes that turn out unusable count as
            // work too, and a refused charge ends the call.
            if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
            const auto x = numeric_property(call.graph, id, x_key);
            const auto y = numeric_property(call.graph, id, y_key);
            if (!x || !y) continue;
            xs.push_back(*x);
            ys.push_back(*y);
        }
        std::vector<ProcedureRecord> records;
        const std::size_t n = xs.size();
        // One point fixes no line, so even the averages are reported as 0 here.
        if (n < 2) {
            records.push_back(regression_record(0.0, 0.0, 0.0, 0.0));
            return records;
        }
        double sum_x = 0.0;
        double sum_y = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            sum_x += xs[i];
            sum_y += ys[i];
        }
        const double avg_x = sum_x / static_cast<double>(n);
        const double avg_y = sum_y / static_cast<double>(n);
        double sxy = 0.0;
        double sxx = 0.0;
        double syy = 0.0;
        // For the points (1,1), (2,3), (3,2) both averages are 2, so sxy = 1, sxx = 2 and syy = 2,
        // giving slope 1/2 = 0.5 and r2 = 1/(2*2) = 0.25.
        for (std::size_t i = 0; i < n; ++i) {
            const double dx = xs[i] - avg_x;
            const double dy = ys[i] - avg_y;
            sxy += dx * dy;
            sxx += dx * dx;
            syy += dy * dy;
        }
        // Equal x values make sxx 0 and equal y values make syy 0; the tests keep both divisions
        // from yielding NaN or infinity.
        const double slope = sxx != 0.0 ? sxy / sxx : 0.0;
        const double r2 = sxx != 0.0 && syy != 0.0 ? (sxy * sxy) / (sxx * syy) : 0.0;
        records.push_back(regression_record(r2, avg_x, avg_y, slope));
        return records;
    });
}

}  // namespace pelmanor
