#pragma once
// The one error type of the query engine: lexer, parser, planner, evaluator and procedures all return it.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/graph/core_error.h"

namespace pelmanor {

// Kind numbers 0 to 28 are the graph store's own (a wrapped CoreError keeps its number);
// the query engine adds four kinds after them.
enum class CypherErrorCategory : std::uint8_t { Graph, Syntax, Type, Semantic, Runtime };

inline constexpr std::uint16_t kCypherSyntaxKind = 29;
inline constexpr std::uint16_t kCypherTypeKind = 30;
inline constexpr std::uint16_t kCypherSemanticKind = 31;
inline constexpr std::uint16_t kCypherRuntimeKind = 32;

// Errors travel through every level of the recursive parsers and evaluators, so the error keeps its content
// behind one pointer: a CypherResult is then barely larger than its value.
class CypherError {
  public:
    CypherError(CoreError core);  // NOLINT: a store failure passes through as the Graph kind
    CypherError(const CypherError& other);
    CypherError(CypherError&&) noexcept;
    CypherError& operator=(const CypherError& other);
    CypherError& operator=(CypherError&&) noexcept;
    ~CypherError();

    static CypherError syntax(std::string message, std::uint64_t position);
    static CypherError type(std::string message);
    static CypherError semantic(std::string message);
    static CypherError runtime(std::string message);

    // 0..28 for Graph (the CoreError's kind), 29 Syntax, 30 Type, 31 Semantic, 32 Runtime.
    std::uint16_t kind_number() const;
    CypherErrorCategory category() const;

    // The message without prefix (for Graph: the store's own message).
    std::string message() const;
    // Byte offset into the query text; meaningful for Syntax only (0 otherwise).
    std::uint64_t position() const;
    // The wrapped store error of a Graph error, null otherwise.
    const CoreError* core() const;

    // The one-line text form, e.g. "syntax error at position 7: expected name, found Comma".
    std::string to_string() const;

  private:
    struct Rep;
    CypherError(std::uint16_t kind, std::string message, std::uint64_t position);

    std::unique_ptr<Rep> rep_;
};

template <typename T>
using CypherResult = std::expected<T, CypherError>;

inline std::unexpected<CypherError> cypher_fail(CypherError e) {
    return std::unexpected<CypherError>(std::move(e));
}

}  // namespace pelmanor
