#include "cypher/aggregation/expand_agg_spec.h"

#include <bit>
#include <type_traits>

#include "cypher/aggregation/aggregate_functions.h"
#include "cypher/aggregation/aggregate_rows.h"
#include "cypher/eval/evaluator.h"
#include "cypher/parser/parse_util.h"
#include "cypher/semantic/aggregate_detect.h"
#include "cypher/value/value_order.h"

namespace pelmanor {

namespace {

// What the kernel computes for one aggregate call, or none for a call the kernel does not compute.
std::optional<AggSpec> classify_call(const Expr::FunctionCall& call, const NameSet& never_null) {
    for (const Expr& a : call.args)
        if (expr_contains_aggregate(a)) return std::nullopt;
    AggSpec spec;
    spec.distinct = call.distinct;
    if (call.name == "count") {
        if (call.args.empty()) return spec;  // count(*), DISTINCT or not, counts rows
        if (call.args.size() != 1) return std::nullopt;
        spec.arg = &call.args[0];
        const auto* var = spec.arg->as<Expr::Variable>();
        if (call.distinct) {
            spec.kind = AggSpecKind::CountDistinct;
        } else {
            spec.kind = var != nullptr && never_null.contains(var->name) ? AggSpecKind::CountRows : AggSpecKind::Count;
        }
        return spec;
    }
    if (call.args.size() != 1) return std::nullopt;
    spec.arg = &call.args[0];
    if (call.name == "sum") {
        spec.kind = AggSpecKind::Sum;
    } else if (call.name == "avg") {
        spec.kind = AggSpecKind::Avg;
    } else if (call.name == "min") {
        spec.kind = AggSpecKind::Min;
    } else if (call.name == "max") {
        spec.kind = AggSpecKind::Max;
    } else if (call.name == "collect") {
        spec.kind = AggSpecKind::Collect;
    } else {
        return std::nullopt;
    }
    return spec;
}

bool is_hidden_name(std::string_view name) {
    return name.starts_with("__agg_");
}

}  // namespace

bool AggSpecs::only_row_counts() const {
    for (const AggSpec& s : specs)
        if (s.kind != AggSpecKind::CountRows) return false;
    for (const AggItemPlan& item : items)
        if (item.rewritten) return false;
    return true;
}

bool AggSpecs::finish_without_errors() const {
    for (const AggSpec& s : specs)
        if (s.kind == AggSpecKind::Sum || s.kind == AggSpecKind::Avg) return false;
    for (const AggItemPlan& item : items)
        if (item.rewritten) return false;
    return true;
}

namespace {

// The collect call of `size(collect(x))` (without DISTINCT); none for anything else.
const Expr::FunctionCall* size_of_collect(const Expr::FunctionCall* call) {
    if (call == nullptr || call->name != "size" || call->distinct || call->args.size() != 1) return nullptr;
    const auto* inner = call->args[0].as<Expr::FunctionCall>();
    if (inner == nullptr || inner->name != "collect" || inner->distinct || inner->args.size() != 1) return nullptr;
    return inner;
}

}  // namespace

std::optional<AggSpecs> classify_aggregates(std::span<const ProjectionItem> items, const NameSet& never_null,
                                           const Frame& frame) {
    AggSpecs out;
    std::size_t widest = 0;
    for (const ProjectionItem& item : items) {
        AggItemPlan plan;
        plan.first = out.specs.size();
        const auto* call = item.expr.as<Expr::FunctionCall>();
        // size(collect(x)) reads only how many values the list holds, which are the non-null values of x:
        // it is counted as count(x) counts, without building the list.
        if (const Expr::FunctionCall* of = size_of_collect(call)) {
            auto spec = classify_call(*of, never_null);
            if (!spec) return std::nullopt;
            const auto* var = spec->arg->as<Expr::Variable>();
            spec->kind = var != nullptr && never_null.contains(var->name) ? AggSpecKind::CountRows : AggSpecKind::Count;
            out.specs.push_back(*spec);
            plan.count = 1;
            out.items.push_back(std::move(plan));
            continue;
        }
        if (call != nullptr && is_aggregate_function(call->name)) {
            auto spec = classify_call(*call, never_null);
            if (!spec) return std::nullopt;
            out.specs.push_back(*spec);
            plan.count = 1;
            out.items.push_back(std::move(plan));
            continue;
        }
        // An expression over aggregate calls: only one that reads nothing but their values, since the row
        // path evaluates it against the group's first row, which the kernel does not keep. A bounded
        // collect (collect(x)[a..b]) is a list slice and is refused here too.
        auto calls = std::make_unique<std::vector<Expr::FunctionCall>>();
        auto rewritten = replace_aggregate_calls(item.expr, *calls);
        if (!rewritten || expr_contains_aggregate(*rewritten) || item.expr.as<Expr::ListSlice>() != nullptr)
            return std::nullopt;
        NameSet names;
        collect_expr_variables(*rewritten, names);
        for (const std::string& n : names)
            if (!is_hidden_name(n)) return std::nullopt;
        for (const Expr::FunctionCall& c : *calls) {
            auto spec = classify_call(c, never_null);
            if (!spec) return std::nullopt;
            out.specs.push_back(*spec);
        }
        plan.count = calls->size();
        widest = std::max(widest, calls->size());
        plan.rewritten = std::move(*rewritten);
        out.items.push_back(std::move(plan));
        out.calls.push_back(std::move(calls));
    }
    // The spec arguments point into the calls, which live in the heap vectors held by `out`.
    out.hidden_frame = frame;
    for (std::size_t i = 0; i < widest; ++i)
        out.hidden_slots.push_back(frame_add_variable(out.hidden_frame, "__agg_" + std::to_string(i), VarKind::Any));
    return out;
}

namespace {

std::int64_t held_integer(const AggAccumulator& acc) { return std::bit_cast<std::int64_t>(acc.held_bits()); }
double held_float(const AggAccumulator& acc) { return std::bit_cast<double>(acc.held_bits()); }

// The value an accumulator holds as its least or greatest so far (see AggAccumulator::held).
Value held_best(const AggAccumulator& acc) {
    return acc.held() == AggAccumulator::Held::BestInteger ? Value::integer(held_integer(acc))
                                                         : Value::floating(held_float(acc));
}

// accumulate for any value, the number held in place moved to the extra state first.
void accumulate_value(const AggSpec& spec, AggAccumulator& acc, Value v) {
    switch (spec.kind) {
        case AggSpecKind::CountRows:
            ++acc.n;
            return;
        case AggSpecKind::Count:
            acc.n += v.is_null() ? 0 : 1;
            return;
        default:
            break;
    }
    if (v.is_null()) return;
    if (spec.distinct || spec.kind == AggSpecKind::CountDistinct) {
        if (!acc.distinct_made().insert(v)) return;
        if (spec.kind == AggSpecKind::CountDistinct) return;
    }
    AggAccumulator::Extra& x = acc.more();
    switch (spec.kind) {
        case AggSpecKind::Sum:
        case AggSpecKind::Avg:
            if (x.not_numeric) return;
            if (v.is(ValueKind::Integer)) {
                x.total.add_integer(v.as_int());
            } else if (v.is(ValueKind::Float)) {
                x.total.add_float(v.as_float());
            } else {
                x.not_numeric = std::move(v);
            }
            return;
        case AggSpecKind::Min:
        case AggSpecKind::Max: {
            if (x.best && v.is(ValueKind::Integer) && x.best->is(ValueKind::Integer)) {
                // Two integers order by value; a tie keeps the value held.
                const std::int64_t a = v.as_int(), b = x.best->as_int();
                if (spec.kind == AggSpecKind::Min ? a < b : a > b) *x.best = std::move(v);
                return;
            }
            const Ordering wanted = spec.kind == AggSpecKind::Min ? Ordering::Less : Ordering::Greater;
            if (!x.best || compare_for_order(v, *x.best) == wanted) x.best = std::move(v);
            return;
        }
        case AggSpecKind::Collect:
            x.list.push_back(std::move(v));
            return;
        default:
            return;
    }
}

// accumulate for a number read as it is (an integer or a float), without making a value where the aggregate
// takes it so: counts, integer min and max, and sum and average without DISTINCT.
template <typename Number>
void accumulate_number(const AggSpec& spec, AggAccumulator& acc, Number v) {
    constexpr bool integer = std::is_same_v<Number, std::int64_t>;
    if (!spec.distinct) {
        switch (spec.kind) {
            case AggSpecKind::CountRows:
            case AggSpecKind::Count:
                ++acc.n;
                return;
            case AggSpecKind::Min:
            case AggSpecKind::Max: {
                const bool least = spec.kind == AggSpecKind::Min;
                if (acc.held() == AggAccumulator::Held::None && !acc.extra) {
                    // The first value is held in place.
                    acc.hold(integer ? AggAccumulator::Held::BestInteger : AggAccumulator::Held::BestFloat,
                             std::bit_cast<std::uint64_t>(v));
                    return;
                }
                if (integer && acc.held() == AggAccumulator::Held::BestInteger) {
                    // Two integers order by value; a tie keeps the value held.
                    const std::int64_t b = held_integer(acc);
                    const auto a = static_cast<std::int64_t>(v);
                    if (least ? a < b : a > b) acc.hold(acc.held(), std::bit_cast<std::uint64_t>(a));
                    return;
                }
                if (!integer && acc.held() == AggAccumulator::Held::BestFloat) {
                    // As below: unequal floats order by value, the others take the general order.
                    const double b = held_float(acc);
                    const auto a = static_cast<double>(v);
                    if (a < b || a > b) {
                        if (least ? a < b : a > b) acc.hold(acc.held(), std::bit_cast<std::uint64_t>(a));
                        return;
                    }
                }
                if (integer && acc.extra && acc.extra->best && acc.extra->best->is(ValueKind::Integer)) {
                    // Two integers order by value; a tie keeps the value held.
                    const std::int64_t b = acc.extra->best->as_int();
                    const auto a = static_cast<std::int64_t>(v);
                    if (spec.kind == AggSpecKind::Min ? a < b : a > b) *acc.extra->best = Value::integer(a);
                    return;
                }
                if (!integer && acc.extra && acc.extra->best && acc.extra->best->is(ValueKind::Float)) {
                    // Two floats that compare unequal (neither NaN) order by value; equal ones (0.0 and
                    // -0.0 among them) and NaN take the general order below.
                    const double b = acc.extra->best->as_float();
                    const auto a = static_cast<double>(v);
                    if (a < b || a > b) {
                        if (spec.kind == AggSpecKind::Min ? a < b : a > b) *acc.extra->best = Value::floating(a);
                        return;
                    }
                }
                break;
            }
            case AggSpecKind::Sum:
            case AggSpecKind::Avg: {
                if constexpr (integer) {
                    // Integers add up in place while their total fits 64 bits.
                    if (!acc.extra) {
                        std::int64_t total = 0;
                        if (acc.held() == AggAccumulator::Held::None) {
                            acc.hold(AggAccumulator::Held::Total, std::bit_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 1);
                            return;
                        }
                        if (acc.held_count() < AggAccumulator::kMostHeldCount &&
                            !__builtin_add_overflow(held_integer(acc), static_cast<std::int64_t>(v), &total)) {
                            acc.hold(AggAccumulator::Held::Total, std::bit_cast<std::uint64_t>(total), acc.held_count() + 1);
                            return;
                        }
                    }
                }
                AggAccumulator::Extra& x = acc.more();
                if (x.not_numeric) return;
                if constexpr (integer)
                    x.total.add_integer(v);
                else
                    x.total.add_float(v);
                return;
            }
            default:
                break;
        }
    }
    if constexpr (integer)
        accumulate_value(spec, acc, Value::integer(v));
    else
        accumulate_value(spec, acc, Value::floating(v));
}

}  // namespace

void AggAccumulator::settle() {
    if (held() == Held::None) return;
    if (!extra) extra = std::make_unique<Extra>();
    if (held() == Held::Total) {
        extra->total.int_total += held_integer(*this);
        extra->total.count += held_count();
    } else {
        extra->best = held_best(*this);
    }
    hold(Held::None, 0);
}

void accumulate(const AggSpec& spec, AggAccumulator& acc, Value v) {
    // A number goes the way of one read as it is, which may hold it in place.
    if (!spec.distinct && spec.kind != AggSpecKind::Collect && spec.kind != AggSpecKind::CountDistinct) {
        if (v.is(ValueKind::Integer)) return accumulate_number(spec, acc, v.as_int());
        if (v.is(ValueKind::Float)) return accumulate_number(spec, acc, v.as_float());
    }
    accumulate_value(spec, acc, std::move(v));
}

void accumulate_integer(const AggSpec& spec, AggAccumulator& acc, std::int64_t v) {
    accumulate_number(spec, acc, v);
}

void accumulate_float(const AggSpec& spec, AggAccumulator& acc, double v) {
    accumulate_number(spec, acc, v);
}

namespace {

// The least or greatest of integers, or their total, taken over the values at once into the number an
// accumulator holds in place, as one by one would hold it: the best integer (equal integers are the same
// value), or the total while every running total fits 64 bits. False, with nothing taken, where the values
// must go one by one (the accumulator holds another kind, or a running total would leave 64 bits).
bool integers_in_place(const AggSpec& spec, AggAccumulator& acc, std::span<const std::int64_t> values) {
    using Held = AggAccumulator::Held;
    const Held held = acc.held();
    if (spec.kind == AggSpecKind::Min || spec.kind == AggSpecKind::Max) {
        if (held != Held::None && held != Held::BestInteger) return false;
        std::int64_t best = held == Held::None ? values[0] : held_integer(acc);
        if (spec.kind == AggSpecKind::Min) {
            for (const std::int64_t v : values) best = std::min(best, v);
        } else {
            for (const std::int64_t v : values) best = std::max(best, v);
        }
        acc.hold(Held::BestInteger, std::bit_cast<std::uint64_t>(best));
        return true;
    }
    if (spec.kind != AggSpecKind::Sum && spec.kind != AggSpecKind::Avg) return false;
    if (held != Held::None && held != Held::Total) return false;
    const std::uint64_t count = held == Held::None ? 0 : acc.held_count();
    if (count + values.size() > AggAccumulator::kMostHeldCount) return false;
    std::int64_t total = held == Held::None ? 0 : held_integer(acc);
    bool overflow = false;
    for (const std::int64_t v : values) overflow |= __builtin_add_overflow(total, v, &total);
    if (overflow) return false;
    acc.hold(Held::Total, std::bit_cast<std::uint64_t>(total), count + values.size());
    return true;
}

template <typename Number>
void accumulate_numbers(const AggSpec& spec, AggAccumulator& acc, std::span<const Number> values) {
    if (values.empty()) return;
    if (!spec.distinct && (spec.kind == AggSpecKind::Sum || spec.kind == AggSpecKind::Avg) &&
        (!std::is_same_v<Number, std::int64_t> || acc.extra)) {
        // The totals add the values in order, as one by one.
        AggAccumulator::Extra& x = acc.more();
        if (x.not_numeric) return;
        for (const Number v : values) {
            if constexpr (std::is_same_v<Number, std::int64_t>)
                x.total.add_integer(v);
            else
                x.total.add_float(v);
        }
        return;
    }
    if (!spec.distinct && (spec.kind == AggSpecKind::CountRows || spec.kind == AggSpecKind::Count)) {
        acc.n += values.size();
        return;
    }
    if constexpr (std::is_same_v<Number, std::int64_t>) {
        if (!spec.distinct && !acc.extra && integers_in_place(spec, acc, values)) return;
    }
    for (const Number v : values) accumulate_number(spec, acc, v);
}

}  // namespace

void accumulate_integers(const AggSpec& spec, AggAccumulator& acc, std::span<const std::int64_t> values) {
    accumulate_numbers(spec, acc, values);
}

void accumulate_floats(const AggSpec& spec, AggAccumulator& acc, std::span<const double> values) {
    accumulate_numbers(spec, acc, values);
}

bool mergeable_spec(const AggSpec& spec) {
    if (!spec.distinct) return true;
    return spec.kind != AggSpecKind::Sum && spec.kind != AggSpecKind::Avg && spec.kind != AggSpecKind::Collect;
}

namespace {

// merge_accumulator of two states that hold their numbers in place (or nothing), where the merged state
// is held too; false, with nothing changed, otherwise.
bool merge_held(const AggSpec& spec, AggAccumulator& into, const AggAccumulator& later) {
    using Held = AggAccumulator::Held;
    if (into.extra || later.extra) return false;
    if (later.held() == Held::None) return true;
    if (into.held() == Held::None) {
        into.hold(later.held(), later.held_bits(), later.held_count());
        return true;
    }
    if (into.held() != later.held()) return false;
    const bool least = spec.kind == AggSpecKind::Min;
    switch (into.held()) {
        case Held::Total: {
            std::int64_t total = 0;
            if (into.held_count() + later.held_count() > AggAccumulator::kMostHeldCount ||
                __builtin_add_overflow(held_integer(into), held_integer(later), &total))
                return false;
            into.hold(Held::Total, std::bit_cast<std::uint64_t>(total), into.held_count() + later.held_count());
            return true;
        }
        case Held::BestInteger: {
            // The earlier side's value wins ties.
            const std::int64_t a = held_integer(later), b = held_integer(into);
            if (least ? a < b : a > b) into.hold(into.held(), later.held_bits(), into.held_count());
            return true;
        }
        case Held::BestFloat: {
            const double a = held_float(later), b = held_float(into);
            if (!(a < b || a > b)) return false;  // equal or NaN: the general order
            if (least ? a < b : a > b) into.hold(into.held(), later.held_bits(), into.held_count());
            return true;
        }
        case Held::None: break;
    }
    return false;
}

}  // namespace

bool merge_accumulator(const AggSpec& spec, AggAccumulator& into, AggAccumulator&& later) {
    if (!mergeable_spec(spec)) return false;
    into.n += later.n;
    if (spec.kind == AggSpecKind::CountDistinct) {
        if (later.distinct() == nullptr) return true;
        if (into.distinct() == nullptr)
            into.give_distinct(later.take_distinct());
        else
            into.distinct()->merge(std::move(*later.take_distinct()));
        return true;
    }
    if (merge_held(spec, into, later)) return true;
    into.settle();
    later.settle();
    if (!later.extra) return true;
    if (!into.extra) {
        into.extra = std::move(later.extra);
        return true;
    }
    AggAccumulator::Extra& x = *into.extra;
    AggAccumulator::Extra& y = *later.extra;
    switch (spec.kind) {
        case AggSpecKind::Sum:
        case AggSpecKind::Avg:
            // After the first value neither number kind can add, nothing more is added: it is the answer.
            if (!merge_settled(x.total, x.not_numeric, y.total, y.not_numeric)) x.total.merge(y.total);
            return true;
        case AggSpecKind::Min:
        case AggSpecKind::Max: {
            // The earlier side's value wins ties, as the first of equal values does when fed one by one.
            const Ordering wanted = spec.kind == AggSpecKind::Min ? Ordering::Less : Ordering::Greater;
            if (y.best && (!x.best || compare_for_order(*y.best, *x.best) == wanted)) x.best = std::move(y.best);
            return true;
        }
        case AggSpecKind::Collect:
            x.list.insert(x.list.end(), std::make_move_iterator(y.list.begin()), std::make_move_iterator(y.list.end()));
            return true;
        default:
            return true;
    }
}

CypherResult<Value> finish_aggregate(const AggSpec& spec, const AggAccumulator& acc) {
    const AggAccumulator::Extra* x = acc.extra.get();
    switch (spec.kind) {
        case AggSpecKind::CountRows:
        case AggSpecKind::Count:
            return Value::integer(static_cast<std::int64_t>(acc.n));
        case AggSpecKind::CountDistinct:
            return Value::integer(acc.distinct() ? static_cast<std::int64_t>(acc.distinct()->size()) : 0);
        case AggSpecKind::Sum:
        case AggSpecKind::Avg: {
            const bool sum = spec.kind == AggSpecKind::Sum;
            if (x && x->not_numeric) return cypher_fail(numeric_error(sum ? "sum()" : "avg()", *x->not_numeric));
            NumericTotal total = x ? x->total : NumericTotal{};
            if (acc.held() == AggAccumulator::Held::Total) {
                total.int_total += held_integer(acc);
                total.count += acc.held_count();
            }
            if (sum) return total.sum();
            return total.average();
        }
        case AggSpecKind::Min:
        case AggSpecKind::Max:
            if (acc.held() == AggAccumulator::Held::BestInteger || acc.held() == AggAccumulator::Held::BestFloat)
                return held_best(acc);
            return x && x->best ? *x->best : Value();
        case AggSpecKind::Collect:
            return Value::list(x ? x->list : Value::List{});
    }
    return Value();
}

ItemFinisher item_finisher(const AggSpecs& specs) {
    ItemFinisher out;
    out.readers.resize(specs.items.size());
    for (std::size_t i = 0; i < specs.items.size(); ++i)
        if (specs.items[i].rewritten) out.readers[i].emplace(*specs.items[i].rewritten, true);
    out.values.resize(specs.items.size());
    out.hidden = row_acquire(specs.hidden_frame.width());
    return out;
}

CypherResult<void> finish_items(const AggSpecs& specs, std::span<const AggAccumulator> accs, const GraphView& graph,
                                ItemFinisher& finisher) {
    for (std::size_t n = 0; n < specs.items.size(); ++n) {
        const AggItemPlan& item = specs.items[n];
        if (!item.rewritten) {
            PELMANOR_TRY(v, finish_aggregate(specs.specs[item.first], accs[item.first]));
            finisher.values[n] = std::move(v);
            continue;
        }
        // Each written item reads the hidden cells of its own calls, all set here.
        Row& row = finisher.hidden;
        for (std::size_t i = 0; i < item.count; ++i) {
            PELMANOR_TRY(v, finish_aggregate(specs.specs[item.first + i], accs[item.first + i]));
            row[specs.hidden_slots[i]] = value_to_slot(std::move(v));
        }
        PELMANOR_TRY(v, finisher.readers[n]->evaluate(row, graph, specs.hidden_frame));
        finisher.values[n] = std::move(v);
    }
    return {};
}

}  // namespace pelmanor
