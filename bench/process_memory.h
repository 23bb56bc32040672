#pragma once
// The process's resident memory as /proc/self/status reports it, for benchmarks that report memory.

#include <cstring>
#include <fstream>
#include <string>

namespace pelmanor::bench {

// A field of /proc/self/status in MB ("VmRSS:" now, "VmHWM:" the peak); 0 when absent.
inline double status_mb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, len, field) == 0) return std::stod(line.substr(len + 1)) / 1024.0;
    }
    return 0;
}

// Starts a new peak: VmHWM reads the current resident memory afterwards.
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace pelmanor::bench
