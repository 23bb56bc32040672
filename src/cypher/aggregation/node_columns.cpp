#include "cypher/aggregation/node_columns.h"

#include <absl/container/flat_hash_map.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include "cypher/exec/deadline.h"

namespace pelmanor {

namespace {

constexpr std::size_t kColumnBatch = 1024;
constexpr InternId kNoColumnKey = 0xFFFFFFFFU;
thread_local bool tallied_groups_on = true;

// Records between asking for a record's block bytes and reading them (a power of two).
constexpr std::size_t kLag = 16;

// Integer cells of a batch: values and presence bytes, row-major.
struct ColumnBatch {
    std::size_t width = 0;
    std::vector<std::int64_t> values;
    std::vector<std::uint8_t> present;

    explicit ColumnBatch(std::size_t k) : width(k), values(k * kColumnBatch), present(k * kColumnBatch) {}
};

enum class BatchState { Ok, Declined };

// Fetches the batch; declines when a cell without an integer belongs to a node that holds a value of
// another kind under that key.
CypherResult<BatchState> fetch(const GraphView& graph, std::span<const NodeId> ids, std::span<const InternId> keys,
                               ColumnBatch& batch) {
    const std::size_t k = batch.width;
    std::fill_n(batch.present.begin(), ids.size() * k, std::uint8_t{0});
    if (auto ok = graph.node_properties_columns(ids, keys, batch.values, batch.present); !ok)
        return cypher_fail(CypherError(std::move(ok.error())));
    for (std::size_t r = 0; r < ids.size(); ++r) {
        for (std::size_t c = 0; c < k; ++c) {
            if (batch.present[r * k + c] != 0 || keys[c] == kNoColumnKey) continue;
            auto v = graph.node_property_by_id(ids[r], keys[c]);
            if (v && *v && !(*v)->is_null()) return BatchState::Declined;
        }
    }
    return BatchState::Ok;
}

[[gnu::always_inline]] inline void fold_cell(IntegerColumnAccumulator& acc, ColumnAggregateKind kind,
                                             std::int64_t v) noexcept {
    switch (kind) {
        case ColumnAggregateKind::CountRows:
            return;
        case ColumnAggregateKind::CountValues:
            ++acc.n;
            return;
        case ColumnAggregateKind::Min:
            if (!acc.has_best || v < acc.best) acc.best = v;
            acc.has_best = true;
            return;
        case ColumnAggregateKind::Max:
            if (!acc.has_best || v > acc.best) acc.best = v;
            acc.has_best = true;
            return;
        case ColumnAggregateKind::Sum:
        case ColumnAggregateKind::Avg:
            acc.int_total += v;
            ++acc.n;
            return;
    }
}

// The cells of the nodes a run reads, handed out node by node in scan order as row-major integers and
// presence bytes, in chunks that may be read on different threads at once. visit(c, on_row) reads chunk
// c, calling on_row(values, present) for each node; Declined as soon as a node holds a value of another
// kind than an integer (or Null) under a key.
//
// From a list of ids: a batch of records at a time through the view's column read.
struct IdCells {
    const GraphView& graph;
    std::span<const NodeId> ids;
    std::span<const InternId> keys;

    std::size_t rows() const noexcept { return ids.size(); }
    std::size_t chunks() const noexcept { return (ids.size() + kColumnChunk - 1) / kColumnChunk; }

    template <typename OnRow>
    CypherResult<BatchState> visit(std::size_t c, OnRow&& on_row) const {
        const auto chunk = ids.subspan(c * kColumnChunk, std::min(kColumnChunk, ids.size() - c * kColumnChunk));
        ColumnBatch batch(keys.size());
        const std::size_t k = keys.size();
        for (std::size_t start = 0; start < chunk.size(); start += kColumnBatch) {
            if (start > 0 && start % kDeadlineCheckRows == 0) {
                if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
            }
            const auto part = chunk.subspan(start, std::min(kColumnBatch, chunk.size() - start));
            auto state = fetch(graph, part, keys, batch);
            if (!state) return cypher_fail(std::move(state.error()));
            if (*state == BatchState::Declined) return BatchState::Declined;
            for (std::size_t r = 0; r < part.size(); ++r)
                on_row(batch.values.data() + r * k, batch.present.data() + r * k);
        }
        return BatchState::Ok;
    }
};

// From every record of the node table, in id order, one directory of the table per chunk: the records lie
// side by side in memory, so the walk reads them front to back without a list of ids or a lookup each.
struct RecordCells {
    const DenseIdMap<NodeRecord>& records;
    std::span<const InternId> keys;

    std::size_t rows() const noexcept { return records.size(); }
    std::size_t chunks() const noexcept { return records.directory_count(); }

    template <typename OnRow>
    CypherResult<BatchState> visit(std::size_t c, OnRow&& on_row) const {
        const std::size_t k = keys.size();
        std::array<std::int64_t, kMaxRecordColumns> values{};
        std::array<std::uint8_t, kMaxRecordColumns> present{};
        bool declined = false;
        std::uint64_t seen = 0;
        std::optional<CypherError> error;
        // One node's cells; false when it declines. Flattened: the key search runs inline in the walk.
        const auto read = [&](const NodeRecord& record) __attribute__((flatten)) {
            for (std::size_t j = 0; j < k; ++j) {
                switch (record.properties.find_int(keys[j], values[j])) {
                    case CompactProps::IntLookup::Int:
                        present[j] = 1;
                        break;
                    case CompactProps::IntLookup::Absent:
                        present[j] = 0;
                        break;
                    case CompactProps::IntLookup::Other: {
                        // As the column read: a stored Null reads as absent, any other value declines.
                        const OptValue v = record.properties.get(keys[j]);
                        if (v && !v->is_null()) return false;
                        present[j] = 0;
                        break;
                    }
                }
            }
            on_row(values.data(), present.data());
            return true;
        };
        // The records stream in front to back, but a block too long for its record lives on the heap: its
        // bytes are asked for when the walk meets the record and read kLag records later, in a ring.
        std::array<const NodeRecord*, kLag> ring{};
        std::size_t held = 0;
        records.for_each_in_directories(c, c + 1, [&](std::uint64_t, const NodeRecord& record) {
            if (++seen % kDeadlineCheckRows == 0) {
                if (auto ok = check_query_deadline(); !ok) {
                    error = std::move(ok.error());
                    return false;
                }
            }
            __builtin_prefetch(record.properties.bytes.data());
            const NodeRecord*& slot = ring[held % kLag];
            if (held >= kLag && !read(*slot)) {
                declined = true;
                return false;
            }
            slot = &record;
            ++held;
            return true;
        });
        for (std::size_t i = held > kLag ? held - kLag : 0; i < held && !declined && !error; ++i)
            if (!read(*ring[i % kLag])) declined = true;
        if (error) return cypher_fail(std::move(*error));
        return declined ? BatchState::Declined : BatchState::Ok;
    }
};

// One node's cells folded into the accumulators (counts of rows excluded).
[[gnu::always_inline]] inline void fold_row(std::span<const ColumnAggregate> aggregates,
                                            std::vector<IntegerColumnAccumulator>& accs,
                                            const std::int64_t* values, const std::uint8_t* present) noexcept {
    for (std::size_t a = 0; a < aggregates.size(); ++a) {
        const ColumnAggregate& agg = aggregates[a];
        if (agg.kind != ColumnAggregateKind::CountRows && present[agg.column] != 0)
            fold_cell(accs[a], agg.kind, values[agg.column]);
    }
}

}  // namespace

void set_tallied_groups(bool enabled) noexcept { tallied_groups_on = enabled; }

void IntegerColumnAccumulator::merge(const IntegerColumnAccumulator& other, ColumnAggregateKind kind) noexcept {
    n += other.n;
    if (other.has_best) {
        const bool replace = !has_best || (kind == ColumnAggregateKind::Min ? other.best < best : other.best > best);
        if (replace) best = other.best;
        has_best = true;
    }
    int_total += other.int_total;
}

CypherResult<Value> IntegerColumnAccumulator::finish(ColumnAggregateKind kind) const {
    ColumnAccumulator acc(kind);
    acc.n = n;
    if (has_best) acc.best = Value::integer(best);
    acc.total.int_total = int_total;
    acc.total.count = n;
    return acc.finish();
}

namespace {

// Runs `fold(c, out)` over chunks 0 .. chunks - 1, on the worker pool when asked and there are at least
// two, each chunk into its own State (serially, all of them into one State in chunk order); the states in
// chunk order, or none when a chunk declined. A fetch error stands before a decline: the general path would
// meet the same error.
template <typename State, typename Fold>
CypherResult<std::optional<std::vector<State>>> fold_chunks(std::size_t chunks, bool parallel, const Fold& fold) {
    using Out = std::optional<std::vector<State>>;
    if (!parallel || chunks < 2) {
        std::vector<State> one(1);
        for (std::size_t c = 0; c < chunks; ++c) {
            auto state = fold(c, one[0]);
            if (!state) return cypher_fail(std::move(state.error()));
            if (*state == BatchState::Declined) return Out();
        }
        return Out(std::move(one));
    }
    struct ChunkResult {
        State state;
        std::optional<CypherError> error;
        bool declined = false;
        bool done = false;
    };
    std::vector<ChunkResult> results(chunks);
    std::atomic<bool> stop{false};
    const StatementLimits limits = statement_limits();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& range) {
        // Workers check the statement's deadline and stop flag and leave with their own.
        const WorkerLimitsScope scope(limits);
        for (std::size_t c = range.begin(); c != range.end(); ++c) {
            if (stop.load(std::memory_order_relaxed)) return;
            ChunkResult& out = results[c];
            auto state = fold(c, out.state);
            if (!state) {
                out.error = std::move(state.error());
                stop.store(true, std::memory_order_relaxed);
            } else if (*state == BatchState::Declined) {
                out.declined = true;
                stop.store(true, std::memory_order_relaxed);
            }
            out.done = true;
        }
    });
    for (ChunkResult& r : results)
        if (r.error) return cypher_fail(std::move(*r.error));
    for (const ChunkResult& r : results)
        if (r.declined || !r.done) return Out();
    std::vector<State> states;
    states.reserve(chunks);
    for (ChunkResult& r : results) states.push_back(std::move(r.state));
    return Out(std::move(states));
}

// The groups of one run of nodes, in the order their first node comes. Keys near the first one (ages,
// years, small codes) find their group in a direct table instead of the hash table.
struct GroupRun {
    static constexpr std::uint64_t kNear = 4096;
    static constexpr std::uint32_t kNoGroup = 0xFFFFFFFFU;

    std::vector<IntegerGroup> groups;
    absl::flat_hash_map<std::int64_t, std::size_t> index;
    std::optional<std::size_t> null_group;
    std::vector<std::uint32_t> near;  // group of key near_base + i
    std::int64_t near_base = 0;

    std::size_t hashed(std::int64_t key, std::size_t aggregates) {
        auto [it, inserted] = index.try_emplace(key, groups.size());
        if (inserted) groups.push_back({key, std::vector<IntegerColumnAccumulator>(aggregates)});
        return it->second;
    }

    // The group of the key, made (with fresh accumulators) when it is new. A key whose group the direct
    // table already holds is found inline; everything else goes the slow way.
    [[gnu::always_inline]] std::vector<IntegerColumnAccumulator>& group_of(std::optional<std::int64_t> key,
                                                                          std::size_t aggregates) {
        return groups[index_of(key, aggregates)].accumulators;
    }

    [[gnu::always_inline]] std::size_t index_of(std::optional<std::int64_t> key, std::size_t aggregates) {
        if (key && !near.empty()) {
            const std::uint64_t offset = static_cast<std::uint64_t>(*key) - static_cast<std::uint64_t>(near_base);
            if (offset < kNear && near[offset] != kNoGroup) return near[offset];
        }
        return slow_group_of(key, aggregates);
    }

    // Rows per group, for runs whose aggregates all read the key's own column (or count rows): a group's
    // aggregates then follow from its key and its number of rows, and settle() writes them once at the end.
    std::vector<std::uint64_t> tally;

    [[gnu::always_inline]] void count_row(std::optional<std::int64_t> key, std::size_t aggregates) {
        const std::size_t g = index_of(key, aggregates);
        if (g >= tally.size()) tally.resize(groups.size(), 0);
        ++tally[g];
    }

    // The accumulators of the tallied groups: c rows of key k are c values of k (none for the group
    // without the key), so their count is c, their minimum and maximum k and their exact total k * c.
    void settle(std::span<const ColumnAggregate> aggregates) {
        for (std::size_t g = 0; g < tally.size(); ++g) {
            const std::uint64_t rows = tally[g];
            const std::optional<std::int64_t> key = groups[g].key;
            for (std::size_t a = 0; a < aggregates.size(); ++a) {
                IntegerColumnAccumulator& acc = groups[g].accumulators[a];
                if (aggregates[a].kind == ColumnAggregateKind::CountRows) {
                    acc.n = rows;
                    continue;
                }
                if (!key) continue;
                acc.n = rows;
                acc.has_best = true;
                acc.best = *key;
                acc.int_total = static_cast<__int128>(*key) * static_cast<__int128>(rows);
            }
        }
        tally.clear();
    }

    [[gnu::noinline]] std::size_t slow_group_of(std::optional<std::int64_t> key, std::size_t aggregates) {
        if (key) {
            if (near.empty()) {
                near.assign(kNear, kNoGroup);
                // Centred on the first key, without overflow at either end of the range.
                near_base = *key < std::numeric_limits<std::int64_t>::min() + std::int64_t{kNear / 2}
                                ? std::numeric_limits<std::int64_t>::min()
                                : *key - std::int64_t{kNear / 2};
            }
            const std::uint64_t offset = static_cast<std::uint64_t>(*key) - static_cast<std::uint64_t>(near_base);
            if (offset < kNear) {
                std::uint32_t& slot = near[offset];
                if (slot == kNoGroup) slot = static_cast<std::uint32_t>(hashed(*key, aggregates));
                return slot;
            }
            return hashed(*key, aggregates);
        }
        if (!null_group) {
            null_group = groups.size();
            groups.push_back({std::nullopt, std::vector<IntegerColumnAccumulator>(aggregates)});
        }
        return *null_group;
    }
};

// One node's cells folded into the group of its key cell.
[[gnu::always_inline]] inline void group_row(GroupRun& run, std::size_t key_column,
                                             std::span<const ColumnAggregate> aggregates,
                                             const std::int64_t* values, const std::uint8_t* present) {
    auto& accs = run.group_of(present[key_column] != 0 ? std::optional<std::int64_t>(values[key_column]) : std::nullopt,
                              aggregates.size());
    for (std::size_t a = 0; a < aggregates.size(); ++a) {
        const ColumnAggregate& agg = aggregates[a];
        if (agg.kind == ColumnAggregateKind::CountRows) {
            ++accs[a].n;
        } else if (present[agg.column] != 0) {
            fold_cell(accs[a], agg.kind, values[agg.column]);
        }
    }
}

template <typename Cells>
CypherResult<std::optional<std::vector<IntegerColumnAccumulator>>> fold_cells(
    const Cells& cells, std::span<const ColumnAggregate> aggregates, bool parallel) {
    using Out = std::optional<std::vector<IntegerColumnAccumulator>>;
    std::vector<IntegerColumnAccumulator> accs(aggregates.size());
    for (std::size_t a = 0; a < aggregates.size(); ++a)
        if (aggregates[a].kind == ColumnAggregateKind::CountRows) accs[a].n = cells.rows();
    if (cells.keys.empty()) return Out(std::move(accs));  // counts of rows only: nothing to read

    auto chunks = fold_chunks<std::vector<IntegerColumnAccumulator>>(
        cells.chunks(), parallel, [&](std::size_t c, std::vector<IntegerColumnAccumulator>& out) {
            out.resize(aggregates.size());
            return cells.visit(c, [&](const std::int64_t* values, const std::uint8_t* present) {
                fold_row(aggregates, out, values, present);
            });
        });
    if (!chunks) return cypher_fail(std::move(chunks.error()));
    if (!*chunks) return Out();
    for (const auto& chunk : **chunks) {
        if (chunk.empty()) continue;  // no chunk read: no nodes
        for (std::size_t a = 0; a < aggregates.size(); ++a) accs[a].merge(chunk[a], aggregates[a].kind);
    }
    return Out(std::move(accs));
}

template <typename Cells>
CypherResult<std::optional<std::vector<IntegerGroup>>> group_cells(const Cells& cells, std::size_t key_column,
                                                                  std::span<const ColumnAggregate> aggregates,
                                                                  bool parallel) {
    using Out = std::optional<std::vector<IntegerGroup>>;
    const bool tallied =
        tallied_groups_on && std::all_of(aggregates.begin(), aggregates.end(), [&](const ColumnAggregate& a) {
            return a.kind == ColumnAggregateKind::CountRows || a.column == key_column;
        });
    auto chunks = fold_chunks<GroupRun>(cells.chunks(), parallel, [&](std::size_t c, GroupRun& run) {
        if (tallied) {
            return cells.visit(c, [&](const std::int64_t* values, const std::uint8_t* present) {
                run.count_row(present[key_column] != 0 ? std::optional<std::int64_t>(values[key_column]) : std::nullopt,
                              aggregates.size());
            });
        }
        return cells.visit(c, [&](const std::int64_t* values, const std::uint8_t* present) {
            group_row(run, key_column, aggregates, values, present);
        });
    });
    if (!chunks) return cypher_fail(std::move(chunks.error()));
    if (!*chunks) return Out();
    if (tallied)
        for (GroupRun& run : **chunks) run.settle(aggregates);
    if ((*chunks)->size() == 1) return Out(std::move((*chunks)->front().groups));
    // The chunks' groups merge in chunk order: a key first met in an earlier chunk stands before every
    // key first met in a later one, as in a serial run.
    GroupRun all;
    for (GroupRun& chunk : **chunks) {
        for (IntegerGroup& group : chunk.groups) {
            auto& into = all.group_of(group.key, aggregates.size());
            for (std::size_t a = 0; a < aggregates.size(); ++a) into[a].merge(group.accumulators[a], aggregates[a].kind);
        }
    }
    return Out(std::move(all.groups));
}

}  // namespace

CypherResult<std::optional<std::vector<IntegerColumnAccumulator>>> fold_integer_columns(
    const GraphView& graph, std::span<const NodeId> ids, std::span<const InternId> keys,
    std::span<const ColumnAggregate> aggregates, bool parallel) {
    return fold_cells(IdCells{graph, ids, keys}, aggregates, parallel);
}

CypherResult<std::optional<std::vector<IntegerGroup>>> group_integer_columns(const GraphView& graph,
                                                                            std::span<const NodeId> ids,
                                                                            std::span<const InternId> keys,
                                                                            std::size_t key_column,
                                                                            std::span<const ColumnAggregate> aggregates,
                                                                            bool parallel) {
    return group_cells(IdCells{graph, ids, keys}, key_column, aggregates, parallel);
}

CypherResult<std::optional<std::vector<IntegerColumnAccumulator>>> fold_integer_records(
    const DenseIdMap<NodeRecord>& records, std::span<const InternId> keys, std::span<const ColumnAggregate> aggregates,
    bool parallel) {
    if (keys.size() > kMaxRecordColumns) return std::optional<std::vector<IntegerColumnAccumulator>>();
    return fold_cells(RecordCells{records, keys}, aggregates, parallel);
}

CypherResult<std::optional<std::vector<IntegerGroup>>> group_integer_records(
    const DenseIdMap<NodeRecord>& records, std::span<const InternId> keys, std::size_t key_column,
    std::span<const ColumnAggregate> aggregates, bool parallel) {
    if (keys.size() > kMaxRecordColumns) return std::optional<std::vector<IntegerGroup>>();
    return group_cells(RecordCells{records, keys}, key_column, aggregates, parallel);
}

}  // namespace pelmanor
