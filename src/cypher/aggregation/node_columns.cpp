#include "cypher/aggregation/node_columns.h"

#include <absl/container/flat_hash_map.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <limits>

#include "cypher/exec/deadline.h"

namespace pelmanor {

namespace {

constexpr std::size_t kBatch = 1024;
constexpr InternId kNoKey = 0xFFFFFFFFU;

// Integer cells of a batch: values and presence bytes, row-major.
struct ColumnBatch {
    std::size_t width = 0;
    std::vector<std::int64_t> values;
    std::vector<std::uint8_t> present;

    explicit ColumnBatch(std::size_t k) : width(k), values(k * kBatch), present(k * kBatch) {}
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
            if (batch.present[r * k + c] != 0 || keys[c] == kNoKey) continue;
            auto v = graph.node_property_by_id(ids[r], keys[c]);
            if (v && *v && !(*v)->is_null()) return BatchState::Declined;
        }
    }
    return BatchState::Ok;
}

void fold_cell(IntegerColumnAccumulator& acc, ColumnAggregateKind kind, std::int64_t v) noexcept {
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
            acc.total.add_integer(v);
            return;
    }
}

// Folds the nodes into the accumulators (counts of rows excluded); none when declined.
CypherResult<BatchState> fold_range(const GraphView& graph, std::span<const NodeId> ids,
                                    std::span<const InternId> keys, std::span<const ColumnAggregate> aggregates,
                                    std::vector<IntegerColumnAccumulator>& accs) {
    ColumnBatch batch(keys.size());
    for (std::size_t start = 0; start < ids.size(); start += kBatch) {
        if (start > 0 && start % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        const auto part = ids.subspan(start, std::min(kBatch, ids.size() - start));
        auto state = fetch(graph, part, keys, batch);
        if (!state) return cypher_fail(std::move(state.error()));
        if (*state == BatchState::Declined) return BatchState::Declined;
        const std::size_t k = batch.width;
        for (std::size_t a = 0; a < aggregates.size(); ++a) {
            const ColumnAggregate& agg = aggregates[a];
            if (agg.kind == ColumnAggregateKind::CountRows) continue;
            for (std::size_t r = 0; r < part.size(); ++r) {
                const std::size_t cell = r * k + agg.column;
                if (batch.present[cell] != 0) fold_cell(accs[a], agg.kind, batch.values[cell]);
            }
        }
    }
    return BatchState::Ok;
}

}  // namespace

void IntegerColumnAccumulator::merge(const IntegerColumnAccumulator& other, ColumnAggregateKind kind) noexcept {
    n += other.n;
    if (other.has_best) {
        const bool replace = !has_best || (kind == ColumnAggregateKind::Min ? other.best < best : other.best > best);
        if (replace) best = other.best;
        has_best = true;
    }
    total.merge_integers(other.total);
}

CypherResult<Value> IntegerColumnAccumulator::finish(ColumnAggregateKind kind) const {
    ColumnAccumulator acc(kind);
    acc.n = n;
    if (has_best) acc.best = Value::integer(best);
    acc.total = total;
    return acc.finish();
}

namespace {

// Runs `fold(part, out)` over the nodes in chunks of kColumnChunk, on the worker pool when asked and there
// are at least two, each chunk into its own State; the states in chunk order, or none when a chunk declined.
// A fetch error stands before a decline: the general path would meet the same error.
template <typename State, typename Fold>
CypherResult<std::optional<std::vector<State>>> fold_chunks(std::span<const NodeId> ids, bool parallel,
                                                           const Fold& fold) {
    using Out = std::optional<std::vector<State>>;
    const std::size_t chunks = (ids.size() + kColumnChunk - 1) / kColumnChunk;
    if (!parallel || chunks < 2) {
        std::vector<State> one(1);
        auto state = fold(ids, one[0]);
        if (!state) return cypher_fail(std::move(state.error()));
        if (*state == BatchState::Declined) return Out();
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
            const auto part = ids.subspan(c * kColumnChunk, std::min(kColumnChunk, ids.size() - c * kColumnChunk));
            auto state = fold(part, out.state);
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

    // The group of the key, made (with fresh accumulators) when it is new.
    std::vector<IntegerColumnAccumulator>& group_of(std::optional<std::int64_t> key, std::size_t aggregates) {
        std::size_t g = 0;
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
                g = slot;
            } else {
                g = hashed(*key, aggregates);
            }
        } else {
            if (!null_group) {
                null_group = groups.size();
                groups.push_back({std::nullopt, std::vector<IntegerColumnAccumulator>(aggregates)});
            }
            g = *null_group;
        }
        return groups[g].accumulators;
    }
};

CypherResult<BatchState> group_range(const GraphView& graph, std::span<const NodeId> ids,
                                     std::span<const InternId> keys, std::size_t key_column,
                                     std::span<const ColumnAggregate> aggregates, GroupRun& run) {
    ColumnBatch batch(keys.size());
    const std::size_t k = keys.size();
    for (std::size_t start = 0; start < ids.size(); start += kBatch) {
        if (start > 0 && start % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        const auto part = ids.subspan(start, std::min(kBatch, ids.size() - start));
        auto state = fetch(graph, part, keys, batch);
        if (!state) return cypher_fail(std::move(state.error()));
        if (*state == BatchState::Declined) return BatchState::Declined;
        for (std::size_t r = 0; r < part.size(); ++r) {
            const std::size_t key_cell = r * k + key_column;
            auto& accs = run.group_of(batch.present[key_cell] != 0 ? std::optional<std::int64_t>(batch.values[key_cell])
                                                                   : std::nullopt,
                                      aggregates.size());
            for (std::size_t a = 0; a < aggregates.size(); ++a) {
                const ColumnAggregate& agg = aggregates[a];
                if (agg.kind == ColumnAggregateKind::CountRows) {
                    ++accs[a].n;
                    continue;
                }
                const std::size_t cell = r * k + agg.column;
                if (batch.present[cell] != 0) fold_cell(accs[a], agg.kind, batch.values[cell]);
            }
        }
    }
    return BatchState::Ok;
}

}  // namespace

CypherResult<std::optional<std::vector<IntegerColumnAccumulator>>> fold_integer_columns(
    const GraphView& graph, std::span<const NodeId> ids, std::span<const InternId> keys,
    std::span<const ColumnAggregate> aggregates, bool parallel) {
    using Out = std::optional<std::vector<IntegerColumnAccumulator>>;
    std::vector<IntegerColumnAccumulator> accs(aggregates.size());
    for (std::size_t a = 0; a < aggregates.size(); ++a)
        if (aggregates[a].kind == ColumnAggregateKind::CountRows) accs[a].n = ids.size();
    if (keys.empty()) return Out(std::move(accs));  // counts of rows only: nothing to read

    auto chunks = fold_chunks<std::vector<IntegerColumnAccumulator>>(
        ids, parallel, [&](std::span<const NodeId> part, std::vector<IntegerColumnAccumulator>& out) {
            out.resize(aggregates.size());
            return fold_range(graph, part, keys, aggregates, out);
        });
    if (!chunks) return cypher_fail(std::move(chunks.error()));
    if (!*chunks) return Out();
    for (const auto& chunk : **chunks)
        for (std::size_t a = 0; a < aggregates.size(); ++a) accs[a].merge(chunk[a], aggregates[a].kind);
    return Out(std::move(accs));
}

CypherResult<std::optional<std::vector<IntegerGroup>>> group_integer_columns(const GraphView& graph,
                                                                            std::span<const NodeId> ids,
                                                                            std::span<const InternId> keys,
                                                                            std::size_t key_column,
                                                                            std::span<const ColumnAggregate> aggregates,
                                                                            bool parallel) {
    using Out = std::optional<std::vector<IntegerGroup>>;
    auto chunks = fold_chunks<GroupRun>(ids, parallel, [&](std::span<const NodeId> part, GroupRun& run) {
        return group_range(graph, part, keys, key_column, aggregates, run);
    });
    if (!chunks) return cypher_fail(std::move(chunks.error()));
    if (!*chunks) return Out();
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

}  // namespace pelmanor
