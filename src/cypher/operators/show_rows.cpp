/*
 * Fills frame-wide rows by column name and serves a prebuilt list through a cursor.
 */
#include "cypher/operators/show_rows.h"

namespace pelmanor {

Row show_row(const Frame& frame, std::span<const std::string_view> columns, std::vector<Value> values) {
    Row row(std::vector<Slot>(frame.width()));
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
        // Names and values pair by position; a column the frame lacks loses its value without an
        // error.
        if (auto slot = frame_slot_of(frame, columns[i])) row.set(*slot, value_to_slot(std::move(values[i])));
    }
    return row;
}

NextRow ShowRowsOp::next(GraphView& graph, const Frame& frame) {
    // A failed build leaves rows_ unset, so a further pull would build again.
    if (!rows_) {
        auto built = build(graph, frame);
        if (!built) return cypher_fail(std::move(built.error()));
        rows_ = std::move(*built);
    }
    if (position_ >= rows_->size()) return std::optional<Row>{};
    return std::optional<Row>(std::move((*rows_)[position_++]));
}

}  // namespace pelmanor
