#pragma once
// The work behind a parallel figure: the CPU time of every thread of the process, next to the wall-clock
// time the benchmark reports. On a machine shared with other work the wall-clock speed-up of more workers
// understates the code; the CPU time per run shows whether adding workers adds work (contention, a serial
// phase waiting) or only spreads it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

namespace pelmanor::bench {

// User plus system CPU seconds of all the process's threads so far.
inline double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Accumulates the CPU time of the timed parts of a benchmark and reports it per iteration as "cpu_ms"
// (all threads); "busy" is that CPU time over the wall-clock time of the same parts, the number of
// workers kept busy on average.
class WorkerCpu {
  public:
    template <typename Body>
    void measure(Body&& body) {
        const double cpu = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        body();
        wall_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu_ += process_cpu_seconds() - cpu;
    }
    void report(benchmark::State& state) const {
        const auto runs = static_cast<double>(state.iterations());
        if (runs == 0) return;
        state.counters["cpu_ms"] = cpu_ * 1e3 / runs;
        if (wall_ > 0) state.counters["busy"] = cpu_ / wall_;
    }

  private:
    double cpu_ = 0.0;
    double wall_ = 0.0;
};

}  // namespace pelmanor::bench
