#include "python/to_value.h"

#include <datetime.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/core_error.h"
#include "core/storage/page.h"
#include "cypher/value/value_store.h"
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

// A numpy floating-point scalar of a type that is not a float subclass (float16, float32, longdouble).
// numpy's complex scalars also convert to float (dropping the imaginary part): they are not taken.
bool is_numpy_float(PyObject* obj) {
    const std::string_view name = Py_TYPE(obj)->tp_name;
    if (!name.starts_with("numpy.")) return false;
    const std::string_view scalar = name.substr(6);
    if (!scalar.starts_with("float") && scalar != "half" && scalar != "single" && scalar != "double" &&
        scalar != "longdouble") {
        return false;
    }
    PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
    return number != nullptr && number->nb_float != nullptr;
}

// The datetime module's C interface, imported on first use; null with an exception set when it fails.
const PyDateTime_CAPI* datetime_api() {
    if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
    return PyDateTimeAPI;
}

// "+HH:MM" (with ":SS" when the offset has seconds) of a timedelta offset; nothing with an exception set
// when the object is not a timedelta or not within a day.
std::optional<std::string> offset_text(PyObject* delta) {
    if (!PyDelta_Check(delta)) {
        PyErr_SetString(PyExc_TypeError, "utcoffset() did not return a timedelta");
        return std::nullopt;
    }
    const std::int64_t seconds = static_cast<std::int64_t>(PyDateTime_DELTA_GET_DAYS(delta)) * 86400 +
                                 PyDateTime_DELTA_GET_SECONDS(delta);
    if (PyDateTime_DELTA_GET_MICROSECONDS(delta) != 0 || seconds <= -86400 || seconds >= 86400) {
        PyErr_SetString(PyExc_ValueError, "a UTC offset must be whole seconds within a day");
        return std::nullopt;
    }
    const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
    std::string text = fmt::format("{}{:02}:{:02}", seconds < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    if (magnitude % 60 != 0) text += fmt::format(":{:02}", magnitude % 60);
    return text;
}

// "HH:MM:SS" with ".ffffff" when there are microseconds.
std::string time_of_day_text(int hour, int minute, int second, int micro) {
    std::string text = fmt::format("{:02}:{:02}:{:02}", hour, minute, second);
    if (micro != 0) text += fmt::format(".{:06}", micro);
    return text;
}

// The UTC offset text of an aware date-time or time (`obj.utcoffset()`): empty for a naive one, nothing
// with an exception set when the tzinfo fails.
std::optional<std::string> utc_offset_of(PyObject* obj) {
    PyRef offset(PyObject_CallMethod(obj, "utcoffset", nullptr));
    if (!offset) return std::nullopt;
    if (offset.get() == Py_None) return std::string();
    return offset_text(offset.get());
}

// The IANA name of a zoneinfo.ZoneInfo tzinfo (its `key`); empty for any other tzinfo or a ZoneInfo read
// from a file without a name. Nothing with an exception set on failure.
std::optional<std::string> zone_name_of(PyObject* tzinfo) {
    PyTypeObject* type = Py_TYPE(tzinfo);
    bool zoneinfo = false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(type->tp_mro); ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(type->tp_mro, i));
        if (std::strcmp(base->tp_name, "zoneinfo.ZoneInfo") == 0) zoneinfo = true;
    }
    if (!zoneinfo) return std::string();
    PyRef key(PyObject_GetAttrString(tzinfo, "key"));
    if (!key) return std::nullopt;
    if (!PyUnicode_Check(key.get())) return std::string();
    return utf8_of(key.get());
}

// The stored text of a datetime-module value: "__cypher_date:2019-03-01" and its siblings. Empty when
// the object is none of them; nothing with an exception set when it is one that cannot be taken.
std::optional<std::string> temporal_text(PyObject* obj) {
    const PyDateTime_CAPI* api = datetime_api();
    if (api == nullptr) return std::nullopt;
    std::string text;
    if (PyDateTime_Check(obj)) {
        const std::string local = fmt::format(
            "{:04}-{:02}-{:02}T{}", PyDateTime_GET_YEAR(obj), PyDateTime_GET_MONTH(obj), PyDateTime_GET_DAY(obj),
            time_of_day_text(PyDateTime_DATE_GET_HOUR(obj), PyDateTime_DATE_GET_MINUTE(obj),
                             PyDateTime_DATE_GET_SECOND(obj), PyDateTime_DATE_GET_MICROSECOND(obj)));
        auto offset = utc_offset_of(obj);
        if (!offset) return std::nullopt;
        if (offset->empty()) {
            text = std::string(temporal_store_prefix(ValueKind::LocalDateTime)) + local;
        } else {
            auto zone = zone_name_of(PyDateTime_DATE_GET_TZINFO(obj));
            if (!zone) return std::nullopt;
            text = fmt::format("{}{}{}", temporal_store_prefix(ValueKind::DateTime), local, *offset);
            if (!zone->empty()) text += fmt::format("[{}]", *zone);
        }
    } else if (PyDate_Check(obj)) {
        text = fmt::format("{}{:04}-{:02}-{:02}", temporal_store_prefix(ValueKind::Date), PyDateTime_GET_YEAR(obj),
                           PyDateTime_GET_MONTH(obj), PyDateTime_GET_DAY(obj));
    } else if (PyTime_Check(obj)) {
        const std::string local =
            time_of_day_text(PyDateTime_TIME_GET_HOUR(obj), PyDateTime_TIME_GET_MINUTE(obj),
                             PyDateTime_TIME_GET_SECOND(obj), PyDateTime_TIME_GET_MICROSECOND(obj));
        auto offset = utc_offset_of(obj);
        if (!offset) return std::nullopt;
        text = offset->empty() ? std::string(temporal_store_prefix(ValueKind::LocalTime)) + local
                               : fmt::format("{}{}{}", temporal_store_prefix(ValueKind::Time), local, *offset);
    } else if (PyDelta_Check(obj)) {
        // Days, then seconds and microseconds as Python normalises them (0 <= seconds < 86400).
        text = fmt::format("{}P{}DT{}.{:06}S", temporal_store_prefix(ValueKind::Duration),
                           PyDateTime_DELTA_GET_DAYS(obj), PyDateTime_DELTA_GET_SECONDS(obj),
                           PyDateTime_DELTA_GET_MICROSECONDS(obj));
    } else {
        return std::string();
    }
    // The text must read back as the temporal value (a zone the engine does not know would not).
    if (value_from_stored_text(text).is(ValueKind::String)) {
        PyRef shown(PyObject_Repr(obj));
        auto repr = shown ? utf8_of(shown.get()) : std::nullopt;
        if (!repr) return std::nullopt;
        PyErr_Format(PyExc_ValueError, "cannot convert %s to a temporal value", repr->c_str());
        return std::nullopt;
    }
    return text;
}

// One conversion: the containers on the path from the root, to refuse one that contains itself. Most
// values are read through exact type slots; converting the others may run Python code (`__index__`, a
// tzinfo's methods), so every object in use is held while it runs.
class Converter {
  public:
    Converter(const char* arg, ValueTarget target, PropertyKeys* keys = nullptr)
        : arg_(arg), target_(target), keys_(keys) {}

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
        return convert_other(obj);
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
        i = 0;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            // Python code run by an earlier value's conversion may have changed the dict.
            if (i == keys.size() || key != keys[i++].get()) return changed_while_read();
            // A top-level key counts its tag and its one-byte id width, as in for_each_entry.
            if (!count(2) || !encode({}, value, out)) return PropertyRefill::Failed;
        }
        if (i != keys.size()) return changed_while_read();
        return PropertyRefill::Done;
    }

  private:
    PropertyRefill changed_while_read() {
        PyErr_Format(PyExc_RuntimeError, "%s changed while its values were converted", arg_);
        return PropertyRefill::Failed;
    }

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
            // Converting a value may run Python code (`__index__`, a tzinfo's methods) that changes the
            // dict: the key stays alive while its text is in use.
            PyRef hold_key = PyRef::borrow(key);
            if (keys_ != nullptr && path_.empty()) keys_->push_back(PyRef::borrow(key));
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

    // The objects that stand for an int, a float or a temporal value: those with `__index__` (numpy
    // integers), numpy floats, and the date, time, datetime and timedelta of the datetime module.
    std::optional<PropertyValue> convert_other(PyObject* obj) {
        if (PyIndex_Check(obj)) {
            PyRef number(PyNumber_Index(obj));
            if (!number) return std::nullopt;
            auto v = int64_of(number.get());
            if (!v) return std::nullopt;
            return PropertyValue(*v);
        }
        if (is_numpy_float(obj)) {
            double d = PyFloat_AsDouble(obj);
            if ((d == -1.0 && PyErr_Occurred()) || !count(4)) return std::nullopt;
            return PropertyValue(d);
        }
        auto temporal = temporal_text(obj);
        if (!temporal) return std::nullopt;
        if (!temporal->empty()) {
            if (!count(4 + temporal->size())) return std::nullopt;
            // A property holds the stored text itself. A query parameter that is a str stays a string
            // whatever it says, so a temporal parameter travels as bytes holding that text (Python bytes
            // are not taken as values, so nothing else arrives as bytes).
            if (target_ == ValueTarget::Cypher)
                return PropertyValue(PropertyValue::Bytes(temporal->begin(), temporal->end()));
            return PropertyValue(std::move(*temporal));
        }
        PyErr_Format(PyExc_TypeError, "cannot convert %s to %s", type_name_of(obj).c_str(),
                     target_text(target_));
        return std::nullopt;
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
    // The top-level keys in the order they were read, when the caller keeps them.
    PropertyKeys* keys_;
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

bool python_to_property_block(PyObject* dict, const char* arg, CompactPropsBuilder& out, PropertyKeys& keys) {
    keys.clear();
    return Converter(arg, ValueTarget::Property, &keys).encode_entries(dict, out);
}

PropertyRefill python_to_property_refill(PyObject* dict, const char* arg, std::span<const PyRef> keys,
                                         CompactPropsBuilder& out) {
    return Converter(arg, ValueTarget::Property).refill_entries(dict, keys, out);
}

}  // namespace pelmanor::python
