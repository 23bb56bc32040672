#include "gql/ast.h"

#include "cypher/parser/box_impl.h"

namespace pelmanor {

PELMANOR_BOXED(gql::Expr)
PELMANOR_BOXED(gql::QueryBody)
PELMANOR_BOXED(gql::PathPattern)
PELMANOR_BOXED(gql::LabelExpr)
PELMANOR_BOXED(gql::Statement)
PELMANOR_BOXED(gql::GraphTypeSpec)
PELMANOR_BOXED(gql::GqlType)
PELMANOR_BOXED(gql::UseCall)
PELMANOR_BOXED(std::vector<gql::NextYieldItem>)
PELMANOR_BOXED(gql::ProjectionTail)
PELMANOR_BOXED(gql::CallClause)
PELMANOR_BOXED(gql::FunctionCall)
PELMANOR_BOXED(gql::CaseExpr)
PELMANOR_BOXED(gql::PropertyMap)
PELMANOR_BOXED(gql::EdgeQuantifier)
#undef PELMANOR_BOXED

namespace gql {

Span LabelExpr::span() const {
    return std::visit([](const auto& n) { return n.span; }, node);
}

Span Expr::span() const {
    return std::visit(
        [](const auto& n) {
            if constexpr (requires { n->span; }) return n->span;
            else return n.span;
        },
        node);
}

Span Statement::span() const {
    return std::visit([](const auto& n) { return n.span; }, node);
}

}  // namespace gql

}  // namespace pelmanor
