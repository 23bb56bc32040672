#pragma once
// The root of the Cypher syntax tree: one Statement per query text, a query or a schema, SHOW or
// administration command, with the mode it runs in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cypher/parser/ast_query.h"

namespace pelmanor {

// Run executes the statement; Explain produces the plan only; Profile produces the plan and executes.
enum class QueryMode : std::uint8_t { Run, Explain, Profile };

// What a SHOW command lists, in the order of the listing operators.
enum class ShowKind : std::uint8_t { Indexes, Constraints, Functions, Procedures, Transactions, Settings };

// The YIELD part of a SHOW command.
struct ShowYield {
    Projection items;
    std::optional<std::vector<SortItem>> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    std::optional<Expr> where_clause;
};

// A schema name written as a parameter ($p) is carried as U+0001 "param" U+0001 followed by the parameter
// name; the operator that executes the command replaces it by the parameter's value.
inline constexpr std::string_view kSchemaParamPrefix = "\x01param\x01";

enum class StatementKind : std::uint8_t {
    Query,
    CreateIndex,
    DropIndex,
    CreateVectorIndex,
    CreateFulltextIndex,
    CreatePointIndex,
    CreateTextIndex,
    AnalyzeGraph,
    CreateConstraint,
    DropConstraint,
    CreateEdgeIndex,
    DropEdgeIndex,
    ShowIndexes,
    ShowConstraints,
    ShowFunctions,
    ShowProcedures,
    ShowTransactions,
    ShowSettings,
    Show,
};

struct Statement {
    // The IF NOT EXISTS / IF EXISTS flags are kept wherever the command accepts them, so the executing
    // operator can turn an existing (or missing) object into a no-op.
    struct Query {
        RegularQuery query;
    };
    struct CreateIndex {
        std::string name;
        std::string label;
        std::string property;
        std::vector<std::string> more_properties;
        bool if_not_exists = false;
    };
    struct DropIndex {
        std::string name;
        bool if_exists = false;
    };
    struct CreateVectorIndex {
        std::string name;
        std::string label;
        std::string property;
        std::optional<std::uint64_t> dimensions;
        std::string similarity = "cosine";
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
    struct AnalyzeGraph {
        std::vector<std::string> labels;
    };
    struct CreateConstraint {
        std::string name;
        std::string label_or_type;
        std::string property;
        std::vector<std::string> more_properties;
        std::string constraint_kind;  // "UNIQUE", "NOT NULL", "NODE KEY" or "TYPE <canonical type>"
        bool is_relationship = false;
        bool if_not_exists = false;
    };
    struct DropConstraint {
        std::string name;
        bool if_exists = false;
    };
    struct CreateEdgeIndex {
        std::string name;
        std::string edge_type;
        std::optional<std::string> property;
        std::vector<std::string> more_properties;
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
    struct Show {
        ShowKind what = ShowKind::Indexes;
        std::optional<ShowYield> yield_clause;
        std::optional<ReturnClause> return_clause;
        std::optional<Expr> where_clause;
        std::optional<Expr> type_filter;
    };

    using Node = std::variant<Query, CreateIndex, DropIndex, CreateVectorIndex, CreateFulltextIndex,
                              CreatePointIndex, CreateTextIndex, AnalyzeGraph, CreateConstraint,
                              DropConstraint, CreateEdgeIndex, DropEdgeIndex, ShowIndexes, ShowConstraints,
                              ShowFunctions, ShowProcedures, ShowTransactions, ShowSettings, Show>;

    QueryMode mode = QueryMode::Run;
    Node node;

    // Defined in ast.cpp, so the copy, move and release of the statement variant are generated once
    // rather than in every source that handles a statement.
    Statement();
    Statement(QueryMode m, Node n);
    Statement(const Statement&);
    Statement(Statement&&) noexcept;
    Statement& operator=(const Statement&);
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    StatementKind kind() const { return static_cast<StatementKind>(node.index()); }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&node);
    }
    template <typename T>
    T* as() {
        return std::get_if<T>(&node);
    }
};

std::string debug_string(const Statement& v, bool pretty = false);
std::string debug_string(const ShowYield& v, bool pretty = false);

}  // namespace pelmanor
