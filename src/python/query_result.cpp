// The QueryResult class: the rows of one statement, already converted to Python objects.

#include <algorithm>
#include <cstdio>
#include <string>

#include "python/classes.h"

namespace pelmanor::python {

namespace {

// Everything a result owns, reached through a pointer in the Python object. Column names stay C++
// strings and become str objects on demand, while the row values are already Python objects.
struct QueryResultState {
    std::vector<std::string> columns;
    PyRows rows;
    PyRef stats;
    // Null for a statement other than EXPLAIN and PROFILE; converted on first use into `plan`.
    std::unique_ptr<DeferredPyValue> plan_source;
    PyRef plan;
    // Index of the next row to hand out. It belongs to the result, not to a separate iterator, so
    // all loops over one result share it.
    size_t position = 0;
};

QueryResultState& state_of(PyObject* self) {
    // The qualification is needed: inside this namespace the plain name finds this function, which
    // hides the template.
    return python::state_of<QueryResultState>(self);
}

// The state, or null while the object is being created.
QueryResultState* state_if_any(PyObject* self) {
    return reinterpret_cast<StateObject<QueryResultState>*>(self)->state;
}

// The column names as new str objects.
std::vector<PyRef> column_strs(const QueryResultState& s) {
    std::vector<PyRef> names;
    names.reserve(s.columns.size());
    for (const std::string& c : s.columns) {
        names.push_back(text_to_str(c));
        // Failure is an empty vector with an exception set. Callers tell it apart by comparing
        // sizes, so a result with no columns (0 == 0) still counts as success.
        if (!names.back()) return {};
    }
    return names;
}

// One row as a new dict; a later column of the same name wins.
PyObject* row_dict(const std::vector<PyRef>& names, std::span<const PyRef> row) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    // Stops at the shorter of the two, so neither index runs past its end. The dict takes its own
    // references, leaving the row intact for later reads: columns a, a with values 1, 2 give {"a":
    // 2}.
    size_t n = std::min(names.size(), row.size());
    for (size_t i = 0; i < n; ++i) {
        if (PyDict_SetItem(dict.get(), names[i].get(), row[i].get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* qr_columns(PyObject* self, void*) {
    QueryResultState& s = state_of(self);
    std::vector<PyRef> names = column_strs(s);
    if (names.size() != s.columns.size()) return nullptr;
    PyRef list(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < names.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), names[i].release());
    return list.release();
}

PyObject* qr_row_count(PyObject* self, void*) {
    return PyLong_FromSize_t(state_of(self).rows.size());
}

PyObject* qr_stats(PyObject* self, void*) {
    const PyRef& stats = state_of(self).stats;
    // Only a result emptied by the garbage collector has none.
    return stats ? Py_NewRef(stats.get()) : PyDict_New();
}

PyObject* qr_plan(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        QueryResultState& s = state_of(self);
        // Converts at most once with success: later reads return the same object. A failed
        // conversion stores nothing and keeps the source, so the next read tries again.
        if (!s.plan && s.plan_source) {
            PyRef converted = s.plan_source->to_python();
            if (!converted) return nullptr;
            s.plan = std::move(converted);
        }
        return s.plan ? Py_NewRef(s.plan.get()) : Py_NewRef(Py_None);
    });
}

PyObject* qr_data(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        QueryResultState& s = state_of(self);
        // The key objects are built once and shared by all the row dicts. The iteration position
        // is neither read nor moved, so calling this inside a loop over the same result does not
        // disturb it.
        std::vector<PyRef> names = column_strs(s);
        if (names.size() != s.columns.size()) return nullptr;
        PyRef list(PyList_New(static_cast<Py_ssize_t>(s.rows.size())));
        if (!list) return nullptr;
        for (size_t i = 0; i < s.rows.size(); ++i) {
            PyObject* row = row_dict(names, s.rows.row(i));
            if (row == nullptr) return nullptr;
            // Takes over the new dict's reference. If a later row fails, releasing the list frees
            // the dicts stored so far; its unfilled slots are null, which list deallocation
            // accepts.
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
        }
        return list.release();
    });
}

PyObject* qr_iter(PyObject* self) {
    // Each new loop starts again at the first row. Because the object is its own iterator, an
    // inner loop over the same result also moves the outer one: with two rows, the inner loop
    // leaves position at 2 and the outer loop ends after its first row.
    state_of(self).position = 0;
    return Py_NewRef(self);
}

PyObject* qr_next(PyObject* self) {
    return guarded([&]() -> PyObject* {
        QueryResultState& s = state_of(self);
        // Null without an exception set ends the iteration.
        if (s.position >= s.rows.size()) return nullptr;
        std::vector<PyRef> names = column_strs(s);
        if (names.size() != s.columns.size()) return nullptr;
        // The position moves on before the dict is built, so a failure in row_dict skips that row
        // on the next call, while a failure to make the names above does not.
        return row_dict(names, s.rows.row(s.position++));
    });
}

Py_ssize_t qr_len(PyObject* self) {
    return static_cast<Py_ssize_t>(state_of(self).rows.size());
}

// The two-character escape of a character that has one.
const char32_t* escape_of(Py_UCS4 ch) {
    switch (ch) {
        case U'"': return U"\\\"";
        case U'\\': return U"\\\\";
        case U'\n': return U"\\n";
        case U'\r': return U"\\r";
        case U'\t': return U"\\t";
        case U'\0': return U"\\0";
        default: return nullptr;
    }
}

// A column name in double quotes with quotes, backslashes and non-printable characters escaped.
bool append_quoted(std::u32string& out, const std::string& name) {
    PyRef text = text_to_str(name);
    if (!text) return false;
    out += U'"';
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 ch = PyUnicode_READ_CHAR(text.get(), i);
        // Checked before printability, since the quote and the backslash are printable and would
        // otherwise go out bare and make the end of the name ambiguous.
        const char32_t* escape = escape_of(ch);
        if (escape != nullptr) {
            out += escape;
        } else if (Py_UNICODE_ISPRINTABLE(ch)) {
            out += static_cast<char32_t>(ch);
        } else {
            char hex[16];
            int len = std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(ch));
            out.append(hex, hex + len);
        }
    }
    out += U'"';
    return true;
}

PyObject* qr_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        QueryResultState& s = state_of(self);
        std::u32string out = U"<QueryResult columns=[";
        for (size_t i = 0; i < s.columns.size(); ++i) {
            if (i > 0) out += U", ";
            if (!append_quoted(out, s.columns[i])) return nullptr;
        }
        out += U"] rows=";
        std::string count = std::to_string(s.rows.size());
        out.append(count.begin(), count.end());
        out += U'>';
        // The buffer holds one code point per element, matching the 4-byte kind; Python picks the
        // narrowest storage for the new str itself. One column n and two rows give <QueryResult
        // columns=["n"] rows=2>.
        return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(),
                                         static_cast<Py_ssize_t>(out.size()));
    });
}

int qr_traverse(PyObject* self, visitproc visit, void* arg) {
    // An instance of a heap type owns a reference to its type, so the collector has to be told of
    // it, even while the state is still null.
    Py_VISIT(Py_TYPE(self));
    QueryResultState* s = state_if_any(self);
    if (s == nullptr) return 0;
    for (const PyRef& v : s->rows.values) Py_VISIT(v.get());
    Py_VISIT(s->stats.get());
    Py_VISIT(s->plan.get());
    return 0;
}

int qr_clear(PyObject* self) {
    QueryResultState* s = state_if_any(self);
    if (s != nullptr) {
        // Moved out first, so the object is consistent while the references drop.
        auto rows = std::move(s->rows);
        // Gives the member a defined empty value after the move. With position back at 0, a later
        // next call simply ends the iteration. Dropping the old values can run Python code that
        // reaches this object again, and it then finds no rows, no stats and no cached plan.
        s->rows = PyRows();
        s->position = 0;
        PyRef stats = std::move(s->stats);
        PyRef plan = std::move(s->plan);
    }
    return 0;
}

void qr_dealloc(PyObject* self) {
    // Comes first, so that the collector cannot traverse the object while its state is being
    // destroyed. free_instance comes last, as it frees the memory and then drops the reference to
    // the type.
    PyObject_GC_UnTrack(self);
    take_state<QueryResultState>(self).reset();
    free_instance(self);
}

PyGetSetDef qr_getset[] = {
    {"columns", qr_columns, nullptr, "Column names.", nullptr},
    {"row_count", qr_row_count, nullptr, "Number of rows.", nullptr},
    {"stats", qr_stats, nullptr, "Mutation statistics (dict of non-zero counters).", nullptr},
    {"plan", qr_plan, nullptr,
     "The rendered plan of an EXPLAIN or PROFILE statement, ``None`` for any other: one dict per\n"
     "operator with ``operatorType``, ``args`` and ``children``; after PROFILE each operator that ran on\n"
     "its own also has ``rows`` (the rows it handed out) and ``time_ms`` (its own time).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef qr_methods[] = {
    {"data", qr_data, METH_NOARGS, "data($self)\n--\n\nGet all rows as a list of dicts."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot qr_slots[] = {
    {Py_tp_doc, const_cast<char*>("The result of a Cypher query.\n\n"
                                  "Iterable \u2014 yields dicts mapping column names to values::\n\n"
                                  "    result = tx.execute(\"MATCH (n:Person) RETURN n.name, n.age\")\n"
                                  "    for row in result:\n"
                                  "        print(row[\"n.name\"], row[\"n.age\"])")},
    {Py_tp_getset, qr_getset},
    {Py_tp_methods, qr_methods},
    {Py_tp_iter, reinterpret_cast<void*>(qr_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(qr_next)},
    {Py_sq_length, reinterpret_cast<void*>(qr_len)},
    {Py_tp_repr, reinterpret_cast<void*>(qr_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(qr_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(qr_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(qr_dealloc)},
    {0, nullptr},
};

// The basic size covers only the wrapper with the state pointer. The garbage collection flag goes
// with the traverse and clear slots, and Python code cannot construct the class, so instances come
// from new_query_result.
PyType_Spec qr_spec = {"pelmanor.QueryResult", sizeof(StateObject<QueryResultState>), 0,
                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, qr_slots};

PyObject* g_query_result_type = nullptr;

}  // namespace

PyObject* query_result_type() {
    // Returns a borrowed reference to the one type object; if creating it fails, the slot stays
    // null and the next call tries again.
    return type_once(g_query_result_type, qr_spec);
}

PyObject* new_query_result(std::vector<std::string> columns, PyRows rows, PyRef stats,
                           std::unique_ptr<DeferredPyValue> plan) {
    // Takes over all its arguments and fills the state completely before the Python object exists,
    // so methods do not meet a half-filled result.
    auto state = std::make_unique<QueryResultState>();
    state->columns = std::move(columns);
    state->rows = std::move(rows);
    state->stats = std::move(stats);
    state->plan_source = std::move(plan);
    return instance_with_state(query_result_type(), state);
}

}  // namespace pelmanor::python
