/*
 * Builds Python objects from engine values and engine values from checked parameters.
 * value_to_python is the recursive entry for the first direction: it counts one level of nesting,
 * then `convert` picks the form by kind and comes back through it for nested items. A failure
 * travels up as a null PyRef with the Python exception still set, and containers built halfway are
 * released by the PyRef that holds them. parameter_value walks lists and maps in the other
 * direction and creates no Python objects.
 */
#include "python/value_to_python.h"

#include <string>

#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor::python {

namespace {

// The id passes through a signed 64-bit integer, so ids up to 2^63 - 1 keep their value.
PyRef py_int(std::uint64_t id) {
    return PyRef(PyLong_FromLongLong(static_cast<long long>(id)));
}

// Bytes that are not valid UTF-8 do not raise: surrogateescape turns the byte 0xFF into the code
// point U+DCFF. The explicit size keeps zero bytes inside the text.
PyRef py_str(const std::string& s) {
    return PyRef(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape"));
}

// Accepts a null `value` and reports it as failure, so callers can pass a conversion straight in
// without testing it. The dict takes its own references; those held here are dropped on return.
bool set_item(PyObject* dict, const std::string& key, PyRef value) {
    if (!value) return false;
    PyRef k = py_str(key);
    return k && PyDict_SetItem(dict, k.get(), value.get()) == 0;
}

// Stored properties become runtime values first, so they take the same Python form as computed
// values.
bool set_properties(PyObject* dict, const PropertyValue::Map& properties) {
    for (const auto& [key, stored] : properties) {
        if (!set_item(dict, key, value_to_python(value_from_property(stored)))) return false;
    }
    return true;
}

PyRef list_of(const std::vector<Value>& values) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyRef item = value_to_python(values[i]);
        if (!item) return PyRef();
        // PyList_SET_ITEM takes over the reference, hence release(). Slots not yet filled are
        // null, which the list's deallocation accepts, so leaving early above is fine.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

// Node 7 with label V and property x = 1 becomes {"_id": 7, "_labels": ["V"], "x": 1}.
PyRef node_dict(const NodeValue& n) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    PyRef labels(PyList_New(static_cast<Py_ssize_t>(n.labels.size())));
    if (!labels) return PyRef();
    for (std::size_t i = 0; i < n.labels.size(); ++i) {
        PyRef label = py_str(n.labels[i]);
        if (!label) return PyRef();
        PyList_SET_ITEM(labels.get(), static_cast<Py_ssize_t>(i), label.release());
    }
    if (!set_item(dict.get(), "_id", py_int(n.id)) || !set_item(dict.get(), "_labels", std::move(labels)) ||
        !set_properties(dict.get(), n.properties)) {
        return PyRef();
    }
    return dict;
}

// Edge 3 of type R from node 0 to node 1 becomes {"_id": 3, "_type": "R", "_source": 0, "_target":
// 1}, followed by its properties. The chain of || stops at the first failure, so no further Python
// call runs with an exception pending.
PyRef edge_dict(const EdgeValue& e) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    if (!set_item(dict.get(), "_id", py_int(e.id)) || !set_item(dict.get(), "_type", py_str(e.edge_type)) ||
        !set_item(dict.get(), "_source", py_int(e.source)) || !set_item(dict.get(), "_target", py_int(e.target)) ||
        !set_properties(dict.get(), e.properties)) {
        return PyRef();
    }
    return dict;
}

PyRef convert(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Null: return PyRef::borrow(Py_None);
        case ValueKind::Bool: return PyRef::borrow(v.as_bool() ? Py_True : Py_False);
        case ValueKind::Integer: return PyRef(PyLong_FromLongLong(v.as_int()));
        case ValueKind::Float: return PyRef(PyFloat_FromDouble(v.as_float()));
        case ValueKind::String: return py_str(v.as_string());
        case ValueKind::List: return list_of(v.as_list());
        case ValueKind::Map: {
            PyRef dict(PyDict_New());
            if (!dict) return dict;
            for (const auto& [key, item] : v.as_map()) {
                // Nested items go through value_to_python and not `convert`, otherwise their depth
                // would not be counted.
                if (!set_item(dict.get(), key, value_to_python(item))) return PyRef();
            }
            return dict;
        }
        case ValueKind::Node: return node_dict(v.as_node());
        case ValueKind::Edge: return edge_dict(v.as_edge());
        // A reference carries just the id, so the dict has no labels or properties.
        case ValueKind::NodeRef: {
            PyRef dict(PyDict_New());
            if (!dict || !set_item(dict.get(), "_id", py_int(v.as_node_ref()))) return PyRef();
            return dict;
        }
        case ValueKind::EdgeRef: {
            const EdgeRefValue& r = v.as_edge_ref();
            PyRef dict(PyDict_New());
            if (!dict || !set_item(dict.get(), "_id", py_int(r.id)) ||
                !set_item(dict.get(), "_source", py_int(r.source)) ||
                !set_item(dict.get(), "_target", py_int(r.target))) {
                return PyRef();
            }
            return dict;
        }
        case ValueKind::Path: {
            const PathValue& p = v.as_path();
            PyRef dict(PyDict_New());
            if (!dict || !set_item(dict.get(), "nodes", list_of(p.nodes)) ||
                !set_item(dict.get(), "edges", list_of(p.edges))) {
                return PyRef();
            }
            return dict;
        }
        // The size is passed explicitly, so zero bytes in the data are kept.
        case ValueKind::Bytes: {
            const auto& b = v.as_bytes();
            return PyRef(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()),
                                                   static_cast<Py_ssize_t>(b.size())));
        }
        case ValueKind::Date:
        case ValueKind::LocalTime:
        case ValueKind::Time:
        case ValueKind::LocalDateTime:
        case ValueKind::DateTime:
        case ValueKind::Duration: return py_str(display_value(v));
    }
    // The cases above all return; this is reached only by a kind none of them names.
    return PyRef::borrow(Py_None);
}

}  // namespace

PyRef value_to_python(const Value& value) {
    // When this check fails the level was not entered, so Py_LeaveRecursiveCall must not run;
    // after a success it must run exactly once, also when `convert` returns null.
    if (Py_EnterRecursiveCall(" while converting a query result value")) return PyRef();
    PyRef out = convert(value);
    Py_LeaveRecursiveCall();
    return out;
}

Value parameter_value(const PropertyValue& p) {
    switch (p.kind()) {
        case PropertyKind::Null: return Value();
        case PropertyKind::Bool: return Value::boolean(p.as_bool());
        case PropertyKind::Int: return Value::integer(p.as_int());
        case PropertyKind::Float: return Value::floating(p.as_float());
        case PropertyKind::String: return Value::string(std::string(p.as_string()));
        case PropertyKind::List: {
            Value::List out;
            out.reserve(p.as_list().size());
            for (const PropertyValue& item : p.as_list()) out.push_back(parameter_value(item));
            return Value::list(std::move(out));
        }
        case PropertyKind::Map: {
            std::vector<ValueMap::Entry> entries;
            for (const auto& [key, item] : p.as_map()) entries.emplace_back(key, parameter_value(item));
            return Value::map(ValueMap::from_entries(std::move(entries)));
        }
        // A temporal parameter (see to_value.h).
        case PropertyKind::Bytes: {
            const auto& bytes = p.as_bytes();
            return value_from_stored_text(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        // Kinds without a case of their own take the same route as stored properties.
        default: return value_from_property(p);
    }
}

}  // namespace pelmanor::python
