/*
 * Walks the expressions below an expression or a query and hands them to a visitor, parents before
 * children. The Walker is a set of overloads picked by type: those for containers unwrap
 * optionals, boxes, vectors and pairs, and those for clauses and patterns pass on the members that
 * can hold expressions. When an overload meets an Expr it goes back through for_each_expr, which
 * calls the visitor and then descends again, so subqueries nested in expressions are walked too.
 * Recursion follows the nesting of the tree, and a deep tree uses stack in proportion.
 */
#include "cypher/parser/ast_walk.h"

#include "cypher/parser/ast_query.h"

namespace pelmanor {

namespace {

struct Walker {
    const ExprVisitor& visit;

    // Going through the public function and not straight to children() is what makes the visitor
    // see nested expressions. The parameter is a non-const reference, so a payload such as
    // Expr::Variable cannot slip in by converting to a temporary Expr.
    void operator()(Expr& e) { for_each_expr(e, visit); }
    template <typename T>
    void operator()(std::optional<T>& o) {
        if (o) (*this)(*o);
    }
    template <typename T>
    void operator()(Box<T>& b) {
        (*this)(*b);
    }
    template <typename T>
    void operator()(std::vector<T>& v) {
        // The vector is iterated in place, so a visitor must not add or remove elements in the
        // vector that holds the expression it was given.
        for (T& x : v) (*this)(x);
    }
    template <typename A, typename B>
    void operator()(std::pair<A, B>& p) {
        (*this)(p.first);
        (*this)(p.second);
    }
    // Names and comparison operators hold no expressions. These empty overloads let the pair
    // overload serve map entries and comparison chains, where only the second half is of interest.
    void operator()(std::string&) {}
    void operator()(ComparisonKind) {}

    void operator()(NodePattern& n) {
        (*this)(n.dynamic_labels);
        (*this)(n.properties);
        (*this)(n.where_pred);
    }
    void operator()(QppGroupInner& g) {
        (*this)(g.start);
        (*this)(g.end);
    }
    void operator()(RelPattern& r) {
        (*this)(r.dynamic_types);
        (*this)(r.properties);
        (*this)(r.where_pred);
        (*this)(r.qpp_group);
    }
    void operator()(PatternChain& c) {
        (*this)(c.rel);
        (*this)(c.node);
    }
    // The part's other members are names, numbers and modes, so only the element is walked, its
    // first node before the chain.
    void operator()(PatternPart& part) {
        (*this)(part.element.node);
        (*this)(part.element.chain);
    }
    void operator()(Pattern& p) { (*this)(p.parts); }
    void operator()(SearchClause& s) {
        (*this)(s.query_vector);
        (*this)(s.index_where);
        (*this)(s.limit);
    }
    void operator()(MatchClause& m) {
        (*this)(m.pattern);
        (*this)(m.where_clause);
        (*this)(m.search);
    }
    // The alias and source_text are plain strings the visitor does not get; they stay as they were
    // if the expression is changed.
    void operator()(ProjectionItem& i) { (*this)(i.expr); }
    void operator()(SortItem& i) { (*this)(i.expr); }
    void operator()(Projection& p) { (*this)(p.items); }
    // ReturnClause and WithClause have no common base but name these members alike, so one
    // template serves both. The WHERE of a WITH is added by its own overload.
    template <typename C>
    void projection(C& c) {
        (*this)(c.items);
        (*this)(c.order_by);
        (*this)(c.skip);
        (*this)(c.limit);
    }
    void operator()(ReturnClause& r) { projection(r); }
    void operator()(WithClause& w) {
        projection(w);
        (*this)(w.where_clause);
    }
    // Only the parts held as Expr are reached. For SET n.age = m.age + 1 the visitor gets the sum
    // and what is below it, but not n, because the target is a PropertyAccess made of strings. The
    // last branch serves AllProperties and MergeProperties.
    void operator()(SetItem& item) {
        std::visit(
            [this](auto& n) {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, SetItem::Property>) {
                    (*this)(n.value);
                } else if constexpr (std::is_same_v<T, SetItem::Label>) {
                    (*this)(n.dynamic_labels);
                } else if constexpr (std::is_same_v<T, SetItem::DynamicProperty>) {
                    (*this)(n.key);
                    (*this)(n.value);
                } else {
                    (*this)(n.value);
                }
            },
            item.item);
    }
    void operator()(SetClause& s) { (*this)(s.items); }
    void operator()(RemoveItem& item) {
        if (auto* l = std::get_if<RemoveItem::Label>(&item.item)) (*this)(l->dynamic_labels);
    }
    // Parts are walked in query order, the clauses of each before its WITH, and the final part
    // comes last.
    void operator()(SingleQuery& q) {
        for (QueryPart& part : q.parts) {
            (*this)(part.clauses);
            (*this)(part.with);
        }
        (*this)(q.final_part.clauses);
        (*this)(q.final_part.return_clause);
    }
    void operator()(Clause& c) {
        std::visit(
            [this](auto& n) {
                using T = std::decay_t<decltype(n)>;
                // MatchClause stands twice in the variant, for MATCH and OPTIONAL MATCH. Both land
                // here, since the branch tests the type and not the index.
                if constexpr (std::is_same_v<T, MatchClause>) {
                    (*this)(n);
                } else if constexpr (std::is_same_v<T, CreateClause>) {
                    (*this)(n.pattern);
                } else if constexpr (std::is_same_v<T, MergeClause>) {
                    (*this)(n.pattern);
                    (*this)(n.on_create);
                    (*this)(n.on_match);
                } else if constexpr (std::is_same_v<T, DeleteClause>) {
                    (*this)(n.exprs);
                } else if constexpr (std::is_same_v<T, SetClause>) {
                    (*this)(n);
                } else if constexpr (std::is_same_v<T, RemoveClause>) {
                    (*this)(n.items);
                } else if constexpr (std::is_same_v<T, UnwindClause>) {
                    (*this)(n.expr);
                } else if constexpr (std::is_same_v<T, LoadCsvClause>) {
                    (*this)(n.url);
                } else if constexpr (std::is_same_v<T, CallClause>) {
                    (*this)(n.args);
                } else if constexpr (std::is_same_v<T, CallSubqueryClause>) {
                    (*this)(n.body.single);
                    for (Union& u : n.body.unions) (*this)(u.query);
                    if (n.in_transactions) (*this)(n.in_transactions->batch_size);
                } else {
                    // The assertion stops the build when a clause payload is added without a
                    // branch of its own.
                    static_assert(std::is_same_v<T, ForEachClause>);
                    (*this)(n.list);
                    (*this)(n.updates);
                }
            },
            c.node);
    }

    // The children of one expression node.
    void children(Expr& e) {
        using X = Expr;
        std::visit(
            [this](auto& n) {
                using T = std::decay_t<decltype(n)>;
                // Literal, Variable and Parameter match no branch and end the descent. Unlike the
                // clause overload, this chain has no closing assertion, so a new form that holds
                // expressions compiles without a branch and its children would be passed over.
                if constexpr (std::is_same_v<T, X::Property>) {
                    (*this)(n.base);
                } else if constexpr (std::is_same_v<T, X::BinaryOp> || std::is_same_v<T, X::StringOp>) {
                    (*this)(n.left);
                    (*this)(n.right);
                } else if constexpr (std::is_same_v<T, X::UnaryOp> || std::is_same_v<T, X::IsNull> ||
                                     std::is_same_v<T, X::IsNotNull>) {
                    (*this)(n.operand);
                } else if constexpr (std::is_same_v<T, X::Comparison>) {
                    (*this)(n.first);
                    (*this)(n.chain);
                } else if constexpr (std::is_same_v<T, X::FunctionCall>) {
                    (*this)(n.args);
                } else if constexpr (std::is_same_v<T, X::ListLiteral>) {
                    (*this)(n.elements);
                } else if constexpr (std::is_same_v<T, X::MapLiteral>) {
                    (*this)(n.entries);
                } else if constexpr (std::is_same_v<T, X::Case>) {
                    (*this)(n.operand);
                    (*this)(n.whens);
                    (*this)(n.else_expr);
                } else if constexpr (std::is_same_v<T, X::In>) {
                    (*this)(n.element);
                    (*this)(n.list);
                } else if constexpr (std::is_same_v<T, X::IsTyped>) {
                    (*this)(n.expr);
                } else if constexpr (std::is_same_v<T, X::ListIndex>) {
                    (*this)(n.list);
                    (*this)(n.index);
                } else if constexpr (std::is_same_v<T, X::ListSlice>) {
                    (*this)(n.list);
                    (*this)(n.start);
                    (*this)(n.end);
                } else if constexpr (std::is_same_v<T, X::ListComprehension>) {
                    (*this)(n.list_expr);
                    (*this)(n.filter);
                    (*this)(n.map_expr);
                } else if constexpr (std::is_same_v<T, X::ExistentialSubquery> ||
                                     std::is_same_v<T, X::PatternPredicate> ||
                                     std::is_same_v<T, X::CountSubquery>) {
                    (*this)(n.match);
                } else if constexpr (std::is_same_v<T, X::FullExistentialSubquery> ||
                                     std::is_same_v<T, X::CollectSubquery>) {
                    (*this)(n.query);
                } else if constexpr (std::is_same_v<T, X::QuantifierExpr>) {
                    (*this)(n.list_expr);
                    (*this)(n.predicate);
                } else if constexpr (std::is_same_v<T, X::PatternComprehension>) {
                    (*this)(n.match_clause);
                    (*this)(n.projection);
                } else if constexpr (std::is_same_v<T, X::Reduce>) {
                    (*this)(n.initial);
                    (*this)(n.list_expr);
                    (*this)(n.update_expr);
                } else if constexpr (std::is_same_v<T, X::MapProjection>) {
                    (*this)(n.expr);
                    (*this)(n.literal_entries);
                }
            },
            e.node);
    }
};

}  // namespace

// For a + 1 the visitor gets the BinaryOp, then the Variable a, then the Literal 1.
void for_each_expr(Expr& expr, const ExprVisitor& visit) {
    // The visit comes before the children are read, so a node changed by the visitor is walked in
    // its new form. A visitor that wraps a node in a call, x into f(x), therefore meets x again as
    // the argument and has to recognize it, or the wrapping never ends.
    visit(expr);
    Walker{visit}.children(expr);
}

// The query itself is no expression, so the first visit is for the first expression found in its
// clauses; a query without expressions makes no call.
void for_each_expr(SingleQuery& query, const ExprVisitor& visit) {
    Walker{visit}(query);
}

}  // namespace pelmanor
