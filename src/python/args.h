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

// A `str` as UTF-8 (a lone surrogate fails with the interpreter's encoding error).
std::optional<std::string> str_arg(PyObject* obj, const char* arg);
// A `str` or None; the outer optional is empty on error.
std::optional<std::optional<std::string>> optional_str_arg(PyObject* obj, const char* arg);
// An `int` (subclasses included) in the signed 64-bit range; beyond it the interpreter's OverflowError.
std::optional<std::int64_t> int64_arg(PyObject* obj, const char* arg);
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
// "_exc_type"), and gives the first.
bool exit_args(PyObject* args, PyObject* kwargs, const char* first, PyObject** exc_type);

// A `str` object's text as UTF-8, without a type test.
std::optional<std::string> utf8_of(PyObject* str);

}  // namespace pelmanor::python
