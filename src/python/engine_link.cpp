#include "python/engine_link.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <exception>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <tbb/parallel_invoke.h>

#include "algorithms/catalog/graph_catalog.h"
#include "core/graph/constraint_check.h"
#include "core/storage/database.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "core/util/registry_journal.h"
#include "core/util/thread_locals.h"
#include "cypher/exec/deadline.h"
#include "cypher/plan/column_form.h"
#include "cypher/session/gql_runner.h"
#include "cypher/session/session.h"
#include "python/value_to_python.h"

namespace pelmanor::python {

namespace {

LinkError link_error(const CoreError& e) {
    return LinkError{e.message()};
}

// Runs a call that returns a LinkResult; memory running out fails that call alone with MemoryError. The
// callers are the ones whose work leaves the database as it was, or usable, when an allocation fails in
// it: a bulk record (the graph takes back what it entered), a checkpoint (the next one rewrites the whole
// file).
template <typename F>
auto failing_on_memory(const char* what, F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return std::unexpected(LinkError{std::string("out of memory while ") + what, false, true});
    }
}

// The state the database's transactions and bulk sessions share with it. Bulk writes are not logged,
// so while any of them is not yet in the data file no logged transaction may start: a crash would
// replay that transaction against a graph that lacks what it refers to.
struct DatabaseCore {
    std::unique_ptr<Database> db;
    std::atomic<bool> bulk_pending{false};
    // A bulk session ended, but memory ran out before its load was all in the store: some relationships
    // may still be held by the edge store worker or logged for the lists. The graph stays in the load's
    // modes until the next holder of the writer lock finishes them (settle_bulk_held). Only read and
    // written with the writer lock held.
    bool bulk_unfinished = false;
    // The session grew the lists, which are packed when the modes end.
    bool bulk_grew_adjacency = false;

    // A checkpoint by the holder of the writer mutex.
    CoreResult<void> save_held() {
        auto r = db->checkpoint_locked();
        if (r) bulk_pending = false;
        return r;
    }

    // Ends a bulk load's modes with everything it loaded in the store and in both directions of the
    // lists. Memory running out throws std::bad_alloc with nothing lost or entered twice: what is not
    // stored or folded yet stays held or logged, and the call may be made again.
    void end_bulk_modes_held() {
        Graph& g = db->graph();
        g.end_bulk_modes();
        bulk_unfinished = false;
        if (bulk_grew_adjacency) {
            // Packing only saves room: the lists read the same without it, so it is not retried.
            bulk_grew_adjacency = false;
            try {
                g.compact_adjacency();
            } catch (const std::bad_alloc&) {
            }
        }
    }

    // Run by every holder of the writer lock before it touches the graph: finishes an earlier bulk
    // session's end that memory cut short. The failure is an out-of-memory error; the next call retries.
    LinkResult<void> settle_bulk_held();

    // Whether the graph holds bulk-loaded data that is neither in the data file nor in the log.
    bool holds_unsaved_bulk() const { return bulk_unfinished || bulk_pending; }
};

LinkResult<void> DatabaseCore::settle_bulk_held() {
    if (!bulk_unfinished) return {};
    return failing_on_memory("finishing the load of an earlier BulkWriter; nothing was lost, the next call "
                             "finishes it",
                             [&] {
                                 end_bulk_modes_held();
                                 return LinkResult<void>{};
                             });
}

// Waits up to `wait` for the writer mutex; the lock comes back unowned when it is still taken.
std::unique_lock<WriterLock> wait_for_writer(WriterLock& writer, std::chrono::milliseconds wait) {
    std::unique_lock<WriterLock> lock(writer, std::defer_lock);
    (void)lock.try_lock_for(wait);
    return lock;
}

// The statement's interruption probe: runs the handlers of the signals that arrived since the last look
// (the statement holds the interpreter lock). A handler that raised, KeyboardInterrupt for Ctrl-C by
// default, stops the statement; its exception stays set for the caller.
bool python_signal_probe() noexcept {
    return PyErr_CheckSignals() != 0;
}

// Set while a statement runs on the thread. The probe runs Python signal handlers in the middle of a
// statement; one that starts another statement would overwrite the running one's per-thread state.
thread_local bool t_statement_running = false;

// The conversion of a statement's rows looks at pending signals this often.
constexpr std::size_t kSignalCheckRows = 4096;

LinkError python_failure() {
    return LinkError{"", true};
}

// Rows handed in column form as Python values, row after row. A cell equal to the one above it in its
// column (neighbours in a sorted column often are) takes the same object. False with the Python error set.
class DeferredValue final : public DeferredPyValue {
  public:
    explicit DeferredValue(Value value) : value_(std::move(value)) {}
    PyRef to_python() const override { return value_to_python(value_); }

  private:
    Value value_;
};

bool convert_columns(const ResultColumns& form, PyRows& out) {
    const std::size_t width = form.columns.size();
    out.ends.reserve(form.rows);
    out.values.reserve(form.rows * width);
    std::vector<PyObject*> above(width, nullptr);
    for (std::size_t r = 0; r < form.rows; ++r) {
        if (r % kSignalCheckRows == kSignalCheckRows - 1 && PyErr_CheckSignals() != 0) return false;
        for (std::size_t c = 0; c < width; ++c) {
            const ResultColumn& column = form.columns[c];
            const ResultColumn::Cell cell = column.cells[r];
            // Floats are the same cell when their bits are: 0.0 and -0.0 stay apart.
            const bool same = r > 0 && cell == column.cells[r - 1] &&
                              (cell == ResultColumn::Cell::String ? column.text(r) == column.text(r - 1)
                                                                  : column.words[r] == column.words[r - 1]);
            PyRef value;
            if (same) {
                value = PyRef::borrow(above[c]);
            } else if (cell == ResultColumn::Cell::Null) {
                value = PyRef::borrow(Py_None);
            } else if (cell == ResultColumn::Cell::Integer) {
                value = PyRef(PyLong_FromLongLong(column.words[r]));
            } else if (cell == ResultColumn::Cell::Float) {
                value = PyRef(PyFloat_FromDouble(std::bit_cast<double>(column.words[r])));
            } else if (cell == ResultColumn::Cell::Boolean) {
                value = PyRef::borrow(column.words[r] != 0 ? Py_True : Py_False);
            } else {
                const std::string_view text = column.text(r);
                value = PyRef(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
            }
            if (!value) return false;
            above[c] = value.get();
            out.values.push_back(std::move(value));
        }
        out.end_row();
    }
    return true;
}

class Transaction final : public EngineTransaction {
  public:
    Transaction(std::shared_ptr<DatabaseCore> core, std::unique_ptr<WriteTransaction> tx)
        : core_(std::move(core)), tx_(std::move(tx)) {}

    LinkResult<StatementResult> execute(const std::string& text, const PropertyValue::Map* params,
                                        Dialect dialect) override {
        if (t_statement_running) {
            return std::unexpected(LinkError{
                "a statement is already running on this thread (a signal handler may not run another one)"});
        }
        t_statement_running = true;
        struct Running {
            ~Running() { t_statement_running = false; }
        } running;
        // The session undoes a statement that fails inside the engine; this mark (and the registry journal's
        // frame) also covers what fails after it: an interruption some construct swallowed, and the conversion of the rows.
        const WriteTransaction::StatementMark mark = tx_->mark_statement();
        RegistryJournalFrame registries;
        std::optional<LinkResult<StatementResult>> out;
        try {
            out.emplace(run_and_convert(text, params, dialect));
        } catch (const std::bad_alloc&) {
            out.reset();
        }
        if (!out) out.emplace(std::unexpected(LinkError{kQueryOutOfMemoryMessage, false, true}));
        // The last look at the signals, before the statement reports success: one that arrived while the
        // statement ran code that does not look for it (a procedure, an algorithm's write-back, a row
        // generator, the last rows' conversion) ends it here. Its handler's exception is the statement's
        // failure, and the statement is undone like any other failed one, rather than the exception being
        // raised after the call with the writes kept.
        if (*out && PyErr_CheckSignals() != 0) out.emplace(std::unexpected(python_failure()));
        if (!*out) {
            tx_->rollback_to(mark);
        } else {
            registries.keep();
        }
        return std::move(*out);
    }

    LinkResult<void> commit() override {
        // A transaction inherited by a forked child would append to the parent's log.
        if (auto owner = core_->db->check_owner(); !owner) {
            rollback();
            return std::unexpected(link_error(owner.error()));
        }
        std::optional<CoreResult<HybridTimestamp>> done;
        try {
            done.emplace(tx_->commit());
        } catch (const std::bad_alloc&) {
            done.reset();
        }
        // Memory that ran out before the commit was published leaves the transaction unfinished: the
        // drop below rolls it back. After that point it is in the log and stays.
        const bool published = tx_->finished();
        tx_.reset();
        if (!done) {
            return std::unexpected(LinkError{published ? "out of memory after the commit was logged; it may not "
                                                         "be durable yet"
                                                       : "out of memory while committing; the transaction was "
                                                         "rolled back",
                                             false, true});
        }
        if (!*done) return std::unexpected(link_error(done->error()));
        return {};
    }

    void rollback() override {
        tx_->abort();
        tx_.reset();
    }

  private:
    LinkResult<StatementResult> run_and_convert(const std::string& text, const PropertyValue::Map* params,
                                                Dialect dialect) {
        CypherResult<ResultSet> rs = [&] {
            const InterruptScope interruption(&python_signal_probe);
            CypherResult<ResultSet> done = [&] {
                Bindings bindings;
                if (params != nullptr) {
                    for (const auto& [name, value] : *params)
                        bindings.insert_or_assign(name, parameter_value(value));
                }
                if (dialect == Dialect::Gql) return run_gql_program(*tx_, text, bindings);
                // The rows are converted below, cell by cell: a Cypher statement may hand them in columns.
                const ColumnFormScope columns_welcome;
                if (params == nullptr) return run_query(*tx_, text);
                return run_query_with_params(*tx_, text, bindings);
            }();
            // Interrupted is failed, even when some construct of the statement swallowed the failure.
            if (interruption.stopped() && PyErr_Occurred() != nullptr) return CypherResult<ResultSet>(
                cypher_fail(CypherError::runtime(kQueryInterruptedMessage)));
            return done;
        }();
        if (!rs) {
            if (PyErr_Occurred() != nullptr) return std::unexpected(python_failure());
            const bool exhausted = rs.error().kind_number() == kCypherRuntimeKind &&
                                   rs.error().message() == kQueryOutOfMemoryMessage;
            return std::unexpected(
                LinkError{exhausted ? rs.error().message() : rs.error().to_string(), false, exhausted});
        }

        StatementResult out;
        out.columns = std::move(rs->columns);
        if (rs->plan) out.plan = std::make_unique<DeferredValue>(std::move(*rs->plan));
        if (rs->column_form) {
            if (!convert_columns(*rs->column_form, out.rows)) return std::unexpected(python_failure());
            for (std::size_t i = 0; i < kStatCounterCount; ++i)
                out.counters[i] = static_cast<std::int64_t>(rs->statistics.counters[i]);
            return out;
        }
        out.rows.ends.reserve(rs->rows.size());
        out.rows.values.reserve(rs->rows.size() * out.columns.size());
        for (auto& row : rs->rows) {
            if (out.rows.size() % kSignalCheckRows == kSignalCheckRows - 1 && PyErr_CheckSignals() != 0)
                return std::unexpected(python_failure());
            for (const Value& v : row) {
                PyRef obj = value_to_python(v);
                if (!obj) return std::unexpected(python_failure());
                out.rows.values.push_back(std::move(obj));
            }
            out.rows.end_row();
        }
        for (std::size_t i = 0; i < kStatCounterCount; ++i) {
            out.counters[i] = static_cast<std::int64_t>(rs->statistics.counters[i]);
        }
        return out;
    }

    std::shared_ptr<DatabaseCore> core_;
    std::unique_ptr<WriteTransaction> tx_;
};

class BulkSession final : public EngineBulkSession {
  public:
    BulkSession(std::shared_ptr<DatabaseCore> core, std::unique_lock<WriterLock> writer)
        : core_(std::move(core)),
          writer_(std::move(writer)),
          graph_(core_->db->graph()) {
        // New edges' adjacency is logged and built at once when the session ends (or when something in
        // it reads the lists first).
        graph_.defer_adjacency(true);
        // Checked edges are entered into the maps on a thread of their own.
        graph_.store_edges_on_worker(true);
    }

    // Never throws: what memory does not allow here is left to the next holder of the writer lock.
    ~BulkSession() override {
        // The held relationships are stored, the logged entries folded and the lists the session grew
        // packed into dense adjacency while the writer lock is still held.
        core_->bulk_unfinished = true;
        core_->bulk_grew_adjacency = core_->bulk_grew_adjacency || grew_adjacency_;
        // Ended without being made durable: what it wrote stays in the graph (the session undoes
        // nothing), so it is saved now; when that fails, the next transaction, bulk writer, flush or
        // close saves it before anything else.
        if (wrote_) core_->bulk_pending = true;
        try {
            if (core_->settle_bulk_held() && core_->bulk_pending) (void)core_->save_held();
        } catch (const std::exception&) {
            // A failed save is the next one's to retry, whatever it failed on.
        }
    }

    LinkResult<std::int64_t> create_node(std::span<const std::string_view> labels,
                                         CompactPropsBuilder& properties) override {
        if (auto ok = edge_stores_told(); !ok) return std::unexpected(std::move(ok.error()));
        wrote_ = true;
        return failing_on_memory("creating a node; it was not created", [&]() -> LinkResult<std::int64_t> {
            auto id = graph_.create_node_built(labels, properties, checks());
            if (!id) return std::unexpected(link_error(id.error()));
            return static_cast<std::int64_t>(*id);
        });
    }

    LinkResult<std::int64_t> create_edge(std::int64_t source, std::int64_t target, std::string_view edge_type,
                                         CompactPropsBuilder& properties) override {
        if (auto ok = edge_stores_told(); !ok) return std::unexpected(std::move(ok.error()));
        wrote_ = true;
        grew_adjacency_ = true;
        return failing_on_memory("creating a relationship; it was not created",
                                 [&]() -> LinkResult<std::int64_t> {
                                     auto id = graph_.create_edge_built(static_cast<NodeId>(source),
                                                                        static_cast<NodeId>(target), edge_type,
                                                                        properties, checks());
                                     if (!id) return std::unexpected(link_error(id.error()));
                                     return static_cast<std::int64_t>(*id);
                                 });
    }

    // An index whose build ran out of memory is dropped again, so none is left half filled.
    LinkResult<void> create_index(const std::string& name, const std::string& label,
                                  const std::string& property) override {
        if (auto ok = edges_stored(); !ok) return ok;
        wrote_ = true;
        auto done = failing_on_memory("building the index; it was not created",
                                      [&] { return wrap(graph_.create_index(name, label, property)); });
        if (!done && done.error().out_of_memory) (void)graph_.drop_index(name);
        return done;
    }

    LinkResult<void> create_edge_index(const std::string& name, const std::string& edge_type,
                                       const std::optional<std::string>& property) override {
        if (auto ok = edges_stored(); !ok) return ok;
        wrote_ = true;
        std::optional<std::string_view> key;
        if (property) key = *property;
        auto done = failing_on_memory("building the index; it was not created",
                                      [&] { return wrap(graph_.create_edge_index(name, edge_type, key)); });
        if (!done && done.error().out_of_memory) (void)graph_.drop_edge_index(name);
        return done;
    }

    LinkResult<void> drop_edge_index(const std::string& name) override {
        if (auto ok = edges_stored(); !ok) return ok;
        wrote_ = true;
        return wrap(graph_.drop_edge_index(name));
    }

    // Memory running out fails the call and leaves the session open, its writes in the graph: the
    // checkpoint is retried in full, and the adjacency packing replaces its lists only once it has built
    // the new ones.
    LinkResult<void> make_durable() override {
        if (auto ok = edge_stores_told(); !ok) return ok;
        return failing_on_memory("saving the bulk writer's data; nothing was lost, commit again to retry",
                                 [&] { return save_and_pack(); });
    }

  private:
    // The constraints of the database are kept by every record the session creates: each is checked
    // before it is written, as nothing the session writes can be taken back. A database without
    // constraints pays nothing for it. (No constraint can be made or dropped while the session holds the
    // writer lock.)
    ConstraintPrecheck* checks() {
        if (graph_.constraints().empty()) return nullptr;
        if (!precheck_) precheck_ = std::make_unique<ConstraintPrecheck>(graph_, [this] { graph_.drain_edge_stores(); });
        return precheck_.get();
    }

    // Relationships the edge store worker could not store for want of memory are held and stored by a
    // later call: the first call after the failure tells of it and does nothing else.
    LinkResult<void> edge_stores_told() {
        if (!graph_.take_edge_store_failure()) return {};
        return std::unexpected(LinkError{
            "out of memory while storing bulk-loaded relationships; none was lost, the next call stores them "
            "again",
            false, true});
    }

    // Waits for the edge store worker (which the index calls do as well): memory running out here, while
    // held edges are stored, fails the call before it changes anything.
    LinkResult<void> edges_stored() {
        if (auto ok = edge_stores_told(); !ok) return ok;
        return failing_on_memory("storing bulk-loaded relationships; none was lost, the next call stores them again",
                                 [&] {
                                     graph_.drain_edge_stores();
                                     return LinkResult<void>{};
                                 });
    }

    LinkResult<void> save_and_pack() {
        if (!wrote_ && !core_->bulk_pending) return {};
        // The adjacency log is folded while the data file is written: the file holds the records alone,
        // which the fold leaves alone, and the writing holds only the pages in flight, so the two peaks
        // hardly add up.
        CoreResult<void> saved;
        // Both halves below wait for the edge store worker; once it is idle here, neither of them hands
        // it anything, so the two may wait side by side.
        graph_.drain_edge_stores();
        if (grew_adjacency_) {
            // Neither half may throw through the pool: a task that throws cancels its siblings' parallel
            // work, which would then stop part way without a word (a fold that skips the lists, pages
            // written unfilled). Each half's failure is kept and thrown once both are done.
            std::exception_ptr packing_failed;
            std::exception_ptr saving_failed;
            tbb::parallel_invoke(
                [&] {
                    try {
                        graph_.compact_adjacency();
                    } catch (...) {
                        packing_failed = std::current_exception();
                    }
                },
                [&] {
                    try {
                        saved = core_->save_held();
                    } catch (...) {
                        saving_failed = std::current_exception();
                    }
                });
            if (saving_failed) std::rethrow_exception(saving_failed);
            if (packing_failed) std::rethrow_exception(packing_failed);
        } else {
            saved = core_->save_held();
        }
        if (!saved) return std::unexpected(link_error(saved.error()));
        wrote_ = false;
        return {};
    }

    static LinkResult<void> wrap(CoreResult<void> r) {
        if (!r) return std::unexpected(link_error(r.error()));
        return {};
    }

    std::shared_ptr<DatabaseCore> core_;
    std::unique_lock<WriterLock> writer_;
    Graph& graph_;
    // Made at the first record that has constraints to keep.
    std::unique_ptr<ConstraintPrecheck> precheck_;
    bool wrote_ = false;
    bool grew_adjacency_ = false;
};

class OpenDatabase final : public EngineDatabase {
  public:
    explicit OpenDatabase(std::unique_ptr<Database> db) : core_(std::make_shared<DatabaseCore>()) {
        core_->db = std::move(db);
    }

    // Never throws. A close that could not save bulk-loaded data says so on stderr (the caller's close
    // reports it and keeps the database open; this is the drop of last resort).
    ~OpenDatabase() override {
        // The graph catalog's entries of this database go with it.
        try {
            catalog_release_database(core_->db->shared_state().serial);
        } catch (const std::exception&) {
        }
        bool saved = true;
        if (core_->db->owned_by_this_process() && core_->holds_unsaved_bulk()) {
            try {
                saved = checkpoint().has_value();
            } catch (const std::exception&) {
                saved = false;
            }
        }
        if (!saved) {
            std::fputs("pelmanor: the database was dropped without its last save; data loaded by a BulkWriter "
                       "since the save before it is not in the file\n",
                       stderr);
        }
        core_->db->close();
    }

    LinkResult<std::unique_ptr<EngineTransaction>> begin(std::chrono::milliseconds wait) override {
        if (auto owner = core_->db->check_owner(); !owner) return std::unexpected(link_error(owner.error()));
        prepare_pool_thread_locals();
        SharedGraphState& state = core_->db->shared_state();
        auto writer = wait_for_writer(state.writer_mutex, wait);
        if (!writer.owns_lock()) return std::unique_ptr<EngineTransaction>();
        if (auto settled = core_->settle_bulk_held(); !settled) return std::unexpected(std::move(settled.error()));
        auto tx = WriteTransaction::begin_locked(state, std::move(writer));
        if (core_->bulk_pending) {
            if (auto r = core_->save_held(); !r) {
                tx->abort();
                return std::unexpected(LinkError{
                    "the data of an earlier BulkWriter is not saved yet, and saving it failed (a "
                    "transaction may not begin before it is saved; the next begin tries again): " +
                    r.error().message()});
            }
        }
        return std::unique_ptr<EngineTransaction>(new Transaction(core_, std::move(tx)));
    }

    LinkResult<std::unique_ptr<EngineBulkSession>> begin_bulk(std::chrono::milliseconds wait) override {
        if (auto owner = core_->db->check_owner(); !owner) return std::unexpected(link_error(owner.error()));
        prepare_pool_thread_locals();
        auto writer = wait_for_writer(core_->db->shared_state().writer_mutex, wait);
        if (!writer.owns_lock()) return std::unique_ptr<EngineBulkSession>();
        if (auto settled = core_->settle_bulk_held(); !settled) return std::unexpected(std::move(settled.error()));
        return std::unique_ptr<EngineBulkSession>(new BulkSession(core_, std::move(writer)));
    }

    LinkResult<void> checkpoint() override {
        // The checkpoint needs the writer lock; waiting for it here, with the interpreter lock held,
        // could wait for a transaction that can never finish.
        prepare_pool_thread_locals();
        std::unique_lock<WriterLock> writer(core_->db->shared_state().writer_mutex, std::try_to_lock);
        if (!writer.owns_lock()) {
            return std::unexpected(LinkError{
                "cannot flush while a Transaction or BulkWriter is active: commit or abort it first"});
        }
        return failing_on_memory("saving the database; nothing was lost, and the next save writes the whole file",
                                 [&]() -> LinkResult<void> {
                                     if (auto settled = core_->settle_bulk_held(); !settled) return settled;
                                     if (auto r = core_->save_held(); !r) return std::unexpected(link_error(r.error()));
                                     return {};
                                 });
    }

    // Only the process that opened the database writes it (a forked child's copy is not writable).
    bool needs_checkpoint() const override {
        return core_->db->owned_by_this_process() && (core_->holds_unsaved_bulk() || core_->db->has_unsaved_changes());
    }

    bool holds_unsaved_bulk() const override {
        return core_->db->owned_by_this_process() && core_->holds_unsaved_bulk();
    }

  private:
    std::shared_ptr<DatabaseCore> core_;
};

}  // namespace

LinkResult<std::unique_ptr<EngineDatabase>> open_engine_database(const std::string& path) {
    auto db = Database::open(path);
    if (!db) return std::unexpected(link_error(db.error()));
    return std::unique_ptr<EngineDatabase>(new OpenDatabase(std::move(*db)));
}

}  // namespace pelmanor::python
