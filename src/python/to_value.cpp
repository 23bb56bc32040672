#include "python/to_value.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "python/args.h"
#include "python/errors.h"

namespace pelmanor::python {

namespace {

const char* target_text(ValueTarget target) {
    return target == ValueTarget::Cypher ? "Cypher value" : "property value";
}

// One conversion: the containers on the path from the root, to refuse one that contains itself.
// Nothing here runs Python code (exact type slots only), so the objects cannot change under it.
class Converter {
  public:
    Converter(const char* arg, ValueTarget target) : arg_(arg), target_(target) {}

    std::optional<PropertyValue> convert(PyObject* obj) {
        if (obj == Py_None) return PropertyValue();
        if (PyBool_Check(obj)) return PropertyValue(obj == Py_True);
        if (PyLong_Check(obj)) {
            long long v = PyLong_AsLongLong(obj);
            if (v == -1 && PyErr_Occurred()) return std::nullopt;
            return PropertyValue(static_cast<std::int64_t>(v));
        }
        if (PyFloat_Check(obj)) {
            double d = PyFloat_AsDouble(obj);
            if (d == -1.0 && PyErr_Occurred()) return std::nullopt;
            return PropertyValue(d);
        }
        if (PyUnicode_Check(obj)) {
            auto text = utf8_of(obj);
            if (!text) return std::nullopt;
            return PropertyValue(std::move(*text));
        }
        if (PyList_Check(obj)) return convert_list(obj);
        if (PyDict_Check(obj)) return convert_dict(obj);
        PyErr_Format(PyExc_TypeError, "cannot convert %s to %s", type_name_of(obj).c_str(),
                     target_text(target_));
        return std::nullopt;
    }

    std::optional<PropertyValue::Map> convert_entries(PyObject* dict) {
        PropertyValue::Map map;
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                raise_not_instance(key, "str", arg_);
                return std::nullopt;
            }
            auto name = utf8_of(key);
            if (!name) return std::nullopt;
            PyRef hold = PyRef::borrow(value);
            auto converted = convert(value);
            if (!converted) return std::nullopt;
            map.insert_or_assign(std::move(*name), std::move(*converted));
        }
        return map;
    }

  private:
    // Enters a container; false with ValueError set when it is its own ancestor or too deep.
    bool enter(PyObject* container) {
        if (std::find(path_.begin(), path_.end(), container) != path_.end()) {
            PyErr_Format(PyExc_ValueError, "cannot convert a list or dict that contains itself to %s",
                         target_text(target_));
            return false;
        }
        if (static_cast<int>(path_.size()) >= kMaxValueDepth) {
            PyErr_Format(PyExc_ValueError, "cannot convert a value nested deeper than %d levels to %s",
                         kMaxValueDepth, target_text(target_));
            return false;
        }
        path_.push_back(container);
        return true;
    }
    void leave() { path_.pop_back(); }

    std::optional<PropertyValue> convert_list(PyObject* list) {
        if (!enter(list)) return std::nullopt;
        PropertyValue::List items;
        items.reserve(static_cast<size_t>(PyList_GET_SIZE(list)));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
            auto converted = convert(item.get());
            if (!converted) return std::nullopt;
            items.push_back(std::move(*converted));
        }
        leave();
        return PropertyValue(std::move(items));
    }

    std::optional<PropertyValue> convert_dict(PyObject* dict) {
        if (!enter(dict)) return std::nullopt;
        auto map = convert_entries(dict);
        if (!map) return std::nullopt;
        leave();
        return PropertyValue(std::move(*map));
    }

    const char* arg_;
    ValueTarget target_;
    std::vector<PyObject*> path_;
};

}  // namespace

std::optional<PropertyValue> python_to_property_value(PyObject* obj, const char* arg, ValueTarget target) {
    return Converter(arg, target).convert(obj);
}

std::optional<PropertyValue::Map> python_to_property_map(PyObject* dict, const char* arg,
                                                         ValueTarget target) {
    return Converter(arg, target).convert_entries(dict);
}

}  // namespace pelmanor::python
