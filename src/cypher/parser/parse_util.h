#pragma once
// Error propagation shorthands for the parser sources.

#include "cypher/cypher_error.h"

// Evaluates a CypherResult; on error returns it from the enclosing function, else binds the value to `var`.
#define PELMANOR_TRY(var, expr)                                                         \
    auto var##_result = (expr);                                                         \
    if (!var##_result) return ::pelmanor::cypher_fail(std::move(var##_result.error())); \
    auto var = std::move(*var##_result)

// Evaluates a CypherResult<void> (or any result whose value is not needed); returns its error.
#define PELMANOR_CHECK(expr)                                                                  \
    do {                                                                                      \
        auto check_result_ = (expr);                                                          \
        if (!check_result_) return ::pelmanor::cypher_fail(std::move(check_result_.error())); \
    } while (0)
