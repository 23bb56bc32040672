/*
 * Converts Python argument objects to C++ strings and views, checking types before the conversion.
 * An empty result or false means a Python exception is already set, so the caller has only to
 * return. Owned strings are copies, while views point into the str object and need it kept alive.
 */
#include "python/args.h"

#include "python/errors.h"

namespace pelmanor::python {

std::optional<std::string> utf8_of(PyObject* str) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
    if (utf8 == nullptr) return std::nullopt;
    // The explicit size keeps a text with a NUL inside whole.
    return std::string(utf8, static_cast<size_t>(size));
}

std::optional<std::string> str_arg(PyObject* obj, const char* arg) {
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "str", arg);
        return std::nullopt;
    }
    return utf8_of(obj);
}

std::optional<std::string> path_arg(PyObject* obj, const char* arg) {
    PyRef path(PyOS_FSPath(obj));
    if (!path) {
        // Only a TypeError is reworded; other exceptions, such as one raised by an object's own
        // `__fspath__`, reach the caller unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_not_instance(obj, "str, bytes or os.PathLike", arg);
        }
        return std::nullopt;
    }
    // A str goes to the file system's bytes as os.fsencode makes them.
    if (PyUnicode_Check(path.get())) path = PyRef(PyUnicode_EncodeFSDefault(path.get()));
    if (!path) return std::nullopt;
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    // Because a size is asked for, bytes with a NUL inside are accepted here.
    if (PyBytes_AsStringAndSize(path.get(), &bytes, &size) < 0) return std::nullopt;
    return std::string(bytes, static_cast<std::size_t>(size));
}

std::optional<std::optional<std::string>> optional_str_arg(PyObject* obj, const char* arg) {
    // An omitted argument and None both give a filled outer optional around an empty one; a bare
    // nullopt would mean an error.
    if (obj == nullptr || obj == Py_None) return std::optional<std::string>();
    auto text = str_arg(obj, arg);
    if (!text) return std::nullopt;
    return std::optional<std::string>(std::move(*text));
}

void raise_not_instance_of_int(PyObject* obj, const char* arg) {
    raise_not_instance(obj, "int", arg);
}

bool dict_or_none_arg(PyObject* obj, const char* arg) {
    if (obj == nullptr || obj == Py_None || PyDict_Check(obj)) return true;
    raise_not_instance(obj, "dict", arg);
    return false;
}

std::optional<std::string_view> str_view_arg(PyObject* obj, const char* arg) {
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "str", arg);
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (utf8 == nullptr) return std::nullopt;
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

bool labels_arg(PyObject* obj, const char* arg, LabelsArg& out) {
    // Tested first because a str is itself a sequence: "ab" would pass as the labels "a" and "b".
    if (PyUnicode_Check(obj)) {
        raise_argument_error("a str cannot be taken as a sequence of labels; pass a list of str", arg);
        return false;
    }
    if (!PySequence_Check(obj)) {
        raise_not_instance(obj, "Sequence", arg);
        return false;
    }
    Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // A sequence may create its items on request, so this reference can be the only one. It
        // moves into `holds`, or the view in `names` would dangle.
        PyRef item(PySequence_GetItem(obj, i));
        if (!item) return false;
        auto text = str_view_arg(item.get(), arg);
        if (!text) return false;
        out.names.push_back(*text);
        out.holds.push_back(std::move(item));
    }
    return true;
}

bool exit_args(PyObject* args, PyObject* kwargs, const char* first, PyObject** exc_type, PyObject** exc_value) {
    const char* names[] = {first, "_exc_val", "_exc_tb", nullptr};
    PyObject *value = nullptr, *tb = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:__exit__", const_cast<char**>(names), exc_type, &value,
                                     &tb)) {
        return false;
    }
    // Borrowed from the call's arguments, so it is valid only while they are. The traceback is
    // required but not handed on.
    if (exc_value != nullptr) *exc_value = value;
    return true;
}

}  // namespace pelmanor::python
