/*
 * Holds an error of the query engine or a wrapped store error behind one owned pointer, and
 * derives its category and text from the kind number. Copies duplicate the content, while moves
 * hand the pointer over. A moved-from error has no content left, so it may only be destroyed or
 * assigned to; the accessors and the copy operations read through the pointer unchecked.
 */
#include "cypher/cypher_error.h"

#include <fmt/format.h>

#include <optional>

namespace pelmanor {

// core is set exactly when the error wraps a store error; message then stays empty and the text
// comes from core.
struct CypherError::Rep {
    std::uint16_t kind;
    std::uint64_t position = 0;
    std::string message;
    std::optional<CoreError> core;
};

// Braced initialisers are evaluated from left to right, so core.kind is read before core is moved
// from.
CypherError::CypherError(CoreError core)
    : rep_(std::make_unique<Rep>(Rep{static_cast<std::uint16_t>(core.kind), 0, {}, std::move(core)})) {}

CypherError::CypherError(std::uint16_t kind, std::string message, std::uint64_t position)
    : rep_(std::make_unique<Rep>(Rep{kind, position, std::move(message), std::nullopt})) {}

CypherError::CypherError(const CypherError& other) : rep_(std::make_unique<Rep>(*other.rep_)) {}

CypherError& CypherError::operator=(const CypherError& other) {
    // The copy is complete before the old content is released, so a failed allocation leaves this
    // error as it was.
    if (this != &other) rep_ = std::make_unique<Rep>(*other.rep_);
    return *this;
}

// These are defaulted here because unique_ptr needs the complete Rep to delete it, and the header
// only declares that type.
CypherError::CypherError(CypherError&&) noexcept = default;
CypherError& CypherError::operator=(CypherError&&) noexcept = default;
CypherError::~CypherError() = default;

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

std::uint16_t CypherError::kind_number() const {
    return rep_->kind;
}
std::uint64_t CypherError::position() const {
    return rep_->position;
}
const CoreError* CypherError::core() const {
    return rep_->core ? &*rep_->core : nullptr;
}

CypherErrorCategory CypherError::category() const {
    switch (rep_->kind) {
        case kCypherSyntaxKind:
            return CypherErrorCategory::Syntax;
        case kCypherTypeKind:
            return CypherErrorCategory::Type;
        case kCypherSemanticKind:
            return CypherErrorCategory::Semantic;
        case kCypherRuntimeKind:
            return CypherErrorCategory::Runtime;
        // Store kinds land here, so their numbers must stay below 29; a store error numbered 29
        // would pass for a syntax error.
        default:
            return CypherErrorCategory::Graph;
    }
}

std::string CypherError::message() const {
    return rep_->core ? rep_->core->message() : rep_->message;
}

std::string CypherError::to_string() const {
    switch (category()) {
        case CypherErrorCategory::Graph:
            // Reads core without a test: the factories use only the four engine kinds, so the
            // Graph category comes from a wrapped store error.
            return "graph error: " + rep_->core->message();
        case CypherErrorCategory::Syntax:
            return fmt::format("syntax error at position {}: {}", rep_->position, rep_->message);
        case CypherErrorCategory::Type:
            return "type error: " + rep_->message;
        case CypherErrorCategory::Semantic:
            return "semantic error: " + rep_->message;
        case CypherErrorCategory::Runtime:
            return "runtime error: " + rep_->message;
    }
    return rep_->message;
}

}  // namespace pelmanor
