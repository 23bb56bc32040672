/*
 * Gives plan trees their value semantics, their numbering and the helpers that walk them. A node's
 * kind is derived from the position of its variant alternative, and that number in turn selects
 * the name that is printed, so the alternatives, the kind enumeration and the name table must stay
 * in the same order. Child boxes are created, copied and freed through the box functions here,
 * which keep freeing a deep tree within the stack. Generic traversal goes through for_each_child,
 * so child order is decided in one place.
 */
#include "cypher/planner/plan.h"

#include <algorithm>
#include <array>

namespace pelmanor {

Plan::Plan(const Plan&) = default;
// The noexcept matters: a growing vector of plans moves its elements only because this cannot
// throw; otherwise it would deep-copy whole subtrees.
Plan::Plan(Plan&&) noexcept = default;
Plan& Plan::operator=(const Plan&) = default;
Plan& Plan::operator=(Plan&&) noexcept = default;
Plan::~Plan() = default;

template <>
Plan* box_new<Plan>(Plan&& value) {
    return new Plan(std::move(value));
}
template <>
Plan* box_clone<Plan>(const Plan& value) {
    return new Plan(value);
}
namespace {
// How many plan drops are in progress on this thread, one inside the other.
thread_local int plan_drop_depth = 0;
// Nesting allowed before box_delete switches from recursion to its own list. The counter stays at
// this value while the list is worked off, so drops started from there also take the list branch.
constexpr int kRecursiveDropDepth = 256;
}  // namespace

// Dropping a tree recurses while it is shallow; below a few hundred levels it takes the nodes apart one
// by one instead (each node's children are moved out, leaving hollow nodes, before the node is freed), so
// a very deep plan cannot exhaust the stack.
template <>
void box_delete<Plan>(Plan* p) noexcept {
    if (p == nullptr) return;
    if (plan_drop_depth < kRecursiveDropDepth) {
        ++plan_drop_depth;
        delete p;
        --plan_drop_depth;
        return;
    }
    std::vector<Plan> pending;
    // Moves the plan out of its slot but leaves the box itself, which still frees the hollow node
    // later. Empty boxes are skipped.
    auto take = [&](PlanBox& slot) {
        if (slot.get() != nullptr) pending.push_back(std::move(*slot));
    };
    p->for_each_child(take);
    delete p;
    while (!pending.empty()) {
        // The node must leave the list before its children are collected, since take appends to
        // the same vector and could reallocate it.
        Plan node = std::move(pending.back());
        pending.pop_back();
        node.for_each_child(take);
    }
}

namespace {

// Indexed by kind number, so a new kind needs its name at the matching position. A missing entry
// would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kPlanKindCount> kKindNames = {
    "AllNodesScan",
    "ScanFilterProject",
    "Expand(All)",
    "Expand(Into)",
    "Expand(Both)",
    "DistinctExpand",
    "Filter",
    "Projection",
    "Sort",
    "Limit",
    "Skip",
    "EagerAggregation",
    "Union",
    "Unwind",
    "ForEach",
    "SeededRows",
    "ContextSeed",
    "LoadCsv",
    "CreateNode",
    "CreateRelationship",
    "SetProperty",
    "Remove",
    "Delete",
    "Merge",
    "OptionalExpand",
    "CartesianProduct",
    "HashJoin",
    "BindPath",
    "BindVarLists",
    "BindQppGroups",
    "BindPathEndpoints",
    "BindEdgeEndpoints",
    "ProcedureCall",
    "EmptyRow",
    "NodeIndexScan",
    "NodeIndexLookupJoin",
    "NodeByIdRangeScan",
    "EdgeTypeScan",
    "NodeByIdSeek",
    "NodeIndexRangeScan",
    "VectorSearch",
    "NodeTextIndexScan",
    "NodePointIndexScan",
    "CreateIndex",
    "CreateVectorIndex",
    "CreateFulltextIndex",
    "CreatePointIndex",
    "CreateTextIndex",
    "DropIndex",
    "AnalyzeGraph",
    "CreateConstraint",
    "DropConstraint",
    "CreateEdgeIndex",
    "DropEdgeIndex",
    "ShowIndexes",
    "ShowConstraints",
    "ShowFunctions",
    "ShowProcedures",
    "ShowTransactions",
    "ShowSettings",
    "WeightedShortestPath",
    "ShortestPath",
    "CallSubquery",
    "CallInTransactions",
};

constexpr std::size_t kExpandIndex = 2;
// The three expansion kinds share one alternative, so 64 kinds give 62 alternatives. The checks
// below pin the offset at further points: EmptyRow is kind 33 at index 31, CallInTransactions kind
// 63 at index 61. The order between those points has to be kept by hand.
static_assert(std::variant_size_v<Plan::Node> == kPlanKindCount - 2);
static_assert(std::is_same_v<std::variant_alternative_t<kExpandIndex, Plan::Node>, Plan::Expand>);
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PlanKind::EmptyRow) - 2, Plan::Node>,
                   Plan::EmptyRow>);
static_assert(
    std::is_same_v<
        std::variant_alternative_t<static_cast<std::size_t>(PlanKind::CallInTransactions) - 2, Plan::Node>,
        Plan::CallInTransactions>);

}  // namespace

std::string_view plan_kind_name(PlanKind kind) {
    auto i = static_cast<std::size_t>(kind);
    return i < kKindNames.size() ? kKindNames[i] : std::string_view("Unknown");
}

std::string_view plan_kind_name(const Plan& plan) {
    if (const auto* sp = plan.as<Plan::ShortestPath>(); sp != nullptr && sp->all) return "AllShortestPaths";
    return plan_kind_name(plan.kind());
}

std::string_view text_predicate_name(TextPredicate p) {
    switch (p) {
        case TextPredicate::Equals: return "Equals";
        case TextPredicate::StartsWith: return "StartsWith";
        case TextPredicate::EndsWith: return "EndsWith";
        case TextPredicate::Contains: return "Contains";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new one is not handled.
    return "Equals";
}

std::string_view point_query_kind_name(PointQueryKind k) {
    switch (k) {
        case PointQueryKind::Distance: return "distance";
        case PointQueryKind::WithinBBox: return "withinBBox";
        case PointQueryKind::Knn: return "knn";
    }
    return "distance";
}

std::string_view direction_name(Direction d) {
    switch (d) {
        case Direction::Outgoing: return "Outgoing";
        case Direction::Incoming: return "Incoming";
        case Direction::Both: return "Both";
    }
    return "Both";
}

PlanKind expand_kind(Direction direction) {
    // Relies on Direction being numbered in the order of the expansion kinds: Incoming, 1, added
    // to ExpandAll, 2, gives ExpandInto, 3.
    return static_cast<PlanKind>(static_cast<std::uint8_t>(PlanKind::ExpandAll) +
                                 static_cast<std::uint8_t>(direction));
}

// Indexes below Expand equal the kind number, Expand asks its direction, and later ones are
// shifted by 2: DistinctExpand at index 3 is kind 5.
PlanKind Plan::kind() const {
    std::size_t i = node.index();
    if (i < kExpandIndex) return static_cast<PlanKind>(i);
    if (i == kExpandIndex) return expand_kind(std::get<Expand>(node).direction);
    return static_cast<PlanKind>(i + 2);
}

// The pointers lead into this node and dangle once its payload is replaced or the node is
// destroyed.
std::vector<PlanBox*> Plan::child_slots() {
    std::vector<PlanBox*> out;
    for_each_child([&](PlanBox& slot) { out.push_back(&slot); });
    return out;
}

std::vector<const Plan*> Plan::children() const {
    std::vector<const Plan*> out;
    for_each_child([&](const PlanBox& slot) { out.push_back(slot.get()); });
    return out;
}

PlanBox* Plan::input_slot() {
    return std::visit(
        [](auto& n) -> PlanBox* {
            using T = std::decay_t<decltype(n)>;
            // Decided at compile time by whether the payload has a member called input, so a new
            // kind with one is covered without a change here.
            if constexpr (plan_detail::HasInput<T>) {
                return &n.input;
            } else {
                return nullptr;
            }
        },
        node);
}

const PlanBox* Plan::input_slot() const {
    // The cast is sound because the other overload only takes an address, and the result is handed
    // out as pointer to const.
    return const_cast<Plan*>(this)->input_slot();
}

Plan plan_clone(const Plan& plan) {
    return plan;
}

PlanBox clone_boxed_plan(const PlanBox& plan) {
    return plan;
}

std::vector<SortItem> clone_sort_items(const std::vector<SortItem>& items) {
    return items;
}

PointQuery clone_point_query(const PointQuery& query) {
    return query;
}

// Uses an explicit stack so that a tree too deep for recursion can still be measured. The root
// counts as 1, so a Limit over a Filter over a scan gives 3.
std::size_t plan_depth(const Plan& plan) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Plan*, std::size_t>> stack{{&plan, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        node->for_each_child([&](const PlanBox& child) { stack.emplace_back(child.get(), depth + 1); });
    }
    return deepest;
}

// The slot must hold a plan. Its box is kept and refilled with a leaf, so the parent remains a
// valid tree.
Plan take_child(PlanBox& slot) {
    Plan out = std::move(*slot);
    *slot = Plan::empty_row();
    return out;
}

// Judges the single kind, not what lies below it: a ForEach gives false even when its body creates
// nodes, so a caller asking about a whole plan must visit every node. A new writing kind must be
// listed here, or it counts as reading.
bool plan_kind_writes(PlanKind kind) noexcept {
    switch (kind) {
        case PlanKind::CreateNode:
        case PlanKind::CreateRelationship:
        case PlanKind::SetProperty:
        case PlanKind::Remove:
        case PlanKind::Delete:
        case PlanKind::Merge:
        case PlanKind::CreateIndex:
        case PlanKind::CreateVectorIndex:
        case PlanKind::CreateFulltextIndex:
        case PlanKind::CreatePointIndex:
        case PlanKind::CreateTextIndex:
        case PlanKind::DropIndex:
        case PlanKind::CreateConstraint:
        case PlanKind::DropConstraint:
        case PlanKind::CreateEdgeIndex:
        case PlanKind::DropEdgeIndex:
            return true;
        default:
            return false;
    }
}

}  // namespace pelmanor
