#include "python/to_value.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/core_error.h"
#include "core/storage/page.h"
#include "python/args.h"
#include "python/errors.h"

namespace pelmanor::python {

namespace {

const char* target_text(ValueTarget target) {
    return target == ValueTarget::Cypher ? "Cypher value" : "property value";
}

// A stored record is compressed at best about 255 to 1 (the block format's limit), so property data
// whose encoding takes more than this many bytes can never fit a page, however repetitive it is.
constexpr std::size_t kNeverStorable = 256 * kMaxRecordSize;
// Elements reserved ahead of conversion at most; a longer list grows as its elements convert.
constexpr std::size_t kReserveLimit = 4096;

// One conversion: the containers on the path from the root, to refuse one that contains itself.
// Nothing here runs Python code (exact type slots only), so the objects cannot change under it.
class Converter {
  public:
    Converter(const char* arg, ValueTarget target) : arg_(arg), target_(target) {}

    std::optional<PropertyValue> convert(PyObject* obj) {
        if (obj == Py_None) return PropertyValue();
        if (PyBool_Check(obj)) return PropertyValue(obj == Py_True);
        if (PyLong_Check(obj)) {
            auto v = int64_of(obj);
            if (!v) return std::nullopt;
            return PropertyValue(*v);
        }
        if (PyFloat_Check(obj)) {
            double d = PyFloat_AsDouble(obj);
            if (d == -1.0 && PyErr_Occurred()) return std::nullopt;
            if (!count(4)) return std::nullopt;
            return PropertyValue(d);
        }
        if (PyUnicode_Check(obj)) {
            auto text = utf8_of(obj);
            if (!text || !count(4 + text->size())) return std::nullopt;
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
        const bool ok = for_each_entry(dict, [&](std::string_view name, PyObject* value) {
            PyRef hold = PyRef::borrow(value);
            auto converted = convert(value);
            if (!converted) return false;
            map.insert_or_assign(std::string(name), std::move(*converted));
            return true;
        });
        if (!ok) return std::nullopt;
        return map;
    }

    // convert_entries of a property dict, each value encoded into the builder as it is converted.
    // Scalars go straight in; a list or dict value is converted first and then encoded.
    bool encode_entries(PyObject* dict, CompactPropsBuilder& out) {
        out.clear();
        return for_each_entry(dict, [&](std::string_view name, PyObject* value) { return encode(name, value, out); });
    }

    // encode_entries for a dict whose keys are the objects `keys`, in this order, which the builder's
    // last record had: the builder is refilled. The checks and their order are those of encode_entries,
    // so a failure raises what it would have raised.
    PropertyRefill refill_entries(PyObject* dict, std::span<const PyRef> keys, CompactPropsBuilder& out) {
        if (static_cast<std::size_t>(PyDict_GET_SIZE(dict)) != keys.size()) return PropertyRefill::NotSame;
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        std::size_t i = 0;
        // The keys are compared before any value is encoded, so a dict that differs leaves the builder
        // as it was.
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (key != keys[i++].get()) return PropertyRefill::NotSame;
        }
        if (!out.refill()) return PropertyRefill::NotSame;
        pos = 0;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            // A top-level key counts its tag and its one-byte id width, as in for_each_entry.
            if (!count(2) || !encode({}, value, out)) return PropertyRefill::Failed;
        }
        return PropertyRefill::Done;
    }

  private:
    bool encode(std::string_view name, PyObject* value, CompactPropsBuilder& out) {
        if (value == Py_None) {
            out.add_null(name);
        } else if (PyBool_Check(value)) {
            out.add_bool(name, value == Py_True);
        } else if (PyLong_Check(value)) {
            auto v = int64_of(value);
            if (!v) return false;
            out.add_int(name, *v);
        } else if (PyFloat_Check(value)) {
            double d = PyFloat_AsDouble(value);
            if ((d == -1.0 && PyErr_Occurred()) || !count(4)) return false;
            out.add_float(name, d);
        } else if (PyUnicode_Check(value)) {
            Py_ssize_t length = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(value, &length);
            if (utf8 == nullptr || !count(4 + static_cast<std::size_t>(length))) return false;
            out.add_string(name, std::string_view(utf8, static_cast<std::size_t>(length)));
        } else {
            PyRef hold = PyRef::borrow(value);
            auto converted = convert(value);
            if (!converted) return false;
            out.add_value(name, *converted);
        }
        return true;
    }

    // Calls `entry(name, value)` for each entry of the dict in its order while it returns true; the key
    // must be a str, and its text (borrowed from the key) is counted with the entry's tag as stored (a
    // map's entries also store the key's length). False with an exception set on the first failure.
    template <typename Entry>
    bool for_each_entry(PyObject* dict, Entry&& entry) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                raise_not_instance(key, "str", arg_);
                return false;
            }
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(key, &size);
            if (text == nullptr) return false;
            const std::string_view name(text, static_cast<std::size_t>(size));
            if (!count(1 + (path_.empty() ? 1 : 4 + name.size())) || !entry(name, value)) return false;
        }
        return true;
    }

    // Adds bytes the stored form takes at least; false with PelmanorError set once property data has
    // grown past what any record can hold, so a value that can never be stored is refused early, not
    // after it was converted whole.
    bool count(std::size_t bytes) {
        if (target_ != ValueTarget::Property) return true;
        floor_ += bytes;
        if (floor_ <= kNeverStorable) return true;
        raise_pelmanor_error(CoreError::record_too_large(floor_, kMaxRecordSize).message());
        return false;
    }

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
        // The length and each element's tag, before anything is allocated for them.
        const auto size = static_cast<std::size_t>(PyList_GET_SIZE(list));
        if (!count(4 + size)) return std::nullopt;
        PropertyValue::List items;
        items.reserve(target_ == ValueTarget::Property ? std::min(size, kReserveLimit) : size);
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
        if (!enter(dict) || !count(4)) return std::nullopt;
        auto map = convert_entries(dict);
        if (!map) return std::nullopt;
        leave();
        return PropertyValue(std::move(*map));
    }

    const char* arg_;
    ValueTarget target_;
    std::vector<PyObject*> path_;
    std::size_t floor_ = 0;
};

}  // namespace

std::optional<PropertyValue> python_to_property_value(PyObject* obj, const char* arg, ValueTarget target) {
    return Converter(arg, target).convert(obj);
}

std::optional<PropertyValue::Map> python_to_property_map(PyObject* dict, const char* arg,
                                                         ValueTarget target) {
    return Converter(arg, target).convert_entries(dict);
}

bool python_to_property_block(PyObject* dict, const char* arg, CompactPropsBuilder& out) {
    return Converter(arg, ValueTarget::Property).encode_entries(dict, out);
}

PropertyRefill python_to_property_refill(PyObject* dict, const char* arg, std::span<const PyRef> keys,
                                         CompactPropsBuilder& out) {
    return Converter(arg, ValueTarget::Property).refill_entries(dict, keys, out);
}

}  // namespace pelmanor::python
