// The process-wide registries on the statement path: the active-trigger check the session makes before every
// statement (no trigger, one paused trigger, one active trigger), and reading one static value.
//
//   build/bench/bench/bench_registries

#include <benchmark/benchmark.h>

#include "cypher/value/static_store.h"
#include "cypher/triggers/trigger_registry.h"

namespace pelmanor {
namespace {

// state.range(0): 0 = no trigger, 1 = one paused trigger, 2 = one active trigger.
void BM_HasActive(benchmark::State& state) {
    TriggerRegistry& r = trigger_registry();
    r.take_all();
    if (state.range(0) > 0) r.upsert(Trigger{"t", "RETURN 1", {}, {}, state.range(0) == 1});
    for (auto _ : state) benchmark::DoNotOptimize(r.has_active());
    r.take_all();
}
BENCHMARK(BM_HasActive)->Arg(0)->Arg(1)->Arg(2);

void BM_StaticGet(benchmark::State& state) {
    static_store_set("k", Value::list({Value::integer(1), Value::integer(2)}));
    for (auto _ : state) benchmark::DoNotOptimize(apoc_static_get("k"));
    static_store_set("k", Value());
}
BENCHMARK(BM_StaticGet);

}  // namespace
}  // namespace pelmanor
