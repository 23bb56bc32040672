#include "cypher/operators/slots.h"

#include <fmt/format.h>

namespace pelmanor {

CypherResult<std::size_t> required_slot(const Frame& frame, std::string_view name) {
    if (auto slot = frame_slot_of(frame, name)) return *slot;
    return cypher_fail(unreachable_error(fmt::format("variable '{}' is not in the frame", name)));
}

}  // namespace pelmanor
