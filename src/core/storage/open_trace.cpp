/*
 * Measures the stages of an open and prints one line per stage to stderr. A start call sets the
 * baselines, and each mark reports the differences from them and then moves them forward. The
 * baselines are per thread, so start and its marks belong on the same thread, while the processor
 * time and memory figures cover the whole process.
 */
#include "core/storage/open_trace.h"

#include <fmt/core.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace pelmanor {
namespace {

using Clock = std::chrono::steady_clock;

thread_local Clock::time_point last_mark{};
thread_local Clock::time_point open_start{};
thread_local double last_cpu = 0;

// The processor time of the whole process so far (every thread, user and system), in ms.
double process_cpu_ms() noexcept {
    rusage u{};
    if (::getrusage(RUSAGE_SELF, &u) != 0) return 0;
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// The resident memory now and its peak so far, in MB, from /proc/self/status (0 where it cannot be read).
struct Resident {
    double now = 0;
    double peak = 0;
};

// Scans the status file line by line; a field that is not found stays 0. The kB figures are
// divided by 1024, so 2048 kB gives 2 MB.
Resident resident() noexcept {
    Resident r;
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return r;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        long kb = 0;
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) r.now = static_cast<double>(kb) / 1024.0;
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) r.peak = static_cast<double>(kb) / 1024.0;
    }
    std::fclose(f);
    return r;
}

}  // namespace

bool OpenTrace::enabled() noexcept {
    // The environment is read once, on the first call, so later changes to the variable have no
    // effect. Unset, empty, or a value starting with '0' means off.
    static const bool on = [] {
        const char* v = std::getenv("PELMANOR_OPEN_TRACE");
        return v != nullptr && *v != '\0' && *v != '0';
    }();
    return on;
}

void OpenTrace::start() noexcept {
    if (!enabled()) return;
    open_start = last_mark = Clock::now();
    last_cpu = process_cpu_ms();
}

void OpenTrace::mark(const char* stage) noexcept {
    if (!enabled()) return;
    const Clock::time_point now = Clock::now();
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const Resident mem = resident();
    const double cpu = process_cpu_ms();
    // With several threads busy, cpu can exceed the wall time: four threads working for 100 ms add
    // up to about 400 ms.
    fmt::print(stderr, "open: {:<28} {:8.1f} ms  (total {:8.1f} ms)  cpu {:8.1f} ms  rss {:7.1f} MB  peak {:7.1f} MB\n",
               stage, ms(now - last_mark), ms(now - open_start), cpu - last_cpu, mem.now, mem.peak);
    last_cpu = cpu;
    std::fflush(stderr);
    last_mark = now;
}

}  // namespace pelmanor
