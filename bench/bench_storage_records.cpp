// Record encoding and decoding as the checkpoint and the loader run them, and the bounded LZ4 block
// decoder against liblz4's own.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <random>

#include "core/graph/compact_props.h"
#include "core/storage/lz4_block.h"
#include "core/storage/records.h"
#include "core/storage/section_record.h"

namespace pelmanor {
namespace {

// A node with a few short properties (plain record) or a long text property (compressed record).
CompactProps node_props(bool large) {
    CompactProps p;
    p.insert(1, PropertyValue("Alice"));
    p.insert(2, PropertyValue(42));
    p.insert(3, PropertyValue(1.75));
    if (large) {
        std::string text;
        // The fixed seed gives the same text on each call, and drawing from only seven words makes
        // it repetitive enough to compress well. The loop stops at the first length of 4000 or
        // more, at most 4007, as the longest word has eight characters.
        std::mt19937 rng(7);
        const char* words[] = {"graph ", "node ", "edge ", "page ", "record ", "storage ", "label "};
        while (text.size() < 4000) text += words[rng() % 7];
        p.insert(4, PropertyValue(text));
    }
    return p;
}

void BM_EncodeNodeRecord(benchmark::State& state) {
    const CompactProps props = node_props(state.range(0) != 0);
    const InternId labels[] = {1, 2};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto rec = encode_node_record(12345, labels, props);
        // The input never changes, so the sum divided by the iterations is the size of one record.
        bytes += rec->size();
        benchmark::DoNotOptimize(rec);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["record_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncodeNodeRecord)->Arg(0)->Arg(1);

void BM_DecodeNodeRecord(benchmark::State& state) {
    const InternId labels[] = {1, 2};
    // Encoded once before the loop, so only decoding is timed.
    const auto rec = *encode_node_record(12345, labels, node_props(state.range(0) != 0));
    for (auto _ : state) {
        auto n = decode_node_record(rec);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeNodeRecord)->Arg(0)->Arg(1);

std::vector<std::uint8_t> compressible_payload() {
    std::vector<std::uint8_t> payload;
    std::mt19937 rng(11);
    while (payload.size() < 16000) {
        // Each run is 4 to 43 bytes long and cycles through three neighbouring values: b = 5 with
        // run = 7 gives 5 6 7 5 6 7 5. The short period gives the compressor matches to find. The
        // last run may overshoot, so the payload ends between 16000 and 16042 bytes.
        const std::size_t run = 4 + rng() % 40;
        const std::uint8_t b = static_cast<std::uint8_t>(rng() % 32);
        for (std::size_t i = 0; i < run; ++i) payload.push_back(static_cast<std::uint8_t>(b + i % 3));
    }
    return payload;
}

void BM_Lz4DecodeBounded(benchmark::State& state) {
    const auto payload = compressible_payload();
    const auto block = lz4_compress_block(payload);
    for (auto _ : state) {
        // The decoder is told the exact decompressed size and hands back a new result each time,
        // so producing that result is part of the figure.
        auto out = lz4_decompress_block(block, payload.size());
        benchmark::DoNotOptimize(out);
    }
    // Throughput counts decompressed bytes, as in the library benchmark, so the two rates compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_Lz4DecodeBounded);

void BM_Lz4DecodeLibrary(benchmark::State& state) {
    const auto payload = compressible_payload();
    const auto block = lz4_compress_block(payload);
    // One output buffer, sized to the payload, is reused by all iterations; its allocation stays
    // outside the timing.
    std::vector<char> out(payload.size());
    for (auto _ : state) {
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), out.data(),
                                          static_cast<int>(block.size()), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_Lz4DecodeLibrary);

}  // namespace
}  // namespace pelmanor
