// Encoding and decoding of logged operations as commit and recovery run them: a small CreateNode, a
// SetNodeProperties of a wide node (the whole property set is logged after every in-place change) and a
// property holding a 100-entry map.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/tx/log_op.h"

namespace pelmanor {
namespace {

LogOp sample(int which) {
    switch (which) {
        case 0:
            return logop::CreateNode{
                7, {"Person"}, {{"name", PropertyValue("Alice")}, {"age", PropertyValue(42)}}};
        case 1: {
            PropertyList wide;
            for (int i = 0; i < 50; ++i)
                wide.emplace_back(
                    fmt::format("property_{}", i),
                    i % 2 == 0 ? PropertyValue(i) : PropertyValue(fmt::format("text value {}", i)));
            return logop::SetNodeProperties{7, std::move(wide)};
        }
        default: {
            PropertyValue::Map m;
            for (int i = 0; i < 100; ++i) m.emplace(fmt::format("key{:03}", i), PropertyValue(i * 0.5));
            return logop::SetNodeProperties{7, {{"map", PropertyValue(std::move(m))}}};
        }
    }
}

void BM_EncodeLogOp(benchmark::State& state) {
    const LogOp op = sample(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto p = encode_log_op(op);
        bytes += p->size();
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeLogOp)->Arg(0)->Arg(1)->Arg(2);

void BM_DecodeLogOp(benchmark::State& state) {
    const std::vector<std::uint8_t> payload = *encode_log_op(sample(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto op = decode_log_op(payload);
        benchmark::DoNotOptimize(op);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeLogOp)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace pelmanor
