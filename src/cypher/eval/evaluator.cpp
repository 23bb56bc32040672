// The expression evaluator: dispatch over the expression kinds and the scalar, operator, collection and
// property kinds. Function calls and the list kinds live in their own files.

#include "cypher/eval/evaluator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "cypher/eval/binary_ops.h"
#include "cypher/eval/components.h"
#include "cypher/eval/eval_internal.h"
#include "cypher/eval/subquery_value.h"
#include "cypher/exec/query_state.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/regex_cache.h"
#include "cypher/parser/parse_util.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "cypher/value/value_type.h"

namespace pelmanor {

namespace {

// Shared by the existence check and both property read paths below, so a node or relationship that
// is gone gives the same semantic error whichever way it is read.
CypherError deleted_entity() { return CypherError::semantic("deleted entity access"); }

CypherResult<Value> eval_variable(const Expr::Variable& v, const Row& row, const EvalContext& ctx) {
    auto slot = frame_slot_of(ctx.frame, v.name);
    // A name the frame does not know reads as Null, not as an error. The next test is stricter: a
    // known slot past the end of the row, such as slot 3 in a row of 3 cells, means frame and row
    // disagree and fails.
    if (!slot) return Value();
    if (*slot >= row.size())
        return cypher_fail(CypherError::runtime(fmt::format("internal error: row has no cell for variable {}", v.name)));
    return slot_to_value(row[*slot]);
}

CypherResult<Value> eval_parameter(const Expr::Parameter& p) {
    const Value* v = find_query_parameter(p.name);
    // A null pointer means the query was given no parameter of this name. A parameter supplied as
    // Null is found here and returned as an ordinary Null.
    if (v == nullptr) return cypher_fail(CypherError::semantic(fmt::format("Expected parameter(s): {}", p.name)));
    return *v;
}

// Kept out of line, like the other evaluators marked so, because eval_nested is on the stack once
// per nesting level and would otherwise carry the locals of every kind it dispatches to. About 2
// MiB over 1500 levels leaves roughly 1.4 KB for each level.
[[gnu::noinline]] CypherResult<Value> eval_property(const Expr::Property& p, const Row& row, const EvalContext& ctx,
                                                    unsigned depth) {
    // A property of a value held whole in the row is read in place: copying the whole value to read one
    // entry would cost as much as the value is large.
    if (const Value* base = borrowed_value(*p.base, row, ctx); base != nullptr)
        return property_of_value(*base, p.key, ctx.graph);
    PELMANOR_TRY_REF(base, eval_nested(*p.base, row, ctx, depth));
    return property_of_value(base, p.key, ctx.graph);
}

[[gnu::noinline]] CypherResult<Value> eval_binary(const Expr::BinaryOp& b, const Row& row, const EvalContext& ctx,
                                                  unsigned depth) {
    PELMANOR_TRY_REF(left, eval_nested(*b.left, row, ctx, depth));
    if (b.op == BinaryOpKind::And) {
        // Only a boolean false on the left settles AND early, and the right side is then not
        // evaluated, so an error in it does not show. A Null left goes on, since the right side
        // can still turn the answer into false.
        if (left.is(ValueKind::Bool) && !left.as_bool()) return Value::boolean(false);
        PELMANOR_TRY_REF(right, eval_nested(*b.right, row, ctx, depth));
        return logical_and(left, right);
    }
    if (b.op == BinaryOpKind::Or) {
        // Any left value that counts as true ends OR with the boolean true, not with the value
        // itself. JumpIfTrue in the bytecode interpreter does the same, and the two must stay
        // alike.
        if (value_counts_true(left)) return Value::boolean(true);
        PELMANOR_TRY_REF(right, eval_nested(*b.right, row, ctx, depth));
        return logical_or(left, right);
    }
    PELMANOR_TRY_REF(right, eval_nested(*b.right, row, ctx, depth));
    return eval_binary_op(left, b.op, right);
}

[[gnu::noinline]] CypherResult<Value> eval_unary(const Expr::UnaryOp& u, const Row& row, const EvalContext& ctx,
                                                 unsigned depth) {
    PELMANOR_TRY_REF(v, eval_nested(*u.operand, row, ctx, depth));
    if (v.is_null()) return v;
    // A value that is neither Null nor a boolean counts as true where a condition is needed (see
    // value_counts_true), so its negation is false and not an error.
    if (u.op == UnaryOpKind::Not) return Value::boolean(v.is(ValueKind::Bool) ? !v.as_bool() : false);
    return negate_value(v);
}

[[gnu::noinline]] CypherResult<Value> eval_comparison(const Expr::Comparison& c, const Row& row,
                                                      const EvalContext& ctx, unsigned depth) {
    PELMANOR_TRY_REF(left, eval_nested(*c.first, row, ctx, depth));
    // A chain compares neighbours, and each operand is evaluated at most once. For 1 < 5 < 3 the
    // first link holds, 5 becomes the new left side, and 5 < 3 gives false.
    for (const auto& [op, operand] : c.chain) {
        PELMANOR_TRY_REF(right, eval_nested(operand, row, ctx, depth));
        PELMANOR_TRY_REF(outcome, compare_values(left, op, right));
        // The first link that is Null or false is the answer of the whole chain, and the operands
        // after it are not evaluated.
        if (outcome.is_null() || (outcome.is(ValueKind::Bool) && !outcome.as_bool())) return outcome;
        left = std::move(right);
    }
    return Value::boolean(true);
}

[[gnu::noinline]] CypherResult<Value> eval_list_literal(const Expr::ListLiteral& l, const Row& row,
                                                        const EvalContext& ctx, unsigned depth) {
    Value::List out;
    out.reserve(l.elements.size());
    for (const Expr& e : l.elements) {
        PELMANOR_TRY_REF(v, eval_nested(e, row, ctx, depth));
        out.push_back(std::move(v));
    }
    return Value::list(std::move(out));
}

[[gnu::noinline]] CypherResult<Value> eval_map_literal(const Expr::MapLiteral& m, const Row& row,
                                                       const EvalContext& ctx, unsigned depth) {
    Value::Map out;
    out.reserve(m.entries.size());
    for (const auto& [key, e] : m.entries) {
        PELMANOR_TRY_REF(v, eval_nested(e, row, ctx, depth));
        out.insert(key, std::move(v));
    }
    return Value::map(std::move(out));
}

[[gnu::noinline]] CypherResult<Value> eval_case(const Expr::Case& c, const Row& row, const EvalContext& ctx,
                                                unsigned depth) {
    // With an operand, each WHEN is a candidate compared for equality with it; without one, each
    // WHEN is a condition of its own. Either way the WHENs are tried in order and only the chosen
    // THEN is evaluated, so an error in another branch does not show.
    if (c.operand) {
        PELMANOR_TRY_REF(subject, eval_nested(**c.operand, row, ctx, depth));
        for (const auto& [when, then] : c.whens) {
            PELMANOR_TRY_REF(candidate, eval_nested(when, row, ctx, depth));
            Value eq = values_equal(subject, candidate);
            // An equality that has no answer is Null and counts as no match, so the search moves
            // on to the next WHEN.
            if (eq.is(ValueKind::Bool) && eq.as_bool()) return eval_nested(then, row, ctx, depth);
        }
    } else {
        for (const auto& [when, then] : c.whens) {
            PELMANOR_TRY_REF(condition, eval_nested(when, row, ctx, depth));
            if (value_counts_true(condition)) return eval_nested(then, row, ctx, depth);
        }
    }
    if (c.else_expr) return eval_nested(**c.else_expr, row, ctx, depth);
    // Without a matching WHEN and without an ELSE the CASE is Null.
    return Value();
}

// The value of the expression read in place when it is held whole in the row or the parameters, else
// evaluated into `owned`.
CypherResult<const Value*> borrowed_or_evaluated(const Expr& e, const Row& row, const EvalContext& ctx,
                                                 unsigned depth, Value& owned) {
    if (const Value* borrowed = borrowed_value(e, row, ctx); borrowed != nullptr) return borrowed;
    PELMANOR_TRY_REF(v, eval_nested(e, row, ctx, depth));
    owned = std::move(v);
    // The result points into the caller's variable here, so `owned` must outlive the pointer and
    // stay unchanged while it is in use. Callers declare it before the call for that reason.
    return &owned;
}

[[gnu::noinline]] CypherResult<Value> eval_in(const Expr::In& in, const Row& row, const EvalContext& ctx,
                                              unsigned depth) {
    PELMANOR_TRY_REF(element, eval_nested(*in.element, row, ctx, depth));
    // A list held whole in the row or the parameters is searched in place.
    Value owned;
    PELMANOR_TRY_REF(list, borrowed_or_evaluated(*in.list, row, ctx, depth, owned));
    return value_in_list(element, *list);
}

[[gnu::noinline]] CypherResult<Value> eval_string_op(const Expr::StringOp& s, const Row& row, const EvalContext& ctx,
                                                     unsigned depth) {
    PELMANOR_TRY_REF(left, eval_nested(*s.left, row, ctx, depth));
    PELMANOR_TRY_REF(right, eval_nested(*s.right, row, ctx, depth));
    // Both sides have been evaluated by now, so an error in either comes before this Null. Every
    // operand that is not a string, Null included, makes the test Null.
    if (!left.is(ValueKind::String) || !right.is(ValueKind::String)) return Value();
    const std::string_view text = left.as_string(), part = right.as_string();
    // The work is charged before the text is scanned, in proportion to the bytes of both sides: a
    // text of 100 bytes against a part of 20 costs 1 + 120 / 8 = 16 units.
    PELMANOR_CHECK(charge_work(1 + (text.size() + part.size()) / 8));
    switch (s.op) {
        case StringOpKind::StartsWith: return Value::boolean(text.starts_with(part));
        case StringOpKind::EndsWith: return Value::boolean(text.ends_with(part));
        case StringOpKind::Contains: return Value::boolean(text.find(part) != std::string_view::npos);
        case StringOpKind::Regex: {
            // The right operand is the pattern and the left one the text, so the arguments stand
            // in the opposite order to the query.
            PELMANOR_TRY_REF(matched, regex_match(part, text));
            return Value::boolean(matched);
        }
    }
    return Value();
}

[[gnu::noinline]] CypherResult<Value> eval_list_index(const Expr::ListIndex& li, const Row& row,
                                                      const EvalContext& ctx, unsigned depth) {
    // A list or map held whole in the row or the parameters is read in place: copying it to read one
    // element would cost as much as it is large.
    Value owned;
    PELMANOR_TRY_REF(borrowed, borrowed_or_evaluated(*li.list, row, ctx, depth, owned));
    const Value& base = *borrowed;
    // The base may still be a pointer into the row or the parameters while the index is evaluated.
    // That holds because evaluating an expression changes neither.
    PELMANOR_TRY_REF(index, eval_nested(*li.index, row, ctx, depth));
    if (base.is(ValueKind::List)) {
        if (index.is(ValueKind::Integer)) {
            const Value::List& items = base.as_list();
            const auto size = static_cast<std::int64_t>(items.size());
            std::int64_t i = index.as_int();
            if (i < 0) i += size;  // no overflow: a negative i plus a size never leaves the range
            // For a list of 3, index -1 has become 2 and reads the last element, while -4 has
            // become -1 and index 3 is past the end: both of these are Null, not errors.
            if (i < 0 || i >= size) return Value();
            return items[static_cast<std::size_t>(i)];
        }
        if (index.is(ValueKind::String)) return cypher_fail(CypherError::type("list indexing requires an integer"));
    }
    // A text index makes base[key] a property read. References go to the graph, where a deleted
    // entity fails, and other bases are asked for the component of that name.
    if (index.is(ValueKind::String)) {
        if (base.is(ValueKind::NodeRef) || base.is(ValueKind::EdgeRef))
            return read_reference_property(base, index.as_string(), ctx.graph);
        if (!base.is(ValueKind::List)) return value_component(base, index.as_string());
    }
    // This comes before the type error, so an integer index into Null, or a Null index into a
    // list, gives Null. Only two present values that do not fit together fail.
    if (base.is_null() || index.is_null()) return Value();
    return cypher_fail(CypherError::type("list indexing type error"));
}

// A slice bound: absent gives the default, Null makes the whole slice Null (none), an Integer is placed
// into 0..=len, any other kind counts as the default.
std::optional<std::int64_t> slice_bound(const std::optional<Value>& bound, std::int64_t len, std::int64_t absent,
                                        bool is_end) {
    if (!bound) return absent;
    // None stands for a Null bound and is kept apart from a bound left out, which has already
    // given its default above.
    if (bound->is_null()) return std::nullopt;
    if (!bound->is(ValueKind::Integer)) return absent;
    const std::int64_t b = bound->as_int();
    // A start past the end is left as it is here; eval_list_slice pulls it back when it takes the
    // smaller of the two bounds.
    if (b >= 0) return is_end ? std::min(b, len) : b;
    // Negative bounds count from the end: with 4 elements, -1 becomes 3 and -9 is held at 0.
    const std::int64_t from_end = b < -len ? 0 : len + b;
    return is_end ? std::min(from_end, len) : from_end;
}

[[gnu::noinline]] CypherResult<Value> eval_list_slice(const Expr::ListSlice& ls, const Row& row,
                                                      const EvalContext& ctx, unsigned depth) {
    Value owned;
    PELMANOR_TRY_REF(borrowed, borrowed_or_evaluated(*ls.list, row, ctx, depth, owned));
    const Value& list = *borrowed;
    std::optional<Value> start, end;
    if (ls.start) {
        PELMANOR_TRY_REF(v, eval_nested(**ls.start, row, ctx, depth));
        start = std::move(v);
    }
    if (ls.end) {
        PELMANOR_TRY_REF(v, eval_nested(**ls.end, row, ctx, depth));
        end = std::move(v);
    }
    // Tested only after both bounds have been evaluated, so an error in a bound is reported even
    // when the list is Null.
    if (list.is_null()) return Value();
    if (!list.is(ValueKind::List)) return cypher_fail(CypherError::type("slice requires a list"));
    const Value::List& items = list.as_list();
    const auto len = static_cast<std::int64_t>(items.size());
    const auto from = slice_bound(start, len, 0, false);
    const auto to = slice_bound(end, len, len, true);
    if (!from || !to) return Value();
    // A start beyond the end gives an empty list. With 3 elements, [5..] has from 5 and to 3, so
    // lo is 3 and nothing is copied. This also keeps 0 <= lo <= to <= len, which the unsigned cast
    // and the iterators below rely on.
    const std::int64_t lo = std::min(*from, *to);
    PELMANOR_CHECK(charge_work(static_cast<std::uint64_t>(*to - lo) + 1));
    return Value::list(Value::List(items.begin() + lo, items.begin() + *to));
}

void copy_properties_into(Value::Map& out, const PropertyValue::Map& properties) {
    for (const auto& [key, p] : properties) out.insert(key, value_from_property(p));
}

// Builds the map in three layers: all properties of the base when asked for, then the named keys,
// then the literal entries, which are expressions evaluated against the row and not against the
// base.
[[gnu::noinline]] CypherResult<Value> eval_map_projection(const Expr::MapProjection& mp, const Row& row,
                                                          const EvalContext& ctx, unsigned depth) {
    PELMANOR_TRY_REF(base, eval_nested(*mp.expr, row, ctx, depth));
    Value::Map out;
    if (mp.all_properties) {
        if (base.is(ValueKind::NodeRef)) {
            // A reference whose record is gone adds no entries here and raises no error, unlike a
            // plain property read, which fails for a deleted entity.
            if (auto record = ctx.graph.node(base.as_node_ref()))
                copy_properties_into(out, node_value_from_record(ctx.graph, **record).as_node().properties);
        } else if (base.is(ValueKind::EdgeRef)) {
            if (auto record = ctx.graph.edge(base.as_edge_ref().id))
                copy_properties_into(out, edge_value_from_record(ctx.graph, **record).as_edge().properties);
        } else if (base.is(ValueKind::Map)) {
            for (const auto& [key, v] : base.as_map()) out.insert(key, v);
        } else if (base.is(ValueKind::Node)) {
            copy_properties_into(out, base.as_node().properties);
        } else if (base.is(ValueKind::Edge)) {
            copy_properties_into(out, base.as_edge().properties);
        }
    }
    for (const std::string& key : mp.properties) {
        Value v;
        switch (base.kind()) {
            case ValueKind::Map:
            case ValueKind::Node:
            case ValueKind::Edge: {
                auto found = value_component(base, key);
                if (found) v = std::move(*found);
                break;
            }
            case ValueKind::NodeRef:
            case ValueKind::EdgeRef: {
                // A reference the graph cannot read projects its keys as null.
                auto found = read_reference_property(base, key, ctx.graph);
                if (found) v = std::move(*found);
                break;
            }
            default: break;
        }
        // The key is inserted even when nothing was found for it, so every named key appears in
        // the result, with Null where the base has no such property.
        out.insert(key, std::move(v));
    }
    for (const auto& [key, e] : mp.literal_entries) {
        PELMANOR_TRY_REF(v, eval_nested(e, row, ctx, depth));
        out.insert(key, std::move(v));
    }
    return Value::map(std::move(out));
}

[[gnu::noinline]] CypherResult<Value> eval_null_or_type_test(const Expr& e, const Row& row, const EvalContext& ctx,
                                                             unsigned depth) {
    if (const auto* t = e.as<Expr::IsTyped>()) {
        PELMANOR_TRY_REF(v, eval_nested(*t->expr, row, ctx, depth));
        // Comparing with `negated` flips the answer for the negated form: a value of the type
        // gives true != false, so true, and in the negated form true != true, so false.
        return Value::boolean(value_is_type(v, t->type_name, t->not_null) != t->negated);
    }
    const bool want_null = e.kind() == ExprKind::IsNull;
    // The dispatch sends only three kinds here, and the type test has already returned, so
    // whatever is not IsNull must be IsNotNull.
    const Expr& operand = want_null ? *e.as<Expr::IsNull>()->operand : *e.as<Expr::IsNotNull>()->operand;
    PELMANOR_TRY_REF(v, eval_nested(operand, row, ctx, depth));
    // One comparison serves both tests: for 5 IS NOT NULL, is_null() is false and want_null is
    // false, which are equal, so the answer is true. The result is a boolean even for a Null
    // operand.
    return Value::boolean(v.is_null() == want_null);
}


}  // namespace

// Null here means "cannot be read in place", not that the value is Null: the caller must then
// evaluate the expression, which produces the proper Null or error. A pointer returned belongs to
// the row or the parameters and is good only while they stay unchanged.
const Value* borrowed_value(const Expr& expr, const Row& row, const EvalContext& ctx) {
    // The keys from the outermost inwards, down to the variable; a longer chain is evaluated the usual way.
    constexpr std::size_t kMaxChain = 16;
    std::array<const std::string*, kMaxChain> keys;
    std::size_t count = 0;
    const Expr* at = &expr;
    // For m.a.b the walk meets b first and then a, so keys holds b, a. The loops below take them
    // from the back, reading a from m and then b from that result.
    while (at->kind() == ExprKind::Property) {
        if (count == kMaxChain) return nullptr;
        const auto& p = *at->as<Expr::Property>();
        keys[count++] = &p.key;
        at = &*p.base;
    }
    if (at->kind() == ExprKind::Parameter) {
        const Value* value = find_query_parameter(at->as<Expr::Parameter>()->name);
        while (value != nullptr && count > 0) {
            // Only maps can be followed by pointer. A node or relationship on the way needs the
            // graph and its existence check, so it is left to property_of_value.
            if (!value->is(ValueKind::Map)) return nullptr;
            value = value->as_map().find(*keys[--count]);
        }
        return value;
    }
    if (at->kind() != ExprKind::Variable) return nullptr;
    const auto slot = frame_slot_of(ctx.frame, at->as<Expr::Variable>()->name);
    // Only a boxed cell holds a Value that can be pointed at. A cell such as a node reference
    // would first have to be turned into one.
    if (!slot || *slot >= row.size() || row[*slot].tag() != SlotTag::Boxed) return nullptr;
    const Value* value = &row[*slot].boxed_value();
    while (count > 0) {
        if (!value->is(ValueKind::Map)) return nullptr;
        value = value->as_map().find(*keys[--count]);
        if (value == nullptr) return nullptr;
    }
    return value;
}

// Looks up nodes and relationships, held whole or as references, and fails when the graph has none
// of that id. Ids from kFirstVirtualId up and whole values numbered apart are not looked up, and
// values of other kinds pass.
CypherResult<void> check_entity_exists(const Value& v, const GraphView& graph) {
    bool missing = false;
    switch (v.kind()) {
        case ValueKind::Node: {
            const NodeValue& n = v.as_node();
            missing = n.id < kFirstVirtualId && !n.numbered_apart && !graph.node(n.id);
            break;
        }
        case ValueKind::NodeRef: missing = v.as_node_ref() < kFirstVirtualId && !graph.node(v.as_node_ref()); break;
        case ValueKind::Edge: {
            const EdgeValue& e = v.as_edge();
            missing = e.id < kFirstVirtualId && !e.numbered_apart && !graph.edge(e.id);
            break;
        }
        case ValueKind::EdgeRef:
            missing = v.as_edge_ref().id < kFirstVirtualId && !graph.edge(v.as_edge_ref().id);
            break;
        default: break;
    }
    if (missing) return cypher_fail(deleted_entity());
    return {};
}

Value record_property(const NodeRecord& record, InternId key) { return block_property(record.properties, key); }

Value block_property(const CompactProps& block, InternId key) {
    // Numbers, the usual kind, in one walk of the block whichever their width or kind.
    const CompactProps::Number number = block.find_number(key);
    // IntLookup::Int means that a number was found, a float included, and is_float tells which.
    // Absent ends the read after one walk of the block; Other means the key holds something else,
    // which the steps below try as text and then as a stored value.
    switch (number.at) {
        case CompactProps::IntLookup::Int:
            return number.is_float ? Value::floating(number.real) : Value::integer(number.integer);
        case CompactProps::IntLookup::Absent: return Value();
        case CompactProps::IntLookup::Other: break;
    }
    // Text is built straight from the bytes of the block, without a stored value in between.
    std::string_view text;
    if (block.find_text(key, text) == CompactProps::IntLookup::Int) return value_from_stored_text(text);
    OptValue stored = block.get(key);
    return stored ? value_from_property(*stored) : Value();
}

// Expects a node or relationship reference, since whatever is not a node reference is read as a
// relationship. A missing entity is an error, while an entity without the property gives Null.
CypherResult<Value> read_reference_property(const Value& ref, std::string_view key, const GraphView& graph) {
    if (ref.is(ValueKind::NodeRef)) {
        // A node's property is read from the record table, when the graph has one.
        if (const DenseIdMap<NodeRecord>* table = graph.node_records(); table != nullptr) {
            const NodeRecord* record = table->get(ref.as_node_ref());
            // Tested before the key is looked up, so a deleted node fails even for a key that was
            // never interned. For a node that exists, such a key is Null, as no record can hold
            // it.
            if (record == nullptr) return cypher_fail(deleted_entity());
            const auto id = graph.interner().lookup(key);
            return id ? record_property(*record, *id) : Value();
        }
    }
    auto read = ref.is(ValueKind::NodeRef) ? graph.node_property(ref.as_node_ref(), key)
                                            : graph.edge_property(ref.as_edge_ref().id, key);
    // The read has two layers: an empty outer result means the entity is missing, an empty inner
    // one that the entity lacks the property.
    if (!read) return cypher_fail(deleted_entity());
    if (!*read) return Value();
    return value_from_property(**read);
}

CypherResult<Value> property_of_value(const Value& base, std::string_view key, const GraphView& graph) {
    switch (base.kind()) {
        case ValueKind::NodeRef:
        case ValueKind::EdgeRef: return read_reference_property(base, key, graph);
        case ValueKind::Node:
        // A node or relationship held whole carries its own copy of the properties and would go on
        // answering after a deletion, so its existence is checked first.
        case ValueKind::Edge: PELMANOR_CHECK(check_entity_exists(base, graph)); break;
        default: break;
    }
    return value_component(base, key);
}

Value literal_value(const Literal& l) {
    switch (l.kind) {
        case LiteralKind::Null: return Value();
        case LiteralKind::Bool: return Value::boolean(l.bool_value);
        case LiteralKind::Integer: return Value::integer(l.int_value);
        case LiteralKind::Float: return Value::floating(l.float_value);
        case LiteralKind::String: return Value::string(l.string_value);
    }
    return Value();
}

CypherResult<Value> negate_value(const Value& v) {
    // eval_unary has already dealt with Null, but the bytecode interpreter's Neg step calls this
    // directly and relies on the test.
    if (v.is_null()) return v;
    if (v.is(ValueKind::Integer)) {
        // The smallest integer, -9223372036854775808, has no positive counterpart in 64 bits, as
        // the largest is 9223372036854775807. Negating it would be undefined behaviour, so it
        // fails as an overflow.
        if (v.as_int() == std::numeric_limits<std::int64_t>::min()) return cypher_fail(err_long_overflow());
        return Value::integer(-v.as_int());
    }
    if (v.is(ValueKind::Float)) return Value::floating(-v.as_float());
    return cypher_fail(CypherError::type(fmt::format("cannot negate {}", value_type_name(v))));
}

CypherResult<Value> value_in_list(const Value& element, const Value& list) {
    if (list.is_null()) return Value();
    if (!list.is(ValueKind::List))
        return cypher_fail(CypherError::type(
            fmt::format("IN requires a list on the right side, got {}", value_type_name(list))));
    const Value::List& items = list.as_list();
    // Must stay before the Null test of the element: nothing is in an empty list, so even Null IN
    // [] is false, while Null against a list with elements is Null.
    if (items.empty()) return Value::boolean(false);
    if (element.is_null()) return Value();
    PELMANOR_CHECK(charge_work(items.size()));
    bool met_null = false;
    for (const Value& item : items) {
        // A Null equality is remembered and the search goes on, since a later match still decides:
        // 3 IN [1, null, 3] is true, 3 IN [1, null] is Null and 3 IN [1, 2] is false.
        Value eq = values_equal(element, item);
        if (eq.is_null())
            met_null = true;
        else if (eq.as_bool())
            return Value::boolean(true);
    }
    return met_null ? Value() : Value::boolean(false);
}

CypherResult<Value> eval_nested(const Expr& e, const Row& row, const EvalContext& ctx, unsigned depth) {
    // The depth is passed by value, so it counts the levels above this expression and not the
    // siblings before it. The root runs at 1 and its operands at 2; with a limit of 1500, level
    // 1501 is the first to fail.
    if (++depth > kMaxEvalDepth)
        return cypher_fail(CypherError::runtime(
            fmt::format("expression nested too deeply to evaluate (more than {} levels)", kMaxEvalDepth)));
    switch (e.kind()) {
        case ExprKind::Literal: return literal_value(*e.as<Literal>());
        case ExprKind::Variable: return eval_variable(*e.as<Expr::Variable>(), row, ctx);
        case ExprKind::Parameter: return eval_parameter(*e.as<Expr::Parameter>());
        case ExprKind::Property: return eval_property(*e.as<Expr::Property>(), row, ctx, depth);
        case ExprKind::BinaryOp: return eval_binary(*e.as<Expr::BinaryOp>(), row, ctx, depth);
        case ExprKind::UnaryOp: return eval_unary(*e.as<Expr::UnaryOp>(), row, ctx, depth);
        case ExprKind::Comparison: return eval_comparison(*e.as<Expr::Comparison>(), row, ctx, depth);
        case ExprKind::FunctionCall: return eval_function_call(*e.as<Expr::FunctionCall>(), row, ctx, depth);
        case ExprKind::ListLiteral: return eval_list_literal(*e.as<Expr::ListLiteral>(), row, ctx, depth);
        case ExprKind::MapLiteral: return eval_map_literal(*e.as<Expr::MapLiteral>(), row, ctx, depth);
        case ExprKind::Case: return eval_case(*e.as<Expr::Case>(), row, ctx, depth);
        case ExprKind::In: return eval_in(*e.as<Expr::In>(), row, ctx, depth);
        case ExprKind::IsNull:
        case ExprKind::IsNotNull:
        case ExprKind::IsTyped: return eval_null_or_type_test(e, row, ctx, depth);
        case ExprKind::StringOp: return eval_string_op(*e.as<Expr::StringOp>(), row, ctx, depth);
        case ExprKind::ListIndex: return eval_list_index(*e.as<Expr::ListIndex>(), row, ctx, depth);
        case ExprKind::ListSlice: return eval_list_slice(*e.as<Expr::ListSlice>(), row, ctx, depth);
        case ExprKind::ListComprehension:
            return eval_list_comprehension(*e.as<Expr::ListComprehension>(), row, ctx, depth);
        case ExprKind::QuantifierExpr: return eval_quantifier(*e.as<Expr::QuantifierExpr>(), row, ctx, depth);
        case ExprKind::Reduce: return eval_reduce(*e.as<Expr::Reduce>(), row, ctx, depth);
        case ExprKind::MapProjection: return eval_map_projection(*e.as<Expr::MapProjection>(), row, ctx, depth);
        case ExprKind::ExistentialSubquery:
        case ExprKind::PatternPredicate:
        case ExprKind::FullExistentialSubquery:
        case ExprKind::CountSubquery:
        case ExprKind::CollectSubquery:
        // The subquery kinds are handed the graph and the frame but not the depth, so the level
        // count is not carried into them.
        case ExprKind::PatternComprehension: return eval_subquery_expr(e, row, ctx.graph, ctx.frame);
    }
    return Value();
}

CypherResult<Value> eval_expr(const Expr& expr, const Row& row, const GraphView& graph, const Frame& frame) {
    const EvalContext ctx{graph, frame};
    return eval_nested(expr, row, ctx, 0);
}

CypherResult<std::string> eval_to_text(std::span<const Expr> args, const Row& row, const GraphView& graph,
                                       const Frame& frame) {
    // Only the first argument is evaluated; any others are ignored, and errors in them do not
    // show.
    if (args.empty()) return std::string();
    PELMANOR_TRY_REF(v, eval_expr(args.front(), row, graph, frame));
    if (v.is_null()) return std::string();
    // The string is moved out of the local result instead of being copied, which is possible
    // because nothing reads v afterwards.
    if (v.is(ValueKind::String)) return std::move(v.mut_string());
    return display_value(v);
}

}  // namespace pelmanor
