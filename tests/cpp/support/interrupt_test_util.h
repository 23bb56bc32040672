#pragma once
// An interruption probe for the tests of interrupted statements: it says "stop" from a chosen call on and
// counts the calls, and those made on a thread other than the statement's.

#include <atomic>
#include <thread>

namespace pelmanor::interrupt_test {

inline std::atomic<int> g_probe_calls{0};
inline std::atomic<int> g_foreign_calls{0};
inline int g_answer_from = 3;
inline std::thread::id g_statement_thread;

// Says "stop" from its g_answer_from-th call on; counts calls made on another thread.
inline bool counting_probe() noexcept {
    if (std::this_thread::get_id() != g_statement_thread) g_foreign_calls.fetch_add(1);
    return g_probe_calls.fetch_add(1) + 1 >= g_answer_from;
}

}  // namespace pelmanor::interrupt_test
