/*
 * Takes the map by value, so its values can be moved out; a name without a slot is skipped.
 */
#include "cypher/exec/bindings_row.h"

#include <utility>

namespace pelmanor {

Row row_from_bindings_owned(Bindings bindings, const Frame& frame) {
    Row row = row_acquire(frame.width());
    for (auto& [name, value] : bindings) {
        if (auto slot = frame_slot_of(frame, name)) row[*slot] = value_to_slot(std::move(value));
    }
    return row;
}

}  // namespace pelmanor
