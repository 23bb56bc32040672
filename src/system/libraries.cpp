/*
 * Runs the three library registrations in a fixed order behind a once flag; if one throws, the
 * next call starts again from the first.
 */
#include "system/libraries.h"

#include <mutex>

#include "algorithms/algorithm_library.h"
#include "cypher/procedures/database_library.h"
#include "extended/extended_library.h"

namespace pelmanor {

void register_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_database_procedures();
        register_algorithm_library();
        register_extended_library();
    });
}

}  // namespace pelmanor
