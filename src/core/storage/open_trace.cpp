#include "core/storage/open_trace.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

namespace pelmanor {
namespace {

using Clock = std::chrono::steady_clock;

thread_local Clock::time_point last_mark{};
thread_local Clock::time_point open_start{};

}  // namespace

bool OpenTrace::enabled() noexcept {
    static const bool on = [] {
        const char* v = std::getenv("PELMANOR_OPEN_TRACE");
        return v != nullptr && *v != '\0' && *v != '0';
    }();
    return on;
}

void OpenTrace::start() noexcept {
    if (!enabled()) return;
    open_start = last_mark = Clock::now();
}

void OpenTrace::mark(const char* stage) noexcept {
    if (!enabled()) return;
    const Clock::time_point now = Clock::now();
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    fmt::print(stderr, "open: {:<28} {:8.1f} ms  (total {:8.1f} ms)\n", stage, ms(now - last_mark),
               ms(now - open_start));
    std::fflush(stderr);
    last_mark = now;
}

}  // namespace pelmanor
