#include "cypher/aggregation/relationship_numbers.h"

#include <algorithm>
#include <atomic>

#include "core/graph/compact_props.h"
#include "core/graph/dense_id_map.h"
#include "core/graph/interner.h"
#include "cypher/aggregation/sum_in_rounds.h"

namespace pelmanor {

CypherResult<std::optional<RelationshipNumbers>> RelationshipNumbers::fill(const GraphView& graph,
                                                                           std::string_view key, bool outgoing) {
    const GraphView::EdgeTables tables = graph.edge_records();
    if (tables.full == nullptr || tables.compact == nullptr) return std::nullopt;
    const std::uint64_t bound = std::max(tables.full->directory_count(), tables.compact->directory_count()) *
                                DenseIdMap<EdgeRecord>::kIdsPerDirectory;
    if (bound > (std::uint64_t{1} << 32)) return std::nullopt;

    // The values by relationship id, from the records in id order. Ids without a record stay Other: no
    // list names them.
    std::unique_ptr<std::uint8_t[]> kinds(new std::uint8_t[bound]);
    std::unique_ptr<std::uint64_t[]> bits(new std::uint64_t[bound]);
    const std::optional<InternId> id = graph.interner().lookup(key);
    std::atomic<bool> floats{false};
    // Parts of ids or nodes are thousands of items each: a few are worth the pool.
    constexpr std::size_t kFewestParts = 2;
    constexpr std::size_t kIdsPerPart = 4096;
    PELMANOR_CHECK(sum_in_rounds((bound + kIdsPerPart - 1) / kIdsPerPart, [&](std::size_t begin, std::size_t end) {
        const std::uint64_t first = begin * kIdsPerPart;
        const std::uint64_t last = std::min<std::uint64_t>(bound, end * kIdsPerPart);
        std::fill(kinds.get() + first, kinds.get() + last, static_cast<std::uint8_t>(Kind::Other));
        std::fill(bits.get() + first, bits.get() + last, std::uint64_t{0});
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
    }, kFewestParts));

    // Reading the lists folds any relationships a bulk load still holds back: once, before the pool reads
    // them side by side.
    (void)graph.out_adjacency(0);
    (void)graph.in_adjacency(0);
    const auto list_of = [&](std::uint64_t node) {
        return outgoing ? graph.out_adjacency(node) : graph.in_adjacency(node);
    };
    RelationshipNumbers out;
    out.floats_ = floats.load();
    const std::uint64_t nodes = graph.next_node_id();
    out.offsets_.assign(nodes + 1, 0);
    constexpr std::size_t kNodesPerPart = 4096;
    const std::size_t node_parts = (nodes + kNodesPerPart - 1) / kNodesPerPart;
    PELMANOR_CHECK(sum_in_rounds(node_parts, [&](std::size_t begin, std::size_t end) {
        for (std::uint64_t n = begin * kNodesPerPart; n < std::min<std::uint64_t>(nodes, end * kNodesPerPart); ++n)
            out.offsets_[n + 1] = list_of(n).size();
        return std::int64_t{0};
    }, kFewestParts));
    for (std::uint64_t n = 0; n < nodes; ++n) out.offsets_[n + 1] += out.offsets_[n];
    const std::uint64_t total = out.offsets_[nodes];
    out.kinds_.reset(new std::uint8_t[total]);
    out.bits_.reset(new std::uint64_t[total]);
    // Each list's values gathered from the column by id. The loads lie anywhere in the column and do not
    // depend on one another: the lists of a few nodes ahead are asked for while a list is copied, so that
    // the processor has many of them under way at once.
    constexpr std::uint64_t kNodesAhead = 4;
    PELMANOR_CHECK(sum_in_rounds(node_parts, [&](std::size_t begin, std::size_t end) {
        const std::uint64_t first = begin * kNodesPerPart;
        const std::uint64_t last = std::min<std::uint64_t>(nodes, end * kNodesPerPart);
        const auto fetch = [&](std::uint64_t n) {
            for (const AdjacencyEntry& entry : list_of(n)) {
                if (entry.edge >= bound) continue;
                __builtin_prefetch(&kinds[entry.edge]);
                __builtin_prefetch(&bits[entry.edge]);
            }
        };
        for (std::uint64_t n = first; n < std::min(last, first + kNodesAhead); ++n) fetch(n);
        for (std::uint64_t n = first; n < last; ++n) {
            if (n + kNodesAhead < last) fetch(n + kNodesAhead);
            const std::span<const AdjacencyEntry> list = list_of(n);
            const std::uint64_t at = out.offsets_[n];
            for (std::size_t j = 0; j < list.size(); ++j) {
                const std::uint64_t e = list[j].edge;
                out.kinds_[at + j] = e < bound ? kinds[e] : static_cast<std::uint8_t>(Kind::Other);
                out.bits_[at + j] = e < bound ? bits[e] : 0;
            }
        }
        return std::int64_t{0};
    }, kFewestParts));
    return out;
}

}  // namespace pelmanor
