#include "cypher/planner/plan.h"

#include <array>

namespace pelmanor {

template <>
Plan* box_new<Plan>(Plan&& value) {
    return new Plan(std::move(value));
}
template <>
Plan* box_clone<Plan>(const Plan& value) {
    return new Plan(value);
}
template <>
void box_delete<Plan>(Plan* p) noexcept {
    delete p;
}

namespace {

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
static_assert(std::variant_size_v<Plan::Node> == kPlanKindCount - 2);
static_assert(std::is_same_v<std::variant_alternative_t<kExpandIndex, Plan::Node>, Plan::Expand>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PlanKind::EmptyRow) - 2,
                                                        Plan::Node>,
                             Plan::EmptyRow>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PlanKind::CallInTransactions) - 2,
                                                        Plan::Node>,
                             Plan::CallInTransactions>);

template <typename T>
concept HasInput = requires(T t) { t.input; };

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
    return static_cast<PlanKind>(static_cast<std::uint8_t>(PlanKind::ExpandAll) + static_cast<std::uint8_t>(direction));
}

PlanKind Plan::kind() const {
    std::size_t i = node.index();
    if (i < kExpandIndex) return static_cast<PlanKind>(i);
    if (i == kExpandIndex) return expand_kind(std::get<Expand>(node).direction);
    return static_cast<PlanKind>(i + 2);
}

std::vector<PlanBox*> Plan::child_slots() {
    std::vector<PlanBox*> out;
    std::visit(
        [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Union> || std::is_same_v<T, CartesianProduct> ||
                          std::is_same_v<T, HashJoin>) {
                out = {&n.left, &n.right};
            } else if constexpr (std::is_same_v<T, OptionalExpand>) {
                out = {&n.input, &n.inner};
            } else if constexpr (std::is_same_v<T, ForEach> || std::is_same_v<T, CallSubquery> ||
                                 std::is_same_v<T, CallInTransactions>) {
                out = {&n.input, &n.body};
            } else if constexpr (HasInput<T>) {
                out = {&n.input};
            }
        },
        node);
    return out;
}

std::vector<const Plan*> Plan::children() const {
    std::vector<const Plan*> out;
    for (PlanBox* slot : const_cast<Plan*>(this)->child_slots()) out.push_back(slot->get());
    return out;
}

PlanBox* Plan::input_slot() {
    return std::visit(
        [](auto& n) -> PlanBox* {
            using T = std::decay_t<decltype(n)>;
            if constexpr (HasInput<T>) {
                return &n.input;
            } else {
                return nullptr;
            }
        },
        node);
}

const PlanBox* Plan::input_slot() const { return const_cast<Plan*>(this)->input_slot(); }

Plan plan_clone(const Plan& plan) { return plan; }

PlanBox clone_boxed_plan(const PlanBox& plan) { return plan; }

Plan take_child(PlanBox& slot) {
    Plan out = std::move(*slot);
    *slot = Plan::empty_row();
    return out;
}

}  // namespace pelmanor
