// The Transaction class: statements inside the one write transaction, commit and abort.

#include <fmt/format.h>

#include <string>

#include "python/args.h"
#include "python/classes.h"
#include "python/to_value.h"

namespace pelmanor::python {

namespace {

constexpr const char* kTypeName = "pelmanor.Transaction";

// The keys of QueryResult.stats, in the order of StatementResult::counters.
constexpr const char* kCounterKeys[kStatementCounterCount] = {
    "nodes_created",   "nodes_deleted",     "relationships_created", "relationships_deleted",
    "properties_set",  "labels_added",      "labels_removed",        "indexes_added",
    "indexes_removed", "constraints_added", "constraints_removed",
};

// State behind one Python Transaction object. A non-null `tx` means the transaction is open;
// commit, abort, exit and deallocation move it out into `finish`, so a null `tx` is what later
// calls recognise as finished.
struct TransactionState {
    TransactionState(WriterClaim c, std::unique_ptr<EngineTransaction> t)
        : claim(std::move(c)), tx(std::move(t)), creator(calling_thread_serial()) {}
    ObjectLock lock;
    // Declared before `tx`, so an unfinished transaction is rolled back before the claim ends.
    WriterClaim claim;
    // Absent once finished.
    std::unique_ptr<EngineTransaction> tx;
    // Serial of the thread that constructed the state; tx_enter compares the calling thread with
    // it.
    std::uint64_t creator;
};

TransactionState& state_of(PyObject* self) {
    return python::state_of<TransactionState>(self);
}

// Ends the transaction taken out of the state: commits it or rolls it back, then frees the writer.
LinkResult<void> finish(TransactionState& s, std::unique_ptr<EngineTransaction> tx, bool commit) {
    // Only a commit can put an error here; a rollback leaves the default value, which callers read
    // as success.
    LinkResult<void> done;
    if (commit) {
        done = tx->commit();
    } else {
        tx->rollback();
    }
    // The engine transaction is destroyed before the claim ends, so the next writer cannot start
    // while this one still exists. This happens after a failed commit too: the transaction is over
    // either way.
    tx.reset();
    s.claim.end();
    return done;
}

// An absent name means Cypher. The match is exact, so "GQL" in capitals raises the error; an empty
// result means a Python exception is set.
std::optional<Dialect> dialect_of(const std::optional<std::string>& name) {
    if (!name || *name == "cypher") return Dialect::Cypher;
    if (*name == "gql") return Dialect::Gql;
    raise_pelmanor_error(fmt::format("unknown dialect '{}' \u2014 expected 'cypher' or 'gql'", *name));
    return std::nullopt;
}

// Counters that are zero get no key: a statement that created 2 nodes and changed nothing else
// gives {"nodes_created": 2}, and one that changed nothing gives an empty dict. Null is returned
// when the interpreter fails to build an object.
PyRef statistics_dict(const StatementResult& result) {
    PyRef stats(PyDict_New());
    if (!stats) return stats;
    for (int i = 0; i < kStatementCounterCount; ++i) {
        if (result.counters[i] == 0) continue;
        PyRef count(PyLong_FromLongLong(result.counters[i]));
        if (!count || PyDict_SetItemString(stats.get(), kCounterKeys[i], count.get()) < 0) return PyRef();
    }
    return stats;
}

// Converts the arguments first, then runs the statement under the state's lock. A failed statement
// leaves `tx` in place, so the caller can still commit or abort.
PyObject* tx_execute(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"query", "params", "dialect", nullptr};
    PyObject *query_obj = nullptr, *params_obj = nullptr, *dialect_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:execute", const_cast<char**>(names), &query_obj,
                                     &params_obj, &dialect_obj)) {
        return nullptr;
    }
    return bound_call<TransactionState>(self, kTypeName, [&](TransactionState& s) -> PyObject* {
        std::optional<std::string> query = str_arg(query_obj, "query");
        if (!query || !dict_or_none_arg(params_obj, "params")) return nullptr;
        // Two layers of optional: the outer one is empty when the conversion failed, the inner one
        // when no dialect was given.
        auto dialect_name = optional_str_arg(dialect_obj, "dialect");
        if (!dialect_name) return nullptr;

        std::optional<PropertyValue::Map> params;
        // An omitted argument (null) and an explicit None both leave `params` empty, and the
        // engine then gets a null pointer. An empty dict arrives as a pointer to an empty map
        // instead.
        if (params_obj != nullptr && params_obj != Py_None) {
            params = python_to_property_map(params_obj, "params", ValueTarget::Cypher);
            if (!params) return nullptr;
        }
        std::optional<Dialect> dialect = dialect_of(*dialect_name);
        if (!dialect) return nullptr;

        // Taken after the conversions, so a bad argument fails without waiting for the lock. `tx`
        // is tested under the lock because another call may finish the transaction.
        LockGuard guard(s.lock);
        if (!guard.ok()) return nullptr;
        if (!s.tx) return raise_runtime_error("transaction already finished");
        LinkResult<StatementResult> result = s.tx->execute(*query, params ? &*params : nullptr, *dialect);
        if (!result) {
            guard.unlock();
            return raise_link_error(result.error());
        }
        // The counters are read before columns, rows and plan are moved out of the result below.
        PyRef stats = statistics_dict(*result);
        guard.unlock();
        // The interpreter's own failure (MemoryError) is raised as it is.
        if (!stats) return nullptr;
        return new_query_result(std::move(result->columns), std::move(result->rows), std::move(stats),
                                std::move(result->plan));
    });
}

// Works once per transaction: after a commit, an abort or a failed commit it raises "transaction
// already finished".
PyObject* tx_commit(PyObject* self, PyObject*) {
    return bound_call<TransactionState>(self, kTypeName, [&](TransactionState& s) -> PyObject* {
        LockGuard guard(s.lock);
        if (!guard.ok()) return nullptr;
        if (!s.tx) return raise_runtime_error("transaction already finished");
        // `finish` takes the pointer by value, so `s.tx` is already null while the commit runs and
        // stays null if it fails.
        LinkResult<void> done = finish(s, std::move(s.tx), true);
        guard.unlock();
        if (!done) return raise_link_error(done.error());
        Py_RETURN_NONE;
    });
}

// Unlike commit, this may be repeated: on a finished transaction it does nothing and returns None.
PyObject* tx_abort(PyObject* self, PyObject*) {
    return bound_call<TransactionState>(self, kTypeName, [&](TransactionState& s) -> PyObject* {
        LockGuard guard(s.lock);
        if (!guard.ok()) return nullptr;
        if (s.tx) finish(s, std::move(s.tx), false);
        Py_RETURN_NONE;
    });
}

// No lock is needed, since the code here reads only `creator`, which is set at construction.
PyObject* tx_enter(PyObject* self, PyObject*) {
    if (!on_creating_thread(state_of(self).creator, kTypeName)) return nullptr;
    return Py_NewRef(self);
}

// Commits when the with block ended without an exception, rolls back otherwise. A block that
// already called commit or abort leaves `tx` null, so nothing remains to be done here.
PyObject* tx_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* type = nullptr;
    if (!exit_args(args, kwargs, "exc_type", &type)) return nullptr;
    return bound_call<TransactionState>(self, kTypeName, [&](TransactionState& s) -> PyObject* {
        LockGuard guard(s.lock);
        if (!guard.ok()) return nullptr;
        if (s.tx) {
            LinkResult<void> done = finish(s, std::move(s.tx), type == Py_None);
            guard.unlock();
            if (!done) return raise_link_error(done.error());
        }
        // False tells the interpreter not to swallow an exception raised in the block.
        Py_RETURN_FALSE;
    });
}

void tx_dealloc(PyObject* self) {
    if (auto state = take_state<TransactionState>(self)) {
        // Rolled back on whatever thread releases it: the engine's rollback is not tied to the
        // creating thread, and skipping it would keep the writer lock for good. A poisoned lock
        // does not prevent it either.
        if (state->tx) finish(*state, std::move(state->tx), false);
    }
    free_instance(self);
}

PyMethodDef tx_methods[] = {
    {"execute", keywords_method(tx_execute), METH_VARARGS | METH_KEYWORDS,
     "execute($self, query, params=None, dialect=None)\n--\n\n"
     "Execute a query.\n\n"
     "Args:\n"
     "    query: Query string.\n"
     "    params: Optional dict of query parameters (``$name`` in query).\n"
     "    dialect: Optional query language: ``None`` (openCypher, the\n"
     "        default) or ``\"gql\"`` for ISO/IEC 39075 GQL.\n\n"
     "Returns a :class:`QueryResult`."},
    {"commit", tx_commit, METH_NOARGS, "commit($self)\n--\n\nCommit the transaction."},
    {"abort", tx_abort, METH_NOARGS, "abort($self)\n--\n\nAbort the transaction, discarding all changes."},
    {"__enter__", tx_enter, METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__", keywords_method(tx_exit), METH_VARARGS | METH_KEYWORDS,
     "__exit__($self, exc_type, _exc_val, _exc_tb)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kTransactionDoc =
    "An active write transaction.\n\n"
    "Use as a context manager for automatic commit/abort::\n\n"
    "    with db.begin() as tx:\n"
    "        tx.execute(\"CREATE (n:Person {name: 'Alice'})\")\n"
    "        tx.commit()";

PyObject* g_transaction_type = nullptr;

}  // namespace

PyObject* transaction_type() {
    return plain_class_once(g_transaction_type, kTypeName, sizeof(StateObject<TransactionState>),
                            kTransactionDoc, tx_methods, tx_dealloc);
}

// Takes over the claim and the open transaction. If the instance cannot be made, `state` still
// owns both, so they are rolled back and released here before null is returned.
PyObject* new_transaction(WriterClaim claim, std::unique_ptr<EngineTransaction> tx) {
    auto state = std::make_unique<TransactionState>(std::move(claim), std::move(tx));
    PyObject* self = instance_with_state(transaction_type(), state);
    if (self == nullptr) {
        finish(*state, std::move(state->tx), false);
        return nullptr;
    }
    // The claim is fetched from the new object, because the local `state` no longer holds it once
    // the instance exists.
    return attach_claim(self, state_of(self).claim);
}

// Returns a null pointer so that callers can write `return raise_link_error(...)`. With
// `python_error` set, an exception is already pending and must not be replaced; memory exhaustion
// is tested before the general error so that it keeps its own exception type.
std::nullptr_t raise_link_error(const LinkError& error) {
    if (error.python_error) return nullptr;
    if (error.out_of_memory) return raise_memory_error(error.message);
    return raise_pelmanor_error(error.message);
}

}  // namespace pelmanor::python
