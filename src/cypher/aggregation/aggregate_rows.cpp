#include "cypher/aggregation/aggregate_rows.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <type_traits>
#include <variant>

#include "core/graph/derived_data.h"
#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "cypher/aggregation/aggregate_functions.h"
#include "cypher/aggregation/distinct_key_set.h"
#include "cypher/aggregation/key_reader.h"
#include "cypher/aggregation/number_runs.h"
#include "cypher/aggregation/numeric_total.h"
#include "cypher/aggregation/pure_expr.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/eval/property_column.h"
#include "cypher/eval/text_column.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/key_value.h"
#include "cypher/functions/builtin_dispatch.h"
#include "cypher/operators/slots.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/parser/parse_util.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_vars.h"
#include "cypher/semantic/aggregate_detect.h"
#include "cypher/subquery/anchored_exists.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

// One group: the key values of its first row and its rows in input order (views into the Grouping).
struct RowGroup {
    std::span<const Value> key_values;
    GroupRows rows;
};

// Every group's key values and rows in two flat arrays, groups in order of their first row.
struct Grouping {
    std::vector<Value> key_values;     // group g's at [g * keys, (g + 1) * keys)
    std::vector<const Row*> rows;      // group g's at [offsets[g], offsets[g + 1]), in input order
    std::vector<std::size_t> offsets;  // one more than there are groups

    std::size_t size() const { return offsets.size() - 1; }
    RowGroup group(std::size_t g, std::size_t keys) const {
        return RowGroup{std::span<const Value>(key_values).subspan(g * keys, keys),
                        GroupRows(rows).subspan(offsets[g], offsets[g + 1] - offsets[g])};
    }
};

// Replaces every aggregate call of the expression, outside the kinds whose insides aggregate on their own
// terms (the same kinds the aggregate detector looks into), by a Variable naming the next hidden variable; records the replaced calls in order.
class NestedRewriter {
  public:
    explicit NestedRewriter(std::vector<Expr::FunctionCall>& calls) : calls_(calls) {}

    void rewrite(Expr& e) {
        if (auto* call = e.as<Expr::FunctionCall>()) {
            if (is_aggregate_function(call->name)) {
                std::string name = "__agg_" + std::to_string(calls_.size());
                calls_.push_back(std::move(*call));
                e = Expr::variable(std::move(name));
                return;
            }
            for (Expr& a : call->args) rewrite(a);
            return;
        }
        std::visit([this](auto& n) { children(n); }, e.node);
    }

  private:
    void box(Box<Expr>& b) { rewrite(*b); }
    void opt(std::optional<Box<Expr>>& b) {
        if (b) rewrite(**b);
    }

    void children(Expr::Property& n) { box(n.base); }
    void children(Expr::BinaryOp& n) {
        box(n.left);
        box(n.right);
    }
    void children(Expr::UnaryOp& n) { box(n.operand); }
    void children(Expr::Comparison& n) {
        box(n.first);
        for (auto& [op, operand] : n.chain) rewrite(operand);
    }
    void children(Expr::ListLiteral& n) {
        for (Expr& e : n.elements) rewrite(e);
    }
    void children(Expr::MapLiteral& n) {
        for (auto& [key, value] : n.entries) rewrite(value);
    }
    void children(Expr::Case& n) {
        opt(n.operand);
        for (auto& [when, then] : n.whens) {
            rewrite(when);
            rewrite(then);
        }
        opt(n.else_expr);
    }
    void children(Expr::In& n) {
        box(n.element);
        box(n.list);
    }
    void children(Expr::IsNull& n) { box(n.operand); }
    void children(Expr::IsNotNull& n) { box(n.operand); }
    void children(Expr::StringOp& n) {
        box(n.left);
        box(n.right);
    }
    void children(Expr::ListIndex& n) {
        box(n.list);
        box(n.index);
    }
    void children(Expr::ListSlice& n) {
        box(n.list);
        opt(n.start);
        opt(n.end);
    }
    void children(Expr::ListComprehension& n) {
        box(n.list_expr);
        opt(n.filter);
        opt(n.map_expr);
    }
    void children(Expr::QuantifierExpr& n) {
        box(n.list_expr);
        box(n.predicate);
    }
    void children(Expr::Reduce& n) {
        box(n.initial);
        box(n.list_expr);
        box(n.update_expr);
    }
    void children(Expr::MapProjection& n) {
        box(n.expr);
        for (auto& [key, value] : n.literal_entries) rewrite(value);
    }
    void children(Expr::IsTyped& n) { box(n.expr); }
    // Literals, variables, parameters, subqueries and pattern comprehensions are kept as they are: the
    // bodies of the last two aggregate on their own.
    template <typename T>
    void children(T&) {}

    std::vector<Expr::FunctionCall>& calls_;
};

enum class ItemForm { BoundedCollect, Direct, Nested, Plain };

struct PreparedItem {
    ItemForm form = ItemForm::Plain;
    const ProjectionItem* item = nullptr;
    std::optional<std::size_t> slot;
    // Nested form: the rewritten expression and the calls its hidden variables stand for, in order.
    std::optional<Expr> rewritten;
    std::vector<Expr::FunctionCall> calls;
};

const Expr::FunctionCall* bounded_collect_call(const Expr& e) {
    const auto* slice = e.as<Expr::ListSlice>();
    if (slice == nullptr) return nullptr;
    const auto* call = slice->list->as<Expr::FunctionCall>();
    if (call == nullptr || call->name != "collect" || call->args.size() != 1 || call->distinct) return nullptr;
    return call;
}

PreparedItem prepare_item(const ProjectionItem& item, const Frame& frame) {
    PreparedItem p;
    p.item = &item;
    p.slot = frame_slot_of(frame, aggregate_column_name(item));
    if (bounded_collect_call(item.expr) != nullptr) {
        p.form = ItemForm::BoundedCollect;
        return p;
    }
    if (const auto* call = item.expr.as<Expr::FunctionCall>(); call != nullptr && is_aggregate_function(call->name)) {
        p.form = ItemForm::Direct;
        return p;
    }
    Expr copy = item.expr;
    NestedRewriter(p.calls).rewrite(copy);
    if (p.calls.empty()) {
        p.form = ItemForm::Plain;
        return p;
    }
    p.form = ItemForm::Nested;
    p.rewritten = std::move(copy);
    return p;
}

// A slice bound as the bounded collect reads it: an Integer, Null, or missing (any other value).
struct Bound {
    bool present = false;
    bool null = false;
    std::int64_t value = 0;
};

CypherResult<Bound> eval_bound(const std::optional<Box<Expr>>& e, const Row& first, const GraphView& graph,
                               const Frame& frame) {
    Bound b;
    if (!e) return b;
    PELMANOR_TRY(v, eval_expr(**e, first, graph, frame));
    if (v.is_null()) {
        b.present = true;
        b.null = true;
    } else if (v.is(ValueKind::Integer)) {
        b.present = true;
        b.value = v.as_int();
    }
    return b;
}

CypherResult<Value> bounded_collect(const Expr& e, const RowGroup& group, const GraphView& graph,
                                    const Frame& frame) {
    const auto& slice = *e.as<Expr::ListSlice>();
    const Expr& arg = bounded_collect_call(e)->args[0];
    const Row null_row = group.rows.empty() ? row_acquire(frame.width()) : Row();
    const Row& first = group.rows.empty() ? null_row : *group.rows.front();
    PELMANOR_TRY(start, eval_bound(slice.start, first, graph, frame));
    PELMANOR_TRY(end, eval_bound(slice.end, first, graph, frame));
    const bool streaming = !start.null && !end.null && !(start.present && start.value < 0) &&
                           !(end.present && end.value < 0);
    if (streaming) {
        const auto from = static_cast<std::uint64_t>(start.present ? start.value : 0);
        const std::uint64_t to = end.present ? static_cast<std::uint64_t>(end.value)
                                             : std::numeric_limits<std::uint64_t>::max();
        Value::List out;
        if (to <= from) return Value::list(std::move(out));
        out.reserve(std::min<std::uint64_t>({to, group.rows.size(), 4096}));
        std::uint64_t seen = 0;
        for (const Row* row : group.rows) {
            PELMANOR_TRY(v, eval_expr(arg, *row, graph, frame));
            if (v.is_null()) continue;
            if (seen++ < from) continue;
            out.push_back(std::move(v));
            if (out.size() >= to - from) break;
        }
        return Value::list(std::move(out));
    }
    Value::List all;
    for (const Row* row : group.rows) {
        PELMANOR_TRY(v, eval_expr(arg, *row, graph, frame));
        if (!v.is_null()) all.push_back(std::move(v));
    }
    if (start.null || end.null) return Value();
    const auto len = static_cast<std::int64_t>(all.size());
    const auto position = [len](const Bound& b, std::int64_t missing) {
        if (!b.present) return missing;
        const std::int64_t p = b.value < 0 ? std::max<std::int64_t>(0, len + b.value) : b.value;
        return std::min(p, len);
    };
    const std::int64_t to = position(end, len);
    const std::int64_t from = std::min(position(start, 0), to);
    Value::List out(std::make_move_iterator(all.begin() + from), std::make_move_iterator(all.begin() + to));
    return Value::list(std::move(out));
}

// The frame with one hidden variable per replaced call of the widest nested item, and their slots.
struct HiddenLayout {
    Frame frame;
    std::vector<std::size_t> slots;
};

std::optional<HiddenLayout> hidden_layout(const std::vector<PreparedItem>& items, const Frame& frame) {
    std::size_t widest = 0;
    for (const PreparedItem& p : items) widest = std::max(widest, p.calls.size());
    if (widest == 0) return std::nullopt;
    HiddenLayout layout{frame, {}};
    for (std::size_t i = 0; i < widest; ++i)
        layout.slots.push_back(frame_add_variable(layout.frame, "__agg_" + std::to_string(i), VarKind::Any));
    return layout;
}

// The nested item evaluated against the group's first row (none for an empty group) with the values of its
// aggregate calls in their hidden variables.
CypherResult<Value> nested_item_of(const PreparedItem& p, std::vector<Value> values, const Row* first,
                                   const HiddenLayout& layout, const GraphView& graph) {
    Row row = first == nullptr ? row_acquire(layout.frame.width()) : Row(*first);
    row.cells().resize(layout.frame.width());
    for (std::size_t i = 0; i < values.size(); ++i) row[layout.slots[i]] = value_to_slot(std::move(values[i]));
    return eval_expr(*p.rewritten, row, graph, layout.frame);
}

CypherResult<Value> nested_item(const PreparedItem& p, const RowGroup& group, const HiddenLayout& layout,
                                const GraphView& graph, const Frame& frame) {
    std::vector<Value> values;
    values.reserve(p.calls.size());
    for (const Expr::FunctionCall& call : p.calls) {
        PELMANOR_TRY(v, evaluate_aggregate(call.name, call.distinct, call.args, group.rows, graph, frame));
        values.push_back(std::move(v));
    }
    return nested_item_of(p, std::move(values), group.rows.empty() ? nullptr : group.rows.front(), layout, graph);
}

// A plain item: evaluated against the group's first row, Null for an empty group.
CypherResult<Value> plain_item(const Expr& e, const Row* first, const GraphView& graph, const Frame& frame) {
    if (first == nullptr) return Value();
    return eval_expr(e, *first, graph, frame);
}

CypherResult<Value> item_value(const PreparedItem& p, const RowGroup& group,
                               const std::optional<HiddenLayout>& layout, const GraphView& graph,
                               const Frame& frame) {
    const Expr& e = p.item->expr;
    switch (p.form) {
        case ItemForm::BoundedCollect:
            return bounded_collect(e, group, graph, frame);
        case ItemForm::Direct: {
            const auto& call = *e.as<Expr::FunctionCall>();
            return evaluate_aggregate(call.name, call.distinct, call.args, group.rows, graph, frame);
        }
        case ItemForm::Nested:
            return nested_item(p, group, *layout, graph, frame);
        case ItemForm::Plain:
            return plain_item(e, group.rows.empty() ? nullptr : group.rows.front(), graph, frame);
    }
    return Value();
}

// The key values of a row, in place of those of the row before.
// Graphs with more node ids than this find a streamed group from its keys on every row (the groups kept per
// node take four bytes per id).
constexpr std::uint64_t kNodeGroupLimit = std::uint64_t{1} << 25;

// A grouping key read from a row: a variable or a stored node's property straight, anything else by its
// expression, compiled where it can be.
struct RowKey {
    RowKey(const Expr& e, const GraphView& graph, const Frame& frame) : reader(e, graph, frame), compiled(e, true) {}
    KeyReader reader;
    CompiledPredicate compiled;
};

std::vector<RowKey> row_keys(std::span<const ProjectionItem> keys, const GraphView& graph, const Frame& frame) {
    std::vector<RowKey> out;
    out.reserve(keys.size());
    for (const ProjectionItem& k : keys) out.emplace_back(k.expr, graph, frame);
    return out;
}

// Whether a key is read straight from the row's cell where it can be: a variable, or an expression that does
// not compile. A stored property goes the compiled way where there is one, which reads the property columns
// and keeps the values of the entities read last.
bool key_read_direct(RowKey& key, const Frame& frame) {
    return key.reader.reads_variable() || key.compiled.program(frame) == nullptr;
}

// The key's value on the row, for a key read directly.
CypherResult<Value> read_key_direct(RowKey& key, const Row& row, const GraphView& graph, const Frame& frame) {
    if (auto v = key.reader.read_direct(row, graph)) return std::move(*v);
    return key.compiled.evaluate(row, graph, frame);
}

CypherResult<void> read_keys(std::span<RowKey> keys, const Row& row, const GraphView& graph, const Frame& frame,
                             std::vector<Value>& values) {
    values.clear();
    for (RowKey& key : keys) {
        PELMANOR_TRY(v, key_read_direct(key, frame) ? read_key_direct(key, row, graph, frame)
                                                    : key.compiled.evaluate(row, graph, frame));
        values.push_back(std::move(v));
    }
    return {};
}

// Whether an expression's value depends on nothing but the cells it reads and the graph: pure, or a CASE
// of pure parts.
bool key_of_cells(const Expr& e) {
    if (is_pure(e)) return true;
    const auto* c = e.as<Expr::Case>();
    if (c == nullptr) return false;
    if (c->operand && !key_of_cells(**c->operand)) return false;
    for (const auto& [when, then] : c->whens)
        if (!key_of_cells(when) || !key_of_cells(then)) return false;
    return !c->else_expr || key_of_cells(**c->else_expr);
}

// The cells the expressions read, when every one depends on nothing but them and the graph; none otherwise.
std::optional<std::vector<std::size_t>> cells_read(std::span<const Expr* const> exprs, const Frame& frame) {
    NameSet names;
    for (const Expr* e : exprs) {
        if (!key_of_cells(*e)) return std::nullopt;
        collect_expr_variables(*e, names);
    }
    std::vector<std::size_t> slots;
    for (const std::string& name : names) {
        const std::optional<std::size_t> slot = frame_slot_of(frame, name);
        if (!slot) return std::nullopt;
        slots.push_back(*slot);
    }
    return slots;
}

// Whether two cells hold the same thing for every read of them: a boxed value is never taken as the same.
bool same_cell(const Slot& a, const Slot& b) {
    if (a.tag() != b.tag()) return false;
    switch (a.tag()) {
        case SlotTag::Null: return true;
        case SlotTag::Bool: return a.as_bool() == b.as_bool();
        case SlotTag::Integer: return a.as_int() == b.as_int();
        case SlotTag::Float: return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
        case SlotTag::NodeRef: return a.as_node_ref() == b.as_node_ref();
        case SlotTag::EdgeRef: return a.edge_id() == b.edge_id() && a.edge_source() == b.edge_source();
        case SlotTag::SingleEdgePath:
            return a.path_forward() == b.path_forward() && a.path_first() == b.path_first() &&
                   a.path_second() == b.path_second() && a.path_edge() == b.path_edge();
        case SlotTag::Boxed: return false;
    }
    return false;
}

// consume_by_anchor's refusal of rows that do not group by their anchor.
CypherError anchored_groups_refusal() {
    return CypherError::runtime("rows that do not group by their anchor");
}

// What was found for the row before (a group, a value), kept for the next row while the cells it was
// found from and the graph stay as they were: consecutive rows of an expansion mostly share the cells of
// its outer hops, and what is read from those alone need not be read, hashed or looked up again.
template <typename Found>
class SameCellsMemo {
  public:
    explicit SameCellsMemo(std::optional<std::vector<std::size_t>> cells) : cells_(std::move(cells)) {}

    // What was found for the row before, where the row holds the same cells.
    Found* of(const Row& row, const GraphView& graph) {
        if (!cells_ || !found_) return nullptr;
        const DerivedData* derived = graph.derived_data();
        if (derived == nullptr || derived->stamp() != stamp_) return nullptr;
        for (std::size_t i = 0; i < cells_->size(); ++i) {
            const std::size_t slot = (*cells_)[i];
            if (slot >= row.size() || !same_cell(row[slot], held_[i])) return nullptr;
        }
        ++hits_;
        return &*found_;
    }

    // Lets go of what was found for the row before.
    void forget() { found_.reset(); }

    // Notes what was found for the row by reading it. Cells that change on nearly every row are given up
    // after a while: keeping what was found costs more than it saves there.
    void note(const Row& row, const GraphView& graph, const Found& found) {
        found_.reset();
        if (!cells_) return;
        if (++notes_ == kJudgedAfter && hits_ < kJudgedAfter / 4) {
            cells_.reset();
            return;
        }
        const DerivedData* derived = graph.derived_data();
        if (derived == nullptr) return;
        held_.clear();
        for (const std::size_t slot : *cells_) {
            if (slot >= row.size()) return;
            held_.push_back(row[slot]);
        }
        stamp_ = derived->stamp();
        found_ = found;
    }

  private:
    static constexpr std::uint64_t kJudgedAfter = 4096;

    std::optional<std::vector<std::size_t>> cells_;
    std::vector<Slot> held_;
    std::uint64_t stamp_ = 0;
    std::optional<Found> found_;
    std::uint64_t notes_ = 0;
    std::uint64_t hits_ = 0;
};

// The hash key of a group's key values: of one key, and of several.
KeyValue single_key(const std::vector<Value>& values) {
    return key_from_value(values[0]);
}

std::vector<KeyValue> composite_key(const std::vector<Value>& values) {
    std::vector<KeyValue> key;
    key.reserve(values.size());
    for (const Value& v : values) key.push_back(key_from_value(v));
    return key;
}

// Finds the group of every row, then lays the rows out group by group.
template <typename Key, typename MakeKey>
CypherResult<Grouping> group_by(std::span<const Row> rows, std::span<RowKey> readers,
                                const GraphView& graph, const Frame& frame, MakeKey make_key) {
    Grouping grouping;
    absl::flat_hash_map<Key, std::size_t> index;
    std::vector<std::size_t> group_of(rows.size());
    std::vector<std::size_t> sizes;
    std::vector<Value> values;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0 && r % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
        PELMANOR_CHECK(read_keys(readers, rows[r], graph, frame, values));
        auto [it, inserted] = index.try_emplace(make_key(values), sizes.size());
        if (inserted) {
            sizes.push_back(0);
            for (Value& v : values) grouping.key_values.push_back(std::move(v));
        }
        group_of[r] = it->second;
        ++sizes[it->second];
    }
    grouping.offsets.resize(sizes.size() + 1);
    for (std::size_t g = 0; g < sizes.size(); ++g) grouping.offsets[g + 1] = grouping.offsets[g] + sizes[g];
    grouping.rows.resize(rows.size());
    std::vector<std::size_t> next(grouping.offsets.begin(), grouping.offsets.end() - 1);
    for (std::size_t r = 0; r < rows.size(); ++r) grouping.rows[next[group_of[r]]++] = &rows[r];
    return grouping;
}

CypherResult<Grouping> group_rows(std::span<const Row> rows, std::span<const ProjectionItem> keys,
                                  const GraphView& graph, const Frame& frame) {
    if (keys.empty()) {
        // One group of every row, also of none.
        Grouping all;
        all.rows.reserve(rows.size());
        for (const Row& row : rows) all.rows.push_back(&row);
        all.offsets = {0, rows.size()};
        return all;
    }
    std::vector<RowKey> readers = row_keys(keys, graph, frame);
    if (readers.size() == 1) return group_by<KeyValue>(rows, readers, graph, frame, single_key);
    return group_by<std::vector<KeyValue>>(rows, readers, graph, frame, composite_key);
}

// The aggregate calls that can be kept as a running state while the rows stream past: counts, sums,
// averages and extremes as a running value, stDev as its exact moments, the percentiles as the floats of
// their values, and every other aggregate over values (DISTINCT forms included) as its values in row order.
enum class RunningKind : std::uint8_t {
    CountRows, CountValues, CountDistinct, Sum, Avg, Min, Max, Deviation, DeviationP, PercentileDisc,
    PercentileCont, Values
};

std::optional<RunningKind> running_kind(const Expr::FunctionCall& call) {
    if (call.args.empty()) {
        return call.name == "count" && !call.distinct ? std::optional(RunningKind::CountRows) : std::nullopt;
    }
    const bool one = call.args.size() == 1;
    if (call.name == "count") return one ? std::optional(call.distinct ? RunningKind::CountDistinct : RunningKind::CountValues) : std::nullopt;
    // The extremes of the distinct values are those of all values.
    if (call.name == "min" && one) return RunningKind::Min;
    if (call.name == "max" && one) return RunningKind::Max;
    if (!call.distinct) {
        if (call.name == "sum" && one) return RunningKind::Sum;
        if (call.name == "avg" && one) return RunningKind::Avg;
        if (call.name == "stdev" && one) return RunningKind::Deviation;
        if (call.name == "stdevp" && one) return RunningKind::DeviationP;
        if (call.name == "percentiledisc") return RunningKind::PercentileDisc;
        if (call.name == "percentilecont") return RunningKind::PercentileCont;
    }
    if (aggregates_over_values(call.name)) return RunningKind::Values;
    return std::nullopt;
}

// Whether the call's answer reads the group's first row: for a further argument that is not a literal or
// a parameter, or to tell a group without rows (nth and slice answer Null and [] there).
bool reads_first_row(const Expr::FunctionCall& call) {
    if (call.name == "apoc.agg.nth" || call.name == "apoc.agg.slice") return true;
    return std::any_of(call.args.begin() + (call.args.empty() ? 0 : 1), call.args.end(), [](const Expr& a) {
        return a.kind() != ExprKind::Literal && a.kind() != ExprKind::Parameter;
    });
}

struct RunningCall {
    RunningKind kind;
    const Expr::FunctionCall* call;
};

// What an aggregate over values keeps of one group: its values, and for DISTINCT the keys met.
// Keys of integers of the small range are bits.
struct KeptValues {
    AggregateValues values;
    SmallKeyBits small_integers;
    absl::flat_hash_set<KeyValue> seen;

    // True where no value with the key of v was met yet.
    bool first_of(const Value& v) {
        KeyValue key = key_from_value(v);
        if (key.tag == KeyTag::Integer && SmallKeyBits::holds(key.bits)) return small_integers.insert(key.bits);
        return seen.insert(std::move(key)).second;
    }
};

// One call's states, one per group, laid out by the call's kind: a count, a running total, an extreme so far
// (Null before the first value), the moments of stDev, the numbers of a percentile, the distinct keys of
// count(DISTINCT), or the kept values of any other aggregate over values.
using StateColumn = std::variant<std::vector<std::int64_t>, std::vector<NumericTotal>, std::vector<Value>,
                                 std::vector<DeviationMoments>, NumberRuns,
                                 std::vector<DistinctKeySet>,
                                 std::vector<std::unique_ptr<KeptValues>>>;

StateColumn state_column(RunningKind kind) {
    switch (kind) {
        case RunningKind::CountRows:
        case RunningKind::CountValues: return std::vector<std::int64_t>();
        case RunningKind::Sum:
        case RunningKind::Avg: return std::vector<NumericTotal>();
        case RunningKind::Min:
        case RunningKind::Max: return std::vector<Value>();
        case RunningKind::Deviation:
        case RunningKind::DeviationP: return std::vector<DeviationMoments>();
        case RunningKind::PercentileDisc:
        case RunningKind::PercentileCont: return NumberRuns();
        case RunningKind::CountDistinct: return std::vector<DistinctKeySet>();
        case RunningKind::Values: return std::vector<std::unique_ptr<KeptValues>>();
    }
    return std::vector<std::int64_t>();
}

// The items of a streamed aggregation: every call of every item in one list, each item's calls in a run.
struct StreamItems {
    std::vector<PreparedItem> items;
    std::vector<std::size_t> first_call;  // per item
    std::vector<RunningCall> calls;
    // Whether a group keeps a copy of its first row: an item evaluated on it, or a call's further argument.
    bool needs_first = false;
};

std::optional<StreamItems> stream_items(std::span<const ProjectionItem> aggregates, const Frame& frame) {
    StreamItems out;
    for (const ProjectionItem& a : aggregates) {
        PreparedItem p = prepare_item(a, frame);
        out.first_call.push_back(out.calls.size());
        if (p.form == ItemForm::BoundedCollect) return std::nullopt;
        if (p.form == ItemForm::Direct) {
            const auto& call = *a.expr.as<Expr::FunctionCall>();
            auto kind = running_kind(call);
            if (!kind) return std::nullopt;
            out.calls.push_back(RunningCall{*kind, &call});
            out.needs_first = out.needs_first || reads_first_row(call);
        }
        for (const Expr::FunctionCall& call : p.calls) {
            auto kind = running_kind(call);
            if (!kind) return std::nullopt;
            out.calls.push_back(RunningCall{*kind, nullptr});
        }
        out.needs_first = out.needs_first || p.form == ItemForm::Nested || p.form == ItemForm::Plain;
        out.items.push_back(std::move(p));
    }
    // The nested calls live in their items, which no longer move.
    for (std::size_t i = 0; i < out.items.size(); ++i)
        for (std::size_t c = 0; c < out.items[i].calls.size(); ++c)
            out.calls[out.first_call[i] + c].call = &out.items[i].calls[c];
    return out;
}

// The groups of a streamed aggregation, found by their key values: hashed and compared as their grouping keys
// (key_from_value) are, without building those. A
// group keeps its key values, a copy of its first row where an item reads it, and one state per call in
// the call's column. The index holds group numbers alone (4 bytes a slot, so at most 2^32 - 1 groups, far beyond
// what memory holds) and reads a group's key values where they are kept: no second copy of the keys. A failure is kept, not returned at once: the row path reads every key of every row
// before it computes an item, and computes items in order, so an error comes out only where the row path
// would give it. Likewise sum and avg evaluate every value before they look at the kinds.
class StreamGroupTable final : public PartialAggregation {
  public:
    StreamGroupTable(std::span<const ProjectionItem> keys, StreamItems items, std::optional<std::size_t> weight_slot)
        : keys_(keys), s_(std::move(items)), weight_slot_(weight_slot), index_(empty_index()) {
        for (const RunningCall& c : s_.calls) {
            columns_.push_back(state_column(c.kind));
            args_.emplace_back();
            if (c.kind != RunningKind::CountRows) args_.back().emplace(c.call->args[0], true);
        }
        // An ungrouped aggregation has its one group even over no rows.
        if (keys_.empty()) add_group(nullptr);
    }

    CypherResult<void> consume(Operator& input, GraphView& graph, const Frame& frame) override {
        return consume_rows(input, graph, frame, nullptr);
    }

    CypherResult<void> consume_by_anchor(Operator& input, GraphView& graph, const Frame& frame,
                                         const AnchoredFlush& flush) override {
        if (keys_.empty()) return cypher_fail(unreachable_error("groups by anchor without a key"));
        return consume_rows(input, graph, frame, &flush);
    }

    CypherResult<void> consume_rows(Operator& input, GraphView& graph, const Frame& frame, const AnchoredFlush* flush) {
        std::vector<RowKey> readers = row_keys(keys_, graph, frame);
        // The keys and arguments read each stored property of a row's entities once between them, and once
        // for all the rows that keep an entity.
        shared_reads_.entries.clear();
        std::vector<CompiledPredicate*> sharing;
        for (RowKey& key : readers) sharing.push_back(&key.compiled);
        for (std::optional<CompiledPredicate>& arg : args_)
            if (arg) sharing.push_back(&*arg);
        CompiledPredicate::share_reads(sharing, &shared_reads_, frame);
        // Keys that read one variable alone give every row holding the same node in it the same group:
        // while it holds nodes, a node's group is found once.
        std::optional<std::size_t> node_slot;
        std::vector<const Expr*> key_exprs;
        for (const ProjectionItem& k : keys_) key_exprs.push_back(&k.expr);
        if (!keys_.empty() && graph.next_node_id() <= kNodeGroupLimit) {
            if (const std::optional<std::string> v = sole_variable_of_pure(key_exprs))
                node_slot = frame_slot_of(frame, *v);
        }
        // Arguments holding a pattern the anchored walk answers have its first reads asked for a few rows
        // early.
        std::vector<AnchoredReadAhead> walks;
        for (const std::optional<CompiledPredicate>& arg : args_) {
            if (!arg) continue;
            AnchoredReadAhead ahead;
            ahead.prepare(arg->expr(), frame);
            if (ahead.anchor_slot()) walks.push_back(std::move(ahead));
        }
        // Rows of one node in a row share their group also before the entries per node are laid out.
        SameCellsMemo<std::size_t> last(cells_read(key_exprs, frame));
        arg_memos_.clear();
        for (const RunningCall& c : s_.calls) {
            const Expr* arg = c.kind == RunningKind::CountRows ? nullptr : &c.call->args[0];
            arg_memos_.emplace_back(arg != nullptr ? cells_read(std::span(&arg, 1), frame) : std::nullopt);
        }
        // Calls over one pure argument (the least and the greatest of one property, say) evaluate it once
        // per row between them: the later ones take the value the first one read.
        same_arg_.assign(s_.calls.size(), kNoCall);
        shares_arg_.assign(s_.calls.size(), false);
        row_args_.assign(s_.calls.size(), Value());
        row_arg_at_.assign(s_.calls.size(), 0);
        {
            std::vector<std::string> texts(s_.calls.size());
            for (std::size_t c = 0; c < s_.calls.size(); ++c) {
                if (!args_[c] || !is_pure(args_[c]->expr())) continue;
                texts[c] = expr_to_key_text(args_[c]->expr());
                for (std::size_t first = 0; first < c; ++first) {
                    if (texts[first].empty() || same_arg_[first] != kNoCall || texts[first] != texts[c]) continue;
                    same_arg_[c] = first;
                    shares_arg_[first] = true;
                    break;
                }
            }
        }
        text_args_.clear();
        for (const RunningCall& c : s_.calls) {
            text_args_.emplace_back();
            if (c.kind != RunningKind::CountDistinct || !text_number_reads_enabled()) continue;
            if (const std::optional<NodePropertyRead> read = node_property_read(c.call->args[0], graph, frame))
                text_args_.back().emplace(TextArg{.read = *read, .reader = {}, .stamp = 0, .words = {}});
        }
        std::vector<Value> values;
        // The node of the row before and its group: rows of one node mostly come one after another. A slot
        // per node of the graph is taken only once a node's key meets a group made before, as rows of a node
        // met again after other nodes do; rows that come node by node never need it.
        NodeId last_node = kNoNode;
        std::size_t last_node_group = 0;
        bool nodes_return = false;
        // Handing on the groups held renumbers the groups from 0: nothing found for the rows before holds.
        NodeId anchor = kNoNode;
        std::size_t anchor_groups_from = 0;  // the groups made since the anchor changed are its own
        auto hand_on = [&]() -> CypherResult<void> {
            PELMANOR_CHECK(hand_on_groups(*flush, graph, frame));
            last_node = kNoNode;
            nodes_return = false;
            last.forget();
            for (ArgMemo& memo : arg_memos_) memo.forget();
            return {};
        };
        RowBlock block;
        BlockReadAhead block_ahead;
        // Keys that depend on their cells alone are read for a whole block at once, key by key, where most
        // rows of the block before needed them read (the rows of one node, or of the same cells as the row
        // before, find their group without reading them).
        const bool keys_by_block = !readers.empty() && flush == nullptr && cells_read(key_exprs, frame).has_value();
        bool block_keys_next = keys_by_block;
        // Keys that all run compiled are looked up by the codes their block runs give (see coded_group_of),
        // unless most rows turn out to make a group of their own.
        codes_on_ = keys_by_block && std::none_of(readers.begin(), readers.end(),
                                                  [&](RowKey& key) { return key_read_direct(key, frame); });
        coded_rows_ = 0;
        coded_new_ = 0;
        forget_codes();
        code_epochs_.assign(readers.size(), 0);
        // Likewise each pure argument a call reads by evaluating it (not through a text's number), where
        // most rows evaluate it (not taken from the row before or from an earlier call's read).
        arg_by_block_.assign(s_.calls.size(), 0);
        for (std::size_t c = 0; c < s_.calls.size(); ++c)
            arg_by_block_[c] = args_[c] && !text_args_[c] && same_arg_[c] == kNoCall && key_of_cells(args_[c]->expr());
        arg_block_next_ = arg_by_block_;
        arg_block_.resize(s_.calls.size());
        arg_block_on_.assign(s_.calls.size(), 0);
        arg_evaluated_.assign(s_.calls.size(), 0);
        const std::size_t per_pull = std::max<std::size_t>(row_block_rows(), 1);
        std::uint64_t pulled = 0;
        for (bool more = true; more;) {
            block.clear();
            const std::uint64_t want =
                std::min<std::uint64_t>(per_pull, kDeadlineCheckRows - pulled % kDeadlineCheckRows);
            PELMANOR_TRY(again, input.next_batch(graph, frame, block, static_cast<std::size_t>(want)));
            more = again;
            const std::span<const Row> rows = block.rows();
            // What the keys and arguments will read from the columns they hold is fetched for the whole
            // block first.
            block_ahead.gather(sharing);
            block_ahead.run(rows);
            // A key that fails on a row leaves the block to be read row by row, which meets the first
            // failure in row order.
            const bool block_keys = block_keys_next && read_key_block(readers, rows, graph, frame);
            const bool block_codes = block_keys && codes_on_;
            if (block_codes) {
                // Codes of texts from before another column was taken stand for nothing now.
                for (std::size_t k = 0; k < readers.size(); ++k) {
                    if (readers[k].compiled.code_epoch() == code_epochs_[k]) continue;
                    code_epochs_[k] = readers[k].compiled.code_epoch();
                    forget_codes();
                }
            }
            std::size_t keys_read = 0;
            // An argument that fails on a row is evaluated row by row for the block, each failure kept
            // for its row's group as before.
            for (std::size_t c = 0; c < s_.calls.size(); ++c) {
                arg_block_on_[c] = 0;
                arg_evaluated_[c] = 0;
                if (!arg_block_next_[c]) continue;
                std::vector<Value>& column = arg_block_[c];
                if (column.size() < rows.size()) column.resize(rows.size());
                arg_block_on_[c] = args_[c]->evaluate_rows(rows, graph, frame, column.data()).has_value();
            }
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const Row& row = rows[i];
                if (flush != nullptr) {
                    const std::size_t at = flush->anchor_slot;
                    const NodeId node =
                        at < row.size() && row[at].tag() == SlotTag::NodeRef ? row[at].as_node_ref() : kNoNode;
                    if (node != anchor) {
                        if (node == kNoNode || (anchor != kNoNode && node < anchor))
                            return cypher_fail(anchored_groups_refusal());
                        if (groups_ >= flush->batch) PELMANOR_CHECK(hand_on());
                        anchor = node;
                        anchor_groups_from = groups_;
                    }
                }
                if (i + kColumnReadAheadRows < rows.size()) {
                    const Row& ahead = rows[i + kColumnReadAheadRows];
                    for (const std::optional<TextArg>& arg : text_args_)
                        if (arg && arg->read.slot < ahead.size() && ahead[arg->read.slot].tag() == SlotTag::NodeRef)
                            arg->reader.prefetch(ahead[arg->read.slot].as_node_ref());
                    // The node's entry of the group per node is met as much at random as its properties.
                    if (node_slot && *node_slot < ahead.size() && ahead[*node_slot].tag() == SlotTag::NodeRef &&
                        ahead[*node_slot].as_node_ref() < node_group_.size())
                        __builtin_prefetch(&node_group_[ahead[*node_slot].as_node_ref()]);
                }
                if (i + kAnchoredReadAheadRows < rows.size())
                    for (AnchoredReadAhead& walk : walks) walk.touch(graph, rows[i + kAnchoredReadAheadRows]);
                std::size_t g = 0;
                // The rows themselves are checked as they are pulled; what their keys and values touch
                // beyond them is charged here.
                std::uint64_t units = 0;
                if (!readers.empty()) {
                    // The node's entry of the group per node, when the key is a node within the table.
                    std::uint32_t* known = nullptr;
                    NodeId node = kNoNode;
                    if (node_slot && *node_slot < row.size() && row[*node_slot].tag() == SlotTag::NodeRef) {
                        node = row[*node_slot].as_node_ref();
                        // The entries are laid out once nodes come back after others and the rows are many
                        // for the nodes (a table of a few rows, a chunk of a parallel run, would spend more
                        // on them than they save).
                        if (nodes_return && node_group_.empty() &&
                            (pulled + i) * kRowsPerNodeEntry >= graph.next_node_id())
                            node_group_.assign(graph.next_node_id(), kNoGroup);
                        if (node < node_group_.size()) known = &node_group_[node];
                    }
                    if (node != kNoNode && node == last_node) {
                        g = last_node_group;
                    } else if (known != nullptr && *known != kNoGroup) {
                        g = *known;
                    } else if (const std::size_t* same = last.of(row, graph)) {
                        g = *same;
                    } else {
                        ++keys_read;
                        if (!block_keys) PELMANOR_CHECK(read_keys(readers, row, graph, frame, values));
                        const std::span<Value> row_keys =
                            block_keys ? std::span(key_block_).subspan(i * readers.size(), readers.size())
                                       : std::span<Value>(values);
                        const std::size_t before = groups_;
                        if (block_codes) {
                            g = coded_group_of(readers, i, row_keys, row, units);
                        } else {
                            // The keys read, hashed and compared are work too.
                            for (const Value& v : row_keys) units += value_work_units(v);
                            g = group_of(row_keys, &row);
                        }
                        if (flush != nullptr && g < anchor_groups_from) return cypher_fail(anchored_groups_refusal());
                        if (node != kNoNode && g < before) nodes_return = true;
                        if (known != nullptr && g < kNoGroup) *known = static_cast<std::uint32_t>(g);
                        last.note(row, graph, g);
                    }
                    if (node != kNoNode) {
                        last_node = node;
                        last_node_group = g;
                    }
                } else if (!seen_row_ && s_.needs_first) {
                    firsts_[0] = Row(row);
                }
                seen_row_ = true;
                const std::uint64_t weight = weight_of(row);
                ++row_serial_;
                block_row_ = i;
                for (std::size_t c = 0; c < s_.calls.size(); ++c) units += feed(c, g, row, weight, graph, frame);
                if (units != 0) PELMANOR_CHECK(charge_work(units));
            }
            pulled += block.size();
            block_keys_next = keys_by_block && keys_read * 2 >= rows.size();
            // Where most rows make a group of their own, the codes cost a look-up more per row than the values
            // alone, and room per group.
            if (block_codes && coded_rows_ >= kCodeTrialRows && coded_new_ * 2 > coded_rows_) {
                codes_on_ = false;
                forget_codes();
            }
            for (std::size_t c = 0; c < s_.calls.size(); ++c)
                arg_block_next_[c] = arg_by_block_[c] && arg_evaluated_[c] * 2 >= rows.size();
            if (!block.empty() && pulled % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
        }
        key_block_.clear();
        key_codes_.clear();
        forget_codes();
        arg_block_.clear();
        if (flush != nullptr && groups_ > 0) PELMANOR_CHECK(hand_on());
        // A table waiting to be merged holds its groups only, not a slot per node of the graph.
        node_group_ = {};
        return {};
    }

    void merge(PartialAggregation& other) override {
        auto& later = static_cast<StreamGroupTable&>(other);
        const std::size_t width = keys_.size();
        std::vector<Value> values;  // one group's key values at a time
        for (std::size_t lg = 0; lg < later.groups_; ++lg) {
            std::size_t g = 0;
            if (width > 0) {
                values.assign(std::make_move_iterator(later.key_values_.begin() + lg * width),
                              std::make_move_iterator(later.key_values_.begin() + (lg + 1) * width));
                const std::size_t before = groups_;
                g = group_of(values, s_.needs_first ? &later.firsts_[lg] : nullptr);
                if (g == before) {
                    // A group this table did not have: it comes after the ones it has, first row included.
                    for (std::size_t c = 0; c < s_.calls.size(); ++c) take_state(c, g, later, lg);
                    continue;
                }
            } else if (!seen_row_ && later.seen_row_ && s_.needs_first) {
                firsts_[0] = std::move(later.firsts_[0]);
            }
            for (std::size_t c = 0; c < s_.calls.size(); ++c)
                merge_state(c, g, later, lg);
        }
        seen_row_ = seen_row_ || later.seen_row_;
        later.clear();
    }

    void append(PartialAggregation& other) override {
        auto& later = static_cast<StreamGroupTable&>(other);
        const std::size_t width = keys_.size();
        if (width == 0) return merge(other);  // the one group of each table is the same group
        for (std::size_t lg = 0; lg < later.groups_; ++lg) {
            const std::size_t g = groups_;
            add_group(s_.needs_first ? &later.firsts_[lg] : nullptr);
            for (std::size_t k = 0; k < width; ++k) key_values_.push_back(std::move(later.key_values_[lg * width + k]));
            for (std::size_t c = 0; c < s_.calls.size(); ++c) take_state(c, g, later, lg);
        }
        seen_row_ = seen_row_ || later.seen_row_;
        later.clear();
    }

    // The groups become rows from the last one back, each group's states freed as its row is made and the
    // tables of states shrunk as they empty, so that the rows and the states they come from are never both
    // held whole. A failure is the first one in group order, as a pass from the front would meet it.
    CypherResult<std::vector<Row>> finish(const GraphView& graph, const Frame& frame) override {
        std::vector<std::optional<std::size_t>> key_slots;
        for (const ProjectionItem& k : keys_) key_slots.push_back(frame_slot_of(frame, aggregate_column_name(k)));
        const std::optional<HiddenLayout> layout = hidden_layout(s_.items, frame);
        // No group is looked up any more: the index goes before the rows take room.
        index_ = empty_index();
        forget_codes();
        node_group_ = {};
        std::vector<Row> out(groups_);
        std::optional<CypherError> failure;
        while (groups_ > 0) {
            const std::size_t g = groups_ - 1;
            auto row = group_row(g, key_slots, layout, graph, frame);
            if (!row) {
                failure = std::move(row.error());
            } else if (!failure) {
                out[g] = std::move(*row);
            }
            drop_last_group();
        }
        if (failure) return cypher_fail(std::move(*failure));
        return out;
    }

    StreamGroupTable(const StreamGroupTable&) = delete;
    StreamGroupTable& operator=(const StreamGroupTable&) = delete;

  private:
    static constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};
    static constexpr NodeId kNoNode = ~NodeId{0};
    // A table finds a group by node in an entry per node of the graph once nodes come back after others and
    // it has taken a row for every kRowsPerNodeEntry nodes.
    static constexpr std::uint64_t kRowsPerNodeEntry = 16;
    // Per call: a count(DISTINCT) of a node's property read by the number of its text (see
    // feed_text_number), with the word of words_ of each number of the column of the graph's state `stamp`
    // (kNoWord until met).
    static constexpr std::uint64_t kNoWord = ~std::uint64_t{0};
    struct TextArg {
        NodePropertyRead read;
        TextNumberReader reader;
        std::uint64_t stamp = 0;
        std::vector<std::uint64_t> words;
    };

    // The key values of every row of the block into key_block_ (row by row, a value per key), as read_keys
    // reads them row by row, but one key over the whole block at a time. False where a key fails on a row.
    bool read_key_block(std::span<RowKey> readers, std::span<const Row> rows, const GraphView& graph,
                        const Frame& frame) {
        const std::size_t width = readers.size();
        if (key_block_.size() < rows.size() * width) key_block_.resize(rows.size() * width);
        if (codes_on_ && key_codes_.size() < rows.size() * width) key_codes_.resize(rows.size() * width);
        for (std::size_t k = 0; k < width; ++k) {
            RowKey& key = readers[k];
            if (key_read_direct(key, frame)) {
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    auto v = read_key_direct(key, rows[i], graph, frame);
                    if (!v) return false;
                    key_block_[i * width + k] = std::move(*v);
                }
            } else if (!key.compiled.evaluate_rows(rows, graph, frame, key_block_.data() + k, width,
                                                   codes_on_ ? key_codes_.data() + k : nullptr)) {
                return false;
            }
        }
        return true;
    }

    // Every group held, as rows, to the sink of `flush`, and the table emptied for the groups that follow.
    CypherResult<void> hand_on_groups(const AnchoredFlush& flush, const GraphView& graph, const Frame& frame) {
        if (flush.key_hashes != nullptr)
            for (std::size_t g = 0; g < groups_; ++g) flush.key_hashes->push_back(hash_of(key_values_of(g)));
        PELMANOR_TRY(rows, finish(graph, frame));
        indexed_ = 0;
        failed_.clear();
        not_numeric_.clear();
        // The percentiles' numbers stay in their arena until it is cleared.
        for (StateColumn& column : columns_) std::visit([](auto& states) { states.clear(); }, column);
        return flush.sink(std::move(rows));
    }

    // The row of group g, its key values and states moved into it.
    CypherResult<Row> group_row(std::size_t g, const std::vector<std::optional<std::size_t>>& key_slots,
                                const std::optional<HiddenLayout>& layout, const GraphView& graph,
                                const Frame& frame) {
        const Row* first = seen_row_ && s_.needs_first ? &firsts_[g] : nullptr;
        Row row = row_acquire(frame.width());
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (key_slots[i]) row[*key_slots[i]] = value_to_slot(std::move(key_values_[g * keys_.size() + i]));
        for (std::size_t i = 0; i < s_.items.size(); ++i) {
            const PreparedItem& p = s_.items[i];
            const std::size_t base = s_.first_call[i];
            Value v;
            switch (p.form) {
                case ItemForm::Direct: {
                    PELMANOR_TRY(r, result(base, g, first, graph, frame));
                    v = std::move(r);
                    break;
                }
                case ItemForm::Nested: {
                    std::vector<Value> results;
                    for (std::size_t c = 0; c < p.calls.size(); ++c) {
                        PELMANOR_TRY(r, result(base + c, g, first, graph, frame));
                        results.push_back(std::move(r));
                    }
                    PELMANOR_TRY(r, nested_item_of(p, std::move(results), first, *layout, graph));
                    v = std::move(r);
                    break;
                }
                case ItemForm::Plain: {
                    PELMANOR_TRY(r, plain_item(p.item->expr, first, graph, frame));
                    v = std::move(r);
                    break;
                }
                case ItemForm::BoundedCollect:
                    return cypher_fail(unreachable_error("bounded collect in a streamed aggregation"));
            }
            if (p.slot) row[*p.slot] = value_to_slot(std::move(v));
        }
        return row;
    }

    // Frees the last group's states, and gives back the room of a table of states a quarter unused (each
    // state is moved at most a few times over: three quarters, nine sixteenths... of the whole).
    void drop_last_group() {
        --groups_;
        for (StateColumn& column : columns_) std::visit([](auto& states) {
            states.pop_back();
            shrink_emptied(states);
        }, column);
        key_values_.resize(groups_ * keys_.size());
        shrink_emptied(key_values_);
        if (s_.needs_first) {
            firsts_.pop_back();
            shrink_emptied(firsts_);
        }
    }
    static void shrink_emptied(NumberRuns&) {}
    template <typename T>
    static void shrink_emptied(std::vector<T>& states) {
        if (states.capacity() >= 1024 && states.size() * 4 <= states.capacity() * 3) states.shrink_to_fit();
    }

    // The hash of key values (those of a group, or of a row looked up), from the values themselves.
    static std::size_t hash_of(std::span<const Value> values) {
        if (values.size() == 1) return value_key_hash(values[0]);
        std::size_t h = values.size();
        for (const Value& v : values) h = absl::HashOf(h, value_key_hash(v));
        return h;
    }
    std::span<const Value> key_values_of(std::size_t g) const {
        return std::span<const Value>(key_values_).subspan(g * keys_.size(), keys_.size());
    }
    bool key_matches(std::span<const Value> values, std::size_t g) const {
        const std::span<const Value> held = key_values_of(g);
        for (std::size_t i = 0; i < held.size(); ++i)
            if (!values_share_key(values[i], held[i])) return false;
        return true;
    }
    // A row's key values looked up, with their hash worked out once.
    struct Probe {
        std::span<const Value> values;
        std::size_t hash;
    };
    // Hashes and compares group numbers by their groups' key values, and key values looked up with them.
    struct GroupHash {
        using is_transparent = void;
        const StreamGroupTable* table;
        std::size_t operator()(std::uint32_t g) const { return hash_of(table->key_values_of(g)); }
        std::size_t operator()(const Probe& p) const { return p.hash; }
    };
    struct GroupEq {
        using is_transparent = void;
        const StreamGroupTable* table;
        bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
        bool operator()(const Probe& p, std::uint32_t g) const { return table->key_matches(p.values, g); }
        bool operator()(std::uint32_t g, const Probe& p) const { return table->key_matches(p.values, g); }
    };
    using GroupIndex = absl::flat_hash_set<std::uint32_t, GroupHash, GroupEq>;
    GroupIndex empty_index() const { return GroupIndex(0, GroupHash{this}, GroupEq{this}); }
    // The entries of the codes' index by their codes, and codes looked up with them.
    std::span<const std::uint64_t> entry_codes_of(std::uint32_t e) const {
        return std::span<const std::uint64_t>(entry_codes_).subspan(e * keys_.size(), keys_.size());
    }
    struct CodeProbe {
        std::span<const std::uint64_t> codes;
        std::size_t hash;
    };
    struct CodeHash {
        using is_transparent = void;
        const StreamGroupTable* table;
        std::size_t operator()(std::uint32_t e) const { return hash_codes(table->entry_codes_of(e)); }
        std::size_t operator()(const CodeProbe& p) const { return p.hash; }
    };
    struct CodeEq {
        using is_transparent = void;
        const StreamGroupTable* table;
        bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
        bool operator()(const CodeProbe& p, std::uint32_t e) const { return same(p.codes, table->entry_codes_of(e)); }
        bool operator()(std::uint32_t e, const CodeProbe& p) const { return same(p.codes, table->entry_codes_of(e)); }
        static bool same(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
            for (std::size_t k = 0; k < a.size(); ++k)
                if (a[k] != b[k]) return false;
            return true;
        }
    };
    using CodeIndex = absl::flat_hash_set<std::uint32_t, CodeHash, CodeEq>;

    std::size_t cell(std::size_t c, std::size_t g) const { return g * s_.calls.size() + c; }

    // A new group at the end: its first row copied where the items read it, and an empty state per call.
    void add_group(const Row* first) {
        if (s_.needs_first) firsts_.push_back(first != nullptr ? Row(*first) : Row());
        for (StateColumn& column : columns_) std::visit([](auto& states) { states.emplace_back(); }, column);
        ++groups_;
    }

    // The group of row i of the block whose keys' block runs gave codes (key_codes_): found by the codes
    // where every key has one and the codes were met before, else by the values (the coded ones taken from
    // the runs' lanes), the codes then noted for the group. A code stands for one value, so that codes
    // met before lead to the group their value has. Adds the keys' work to `units`.
    std::size_t coded_group_of(std::span<RowKey> readers, std::size_t i, std::span<Value> row_keys, const Row& row,
                               std::uint64_t& units) {
        const std::size_t width = readers.size();
        const std::span<const std::uint64_t> codes(key_codes_.data() + i * width, width);
        bool coded = true;
        for (std::size_t k = 0; k < width; ++k) {
            if (codes[k] == CompiledPredicate::kNoCode) {
                coded = false;
                units += value_work_units(row_keys[k]);
            } else if (CompiledPredicate::code_of_text(codes[k])) {
                units += readers[k].compiled.block_work_units(i);
            }
        }
        std::size_t hash = 0;
        if (coded) {
            ++coded_rows_;
            hash = hash_codes(codes);
            if (const auto it = code_index_.find(CodeProbe{codes, hash}); it != code_index_.end())
                return entry_groups_[*it];
        }
        for (std::size_t k = 0; k < width; ++k)
            if (codes[k] != CompiledPredicate::kNoCode) row_keys[k] = readers[k].compiled.block_value(i);
        const std::size_t before = groups_;
        const std::size_t g = group_of(row_keys, &row);
        if (coded) {
            coded_new_ += g == before;
            const auto entry = static_cast<std::uint32_t>(entry_groups_.size());
            entry_codes_.insert(entry_codes_.end(), codes.begin(), codes.end());
            entry_groups_.push_back(static_cast<std::uint32_t>(g));
            code_index_.insert(entry);
        }
        return g;
    }

    // Codes are mixed by multiplication; the high half folded into the low one, so that the bits the index
    // takes from either end depend on every code.
    static std::size_t hash_codes(std::span<const std::uint64_t> codes) {
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        for (const std::uint64_t c : codes) h = (h ^ c) * 0xD6E8FEB86659FD93ull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }

    void forget_codes() {
        code_index_ = CodeIndex(0, CodeHash{this}, CodeEq{this});
        entry_codes_ = {};
        entry_groups_ = {};
    }

    // The group of the key values, a new one (with the values moved into the table) when the table has none.
    std::size_t group_of(std::span<Value> values, const Row* first) {
        // Groups taken by append are indexed once a key is looked up again.
        for (; indexed_ < groups_; ++indexed_) index_.insert(static_cast<std::uint32_t>(indexed_));
        bool inserted = false;
        const Probe probe{values, hash_of(values)};
        const auto it = index_.lazy_emplace(probe, [&](const auto& construct) {
            inserted = true;
            construct(static_cast<std::uint32_t>(groups_));
        });
        if (inserted) {
            // The new number's key values are in place before the index hashes any group again.
            add_group(first);
            for (Value& v : values) key_values_.push_back(std::move(v));
            indexed_ = groups_;
        }
        return *it;
    }

    // The number of rows the row stands for: 1, or its weight cell's count.
    std::uint64_t weight_of(const Row& row) const {
        if (!weight_slot_) return 1;
        const Slot& cell = row[*weight_slot_];
        return cell.tag() == SlotTag::Integer && cell.as_int() > 0 ? static_cast<std::uint64_t>(cell.as_int()) : 1;
    }

    // Feeds the row's value `weight` times over. Answers the work the values fed took beyond the row itself
    // (their elements, read and compared), for the caller to charge.
    std::uint64_t feed(std::size_t c, std::size_t g, const Row& row, std::uint64_t weight, const GraphView& graph,
                       const Frame& frame) {
        const RunningKind kind = s_.calls[c].kind;
        StateColumn& column = columns_[c];
        if (kind == RunningKind::CountRows) {
            std::get<std::vector<std::int64_t>>(column)[g] += static_cast<std::int64_t>(weight);
            return 0;
        }
        if (!failed_.empty() && failed_.contains(cell(c, g))) return 0;
        if (kind == RunningKind::CountDistinct && c < text_args_.size() && text_args_[c]) {
            if (const std::optional<std::uint64_t> units = feed_text_number(*text_args_[c], g, row, graph, column))
                return *units;
        }
        // An argument read from the same cells as the row before's has its value; fed to the same group
        // again, it changes nothing where the call keeps distinct values or an extreme.
        ArgMemo& memo = arg_memos_[c];
        Value v;
        const std::size_t first = same_arg_.empty() ? kNoCall : same_arg_[c];
        if (first != kNoCall && row_arg_at_[first] == row_serial_) {
            v = row_args_[first];
        } else if (ArgRead* same = memo.of(row, graph)) {
            const bool idempotent = kind == RunningKind::CountDistinct || kind == RunningKind::Min ||
                                    kind == RunningKind::Max || (kind == RunningKind::Values && s_.calls[c].call->distinct);
            if (shares(c)) keep_row_arg(c, same->value);
            if (idempotent && same->group == g) return 0;
            v = same->value;
            same->group = g;
        } else if (arg_block_on_[c]) {
            ++arg_evaluated_[c];
            v = std::move(arg_block_[c][block_row_]);
            memo.note(row, graph, ArgRead{v, g});
            if (shares(c)) keep_row_arg(c, v);
        } else {
            ++arg_evaluated_[c];
            auto value = args_[c]->evaluate(row, graph, frame);
            if (!value) {
                failed_.emplace(cell(c, g), std::move(value.error()));
                return 0;
            }
            v = std::move(*value);
            memo.note(row, graph, ArgRead{v, g});
            if (shares(c)) keep_row_arg(c, v);
        }
        if (v.is_null()) return 0;
        const std::uint64_t units = value_work_units(v);
        // Counts add the weight; the extremes and the DISTINCT forms see the value once; the others take it
        // `weight` times over, each as exactly as one at a time.
        switch (kind) {
            case RunningKind::CountRows:
            case RunningKind::CountValues:
                std::get<std::vector<std::int64_t>>(column)[g] += static_cast<std::int64_t>(weight);
                return units;
            case RunningKind::CountDistinct: {
                std::get<std::vector<DistinctKeySet>>(column)[g].insert(compact_key(key_from_value(v), words_));
                return units;
            }
            case RunningKind::Sum:
            case RunningKind::Avg: {
                if (!not_numeric_.empty() && not_numeric_.contains(cell(c, g))) return units;
                NumericTotal& total = std::get<std::vector<NumericTotal>>(column)[g];
                if (v.is(ValueKind::Integer)) {
                    total.add_integer_times(v.as_int(), weight);
                } else if (v.is(ValueKind::Float)) {
                    if (weight == 1) {
                        total.add_float(v.as_float());
                    } else if (!total.add_float_times(v.as_float(), weight)) {
                        for (std::uint64_t i = 0; i < weight; ++i) total.add_float(v.as_float());
                    }
                } else {
                    not_numeric_.emplace(cell(c, g), numeric_error(kind == RunningKind::Sum ? "sum()" : "avg()", v));
                }
                return units;
            }
            case RunningKind::Min:
            case RunningKind::Max: {
                const Ordering wanted = kind == RunningKind::Min ? Ordering::Less : Ordering::Greater;
                Value& best = std::get<std::vector<Value>>(column)[g];
                if (best.is_null() || compare_for_order(v, best) == wanted) best = std::move(v);
                return units;
            }
            case RunningKind::Deviation:
            case RunningKind::DeviationP: {
                DeviationMoments& moments = std::get<std::vector<DeviationMoments>>(column)[g];
                for (std::uint64_t i = 0; i < weight; ++i) moments.add(v);
                return units;
            }
            case RunningKind::PercentileDisc:
            case RunningKind::PercentileCont: {
                NumberRuns& runs = std::get<NumberRuns>(column);
                for (std::uint64_t i = 0; i < weight; ++i) runs.add(g, v);
                return units * weight;
            }
            case RunningKind::Values: {
                std::unique_ptr<KeptValues>& kept = std::get<std::vector<std::unique_ptr<KeptValues>>>(column)[g];
                if (!kept) kept = std::make_unique<KeptValues>();
                const bool distinct = s_.calls[c].call->distinct;
                if (distinct && !kept->first_of(v)) return units;
                if (!v.is(ValueKind::Integer)) kept->values.all_integers = false;
                const std::uint64_t copies = distinct ? 1 : weight;
                for (std::uint64_t i = 1; i < copies; ++i) kept->values.non_null.push_back(v);
                kept->values.non_null.push_back(std::move(v));
                return units * copies;
            }
        }
        return units;
    }

    bool shares(std::size_t c) const { return c < shares_arg_.size() && shares_arg_[c]; }

    // The value call c read on the current row, for the later calls over the same argument.
    void keep_row_arg(std::size_t c, const Value& v) {
        row_args_[c] = v;
        row_arg_at_[c] = row_serial_;
    }

    // Feeds count(DISTINCT) of a node's text by the number of the text, where the texts are numbered: the
    // word of each number is found once, and a node without the property counts nothing, as Null does.
    // The work units fed, or none where the value must be read.
    std::optional<std::uint64_t> feed_text_number(TextArg& arg, std::size_t g, const Row& row, const GraphView& graph,
                                                  StateColumn& column) {
        if (arg.read.slot >= row.size() || row[arg.read.slot].tag() != SlotTag::NodeRef) return std::nullopt;
        const std::optional<std::uint32_t> number = arg.reader.number(row[arg.read.slot].as_node_ref(), arg.read.key, graph);
        if (!number) return std::nullopt;
        if (*number == TextColumn::kAbsent) return 0;
        const TextColumn& texts = arg.reader.column();
        if (arg.stamp != texts.stamp() || arg.words.size() != texts.size()) {
            arg.stamp = texts.stamp();
            arg.words.assign(texts.size(), kNoWord);
        }
        const std::string_view text = texts.text(*number);
        std::uint64_t& word = arg.words[*number];
        if (word == kNoWord) word = words_.number_of(text);
        std::get<std::vector<DistinctKeySet>>(column)[g].insert(CompactKey{KeyTag::String, word});
        return text.size() / 8;
    }

    // Moves the state of `later`'s group lg into this table's new group g.
    void take_state(std::size_t c, std::size_t g, StreamGroupTable& later, std::size_t lg) {
        std::visit([&](auto& states) {
            using Column = std::decay_t<decltype(states)>;
            // Numbers are copied out of the other table's arena.
            if constexpr (std::is_same_v<Column, NumberRuns>)
                states.append(g, std::get<Column>(later.columns_[c]), lg);
            else
                states[g] = std::move(std::get<Column>(later.columns_[c])[lg]);
            // A set of distinct keys names its words by this table's numbers from now on.
            if constexpr (std::is_same_v<Column, std::vector<DistinctKeySet>>) states[g].renumber(later.words_, words_);
        }, columns_[c]);
        if (auto f = later.failed_.find(later.cell(c, lg)); f != later.failed_.end())
            failed_.emplace(cell(c, g), std::move(f->second));
        if (auto f = later.not_numeric_.find(later.cell(c, lg)); f != later.not_numeric_.end())
            not_numeric_.emplace(cell(c, g), std::move(f->second));
    }

    // Adds the state of `later`'s group lg, over the rows right after this table's, to group g.
    void merge_state(std::size_t c, std::size_t g, StreamGroupTable& later, std::size_t lg) {
        // After a failure the call read no more rows.
        if (failed_.contains(cell(c, g))) return;
        if (auto f = later.failed_.find(later.cell(c, lg)); f != later.failed_.end()) {
            failed_.emplace(cell(c, g), std::move(f->second));
            return;
        }
        const RunningCall& call = s_.calls[c];
        StateColumn& column = columns_[c];
        StateColumn& from = later.columns_[c];
        switch (call.kind) {
            case RunningKind::CountRows:
            case RunningKind::CountValues:
                std::get<std::vector<std::int64_t>>(column)[g] += std::get<std::vector<std::int64_t>>(from)[lg];
                return;
            case RunningKind::CountDistinct: {
                std::get<std::vector<DistinctKeySet>>(column)[g].merge(std::get<std::vector<DistinctKeySet>>(from)[lg],
                                                                     later.words_, words_);
                std::get<std::vector<DistinctKeySet>>(from)[lg] = {};
                return;
            }
            case RunningKind::Sum:
            case RunningKind::Avg: {
                NumericTotal& into = std::get<std::vector<NumericTotal>>(column)[g];
                NumericTotal& more = std::get<std::vector<NumericTotal>>(from)[lg];
                // A value that is no number stops the adding; the error is the first one in row order.
                std::optional<CypherError> into_failed;
                std::optional<CypherError> later_failed;
                if (auto f = not_numeric_.find(cell(c, g)); f != not_numeric_.end()) into_failed = f->second;
                if (auto f = later.not_numeric_.find(later.cell(c, lg)); f != later.not_numeric_.end())
                    later_failed = std::move(f->second);
                const bool had_failure = into_failed.has_value();
                if (merge_settled(into, into_failed, more, later_failed)) {
                    if (!had_failure && into_failed) not_numeric_.emplace(cell(c, g), std::move(*into_failed));
                    return;
                }
                into.merge(more);
                return;
            }
            case RunningKind::Min:
            case RunningKind::Max: {
                // Of values that compare equal the first met stays, as it does row by row.
                const Ordering wanted = call.kind == RunningKind::Min ? Ordering::Less : Ordering::Greater;
                Value& into = std::get<std::vector<Value>>(column)[g];
                Value& more = std::get<std::vector<Value>>(from)[lg];
                if (more.is_null()) return;
                if (into.is_null() || compare_for_order(more, into) == wanted) into = std::move(more);
                return;
            }
            case RunningKind::Deviation:
            case RunningKind::DeviationP:
                std::get<std::vector<DeviationMoments>>(column)[g].append(
                    std::get<std::vector<DeviationMoments>>(from)[lg]);
                return;
            case RunningKind::PercentileDisc:
            case RunningKind::PercentileCont:
                std::get<NumberRuns>(column).append(g, std::get<NumberRuns>(from), lg);
                return;
            case RunningKind::Values: {
                std::unique_ptr<KeptValues>& into = std::get<std::vector<std::unique_ptr<KeptValues>>>(column)[g];
                std::unique_ptr<KeptValues>& more = std::get<std::vector<std::unique_ptr<KeptValues>>>(from)[lg];
                if (!more) return;
                if (!into) {
                    into = std::move(more);
                    return;
                }
                into->values.all_integers = into->values.all_integers && more->values.all_integers;
                for (Value& v : more->values.non_null) {
                    if (call.call->distinct && !into->first_of(v)) continue;
                    into->values.non_null.push_back(std::move(v));
                }
                more.reset();
                return;
            }
        }
    }

    CypherResult<Value> result(std::size_t c, std::size_t g, const Row* first, const GraphView& graph,
                               const Frame& frame) {
        if (auto f = failed_.find(cell(c, g)); f != failed_.end()) return cypher_fail(std::move(f->second));
        if (auto f = not_numeric_.find(cell(c, g)); f != not_numeric_.end()) return cypher_fail(std::move(f->second));
        const RunningCall& call = s_.calls[c];
        StateColumn& column = columns_[c];
        switch (call.kind) {
            case RunningKind::CountRows:
            case RunningKind::CountValues: return Value::integer(std::get<std::vector<std::int64_t>>(column)[g]);
            case RunningKind::CountDistinct: {
                return Value::integer(static_cast<std::int64_t>(std::get<std::vector<DistinctKeySet>>(column)[g].size()));
            }
            case RunningKind::Sum: return std::get<std::vector<NumericTotal>>(column)[g].sum();
            case RunningKind::Avg: return std::get<std::vector<NumericTotal>>(column)[g].average();
            case RunningKind::Min:
            case RunningKind::Max: return std::move(std::get<std::vector<Value>>(column)[g]);
            case RunningKind::Deviation:
            case RunningKind::DeviationP:
                return deviation_of_moments(std::get<std::vector<DeviationMoments>>(column)[g],
                                            call.kind == RunningKind::DeviationP);
            case RunningKind::PercentileDisc:
            case RunningKind::PercentileCont:
                return std::get<NumberRuns>(column).percentile(g, call.kind == RunningKind::PercentileDisc,
                                                              call.call->args, first, graph, frame);
            case RunningKind::Values: {
                std::unique_ptr<KeptValues>& kept = std::get<std::vector<std::unique_ptr<KeptValues>>>(column)[g];
                AggregateValues values = kept ? std::move(kept->values) : AggregateValues{};
                return aggregate_of_values(call.call->name, std::move(values), call.call->args, first, graph, frame);
            }
        }
        return Value();
    }

    void clear() {
        forget_codes();
        index_.clear();
        indexed_ = 0;
        groups_ = 0;
        key_values_.clear();
        firsts_.clear();
        for (StateColumn& column : columns_) std::visit([](auto& states) { states.clear(); }, column);
        failed_.clear();
        not_numeric_.clear();
        words_ = {};
        for (std::optional<TextArg>& arg : text_args_)
            if (arg) arg->words.clear();
    }

    std::span<const ProjectionItem> keys_;
    StreamItems s_;
    std::optional<std::size_t> weight_slot_;  // where each row holds the number of rows it stands for
    std::vector<std::optional<CompiledPredicate>> args_;  // per call: its first argument (none for count(*))
    SharedPropertyReads shared_reads_;  // of the keys and arguments, while consume runs
    std::vector<Value> key_block_;  // the key values of a block of rows, row by row (read_key_block)
    // Per call, while consume runs: whether its argument may be evaluated a block at a time, whether it is
    // for the next block, its values over the block in hand (when arg_block_on_), and how many rows of the
    // block evaluated it. block_row_: the row of the block being fed.
    std::vector<std::uint8_t> arg_by_block_;
    std::vector<std::uint8_t> arg_block_next_;
    std::vector<std::vector<Value>> arg_block_;
    std::vector<std::uint8_t> arg_block_on_;
    std::vector<std::size_t> arg_evaluated_;
    std::size_t block_row_ = 0;
    // Per call: its argument's value on the row before and the group it went to, while consume runs.
    struct ArgRead {
        Value value;
        std::size_t group = 0;
    };
    using ArgMemo = SameCellsMemo<ArgRead>;
    std::vector<ArgMemo> arg_memos_;
    std::vector<std::optional<TextArg>> text_args_;  // per call
    // Per call, while consume runs: the earlier call over the same pure argument (kNoCall: none), whether a
    // later call takes this one's value, and the value this one read with the row it read it on.
    static constexpr std::size_t kNoCall = ~std::size_t{0};
    std::vector<std::size_t> same_arg_;
    std::vector<bool> shares_arg_;
    std::vector<Value> row_args_;
    std::vector<std::uint64_t> row_arg_at_;
    std::uint64_t row_serial_ = 0;  // counts the rows consume has fed, from 1
    std::vector<std::uint32_t> node_group_;  // per node id, once found
    std::size_t groups_ = 0;
    std::vector<Value> key_values_;  // group g's at [g * keys, (g + 1) * keys)
    std::vector<Row> firsts_;        // group g's first row, where the items read it
    std::vector<StateColumn> columns_;  // per call
    // The first evaluation error of a call in a group (the call reads no more rows there), and the error of
    // the first value of a sum or average that is no number; by g * calls + c.
    absl::flat_hash_map<std::size_t, CypherError> failed_;
    absl::flat_hash_map<std::size_t, CypherError> not_numeric_;
    GroupIndex index_;
    // Groups by the codes of their keys, while consume runs with codes on (see coded_group_of): per entry
    // of the index its keys' codes at [e * keys, (e + 1) * keys) and its group; several entries may lead to
    // one group. Emptied when a key's codes start another epoch and whenever the groups are renumbered.
    bool codes_on_ = false;
    static constexpr std::size_t kCodeTrialRows = std::size_t{1} << 14;
    std::size_t coded_rows_ = 0;  // rows looked up by codes, and those that made a new group
    std::size_t coded_new_ = 0;
    std::vector<std::uint64_t> code_epochs_;  // per key, of the codes in the index
    std::vector<std::uint64_t> key_codes_;    // the block's, row by row, a code per key
    std::vector<std::uint64_t> entry_codes_;
    std::vector<std::uint32_t> entry_groups_;
    CodeIndex code_index_{0, CodeHash{this}, CodeEq{this}};
    // The groups from this number on were taken by append and are not in the index yet.
    std::size_t indexed_ = 0;
    KeyWords words_;  // the strings and texts of the distinct keys of every group
    bool seen_row_ = false;
};

std::unique_ptr<PartialAggregation> group_table(std::span<const ProjectionItem> keys, StreamItems items,
                                                std::optional<std::size_t> weight_slot) {
    return std::make_unique<StreamGroupTable>(keys, std::move(items), weight_slot);
}

}  // namespace

bool is_anchored_groups_refusal(const CypherError& e) {
    return e.message() == anchored_groups_refusal().message();
}

bool aggregates_stream(std::span<const ProjectionItem> aggregates, const Frame& frame) {
    return stream_items(aggregates, frame).has_value();
}

CypherResult<std::vector<Row>> aggregate_stream(Operator& input, std::span<const ProjectionItem> keys,
                                                std::span<const ProjectionItem> aggregates, GraphView& graph,
                                                const Frame& frame, std::optional<std::size_t> weight_slot) {
    auto table = make_partial_aggregation(keys, aggregates, frame, weight_slot);
    if (!table) return cypher_fail(unreachable_error("an aggregation that needs its rows cannot stream"));
    PELMANOR_CHECK(table->consume(input, graph, frame));
    return table->finish(graph, frame);
}

std::unique_ptr<PartialAggregation> make_partial_aggregation(std::span<const ProjectionItem> keys,
                                                             std::span<const ProjectionItem> aggregates,
                                                             const Frame& frame,
                                                             std::optional<std::size_t> weight_slot) {
    auto items = stream_items(aggregates, frame);
    if (!items) return nullptr;
    return group_table(keys, std::move(*items), weight_slot);
}

std::optional<Expr> replace_aggregate_calls(const Expr& e, std::vector<Expr::FunctionCall>& calls) {
    Expr copy = e;
    const std::size_t before = calls.size();
    NestedRewriter(calls).rewrite(copy);
    if (calls.size() == before) return std::nullopt;
    return copy;
}

std::string aggregate_column_name(const ProjectionItem& item) {
    return item_column_name(item);
}

CypherResult<std::vector<Row>> aggregate_rows(std::span<const Row> rows, std::span<const ProjectionItem> keys,
                                              std::span<const ProjectionItem> aggregates, const GraphView& graph,
                                              const Frame& frame) {
    PELMANOR_TRY(grouping, group_rows(rows, keys, graph, frame));
    std::vector<std::optional<std::size_t>> key_slots;
    for (const ProjectionItem& k : keys) key_slots.push_back(frame_slot_of(frame, aggregate_column_name(k)));
    std::vector<PreparedItem> items;
    items.reserve(aggregates.size());
    for (const ProjectionItem& a : aggregates) items.push_back(prepare_item(a, frame));
    const std::optional<HiddenLayout> layout = hidden_layout(items, frame);

    std::vector<Row> out;
    out.reserve(grouping.size());
    for (std::size_t g = 0; g < grouping.size(); ++g) {
        const RowGroup group = grouping.group(g, keys.size());
        Row row = row_acquire(frame.width());
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (key_slots[i]) row[*key_slots[i]] = value_to_slot(group.key_values[i]);
        for (const PreparedItem& p : items) {
            PELMANOR_TRY(v, item_value(p, group, layout, graph, frame));
            if (p.slot) row[*p.slot] = value_to_slot(std::move(v));
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace pelmanor
