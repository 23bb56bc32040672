#pragma once
// Rows from name-to-value maps that are consumed: the moving twin of row_from_bindings.

#include "cypher/exec/row.h"

namespace pelmanor {

// A row of the frame's width with each value moved into the slot of its name; values whose name the frame
// lacks are dropped, names the map lacks stay Null.
Row row_from_bindings_owned(Bindings bindings, const Frame& frame);

}  // namespace pelmanor
