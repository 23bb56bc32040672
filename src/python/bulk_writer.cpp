// The BulkWriter class: direct writes into the in-memory graph under the writer lock.

#include <array>
#include <optional>
#include <string>

#include "python/args.h"
#include "python/classes.h"
#include "python/to_value.h"

namespace pelmanor::python {

namespace {

constexpr const char* kTypeName = "pelmanor.BulkWriter";

PyCFunction fastcall_method(PyObject* (*f)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

struct BulkWriterState {
    BulkWriterState(WriterClaim c, std::unique_ptr<EngineBulkSession> s)
        : claim(std::move(c)), session(std::move(s)), creator(std::this_thread::get_id()) {}
    ObjectLock lock;
    // Declared before `session`, so the writer lock is released before the claim ends.
    WriterClaim claim;
    // Absent once finished.
    std::unique_ptr<EngineBulkSession> session;
    std::thread::id creator;
    // Ended by `abort`: a `with` block that aborted the writer itself leaves quietly.
    bool aborted = false;
    // The properties of the call being made, encoded; kept so that its memory serves every call.
    CompactPropsBuilder properties;
};

BulkWriterState& state_of(PyObject* self) {
    return python::state_of<BulkWriterState>(self);
}

// Releases the writer lock held by the session.
void end_session(BulkWriterState& s) {
    s.session.reset();
    s.claim.end();
}

// Encodes the properties argument into the writer's builder; false with an exception set.
bool properties_arg(PyObject* obj, CompactPropsBuilder& out) {
    if (!dict_or_none_arg(obj, "properties")) return false;
    if (obj == nullptr || obj == Py_None) {
        out.clear();
        return true;
    }
    return python_to_property_block(obj, "properties", out);
}

// Runs one graph operation after the arguments were checked and converted: takes the lock, refuses
// a finished writer, and turns the operation's error into PelmanorError.
template <typename Op>
PyObject* with_session(BulkWriterState& s, Op&& op) {
    LockGuard guard(s.lock);
    if (!guard.ok()) return nullptr;
    if (!s.session) return raise_runtime_error("bulk writer already finished");
    auto result = op(*s.session);
    guard.unlock();
    if (!result) return raise_pelmanor_error(result.error().message);
    if constexpr (std::is_same_v<decltype(result), LinkResult<void>>) {
        Py_RETURN_NONE;
    } else {
        return PyLong_FromLongLong(*result);
    }
}

#define PELMANOR_PARSE(format, ...)                                                                 \
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), __VA_ARGS__)) \
        return nullptr;

// The two creating calls run once per loaded record, so they take their arguments as the interpreter
// passes them (no tuple is made): positional arguments are read straight off the stack, and only a call
// with keywords or a wrong count goes through the tuple-and-dict parser, which also words the errors.
struct StackArgs {
    PyRef tuple;
    PyRef dict;
};

std::optional<StackArgs> as_tuple_and_dict(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    StackArgs out{PyRef(PyTuple_New(nargs)), PyRef()};
    if (!out.tuple) return std::nullopt;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(out.tuple.get(), i, Py_NewRef(args[i]));
    if (kwnames != nullptr) {
        out.dict = PyRef(PyDict_New());
        if (!out.dict) return std::nullopt;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
            if (PyDict_SetItem(out.dict.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) != 0) {
                return std::nullopt;
            }
        }
    }
    return out;
}

// Fills `out` from a plain positional call of `required` to `names`-count arguments; otherwise parses
// the call with the format. False with an exception set when the arguments do not fit.
template <std::size_t N>
bool stack_args(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::size_t required,
                const char* format, const char* const (&names)[N], std::array<PyObject*, N - 1>& out) {
    const std::size_t given = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
    if (kwnames == nullptr && given >= required && given <= N - 1) {
        for (std::size_t i = 0; i < given; ++i) out[i] = args[i];
        return true;
    }
    auto packed = as_tuple_and_dict(args, static_cast<Py_ssize_t>(given), kwnames);
    if (!packed) return false;
    PyObject** targets[N - 1];
    for (std::size_t i = 0; i + 1 < N; ++i) targets[i] = &out[i];
    static_assert(N == 3 || N == 5, "create_node and create_edge only");
    if constexpr (N == 3) {
        return PyArg_ParseTupleAndKeywords(packed->tuple.get(), packed->dict.get(), format,
                                           const_cast<char**>(names), targets[0], targets[1]) != 0;
    } else {
        return PyArg_ParseTupleAndKeywords(packed->tuple.get(), packed->dict.get(), format,
                                           const_cast<char**>(names), targets[0], targets[1], targets[2],
                                           targets[3]) != 0;
    }
}

PyObject* bw_create_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"labels", "properties", nullptr};
    std::array<PyObject*, 2> given{};
    if (!stack_args(args, nargs, kwnames, 1, "O|O:create_node", names, given)) return nullptr;
    PyObject *labels_obj = given[0], *props_obj = given[1];
    return bound_call<BulkWriterState>(self, kTypeName, [&](BulkWriterState& s) -> PyObject* {
        LabelsArg labels;
        if (!labels_arg(labels_obj, "labels", labels)) return nullptr;
        if (!properties_arg(props_obj, s.properties)) return nullptr;
        return with_session(
            s, [&](EngineBulkSession& session) { return session.create_node(labels.names, s.properties); });
    });
}

PyObject* bw_create_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"source", "target", "edge_type", "properties", nullptr};
    std::array<PyObject*, 4> given{};
    if (!stack_args(args, nargs, kwnames, 3, "OOO|O:create_edge", names, given)) return nullptr;
    PyObject *source_obj = given[0], *target_obj = given[1], *type_obj = given[2], *props_obj = given[3];
    return bound_call<BulkWriterState>(self, kTypeName, [&](BulkWriterState& s) -> PyObject* {
        auto source = int64_arg(source_obj, "source");
        if (!source) return nullptr;
        auto target = int64_arg(target_obj, "target");
        if (!target) return nullptr;
        auto edge_type = str_view_arg(type_obj, "edge_type");
        if (!edge_type) return nullptr;
        if (!properties_arg(props_obj, s.properties)) return nullptr;
        return with_session(s, [&](EngineBulkSession& session) {
            return session.create_edge(*source, *target, *edge_type, s.properties);
        });
    });
}

PyObject* bw_create_index(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"name", "label", "property", nullptr};
    PyObject *name_obj = nullptr, *label_obj = nullptr, *prop_obj = nullptr;
    PELMANOR_PARSE("OOO:create_index", &name_obj, &label_obj, &prop_obj)
    return bound_call<BulkWriterState>(self, kTypeName, [&](BulkWriterState& s) -> PyObject* {
        auto name = str_arg(name_obj, "name");
        if (!name) return nullptr;
        auto label = str_arg(label_obj, "label");
        if (!label) return nullptr;
        auto property = str_arg(prop_obj, "property");
        if (!property) return nullptr;
        return with_session(
            s, [&](EngineBulkSession& session) { return session.create_index(*name, *label, *property); });
    });
}

PyObject* bw_create_edge_index(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"name", "edge_type", "property", nullptr};
    PyObject *name_obj = nullptr, *type_obj = nullptr, *prop_obj = nullptr;
    PELMANOR_PARSE("OO|O:create_edge_index", &name_obj, &type_obj, &prop_obj)
    return bound_call<BulkWriterState>(self, kTypeName, [&](BulkWriterState& s) -> PyObject* {
        auto name = str_arg(name_obj, "name");
        if (!name) return nullptr;
        auto edge_type = str_arg(type_obj, "edge_type");
        if (!edge_type) return nullptr;
        auto property = optional_str_arg(prop_obj, "property");
        if (!property) return nullptr;
        return with_session(s, [&](EngineBulkSession& session) {
            return session.create_edge_index(*name, *edge_type, *property);
        });
    });
}

PyObject* bw_drop_edge_index(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"name", nullptr};
    PyObject* name_obj = nullptr;
    PELMANOR_PARSE("O:drop_edge_index", &name_obj)
    return bound_call<BulkWriterState>(self, kTypeName, [&](BulkWriterState& s) -> PyObject* {
        auto name = str_arg(name_obj, "name");
        if (!name) return nullptr;
        return with_session(s, [&](EngineBulkSession& session) { return session.drop_edge_index(*name); });
    });
}

#undef PELMANOR_PARSE

enum class End { Commit, Abort, Exit };

// Ends the session. Committing first makes its writes durable, so no logged transaction that
// follows can depend on data a crash would lose; when that fails the session stays open. `Exit`
// commits, but leaves a writer that was aborted alone.
PyObject* end_writer(BulkWriterState& s, End how) {
    LockGuard guard(s.lock);
    if (!guard.ok()) return nullptr;
    bool commit = how != End::Abort;
    if (!s.session) {
        if (how == End::Commit || (how == End::Exit && !s.aborted)) {
            return raise_runtime_error("bulk writer already finished");
        }
        Py_RETURN_NONE;
    }
    s.aborted = !commit;
    if (commit) {
        LinkResult<void> saved = s.session->make_durable();
        if (!saved) {
            guard.unlock();
            return raise_pelmanor_error(saved.error().message);
        }
    }
    end_session(s);
    Py_RETURN_NONE;
}

PyObject* bw_commit(PyObject* self, PyObject*) {
    return bound_call<BulkWriterState>(
        self, kTypeName, [&](BulkWriterState& s) -> PyObject* { return end_writer(s, End::Commit); });
}

PyObject* bw_abort(PyObject* self, PyObject*) {
    return bound_call<BulkWriterState>(
        self, kTypeName, [&](BulkWriterState& s) -> PyObject* { return end_writer(s, End::Abort); });
}

PyObject* bw_enter(PyObject* self, PyObject*) {
    if (!on_creating_thread(state_of(self).creator, kTypeName)) return nullptr;
    return Py_NewRef(self);
}

PyObject* bw_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* type = nullptr;
    if (!exit_args(args, kwargs, "exc_type", &type)) return nullptr;
    return bound_call<BulkWriterState>(self, kTypeName, [&](BulkWriterState& s) -> PyObject* {
        PyRef ended(end_writer(s, type == Py_None ? End::Exit : End::Abort));
        if (!ended) return nullptr;
        Py_RETURN_FALSE;
    });
}

void bw_dealloc(PyObject* self) {
    // Released on whatever thread drops the object, also when its lock is poisoned.
    if (auto state = take_state<BulkWriterState>(self)) end_session(*state);
    free_instance(self);
}

PyMethodDef bw_methods[] = {
    {"create_node", fastcall_method(bw_create_node), METH_FASTCALL | METH_KEYWORDS,
     "create_node($self, labels, properties=None)\n--\n\n"
     "Create a node with the given labels and properties.\n\n"
     "Args:\n"
     "    labels: List of label strings.\n"
     "    properties: Dict of property name \u2192 value.\n\n"
     "Returns the new node ID (int)."},
    {"create_edge", fastcall_method(bw_create_edge), METH_FASTCALL | METH_KEYWORDS,
     "create_edge($self, source, target, edge_type, properties=None)\n--\n\n"
     "Create an edge between two existing nodes.\n\n"
     "Args:\n"
     "    source: Source node ID.\n"
     "    target: Target node ID.\n"
     "    edge_type: Relationship type string.\n"
     "    properties: Optional dict of property name \u2192 value.\n\n"
     "Returns the new edge ID (int)."},
    {"create_index", keywords_method(bw_create_index), METH_VARARGS | METH_KEYWORDS,
     "create_index($self, name, label, property)\n--\n\n"
     "Create a property index on a node label.\n\n"
     "Args:\n"
     "    name: Index name.\n"
     "    label: Node label.\n"
     "    property: Property key to index."},
    {"create_edge_index", keywords_method(bw_create_edge_index), METH_VARARGS | METH_KEYWORDS,
     "create_edge_index($self, name, edge_type, property=None)\n--\n\n"
     "Create an edge index.\n\n"
     "Args:\n"
     "    name: Index name.\n"
     "    edge_type: Relationship type.\n"
     "    property: Optional property key (None for type-only index)."},
    {"drop_edge_index", keywords_method(bw_drop_edge_index), METH_VARARGS | METH_KEYWORDS,
     "drop_edge_index($self, name)\n--\n\nDrop an edge index by name."},
    {"commit", bw_commit, METH_NOARGS,
     "commit($self)\n--\n\nCommit the bulk write session and flush to disk."},
    {"abort", bw_abort, METH_NOARGS, "abort($self)\n--\n\nAbort the bulk write session without flushing."},
    {"__enter__", bw_enter, METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__", keywords_method(bw_exit), METH_VARARGS | METH_KEYWORDS,
     "__exit__($self, exc_type, _exc_val, _exc_tb)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kBulkWriterDoc =
    "High-throughput non-transactional writer.\n\n"
    "Use for bulk importing data. Bypasses MVCC for ~2-5M rows/s.\n\n"
    "    writer = db.bulk_writer()\n"
    "    nid = writer.create_node([\"Person\"], {\"name\": \"Alice\", \"age\": 30})\n"
    "    writer.create_edge(nid, other_id, \"KNOWS\", {\"since\": 2020})\n"
    "    writer.commit()";

PyObject* g_bulk_writer_type = nullptr;

}  // namespace

PyObject* bulk_writer_type() {
    return plain_class_once(g_bulk_writer_type, kTypeName, sizeof(StateObject<BulkWriterState>),
                            kBulkWriterDoc, bw_methods, bw_dealloc);
}

PyObject* new_bulk_writer(WriterClaim claim, std::unique_ptr<EngineBulkSession> session) {
    auto state = std::make_unique<BulkWriterState>(std::move(claim), std::move(session));
    PyObject* self = instance_with_state(bulk_writer_type(), state);
    if (self == nullptr) end_session(*state);
    return self;
}

}  // namespace pelmanor::python
