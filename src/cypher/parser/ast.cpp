// Copy, release and debug rendering of the syntax tree.

#include <array>

#include "cypher/parser/ast_query.h"
#include "cypher/parser/box_impl.h"
#include "cypher/parser/ast_statement.h"
#include "cypher/parser/debug_text.h"
#include "cypher/parser/debug_writer.h"

namespace pelmanor {

// ---- Ownership ---------------------------------------------------------------------------------------

PELMANOR_BOXED(Expr)
PELMANOR_BOXED(MatchClause)
PELMANOR_BOXED(SingleQuery)
PELMANOR_BOXED(QppGroupInner)
#undef PELMANOR_BOXED

Expr::Expr(const Expr&) = default;
// The noexcept matters for speed: a growing std::vector moves its elements only when the move
// cannot throw, and would otherwise copy whole subtrees.
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(const Expr&) = default;
Expr& Expr::operator=(Expr&&) noexcept = default;
Expr::~Expr() = default;

// Takes both operands by value and moves them on, so a caller that passes temporaries or moved
// trees pays for no deep copy.
Expr Expr::binary(Expr left, BinaryOpKind op, Expr right) {
    return BinaryOp{std::move(left), op, std::move(right)};
}

Clause::Clause() = default;
// The caller has already chosen the variant alternative. That choice carries meaning: match() and
// the debug text tell the first two alternatives apart by index.
Clause::Clause(Node n) : node(std::move(n)) {}
Clause::Clause(const Clause&) = default;
Clause::Clause(Clause&&) noexcept = default;
Clause& Clause::operator=(const Clause&) = default;
Clause& Clause::operator=(Clause&&) noexcept = default;
Clause::~Clause() = default;

Statement::Statement() = default;
// The mode stands beside the statement and does not wrap it, so code that looks at the node can
// ignore whether the query is run, explained or profiled.
Statement::Statement(QueryMode m, Node n) : mode(m), node(std::move(n)) {}
Statement::Statement(const Statement&) = default;
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(const Statement&) = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

// Gives the MatchClause of either of the first two alternatives, which the debug names call Match
// and OptionalMatch, and null for other clauses. A caller that must know which of the two it got
// has to look at node.index(). The pointer refers into this clause and ends with it.
const MatchClause* Clause::match() const {
    if (node.index() > 1) return nullptr;
    return node.index() == 0 ? &std::get<0>(node) : &std::get<1>(node);
}

// ---- Names -------------------------------------------------------------------------------------------

std::string_view binary_op_name(BinaryOpKind op) {
    // Indexed by the enumerator's value, so the order must follow the enumeration: value 5 gives
    // Pow and value 9 gives Xor. A new operator needs its name at the same position and a larger
    // array size; raising the size alone would leave an empty name.
    static constexpr std::array<std::string_view, 10> names = {"Add", "Sub",    "Mul", "Div", "Mod",
                                                               "Pow", "Concat", "And", "Or",  "Xor"};
    return names[static_cast<std::size_t>(op)];
}

std::string_view comparison_name(ComparisonKind op) {
    // The same positional rule applies here, for example value 2 gives Lt. Like binary_op_name,
    // this function is outside the unnamed namespace and can be called from other source files.
    static constexpr std::array<std::string_view, 6> names = {"Eq", "Neq", "Lt", "Lte", "Gt", "Gte"};
    return names[static_cast<std::size_t>(op)];
}

namespace {

// A two-way test and not a table, so a third operator would show as Neg until it got a branch of
// its own.
std::string_view name_of(UnaryOpKind op) {
    return op == UnaryOpKind::Not ? "Not" : "Neg";
}
// The name_of overloads share one name so that the static type of a field picks the right table.
// Their results are passed on wrapped in Enum, which keeps them from being quoted like strings.
std::string_view name_of(StringOpKind op) {
    static constexpr std::array<std::string_view, 4> names = {"StartsWith", "EndsWith", "Contains", "Regex"};
    return names[static_cast<std::size_t>(op)];
}
std::string_view name_of(QuantifierKind k) {
    static constexpr std::array<std::string_view, 4> names = {"All", "Any", "None", "Single"};
    return names[static_cast<std::size_t>(k)];
}
std::string_view name_of(PathMode m) {
    static constexpr std::array<std::string_view, 3> names = {"Trail", "Walk", "Acyclic"};
    return names[static_cast<std::size_t>(m)];
}
// Both stands for a relationship pattern that may be followed either way.
std::string_view name_of(PatternDirection d) {
    static constexpr std::array<std::string_view, 3> names = {"Outgoing", "Incoming", "Both"};
    return names[static_cast<std::size_t>(d)];
}
// Used only for the mode field of a Statement, which writes the word directly without going
// through Enum.
std::string_view name_of(QueryMode m) {
    static constexpr std::array<std::string_view, 3> names = {"Run", "Explain", "Profile"};
    return names[static_cast<std::size_t>(m)];
}
// Serves the general Show statement. ShowIndexes and its siblings are separate alternatives of the
// statement variant and print fixed words instead.
std::string_view name_of(ShowKind k) {
    static constexpr std::array<std::string_view, 6> names = {"Indexes",    "Constraints",  "Functions",
                                                              "Procedures", "Transactions", "Settings"};
    return names[static_cast<std::size_t>(k)];
}
std::string_view name_of(OnErrorAction a) {
    static constexpr std::array<std::string_view, 3> names = {"Continue", "Break", "Fail"};
    return names[static_cast<std::size_t>(a)];
}

// ---- Debug rendering ---------------------------------------------------------------------------------

using W = DebugWriter;

// These declarations must come before the templates below. The overloads live in an unnamed
// namespace, where argument-dependent lookup does not find them, so a template sees only those
// declared ahead of it. They also let the functions call each other in a cycle, since an
// expression can hold a match clause whose patterns hold expressions. Statement is absent because
// only render() calls its overload, and render() comes after it.
void put(W& w, const Expr& e);
void put(W& w, const Literal& l);
void put(W& w, const NodePattern& v);
void put(W& w, const RelPattern& v);
void put(W& w, const QppGroupInner& v);
void put(W& w, const PatternChain& v);
void put(W& w, const PatternElement& v);
void put(W& w, const PatternPart& v);
void put(W& w, const Pattern& v);
void put(W& w, const Hint& v);
void put(W& w, const SearchClause& v);
void put(W& w, const MatchClause& v);
void put(W& w, const Clause& v);
void put(W& w, const SingleQuery& v);
void put(W& w, const RegularQuery& v);
void put(W& w, const ReturnClause& v);
void put(W& w, const WithClause& v);
void put(W& w, const SetClause& v);
void put(W& w, const Projection& v);
void put(W& w, const ProjectionItem& v);
void put(W& w, const SortItem& v);
void put(W& w, const QueryPart& v);
void put(W& w, const FinalPart& v);
void put(W& w, const Union& v);
void put(W& w, const SetItem& v);
void put(W& w, const RemoveItem& v);
void put(W& w, const PropertyAccess& v);
void put(W& w, const YieldItems& v);
void put(W& w, const YieldItem& v);
void put(W& w, const InTransactions& v);
void put(W& w, const ShortestPathKind& v);
void put(W& w, const UnwindClause& v);
void put(W& w, const CreateClause& v);
void put(W& w, const MergeClause& v);
void put(W& w, const DeleteClause& v);
void put(W& w, const RemoveClause& v);
void put(W& w, const CallClause& v);
void put(W& w, const CallSubqueryClause& v);
void put(W& w, const LoadCsvClause& v);
void put(W& w, const ForEachClause& v);
void put(W& w, const ShowYield& v);

// An enumeration value shown by its name.
struct Enum {
    std::string_view name;
};
// Writes the bare name. The wrapper type is what selects this overload, so the name can travel
// through tuple() and record() like any other value.
void put(W& w, Enum e) {
    w.word(e.name);
}

void put(W& w, const std::string& s) {
    w.text(s);
}
// A string literal passed as a value would land here and print as a boolean, because the
// conversion from pointer to bool beats the one to std::string. Fixed words must therefore go
// through Enum or word().
void put(W& w, bool b) {
    w.boolean(b);
}
// Both unsigned widths have an overload of their own. A signed or floating value passed to put()
// would be ambiguous between the numeric overloads and fail to compile, which is why Literal calls
// the writer directly for those.
void put(W& w, std::uint32_t v) {
    w.unsigned_integer(v);
}
void put(W& w, std::uint64_t v) {
    w.unsigned_integer(v);
}
void put(W& w, char32_t c) {
    // A character in single quotes, escaped like a text (a single quote itself gets a backslash).
    std::string utf8;
    auto cp = static_cast<std::uint32_t>(c);
    // Encodes the code point as UTF-8, one branch per length. U+00E9 takes two bytes: 0xC0 | 3 is
    // C3 and 0x80 | 0x29 is A9. U+20AC takes three, E2 82 AC, and U+1F600 takes four, F0 9F 98 80.
    if (cp < 0x80) {
        utf8.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        utf8 += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
        utf8 += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
        utf8 += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    // The double quote skips quote_text because it needs no escape between single quotes. For
    // other characters the substr drops the delimiters that quote_text puts around its result.
    std::string q = c == U'"' ? std::string("\"") : quote_text(utf8);
    // A view into q, so q has to stay alive until the word is written.
    std::string_view inner = c == U'"' ? std::string_view("\"") : std::string_view(q).substr(1, q.size() - 2);
    w.word("'");
    w.word(c == U'\'' ? std::string_view("\\'") : inner);
    w.word("'");
}
void put(W& w, BinaryOpKind op) {
    w.word(binary_op_name(op));
}
// Comparison operators need a real overload and not an Enum at the call site, because they sit
// inside the pairs of a comparison chain and are reached only through the vector and pair
// templates.
void put(W& w, ComparisonKind op) {
    w.word(comparison_name(op));
}
// All four container templates are declared before the first is defined, so that they can nest in
// any order, such as an optional vector of pairs.
template <typename T>
void put(W& w, const Box<T>& b);
template <typename T>
void put(W& w, const std::optional<T>& o);
template <typename A, typename B>
void put(W& w, const std::pair<A, B>& p);
template <typename T>
void put(W& w, const std::vector<T>& v);

// A box leaves no trace in the text. A boxed child and an inline one render alike, so changing how
// a field is stored does not change the output.
template <typename T>
void put(W& w, const Box<T>& b) {
    put(w, *b);
}
// Keeps an absent value apart from a present but empty one: a missing list is None, while an empty
// list is still wrapped in Some.
template <typename T>
void put(W& w, const std::optional<T>& o) {
    if (!o) {
        w.word("None");
        return;
    }
    w.begin_tuple("Some");
    w.item();
    put(w, *o);
    w.end();
}
// Comparison chains and map entries come through here. For a < 1 <= b the chain holds two pairs,
// Lt with 1 and then Lte with b, while a itself is the separate first operand.
template <typename A, typename B>
void put(W& w, const std::pair<A, B>& p) {
    w.begin_tuple("");
    w.item();
    put(w, p.first);
    w.item();
    put(w, p.second);
    w.end();
}
// Shows the writer's protocol: item() goes before each element and end() closes what a begin call
// opened. An empty vector still writes its opening and closing.
template <typename T>
void put(W& w, const std::vector<T>& v) {
    w.begin_list();
    for (const T& x : v) {
        w.item();
        put(w, x);
    }
    w.end();
}

// Positional kind: Name(a, b, ...).
template <typename... Ts>
void tuple(W& w, std::string_view name, const Ts&... fields) {
    // The fold over the comma operator runs strictly left to right, so the fields appear in
    // argument order and each item() comes just before its own value.
    w.begin_tuple(name);
    ((w.item(), put(w, fields)), ...);
    w.end();
}

// Record: Name { f1: a, f2: b, ... } from alternating field names and values.
inline void record_fields(W&) {}
// Takes one name and one value, then recurses on the rest until the empty overload ends it. A call
// with "expr", e, "ascending", true recurses twice. A name without a value matches no overload and
// does not compile.
template <typename T, typename... Rest>
void record_fields(W& w, std::string_view name, const T& value, const Rest&... rest) {
    w.field(name);
    put(w, value);
    record_fields(w, rest...);
}
// The field names are plain strings given by the caller, so renaming a member leaves the debug
// text as it was unless the string is changed too.
template <typename... Args>
void record(W& w, std::string_view name, const Args&... args) {
    w.begin_record(name);
    record_fields(w, args...);
    w.end();
}

void put(W& w, const Literal& l) {
    // Reads only the member that belongs to the kind, so the other members may hold anything. With
    // no default branch, a compiler that warns about unhandled enumerators can point at a new
    // kind.
    switch (l.kind) {
        case LiteralKind::Null:
            w.word("Null");
            break;
        case LiteralKind::Bool:
            tuple(w, "Bool", l.bool_value);
            break;
        // The tag keeps number types apart: the integer 1 and the float 1.0 differ in the text
        // even if their digits were written alike.
        case LiteralKind::Integer:
            w.begin_tuple("Integer");
            w.item();
            w.integer(l.int_value);
            w.end();
            break;
        case LiteralKind::Float:
            w.begin_tuple("Float");
            w.item();
            w.floating(l.float_value);
            w.end();
            break;
        case LiteralKind::String:
            tuple(w, "String", l.string_value);
            break;
    }
}

void put(W& w, const Expr& e) {
    using X = Expr;
    // The branches use if constexpr because the lambda is instantiated once per alternative, and
    // only the matching branch may name that alternative's members. The type name that opens each
    // entry is written by hand.
    std::visit(
        [&w](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            // A literal gets an extra layer here, so the number 5 as an expression reads
            // Literal(Integer(5)).
            if constexpr (std::is_same_v<T, Literal>) {
                tuple(w, "Literal", n);
            } else if constexpr (std::is_same_v<T, X::Variable>) {
                tuple(w, "Variable", n.name);
            } else if constexpr (std::is_same_v<T, X::Parameter>) {
                tuple(w, "Parameter", n.name);
            } else if constexpr (std::is_same_v<T, X::Property>) {
                // Nested access unfolds from the outside in: n.a.b is a Property with key b whose
                // base is the Property n.a.
                tuple(w, "Property", n.base, n.key);
            } else if constexpr (std::is_same_v<T, X::BinaryOp>) {
                tuple(w, "BinaryOp", n.left, n.op, n.right);
            } else if constexpr (std::is_same_v<T, X::UnaryOp>) {
                tuple(w, "UnaryOp", Enum{name_of(n.op)}, n.operand);
            } else if constexpr (std::is_same_v<T, X::Comparison>) {
                // The first operand stands alone and every later one is paired with the operator
                // before it. This is the shape the index rules rely on when they require a chain
                // of length one.
                tuple(w, "Comparison", n.first, n.chain);
            } else if constexpr (std::is_same_v<T, X::FunctionCall>) {
                record(w, "FunctionCall", "name", n.name, "args", n.args, "distinct", n.distinct);
            } else if constexpr (std::is_same_v<T, X::ListLiteral>) {
                tuple(w, "ListLiteral", n.elements);
            } else if constexpr (std::is_same_v<T, X::MapLiteral>) {
                tuple(w, "MapLiteral", n.entries);
            } else if constexpr (std::is_same_v<T, X::Case>) {
                record(w, "Case", "operand", n.operand, "whens", n.whens, "else_expr", n.else_expr);
            } else if constexpr (std::is_same_v<T, X::In>) {
                tuple(w, "In", n.element, n.list);
            } else if constexpr (std::is_same_v<T, X::IsNull>) {
                tuple(w, "IsNull", n.operand);
            } else if constexpr (std::is_same_v<T, X::IsNotNull>) {
                tuple(w, "IsNotNull", n.operand);
            } else if constexpr (std::is_same_v<T, X::IsTyped>) {
                record(w, "IsTyped", "expr", n.expr, "type_name", n.type_name, "negated", n.negated,
                       "not_null", n.not_null);
            } else if constexpr (std::is_same_v<T, X::StringOp>) {
                tuple(w, "StringOp", n.left, Enum{name_of(n.op)}, n.right);
            } else if constexpr (std::is_same_v<T, X::ListIndex>) {
                tuple(w, "ListIndex", n.list, n.index);
            } else if constexpr (std::is_same_v<T, X::ListSlice>) {
                tuple(w, "ListSlice", n.list, n.start, n.end);
            } else if constexpr (std::is_same_v<T, X::ListComprehension>) {
                record(w, "ListComprehension", "variable", n.variable, "list_expr", n.list_expr, "filter",
                       n.filter, "map_expr", n.map_expr);
            } else if constexpr (std::is_same_v<T, X::ExistentialSubquery>) {
                // Existential subqueries, pattern predicates and count subqueries all render just
                // a match member, so the tag is the only thing that separates them in the text.
                tuple(w, "ExistentialSubquery", n.match);
            } else if constexpr (std::is_same_v<T, X::FullExistentialSubquery>) {
                tuple(w, "FullExistentialSubquery", n.query);
            } else if constexpr (std::is_same_v<T, X::PatternPredicate>) {
                tuple(w, "PatternPredicate", n.match);
            } else if constexpr (std::is_same_v<T, X::CountSubquery>) {
                tuple(w, "CountSubquery", n.match);
            } else if constexpr (std::is_same_v<T, X::CollectSubquery>) {
                tuple(w, "CollectSubquery", n.query);
            } else if constexpr (std::is_same_v<T, X::QuantifierExpr>) {
                record(w, "QuantifierExpr", "kind", Enum{name_of(n.kind)}, "variable", n.variable,
                       "list_expr", n.list_expr, "predicate", n.predicate);
            } else if constexpr (std::is_same_v<T, X::PatternComprehension>) {
                record(w, "PatternComprehension", "variable", n.variable, "match_clause", n.match_clause,
                       "projection", n.projection);
            } else if constexpr (std::is_same_v<T, X::Reduce>) {
                record(w, "Reduce", "accumulator", n.accumulator, "initial", n.initial, "variable",
                       n.variable, "list_expr", n.list_expr, "update_expr", n.update_expr);
            } else {
                // Makes the final branch exact. A new expression kind without a branch stops the
                // build here and is not mistaken for a map projection.
                static_assert(std::is_same_v<T, X::MapProjection>);
                record(w, "MapProjection", "expr", n.expr, "properties", n.properties, "all_properties",
                       n.all_properties, "literal_entries", n.literal_entries);
            }
        },
        e.node);
}

// Only the two counted tags write a number, as in Counted(3). The others are bare words, so a
// value left in that field does not show.
void put(W& w, const ShortestPathKind& k) {
    switch (k.tag) {
        case ShortestPathKindTag::None:
            w.word("None");
            break;
        case ShortestPathKindTag::Single:
            w.word("Single");
            break;
        case ShortestPathKindTag::All:
            w.word("All");
            break;
        case ShortestPathKindTag::WeightedSingle:
            w.word("WeightedSingle");
            break;
        case ShortestPathKindTag::Counted:
            tuple(w, "Counted", k.k);
            break;
        case ShortestPathKindTag::CountedGroups:
            tuple(w, "CountedGroups", k.k);
            break;
    }
}

// Properties and the inline predicate are separate fields, so a condition written inside the node
// pattern is not merged into the WHERE of the match clause.
void put(W& w, const NodePattern& v) {
    record(w, "NodePattern", "variable", v.variable, "labels", v.labels, "dynamic_labels", v.dynamic_labels,
           "properties", v.properties, "where_pred", v.where_pred);
}
// The direction is wrapped in Enum because PatternDirection has no put() overload of its own. The
// same holds for the path mode of a PatternPart.
void put(W& w, const RelPattern& v) {
    record(w, "RelPattern", "variable", v.variable, "direction", Enum{name_of(v.direction)}, "types", v.types,
           "dynamic_types", v.dynamic_types, "range", v.range, "properties", v.properties, "wshortest_weight",
           v.wshortest_weight, "wshortest_cost_var", v.wshortest_cost_var, "where_pred", v.where_pred,
           "qpp_group", v.qpp_group);
}
void put(W& w, const QppGroupInner& v) {
    record(w, "QppGroupInner", "start", v.start, "end", v.end);
}
void put(W& w, const PatternChain& v) {
    record(w, "PatternChain", "rel", v.rel, "node", v.node);
}
// An element is one starting node followed by steps, each a relationship with the node it leads
// to. The path (a)-[r]->(b)-[s]->(c) has node a and a chain of two: r with b, then s with c. A
// single node has an empty chain.
void put(W& w, const PatternElement& v) {
    record(w, "PatternElement", "node", v.node, "chain", v.chain);
}
void put(W& w, const PatternPart& v) {
    record(w, "PatternPart", "variable", v.variable, "element", v.element, "shortest_path", v.shortest_path,
           "weight_property", v.weight_property, "total_cost_var", v.total_cost_var, "path_mode",
           Enum{name_of(v.path_mode)}, "qpp_list_groups", v.qpp_list_groups, "path_selector_limit",
           v.path_selector_limit);
}
void put(W& w, const Pattern& v) {
    record(w, "Pattern", "parts", v.parts);
}
// Both hint kinds share one struct, and the kind replaces the struct's name in the text. The
// property is written only for kinds other than Scan, which all print as Index.
void put(W& w, const Hint& v) {
    if (v.kind == HintKind::Scan) {
        record(w, "Scan", "variable", v.variable, "label", v.label);
    } else {
        record(w, "Index", "variable", v.variable, "label", v.label, "property", v.property);
    }
}
void put(W& w, const SearchClause& v) {
    record(w, "SearchClause", "binding", v.binding, "index_name", v.index_name, "query_vector",
           v.query_vector, "index_where", v.index_where, "limit", v.limit, "score_alias", v.score_alias);
}
// Nothing here says whether the match is optional. That is known only to the enclosing Clause, so
// the same pattern gives the same MatchClause text in both cases.
void put(W& w, const MatchClause& v) {
    record(w, "MatchClause", "pattern", v.pattern, "where_clause", v.where_clause, "hints", v.hints, "search",
           v.search);
}

// For the All kind the items are left out, even if the vector is not empty.
void put(W& w, const Projection& v) {
    if (v.kind == Projection::Kind::All) {
        w.word("All");
    } else {
        tuple(w, "Explicit", v.items);
    }
}
void put(W& w, const ProjectionItem& v) {
    record(w, "ProjectionItem", "expr", v.expr, "alias", v.alias, "source_text", v.source_text);
}
// The ascending flag is the one the nearest-neighbour rewrite checks before it uses a point index.
void put(W& w, const SortItem& v) {
    record(w, "SortItem", "expr", v.expr, "ascending", v.ascending);
}
void put(W& w, const ReturnClause& v) {
    record(w, "ReturnClause", "distinct", v.distinct, "items", v.items, "order_by", v.order_by, "skip",
           v.skip, "limit", v.limit);
}
// Repeats the five fields of ReturnClause in the same order and adds the WHERE condition, which
// RETURN does not have.
void put(W& w, const WithClause& v) {
    record(w, "WithClause", "distinct", v.distinct, "items", v.items, "order_by", v.order_by, "skip", v.skip,
           "limit", v.limit, "where_clause", v.where_clause);
}
void put(W& w, const QueryPart& v) {
    record(w, "QueryPart", "clauses", v.clauses, "with", v.with);
}
void put(W& w, const FinalPart& v) {
    record(w, "FinalPart", "clauses", v.clauses, "return_clause", v.return_clause);
}
// The parts each end in a WITH and the final part may carry the RETURN. For MATCH (n) WITH n
// RETURN n there is one QueryPart with the match, and a FinalPart with no clauses of its own and
// the RETURN.
void put(W& w, const SingleQuery& v) {
    record(w, "SingleQuery", "parts", v.parts, "final_part", v.final_part);
}
void put(W& w, const Union& v) {
    record(w, "Union", "all", v.all, "query", v.query);
}
// The first query stands apart and each Union holds the next query with the flag of the operator
// before it. For A UNION B UNION ALL C, single is A and unions holds B with all false, then C with
// all true.
void put(W& w, const RegularQuery& v) {
    record(w, "RegularQuery", "single", v.single, "unions", v.unions);
}
void put(W& w, const PropertyAccess& v) {
    record(w, "PropertyAccess", "expr_or_var", v.expr_or_var, "key", v.key);
}
void put(W& w, const SetItem& v) {
    // AllProperties and MergeProperties have the same fields and differ only in the tag, which
    // separates replacing a property map (n = m) from merging into it (n += m).
    std::visit(
        [&w](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, SetItem::Property>) {
                tuple(w, "Property", n.access, n.value);
            } else if constexpr (std::is_same_v<T, SetItem::AllProperties>) {
                tuple(w, "AllProperties", n.variable, n.value);
            } else if constexpr (std::is_same_v<T, SetItem::MergeProperties>) {
                tuple(w, "MergeProperties", n.variable, n.value);
            } else if constexpr (std::is_same_v<T, SetItem::Label>) {
                tuple(w, "Label", n.variable, n.labels, n.dynamic_labels);
            } else {
                // This branch has no type assertion. A further alternative would still fail to
                // compile unless it had members named variable, key and value, in which case it
                // would be shown as DynamicProperty.
                record(w, "DynamicProperty", "variable", n.variable, "key", n.key, "value", n.value);
            }
        },
        v.item);
}
void put(W& w, const SetClause& v) {
    record(w, "SetClause", "items", v.items);
}
void put(W& w, const RemoveItem& v) {
    if (const auto* p = std::get_if<PropertyAccess>(&v.item)) {
        tuple(w, "Property", *p);
    } else {
        // The variant is expected to hold one of two types. std::get would throw for a third, so a
        // new kind of item needs its own test above.
        const auto& l = std::get<RemoveItem::Label>(v.item);
        tuple(w, "Label", l.variable, l.labels, l.dynamic_labels);
    }
}
void put(W& w, const YieldItem& v) {
    record(w, "YieldItem", "name", v.name, "alias", v.alias);
}
// Follows the same rule as Projection: a yield of everything is a bare word and its item list is
// not shown.
void put(W& w, const YieldItems& v) {
    if (v.kind == YieldItems::Kind::All) {
        w.word("All");
    } else {
        tuple(w, "Explicit", v.items);
    }
}
void put(W& w, const InTransactions& v) {
    record(w, "InTransactions", "batch_size", v.batch_size, "on_error", Enum{name_of(v.on_error)},
           "report_status", v.report_status);
}

void put(W& w, const UnwindClause& v) {
    record(w, "UnwindClause", "expr", v.expr, "alias", v.alias);
}
void put(W& w, const CreateClause& v) {
    record(w, "CreateClause", "pattern", v.pattern);
}
// The two action lists stay apart, since on_create applies when the pattern had to be created and
// on_match when it was found.
void put(W& w, const MergeClause& v) {
    record(w, "MergeClause", "pattern", v.pattern, "on_create", v.on_create, "on_match", v.on_match);
}
// The detach flag is part of this one clause type, unlike OPTIONAL MATCH, which is a separate
// alternative of Clause.
void put(W& w, const DeleteClause& v) {
    record(w, "DeleteClause", "exprs", v.exprs, "detach", v.detach);
}
void put(W& w, const RemoveClause& v) {
    record(w, "RemoveClause", "items", v.items);
}
void put(W& w, const CallClause& v) {
    record(w, "CallClause", "procedure_name", v.procedure_name, "args", v.args, "yield_items", v.yield_items);
}
void put(W& w, const CallSubqueryClause& v) {
    record(w, "CallSubqueryClause", "imports", v.imports, "body", v.body, "in_transactions",
           v.in_transactions);
}
void put(W& w, const LoadCsvClause& v) {
    record(w, "LoadCsvClause", "with_headers", v.with_headers, "url", v.url, "row_alias", v.row_alias,
           "field_terminator", v.field_terminator);
}
void put(W& w, const ForEachClause& v) {
    record(w, "ForEachClause", "variable", v.variable, "list", v.list, "updates", v.updates);
}

void put(W& w, const Clause& c) {
    // Listed in the order of the variant's alternatives. The lookup uses the index and not the
    // payload type because Match and OptionalMatch both carry a match clause. A new alternative
    // needs its name at the same position.
    static constexpr std::array<std::string_view, 12> names = {
        "Match",  "OptionalMatch", "Create",  "Merge", "Delete",       "Set",
        "Remove", "Unwind",        "LoadCsv", "Call",  "CallSubquery", "ForEach"};
    std::string_view name = names[c.node.index()];
    // The payload prints its own type name too, so a match reads Match(MatchClause { ... }) and an
    // optional one OptionalMatch(MatchClause { ... }).
    std::visit([&](const auto& payload) { tuple(w, name, payload); }, c.node);
}

void put(W& w, const ShowYield& v) {
    record(w, "ShowYield", "items", v.items, "order_by", v.order_by, "skip", v.skip, "limit", v.limit,
           "where_clause", v.where_clause);
}

// Drives the writer by hand instead of calling record(), because the value of the kind field comes
// from visiting the variant and is not a member that put() could take.
void put(W& w, const Statement& s) {
    using S = Statement;
    w.begin_record("Statement");
    w.field("mode");
    w.word(name_of(s.mode));
    w.field("kind");
    std::visit(
        [&w](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, S::Query>) {
                tuple(w, "Query", n.query);
            } else if constexpr (std::is_same_v<T, S::CreateIndex>) {
                // The first property is held apart from the rest: an index on (a, b, c) shows
                // property a and more_properties with b and c. Constraints and edge indexes follow
                // the same split.
                record(w, "CreateIndex", "name", n.name, "label", n.label, "property", n.property,
                       "more_properties", n.more_properties, "if_not_exists", n.if_not_exists);
            } else if constexpr (std::is_same_v<T, S::DropIndex>) {
                record(w, "DropIndex", "name", n.name, "if_exists", n.if_exists);
            } else if constexpr (std::is_same_v<T, S::CreateVectorIndex>) {
                record(w, "CreateVectorIndex", "name", n.name, "label", n.label, "property", n.property,
                       "dimensions", n.dimensions, "similarity", n.similarity, "quantization", n.quantization,
                       "if_not_exists", n.if_not_exists);
            } else if constexpr (std::is_same_v<T, S::CreateFulltextIndex>) {
                record(w, "CreateFulltextIndex", "name", n.name, "labels", n.labels, "properties",
                       n.properties, "analyzer", n.analyzer, "if_not_exists", n.if_not_exists);
            } else if constexpr (std::is_same_v<T, S::CreatePointIndex>) {
                record(w, "CreatePointIndex", "name", n.name, "label", n.label, "property", n.property,
                       "if_not_exists", n.if_not_exists);
            } else if constexpr (std::is_same_v<T, S::CreateTextIndex>) {
                record(w, "CreateTextIndex", "name", n.name, "label", n.label, "property", n.property,
                       "if_not_exists", n.if_not_exists);
            } else if constexpr (std::is_same_v<T, S::AnalyzeGraph>) {
                record(w, "AnalyzeGraph", "labels", n.labels);
            } else if constexpr (std::is_same_v<T, S::CreateConstraint>) {
                record(w, "CreateConstraint", "name", n.name, "label_or_type", n.label_or_type, "property",
                       n.property, "more_properties", n.more_properties, "constraint_kind", n.constraint_kind,
                       "is_relationship", n.is_relationship, "if_not_exists", n.if_not_exists);
            } else if constexpr (std::is_same_v<T, S::DropConstraint>) {
                record(w, "DropConstraint", "name", n.name, "if_exists", n.if_exists);
            } else if constexpr (std::is_same_v<T, S::CreateEdgeIndex>) {
                record(w, "CreateEdgeIndex", "name", n.name, "edge_type", n.edge_type, "property", n.property,
                       "more_properties", n.more_properties, "if_not_exists", n.if_not_exists);
            } else if constexpr (std::is_same_v<T, S::DropEdgeIndex>) {
                record(w, "DropEdgeIndex", "name", n.name);
            } else if constexpr (std::is_same_v<T, S::ShowIndexes>) {
                // This and the next five alternatives print no fields, so a bare word is enough. A
                // SHOW with yield, filter or return parts is the Show alternative at the end.
                w.word("ShowIndexes");
            } else if constexpr (std::is_same_v<T, S::ShowConstraints>) {
                w.word("ShowConstraints");
            } else if constexpr (std::is_same_v<T, S::ShowFunctions>) {
                w.word("ShowFunctions");
            } else if constexpr (std::is_same_v<T, S::ShowProcedures>) {
                w.word("ShowProcedures");
            } else if constexpr (std::is_same_v<T, S::ShowTransactions>) {
                w.word("ShowTransactions");
            } else if constexpr (std::is_same_v<T, S::ShowSettings>) {
                w.word("ShowSettings");
            } else {
                // As in the expression visitor, this turns a forgotten statement kind into a
                // compile error.
                static_assert(std::is_same_v<T, S::Show>);
                record(w, "Show", "what", Enum{name_of(n.what)}, "yield_clause", n.yield_clause,
                       "return_clause", n.return_clause, "where_clause", n.where_clause, "type_filter",
                       n.type_filter);
            }
        },
        s.node);
    // Closes the record opened before the visit. Every branch must have closed its own tuple or
    // record by now, or this call would end the wrong one.
    w.end();
}

// Uses a fresh writer for each call, so no nesting or text carries over between renderings. The
// text is taken only after put() has returned, when every opened group is closed.
template <typename T>
std::string render(const T& v, bool pretty) {
    DebugWriter w(pretty);
    put(w, v);
    return w.take();
}

}  // namespace

// The debug_string overloads are the only way into the rendering from outside, as render() and
// put() are local to this source file. A node type without an overload here, such as SortItem, is
// shown only as part of its parent.
std::string debug_string(const Expr& e, bool pretty) {
    return render(e, pretty);
}
// Starts one level below the expression overload: the number 5 gives Integer(5) here, without the
// enclosing Literal.
std::string debug_string(const Literal& l, bool pretty) {
    return render(l, pretty);
}
std::string debug_string(const NodePattern& v, bool pretty) {
    return render(v, pretty);
}
std::string debug_string(const RelPattern& v, bool pretty) {
    return render(v, pretty);
}
std::string debug_string(const PatternPart& v, bool pretty) {
    return render(v, pretty);
}
std::string debug_string(const Pattern& v, bool pretty) {
    return render(v, pretty);
}
// For text that also tells an optional match from a plain one, render the enclosing Clause
// instead.
std::string debug_string(const MatchClause& v, bool pretty) {
    return render(v, pretty);
}
std::string debug_string(const Clause& v, bool pretty) {
    return render(v, pretty);
}
std::string debug_string(const SingleQuery& v, bool pretty) {
    return render(v, pretty);
}
std::string debug_string(const RegularQuery& v, bool pretty) {
    return render(v, pretty);
}
std::string debug_string(const ReturnClause& v, bool pretty) {
    return render(v, pretty);
}
std::string debug_string(const WithClause& v, bool pretty) {
    return render(v, pretty);
}

// Adds the mode and the statement kind around the query, so an explained query and a run one
// differ here while their RegularQuery text is the same.
std::string debug_string(const Statement& v, bool pretty) {
    return render(v, pretty);
}
std::string debug_string(const ShowYield& v, bool pretty) {
    return render(v, pretty);
}

}  // namespace pelmanor
