/*
 * Builds generated names by appending a number from one shared atomic counter to a prefix.
 */
#include "cypher/planner/name_gen.h"

#include <atomic>

namespace pelmanor {

namespace {
std::atomic<std::uint64_t> generated_name_counter{0};
}  // namespace

std::uint64_t next_generated_number() {
    // The atomic increment alone keeps numbers distinct across threads; no other memory is
    // synchronised through it.
    return generated_name_counter.fetch_add(1, std::memory_order_relaxed);
}

std::string generate_name(std::string_view prefix) {
    std::string out(prefix);
    out += std::to_string(next_generated_number());
    return out;
}

std::string generate_recheck_name(std::string_view variable) {
    std::string out = "__recheck_";
    out += variable;
    out += '_';
    out += std::to_string(next_generated_number());
    return out;
}

}  // namespace pelmanor
