/*
 * Turns C++ messages into Python exceptions, using two class objects made on first use next to the
 * built-in ones. The raising functions that take a string_view first decode it leniently into a
 * str, then set the exception and return null for the caller to pass on. Notes are added by taking
 * the set exception out of the interpreter, changing it and, where it should go on, putting it
 * back. Everything here works on the current thread's error state, so the interpreter lock must be
 * held.
 */
#include "python/errors.h"

#include <fmt/format.h>

#include <string>

namespace pelmanor::python {

namespace {

// Each holds one reference that is not given up, so callers of the class functions get a borrowed
// pointer.
PyObject* g_pelmanor_error = nullptr;
PyObject* g_internal_error = nullptr;

// Attaches a note (shown under the traceback) to an exception object; with no exception set before or
// after (a note that cannot be attached is dropped).
void add_note(PyObject* exc, std::string_view note) {
    if (exc == nullptr || !PyExceptionInstance_Check(exc)) return;
    PyRef text = text_to_str(note);
    // A failed text conversion skips the call and ends in the same clearing below as a failed
    // call.
    PyRef done(text ? PyObject_CallMethod(exc, "add_note", "O", text.get()) : nullptr);
    if (!done) PyErr_Clear();
}

// Attaches a note to the exception that is currently set.
void add_note_to_current(const std::string& note) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    // Fetching leaves no exception set while the add_note method runs; normalizing makes the value
    // a real instance, which add_note requires. The restore takes the three references back.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    add_note(value, note);
    PyErr_Restore(type, value, tb);
}

}  // namespace

void add_note_of_current_error(PyObject* exc, std::string_view what) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    // The fetch handed over three references; holding them here releases them on every return.
    PyRef hold_type(type), hold_value(value), hold_tb(tb);
    if (value == nullptr) return;
    PyRef text(PyObject_Str(value));
    if (!text) {
        PyErr_Clear();
        return;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return;
    }
    // The view points into the buffer owned by `text`, which lives until the function ends. With
    // what "rollback" and ValueError("bad") the note reads "rollback: ValueError: bad".
    add_note(exc, fmt::format("{}: {}: {}", what, type_name_of(value), std::string_view(utf8, size)));
}

PyObject* pelmanor_error_class() {
    if (g_pelmanor_error == nullptr) {
        // On failure the slot stays null with the exception set, so the next call tries again.
        g_pelmanor_error = PyErr_NewException("pelmanor.PelmanorError", PyExc_Exception, nullptr);
    }
    return g_pelmanor_error;
}

PyObject* internal_error_class() {
    if (g_internal_error == nullptr) {
        g_internal_error = PyErr_NewExceptionWithDoc(
            "pelmanor.InternalError",
            "An internal failure of the pelmanor module. The object that was in use may be unusable.",
            PyExc_BaseException, nullptr);
    }
    return g_internal_error;
}

PyRef text_to_str(std::string_view text) {
    return PyRef(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

std::nullptr_t raise_pelmanor_error(std::string_view message) {
    PyRef text = text_to_str(message);
    // Without a str, the exception from the failed conversion stays set and takes the place of
    // this one.
    if (!text) return nullptr;
    PyObject* cls = pelmanor_error_class();
    if (cls != nullptr) PyErr_SetObject(cls, text.get());
    return nullptr;
}

std::nullptr_t raise_runtime_error(const char* message) {
    PyErr_SetString(PyExc_RuntimeError, message);
    return nullptr;
}

std::nullptr_t raise_memory_error(std::string_view message) {
    PyRef text = text_to_str(message);
    if (!text) return nullptr;
    PyErr_SetObject(PyExc_MemoryError, text.get());
    return nullptr;
}

std::nullptr_t raise_internal_error(std::string_view message) {
    PyRef text = text_to_str(message);
    if (!text) return nullptr;
    PyObject* cls = internal_error_class();
    if (cls != nullptr) PyErr_SetObject(cls, text.get());
    return nullptr;
}

std::string type_name_of(PyObject* obj) {
    PyRef name(PyType_GetName(Py_TYPE(obj)));
    if (name) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
        if (utf8 != nullptr) return std::string(utf8, static_cast<size_t>(size));
    }
    PyErr_Clear();
    // Only the fallback: for static types tp_name may carry the module, as in "datetime.datetime"
    // where the name above gives "datetime".
    return Py_TYPE(obj)->tp_name;
}

std::nullptr_t raise_argument_error(std::string_view message, const char* arg) {
    PyRef text = text_to_str(message);
    if (!text) return nullptr;
    PyErr_SetObject(PyExc_TypeError, text.get());
    // Must follow the raise, because the note goes to whatever exception is set at this moment.
    add_note_to_current(fmt::format("while processing '{}'", arg));
    return nullptr;
}

std::nullptr_t raise_not_instance(PyObject* obj, const char* expected, const char* arg) {
    std::string message =
        obj == Py_None ? fmt::format("'None' is not an instance of '{}'", expected)
                       : fmt::format("'{}' object is not an instance of '{}'", type_name_of(obj), expected);
    return raise_argument_error(message, arg);
}

}  // namespace pelmanor::python
