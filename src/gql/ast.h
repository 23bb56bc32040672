#pragma once
// The GQL syntax tree. Every node owns its children; copying a node copies its whole subtree (boxed
// children are copied through Box), so a copy shares nothing with its source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/parser/box.h"
#include "gql/compact_string.h"
#include "gql/token.h"

namespace pelmanor::gql {

struct Expr;
struct QueryBody;

// An optional value held through one pointer: the size of a pointer whether present or not, for the
// optional parts of a node that are often absent or large. Copying copies the value, like Box.
template <typename T>
class BoxedOptional {
  public:
    BoxedOptional() = default;
    BoxedOptional(std::nullopt_t) {}                       // NOLINT: like std::optional
    BoxedOptional(T&& value) : p_(box_new<T>(std::move(value))) {}  // NOLINT: like std::optional
    BoxedOptional(const BoxedOptional& other) : p_(other.p_ ? box_clone<T>(*other.p_) : nullptr) {}
    BoxedOptional(BoxedOptional&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    BoxedOptional& operator=(const BoxedOptional& other) {
        if (this != &other) {
            BoxedOptional copy(other);
            std::swap(p_, copy.p_);
        }
        return *this;
    }
    BoxedOptional& operator=(BoxedOptional&& other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    BoxedOptional& operator=(T&& value) {
        BoxedOptional next(std::move(value));
        std::swap(p_, next.p_);
        return *this;
    }
    BoxedOptional& operator=(std::nullopt_t) {
        BoxedOptional none;
        std::swap(p_, none.p_);
        return *this;
    }
    ~BoxedOptional() {
        if (p_) box_delete<T>(p_);
    }

    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_; }
    const T* operator->() const { return p_; }

  private:
    T* p_ = nullptr;
};

struct PathPattern;
struct LabelExpr;
struct Statement;
struct GraphTypeSpec;

// ---- Label expressions ------------------------------------------------------------------------------

struct LabelName {
    CompactString name;
    Span span;
};
struct LabelWildcard {
    Span span;
};
struct LabelConjunction {
    std::vector<LabelExpr> operands;
    Span span;
};
struct LabelDisjunction {
    std::vector<LabelExpr> operands;
    Span span;
};
struct LabelNegation {
    Box<LabelExpr> operand;
    Span span;
};
struct LabelExpr {
    std::variant<LabelName, LabelWildcard, LabelConjunction, LabelDisjunction, LabelNegation> node;
    Span span() const;
};

// The label expression of a node or edge pattern, if one is written. A single label name, by far the most
// common form, is held in an allocation of its own size rather than a whole LabelExpr.
class LabelSlot {
  public:
    LabelSlot() = default;
    LabelSlot(const LabelSlot& other);
    LabelSlot(LabelSlot&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
    LabelSlot& operator=(const LabelSlot& other);
    LabelSlot& operator=(LabelSlot&& other) noexcept;
    LabelSlot& operator=(LabelExpr&& labels);
    ~LabelSlot();

    explicit operator bool() const { return bits_ != 0; }
    bool has_value() const { return bits_ != 0; }
    // Calls fn with the label expression; a single name is made into one for the call. Only when present.
    template <typename Fn>
    decltype(auto) with_expr(Fn&& fn) const {
        if (const LabelName* name = single_name()) return fn(static_cast<const LabelExpr&>(LabelExpr{*name}));
        return fn(static_cast<const LabelExpr&>(*reinterpret_cast<const LabelExpr*>(bits_)));
    }

  private:
    static constexpr std::uintptr_t kNameBit = 1;  // set: a LabelName; clear: a LabelExpr
    const LabelName* single_name() const {
        return (bits_ & kNameBit) != 0 ? reinterpret_cast<const LabelName*>(bits_ & ~kNameBit) : nullptr;
    }
    void release() noexcept;

    std::uintptr_t bits_ = 0;
};

// ---- Types of IS predicates -------------------------------------------------------------------------

enum class SimpleType : std::uint8_t {
    Boolean, String, Integer, Float, Number, Node, Edge, Path, List, Map, Date, LocalTime, ZonedTime,
    LocalDatetime, ZonedDatetime, Duration, Any, Nothing,
};
struct GqlType;
struct LabeledType {
    LabelExpr labels;
};
struct NormalizedType {
    std::optional<std::string> form;
};
struct UnionType {
    std::vector<GqlType> alternatives;
};
struct GqlType {
    std::variant<SimpleType, LabeledType, NormalizedType, UnionType> kind;
};

// ---- Expressions ------------------------------------------------------------------------------------

enum class BinaryOp : std::uint8_t { Or, Xor, And, Eq, Neq, Lt, Lte, Gt, Gte, Add, Sub, Mul, Div, Mod, Concat };
enum class UnaryOp : std::uint8_t { Neg, Not };

struct IntegerLit {
    std::int64_t value = 0;
    Span span;
};
struct FloatLit {
    double value = 0.0;
    Span span;
};
struct StringLit {
    CompactString value;
    Span span;
};
struct BoolLit {
    bool value = false;
    Span span;
};
struct NullLit {
    Span span;
};
struct Variable {
    CompactString name;
    Span span;
};
// `base.key`. A base that is a plain variable written as a bare name, by far the most common base, is
// held inline: its name is packed with the key into one string (a length byte, the variable, the key),
// and its span is the variable's text at the start of the access. Any other base is boxed.
class PropertyAccess {
  public:
    PropertyAccess(Expr base, std::string_view key, Span span);

    // The name of the variable the base is, inline or boxed; none for any other base.
    std::optional<std::string_view> base_variable() const;
    // The base as an expression: the boxed one, or the inline variable made into one for the call.
    template <typename Fn>
    decltype(auto) with_base(Fn&& fn) const;
    std::string_view key() const;

    Span span;

  private:
    Variable inline_base() const;

    BoxedOptional<Expr> boxed_;
    CompactString text_;  // the key; with an inline base, the variable's length byte, name and the key
};
struct ParameterRef {
    CompactString name;
    Span span;
};
struct Binary {
    BinaryOp op;
    Box<Expr> lhs;
    Box<Expr> rhs;
    Span span;
};
struct Unary {
    UnaryOp op;
    Box<Expr> operand;
    Span span;
};
struct Paren {
    Box<Expr> inner;
    Span span;
};
struct FunctionCall {
    CompactString name;
    bool distinct = false;
    std::vector<Expr> args;
    Span span;
};
struct ListLit {
    std::vector<Expr> items;
    Span span;
};
struct MapLit {
    std::vector<std::pair<CompactString, Expr>> entries;
    Span span;
};
struct CaseArm;
struct CaseExpr {
    std::optional<Box<Expr>> operand;
    std::vector<CaseArm> arms;
    std::optional<Box<Expr>> else_;
    Span span;
};
struct IndexExpr {
    Box<Expr> base;
    Box<Expr> index;
    Span span;
};
struct IsNull {
    Box<Expr> operand;
    bool negated = false;
    Span span;
};
struct ExistsSubquery {
    Box<QueryBody> body;
    Span span;
};
struct TypePredicate {
    Box<Expr> operand;
    Box<GqlType> kind;  // boxed: rare, and larger than the other expressions
    bool negated = false;
    Span span;
};

struct Expr {
    std::variant<IntegerLit, FloatLit, StringLit, BoolLit, NullLit, Variable, PropertyAccess, ParameterRef,
                 Binary, Unary, Paren, Box<FunctionCall>, ListLit, MapLit, Box<CaseExpr>, IndexExpr, IsNull,
                 ExistsSubquery, TypePredicate>
        node;  // calls and CASE are boxed: larger than the other expressions, which then stay small
    Span span() const;
};

template <typename Fn>
decltype(auto) PropertyAccess::with_base(Fn&& fn) const {
    if (boxed_) return fn(static_cast<const Expr&>(*boxed_));
    return fn(static_cast<const Expr&>(Expr{inline_base()}));
}

struct CaseArm {
    Expr when;
    Expr then;
    Span span;
};

// ---- Path patterns ----------------------------------------------------------------------------------

enum class PathMode : std::uint8_t { Default, Walk, Trail, Acyclic };

struct PathSelector {
    enum class Kind : std::uint8_t { All, Any, AnyN, Shortest, AnyShortest, AllShortest, ShortestN, ShortestGroups };
    Kind kind = Kind::All;
    std::uint32_t count = 0;  // for AnyN, ShortestN and ShortestGroups
    bool operator==(const PathSelector&) const = default;
};

struct PropertyMap {
    std::vector<std::pair<CompactString, Expr>> entries;
    Span span;
};

struct NodePattern {
    OptionalCompactString variable;
    LabelSlot label_expr;
    BoxedOptional<PropertyMap> properties;
    Span span;
};

enum class EdgeDirection : std::uint8_t { Outgoing, Incoming, Undirected };

struct EdgeQuantifier {
    std::optional<std::uint32_t> min;
    std::optional<std::uint32_t> max;
    Span span;
};

struct EdgePattern {
    OptionalCompactString variable;
    LabelSlot label_expr;
    EdgeDirection direction = EdgeDirection::Outgoing;
    BoxedOptional<EdgeQuantifier> quantifier;
    BoxedOptional<PropertyMap> properties;
    Span span;
};

struct PathQuantifier {
    std::uint64_t min = 0;
    std::optional<std::uint64_t> max;
    bool operator==(const PathQuantifier&) const = default;
};

struct PathStep {
    EdgePattern edge;
    NodePattern node;
};
struct PathGroup {
    Box<PathPattern> sub;
    PathQuantifier quantifier;
    Span span;
};
struct PathElement {
    std::variant<PathStep, PathGroup> node;
};

struct PathPattern {
    BoxedOptional<CompactString> variable;  // boxed: a path variable is rare
    NodePattern start;
    std::vector<PathElement> chain;
    BoxedOptional<Expr> inner_where;
    Span span;
};

// ---- Clauses ----------------------------------------------------------------------------------------

struct MatchClause {
    bool optional = false;
    PathMode path_mode = PathMode::Default;
    PathSelector path_selector;
    std::vector<PathPattern> patterns;
    BoxedOptional<Expr> where_clause;
    Span span;
};

struct ReturnItem {
    Expr expr;
    OptionalCompactString alias;
    Span span;
};

enum class SortDirection : std::uint8_t { Asc, Desc };

struct OrderItem {
    Expr expr;
    SortDirection direction = SortDirection::Asc;
    Span span;
};

// ORDER BY, OFFSET/SKIP and LIMIT of a projection: held apart since most projections have none of them.
struct ProjectionTail {
    std::vector<OrderItem> order_by;
    BoxedOptional<Expr> skip;
    BoxedOptional<Expr> limit;
};

struct WithClause {
    bool distinct = false;
    std::vector<ReturnItem> items;
    BoxedOptional<Expr> where_clause;
    BoxedOptional<ProjectionTail> tail;  // absent when there is no ORDER BY, OFFSET/SKIP or LIMIT
    Span span;
};

struct ReturnClause {
    bool distinct = false;
    std::vector<ReturnItem> items;
    BoxedOptional<ProjectionTail> tail;  // absent when there is no ORDER BY, OFFSET/SKIP or LIMIT
    Span span;
};

struct UnwindClause {
    Box<Expr> expr;
    CompactString alias;
    Span span;
};
struct ForClause {
    CompactString variable;
    Box<Expr> list;
    Span span;
};
struct FilterClause {
    Box<Expr> predicate;
    Span span;
};
struct LetClause {
    std::vector<std::pair<CompactString, Expr>> bindings;
    Span span;
};
struct InsertClause {
    std::vector<PathPattern> patterns;
    Span span;
};

struct SetProperty {
    Expr target;
    Expr value;
    Span span;
};
struct SetMerge {
    Expr target;
    Expr value;
    Span span;
};
struct SetLabels {
    Expr target;
    std::vector<std::string> labels;
    Span span;
};
struct SetItem {
    std::variant<SetProperty, SetMerge, SetLabels> node;
};
struct SetClause {
    std::vector<SetItem> items;
    Span span;
};

struct RemoveProperty {
    Expr target;
    Span span;
};
struct RemoveLabels {
    Expr target;
    std::vector<std::string> labels;
    Span span;
};
struct RemoveItem {
    std::variant<RemoveProperty, RemoveLabels> node;
};
struct RemoveClause {
    std::vector<RemoveItem> items;
    Span span;
};

struct DeleteClause {
    bool detach = false;
    std::vector<Expr> targets;
    Span span;
};

struct FinishClause {
    Span span;
};

struct YieldItem {
    std::string field;
    std::optional<std::string> alias;
    Span span;
};
struct CallClause {
    std::vector<std::string> name;
    std::vector<Expr> args;
    std::vector<YieldItem> yields;
    Span span;
};
struct CallSubqueryClause {
    std::optional<std::vector<std::string>> imports;
    Box<QueryBody> body;
    Span span;
};

struct Clause {
    std::variant<MatchClause, WithClause, UnwindClause, ForClause, FilterClause, LetClause, InsertClause,
                 SetClause, RemoveClause, DeleteClause, FinishClause, Box<CallClause>, CallSubqueryClause, ReturnClause>
        node;  // procedure calls are boxed: rare, and larger than the other clauses
};

struct QueryBody {
    std::vector<Clause> clauses;
    Span span;
};

struct UnionArm {
    QueryBody body;
    Span span;
    bool all = false;
};

struct UnionQuery {
    QueryBody first;
    std::vector<UnionArm> unions;
    Span span;
};

// ---- Catalog statements -----------------------------------------------------------------------------

struct CatalogPath {
    std::vector<std::string> segments;
    Span span;
    bool absolute = false;
};

enum class SimpleValueType : std::uint8_t {
    Boolean, Integer, Float, String, Date, LocalTime, LocalDatetime, ZonedTime, ZonedDatetime, Duration, Any,
};
struct PropertyValueType {
    std::variant<SimpleValueType, std::vector<PropertyValueType>> kind;  // a vector is a union of types
};
struct PropertyType {
    PropertyValueType value_type;
    std::string name;
    Span span;
    bool not_null = false;
};
struct ElementType {
    bool is_edge = false;
    bool alternate_form = false;
    std::optional<std::string> name;
    std::vector<std::string> labels;
    std::vector<PropertyType> properties;
    Span span;
};

struct GraphTypeAny {
    Span span;
};
struct GraphTypeNamed {
    CatalogPath path;
    Span span;
};
struct GraphTypeBody {
    std::optional<std::vector<ElementType>> elements;
    Span content_span;
    Span span;
};
struct GraphTypeLike {
    CatalogPath path;
    Span span;
};
struct GraphTypeCopyOf {
    CatalogPath source;
    Box<GraphTypeSpec> inner;
    Span span;
};
struct GraphTypeSpec {
    std::variant<GraphTypeAny, GraphTypeNamed, GraphTypeBody, GraphTypeLike, GraphTypeCopyOf> form;
};

struct CreateGraph {
    CatalogPath path;
    BoxedOptional<GraphTypeSpec> type_spec;
    Span span;
    bool if_not_exists = false;
};
struct DropGraph {
    CatalogPath path;
    Span span;
    bool if_exists = false;
};
struct CreateGraphType {
    CatalogPath path;
    Box<GraphTypeSpec> type_spec;
    Span span;
};
struct DropGraphType {
    CatalogPath path;
    Span span;
    bool if_exists = false;
};
struct CreateSchema {
    CatalogPath path;
    Span span;
    bool if_not_exists = false;
};
struct DropSchema {
    CatalogPath path;
    Span span;
    bool if_exists = false;
};
struct CreateIndex {
    CompactString label;
    CompactString property;
    OptionalCompactString name;
    Span span;
};
struct DropIndex {
    CompactString name;
    Span span;
};
struct CreateConstraint {
    CompactString label;
    CompactString property;
    OptionalCompactString name;
    Span span;
    bool not_null = false;
};
struct DropConstraint {
    CompactString name;
    Span span;
};

// ---- Other statements -------------------------------------------------------------------------------

struct UseSimple {};
struct UseQualified {
    std::vector<std::string> parts;
};
struct UseCall {
    std::vector<std::string> parts;
    std::vector<Span> args;
};
struct UseTarget {
    std::variant<UseSimple, UseQualified, Box<UseCall>> kind;  // the rare call form boxed
};
struct UseStatement {
    CompactString name;
    UseTarget target;
    Span span;
};

struct TransactionBlock {
    std::vector<Statement> statements;
    Span span;
    bool read_only = false;
};

struct Conditional {
    Expr condition;
    Box<Statement> then;
    BoxedOptional<Statement> else_;
    Span span;
};

struct Statement {
    std::variant<UnionQuery, CreateGraph, DropGraph, CreateGraphType, DropGraphType, CreateSchema, DropSchema,
                 CreateIndex, DropIndex, CreateConstraint, DropConstraint, UseStatement, TransactionBlock,
                 Conditional>
        node;
    Span span() const;
};

struct NextYieldItem {
    std::string field;
    std::optional<std::string> alias;
};

struct Separator {
    enum class Kind : std::uint8_t { Seq, Next, NextYield };
    Kind kind = Kind::Seq;
    BoxedOptional<std::vector<NextYieldItem>> items;  // present for NextYield only
};

struct Program {
    std::vector<Statement> statements;
    std::vector<Separator> separators;
    Span span;
};

}  // namespace pelmanor::gql
