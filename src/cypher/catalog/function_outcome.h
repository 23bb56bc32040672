#pragma once
// The answer of a function library for one call: the call's value, its error, or "not handled" when the
// name is not one of the library's, so the caller tries the next library.

#include <utility>
#include <variant>

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

class FunctionOutcome {
  public:
    struct NotHandled {};

    FunctionOutcome(Value v) : v_(std::move(v)) {}        // NOLINT: a value is an answer
    FunctionOutcome(CypherError e) : v_(std::move(e)) {}  // NOLINT: so is an error
    FunctionOutcome(CypherResult<Value> r)                // NOLINT: a library's result
        : v_(r ? std::variant<Value, CypherError, NotHandled>(std::move(*r))
               : std::variant<Value, CypherError, NotHandled>(std::move(r.error()))) {}
    static FunctionOutcome not_handled() { return FunctionOutcome(NotHandled{}); }

    bool handled() const noexcept { return !std::holds_alternative<NotHandled>(v_); }
    // The value or the error of a handled call.
    CypherResult<Value> take() && {
        if (auto* e = std::get_if<CypherError>(&v_)) return cypher_fail(std::move(*e));
        return std::move(std::get<Value>(v_));
    }

  private:
    explicit FunctionOutcome(NotHandled n) : v_(n) {}
    std::variant<Value, CypherError, NotHandled> v_;
};

}  // namespace pelmanor
