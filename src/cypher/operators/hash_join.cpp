#include "cypher/operators/hash_join.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/key_value.h"
#include "cypher/value/value_equality.h"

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

// Values whose key does not decide `=`: lists and maps (a Null inside makes `=` Null, and 1 against 1.0 or
// -0.0 against 0 inside differ in their text) and numbers of magnitude 2^53 and above (an Integer there
// equals the Float nearest to it). They go under a coarser key, and `=` itself confirms each pair.
bool needs_confirming(const Value& v) {
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    switch (v.kind()) {
        case ValueKind::List:
        case ValueKind::Map:
            return true;
        case ValueKind::Integer:
            return v.as_int() > kExact || v.as_int() < -kExact;
        case ValueKind::Float:
            return std::fabs(v.as_float()) >= 0x1p53;
        default:
            return false;
    }
}

// A key that values equal under `=` share: a list or a map by its size, a number by its nearest double.
KeyValue coarse_key(const Value& v) {
    if (v.is(ValueKind::List)) return KeyValue{KeyTag::Text, 0, fmt::format("list {}", v.as_list().size())};
    if (v.is(ValueKind::Map)) return KeyValue{KeyTag::Text, 0, fmt::format("map {}", v.as_map().size())};
    if (v.is(ValueKind::Integer)) return key_from_value(Value::floating(static_cast<double>(v.as_int())));
    return key_from_value(v);
}

struct SideKey {
    JoinKey key;
    std::vector<Value> confirm;  // the values to compare with `=`; empty when the keys decide
};

// The key of a row, or none when a key is Null or NaN: such a row matches nothing, as `=` is never true for
// it.
CypherResult<std::optional<SideKey>> join_key(const std::vector<Expr>& exprs, const Row& row, GraphView& graph,
                                              const Frame& frame) {
    SideKey side;
    side.key.reserve(exprs.size());
    std::vector<Value> values;
    bool matchable = true;
    bool confirm = false;
    for (const Expr& e : exprs) {
        auto v = eval_expr(e, row, graph, frame);
        if (!v) return cypher_fail(std::move(v.error()));
        if (v->is_null() || (v->is(ValueKind::Float) && std::isnan(v->as_float()))) matchable = false;
        if (!matchable) continue;
        const bool loose = needs_confirming(*v);
        confirm = confirm || loose;
        side.key.push_back(loose ? coarse_key(*v) : key_from_value(*v));
        values.push_back(std::move(*v));
    }
    if (!matchable) return std::optional<SideKey>{};
    if (confirm) side.confirm = std::move(values);
    return std::optional<SideKey>(std::move(side));
}

// The key values of a row.
CypherResult<std::vector<Value>> join_values(const std::vector<Expr>& exprs, const Row& row, GraphView& graph,
                                             const Frame& frame) {
    std::vector<Value> values;
    values.reserve(exprs.size());
    for (const Expr& e : exprs) {
        auto v = eval_expr(e, row, graph, frame);
        if (!v) return cypher_fail(std::move(v.error()));
        values.push_back(std::move(*v));
    }
    return values;
}

// Whether `=` holds for every pair of the two rows' key values.
bool confirmed(const std::vector<Value>& left, const std::vector<Value>& right) {
    if (left.empty() && right.empty()) return true;
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        Value same = values_equal(left[i], right[i]);
        if (!same.is(ValueKind::Bool) || !same.as_bool()) return false;
    }
    return true;
}

}  // namespace

CypherResult<std::vector<Row>> hash_join_rows(const Plan::HashJoin& join, const std::vector<Row>& left,
                                              const std::vector<Row>& right, GraphView& graph, const Frame& frame) {
    absl::flat_hash_map<JoinKey, std::vector<std::size_t>, JoinKeyHash, JoinKeyEq> table;
    // The values of the left rows whose keys alone do not decide `=`, by row.
    absl::flat_hash_map<std::size_t, std::vector<Value>> left_confirm;
    for (std::size_t i = 0; i < left.size(); ++i) {
        auto key = join_key(join.left_keys, left[i], graph, frame);
        if (!key) return cypher_fail(std::move(key.error()));
        if (!*key) continue;
        if (!(*key)->confirm.empty()) left_confirm.emplace(i, std::move((*key)->confirm));
        table[std::move((*key)->key)].push_back(i);
    }
    static const std::vector<Value> kNone;
    std::vector<Row> out;
    for (const Row& r : right) {
        auto key = join_key(join.right_keys, r, graph, frame);
        if (!key) return cypher_fail(std::move(key.error()));
        if (!*key || table.empty()) continue;
        auto it = table.find((*key)->key);
        if (it == table.end()) continue;
        for (std::size_t li : it->second) {
            auto lc = left_confirm.find(li);
            const std::vector<Value>& lv = lc == left_confirm.end() ? kNone : lc->second;
            if (!lv.empty() || !(*key)->confirm.empty()) {
                // One side is loose: compare the values themselves (the other side's values, when its keys
                // were exact, are evaluated again here).
                std::vector<Value> left_values = lv;
                std::vector<Value> right_values = (*key)->confirm;
                if (left_values.empty() || right_values.empty()) {
                    auto again = join_values(lv.empty() ? join.left_keys : join.right_keys,
                                             lv.empty() ? left[li] : r, graph, frame);
                    if (!again) return cypher_fail(std::move(again.error()));
                    (lv.empty() ? left_values : right_values) = std::move(*again);
                }
                if (!confirmed(left_values, right_values)) continue;
            }
            out.push_back(overlay_row(left[li], r));
        }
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
