#pragma once
// Stage times of a database open (wall clock, and the processor time of all the process's threads), with
// the resident memory after each stage and its peak so far, printed to stderr when PELMANOR_OPEN_TRACE is
// set in the environment.
// Costs a clock read, a getrusage call and a read of /proc/self/status per stage when it is on and nothing when it is off.

#include <chrono>

namespace pelmanor {

class OpenTrace {
  public:
    static bool enabled() noexcept;

    // Prints the time since the previous mark (or since the start of the open) under `stage`.
    static void mark(const char* stage) noexcept;
    // Starts a new open's clock.
    static void start() noexcept;
};

}  // namespace pelmanor
