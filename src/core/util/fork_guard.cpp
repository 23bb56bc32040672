#include "core/util/fork_guard.h"

#include <oneapi/tbb/global_control.h>
#include <pthread.h>

#include <mutex>
#include <new>

namespace pelmanor {
namespace {

void stop_workers_before_fork() {
    // Fails without waiting when parallel work is running on another thread at the moment of the fork;
    // nothing better can be done there, and the fork goes on as it would without the guard.
    oneapi::tbb::task_scheduler_handle handle{oneapi::tbb::attach{}};
    (void)oneapi::tbb::finalize(handle, std::nothrow);
}

}  // namespace

void install_fork_guard() {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(&stop_workers_before_fork, nullptr, nullptr); });
}

}  // namespace pelmanor
