#include "cypher/operators/hash_join.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <cmath>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/key_value.h"

namespace pelmanor {

Row overlay_row(const Row& left, const Row& right) {
    Row out = row_from_slots(left.slots());
    for (std::size_t i = 0; i < right.size() && i < out.size(); ++i)
        if (!right[i].is_null()) out[i] = right[i];
    return out;
}

namespace {

// One key inline: the common single-key join allocates no vector per row.
using JoinKey = absl::InlinedVector<KeyValue, 1>;

struct JoinKeyHash {
    std::size_t operator()(const JoinKey& k) const { return absl::HashOf(k); }
};
struct JoinKeyEq {
    bool operator()(const JoinKey& a, const JoinKey& b) const {
        return key_values_equal(std::span<const KeyValue>(a.data(), a.size()), std::span<const KeyValue>(b.data(), b.size()));
    }
};

// The key vector of a row, or none when a key is Null or NaN: such a row matches nothing, as `=` is never
// true for it.
CypherResult<std::optional<JoinKey>> join_key(const std::vector<Expr>& exprs, const Row& row, GraphView& graph,
                                              const Frame& frame) {
    JoinKey key;
    key.reserve(exprs.size());
    bool matchable = true;
    for (const Expr& e : exprs) {
        auto v = eval_expr(e, row, graph, frame);
        if (!v) return cypher_fail(std::move(v.error()));
        if (v->is_null() || (v->is(ValueKind::Float) && std::isnan(v->as_float()))) matchable = false;
        if (matchable) key.push_back(key_from_value(*v));
    }
    if (!matchable) return std::optional<JoinKey>{};
    return std::optional<JoinKey>(std::move(key));
}

}  // namespace

CypherResult<std::vector<Row>> hash_join_rows(const Plan::HashJoin& join, const std::vector<Row>& left,
                                              const std::vector<Row>& right, GraphView& graph, const Frame& frame) {
    absl::flat_hash_map<JoinKey, std::vector<std::size_t>, JoinKeyHash, JoinKeyEq> table;
    for (std::size_t i = 0; i < left.size(); ++i) {
        auto key = join_key(join.left_keys, left[i], graph, frame);
        if (!key) return cypher_fail(std::move(key.error()));
        if (*key) table[std::move(**key)].push_back(i);
    }
    std::vector<Row> out;
    for (const Row& r : right) {
        auto key = join_key(join.right_keys, r, graph, frame);
        if (!key) return cypher_fail(std::move(key.error()));
        if (!*key || table.empty()) continue;
        auto it = table.find(**key);
        if (it == table.end()) continue;
        for (std::size_t li : it->second) out.push_back(overlay_row(left[li], r));
    }
    return out;
}

CypherResult<std::vector<Row>> HashJoinOp::compute(GraphView& graph, const Frame& frame) {
    const auto* j = plan().as<Plan::HashJoin>();
    if (j == nullptr) return cypher_fail(unreachable_error(""));
    auto left = collect_plan_rows(*j->left, graph, frame);
    if (!left) return left;
    auto right = collect_plan_rows(*j->right, graph, frame);
    if (!right) return right;
    return hash_join_rows(*j, *left, *right, graph, frame);
}

}  // namespace pelmanor
