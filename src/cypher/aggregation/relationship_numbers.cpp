#include "cypher/aggregation/relationship_numbers.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/dense_id_map.h"
#include "core/graph/interner.h"
#include "cypher/aggregation/sum_in_rounds.h"

namespace pelmanor {

CypherResult<std::optional<RelationshipNumbers>> RelationshipNumbers::fill(const GraphView& graph,
                                                                           std::string_view key) {
    const GraphView::EdgeTables tables = graph.edge_records();
    if (tables.full == nullptr || tables.compact == nullptr) return std::nullopt;
    const std::uint64_t bound = std::max(tables.full->directory_count(), tables.compact->directory_count()) *
                                DenseIdMap<EdgeRecord>::kIdsPerDirectory;
    if (bound > (std::uint64_t{1} << 32)) return std::nullopt;
    RelationshipNumbers out;
    out.size_ = bound;
    // Ids without a record stay Other: no path meets them.
    out.kinds_.reset(new std::uint8_t[bound]);
    out.bits_.reset(new std::uint64_t[bound]);
    const std::optional<InternId> id = graph.interner().lookup(key);
    constexpr std::size_t kIdsPerPart = 4096;
    std::uint8_t* const kinds = out.kinds_.get();
    std::uint64_t* const bits = out.bits_.get();
    std::atomic<bool> floats{false};
    PELMANOR_CHECK(sum_in_rounds((bound + kIdsPerPart - 1) / kIdsPerPart, [&](std::size_t begin, std::size_t end) {
        const std::uint64_t first = begin * kIdsPerPart;
        const std::uint64_t last = std::min<std::uint64_t>(bound, end * kIdsPerPart);
        std::fill(kinds + first, kinds + last, static_cast<std::uint8_t>(Kind::Other));
        // A key never interned is held by no relationship.
        NumberReader reader(id ? std::vector<InternId>{*id} : std::vector<InternId>{});
        CompactProps::Number found[1];
        tables.full->for_each_in_ids(first, last, [&](std::uint64_t e, const EdgeRecord& r) {
            Kind kind = Kind::Absent;
            if (id) {
                reader.read(r.properties, found);
                switch (found[0].at) {
                    case CompactProps::IntLookup::Absent: break;
                    case CompactProps::IntLookup::Other: kind = Kind::Other; break;
                    case CompactProps::IntLookup::Int:
                        if (found[0].is_float) {
                            kind = Kind::Float;
                            if (!floats.load(std::memory_order_relaxed)) floats.store(true, std::memory_order_relaxed);
                            __builtin_memcpy(&bits[e], &found[0].real, sizeof(double));
                        } else {
                            kind = Kind::Integer;
                            bits[e] = static_cast<std::uint64_t>(found[0].integer);
                        }
                        break;
                }
            }
            kinds[e] = static_cast<std::uint8_t>(kind);
            return true;
        });
        tables.compact->for_each_in_ids(first, last, [&](std::uint64_t e, const CompactEdgeRecord&) {
            kinds[e] = static_cast<std::uint8_t>(Kind::Absent);
            return true;
        });
        return std::int64_t{0};
    }));
    out.floats_ = floats.load();
    return out;
}

}  // namespace pelmanor
