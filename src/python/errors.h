#pragma once
// The exceptions the module raises: its own error class, the internal-failure class, and the
// built-in exceptions for misuse of an object or a wrong argument.

#include <string_view>

#include "python/py_ref.h"

namespace pelmanor::python {

// `pelmanor.PelmanorError`, created once per process. Null with an exception set on failure.
PyObject* pelmanor_error_class();
// `pelmanor.InternalError`, the class of internal failures (derived from BaseException), created once
// per process. A module attribute outside `__all__`: programs are not meant to catch it.
PyObject* internal_error_class();

// A str from engine text; bytes that are not UTF-8 are replaced rather than failing.
PyRef text_to_str(std::string_view text);

// PelmanorError carrying exactly `message`. Always returns null, for `return raise_...;`.
std::nullptr_t raise_pelmanor_error(std::string_view message);
// RuntimeError with a fixed text such as "database is closed".
std::nullptr_t raise_runtime_error(const char* message);
// MemoryError with `message`.
std::nullptr_t raise_memory_error(std::string_view message);
// InternalError with `message`.
std::nullptr_t raise_internal_error(std::string_view message);
// TypeError "'{type}' object is not an instance of '{expected}'" (for None: "'None' is not an
// instance of '{expected}'"), with the note "while processing '{arg}'".
std::nullptr_t raise_not_instance(PyObject* obj, const char* expected, const char* arg);
// TypeError with `message` and the note "while processing '{arg}'".
std::nullptr_t raise_argument_error(std::string_view message, const char* arg);

// Takes the exception currently set (clearing it) and adds it as the note "{what}: {type}: {message}"
// to the exception object `exc`; nothing is set afterwards.
void add_note_of_current_error(PyObject* exc, std::string_view what);

// The `__name__` of the object's type, e.g. "tuple" or "datetime".
std::string type_name_of(PyObject* obj);

}  // namespace pelmanor::python
