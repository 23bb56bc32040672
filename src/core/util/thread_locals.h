#pragma once
// The thread-local storage of a library loaded at run time (this module, and the C++ runtime it brings
// along, whose per-thread exception state every throw uses) is allocated on a thread's first use of it,
// and the system's loader ends the whole process when that allocation fails. A thread that first throws
// when memory has run out (std::bad_alloc on a pool worker) would thus end the process instead of
// failing its work. So every thread the engine runs work on takes its thread-local storage as it starts.

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace pelmanor {

// Allocates the calling thread's thread-local storage of this module and of the C++ runtime.
void prepare_thread_locals() noexcept;

// Adds a function that makes a higher layer's thread-local objects on the calling thread. The runtime
// registers the destructor of such an object as it makes it, which takes memory, and a failed registration
// ends the process: prepare_thread_locals runs every function added, so the engine's threads make those
// objects while memory is still to be had. Meant for registration during static initialization.
void add_thread_local_maker(void (*make)()) noexcept;

// Makes every thread of the task scheduler's pool run prepare_thread_locals as it joins the calling
// thread's arena, and prepares the calling thread. Cheap once done for the thread (until a fork, which
// ends the arenas).
void prepare_pool_thread_locals();

// Whether memory for a new thread's thread-local storage can be had right now. A thread may start on a
// stack the system kept from an ended one, with no new memory, and then end the process when its storage
// is made: the engine's own threads are started only when a block larger than that storage can be had
// (given back at once, it is there for them), and their work is done on the caller's thread otherwise.
bool room_for_a_thread() noexcept;

// Runs `f` on a thread of its own that prepares its thread-local storage first; when no thread can be
// had (memory for it ran out), `f` runs on the caller's thread when its result is asked for.
template <typename F>
auto start_async(F f) -> std::future<std::invoke_result_t<F&>> {
    auto on_thread = [f = std::move(f)]() mutable {
        prepare_thread_locals();
        return f();
    };
    if (room_for_a_thread()) {
        try {
            return std::async(std::launch::async, on_thread);
        } catch (const std::system_error&) {
        }
    }
    return std::async(std::launch::deferred, std::move(on_thread));
}

}  // namespace pelmanor
