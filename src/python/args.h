#pragma once
// Typed reading of method arguments. Each reader returns nothing with a Python exception set when
// the argument has the wrong type, naming the argument in the exception's note.

#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/py_ref.h"

namespace pelmanor::python {

// Raises the TypeError of an argument that is not an `int`.
void raise_not_instance_of_int(PyObject* obj, const char* arg);

// A `str` as UTF-8 (a lone surrogate fails with the interpreter's encoding error).
std::optional<std::string> str_arg(PyObject* obj, const char* arg);
// A path: a `str`, `bytes` or any object with `__fspath__` (pathlib.Path), as the file system's bytes
// (a `str` as UTF-8).
std::optional<std::string> path_arg(PyObject* obj, const char* arg);
// A `str` or None; the outer optional is empty on error.
std::optional<std::optional<std::string>> optional_str_arg(PyObject* obj, const char* arg);
// The value of an `int` object (subclasses included). One that takes one or two digits of the
// interpreter's representation is read in place; a larger one goes through the interpreter, which
// raises OverflowError beyond the signed 64-bit range.
inline std::optional<std::int64_t> int64_of(PyObject* obj) {
#if PY_VERSION_HEX >= 0x030C0000
    auto* number = reinterpret_cast<PyLongObject*>(obj);
    if (PyUnstable_Long_IsCompact(number)) return static_cast<std::int64_t>(PyUnstable_Long_CompactValue(number));
#else
    static_assert(2 * PyLong_SHIFT < 63, "two digits fit a signed 64-bit value");
    const digit* d = reinterpret_cast<PyLongObject*>(obj)->ob_digit;
    switch (Py_SIZE(obj)) {
        case 0: return 0;
        case 1: return static_cast<std::int64_t>(d[0]);
        case -1: return -static_cast<std::int64_t>(d[0]);
        case 2: return static_cast<std::int64_t>(d[0]) | static_cast<std::int64_t>(d[1]) << PyLong_SHIFT;
        case -2: return -(static_cast<std::int64_t>(d[0]) | static_cast<std::int64_t>(d[1]) << PyLong_SHIFT);
        default: break;
    }
#endif
    long long v = PyLong_AsLongLong(obj);
    if (v == -1 && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// An `int` (subclasses included) in the signed 64-bit range; beyond it the interpreter's OverflowError.
inline std::optional<std::int64_t> int64_arg(PyObject* obj, const char* arg) {
    if (!PyLong_Check(obj)) {
        raise_not_instance_of_int(obj, arg);
        return std::nullopt;
    }
    return int64_of(obj);
}
// True when `obj` is a `dict` (subclasses included) or None; otherwise raises and returns false.
bool dict_or_none_arg(PyObject* obj, const char* arg);
// A `str`'s UTF-8 text, borrowed from the object (valid while it lives).
std::optional<std::string_view> str_view_arg(PyObject* obj, const char* arg);

// The texts of any sequence of `str` except a `str` itself, borrowed from the items, which `holds` keeps.
struct LabelsArg {
    absl::InlinedVector<std::string_view, 4> names;
    absl::InlinedVector<PyRef, 4> holds;
};
bool labels_arg(PyObject* obj, const char* arg, LabelsArg& out);

// Unpacks the three required arguments of `__exit__`, the first named `first` ("exc_type" or
// "_exc_type"), and gives the first (and the second, borrowed, when `exc_value` is given).
bool exit_args(PyObject* args, PyObject* kwargs, const char* first, PyObject** exc_type,
               PyObject** exc_value = nullptr);

// A `str` object's text as UTF-8, without a type test.
std::optional<std::string> utf8_of(PyObject* str);

}  // namespace pelmanor::python
