/*
 * Compares property values, renders them as debug text and measures how deeply they nest. The work
 * is steered by the index of the variant's active alternative, which kind() reports as an
 * enumerator, and the payload is then read with the matching as_ accessor. Lists and maps recurse
 * into their elements, and the text functions append to one shared output string on the way down.
 * Floats of both widths go through one template, so scalars, point coordinates and vector elements
 * are spelled by the same rules.
 */
#include "core/graph/property_value.h"

#include <fmt/format.h>

#include <cmath>

namespace pelmanor {

// The table is indexed by the enumerator's number, so its order must follow PropertyKind: Map is 7
// and kNames[7] is "Map". A number of 13 or more has no entry and gives "Absent" instead of
// reading past the end.
const char* property_kind_name(PropertyKind k) noexcept {
    static constexpr const char* kNames[] = {"Null",    "Bool",    "Int",   "Float",    "String",
                                             "Bytes",   "List",    "Map",   "DateTime", "Duration",
                                             "Point2D", "Point3D", "Vector"};
    const auto i = static_cast<unsigned>(k);
    return i < 13 ? kNames[i] : "Absent";
}

namespace {

// fmt's shortest form switches to an exponent below 1e-4 and from 1e16 on, as the debug form does;
// only the exponent's spelling differs ("1e+16" -> "1e16", "1e-05" -> "1e-5") and integral values
// gain ".0".
template <typename F>
std::string float_text_impl(F d) {
    // NaN and the infinities have to leave first: their text holds neither '.' nor 'e', so the
    // branch below would turn them into "nan.0" and "inf.0".
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", d);
    const auto e = s.find('e');
    if (e == std::string::npos) {
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    // For "1e-05" e is 1 and out starts as "1e"; the minus is kept, the zero is skipped and "5" is
    // appended. The loop stops before the last digit, so the exponent cannot end up empty.
    std::string out = s.substr(0, e + 1);
    std::size_t i = e + 1;
    if (s[i] == '-') out += '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    out.append(s, i, std::string::npos);
    return out;
}

void escape_string_into(std::string& out, const std::string& s) {
    out += '"';
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass the c < 0x20 test; UTF-8
    // sequences are copied through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace

std::string float_debug_text(double d) {
    return float_text_impl(d);
}
std::string float32_debug_text(float f) {
    return float_text_impl(f);
}

bool operator==(const PropertyValue& a, const PropertyValue& b) {
    // Has to come before the switch, which picks b's accessor by a's kind; std::get throws when
    // the alternative differs. It also makes Int(1) and Float(1.0) unequal.
    if (a.v_.index() != b.v_.index()) return false;
    switch (a.kind()) {
        case PropertyKind::Null: return true;
        case PropertyKind::Bool: return a.as_bool() == b.as_bool();
        case PropertyKind::Int: return a.as_int() == b.as_int();
        case PropertyKind::Float: return a.as_float() == b.as_float();
        case PropertyKind::String: return a.as_string() == b.as_string();
        case PropertyKind::Bytes: return a.as_bytes() == b.as_bytes();
        // Compares sizes, then elements through this same operator, so a list that holds a NaN is
        // not equal even to itself.
        case PropertyKind::List: return a.as_list() == b.as_list();
        case PropertyKind::Map: return a.as_map() == b.as_map();
        case PropertyKind::DateTime: return a.as_date_time() == b.as_date_time();
        case PropertyKind::Duration: return a.as_duration() == b.as_duration();
        case PropertyKind::Point2D: {
            const auto &p = a.as_point2d(), &q = b.as_point2d();
            return p.x == q.x && p.y == q.y && p.srid == q.srid;
        }
        case PropertyKind::Point3D: {
            const auto &p = a.as_point3d(), &q = b.as_point3d();
            return p.x == q.x && p.y == q.y && p.z == q.z && p.srid == q.srid;
        }
        case PropertyKind::Vector: return a.as_vector() == b.as_vector();
    }
    // Reached only when the index names no kind, as in a variant left valueless by an exception;
    // two such values compare unequal.
    return false;
}

std::string PropertyValue::fmt_debug() const {
    std::string out;
    fmt_debug_into(out);
    return out;
}

// Appends and never clears, which lets nested values write into the caller's string without a
// temporary for each level.
void PropertyValue::fmt_debug_into(std::string& out) const {
    switch (kind()) {
        case PropertyKind::Null: out += "Null"; return;
        case PropertyKind::Bool: out += as_bool() ? "Bool(true)" : "Bool(false)"; return;
        case PropertyKind::Int: out += fmt::format("Int({})", as_int()); return;
        case PropertyKind::Float: out += "Float(" + float_debug_text(as_float()) + ")"; return;
        case PropertyKind::String:
            out += "String(";
            escape_string_into(out, as_string());
            out += ')';
            return;
        case PropertyKind::Bytes: out += fmt::format("Bytes([{}])", fmt::join(as_bytes(), ", ")); return;
        case PropertyKind::List: {
            out += "List([";
            bool first = true;
            for (const auto& e : as_list()) {
                if (!first) out += ", ";
                first = false;
                e.fmt_debug_into(out);
            }
            out += "])";
            return;
        }
        case PropertyKind::Map: {
            out += "Map({";
            bool first = true;
            for (const auto& [k, v] : as_map()) {
                if (!first) out += ", ";
                first = false;
                escape_string_into(out, k);
                out += ": ";
                v.fmt_debug_into(out);
            }
            out += "})";
            return;
        }
        case PropertyKind::DateTime: out += fmt::format("DateTime({})", as_date_time()); return;
        case PropertyKind::Duration: out += fmt::format("Duration({})", as_duration()); return;
        case PropertyKind::Point2D: {
            const auto& p = as_point2d();
            out += fmt::format("Point2D {{ x: {}, y: {}, srid: {} }}", float_debug_text(p.x),
                               float_debug_text(p.y), p.srid);
            return;
        }
        case PropertyKind::Point3D: {
            const auto& p = as_point3d();
            out += fmt::format("Point3D {{ x: {}, y: {}, z: {}, srid: {} }}", float_debug_text(p.x),
                               float_debug_text(p.y), float_debug_text(p.z), p.srid);
            return;
        }
        case PropertyKind::Vector: {
            out += "Vector([";
            bool first = true;
            for (float f : as_vector()) {
                if (!first) out += ", ";
                first = false;
                out += float32_debug_text(f);
            }
            out += "])";
            return;
        }
    }
}

int PropertyValue::depth() const {
    int d = 0;
    if (kind() == PropertyKind::List) {
        for (const auto& e : as_list()) d = std::max(d, e.depth() + 1);
        // The floor of 1 matters only for an empty list, where the loop leaves d at 0.
        // List([List([])]) gives 1 for the inner list and 2 for the outer.
        return std::max(d, 1);
    }
    if (kind() == PropertyKind::Map) {
        for (const auto& [k, v] : as_map()) d = std::max(d, v.depth() + 1);
        return std::max(d, 1);
    }
    return 0;
}

}  // namespace pelmanor
