#pragma once
// The per-object lock of the Database, Transaction and BulkWriter objects. An internal failure
// (a C++ exception) that escapes while the lock is held poisons it; every later call on the object
// then fails with RuntimeError "lock poisoned".
//
// Holders keep the interpreter lock for as long as they hold this one (a wait for the writer gives
// this one back first), so the interpreter lock orders every access and taking it never has to wait.
// A flag is therefore all it needs, and a call pays no atomic instruction for it: an atomic would also
// wait for every store still in flight, which the creating calls of a bulk load, made once per record,
// would feel.

#include <cxxabi.h>

#include <exception>
#include <new>
#include <string>

#include "python/errors.h"

namespace pelmanor::python {

class ObjectLock {
  public:
    bool poisoned() const noexcept { return poisoned_; }

  private:
    friend class LockGuard;
    bool taken_ = false;
    bool poisoned_ = false;
};

// Holds an ObjectLock for one call. The lock can only be found taken when the same thread re-enters
// the object (through Python code run while it is held); that is refused rather than deadlocking.
class LockGuard {
  public:
    explicit LockGuard(ObjectLock& lock) : lock_(lock), unwinding_(std::uncaught_exceptions()) {
        if (lock_.taken_) {
            raise_runtime_error("object is already in use by this thread");
            return;
        }
        lock_.taken_ = true;
        held_ = true;
        if (lock_.poisoned_) {
            unlock();
            raise_runtime_error("lock poisoned");
        }
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() {
        if (held_ && std::uncaught_exceptions() > unwinding_) lock_.poisoned_ = true;
        unlock();
    }

    // False when the lock could not be taken; a Python exception is then set.
    bool ok() const noexcept { return held_; }
    void unlock() noexcept {
        if (held_) lock_.taken_ = false;
        held_ = false;
    }

  private:
    ObjectLock& lock_;
    int unwinding_;
    bool held_ = false;
};

// Runs a method body; a C++ exception escaping from it becomes the internal-failure exception. The
// unwinding that ends a thread (the interpreter ends a daemon thread that comes back to it while it shuts
// down) is not an exception: it passes on, or the process would be terminated.
template <typename F>
PyObject* guarded(F&& body) {
    try {
        return body();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Running out of memory is the interpreter's own MemoryError, which `except Exception` sees.
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise_internal_error(std::string("internal failure: ") + e.what());
    } catch (...) {
        return raise_internal_error("internal failure");
    }
}

}  // namespace pelmanor::python
