#pragma once
// The module's classes and the functions that create their objects. None of the classes can be
// instantiated from Python; each class object is created once per process on first use.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "python/engine_link.h"
#include "python/object_lock.h"
#include "python/shared_state.h"

namespace pelmanor::python {

// The module's execution step: adds PelmanorError, the four classes and `open` (in this order, each
// also appended to `__all__`), then the private test hooks. 0 on success, -1 with an exception set.
int exec_pelmanor_module(PyObject* module);

// Each returns the class, or null with an exception set when the interpreter refuses to create it.
PyObject* database_type();
PyObject* transaction_type();
PyObject* query_result_type();
PyObject* bulk_writer_type();

// The module function `open`.
extern PyMethodDef kOpenFunction;

// A new Transaction that owns `tx`; on failure `tx` is dropped (rolled back) and the claim ended.
PyObject* new_transaction(WriterClaim claim, std::unique_ptr<EngineTransaction> tx);
// A new BulkWriter that owns `session`; on failure the session is dropped and the claim ended.
PyObject* new_bulk_writer(WriterClaim claim, std::unique_ptr<EngineBulkSession> session);

// Lists a new Transaction or BulkWriter with its database (WriterClaim::attach): the object, or null
// with MemoryError when that fails (the object is released then, which ends its claim).
inline PyObject* attach_claim(PyObject* self, WriterClaim& claim) {
    if (claim.attach(self)) return self;
    Py_DECREF(self);
    return PyErr_NoMemory();
}

// The Python exception of an engine failure: already set, MemoryError, or PelmanorError.
std::nullptr_t raise_link_error(const LinkError& error);
// A new QueryResult over converted rows, a statistics dict and the rendered plan (null: none).
PyObject* new_query_result(std::vector<std::string> columns, PyRows rows, PyRef stats,
                           std::unique_ptr<DeferredPyValue> plan = nullptr);

// Creates a class from `type_spec` the first time; later calls return the same class.
PyObject* type_once(PyObject*& slot, PyType_Spec& type_spec);

// Drops the instance's memory and the reference it holds to its heap type.
void free_instance(PyObject* self);

// The layout of every class of the module: the object header and the object's C++ state.
template <typename State>
struct StateObject {
    PyObject_HEAD State* state;
};

template <typename State>
State& state_of(PyObject* self) {
    return *reinterpret_cast<StateObject<State>*>(self)->state;
}

// A new instance of `type` that owns `state`; null on failure, `state` then left with the caller.
template <typename State>
PyObject* instance_with_state(PyObject* type, std::unique_ptr<State>& state) {
    PyObject* self =
        type == nullptr ? nullptr : PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type), 0);
    if (self != nullptr) reinterpret_cast<StateObject<State>*>(self)->state = state.release();
    return self;
}

// The state of an instance being released (null when it never got one).
template <typename State>
std::unique_ptr<State> take_state(PyObject* self) {
    return std::unique_ptr<State>(std::exchange(reinterpret_cast<StateObject<State>*>(self)->state, nullptr));
}

// Runs a method body of a class whose objects belong to their creating thread (State::creator):
// from another thread the call fails with the internal-failure exception and does nothing.
template <typename State, typename F>
PyObject* bound_call(PyObject* self, const char* type_name, F&& body) {
    return guarded([&]() -> PyObject* {
        State& s = state_of<State>(self);
        if (!on_creating_thread(s.creator, type_name)) return nullptr;
        return body(s);
    });
}

// The class object of a class with only a docstring, methods and a deallocator, created once.
PyObject* plain_class_once(PyObject*& slot, const char* name, int basic_size, const char* doc,
                           PyMethodDef* methods, destructor dealloc);

// The method-table entry of a function that takes keyword arguments.
inline PyCFunction keywords_method(PyObject* (*f)(PyObject*, PyObject*, PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace pelmanor::python
