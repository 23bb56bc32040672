#pragma once
// The plan tree: the executable form of one statement. The planner builds it from the syntax tree, the
// optimizer rewrites it, the renderer prints it and the executor turns it into operators.
//
// Every node is one of 64 kinds (PlanKind, numbered as EXPLAIN knows them). A node owns everything it
// holds: texts, expressions, syntax-tree pieces and its child plans, each child in its own heap box. A copy
// of a Plan is always deep; destroying a node destroys its subtree. A child taken out of a node is
// replaced by an EmptyRow, so every child slot always holds a valid plan.
//
// Representation: `Plan::Node` is a variant with one alternative per kind, except that the three
// expansion kinds share the one `Expand` alternative, which records its kind in `direction`
// (Outgoing = Expand(All), Incoming = Expand(Into), Both = Expand(Both)). `Plan::kind()` gives the number.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/types.h"
#include "cypher/parser/ast_query.h"
#include "cypher/parser/box.h"

namespace pelmanor {

enum class PlanKind : std::uint8_t {
    AllNodesScan = 0,
    ScanFilterProject = 1,
    ExpandAll = 2,
    ExpandInto = 3,
    ExpandBoth = 4,
    DistinctExpand = 5,
    Filter = 6,
    Projection = 7,
    Sort = 8,
    Limit = 9,
    Skip = 10,
    EagerAggregation = 11,
    Union = 12,
    Unwind = 13,
    ForEach = 14,
    SeededRows = 15,
    ContextSeed = 16,
    LoadCsv = 17,
    CreateNode = 18,
    CreateRelationship = 19,
    SetProperty = 20,
    Remove = 21,
    Delete = 22,
    Merge = 23,
    OptionalExpand = 24,
    CartesianProduct = 25,
    HashJoin = 26,
    BindPath = 27,
    BindVarLists = 28,
    BindQppGroups = 29,
    BindPathEndpoints = 30,
    BindEdgeEndpoints = 31,
    ProcedureCall = 32,
    EmptyRow = 33,
    NodeIndexScan = 34,
    NodeIndexLookupJoin = 35,
    NodeByIdRangeScan = 36,
    EdgeTypeScan = 37,
    NodeByIdSeek = 38,
    NodeIndexRangeScan = 39,
    VectorSearch = 40,
    NodeTextIndexScan = 41,
    NodePointIndexScan = 42,
    CreateIndex = 43,
    CreateVectorIndex = 44,
    CreateFulltextIndex = 45,
    CreatePointIndex = 46,
    CreateTextIndex = 47,
    DropIndex = 48,
    AnalyzeGraph = 49,
    CreateConstraint = 50,
    DropConstraint = 51,
    CreateEdgeIndex = 52,
    DropEdgeIndex = 53,
    ShowIndexes = 54,
    ShowConstraints = 55,
    ShowFunctions = 56,
    ShowProcedures = 57,
    ShowTransactions = 58,
    ShowSettings = 59,
    WeightedShortestPath = 60,
    ShortestPath = 61,
    CallSubquery = 62,
    CallInTransactions = 63,
};

inline constexpr std::size_t kPlanKindCount = 64;

// The EXPLAIN name of a kind ("Expand(All)", "ShortestPath", ...). Kind 61 gives "ShortestPath"; the name
// of a node (`plan_kind_name(const Plan&)`) says "AllShortestPaths" when its `all` flag is set.
std::string_view plan_kind_name(PlanKind kind);

// The kinds that change the graph or its schema: the data writes (CreateNode through Merge) and the index
// and constraint commands. AnalyzeGraph only refreshes statistics and is not one of them.
bool plan_kind_writes(PlanKind kind) noexcept;

// The comparison of a NodeIndexRangeScan, applied as property, operator, value.
using ComparisonOp = ComparisonKind;

enum class TextPredicate : std::uint8_t { Equals, StartsWith, EndsWith, Contains };
std::string_view text_predicate_name(TextPredicate p);

enum class PointQueryKind : std::uint8_t { Distance, WithinBBox, Knn };
std::string_view point_query_kind_name(PointQueryKind k);  // "distance", "withinBBox", "knn"

// distance: (centre, bound); withinBBox: (lower-left, upper-right); knn: (query point, count).
struct PointQuery {
    PointQueryKind kind = PointQueryKind::Distance;
    Expr first;
    Expr second;
};

// ON ERROR of CALL IN TRANSACTIONS: Continue, Break or Fail.
using OnError = OnErrorAction;

// (min, max) hop bounds of a variable-length expansion; an absent bound is open on that side.
using HopRange = RangeBounds;

// A list-variable group of a quantified path: the group's name and its member names.
using ListVarGroup = std::pair<std::string, std::vector<std::string>>;

// The rows a SeededRows node returns. The row type belongs to the executor, so the plan holds them
// behind this interface: the executor derives its batch type from it, and a plan copy clones the batch.
class SeededRowBatch {
  public:
    virtual ~SeededRowBatch() = default;
    virtual std::unique_ptr<SeededRowBatch> clone() const = 0;
    virtual std::size_t size() const = 0;
};

// An owned batch with value semantics (a copy clones the rows); may be empty (no batch: no rows).
class SeededRowsHolder {
  public:
    SeededRowsHolder() = default;
    explicit SeededRowsHolder(std::unique_ptr<SeededRowBatch> batch) : batch_(std::move(batch)) {}
    SeededRowsHolder(const SeededRowsHolder& other)
        : batch_(other.batch_ ? other.batch_->clone() : nullptr) {}
    SeededRowsHolder(SeededRowsHolder&&) noexcept = default;
    SeededRowsHolder& operator=(const SeededRowsHolder& other) {
        if (this != &other) batch_ = other.batch_ ? other.batch_->clone() : nullptr;
        return *this;
    }
    SeededRowsHolder& operator=(SeededRowsHolder&&) noexcept = default;

    const SeededRowBatch* get() const { return batch_.get(); }
    SeededRowBatch* get() { return batch_.get(); }
    std::size_t size() const { return batch_ ? batch_->size() : 0; }

  private:
    std::unique_ptr<SeededRowBatch> batch_;
};

struct Plan;

// Boxes of plans live on the heap, one allocation per child.
template <>
Plan* box_new<Plan>(Plan&& value);
template <>
Plan* box_clone<Plan>(const Plan& value);
template <>
void box_delete<Plan>(Plan* p) noexcept;

using PlanBox = Box<Plan>;

// The relationships an expansion keeps clear of: the first `count` names of a list that the expansions of
// one pattern part share, so that a part of k hops holds its names once rather than k times over.
class RelNames {
  public:
    RelNames() = default;
    RelNames(std::vector<std::string> names)  // a list of its own
        : names_(std::make_shared<const std::vector<std::string>>(std::move(names))), count_(names_->size()) {}
    RelNames(std::initializer_list<std::string> names) : RelNames(std::vector<std::string>(names)) {}
    RelNames(std::shared_ptr<const std::vector<std::string>> names, std::size_t count)
        : names_(std::move(names)), count_(count) {}

    const std::string* begin() const { return names_ ? names_->data() : nullptr; }
    const std::string* end() const { return begin() + count_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::vector<std::string> to_vector() const { return std::vector<std::string>(begin(), end()); }

  private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::size_t count_ = 0;
};

struct Plan {
    // ---- Scans and expansion ----
    struct AllNodesScan {
        std::string variable;
        std::optional<std::string> label;
    };
    struct ScanFilterProject {
        std::string variable;
        std::optional<std::string> label;
        std::vector<ProjectionItem> columns;
        bool distinct = false;
        std::optional<Expr> filter;
        std::optional<std::uint64_t> limit;
    };
    // Kinds 2 to 4: the direction followed from `from` is the kind (Outgoing: Expand(All), Incoming:
    // Expand(Into), Both: Expand(Both)).
    struct Expand {
        Direction direction = Direction::Outgoing;
        std::string from;
        std::string rel;
        std::string to;
        std::vector<std::string> types;
        RelNames earlier_rels;
        std::optional<HopRange> range;
        PlanBox input;
        // The path mode of the pattern part a variable-length expansion belongs to (0 trail, 1 walk,
        // 2 acyclic); absent: the statement's mode.
        std::optional<std::uint8_t> path_mode{};
    };
    struct DistinctExpand {
        std::string from;
        std::string to;
        std::vector<std::string> types;
        std::optional<std::string> target_label;
        std::optional<Expr> target_filter;
        std::uint64_t min_hops = 1;
        std::uint64_t max_hops = 1;
        Direction direction = Direction::Outgoing;
        bool global_dedup = false;
        PlanBox input;
        // Stands for stacked single hops: their relationships are distinct whatever the path mode.
        bool single_hops = false;
        std::optional<std::uint8_t> path_mode{};  // as for Expand
    };
    struct NodeIndexScan {
        std::string variable;
        std::string label;
        std::string property;
        Expr value;
    };
    struct NodeIndexLookupJoin {
        std::string variable;
        std::string label;
        std::string property;
        Expr key;
        PlanBox input;
    };
    struct NodeByIdRangeScan {
        std::string variable;
        std::optional<std::string> label;
        std::optional<Expr> lower;
        std::optional<Expr> upper;
    };
    struct EdgeTypeScan {
        std::string from;
        std::string rel;  // empty when unnamed
        std::string to;
        std::vector<std::string> edge_types;
        Direction direction = Direction::Outgoing;
    };
    struct NodeByIdSeek {
        std::string variable;
        std::optional<std::string> label;
        Expr id_expr;
    };
    struct NodeIndexRangeScan {
        std::string variable;
        std::string label;
        std::string property;
        Expr value;
        ComparisonOp op = ComparisonOp::Eq;
        // A bound from the other side on the same property (`property other_op other_value`), so that
        // `low < n.p < high` reads only what lies between.
        std::optional<Expr> other_value;
        ComparisonOp other_op = ComparisonOp::Eq;
    };
    struct VectorSearch {
        std::string variable;
        std::string index;
        std::optional<std::string> score;
        Expr query_vector;
        Expr limit;
        std::optional<Expr> filter;
        PlanBox input;
    };
    struct NodeTextIndexScan {
        std::string variable;
        std::string label;
        std::string property;
        Expr value;
        TextPredicate predicate = TextPredicate::Equals;
    };
    struct NodePointIndexScan {
        PointQuery query;
        std::string variable;
        std::string label;
        std::string property;
    };

    // ---- Row flow, joins and binding ----
    struct Filter {
        Expr predicate;
        PlanBox input;
    };
    struct Projection {
        std::vector<ProjectionItem> columns;
        std::optional<Expr> filter;
        bool distinct = false;
        PlanBox input;
    };
    struct Sort {
        std::vector<SortItem> items;
        PlanBox input;
    };
    struct Limit {
        Expr count;
        PlanBox input;
    };
    struct Skip {
        Expr count;
        PlanBox input;
    };
    struct EagerAggregation {
        std::vector<ProjectionItem> keys;
        std::vector<ProjectionItem> aggregations;
        PlanBox input;
    };
    struct Union {
        bool all = false;
        PlanBox left;
        PlanBox right;
    };
    struct Unwind {
        std::string alias;
        Expr list;
        bool take_source = false;
        PlanBox input;
    };
    struct ForEach {
        std::string variable;
        Expr list;
        PlanBox input;
        PlanBox body;
    };
    struct SeededRows {
        SeededRowsHolder rows;
        // The names the rows bind where they stand in for a part of a plan (its scope stays known).
        std::vector<std::string> carries{};
    };
    struct ContextSeed {};
    struct LoadCsv {
        std::string row_alias;
        Expr source;
        bool with_headers = false;
        std::optional<char32_t> field_terminator;
        PlanBox input;
    };
    struct OptionalExpand {
        std::vector<std::string> optional_vars;
        PlanBox input;
        PlanBox inner;
    };
    struct CartesianProduct {
        PlanBox left;
        PlanBox right;
    };
    struct HashJoin {
        std::vector<Expr> left_keys;
        std::vector<Expr> right_keys;
        PlanBox left;
        PlanBox right;
    };
    struct BindPath {
        std::string variable;
        std::vector<std::string> nodes;
        std::vector<std::string> rels;
        PlanBox input;
    };
    struct BindVarLists {
        std::vector<ListVarGroup> vars;
        PlanBox input;
    };
    struct BindQppGroups {
        std::string from;
        std::string rel;
        std::optional<std::string> src;
        std::optional<std::string> dst;
        PlanBox input;
    };
    struct BindPathEndpoints {
        std::string rel;
        std::string from;
        std::string to;
        PlanBox input;
        Direction direction = Direction::Outgoing;
    };
    struct BindEdgeEndpoints {
        std::string edge;
        std::string from;
        std::string to;
        std::vector<std::string> types;
        PlanBox input;
        Direction direction = Direction::Outgoing;
    };
    struct ProcedureCall {
        std::string procedure;
        std::optional<std::vector<Expr>> arguments;
        std::vector<std::pair<std::string, std::string>> yields;  // (result column, bound variable)
        PlanBox input;
        // Without YIELD: the declared output columns that become variables of this call, in column order.
        // A column that names a variable bound before the call is left out, so the call never overwrites
        // it. Empty with YIELD items.
        std::vector<std::string> unyielded_columns{};
    };
    struct EmptyRow {};
    struct WeightedShortestPath {
        std::string from;
        std::string to;
        std::vector<std::string> types;
        Direction direction = Direction::Outgoing;
        std::string weight;  // empty when no weight property is named
        std::optional<std::string> path;
        std::optional<std::string> rel;
        std::optional<std::string> total_cost;
        PlanBox input;
        // When present, the search walks only relationships for which `rel_filter` is true with the
        // relationship bound to `rel_filter_var` (the pattern's relationship property map and inline WHERE).
        std::optional<std::string> rel_filter_var;
        std::optional<Expr> rel_filter;
    };
    static constexpr std::uint64_t kUnboundedHops = 4294967295ULL;
    struct ShortestPath {
        std::string from;
        std::string to;
        std::vector<std::string> types;
        Direction direction = Direction::Outgoing;
        std::uint64_t min_hops = 1;
        std::uint64_t max_hops = kUnboundedHops;
        std::optional<std::string> path;
        std::optional<std::string> rel;
        bool all = false;
        bool groups = false;
        std::optional<std::uint64_t> count;
        PlanBox input;
        // As for WeightedShortestPath: a test every walked relationship must pass.
        std::optional<std::string> rel_filter_var;
        std::optional<Expr> rel_filter;
        // The search chooses among trails, cycles through a start that is its end included (see
        // ShortestPathKind::closed).
        bool closed = false;
    };
    struct CallSubquery {
        std::vector<std::string> yields;
        std::optional<std::vector<std::string>> imports;
        PlanBox input;
        PlanBox body;
    };
    struct CallInTransactions {
        std::vector<std::string> yields;
        std::optional<std::string> report_status;
        std::optional<Expr> batch_size;
        OnError on_error = OnError::Fail;
        PlanBox input;
        PlanBox body;
    };

    // ---- Updates ----
    struct CreateNode {
        std::optional<std::string> variable;
        std::vector<std::string> labels;
        std::vector<Expr> dynamic_labels;
        std::optional<Expr> properties;
        PlanBox input;
    };
    struct CreateRelationship {
        std::string from;
        std::string to;
        std::string type;  // empty when the type is dynamic
        std::optional<std::string> variable;
        std::optional<Expr> dynamic_type;
        std::optional<Expr> properties;
        PlanBox input;
    };
    struct SetProperty {
        std::vector<SetItem> items;
        PlanBox input;
    };
    struct Remove {
        std::vector<RemoveItem> items;
        PlanBox input;
    };
    struct Delete {
        std::vector<Expr> expressions;
        bool detach = false;
        PlanBox input;
    };
    struct Merge {
        Pattern pattern;
        std::optional<std::vector<SetItem>> on_create;
        std::optional<std::vector<SetItem>> on_match;
        PlanBox input;
        // The pattern's variables already in scope before MERGE; every other one is new, whatever its
        // name meant before an earlier WITH.
        std::vector<std::string> bound;
    };

    // ---- Schema, administration and SHOW (leaves) ----
    // The IF [NOT] EXISTS flags travel with the commands that accept them, so the executing operator can
    // turn an existing (or missing) object into a no-op.
    struct CreateIndex {
        std::string name;
        std::string label;
        std::string property;
        std::vector<std::string> extra_properties;
        bool if_not_exists = false;
    };
    struct CreateVectorIndex {
        std::optional<std::uint64_t> dimensions;
        std::string name;
        std::string label;
        std::string property;
        std::string similarity;
        std::optional<bool> quantization;
        bool if_not_exists = false;
    };
    struct CreateFulltextIndex {
        std::string name;
        std::vector<std::string> labels;
        std::vector<std::string> properties;
        std::optional<std::string> analyzer;
        bool if_not_exists = false;
    };
    struct CreatePointIndex {
        std::string name;
        std::string label;
        std::string property;
        bool if_not_exists = false;
    };
    struct CreateTextIndex {
        std::string name;
        std::string label;
        std::string property;
        bool if_not_exists = false;
    };
    struct DropIndex {
        std::string name;
        bool if_exists = false;
    };
    struct AnalyzeGraph {
        std::vector<std::string> labels;
    };
    struct CreateConstraint {
        std::string name;
        std::string label;  // a relationship type when on_relationship
        std::string property;
        std::vector<std::string> extra_properties;
        std::string constraint_type;  // "UNIQUE", "NOT NULL", "NODE KEY" or "TYPE " and a type name
        bool on_relationship = false;
        bool if_not_exists = false;
    };
    struct DropConstraint {
        std::string name;
        bool if_exists = false;
    };
    struct CreateEdgeIndex {
        std::string name;
        std::string edge_type;
        std::vector<std::string> extra_properties;
        std::optional<std::string> property;
        bool if_not_exists = false;
    };
    struct DropEdgeIndex {
        std::string name;
    };
    struct ShowIndexes {};
    struct ShowConstraints {};
    struct ShowFunctions {};
    struct ShowProcedures {};
    struct ShowTransactions {};
    struct ShowSettings {};

    // Alternatives in kind order; Expand stands for kinds 2 to 4, so from DistinctExpand on the
    // alternative index is the kind number minus 2.
    using Node =
        std::variant<AllNodesScan, ScanFilterProject, Expand, DistinctExpand, Filter, Projection, Sort, Limit,
                     Skip, EagerAggregation, Union, Unwind, ForEach, SeededRows, ContextSeed, LoadCsv,
                     CreateNode, CreateRelationship, SetProperty, Remove, Delete, Merge, OptionalExpand,
                     CartesianProduct, HashJoin, BindPath, BindVarLists, BindQppGroups, BindPathEndpoints,
                     BindEdgeEndpoints, ProcedureCall, EmptyRow, NodeIndexScan, NodeIndexLookupJoin,
                     NodeByIdRangeScan, EdgeTypeScan, NodeByIdSeek, NodeIndexRangeScan, VectorSearch,
                     NodeTextIndexScan, NodePointIndexScan, CreateIndex, CreateVectorIndex,
                     CreateFulltextIndex, CreatePointIndex, CreateTextIndex, DropIndex, AnalyzeGraph,
                     CreateConstraint, DropConstraint, CreateEdgeIndex, DropEdgeIndex, ShowIndexes,
                     ShowConstraints, ShowFunctions, ShowProcedures, ShowTransactions, ShowSettings,
                     WeightedShortestPath, ShortestPath, CallSubquery, CallInTransactions>;

    Node node;

    Plan() : node(EmptyRow{}) {}
    template <typename T>
        requires kIsAlternative<std::remove_cvref_t<T>, Node>
    Plan(T&& payload) : node(std::forward<T>(payload)) {}  // NOLINT: every payload is a plan node
    // Defined in plan.cpp, so the copy, move and release of the node variant are generated once rather
    // than in every source that handles a plan.
    Plan(const Plan&);
    Plan(Plan&&) noexcept;
    Plan& operator=(const Plan&);
    Plan& operator=(Plan&&) noexcept;
    ~Plan();

    static Plan empty_row() { return Plan(EmptyRow{}); }

    PlanKind kind() const;
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&node);
    }
    template <typename T>
    T* as() {
        return std::get_if<T>(&node);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(node);
    }

    // The child slots in EXPLAIN order (input first; left then right; input then inner/body).
    // Leaves have none.
    std::vector<const Plan*> children() const;
    // Calls f(const PlanBox&) (or f(PlanBox&)) for each child slot in the same order, allocating nothing.
    template <typename F>
    void for_each_child(F&& f) const;
    template <typename F>
    void for_each_child(F&& f);
    std::vector<PlanBox*> child_slots();
    // The `input` child of the kinds that have one (not of Union, CartesianProduct or HashJoin), or null.
    const PlanBox* input_slot() const;
    PlanBox* input_slot();
};

namespace plan_detail {
template <typename T>
concept HasInput = requires(T t) { t.input; };
template <typename T>
concept HasLeftRight = requires(T t) {
    t.left;
    t.right;
};
template <typename T>
concept HasInner = requires(T t) { t.inner; };
template <typename T>
concept HasBody = requires(T t) { t.body; };

template <typename N, typename F>
void visit_child_slots(N& node, F& f) {
    std::visit(
        [&](auto& n) {
            using T = std::remove_cvref_t<decltype(n)>;
            if constexpr (HasLeftRight<T>) {
                f(n.left);
                f(n.right);
            } else if constexpr (HasInput<T>) {
                f(n.input);
                if constexpr (HasInner<T>) f(n.inner);
                if constexpr (HasBody<T>) f(n.body);
            }
        },
        node);
}
}  // namespace plan_detail

template <typename F>
void Plan::for_each_child(F&& f) const {
    plan_detail::visit_child_slots(node, f);
}
template <typename F>
void Plan::for_each_child(F&& f) {
    plan_detail::visit_child_slots(node, f);
}

// Deep copy of a node and its whole subtree.
Plan plan_clone(const Plan& plan);
PlanBox clone_boxed_plan(const PlanBox& plan);

// Copies of the syntax pieces plan nodes hold, for callers that keep them apart from a plan.
std::vector<SortItem> clone_sort_items(const std::vector<SortItem>& items);
PointQuery clone_point_query(const PointQuery& query);

// The number of levels of the tree (1 for a leaf). Planning refuses plans deeper than kMaxPlanDepth, so
// the recursive walks of later stages stay within the stack.
std::size_t plan_depth(const Plan& plan);
inline constexpr std::size_t kMaxPlanDepth = 10000;

// Takes the child out of its slot and leaves an EmptyRow there.
Plan take_child(PlanBox& slot);

// The EXPLAIN name of this node: as plan_kind_name, with AllShortestPaths for a ShortestPath with `all`.
std::string_view plan_kind_name(const Plan& plan);

// The kind an Expand of this direction has, and the direction of an expansion kind (2 to 4).
PlanKind expand_kind(Direction direction);

// The direction of a syntax-tree relationship pattern as the graph knows it (same numbering).
inline Direction to_direction(PatternDirection d) {
    return static_cast<Direction>(static_cast<std::uint8_t>(d));
}
std::string_view direction_name(Direction d);  // "Outgoing", "Incoming", "Both"

}  // namespace pelmanor
