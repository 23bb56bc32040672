#pragma once
// The process-wide ring of recent log lines that `apoc.log.stream` reads when its path names no regular
// file. The system writes no log of its own, so nothing appends to it and it stays empty; a line that did
// enter it would first have any connection secret redacted by its writer.

#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"

namespace pelmanor {

inline constexpr std::size_t kLogRingCapacity = 10'000;

// A copy of the ring's lines, oldest first.
std::vector<std::string> log_ring_snapshot();

// The lines of a text: each line feed ends a line, a carriage return right before it is dropped, and a
// text ending in a line feed (or an empty text) has no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// The Runtime error "apoc.log.stream: cannot read '{path}': {reason}".
CypherError log_read_error(std::string_view path, std::string_view reason);

}  // namespace pelmanor
