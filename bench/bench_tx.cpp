// Write transactions: the cost of a mutation with its writer window, undo entry and logged operation,
// rollback, a logged commit (one fdatasync), and recovery replay of a log of many small batches.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"

namespace pelmanor {
namespace {

class BenchDir {
  public:
    BenchDir() {
        char tmpl[] = "/tmp/pelmanor-bench-tx-XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string db() const { return path_ + "/bench.pmdb"; }

  private:
    std::string path_;
};

const std::vector<std::string> kLabels{"Person"};

void apply_mutations(WriteTransaction& tx, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        const NodeId id = *tx.create_node(kLabels, {{"i", PropertyValue(i)}});
        (void)tx.set_node_properties(id, {{"i", PropertyValue(i + 1)}, {"name", PropertyValue("x")}});
    }
}

// Mutations in a logged transaction, committed with one fdatasync per 1000 of them.
void BM_TxMutationsLogged(benchmark::State& state) {
    BenchDir dir;
    auto shared = recover(dir.db(), Graph(), 0);
    if (!shared) {
        state.SkipWithError(shared.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto tx = WriteTransaction::begin(**shared);
        apply_mutations(*tx, 1000);
        benchmark::DoNotOptimize(tx->commit());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_TxMutationsLogged)->Unit(benchmark::kMillisecond);

// The same mutations without a log: writer windows and undo entries only.
void BM_TxMutationsUnlogged(benchmark::State& state) {
    SharedGraphState shared;
    for (auto _ : state) {
        auto tx = WriteTransaction::begin(shared);
        apply_mutations(*tx, 1000);
        benchmark::DoNotOptimize(tx->commit());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_TxMutationsUnlogged)->Unit(benchmark::kMillisecond);

// 1000 changes of existing nodes and their rollback.
void BM_TxRollback(benchmark::State& state) {
    SharedGraphState shared;
    {
        auto tx = WriteTransaction::begin(shared);
        apply_mutations(*tx, 1000);
        (void)tx->commit();
    }
    for (auto _ : state) {
        auto tx = WriteTransaction::begin(shared);
        for (NodeId id = 0; id < 1000; ++id) {
            (void)tx->set_node_properties(id, {{"i", PropertyValue(7)}});
            (void)tx->add_label(id, "Tmp");
        }
        tx->abort();
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_TxRollback)->Unit(benchmark::kMillisecond);

// Deleting relationships and rolling the deletions back: 2000 single deletes spread over 200 nodes of 10
// outgoing and 10 incoming relationships each, then the detach delete of a hub of 20000 relationships
// (half of them to its own neighbours, some parallel, 100 self-loops); each undo puts the relationships
// back at their places in both lists.
void BM_TxDeleteRelationshipsRollback(benchmark::State& state) {
    SharedGraphState shared;
    constexpr NodeId kSmall = 200;
    constexpr NodeId kHub = kSmall;
    {
        auto tx = WriteTransaction::begin(shared);
        for (NodeId n = 0; n <= kSmall; ++n) (void)tx->create_node(kLabels, {});
        for (NodeId n = 0; n < kSmall; ++n) {
            for (NodeId k = 1; k <= 10; ++k) (void)tx->create_edge(n, (n + k) % kSmall, "R", {});
        }
        for (std::uint64_t i = 0; i < 20000; ++i) {
            const NodeId other = i % 200 == 0 ? kHub : i % kSmall;
            if (i % 2 == 0) {
                (void)tx->create_edge(kHub, other, "H", {});
            } else {
                (void)tx->create_edge(other, kHub, "H", {{"w", PropertyValue(static_cast<std::int64_t>(i))}});
            }
        }
        (void)tx->commit();
    }
    for (auto _ : state) {
        auto tx = WriteTransaction::begin(shared);
        for (EdgeId e = 0; e < 2000; ++e) (void)tx->delete_edge(e);
        (void)tx->detach_delete_node(kHub);
        tx->abort();
    }
    state.SetItemsProcessed(state.iterations() * 22000);
}
BENCHMARK(BM_TxDeleteRelationshipsRollback)->Unit(benchmark::kMillisecond);

// Recovery of a log holding 2000 committed batches of two mutations each.
void BM_Replay(benchmark::State& state) {
    BenchDir dir;
    {
        auto log = recover(dir.db(), Graph(), 0);
        if (!log) {
            state.SkipWithError(log.error().message().c_str());
            return;
        }
        for (int b = 0; b < 2000; ++b) {
            auto tx = WriteTransaction::begin(**log);
            apply_mutations(*tx, 1);
            (void)tx->commit();
        }
    }
    for (auto _ : state) {
        auto shared = recover(dir.db(), Graph(), 0);
        benchmark::DoNotOptimize(shared);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmanor
