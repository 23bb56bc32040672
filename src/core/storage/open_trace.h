#pragma once
// Stage times of a database open, printed to stderr when PELMANOR_OPEN_TRACE is set in the environment.
// Costs one clock read per stage when it is on and nothing else when it is off.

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
