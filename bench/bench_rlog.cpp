// Logical log throughput: small commits (one fdatasync each), group commit with several committers,
// large batches in MB/s, and the raw fdatasync rate of the same disk for comparison.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/storage/file_io.h"
#include "core/storage/rlog/recovery.h"

namespace pelmanor {
namespace {

// A fresh directory beside the other scratch files (same disk as the tests).
class BenchDir {
  public:
    BenchDir() {
        char tmpl[] = "/tmp/pelmanor-bench-rlog-XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::shared_ptr<Rlog> open_log(const std::string& dir, benchmark::State& state) {
    auto rec = read_rlog_for_recovery(dir + "/bench.pmdb", 0);
    if (!rec) {
        state.SkipWithError(rec.error().message().c_str());
        return nullptr;
    }
    auto log = open_rlog_for_append(*rec);
    if (!log) {
        state.SkipWithError(log.error().message().c_str());
        return nullptr;
    }
    return *log;
}

struct Payloads {
    std::vector<std::vector<std::uint8_t>> owned;
    std::vector<std::span<const std::uint8_t>> views;
    Payloads(std::size_t count, std::size_t len) : owned(count, std::vector<std::uint8_t>(len, 0x42)) {
        for (const auto& o : owned) views.emplace_back(o);
    }
};

// One transaction of a single 100-byte operation per commit: bound by one fdatasync per commit.
void BM_SmallCommit(benchmark::State& state) {
    BenchDir dir;
    auto log = open_log(dir.path(), state);
    if (!log) return;
    Payloads ops(1, 100);
    std::uint64_t t = 0;
    for (auto _ : state) {
        if (!log->commit(ops.views, ++t)) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    state.counters["commits/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallCommit)->UseRealTime()->MinTime(2.0);

// Several committers on one log: one fdatasync covers every batch appended before it started.
// commits/s is the total over all threads.
std::shared_ptr<Rlog> g_shared_log;
std::unique_ptr<BenchDir> g_shared_dir;

void BM_GroupCommit(benchmark::State& state) {
    if (state.thread_index() == 0) {
        g_shared_dir = std::make_unique<BenchDir>();
        g_shared_log = open_log(g_shared_dir->path(), state);
    }
    Payloads ops(1, 100);
    std::uint64_t t = 0;
    for (auto _ : state) {
        if (!g_shared_log || !g_shared_log->commit(ops.views, ++t)) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    state.counters["commits/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0) {
        g_shared_log.reset();
        g_shared_dir.reset();
    }
}
BENCHMARK(BM_GroupCommit)->UseRealTime()->Threads(4)->Threads(16)->MinTime(2.0);

// Large transactions: `range(0)` KiB per batch in 64 KiB operations; bytes are the log bytes written.
void BM_LargeBatchCommit(benchmark::State& state) {
    BenchDir dir;
    auto log = open_log(dir.path(), state);
    if (!log) return;
    const auto kib = static_cast<std::size_t>(state.range(0));
    Payloads ops(kib / 64, 64 * 1024);
    std::uint64_t t = 0;
    const std::uint64_t start = log->next_lsn();
    for (auto _ : state) {
        if (!log->commit(ops.views, ++t)) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(log->next_lsn() - start));
}
BENCHMARK(BM_LargeBatchCommit)->Arg(1024)->Arg(8192)->UseRealTime()->MinTime(2.0);
// A transaction larger than a whole segment (32 MiB), which gets a segment of its own.
BENCHMARK(BM_LargeBatchCommit)->Arg(65536)->UseRealTime()->Iterations(6);

// The disk's own rate: a 128-byte pwrite into a pre-sized file followed by fdatasync.
void BM_RawFdatasync(benchmark::State& state) {
    BenchDir dir;
    auto file = File::open(dir.path() + "/raw", O_RDWR | O_CREAT | O_EXCL);
    if (!file || !file->allocate(std::uint64_t{32} << 20)) {
        state.SkipWithError("cannot create the file");
        return;
    }
    const std::vector<std::uint8_t> buf(128, 0x42);
    std::uint64_t off = 0;
    for (auto _ : state) {
        if (!file->write_all_at(buf.data(), buf.size(), off) || !file->datasync()) {
            state.SkipWithError("write or sync failed");
            break;
        }
        off = (off + 128) % (std::uint64_t{32} << 20);
    }
    state.counters["syncs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawFdatasync)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace pelmanor
