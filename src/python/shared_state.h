#pragma once
// State shared between a Database object and the Transaction and BulkWriter objects it creates.
// They refer to it through shared pointers, so it lives as long as any of them: releasing the
// Database object while a Transaction is open keeps the engine's database open until the
// Transaction is released too, and nothing is ever used after it was freed.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "python/engine_link.h"
#include "python/object_lock.h"

namespace pelmanor::python {

// A number for the calling thread that no other thread of the process ever gets. A std::thread::id is
// handed to a new thread once its own thread has ended, so a Transaction kept past the end of the thread
// that began it would otherwise pass for one of the new thread's.
inline std::uint64_t calling_thread_serial() noexcept {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t mine = next.fetch_add(1, std::memory_order_relaxed);
    return mine;
}

// True once the interpreter has begun to shut down.
inline bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Never returns: the calling thread sleeps until the process ends.
[[noreturn]] inline void park_thread_for_good() noexcept {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

struct DatabaseShared {
    // The Database object's lock, over `db`.
    ObjectLock lock;
    // The open database; absent once closed. Dropping it closes the engine's database.
    std::unique_ptr<EngineDatabase> db;
    // Transactions and bulk sessions that hold the writer lock or are waiting for it. `close`
    // refuses while there is one. Read and written only with the interpreter lock held.
    int writers = 0;
    // The thread whose Transaction or BulkWriter holds the writer lock, while one does.
    std::optional<std::uint64_t> holder;
    // The process that opened the database; a forked child's copy may not write it.
    pid_t owner_pid = ::getpid();
    // The Transaction and BulkWriter objects that hold a claim (borrowed: a claim ends before its object
    // is freed), with the thread that made each. Read and written only with the interpreter lock held.
    struct OpenWriter {
        PyObject* object;
        std::uint64_t creator;
    };
    std::vector<OpenWriter> open_writers;
};

// A count in DatabaseShared::writers, taken when `begin` or `bulk_writer` starts and given back
// when the Transaction or BulkWriter ends (or the begin fails). Only used with the interpreter
// lock held.
class WriterClaim {
  public:
    explicit WriterClaim(std::shared_ptr<DatabaseShared> shared) : shared_(std::move(shared)) {
        ++shared_->writers;
    }
    WriterClaim(WriterClaim&& o) noexcept
        : shared_(std::move(o.shared_)),
          active_(std::exchange(o.active_, false)),
          holding_(std::exchange(o.holding_, false)),
          owner_(std::exchange(o.owner_, nullptr)) {}
    WriterClaim(const WriterClaim&) = delete;
    WriterClaim& operator=(const WriterClaim&) = delete;
    WriterClaim& operator=(WriterClaim&&) = delete;
    ~WriterClaim() { end(); }

    // The calling thread now holds the writer lock.
    void hold() {
        holding_ = true;
        shared_->holder = calling_thread_serial();
    }
    // The Transaction or BulkWriter object made by the calling thread that the claim now belongs to;
    // listed in DatabaseShared::open_writers until the claim ends. False when memory ran out.
    bool attach(PyObject* owner) noexcept {
        try {
            shared_->open_writers.push_back({owner, calling_thread_serial()});
        } catch (const std::bad_alloc&) {
            return false;
        }
        owner_ = owner;
        return true;
    }
    void end() noexcept {
        if (!active_) return;
        active_ = false;
        --shared_->writers;
        if (holding_) shared_->holder.reset();
        holding_ = false;
        if (owner_ != nullptr) {
            std::erase_if(shared_->open_writers, [&](const auto& w) { return w.object == owner_; });
            owner_ = nullptr;
        }
    }

  private:
    std::shared_ptr<DatabaseShared> shared_;
    bool active_ = true;
    bool holding_ = false;
    PyObject* owner_ = nullptr;
};

// Runs `wait()` without the interpreter lock and takes the lock back. A daemon thread whose wait ends
// while the interpreter shuts down is parked for good instead (the process is about to end): taking the
// lock back then makes the interpreter end the thread by unwinding its stack, and an unwinding that meets
// a destructor or a noexcept frame on its way terminates the whole process.
// Also when `wait` throws, the lock is taken back before the exception goes on.
inline void take_interpreter_lock_back(PyThreadState* state) {
    if (interpreter_finalizing()) park_thread_for_good();
    PyEval_RestoreThread(state);
}

template <typename Wait>
auto without_interpreter_lock(Wait&& wait) -> decltype(wait()) {
    PyThreadState* state = PyEval_SaveThread();
    auto got = [&] {
        try {
            return wait();
        } catch (...) {
            take_interpreter_lock_back(state);
            throw;
        }
    }();
    take_interpreter_lock_back(state);
    return got;
}

// False, with RuntimeError set, when called from a thread other than `creator`. Transaction and
// BulkWriter objects belong to the thread that created them; misuse is an ordinary error that
// `except Exception` sees, so it does not end the calling thread.
inline bool on_creating_thread(std::uint64_t creator, const char* type_name) {
    if (calling_thread_serial() == creator) return true;
    const std::string message = std::string(type_name) + " may be used only by the thread that created it";
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
    return false;
}

}  // namespace pelmanor::python
