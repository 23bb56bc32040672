// The module's definition and its one exported initialiser.

#include "core/util/fork_guard.h"
#include "python/classes.h"
#include "system/libraries.h"

namespace pelmanor::python {

namespace {

// Runs exec_pelmanor_module on the module object once the interpreter has created it.
PyModuleDef_Slot kModuleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_pelmanor_module)},
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "pelmanor",
    "Pelmanor embedded graph database \u2014 Python bindings.",
    0,
    nullptr,
    kModuleSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace pelmanor::python

// Hands back the definition rather than a finished module; the interpreter then creates the module
// and runs its slots, after both calls here.
PyMODINIT_FUNC PyInit_pelmanor() {
    pelmanor::install_fork_guard();
    pelmanor::register_libraries();
    return PyModuleDef_Init(&pelmanor::python::kModuleDef);
}
