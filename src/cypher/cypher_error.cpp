#include "cypher/cypher_error.h"

#include <fmt/format.h>

namespace pelmanor {

CypherError::CypherError(CoreError core)
    : kind_(static_cast<std::uint16_t>(core.kind)), core_(std::move(core)) {}

CypherError CypherError::syntax(std::string message, std::uint64_t position) {
    return CypherError(kCypherSyntaxKind, std::move(message), position);
}
CypherError CypherError::type(std::string message) {
    return CypherError(kCypherTypeKind, std::move(message), 0);
}
CypherError CypherError::semantic(std::string message) {
    return CypherError(kCypherSemanticKind, std::move(message), 0);
}
CypherError CypherError::runtime(std::string message) {
    return CypherError(kCypherRuntimeKind, std::move(message), 0);
}

CypherErrorCategory CypherError::category() const {
    switch (kind_) {
        case kCypherSyntaxKind: return CypherErrorCategory::Syntax;
        case kCypherTypeKind: return CypherErrorCategory::Type;
        case kCypherSemanticKind: return CypherErrorCategory::Semantic;
        case kCypherRuntimeKind: return CypherErrorCategory::Runtime;
        default: return CypherErrorCategory::Graph;
    }
}

std::string CypherError::message() const { return core_ ? core_->message() : message_; }

std::string CypherError::to_string() const {
    switch (category()) {
        case CypherErrorCategory::Graph: return "graph error: " + core_->message();
        case CypherErrorCategory::Syntax:
            return fmt::format("syntax error at position {}: {}", position_, message_);
        case CypherErrorCategory::Type: return "type error: " + message_;
        case CypherErrorCategory::Semantic: return "semantic error: " + message_;
        case CypherErrorCategory::Runtime: return "runtime error: " + message_;
    }
    return message_;
}

}  // namespace pelmanor
