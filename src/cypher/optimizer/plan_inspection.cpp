/*
 * Answers questions about a finished plan tree without changing it: which names its rows need
 * slots for, which columns it shows, whether it writes or holds schema commands, and whether its
 * top matches a chain of expansions or filters. collect_plan_variables fills a Frame by visiting
 * inputs before the node above them, so slot order follows binding order, and unions get a
 * separate layout that lets arms share slots. The column functions build on each other:
 * plan_output_columns names what a finished statement returns, while visible_columns_below also
 * looks through patterns, taking the set of names from visible_names and their order from a Frame.
 * Several checks descend only through the kinds they list, so a new plan kind has to be considered
 * in each switch here.
 */
#include "cypher/optimizer/plan_inspection.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "cypher/catalog/registry.h"
#include "cypher/exec/slot_names.h"
#include "cypher/planner/names.h"
#include "cypher/value/expr_display.h"

namespace pelmanor {

namespace {

// These arrays give both the names and the order of the columns: show_columns hands them to the
// Frame layout and to plan_output_columns, so reordering one changes both together.
constexpr std::array<std::string_view, 5> kIndexColumns = {"name", "type", "entityType", "labelsOrTypes",
                                                           "properties"};
constexpr std::array<std::string_view, 5> kFunctionColumns = {"name", "category", "description", "signature",
                                                              "aggregating"};
constexpr std::array<std::string_view, 4> kProcedureColumns = {"name", "description", "signature", "mode"};
constexpr std::array<std::string_view, 6> kTransactionColumns = {"transactionId", "currentQuery", "username",
                                                                 "database",      "status",
                                                                 "elapsedTimeMillis"};
constexpr std::array<std::string_view, 5> kSettingColumns = {"name", "value", "isDynamic", "defaultValue",
                                                             "description"};

// The fixed columns of a SHOW kind; empty for every other kind.
std::span<const std::string_view> show_columns(PlanKind kind) {
    // The spans point at the constant arrays above, so they stay valid for the whole run and
    // callers may keep them without copying.
    switch (kind) {
        case PlanKind::ShowIndexes:
        // Indexes and constraints share one set of five columns, so a column added for one of them
        // appears for the other too.
        case PlanKind::ShowConstraints:
            return kIndexColumns;
        case PlanKind::ShowFunctions:
            return kFunctionColumns;
        case PlanKind::ShowProcedures:
            return kProcedureColumns;
        case PlanKind::ShowTransactions:
            return kTransactionColumns;
        case PlanKind::ShowSettings:
            return kSettingColumns;
        default:
            return {};
    }
}

// Relies on the SHOW kinds standing together in the enum, from ShowIndexes to ShowSettings. A SHOW
// kind declared outside that range is not recognised here, and one inside it without a case in
// show_columns counts as returning rows but has no columns.
bool is_show(PlanKind kind) {
    return kind >= PlanKind::ShowIndexes && kind <= PlanKind::ShowSettings;
}

std::vector<std::string> to_strings(std::span<const std::string_view> names) {
    return std::vector<std::string>(names.begin(), names.end());
}

// Any is the kind for names whose value is not known from the plan to be a node, relationship,
// list or path, such as projected columns, aliases and yielded names.
void add_any(Frame& frame, const std::string& name) {
    frame_add_variable(frame, name, VarKind::Any);
}

// Each item takes a slot for its column name first and then slots for the variables of its
// expression, so the column comes ahead of names that only the expression brings in.
void add_items(Frame& frame, std::span<const ProjectionItem> items) {
    for (const ProjectionItem& item : items) {
        add_any(frame, item_column_name(item));
        frame_add_expr_variables(item.expr, frame);
    }
}

// Keeps the order of first appearance: a name already listed stays where it is. Adding x to [a, x]
// leaves the list as it was, and adding y gives [a, x, y].
void append_absent(std::vector<std::string>& columns, const std::string& name) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
}

void add_opt_expr(const std::optional<Expr>& e, Frame& frame) {
    if (e) frame_add_expr_variables(*e, frame);
}

void add_exprs(std::span<const Expr> exprs, Frame& frame) {
    for (const Expr& e : exprs) frame_add_expr_variables(e, frame);
}

// The expressions of a node or relationship pattern: property map, dynamic labels or types, inline WHERE.
template <typename ElementPattern>
void add_element_expr_variables(const ElementPattern& p, Frame& frame) {
    add_opt_expr(p.properties, frame);
    // The two pattern types differ in this one field: nodes carry dynamic labels, relationships
    // dynamic types. The choice is made at compile time, since the branch not taken names a field
    // the other type need not have.
    if constexpr (std::is_same_v<ElementPattern, NodePattern>) {
        add_exprs(p.dynamic_labels, frame);
    } else {
        add_exprs(p.dynamic_types, frame);
    }
    // Two dereferences: the first opens the optional, the second the box that holds the
    // expression.
    if (p.where_pred) frame_add_expr_variables(**p.where_pred, frame);
}

// A MERGE pattern's element variables and the variables its expressions bind.
void add_merge_pattern(const Pattern& pattern, Frame& frame) {
    for (const PatternPart& part : pattern.parts) {
        const PatternElement& element = part.element;
        if (element.node.variable) frame_add_variable(frame, *element.node.variable, VarKind::Node);
        add_element_expr_variables(element.node, frame);
        // Within a hop the relationship and node names take their slots before the expressions of
        // either are walked. A pattern with no chain, a single node, skips the loop.
        for (const PatternChain& hop : element.chain) {
            if (hop.rel.variable) frame_add_variable(frame, *hop.rel.variable, VarKind::Relationship);
            if (hop.node.variable) frame_add_variable(frame, *hop.node.variable, VarKind::Node);
            add_element_expr_variables(hop.rel, frame);
            add_element_expr_variables(hop.node, frame);
        }
    }
}

// Set targets are not registered here, only what the items compute: label items have just their
// dynamic label expressions, a dynamic property has a key and a value, and the remaining forms
// have a value.
void add_set_items(std::span<const SetItem> items, Frame& frame) {
    for (const SetItem& item : items) {
        std::visit(
            [&](const auto& i) {
                using T = std::decay_t<decltype(i)>;
                if constexpr (std::is_same_v<T, SetItem::Label>) {
                    add_exprs(i.dynamic_labels, frame);
                } else {
                    if constexpr (std::is_same_v<T, SetItem::DynamicProperty>) frame_add_expr_variables(i.key, frame);
                    frame_add_expr_variables(i.value, frame);
                }
            },
            item.item);
    }
}

// The values a scan leaf looks up: an index key, range bounds, a point query.
template <typename Scan>
void add_scan_expr_variables(const Scan& p, Frame& frame) {
    // Scans without a lookup value, such as AllNodesScan, match none of these branches and add
    // nothing. The range scan shares the first branch because one of its bounds sits in value,
    // like a plain key; its second bound is optional.
    if constexpr (std::is_same_v<Scan, Plan::NodeIndexScan> || std::is_same_v<Scan, Plan::NodeIndexRangeScan> ||
                  std::is_same_v<Scan, Plan::NodeTextIndexScan>) {
        frame_add_expr_variables(p.value, frame);
        if constexpr (std::is_same_v<Scan, Plan::NodeIndexRangeScan>) add_opt_expr(p.other_value, frame);
    } else if constexpr (std::is_same_v<Scan, Plan::NodeByIdRangeScan>) {
        // Either bound may be absent for a range that is open on that side.
        add_opt_expr(p.lower, frame);
        add_opt_expr(p.upper, frame);
    } else if constexpr (std::is_same_v<Scan, Plan::NodePointIndexScan>) {
        frame_add_expr_variables(p.query.first, frame);
        frame_add_expr_variables(p.query.second, frame);
    }
}

// The relationship test of a shortest-path search binds its own variable and may read the row's names.
template <typename ShortestPlan>
void add_rel_filter_variables(const ShortestPlan& p, Frame& frame) {
    // The test's variable is registered before its expression is walked, as a single Relationship,
    // although the search's own result name is a List: the test looks at one relationship at a
    // time.
    if (p.rel_filter_var) frame_add_variable(frame, *p.rel_filter_var, VarKind::Relationship);
    if (p.rel_filter) frame_add_expr_variables(*p.rel_filter, frame);
}

}  // namespace

// The alias wins, then the source text, and only an item with neither has its expression rendered.
// An item n.age AS a is thus named a, and the same item without the alias takes its source text.
// Frame slots and output columns both get their names here, which keeps a column's slot and its
// heading in agreement.
std::string item_column_name(const ProjectionItem& item) {
    if (item.alias) return *item.alias;
    if (item.source_text) return *item.source_text;
    return expr_display_text(item.expr);
}

std::vector<std::string> projection_column_names(std::span<const ProjectionItem> items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const ProjectionItem& item : items) out.push_back(item_column_name(item));
    return out;
}

namespace {

// The double underscore prefix is the convention for generated names, such as __csv_ctx_idx.
// visible_pattern_columns applies the same test to keep them out of shown columns, so the prefix
// has to change in both places.
bool is_internal_name(std::string_view name) {
    return name.starts_with("__");
}

// The arms of a union run one after the other, and a row of one arm never holds a value of another's
// internal names (generated for unnamed pattern elements and unrolled groups; each arm has its own). So
// every arm lays its new internal names over the slots the earlier arms' internal names took, and a row
// is as wide as the widest arm instead of all arms together. Names the arm shares with others (its
// columns, what it imports, a user's variable) keep one slot, which no internal name of the arm takes.
void collect_union_variables(const Plan& plan, Frame& frame) {
    // Unions nest to the left, so the loop collects right arms on the way down and the leftmost
    // arm last. For ((A, B), C) it gathers C, B, A, and the reversal restores A, B, C. A union
    // standing on the right of another is not unrolled here; it counts as one arm and is laid out
    // by the recursive call.
    std::vector<const Plan*> arms;
    const Plan* at = &plan;
    for (const Plan::Union* u = at->as<Plan::Union>(); u != nullptr; u = at->as<Plan::Union>()) {
        arms.push_back(u->right.get());
        at = u->left.get();
    }
    arms.push_back(at);
    std::reverse(arms.begin(), arms.end());

    std::vector<std::size_t> reusable;  // slots the arms' internal names hold
    std::vector<char> taken;            // per slot: used by the arm now laid out
    // Puts a further name on an existing slot without widening the frame. The slot's kind is not
    // touched, so it stays the one recorded for the name that created the slot.
    const auto share = [&](std::string_view name, std::size_t slot) {
        frame.index.emplace(std::string(name), slot);
        append_slot_name(frame.names[slot], name);
    };
    // Example: arm one binds x, __a and __b in slots 0, 1 and 2, which makes 1 and 2 reusable. Arm
    // two binds x, __c, __d and __e: x keeps 0, __c takes 1, __d takes 2, and __e finds nothing
    // left and opens slot 3. The row is four slots wide instead of six.
    for (const Plan* arm : arms) {
        // The arm is first laid out in a frame of its own, because all its names must be known
        // before any slot is given away: a name it shares with an earlier arm may turn up late in
        // the arm, after an internal name could have taken that slot.
        Frame own;
        collect_plan_variables(*arm, own);
        // Sized before the arm adds slots of its own. The lookups below read only slots that
        // earlier arms made reusable, all of them under this width, so the index stays in range
        // while the frame grows.
        taken.assign(frame.width(), 0);
        for (const auto& [name, slot] : own.index)
            if (auto at_slot = frame_slot_of(frame, name)) taken[*at_slot] = 1;
        std::size_t next = 0;
        // Slots this arm adds to the list are meant for later arms. Stopping at the old size keeps
        // two internal names of the same arm, which are live in the same row, from landing on one
        // slot.
        const std::size_t reusable_before = reusable.size();
        for (std::size_t i = 0; i < own.width(); ++i) {
            std::optional<std::size_t> slot;
            // The first name of the arm's slot takes a slot here; the others (a union nested in the arm)
            // share it.
            for_each_slot_name(own.names[i], [&](std::string_view name) {
                // A name known from an earlier arm keeps the slot it has, and that slot also
                // becomes the home for the names sharing its place in the arm's own frame if none
                // has been chosen yet.
                if (auto known = frame_slot_of(frame, name)) {
                    if (!slot) slot = known;
                    return;
                }
                if (slot) {
                    share(name, *slot);
                } else if (is_internal_name(name)) {
                    while (next < reusable_before && taken[reusable[next]] != 0) ++next;
                    // The cursor only moves forward, so a slot handed out in this arm is not
                    // offered to it a second time.
                    if (next < reusable_before) {
                        slot = reusable[next++];
                        taken[*slot] = 1;
                        share(name, *slot);
                    } else {
                        // The width is read before the name is added, as it is the index the new
                        // slot will get. The slot is recorded as reusable straight away, which has
                        // an effect from the next arm on.
                        slot = frame.width();
                        reusable.push_back(*slot);
                        frame_add_variable(frame, std::string(name), own.kinds[i]);
                    }
                } else {
                    // A name that is not internal gets a slot of its own and is left out of the
                    // reusable list, so no later internal name is laid over it.
                    slot = frame_add_variable(frame, std::string(name), own.kinds[i]);
                }
            });
        }
    }
}

}  // namespace

// Registers names in the given frame and leaves those already there in place, so it can be called
// for several plans on one frame. The frame covers names that a projection further up hides,
// because rows need slots for them while the lower nodes run; visible_names is the one that
// narrows them down.
void collect_plan_variables(const Plan& plan, Frame& frame) {
    // Unions are taken out before the visit, since the plain walk over children would give each
    // arm's internal names slots of their own.
    if (plan.as<Plan::Union>() != nullptr) {
        collect_union_variables(plan, frame);
        return;
    }
    // Called first in the branches that have inputs, so the names bound below come before the
    // node's own in the frame. visible_pattern_columns takes its column order from this.
    const auto walk_children = [&] {
        for (const Plan* child : plan.children()) collect_plan_variables(*child, frame);
    };
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            // Scan leaves have no input to walk: the node variable takes its slot first, then
            // whatever the lookup expressions need.
            if constexpr (std::is_same_v<T, Plan::AllNodesScan> || std::is_same_v<T, Plan::NodeByIdRangeScan> ||
                          std::is_same_v<T, Plan::NodeIndexScan> || std::is_same_v<T, Plan::NodeIndexRangeScan> ||
                          std::is_same_v<T, Plan::NodeTextIndexScan> ||
                          std::is_same_v<T, Plan::NodePointIndexScan>) {
                frame_add_variable(frame, p.variable, VarKind::Node);
                add_scan_expr_variables(p, frame);
            } else if constexpr (std::is_same_v<T, Plan::ScanFilterProject>) {
                frame_add_variable(frame, p.variable, VarKind::Node);
                add_items(frame, p.columns);
                if (p.filter) frame_add_expr_variables(*p.filter, frame);
            } else if constexpr (std::is_same_v<T, Plan::Expand>) {
                walk_children();
                // The source is normally bound below; in a body run for an outer row whose value for it is
                // null, nothing below binds it, and the expansion still needs its slot.
                frame_add_variable(frame, p.from, VarKind::Node);
                // A fixed hop and an explicit range of exactly one to one bind a single
                // relationship. Other ranges, such as one to three, bind a list of relationships,
                // even when a match happens to be one hop long.
                const bool single = !p.range || (p.range->first == 1U && p.range->second == 1U);
                frame_add_variable(frame, p.rel, single ? VarKind::Relationship : VarKind::List);
                frame_add_variable(frame, p.to, VarKind::Node);
            } else if constexpr (std::is_same_v<T, Plan::DistinctExpand>) {
                // This expansion registers only its target; it has no relationship name to hand
                // on.
                walk_children();
                frame_add_variable(frame, p.to, VarKind::Node);
                add_opt_expr(p.target_filter, frame);
            } else if constexpr (std::is_same_v<T, Plan::Filter>) {
                walk_children();
                frame_add_expr_variables(p.predicate, frame);
            } else if constexpr (std::is_same_v<T, Plan::Projection>) {
                walk_children();
                add_items(frame, p.columns);
                if (p.filter) frame_add_expr_variables(*p.filter, frame);
            } else if constexpr (std::is_same_v<T, Plan::Sort>) {
                walk_children();
                for (const SortItem& item : p.items) frame_add_expr_variables(item.expr, frame);
            } else if constexpr (std::is_same_v<T, Plan::EagerAggregation>) {
                walk_children();
                add_items(frame, p.keys);
                add_items(frame, p.aggregations);
            } else if constexpr (std::is_same_v<T, Plan::Unwind>) {
                walk_children();
                add_any(frame, p.alias);
                frame_add_expr_variables(p.list, frame);
            } else if constexpr (std::is_same_v<T, Plan::ForEach>) {
                // Written out instead of using walk_children so that the loop variable and the
                // list expression come between the input and the body. The body's names join the
                // same frame, since it runs on the same rows.
                collect_plan_variables(*p.input, frame);
                add_any(frame, p.variable);
                frame_add_expr_variables(p.list, frame);
                collect_plan_variables(*p.body, frame);
            } else if constexpr (std::is_same_v<T, Plan::LoadCsv>) {
                walk_children();
                add_any(frame, p.row_alias);
                // A second, internal slot beside the row alias. Its prefix keeps it from being
                // shown as a column.
                add_any(frame, "__csv_ctx_idx");
                frame_add_expr_variables(p.source, frame);
            } else if constexpr (std::is_same_v<T, Plan::CreateNode>) {
                walk_children();
                // Nodes created here are marked CreatedNode instead of Node, which tells them
                // apart from matched ones. A node without a name takes no slot.
                if (p.variable) frame_add_variable(frame, *p.variable, VarKind::CreatedNode);
                add_exprs(p.dynamic_labels, frame);
                add_opt_expr(p.properties, frame);
            } else if constexpr (std::is_same_v<T, Plan::CreateRelationship>) {
                walk_children();
                if (p.variable) frame_add_variable(frame, *p.variable, VarKind::CreatedRelationship);
                add_opt_expr(p.dynamic_type, frame);
                add_opt_expr(p.properties, frame);
            } else if constexpr (std::is_same_v<T, Plan::Merge>) {
                walk_children();
                add_merge_pattern(p.pattern, frame);
                if (p.on_create) add_set_items(*p.on_create, frame);
                if (p.on_match) add_set_items(*p.on_match, frame);
            } else if constexpr (std::is_same_v<T, Plan::SetProperty>) {
                walk_children();
                add_set_items(p.items, frame);
            } else if constexpr (std::is_same_v<T, Plan::Remove>) {
                walk_children();
                for (const RemoveItem& item : p.items)
                    if (const auto* label = std::get_if<RemoveItem::Label>(&item.item))
                        add_exprs(label->dynamic_labels, frame);
            } else if constexpr (std::is_same_v<T, Plan::Delete>) {
                walk_children();
                add_exprs(p.expressions, frame);
            } else if constexpr (std::is_same_v<T, Plan::OptionalExpand>) {
                walk_children();
                // The names an optional match may leave null are registered as Any. Those that the
                // input has already bound keep their slot.
                for (const std::string& name : p.optional_vars) add_any(frame, name);
            } else if constexpr (std::is_same_v<T, Plan::BindPath>) {
                walk_children();
                frame_add_variable(frame, p.variable, VarKind::Path);
            } else if constexpr (std::is_same_v<T, Plan::BindVarLists>) {
                walk_children();
                for (const ListVarGroup& group : p.vars) frame_add_variable(frame, group.first, VarKind::List);
            } else if constexpr (std::is_same_v<T, Plan::BindQppGroups>) {
                walk_children();
                if (p.src) frame_add_variable(frame, *p.src, VarKind::List);
                if (p.dst) frame_add_variable(frame, *p.dst, VarKind::List);
            } else if constexpr (std::is_same_v<T, Plan::BindPathEndpoints> ||
                                 std::is_same_v<T, Plan::BindEdgeEndpoints>) {
                walk_children();
                frame_add_variable(frame, p.from, VarKind::Node);
                frame_add_variable(frame, p.to, VarKind::Node);
            } else if constexpr (std::is_same_v<T, Plan::ProcedureCall>) {
                walk_children();
                if (p.arguments) add_exprs(*p.arguments, frame);
                // With a YIELD list, a renamed column takes two slots: name AS n registers both n
                // and name. Without a list, the procedure's declared columns are used, and a
                // procedure with no known declaration adds nothing.
                if (!p.yields.empty()) {
                    for (const auto& [column, alias] : p.yields) {
                        add_any(frame, alias);
                        if (column != alias) add_any(frame, column);
                    }
                } else if (auto columns = procedure_output_columns(p.procedure)) {
                    for (const std::string& c : *columns) add_any(frame, c);
                }
            } else if constexpr (std::is_same_v<T, Plan::NodeIndexLookupJoin>) {
                walk_children();
                frame_add_variable(frame, p.variable, VarKind::Node);
                frame_add_expr_variables(p.key, frame);
            } else if constexpr (std::is_same_v<T, Plan::EdgeTypeScan>) {
                frame_add_variable(frame, p.from, VarKind::Node);
                // Here an unnamed relationship is an empty string, not an absent optional, so the
                // test keeps an empty name out of the frame.
                if (!p.rel.empty()) frame_add_variable(frame, p.rel, VarKind::Relationship);
                frame_add_variable(frame, p.to, VarKind::Node);
            } else if constexpr (std::is_same_v<T, Plan::NodeByIdSeek>) {
                frame_add_variable(frame, p.variable, VarKind::Node);
                frame_add_expr_variables(p.id_expr, frame);
            } else if constexpr (std::is_same_v<T, Plan::VectorSearch>) {
                walk_children();
                frame_add_variable(frame, p.variable, VarKind::Node);
                if (p.score) frame_add_variable(frame, *p.score, VarKind::Score);
                frame_add_expr_variables(p.query_vector, frame);
                if (p.filter) frame_add_expr_variables(*p.filter, frame);
                frame_add_expr_variables(p.limit, frame);
            } else if constexpr (std::is_same_v<T, Plan::WeightedShortestPath>) {
                walk_children();
                if (p.path) frame_add_variable(frame, *p.path, VarKind::Path);
                // The search hands back the relationships of the path as a list, while the path
                // itself and the total cost have kinds of their own. Each of the three is optional
                // and costs no slot when the query does not name it.
                if (p.rel) frame_add_variable(frame, *p.rel, VarKind::List);
                if (p.total_cost) frame_add_variable(frame, *p.total_cost, VarKind::Score);
                add_rel_filter_variables(p, frame);
            } else if constexpr (std::is_same_v<T, Plan::ShortestPath>) {
                walk_children();
                if (p.path) frame_add_variable(frame, *p.path, VarKind::Path);
                if (p.rel) frame_add_variable(frame, *p.rel, VarKind::List);
                add_rel_filter_variables(p, frame);
            } else if constexpr (std::is_same_v<T, Plan::CallSubquery>) {
                // The children are the input and the body, so the body's names get slots in this
                // frame as well as the yielded ones.
                walk_children();
                for (const std::string& name : p.yields) add_any(frame, name);
            } else if constexpr (std::is_same_v<T, Plan::CallInTransactions>) {
                walk_children();
                for (const std::string& name : p.yields) add_any(frame, name);
                if (p.report_status) add_any(frame, *p.report_status);
                add_opt_expr(p.batch_size, frame);
            } else if constexpr (std::is_same_v<T, Plan::SeededRows> || std::is_same_v<T, Plan::ContextSeed> ||
                                 std::is_same_v<T, Plan::EmptyRow>) {
                // nothing
            } else if constexpr (std::is_same_v<T, Plan::Limit> || std::is_same_v<T, Plan::Skip>) {
                walk_children();
                frame_add_expr_variables(p.count, frame);
            } else if constexpr (std::is_same_v<T, Plan::HashJoin>) {
                walk_children();
                add_exprs(p.left_keys, frame);
                add_exprs(p.right_keys, frame);
            } else {
                // Union, CartesianProduct: their inputs only; the SHOW kinds: their fixed columns; schema commands: nothing.
                walk_children();
                // show_columns is empty for kinds other than SHOW, so the loop does nothing for
                // joins and schema commands.
                for (std::string_view c : show_columns(plan.kind())) add_any(frame, std::string(c));
            }
        },
        plan.node);
}

// Counts a FOREACH as writing whatever its body holds, and asks the registry about each procedure.
// It lies between the other two checks: plan_may_write_anywhere counts every procedure call, and
// plan_contains_writes has no special case for either kind. The children of every node are
// searched.
bool plan_writes_by_mode(const Plan& plan) {
    const PlanKind kind = plan.kind();
    if (kind == PlanKind::ForEach || plan_kind_writes(kind)) return true;
    if (const auto* call = plan.as<Plan::ProcedureCall>(); call != nullptr && procedure_may_write(call->procedure))
        return true;
    for (const Plan* child : plan.children())
        if (plan_writes_by_mode(*child)) return true;
    return false;
}

// The range test depends on the enum order and takes in the SHOW kinds along with the commands
// that change the schema, from CreateIndex to ShowSettings.
bool plan_contains_schema_command(const Plan& plan) {
    const PlanKind kind = plan.kind();
    if (kind >= PlanKind::CreateIndex && kind <= PlanKind::ShowSettings) return true;
    switch (kind) {
        case PlanKind::DistinctExpand:
        case PlanKind::Filter:
        case PlanKind::Projection:
        case PlanKind::Sort:
        case PlanKind::Limit:
        case PlanKind::Skip:
        case PlanKind::EagerAggregation:
        case PlanKind::Unwind:
        case PlanKind::LoadCsv:
        case PlanKind::CreateNode:
        case PlanKind::CreateRelationship:
        case PlanKind::SetProperty:
        case PlanKind::Remove:
        case PlanKind::Delete:
        case PlanKind::Merge:
        case PlanKind::BindPath:
        case PlanKind::BindPathEndpoints:
        case PlanKind::BindEdgeEndpoints:
        case PlanKind::WeightedShortestPath:
        case PlanKind::ShortestPath:
            // The slot points at the box holding the input, so two dereferences reach the plan
            // itself. Each kind listed above has exactly this one input to search.
            return plan_contains_schema_command(**plan.input_slot());
        case PlanKind::Union:
        case PlanKind::HashJoin:
        case PlanKind::CallSubquery:
        case PlanKind::CallInTransactions: {
            // These kinds have two inputs, and a match in either is enough.
            const auto children = plan.children();
            return plan_contains_schema_command(*children[0]) || plan_contains_schema_command(*children[1]);
        }
        default:
            return false;
    }
}

// Decided by the topmost node that settles the question: filters, limits, skips and sorts pass it
// on to their input. A plan that ends in an update or in a bare pattern returns no rows, even
// though rows flow through it.
bool plan_returns_rows(const Plan& plan) {
    const PlanKind kind = plan.kind();
    if (is_show(kind)) return true;
    switch (kind) {
        case PlanKind::ScanFilterProject:
        case PlanKind::Projection:
        case PlanKind::EagerAggregation:
            return true;
        case PlanKind::Union:
            // The left arm answers for the whole union, as plan_output_columns also takes the
            // column names from it.
            return plan_returns_rows(*plan.children()[0]);
        case PlanKind::Filter:
        case PlanKind::Limit:
        case PlanKind::Skip:
        case PlanKind::Sort:
            return plan_returns_rows(**plan.input_slot());
        case PlanKind::ProcedureCall: {
            // Only the declared columns count here, not the YIELD list. A procedure that declares
            // none, or is not known to the registry, returns no rows.
            const auto columns = procedure_output_columns(plan.as<Plan::ProcedureCall>()->procedure);
            return columns && !columns->empty();
        }
        default:
            return false;
    }
}

// Gives names only where plan_returns_rows can be true; a pattern or update at the top gives an
// empty list. A projection without items also gives an empty list here, whereas
// visible_columns_below looks further down for its names.
std::vector<std::string> plan_output_columns(const Plan& plan) {
    const PlanKind kind = plan.kind();
    if (is_show(kind)) return to_strings(show_columns(kind));
    switch (kind) {
        case PlanKind::ScanFilterProject:
            return projection_column_names(plan.as<Plan::ScanFilterProject>()->columns);
        case PlanKind::Projection:
            return projection_column_names(plan.as<Plan::Projection>()->columns);
        case PlanKind::EagerAggregation: {
            // Grouping keys come before aggregations, the same order in which
            // collect_plan_variables registers them.
            const auto& agg = *plan.as<Plan::EagerAggregation>();
            auto columns = projection_column_names(agg.keys);
            for (std::string& c : projection_column_names(agg.aggregations)) columns.push_back(std::move(c));
            return columns;
        }
        case PlanKind::Filter:
        case PlanKind::Limit:
        case PlanKind::Skip:
        case PlanKind::Sort:
            return plan_output_columns(**plan.input_slot());
        case PlanKind::Union:
            return plan_output_columns(*plan.children()[0]);
        case PlanKind::ProcedureCall: {
            const auto& call = *plan.as<Plan::ProcedureCall>();
            std::vector<std::string> columns;
            if (!call.yields.empty()) {
                // Only the alias is shown. The column's original name has a slot in the frame but
                // is not part of the output.
                for (const auto& [column, alias] : call.yields) columns.push_back(alias);
            } else if (auto declared = procedure_output_columns(call.procedure)) {
                columns = std::move(*declared);
            }
            return columns;
        }
        default:
            return {};
    }
}

namespace {

// Two overloads, so that visible_names can pass a field without knowing whether the plan kind
// stores its name as a plain string or as an optional. Unnamed elements, an empty string or an
// absent value, are left out of the set.
void add_name(NameSet& out, const std::string& name) {
    if (!name.empty()) out.insert(name);
}

void add_name(NameSet& out, const std::optional<std::string>& name) {
    if (name) out.insert(*name);
}

// The names a projection without items exposes from the plan: what the projections and aggregations
// below hand on (and nothing they hide), and the names the pattern, update, join and path kinds above them
// bind. Inner plans that keep their names to themselves (OPTIONAL MATCH's inner plan, FOREACH and CALL
// bodies) give only what they hand out.
void visible_names(const Plan& plan, NameSet& out) {
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, Plan::Projection> || std::is_same_v<T, Plan::ScanFilterProject> ||
                          std::is_same_v<T, Plan::EagerAggregation> || std::is_same_v<T, Plan::Unwind> ||
                          std::is_same_v<T, Plan::LoadCsv> || std::is_same_v<T, Plan::ProcedureCall>) {
                // These kinds have column rules of their own in visible_columns_below, which
                // returns here for patterns. The recursion ends because each kind in this list has
                // a case there that moves on to the input or stops. A kind added here without such
                // a case would send the same plan back and forth without end.
                for (std::string& name : visible_columns_below(plan)) out.insert(std::move(name));
            } else if constexpr (std::is_same_v<T, Plan::Union>) {
                // The arms of a union give the same columns, so the left one is enough.
                visible_names(*p.left, out);
            } else if constexpr (std::is_same_v<T, Plan::ForEach>) {
                // Neither the loop variable nor anything the body binds is visible after the loop,
                // so only the input counts.
                visible_names(*p.input, out);
            } else if constexpr (std::is_same_v<T, Plan::CallSubquery> || std::is_same_v<T, Plan::CallInTransactions>) {
                visible_names(*p.input, out);
                // The body is left out: of its names only the yielded ones reach the outer rows,
                // plus the status variable when the call reports one.
                for (const std::string& name : p.yields) add_name(out, name);
                if constexpr (std::is_same_v<T, Plan::CallInTransactions>) add_name(out, p.report_status);
            } else if constexpr (std::is_same_v<T, Plan::OptionalExpand>) {
                visible_names(*p.input, out);
                for (const std::string& name : p.optional_vars) add_name(out, name);
            } else if constexpr (std::is_same_v<T, Plan::SeededRows>) {
                // A leaf without inputs: the rows come from outside the plan, and the carried
                // names are all it exposes.
                for (const std::string& name : p.carries) add_name(out, name);
            } else if constexpr (std::is_same_v<T, Plan::BindQppGroups>) {
                visible_names(*p.input, out);
                add_name(out, p.src);
                add_name(out, p.dst);
            } else if constexpr (std::is_same_v<T, Plan::BindPathEndpoints> ||
                                 std::is_same_v<T, Plan::BindEdgeEndpoints>) {
                visible_names(*p.input, out);
                add_name(out, p.from);
                add_name(out, p.to);
            } else {
                for (const Plan* child : plan.children()) visible_names(*child, out);
                // Each test asks at compile time whether the kind has a field of that name, so a
                // kind without it skips the line. A new plan kind that binds a name under one of
                // these field names is covered without a branch of its own; a name kept in any
                // other field has to be added by hand.
                if constexpr (requires { p.variable; }) add_name(out, p.variable);
                if constexpr (requires { p.from; }) add_name(out, p.from);
                if constexpr (requires { p.rel; }) add_name(out, p.rel);
                if constexpr (requires { p.to; }) add_name(out, p.to);
                if constexpr (requires { p.path; }) add_name(out, p.path);
                if constexpr (requires { p.score; }) add_name(out, p.score);
                if constexpr (requires { p.total_cost; }) add_name(out, p.total_cost);
                if constexpr (std::is_same_v<T, Plan::BindVarLists>) {
                    for (const ListVarGroup& group : p.vars) add_name(out, group.first);
                } else if constexpr (std::is_same_v<T, Plan::Merge>) {
                    // A MERGE keeps its names inside the pattern, where the field tests above do
                    // not reach them.
                    for (const std::string& name : pattern_path_variables(p.pattern.parts)) add_name(out, name);
                }
            }
        },
        plan.node);
}

// The visible names of a plan of the other kinds in the order its rows' Frame lists them, without internal
// names: the columns its rows would show, also when there are no rows or a name is Null in all of them.
std::vector<std::string> visible_pattern_columns(const Plan& plan) {
    // The set says which names are visible and the frame says in what order. For an expansion from
    // a to b over an unnamed relationship the frame lists a, an internal name and b, and the
    // result is a, b. Names hidden by a lower projection are in the frame too, but the set lacks
    // them.
    NameSet names;
    visible_names(plan, names);
    Frame frame;
    collect_plan_variables(plan, frame);
    std::vector<std::string> columns;
    for (const std::string& name : frame.names)
        if (names.contains(name) && !std::string_view(name).starts_with("__")) columns.push_back(name);
    return columns;
}

}  // namespace

std::vector<std::string> visible_columns_below(const Plan& plan) {
    // Schema and SHOW commands hand no names up to a projection, so the whole plan gives an empty
    // list if one is found in it.
    if (is_show(plan.kind()) || plan_contains_schema_command(plan)) return {};
    switch (plan.kind()) {
        case PlanKind::ScanFilterProject:
            return projection_column_names(plan.as<Plan::ScanFilterProject>()->columns);
        case PlanKind::Projection: {
            const auto& p = *plan.as<Plan::Projection>();
            // A projection without items stands for everything visible beneath it, so the search
            // goes on into the input.
            if (!p.columns.empty()) return projection_column_names(p.columns);
            return visible_columns_below(*p.input);
        }
        case PlanKind::Filter:
        case PlanKind::Limit:
        case PlanKind::Skip:
        case PlanKind::Sort:
        case PlanKind::SetProperty:
        case PlanKind::Remove:
        case PlanKind::Delete:
            // Filtering, ordering and updating rows leaves their names as they are.
            return visible_columns_below(**plan.input_slot());
        case PlanKind::EagerAggregation:
            return plan_output_columns(plan);
        case PlanKind::Unwind: {
            const auto& u = *plan.as<Plan::Unwind>();
            auto columns = visible_columns_below(*u.input);
            // The alias goes last unless the input already shows that name, in which case it keeps
            // its earlier place.
            append_absent(columns, u.alias);
            return columns;
        }
        case PlanKind::LoadCsv: {
            const auto& l = *plan.as<Plan::LoadCsv>();
            auto columns = visible_columns_below(*l.input);
            append_absent(columns, l.row_alias);
            return columns;
        }
        case PlanKind::ProcedureCall: {
            const auto& call = *plan.as<Plan::ProcedureCall>();
            auto columns = visible_columns_below(*call.input);
            if (!call.yields.empty()) {
                for (const auto& [column, alias] : call.yields) append_absent(columns, alias);
            } else if (auto declared = procedure_output_columns(call.procedure)) {
                for (const std::string& c : *declared) append_absent(columns, c);
            }
            return columns;
        }
        default:
            // Patterns, joins, creations and the other remaining kinds have no column list of
            // their own, so their names are worked out from what they bind.
            return visible_pattern_columns(plan);
    }
}

// Collects consecutive fixed-length expansions from the top down, stopping at the first other node
// or at a variable-length hop, and gives nothing for fewer than two. The steps hold pointers into
// the plan's own fields, so the result is usable only as long as that plan is neither destroyed
// nor altered.
std::optional<ExpandChain> expand_chain_steps(const Plan& plan) {
    ExpandChain chain;
    const Plan* node = &plan;
    for (const Plan::Expand* e = node->as<Plan::Expand>(); e != nullptr && !e->range;
         e = node->as<Plan::Expand>()) {
        chain.steps.push_back(
            ExpandChainStep{&e->from, &e->rel, &e->to, &e->types, &e->earlier_rels, e->direction, e});
        node = &*e->input;
    }
    if (chain.steps.size() < 2) return std::nullopt;
    // The top of the plan is the last hop. For a to b to c the walk meets b to c first, and the
    // reversal puts a to b in front, so the steps run outward from the source.
    std::reverse(chain.steps.begin(), chain.steps.end());
    // What lies under the lowest collected hop, for example the scan of a. It may itself be a
    // variable-length expansion, since that also ends the walk.
    chain.source = node;
    return chain;
}

// Matches an expansion under at most two filters, with the outermost predicate first. An expansion
// with no filter above it matches too and gives an empty predicate list. The predicates and the
// expansion are pointers into the input plan, which has to outlive the result.
std::optional<FilterChain> collect_filter_chain(const Plan& input) {
    FilterChain chain;
    const Plan* node = &input;
    for (;;) {
        if (const auto* e = node->as<Plan::Expand>()) {
            chain.expand = node;
            chain.direction = e->direction;
            return chain;
        }
        const auto* f = node->as<Plan::Filter>();
        // Tested before the filter is added, so two filters followed by an expansion match, and a
        // third filter ends the attempt, as does any node that is neither a filter nor an
        // expansion.
        if (f == nullptr || chain.predicates.size() == 2) return std::nullopt;
        chain.predicates.push_back(&f->predicate);
        node = &*f->input;
    }
}

// The most cautious of the write checks: a procedure call counts without asking what the procedure
// does, and so does a FOREACH with any body. False therefore means that no node of these kinds
// stands anywhere in the tree.
bool plan_may_write_anywhere(const Plan& plan) {
    const PlanKind kind = plan.kind();
    if (kind == PlanKind::ProcedureCall || kind == PlanKind::ForEach || plan_kind_writes(kind)) return true;
    for (const Plan* child : plan.children())
        if (plan_may_write_anywhere(*child)) return true;
    return false;
}

// Judges a node by its kind alone and descends only through the kinds listed below, one or two
// inputs at a time. For kinds that are not listed the answer covers the node itself and not its
// inputs, so plan_may_write_anywhere is the one to use when the whole tree matters.
bool plan_contains_writes(const Plan& plan) {
    if (plan_kind_writes(plan.kind())) return true;
    switch (plan.kind()) {
        case PlanKind::DistinctExpand:
        case PlanKind::Filter:
        case PlanKind::Projection:
        case PlanKind::Sort:
        case PlanKind::Limit:
        case PlanKind::Skip:
        case PlanKind::EagerAggregation:
        case PlanKind::Unwind:
        case PlanKind::VectorSearch:
        case PlanKind::LoadCsv:
        case PlanKind::BindPath:
        case PlanKind::BindPathEndpoints:
        case PlanKind::WeightedShortestPath:
        case PlanKind::ShortestPath:
            return plan_contains_writes(**plan.input_slot());
        case PlanKind::Union:
        case PlanKind::HashJoin:
        case PlanKind::CallSubquery:
        case PlanKind::CallInTransactions: {
            const auto children = plan.children();
            return plan_contains_writes(*children[0]) || plan_contains_writes(*children[1]);
        }
        default:
            return false;
    }
}

}  // namespace pelmanor
