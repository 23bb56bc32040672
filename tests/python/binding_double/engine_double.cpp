// A scripted stand-in for the engine behind the binding, for testing the binding's own mechanics:
// object locks, the writer lock and the interpreter lock, thread binding and object lifetimes. It
// stores nothing: every call is recorded as an event, and failures are scripted from Python.
//
// Module `_pelmanor_double`: the pelmanor module's contents plus
//   events()            -> the events recorded since the last call, as a list of str
//   fail(what, message) -> the next call of `what` ("open", "begin", "execute", "checkpoint",
//                          "commit", "durable") fails with `message`; the message "!throw" makes
//                          it throw a C++ exception instead (an internal failure)
//   writer_waiters()    -> how many begin calls are waiting for the writer lock

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/classes.h"

namespace pelmanor::python {

namespace {

// Not recursive: code holding it must not call record(), scripted_failure() or check_alive(),
// which lock it themselves. That is why the DoubleDatabase constructor and destructor record first
// and lock afterwards.
std::mutex g_mutex;  // guards everything below; engine calls may run without the interpreter lock
std::vector<std::string> g_events;
std::map<std::string, std::string> g_failures;
// Addresses are only compared, never dereferenced, so check_alive() can be asked about a database
// that is already gone.
std::set<const void*> g_open_databases;

void record(std::string event) {
    std::lock_guard lock(g_mutex);
    g_events.push_back(std::move(event));
}

// The scripted failure for `what`, consumed.
std::optional<LinkError> scripted_failure(const std::string& what) {
    std::lock_guard lock(g_mutex);
    auto it = g_failures.find(what);
    if (it == g_failures.end()) return std::nullopt;
    LinkError e{it->second};
    // Erased before the throw below, so a "!throw" entry fires once too. Finding and erasing under
    // one lock keeps two threads from consuming the same failure.
    g_failures.erase(it);
    if (e.message == "!throw") throw std::runtime_error("scripted failure of " + what);
    return e;
}

// A writer lock that any thread may release (a transaction may be released on another thread).
class WriterLock {
  public:
    // Waits up to `wait`; false when the lock is still held then.
    bool acquire_for(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_);
        ++waiters_;
        // The wait gives up m_ while it blocks, which lets release() and waiters() in. A free lock
        // is taken without blocking, so waiters() never counts that call.
        const bool got = cv_.wait_for(lock, wait, [&] { return !held_; });
        --waiters_;
        if (got) held_ = true;
        return got;
    }
    void release() {
        {
            std::lock_guard lock(m_);
            held_ = false;
        }
        // One wake-up is enough, since only one waiter can take the lock.
        cv_.notify_one();
    }
    int waiters() {
        std::lock_guard lock(m_);
        return waiters_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    int waiters_ = 0;
};

// Borrowed pointer into the most recently opened database, guarded by g_mutex. That database's
// destructor clears it, and it stays null until another one opens, even if an older one is still
// open.
WriterLock* g_last_writer = nullptr;

// Records a use of a database that was already closed; tests assert this never happens.
void check_alive(const void* db, const char* what) {
    std::lock_guard lock(g_mutex);
    if (!g_open_databases.contains(db)) g_events.push_back(fmt::format("USE AFTER CLOSE: {}", what));
}

class DoubleDatabase;

// Created with the writer lock already held by begin(), and responsible for giving it back exactly
// once, through finish().
class DoubleTransaction final : public EngineTransaction {
  public:
    DoubleTransaction(DoubleDatabase& db, WriterLock& writer) : db_(db), writer_(writer) {}
    ~DoubleTransaction() override {
        // An abandoned transaction rolls back here. After a commit or rollback, finished_ prevents
        // a second release, which could free the lock under its next holder.
        if (!finished_) rollback();
    }

    LinkResult<StatementResult> execute(const std::string& text, const PropertyValue::Map* params,
                                        Dialect dialect) override {
        check_alive(&db_, "execute");
        // Recorded before the failure checks, so a failing statement still shows up in the events.
        // A failure leaves the transaction unfinished, with the writer lock held.
        record(fmt::format("execute {} params={} dialect={}", text,
                           params ? PropertyValue(*params).fmt_debug() : "none",
                           dialect == Dialect::Gql ? "gql" : "cypher"));
        if (auto e = scripted_failure("execute")) return std::unexpected(*e);
        // The text after the prefix becomes the error message: "fail: boom" answers "boom". A
        // scripted failure takes precedence.
        if (text.starts_with("fail: ")) return std::unexpected(LinkError{text.substr(6)});
        StatementResult result;
        result.columns = {"query", "param_count"};
        std::vector<PyRef> row;
        // Creating Python objects needs the interpreter lock, so execute() must be called with it
        // held.
        row.push_back(PyRef(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))));
        // No parameter map gives None, while an empty map gives 0, so a test can tell the two
        // apart.
        row.push_back(params ? PyRef(PyLong_FromSize_t(params->size())) : PyRef::borrow(Py_None));
        result.rows.push_row(std::move(row));
        // Parameters named like a counter set that counter, so tests can drive the statistics.
        static constexpr const char* kKeys[kStatementCounterCount] = {
            "nodes_created",   "nodes_deleted",     "relationships_created", "relationships_deleted",
            "properties_set",  "labels_added",      "labels_removed",        "indexes_added",
            "indexes_removed", "constraints_added", "constraints_removed"};
        if (params) {
            // Position in kKeys is the counter index: {"labels_added": 3} sets counters[5] to 3.
            // Names must stay in counter order, one per counter, because a missing one would be a
            // null pointer here. Values of another kind than Int are ignored.
            for (int i = 0; i < kStatementCounterCount; ++i) {
                auto it = params->find(kKeys[i]);
                if (it != params->end() && it->second.kind() == PropertyKind::Int) {
                    result.counters[i] = it->second.as_int();
                }
            }
        }
        return result;
    }
    // Defined after DoubleDatabase, because it calls mark_dirty() and the class is only declared
    // at this point.
    LinkResult<void> commit() override;
    void rollback() override {
        check_alive(&db_, "rollback");
        record("rollback");
        finish();
    }

  private:
    // Must come last in commit() and rollback(): once the lock is free, a waiting begin() may
    // record its own event, so this transaction's events have to be in the list already.
    void finish() {
        finished_ = true;
        writer_.release();
    }
    DoubleDatabase& db_;
    WriterLock& writer_;
    bool finished_ = false;
};

// The properties a bulk call brought, as the map the engine would store.
PropertyValue as_map(CompactPropsBuilder& properties) {
    properties.finish_order();
    PropertyValue::Map map;
    // If a name occurs more than once, the later entry replaces the earlier one.
    for (const auto& e : properties.entries()) map.insert_or_assign(std::string(e.name), properties.value_of(e));
    return PropertyValue(std::move(map));
}

// Holds the writer lock from begin_bulk() until its destruction; there is no separate commit step.
class DoubleBulkSession final : public EngineBulkSession {
  public:
    DoubleBulkSession(DoubleDatabase& db, WriterLock& writer) : db_(db), writer_(writer) {}
    ~DoubleBulkSession() override {
        record("bulk end");
        writer_.release();
    }
    LinkResult<std::int64_t> create_node(std::span<const std::string_view> labels,
                                         CompactPropsBuilder& properties) override {
        check_alive(&db_, "create_node");
        record(fmt::format("node [{}] {}", fmt::join(labels, ","), as_map(properties).fmt_debug()));
        return next_id_++;
    }
    LinkResult<std::int64_t> create_edge(std::int64_t source, std::int64_t target, std::string_view edge_type,
                                         CompactPropsBuilder& properties) override {
        check_alive(&db_, "create_edge");
        // Ids are handed out from 0 without gaps, so this range test suffices: after two nodes, 0
        // and 1 are valid and 2 fails. A rejected edge leaves no event and uses up no edge id.
        if (source < 0 || source >= next_id_) {
            return std::unexpected(LinkError{fmt::format("source node node#{} not found", source)});
        }
        record(fmt::format("edge {}->{} {} {}", source, target, edge_type, as_map(properties).fmt_debug()));
        return next_edge_++;
    }
    LinkResult<void> create_index(const std::string& name, const std::string& label,
                                  const std::string& property) override {
        record(fmt::format("index {} {} {}", name, label, property));
        return {};
    }
    LinkResult<void> create_edge_index(const std::string& name, const std::string& edge_type,
                                       const std::optional<std::string>& property) override {
        record(fmt::format("edge index {} {} {}", name, edge_type, property.value_or("<none>")));
        return {};
    }
    LinkResult<void> drop_edge_index(const std::string& name) override {
        record(fmt::format("drop edge index {}", name));
        return {};
    }
    LinkResult<void> make_durable() override;

  private:
    DoubleDatabase& db_;
    WriterLock& writer_;
    std::int64_t next_id_ = 0;
    std::int64_t next_edge_ = 0;
};

class DoubleDatabase final : public EngineDatabase {
  public:
    explicit DoubleDatabase(std::string path) {
        record(fmt::format("open {}", path));
        std::lock_guard lock(g_mutex);
        g_open_databases.insert(this);
        g_last_writer = &writer_;
    }
    ~DoubleDatabase() override {
        // Only the event text depends on dirty_; checkpoint() is not called, so a scripted
        // "checkpoint" failure stays pending.
        record(dirty_ ? "close with checkpoint" : "close");
        std::lock_guard lock(g_mutex);
        g_open_databases.erase(this);
        if (g_last_writer == &writer_) g_last_writer = nullptr;
    }
    // Three outcomes: an error, a null pointer when the wait ran out, or a transaction. The
    // scripted failure is tested before the lock is taken, so a failed begin leaves nothing to
    // release.
    LinkResult<std::unique_ptr<EngineTransaction>> begin(std::chrono::milliseconds wait) override {
        if (auto e = scripted_failure("begin")) return std::unexpected(*e);
        if (!writer_.acquire_for(wait)) return std::unique_ptr<EngineTransaction>();
        record("begin");
        return std::make_unique<DoubleTransaction>(*this, writer_);
    }
    LinkResult<std::unique_ptr<EngineBulkSession>> begin_bulk(std::chrono::milliseconds wait) override {
        if (!writer_.acquire_for(wait)) return std::unique_ptr<EngineBulkSession>();
        record("bulk begin");
        // Starting a session is enough to need a checkpoint, even if nothing is then created.
        dirty_ = true;
        return std::make_unique<DoubleBulkSession>(*this, writer_);
    }
    LinkResult<void> checkpoint() override {
        record("checkpoint");
        // A failure returns with dirty_ unchanged, so needs_checkpoint() keeps its answer.
        if (auto e = scripted_failure("checkpoint")) return std::unexpected(*e);
        dirty_ = false;
        return {};
    }
    bool needs_checkpoint() const override { return dirty_; }
    void mark_dirty() { dirty_ = true; }

  private:
    WriterLock writer_;
    bool dirty_ = false;
};

// A scripted failure records "commit" then "rollback", and still marks the database dirty and
// finishes, so the destructor adds no second rollback. With "!throw" the exception leaves before
// finish(), and the destructor rolls back and releases the lock.
LinkResult<void> DoubleTransaction::commit() {
    check_alive(&db_, "commit");
    record("commit");
    auto failure = scripted_failure("commit");
    if (failure) record("rollback");
    db_.mark_dirty();
    finish();
    if (failure) return std::unexpected(*failure);
    return {};
}

LinkResult<void> DoubleBulkSession::make_durable() {
    check_alive(&db_, "make_durable");
    record("durable");
    if (auto e = scripted_failure("durable")) return std::unexpected(*e);
    return {};
}

PyObject* take_events(PyObject*, PyObject*) {
    std::vector<std::string> events;
    {
        std::lock_guard lock(g_mutex);
        // Swapping empties the list in one step and lets the Python objects be built without
        // g_mutex, so threads that record events need not wait for it.
        events.swap(g_events);
    }
    PyRef list(PyList_New(0));
    for (const std::string& e : events) {
        PyRef text = text_to_str(e);
        if (!list || !text || PyList_Append(list.get(), text.get()) < 0) return nullptr;
    }
    return list.release();
}

PyObject* script_failure(PyObject*, PyObject* args) {
    const char* what = nullptr;
    const char* message = nullptr;
    if (!PyArg_ParseTuple(args, "ss:fail", &what, &message)) return nullptr;
    std::lock_guard lock(g_mutex);
    // Copies both strings, which belong to the argument tuple. Scripting the same name again
    // replaces the pending message.
    g_failures[what] = message;
    Py_RETURN_NONE;
}

PyObject* writer_waiters(PyObject*, PyObject*) {
    // Holding g_mutex keeps the database alive during the call, as its destructor needs this mutex
    // before writer_ goes away. The order is g_mutex, then the writer lock's own mutex; WriterLock
    // never takes them the other way round.
    std::lock_guard lock(g_mutex);
    return PyLong_FromLong(g_last_writer ? g_last_writer->waiters() : 0);
}

PyMethodDef kControls[] = {
    {"events", take_events, METH_NOARGS, nullptr},
    {"fail", script_failure, METH_VARARGS, nullptr},
    {"writer_waiters", writer_waiters, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int exec_double(PyObject* module) {
    return PyModule_AddFunctions(module, kControls);
}

// Slots run in order on the same module object: the binding's contents first, then the control
// functions.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_pelmanor_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_double)},
    {0, nullptr},
};

PyModuleDef kDef = {
    PyModuleDef_HEAD_INIT, "_pelmanor_double", nullptr, 0, nullptr, kSlots, nullptr, nullptr, nullptr};

}  // namespace

// Supplies the engine the binding opens. A scripted "open" failure returns before a database
// exists, so no "open" event is recorded.
LinkResult<std::unique_ptr<EngineDatabase>> open_engine_database(const std::string& path) {
    if (auto e = scripted_failure("open")) return std::unexpected(*e);
    return std::make_unique<DoubleDatabase>(path);
}

}  // namespace pelmanor::python

// The import system looks this symbol up by name, so it must stay PyInit_ followed by the module
// name. It returns only the definition; the slots run later, when the module is executed.
PyMODINIT_FUNC PyInit__pelmanor_double() {
    return PyModuleDef_Init(&pelmanor::python::kDef);
}
