#pragma once
// Helpers shared by the temporal tests.

#include <string>

#include "cypher/cypher_error.h"

namespace pelmanor {

// The error message of a failed result, or "<no error>" when it succeeded.
template <typename T>
std::string error_of(const CypherResult<T>& r) {
    return r ? std::string("<no error>") : r.error().message();
}

}  // namespace pelmanor
