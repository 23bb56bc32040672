// Temporal values: parsing and writing 1M date-times, and date + duration throughput.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_format.h"
#include "cypher/temporal/temporal_parse.h"

namespace pelmanor {
namespace {

// Times writing, parsing and adding durations to temporal values, a million per iteration. Inputs
// come from generators with fixed seeds and are prepared before the timed loop, so repeated runs
// of one build see the same values and the cost of making them stays out of the figures. Each loop
// folds its results into one number handed to DoNotOptimize, which keeps the compiler from
// dropping the calls. Items processed are iterations times kCount, so the reported rate is per
// value.
constexpr std::size_t kCount = 1'000'000;

// Date-times spread over four centuries with varied fractions and offsets; a tenth carry a zone name
// after their offset (which is then taken as written, without a zone lookup).
std::vector<CypherDateTime> sample_datetimes(std::size_t n, bool zone_names) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::int64_t> day(days_from_civil(1800, 1, 1), days_from_civil(2199, 12, 31));
    // The distribution includes both ends, so the upper bound is one less than a day and the time
    // never reaches the next midnight.
    std::uniform_int_distribution<std::uint64_t> nanos(0, kNanosPerDay - 1);
    std::uniform_int_distribution<int> quarter_hours(-48, 56);
    std::vector<CypherDateTime> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Every third value has a full nanosecond fraction, the others whole milliseconds.
        const std::uint64_t t = i % 3 == 0 ? nanos(rng) : nanos(rng) / 1'000'000 * 1'000'000;
        // Quarter hours of -48 to 56 times 900 give offsets in seconds from -43200 to 50400, that
        // is -12:00 to +14:00.
        CypherDateTime v{civil_from_days(day(rng)), t, quarter_hours(rng) * 900, std::nullopt};
        // Naming a zone draws nothing from rng, so both settings of zone_names give the same
        // dates, times and offsets.
        if (zone_names && i % 10 == 0) v.tz_name = "Europe/Berlin";
        out.push_back(std::move(v));
    }
    return out;
}

void BM_FormatDateTimes(benchmark::State& state) {
    const auto values = sample_datetimes(kCount, true);
    std::string out;
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& v : values) {
            // The one buffer keeps its capacity across values, so the loop measures formatting
            // rather than a string allocation per value.
            out.clear();
            append_datetime(out, v);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_FormatDateTimes)->Unit(benchmark::kMillisecond);

void BM_ParseDateTimes(benchmark::State& state) {
    std::vector<std::string> texts;
    texts.reserve(kCount);
    for (const auto& v : sample_datetimes(kCount, true)) texts.push_back(fmt_datetime(v));
    for (auto _ : state) {
        std::size_t ok = 0;
        for (const auto& t : texts) ok += parse_datetime_value(t).has_value();
        if (ok != kCount) state.SkipWithError("a written date-time did not parse");
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_ParseDateTimes)->Unit(benchmark::kMillisecond);

// Parsing with the offset resolved from the zone name (a database lookup per value).
void BM_ParseZonedDateTimes(benchmark::State& state) {
    std::vector<std::string> texts;
    texts.reserve(kCount);
    for (const auto& v : sample_datetimes(kCount, false)) {
        // The value's own random offset is left out of the text, because with one present the zone
        // name would not be looked up.
        std::string t = fmt_date(v.date, 0) + "T" + fmt_time_of_day(v.nanos) + "[America/New_York]";
        texts.push_back(std::move(t));
    }
    for (auto _ : state) {
        std::size_t ok = 0;
        for (const auto& t : texts) ok += parse_datetime_value(t).has_value();
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_ParseZonedDateTimes)->Unit(benchmark::kMillisecond);

void BM_DatePlusDuration(benchmark::State& state) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<std::int64_t> day(days_from_civil(1900, 1, 1), days_from_civil(2100, 12, 31));
    std::uniform_int_distribution<std::int64_t> small(-400, 400);
    std::vector<CypherDate> dates;
    std::vector<CypherDuration> durations;
    for (std::size_t i = 0; i < kCount; ++i) {
        dates.push_back(CypherDate{civil_from_days(day(rng)), 0});
        // Integer division cuts toward zero, so the first field runs from -40 to 40 (-399 gives
        // -39), while the third is whole hours in seconds, up to 1,440,000 either way. The three
        // draws are independent, so one duration can mix signs.
        durations.push_back(CypherDuration{small(rng) / 10, small(rng), small(rng) * 3600, 0});
    }
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < kCount; ++i) {
            auto r = add_duration(dates[i], durations[i]);
            // A failed addition counts as 0 and the run goes on.
            sum += r ? r->date.day : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_DatePlusDuration)->Unit(benchmark::kMillisecond);

// Argument 1: every tenth value carries the zone name Europe/Berlin, whose offset follows the result.
void BM_DateTimePlusDuration(benchmark::State& state) {
    const auto values = sample_datetimes(kCount, state.range(0) != 0);
    // All values get the same duration, so the runs for 0 and 1 differ just in the zone names.
    const CypherDuration d{1, 2, 3 * 3600 + 17, 500'000'000};
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& v : values) {
            auto r = add_duration(v, d);
            sum += r ? static_cast<std::int64_t>(r->nanos) : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_DateTimePlusDuration)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmanor
