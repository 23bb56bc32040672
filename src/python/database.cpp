// The Database class and the module function `open`.

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "python/args.h"
#include "python/classes.h"

namespace pelmanor::python {

namespace {

using SharedRef = std::shared_ptr<DatabaseShared>;

SharedRef shared_of(PyObject* self) {
    return state_of<SharedRef>(self);
}

// How long one wait for the writer lock lasts before the interpreter's signal handlers run.
constexpr std::chrono::milliseconds kWaitSlice{50};

// Waits for the writer lock slice by slice, without the interpreter lock. Between slices the signal
// handlers run, so Ctrl-C (or any handler that raises) ends the wait with its exception and nothing
// held. Null with an exception set on failure.
template <typename Begin>
auto wait_interruptibly(Begin&& begin) -> std::optional<typename decltype(begin(kWaitSlice))::value_type> {
    for (;;) {
        decltype(begin(kWaitSlice)) got = without_interpreter_lock([&] { return begin(kWaitSlice); });
        if (!got) {
            // Memory running out is MemoryError, as everywhere else.
            raise_link_error(got.error());
            return std::nullopt;
        }
        if (*got) return std::move(*got);
        if (PyErr_CheckSignals() != 0) return std::nullopt;
    }
}

PyObject* begin_writer(PyObject* self, bool bulk) {
    SharedRef shared = shared_of(self);
    LockGuard guard(shared->lock);
    if (!guard.ok()) return nullptr;
    if (!shared->db) return raise_runtime_error("database is closed");
    // Checked first: in a forked child the writer may look held by this thread (the parent's).
    if (::getpid() != shared->owner_pid) {
        return raise_pelmanor_error(fmt::format(
            "this Database was opened by process {}: process {} (a forked child) cannot write it; open the "
            "database in the process that uses it",
            shared->owner_pid, ::getpid()));
    }
    // Waiting for a writer lock that this very thread holds would never end.
    if (shared->holder == calling_thread_serial()) {
        return raise_runtime_error(
            "this thread already holds the database's writer: commit or abort its Transaction or "
            "BulkWriter first");
    }
    WriterClaim claim(shared);
    EngineDatabase* db = shared->db.get();
    // The object's lock is not held while waiting, so `flush` and `close` from other threads do
    // not queue behind the wait; `close` refuses while the claim exists, so `db` stays valid.
    guard.unlock();
    if (bulk) {
        auto session = wait_interruptibly([&](auto wait) { return db->begin_bulk(wait); });
        if (!session) return nullptr;
        claim.hold();
        return new_bulk_writer(std::move(claim), std::move(*session));
    }
    auto tx = wait_interruptibly([&](auto wait) { return db->begin(wait); });
    if (!tx) return nullptr;
    claim.hold();
    return new_transaction(std::move(claim), std::move(*tx));
}

PyObject* db_begin(PyObject* self, PyObject*) {
    return guarded([&] { return begin_writer(self, false); });
}

PyObject* db_bulk_writer(PyObject* self, PyObject*) {
    return guarded([&] { return begin_writer(self, true); });
}

PyObject* db_flush(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        SharedRef shared = shared_of(self);
        LockGuard guard(shared->lock);
        if (!guard.ok()) return nullptr;
        if (!shared->db) return raise_runtime_error("database is closed");
        LinkResult<void> done = shared->db->checkpoint();
        guard.unlock();
        if (!done) return raise_link_error(done.error());
        Py_RETURN_NONE;
    });
}

PyObject* close_database(PyObject* self) {
    SharedRef shared = shared_of(self);
    LockGuard guard(shared->lock);
    if (!guard.ok()) return nullptr;
    if (!shared->db) Py_RETURN_NONE;
    if (shared->writers > 0) {
        return raise_runtime_error(
            "cannot close the database while a Transaction or BulkWriter is active: commit or abort it "
            "first");
    }
    LinkResult<void> saved;
    if (shared->db->needs_checkpoint()) saved = shared->db->checkpoint();
    // Bulk-loaded data is in neither the data file nor the log: a close that failed to save it leaves
    // the database open, so that a later close (or flush) with memory to spare saves it.
    if (!saved && shared->db->holds_unsaved_bulk()) {
        guard.unlock();
        return raise_link_error(saved.error());
    }
    // Closed in every other case, also after a failed checkpoint: what was committed is in the log.
    std::unique_ptr<EngineDatabase> db = std::move(shared->db);
    db.reset();
    guard.unlock();
    if (!saved) return raise_pelmanor_error(saved.error().message);
    Py_RETURN_NONE;
}

PyObject* db_close(PyObject* self, PyObject*) {
    return guarded([&] { return close_database(self); });
}

PyObject* db_enter(PyObject* self, PyObject*) {
    return Py_NewRef(self);
}

// Aborts the Transaction and BulkWriter objects the calling thread made on this database and has not
// ended. What an abort raises is added as a note to `exc`; the objects of other threads are left alone.
void abort_own_writers(PyObject* self, PyObject* exc) {
    SharedRef shared = shared_of(self);
    std::vector<PyRef> own;
    for (const auto& w : shared->open_writers) {
        if (w.creator == calling_thread_serial()) own.push_back(PyRef::borrow(w.object));
    }
    for (const PyRef& writer : own) {
        PyRef done(PyObject_CallMethod(writer.get(), "abort", nullptr));
        if (!done) add_note_of_current_error(exc, "aborting an open writer failed");
    }
}

PyObject* db_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    if (!exit_args(args, kwargs, "_exc_type", &type, &value)) return nullptr;
    return guarded([&]() -> PyObject* {
        if (type == Py_None) {
            PyRef closed(close_database(self));
            if (!closed) return nullptr;
            Py_RETURN_FALSE;
        }
        // The block's own exception goes on: what is open is undone, and a close that still fails is
        // told in a note on it instead of replacing it.
        abort_own_writers(self, value);
        PyRef closed(close_database(self));
        if (!closed) add_note_of_current_error(value, "closing the database failed");
        Py_RETURN_FALSE;
    });
}

void db_dealloc(PyObject* self) {
    // The last holder of the shared state closes the engine's database (a Transaction or
    // BulkWriter still open keeps it open until it is released).
    take_state<SharedRef>(self).reset();
    free_instance(self);
}

PyMethodDef db_methods[] = {
    {"begin", db_begin, METH_NOARGS,
     "begin($self)\n--\n\n"
     "Begin a write transaction.\n\n"
     "Only one write transaction may be active at a time; this call blocks\n"
     "until any previous writer commits or aborts.\n\n"
     "Returns a :class:`Transaction` that can be used as a context manager."},
    {"bulk_writer", db_bulk_writer, METH_NOARGS,
     "bulk_writer($self)\n--\n\n"
     "Begin a bulk write session for high-throughput non-transactional writes.\n\n"
     "Returns a :class:`BulkWriter` for creating nodes, edges, and indexes."},
    {"flush", db_flush, METH_NOARGS, "flush($self)\n--\n\nFlush dirty pages to disk."},
    {"close", db_close, METH_NOARGS,
     "close($self)\n--\n\nClose the database.\n\nAll transactions must be committed or aborted before "
     "closing."},
    {"__enter__", db_enter, METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__", keywords_method(db_exit), METH_VARARGS | METH_KEYWORDS,
     "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kDatabaseDoc =
    "An open Pelmanor database.\n\n"
    "Open with :func:`pelmanor.open`.\n"
    "The database must be closed when done, either explicitly via\n"
    ":meth:`close` or by using a ``with`` statement.";

PyObject* g_database_type = nullptr;

PyObject* open_database(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"path", nullptr};
    PyObject* path_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:open", const_cast<char**>(names), &path_obj))
        return nullptr;
    return guarded([&]() -> PyObject* {
        std::optional<std::string> path = path_arg(path_obj, "path");
        if (!path) return nullptr;
        // The operating system would silently cut the path at the first NUL.
        if (path->find('\0') != std::string::npos) {
            PyErr_SetString(PyExc_ValueError, "embedded null character in path");
            return nullptr;
        }
        LinkResult<std::unique_ptr<EngineDatabase>> db = open_engine_database(*path);
        if (!db) return raise_pelmanor_error(db.error().message);
        auto shared = std::make_unique<SharedRef>(std::make_shared<DatabaseShared>());
        (*shared)->db = std::move(*db);
        // On failure `shared` goes out of scope and closes the database again.
        return instance_with_state(database_type(), shared);
    });
}

}  // namespace

PyObject* database_type() {
    return plain_class_once(g_database_type, "pelmanor.Database", sizeof(StateObject<SharedRef>),
                            kDatabaseDoc, db_methods, db_dealloc);
}

PyMethodDef kOpenFunction = {"open", keywords_method(open_database), METH_VARARGS | METH_KEYWORDS,
                             "open(path)\n--\n\n"
                             "Open (or create) a database at the given path.\n\n"
                             "Args:\n"
                             "    path: Path to ``.pmdb`` file: a ``str``, ``bytes`` or any\n"
                             "        path-like object (``pathlib.Path``).\n\n"
                             "Returns a :class:`Database`.\n\n"
                             "Example::\n\n"
                             "    db = pelmanor.open(\"mydb.pmdb\")\n"
                             "    with db.begin() as tx:\n"
                             "        tx.execute(\"CREATE (n:Person {name: 'Alice'})\")\n"
                             "    db.close()"};

}  // namespace pelmanor::python
