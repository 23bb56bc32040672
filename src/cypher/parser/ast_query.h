#pragma once
// Queries and clauses of the Cypher syntax tree. Every node owns its children; copies are deep.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cypher/parser/ast_expr.h"
#include "cypher/parser/ast_pattern.h"

namespace pelmanor {

struct Clause;

struct ProjectionItem {
    Expr expr;
    std::optional<std::string> alias;
    std::optional<std::string> source_text;
};

// A lone `*` (All) or at least one item (Explicit).
struct Projection {
    enum class Kind : std::uint8_t { All, Explicit };
    Kind kind = Kind::All;
    std::vector<ProjectionItem> items;  // empty for All
};

struct SortItem {
    Expr expr;
    bool ascending = true;
};

struct ReturnClause {
    bool distinct = false;
    Projection items;
    std::optional<std::vector<SortItem>> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
};

struct WithClause {
    bool distinct = false;
    Projection items;
    std::optional<std::vector<SortItem>> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    std::optional<Expr> where_clause;
};

struct QueryPart {
    std::vector<Clause> clauses;
    WithClause with;
};

struct FinalPart {
    std::vector<Clause> clauses;
    std::optional<ReturnClause> return_clause;
};

struct SingleQuery {
    std::vector<QueryPart> parts;
    FinalPart final_part;
};

struct Union {
    bool all = false;
    SingleQuery query;
};

struct RegularQuery {
    SingleQuery single;
    std::vector<Union> unions;
};

struct UnwindClause {
    Expr expr;
    std::string alias;
};

struct ForEachClause {
    std::string variable;
    Expr list;
    std::vector<Clause> updates;
};

struct CreateClause {
    Pattern pattern;
};

struct PropertyAccess {
    std::string expr_or_var;
    std::string key;
};

struct SetItem {
    struct Property {
        PropertyAccess access;
        Expr value;
    };
    struct AllProperties {
        std::string variable;
        Expr value;
    };
    struct MergeProperties {
        std::string variable;
        Expr value;
    };
    struct Label {
        std::string variable;
        std::vector<std::string> labels;
        std::vector<Expr> dynamic_labels;
    };
    struct DynamicProperty {
        std::string variable;
        Expr key;
        Expr value;
    };
    std::variant<Property, AllProperties, MergeProperties, Label, DynamicProperty> item;
};

struct SetClause {
    std::vector<SetItem> items;
};

struct MergeClause {
    Pattern pattern;
    std::optional<SetClause> on_create;
    std::optional<SetClause> on_match;
};

struct RemoveItem {
    struct Label {
        std::string variable;
        std::vector<std::string> labels;
        std::vector<Expr> dynamic_labels;
    };
    std::variant<PropertyAccess, Label> item;
};

struct RemoveClause {
    std::vector<RemoveItem> items;
};

struct DeleteClause {
    std::vector<Expr> exprs;
    bool detach = false;
};

struct YieldItem {
    std::string name;
    std::optional<std::string> alias;
};

// YIELD * (All) or a list of items (Explicit).
struct YieldItems {
    enum class Kind : std::uint8_t { All, Explicit };
    Kind kind = Kind::All;
    std::vector<YieldItem> items;
};

struct CallClause {
    std::string procedure_name;
    std::optional<std::vector<Expr>> args;
    std::optional<YieldItems> yield_items;
};

enum class OnErrorAction : std::uint8_t { Continue, Break, Fail };

struct InTransactions {
    std::optional<Expr> batch_size;
    OnErrorAction on_error = OnErrorAction::Fail;
    std::optional<std::string> report_status;
};

struct CallSubqueryClause {
    std::optional<std::vector<std::string>> imports;
    RegularQuery body;
    std::optional<InTransactions> in_transactions;
};

struct LoadCsvClause {
    bool with_headers = false;
    Expr url;
    std::string row_alias;
    std::optional<char32_t> field_terminator;
};

enum class ClauseKind : std::uint8_t {
    Match,
    OptionalMatch,
    Create,
    Merge,
    Delete,
    Set,
    Remove,
    Unwind,
    LoadCsv,
    Call,
    CallSubquery,
    ForEach,
};

// MATCH and OPTIONAL MATCH share their payload; the kind alone says which one it is.
struct Clause {
    using Node = std::variant<MatchClause, MatchClause, CreateClause, MergeClause, DeleteClause, SetClause,
                              RemoveClause, UnwindClause, LoadCsvClause, CallClause, CallSubqueryClause,
                              ForEachClause>;
    Node node;

    // Defined in ast.cpp, so the copy, move and release of the clause variant are generated once rather
    // than in every source that handles a query.
    Clause();
    Clause(Node n);  // NOLINT: every clause payload converts to a clause
    Clause(const Clause&);
    Clause(Clause&&) noexcept;
    Clause& operator=(const Clause&);
    Clause& operator=(Clause&&) noexcept;
    ~Clause();

    ClauseKind kind() const { return static_cast<ClauseKind>(node.index()); }
    // The MatchClause of a Match or OptionalMatch clause, null for other kinds.
    const MatchClause* match() const;
};

std::string debug_string(const Clause& v, bool pretty = false);
std::string debug_string(const SingleQuery& v, bool pretty = false);
std::string debug_string(const RegularQuery& v, bool pretty = false);
std::string debug_string(const ReturnClause& v, bool pretty = false);
std::string debug_string(const WithClause& v, bool pretty = false);

}  // namespace pelmanor
