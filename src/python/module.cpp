// The extension module `pelmanor`: its definition, its one exported initialiser, and the execution
// step that adds the exception class, the classes and `open`.

#include "core/graph/compact_props.h"
#include "core/graph/property_value.h"
#include "cypher/aggregation/counted_hop.h"
#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/aggregation/two_hop_count.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/eval/text_column.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/optional_expand.h"
#include "cypher/plan/pipeline_par.h"
#include "python/args.h"
#include "python/classes.h"
#include "python/to_value.h"

namespace pelmanor::python {

PyObject* type_once(PyObject*& slot, PyType_Spec& type_spec) {
    if (slot == nullptr) slot = PyType_FromSpec(&type_spec);
    return slot;
}

PyObject* plain_class_once(PyObject*& slot, const char* name, int basic_size, const char* doc,
                           PyMethodDef* methods, destructor dealloc) {
    if (slot != nullptr) return slot;
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_methods, methods},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {0, nullptr},
    };
    // The interpreter copies the slots and the docstring; the name and methods must stay.
    PyType_Spec type_spec = {name, basic_size, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    slot = PyType_FromSpec(&type_spec);
    return slot;
}

void free_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

namespace {

// Adds a public attribute and appends its name to the module's `__all__` (created when missing).
int add_public(PyObject* module, const char* name, PyObject* value) {
    PyRef all(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        all = PyRef(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
    }
    if (!PyList_Check(all.get())) {
        PyErr_SetString(PyExc_TypeError, "__all__ of module pelmanor is not a list");
        return -1;
    }
    PyRef text(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
    return PyObject_SetAttrString(module, name, value);
}

// Hooks for the module's own tests, outside `__all__`: they reach the value conversion and the
// result class without an open database.

// The debug text of the stored value a Python object converts to ("cypher=True" for the wording
// of query parameters).
PyObject* debug_property_value(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"value", "cypher", nullptr};
    PyObject* value = nullptr;
    int cypher = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|p:_property_value_debug", const_cast<char**>(names),
                                     &value, &cypher)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        auto converted =
            python_to_property_value(value, "value", cypher ? ValueTarget::Cypher : ValueTarget::Property);
        if (!converted) return nullptr;
        return text_to_str(converted->fmt_debug()).release();
    });
}

// What building one property block gave: (count, bytes), or (exception type name, message).
PyObject* block_outcome(std::optional<CoreResult<CompactProps>> block) {
    if (!block) {
        PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        PyRef hold_type(type), hold_value(value), hold_tb(tb);
        PyRef text(PyObject_Str(value));
        if (!text) return nullptr;
        return Py_BuildValue("(sO)", reinterpret_cast<PyTypeObject*>(type)->tp_name, text.get());
    }
    if (!*block) return Py_BuildValue("(ss)", "CoreError", block->error().message().c_str());
    const auto& bytes = (*block)->bytes;
    return Py_BuildValue("(iy#)", static_cast<int>((*block)->count), reinterpret_cast<const char*>(bytes.data()),
                         static_cast<Py_ssize_t>(bytes.size()));
}

// The stored block of a property dict built two ways, through a property map and straight from the dict
// (as BulkWriter does), for tests that the two agree: a pair of outcomes (see block_outcome). Keys take
// ids in key order from `first_key_id` on.
PyObject* debug_property_block(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"properties", "first_key_id", nullptr};
    PyObject* dict = nullptr;
    unsigned int first = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|I:_property_block_debug", const_cast<char**>(names),
                                     &PyDict_Type, &dict, &first)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        std::optional<CoreResult<CompactProps>> through_map;
        if (auto map = python_to_property_map(dict, "properties", ValueTarget::Property)) {
            InternId next = first;
            through_map = encode_compact_props(*map, [&](std::string_view) { return next++; });
        }
        PyRef map_outcome(block_outcome(std::move(through_map)));
        if (!map_outcome) return nullptr;

        std::optional<CoreResult<CompactProps>> direct;
        CompactPropsBuilder builder;
        PropertyKeys keys;
        if (python_to_property_block(dict, "properties", builder, keys)) {
            builder.finish_order();
            InternId next = first;
            for (auto& e : builder.entries()) e.id = next++;
            CompactProps block;
            auto built = builder.build(block);
            direct = built ? CoreResult<CompactProps>(std::move(block)) : core_fail(std::move(built.error()));
        }
        PyRef direct_outcome(block_outcome(std::move(direct)));
        if (!direct_outcome) return nullptr;
        return PyTuple_Pack(2, map_outcome.get(), direct_outcome.get());
    });
}

// A QueryResult over the given columns (list of str), rows (list of lists) and stats (dict).
PyObject* make_query_result(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"columns", "rows", "stats", nullptr};
    PyObject *columns_obj = nullptr, *rows_obj = nullptr, *stats_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!O!O!:_query_result", const_cast<char**>(names),
                                     &PyList_Type, &columns_obj, &PyList_Type, &rows_obj, &PyDict_Type,
                                     &stats_obj)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        std::vector<std::string> columns;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(columns_obj); ++i) {
            auto name = str_arg(PyList_GET_ITEM(columns_obj, i), "columns");
            if (!name) return nullptr;
            columns.push_back(std::move(*name));
        }
        PyRows rows;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows_obj); ++i) {
            PyObject* row = PyList_GET_ITEM(rows_obj, i);
            if (!PyList_Check(row)) return raise_not_instance(row, "list", "rows");
            for (Py_ssize_t j = 0; j < PyList_GET_SIZE(row); ++j)
                rows.values.push_back(PyRef::borrow(PyList_GET_ITEM(row, j)));
            rows.end_row();
        }
        return new_query_result(std::move(columns), std::move(rows), PyRef::borrow(stats_obj));
    });
}

// Switches the query paths that differential tests compare: the aggregation fast paths (for statements
// run on the calling thread) with the reads of node texts by their numbers (process-wide), and the worker pool's runs of reads (process-wide): pool "off", "default", or
// "eager" (from the first start node on, over four threads); the joins of expansions that close on a
// bound node (process-wide). `chunk`, when not 0, fixes the start nodes per chunk of the pool's runs, so that
// small graphs are split into many chunks too. `batched_optional` runs an OPTIONAL MATCH chain over all its
// rows at once (process-wide; off: row by row). `counted_hop` counts a last hop that only multiplies the
// rows of the aggregation above it instead of expanding it (calling thread). `expand_kernel` lets the
// expand-aggregation kernel take the aggregations over expansions, `path_counts` lets it count paths without
// listing them (both process-wide). `compiled` runs expressions as compiled programs (process-wide; off: the
// tree walk everywhere); left out, it follows `fast_paths`. `blocks` runs compiled programs over blocks of
// rows an instruction at a time where they take it (process-wide; off: a run per row).
PyObject* set_query_paths(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"fast_paths",  "pool",          "joins",       "chunk", "batched_optional",
                                  "counted_hop", "expand_kernel", "path_counts", "compiled", "blocks", nullptr};
    int fast_paths = 1;
    const char* pool = "default";
    int joins = 1;
    unsigned long long chunk = 0;
    int batched_optional = 1;
    int counted_hop = 1;
    int expand_kernel = 1;
    int path_counts = 1;
    int compiled = -1;
    int blocks = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pspKpppppp:_set_query_paths", const_cast<char**>(names),
                                     &fast_paths, &pool, &joins, &chunk, &batched_optional, &counted_hop,
                                     &expand_kernel, &path_counts, &compiled, &blocks)) {
        return nullptr;
    }
    const std::string_view mode(pool);
    PipelineTuning tuning;
    if (mode == "off") {
        tuning.enabled = false;
    } else if (mode == "eager") {
        tuning.min_seeds = 1;
        tuning.threads = 4;
    } else if (mode != "default") {
        PyErr_SetString(PyExc_ValueError, "pool must be 'off', 'default' or 'eager'");
        return nullptr;
    }
    if (chunk != 0) tuning.chunk_seeds = chunk;
    set_aggregation_fast_paths(fast_paths != 0);
    set_text_number_reads(fast_paths != 0);
    set_pipeline_tuning(tuning);
    set_expand_join(joins != 0);
    set_optional_expand_batched(batched_optional != 0);
    set_counted_last_hop(counted_hop != 0);
    set_expand_aggregation(expand_kernel != 0);
    set_path_counting(path_counts != 0);
    set_compiled_predicates(compiled < 0 ? fast_paths != 0 : compiled != 0);
    set_block_programs(blocks != 0);
    Py_RETURN_NONE;
}

PyMethodDef kTestHooks[] = {
    {"_set_query_paths", keywords_method(set_query_paths), METH_VARARGS | METH_KEYWORDS,
     "_set_query_paths(fast_paths=True, pool='default', joins=True, chunk=0, batched_optional=True, counted_hop=True, "
     "expand_kernel=True, path_counts=True, compiled=fast_paths, blocks=True)\n--\n\n"
     "Switches the aggregation fast paths and the reads of node texts by number, the pool's runs of reads from "
     "the first node on, the joins of expansions that close on a bound node, OPTIONAL MATCH over all its rows "
     "at once, the counting of a last hop that only multiplies rows, the expand-aggregation kernel and its counts of "
     "paths without listing them, compiled expressions and their runs over blocks of rows (for tests)."},
    {"_property_value_debug", keywords_method(debug_property_value), METH_VARARGS | METH_KEYWORDS,
     "_property_value_debug(value, cypher=False)\n--\n\n"
     "The debug text of the stored value that `value` converts to (for tests)."},
    {"_property_block_debug", keywords_method(debug_property_block), METH_VARARGS | METH_KEYWORDS,
     "_property_block_debug(properties, first_key_id=0)\n--\n\n"
     "The stored block of a property dict built through a map and built directly (for tests)."},
    {"_query_result", keywords_method(make_query_result), METH_VARARGS | METH_KEYWORDS,
     "_query_result(columns, rows, stats)\n--\n\nA QueryResult over the given data (for tests)."},
};

int add_function(PyObject* module, PyMethodDef* def, bool is_public) {
    PyRef module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    PyRef function(PyCFunction_NewEx(def, module, module_name.get()));
    if (!function) return -1;
    if (is_public) return add_public(module, def->ml_name, function.get());
    return PyObject_SetAttrString(module, def->ml_name, function.get());
}

}  // namespace

int exec_pelmanor_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "pelmanor: the execution step needs a module object");
        return -1;
    }
    PyObject* error_class = pelmanor_error_class();
    if (error_class == nullptr) {
        PyErr_Clear();
        raise_internal_error("Failed to initialize new exception type.");
        return -1;
    }
    if (add_public(module, "PelmanorError", error_class) < 0) return -1;
    struct Class {
        const char* name;
        PyObject* (*get)();
    };
    const Class classes[] = {{"Database", database_type},
                             {"Transaction", transaction_type},
                             {"QueryResult", query_result_type},
                             {"BulkWriter", bulk_writer_type}};
    for (const Class& c : classes) {
        PyObject* type = c.get();
        if (type == nullptr || add_public(module, c.name, type) < 0) return -1;
    }
    if (add_function(module, &kOpenFunction, true) < 0) return -1;
    if (PyModule_AddStringConstant(module, "__version__", PELMANOR_VERSION) < 0) return -1;
    PyObject* internal_error = internal_error_class();
    if (internal_error == nullptr || PyObject_SetAttrString(module, "InternalError", internal_error) < 0) return -1;
    for (PyMethodDef& hook : kTestHooks) {
        if (add_function(module, &hook, false) < 0) return -1;
    }
    return 0;
}

}  // namespace pelmanor::python
