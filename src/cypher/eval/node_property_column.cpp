/*
 * Finds the column kept for a property key or, when asked, builds one by walking the node ids
 * once. Each value is split into a kind and 64 raw bits in two arrays indexed by node id, which
 * read() joins again. The finished column is handed to the derived data with the stamp taken
 * before the walk.
 */
#include "cypher/eval/node_property_column.h"

#include <fmt/format.h>

#include <bit>

#include "core/graph/dense_id_map.h"
#include "core/graph/derived_data.h"
#include "core/graph/records.h"
#include "cypher/eval/eval_internal.h"

namespace pelmanor {

std::shared_ptr<const NodePropertyColumn> NodePropertyColumn::kept(const GraphView& graph, InternId key,
                                                                   bool lay_out) {
    DerivedData* const derived = graph.derived_data();
    const DenseIdMap<NodeRecord>* const records = graph.node_records();
    if (derived == nullptr || records == nullptr) return nullptr;
    const std::string name = fmt::format("node property column {}", key);
    if (std::shared_ptr<const void> found = derived->find(name))
        return std::static_pointer_cast<const NodePropertyColumn>(std::move(found));
    if (!lay_out) return nullptr;
    auto column = std::make_shared<NodePropertyColumn>();
    column->stamp_ = derived->stamp();
    const std::uint64_t n = graph.next_node_id();
    // Other is the starting kind, so an id without a record makes read() return none rather than a
    // null value.
    column->kinds_.assign(n, Kind::Other);
    column->bits_.assign(n, 0);
    for (NodeId id = 0; id < n; ++id) {
        const NodeRecord* record = records->get(id);
        if (record == nullptr) continue;
        const Value v = record_property(*record, key);
        switch (v.kind()) {
            // Absent differs from Other: read() answers null itself, without the record.
            case ValueKind::Null: column->kinds_[id] = Kind::Absent; break;
            case ValueKind::Integer:
                column->kinds_[id] = Kind::Integer;
                column->bits_[id] = v.as_int();
                break;
            case ValueKind::Float:
                column->kinds_[id] = Kind::Float;
                // The bit pattern is kept, not a converted number: 1.5 is stored as
                // 0x3FF8000000000000 and read() casts it back exactly.
                column->bits_[id] = std::bit_cast<std::int64_t>(v.as_float());
                break;
            case ValueKind::Bool:
                column->kinds_[id] = Kind::Bool;
                column->bits_[id] = v.as_bool() ? 1 : 0;
                break;
            default: break;
        }
    }
    // The size given is nine bytes per id, so 65536 ids count as 589824 bytes.
    derived->keep(name, column, n * (sizeof(Kind) + sizeof(std::int64_t)), column->stamp_);
    return column;
}

}  // namespace pelmanor
