// The BulkWriter class: direct writes into the in-memory graph under the writer lock.

#include <absl/container/inlined_vector.h>

#include <array>
#include <iterator>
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

// The name objects one creating call's record was made from, and the builder of its properties, which
// keeps the names ordered and resolved from one record to the next. The objects are held, so no other
// object can take one's place at the same address; a str's text never changes.
struct RecordNames {
    // The labels, or the one edge type, with their texts.
    absl::InlinedVector<PyRef, 4> first;
    absl::InlinedVector<std::string_view, 4> first_text;
    // The property keys in the dict's order; kept while the builder holds an ordered record made from
    // them (its names borrow their text).
    PropertyKeys keys;
    bool known = false;
    CompactPropsBuilder properties;

    // Whether `objects` (the labels list's items, or the one type) are the first names held.
    bool same_first(PyObject* const* objects, std::size_t n) const {
        if (!known || n != first.size()) return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (objects[i] != first[i].get()) return false;
        }
        return true;
    }
    void forget() {
        known = false;
        first.clear();
        first_text.clear();
        keys.clear();
    }
};

// Encodes the properties argument (a dict or None, already checked) into `names.properties`. With the
// same first names as the last record, a dict of the same key objects refills the builder; otherwise
// the dict is encoded afresh and its keys remembered. False with an exception set.
bool encode_properties(PyObject* obj, bool same_first, RecordNames& names) {
    if (obj == nullptr || obj == Py_None) {
        if (same_first && names.keys.empty() && names.properties.refill()) return true;
        names.keys.clear();
        names.properties.clear();
        names.properties.finish_order();
        return true;
    }
    if (same_first) {
        switch (python_to_property_refill(obj, "properties", names.keys, names.properties)) {
            case PropertyRefill::Done: return true;
            case PropertyRefill::Failed: return false;
            case PropertyRefill::NotSame: break;
        }
    }
    if (!python_to_property_block(obj, "properties", names.properties, names.keys)) {
        names.keys.clear();
        return false;
    }
    names.properties.finish_order();
    return true;
}

struct BulkWriterState {
    BulkWriterState(WriterClaim c, std::unique_ptr<EngineBulkSession> s)
        : claim(std::move(c)), session(std::move(s)), creator(calling_thread_serial()) {}
    ObjectLock lock;
    // Declared before `session`, so the writer lock is released before the claim ends.
    WriterClaim claim;
    // Absent once finished.
    std::unique_ptr<EngineBulkSession> session;
    std::uint64_t creator;
    // Ended by `abort`: a `with` block that aborted the writer itself leaves quietly.
    bool aborted = false;
    // The last record of each creating call: a load sends the same label or type string and the same
    // key strings with every record, so a call that brings the same objects again refills the builder
    // with its values and leaves the names as they were found and resolved.
    RecordNames node_names;
    RecordNames edge_names;
};

BulkWriterState& state_of(PyObject* self) {
    return python::state_of<BulkWriterState>(self);
}

// Releases the writer lock held by the session.
void end_session(BulkWriterState& s) {
    s.session.reset();
    s.claim.end();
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
    if (!result) return raise_link_error(result.error());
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

// The labels argument: the same objects as the last record's labels (an exact list or tuple of them)
// need no checks; otherwise they are read afresh. False with an exception set.
bool labels_of(PyObject* obj, RecordNames& names, bool& same) {
    same = (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) &&
           names.same_first(PySequence_Fast_ITEMS(obj), static_cast<std::size_t>(PySequence_Fast_GET_SIZE(obj)));
    if (same) return true;
    LabelsArg labels;
    if (!labels_arg(obj, "labels", labels)) return false;
    names.forget();
    names.first.assign(std::make_move_iterator(labels.holds.begin()), std::make_move_iterator(labels.holds.end()));
    names.first_text = labels.names;
    return true;
}

// The edge type argument: the last record's type object needs no checks. False with an exception set.
bool edge_type_of(PyObject* obj, RecordNames& names, bool& same) {
    same = names.same_first(&obj, 1);
    if (same) return true;
    auto text = str_view_arg(obj, "edge_type");
    if (!text) return false;
    names.forget();
    names.first.push_back(PyRef::borrow(obj));
    names.first_text.push_back(*text);
    return true;
}

PyObject* bw_create_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"labels", "properties", nullptr};
    std::array<PyObject*, 2> given{};
    if (!stack_args(args, nargs, kwnames, 1, "O|O:create_node", names, given)) return nullptr;
    PyObject *labels_obj = given[0], *props_obj = given[1];
    return bound_call<BulkWriterState>(self, kTypeName, [&](BulkWriterState& s) -> PyObject* {
        RecordNames& record = s.node_names;
        bool same = false;
        if (!labels_of(labels_obj, record, same)) return nullptr;
        if (!dict_or_none_arg(props_obj, "properties")) return nullptr;
        if (!encode_properties(props_obj, same, record)) return nullptr;
        record.known = true;
        return with_session(s, [&](EngineBulkSession& session) {
            return session.create_node(record.first_text, record.properties);
        });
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
        RecordNames& record = s.edge_names;
        bool same = false;
        if (!edge_type_of(type_obj, record, same)) return nullptr;
        if (!dict_or_none_arg(props_obj, "properties")) return nullptr;
        if (!encode_properties(props_obj, same, record)) return nullptr;
        record.known = true;
        return with_session(s, [&](EngineBulkSession& session) {
            return session.create_edge(*source, *target, record.first_text[0], record.properties);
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
            return raise_link_error(saved.error());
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
    if (self == nullptr) {
        end_session(*state);
        return nullptr;
    }
    return attach_claim(self, state_of(self).claim);
}

}  // namespace pelmanor::python
