/*
 * Hands out a copy of a mutex-guarded line buffer, and provides two helpers without state: one
 * cuts text into lines, the other words a read failure.
 */
#include "cypher/triggers/log_ring.h"

#include <fmt/format.h>

#include <deque>
#include <mutex>

namespace pelmanor {

namespace {

struct Ring {
    std::mutex lock;
    std::deque<std::string> lines;  // front: oldest
};

Ring& ring() {
    static Ring* r = new Ring();  // lives for the process, also during thread exit
    return *r;
}

}  // namespace

std::vector<std::string> log_ring_snapshot() {
    Ring& r = ring();
    std::lock_guard guard(r.lock);
    return {r.lines.begin(), r.lines.end()};
}

// The views point into the caller's text, which must outlive them. For example, "a\r\n\nb" yields
// "a", an empty line and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t stop = end;
        // The bound stops an empty first line from indexing before the text.
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

CypherError log_read_error(std::string_view path, std::string_view reason) {
    return CypherError::runtime(fmt::format("apoc.log.stream: cannot read '{}': {}", path, reason));
}

}  // namespace pelmanor
