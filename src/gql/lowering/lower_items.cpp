// SET and REMOVE items, RETURN bodies, projection and ordering items, and procedure calls.

#include "gql/lowering/lowering.h"

namespace pelmanor::gql {

namespace {

// One wording shared by the SET and REMOVE refusals; it is turned into a string at each use.
constexpr std::string_view kBareVariable = "expected a bare variable name in this position";

// Gives a pointer into the GQL tree, or null for any other expression, including a Paren around a
// variable.
const Variable* bare_variable(const Expr& e) {
    return std::get_if<Variable>(&e.node);
}

// The variable and key of `n.key`, where n must be a bare variable; none when `e` is not a property.
struct PropertyTarget {
    std::optional<std::string_view> variable;  // none: the property's base is not a bare variable
    // Borrowed from the GQL tree, so it must not outlive the expression. Callers copy the key and
    // the name into strings before they build a Cypher item.
    const PropertyAccess* access = nullptr;
};
// Absence has two levels, and callers refuse them with different messages: no result means the
// expression is not a property at all, while a result without a variable means a property of
// something other than a bare variable.
std::optional<PropertyTarget> property_target(const Expr& e) {
    const auto* access = std::get_if<PropertyAccess>(&e.node);
    if (access == nullptr) return std::nullopt;
    return PropertyTarget{access->base_variable(), access};
}

}  // namespace

// In each form the target is checked before the value is lowered, so an item with a bad target and
// a bad value is reported for its target. Names and labels are copied into the Cypher item.
LowerResult<cy::SetItem> lower_set_item(const SetItem& item, LoweringContext& cx) {
    return std::visit(
        [&](const auto& it) -> LowerResult<cy::SetItem> {
            using T = std::decay_t<decltype(it)>;
            if constexpr (std::is_same_v<T, SetLabels>) {
                const Variable* v = bare_variable(it.target);
                if (v == nullptr) return refuse(std::string(kBareVariable), it.span);
                return cy::SetItem{cy::SetItem::Label{v->name.str(), it.labels, {}}};
            } else if constexpr (std::is_same_v<T, SetMerge>) {
                const Variable* v = bare_variable(it.target);
                if (v == nullptr) return refuse(std::string(kBareVariable), it.span);
                auto value = lower_expr(it.value, cx);
                if (!value) return std::unexpected(std::move(value.error()));
                return cy::SetItem{cy::SetItem::MergeProperties{v->name.str(), std::move(*value)}};
            } else {
                // An expression is either a variable or a property, so at most one of v and
                // property is set. `n = value` then becomes AllProperties and `n.key = value`
                // becomes Property.
                const Variable* v = bare_variable(it.target);
                const auto property = property_target(it.target);
                if (v == nullptr && !property) {
                    return refuse("complex SET targets are not yet lowered (only `n.prop = \xE2\x80\xA6` and "
                                  "`n = \xE2\x80\xA6`)",
                                  it.span);
                }
                // Past this line either v is set or the property has a variable, and the
                // dereferences of property below rely on that.
                if (property && !property->variable) return refuse(std::string(kBareVariable), it.span);
                auto value = lower_expr(it.value, cx);
                if (!value) return std::unexpected(std::move(value.error()));
                if (v != nullptr) return cy::SetItem{cy::SetItem::AllProperties{v->name.str(), std::move(*value)}};
                return cy::SetItem{cy::SetItem::Property{
                    cy::PropertyAccess{std::string(*property->variable), std::string(property->access->key())},
                    std::move(*value)}};
            }
        },
        item.node);
}

// Takes no lowering context because REMOVE items hold names and keys but no expression that would
// have to be lowered.
LowerResult<std::vector<cy::RemoveItem>> lower_remove_items(const std::vector<RemoveItem>& items) {
    std::vector<cy::RemoveItem> out;
    out.reserve(items.size());
    for (const RemoveItem& item : items) {
        if (const auto* labels = std::get_if<RemoveLabels>(&item.node)) {
            const Variable* v = bare_variable(labels->target);
            if (v == nullptr) return refuse(std::string(kBareVariable), labels->span);
            out.push_back(cy::RemoveItem{cy::RemoveItem::Label{v->name.str(), labels->labels, {}}});
            // Skipping ahead leaves RemoveProperty as the alternative that std::get expects below;
            // with another kind of item it would throw.
            continue;
        }
        const auto& property = std::get<RemoveProperty>(item.node);
        const auto target = property_target(property.target);
        // The two checks must stay in this order, since the second one reads through target.
        if (!target) return refuse("REMOVE only supports `n.prop` and `n:Label` forms", property.span);
        if (!target->variable) return refuse(std::string(kBareVariable), property.span);
        out.push_back(
            cy::RemoveItem{cy::PropertyAccess{std::string(*target->variable), std::string(target->access->key())}});
    }
    return out;
}

LowerResult<std::vector<cy::ProjectionItem>> lower_projection_items(const std::vector<ReturnItem>& items,
                                                                   LoweringContext& cx) {
    std::vector<cy::ProjectionItem> out;
    out.reserve(items.size());
    for (const ReturnItem& item : items) {
        auto e = lower_expr(item.expr, cx);
        if (!e) return std::unexpected(std::move(e.error()));
        std::optional<std::string> alias;
        // An item without an alias keeps none; no column name is made up here.
        if (item.alias) alias = item.alias->str();
        out.push_back(cy::ProjectionItem{std::move(*e), std::move(alias), std::nullopt});
    }
    return out;
}

LowerResult<std::vector<cy::SortItem>> lower_sort_items(const std::vector<OrderItem>& items, LoweringContext& cx) {
    std::vector<cy::SortItem> out;
    out.reserve(items.size());
    for (const OrderItem& item : items) {
        auto e = lower_expr(item.expr, cx);
        if (!e) return std::unexpected(std::move(e.error()));
        // The Cypher item has a single ascending flag, so a descending direction becomes false.
        out.push_back(cy::SortItem{std::move(*e), item.direction == SortDirection::Asc});
    }
    return out;
}

// The items are lowered before the tail, so an error in them is reported ahead of one in ORDER BY,
// SKIP or LIMIT. The projection is of the Explicit kind, with its items in the written order.
LowerResult<cy::ReturnClause> lower_return_body(const ReturnClause& ret, LoweringContext& cx) {
    cy::ReturnClause out;
    out.distinct = ret.distinct;
    auto items = lower_projection_items(ret.items, cx);
    if (!items) return std::unexpected(std::move(items.error()));
    out.items = cy::Projection{cy::Projection::Kind::Explicit, std::move(*items)};
    auto tail = lower_projection_tail(ret.tail, cx);
    if (!tail) return std::unexpected(std::move(tail.error()));
    out.order_by = std::move(tail->order_by);
    out.skip = std::move(tail->skip);
    out.limit = std::move(tail->limit);
    return out;
}

// An absent tail gives a default LoweredTail, and a part that was not written keeps its default
// value. SKIP and LIMIT are lowered as ordinary expressions; their values are neither evaluated
// nor checked for range here.
LowerResult<LoweredTail> lower_projection_tail(const BoxedOptional<ProjectionTail>& tail, LoweringContext& cx) {
    LoweredTail out;
    if (!tail) return out;
    if (!tail->order_by.empty()) {
        auto order = lower_sort_items(tail->order_by, cx);
        if (!order) return std::unexpected(std::move(order.error()));
        out.order_by = std::move(*order);
    }
    if (tail->skip) {
        auto skip = lower_expr(*tail->skip, cx);
        if (!skip) return std::unexpected(std::move(skip.error()));
        out.skip = std::move(*skip);
    }
    if (tail->limit) {
        auto limit = lower_expr(*tail->limit, cx);
        if (!limit) return std::unexpected(std::move(limit.error()));
        out.limit = std::move(*limit);
    }
    return out;
}

LowerResult<cy::CallClause> lower_call_clause(const CallClause& call, LoweringContext& cx) {
    auto args = lower_expr_list(call.args, cx);
    if (!args) return std::unexpected(std::move(args.error()));
    cy::CallClause out;
    out.args = std::move(*args);
    // Without YIELD the field stays unset, which keeps such a call distinct from one with an
    // explicit list.
    if (!call.yields.empty()) {
        cy::YieldItems yields{cy::YieldItems::Kind::Explicit, {}};
        yields.items.reserve(call.yields.size());
        for (const YieldItem& y : call.yields) yields.items.push_back(cy::YieldItem{y.field, y.alias});
        out.yield_items = std::move(yields);
    }
    // The parts of the name are joined with dots, with none before the first: "db" and "labels"
    // give "db.labels".
    for (std::size_t i = 0; i < call.name.size(); ++i) {
        if (i > 0) out.procedure_name += '.';
        out.procedure_name += call.name[i];
    }
    return out;
}

}  // namespace pelmanor::gql
