/*
 * Appends the text of runtime values to a caller's string. display_value picks a form by kind and
 * calls itself for list elements, map entries and the parts of a path, so all nesting levels share
 * one output buffer. Properties inside nodes and edges are still in stored form and are turned
 * into runtime values before they are printed. Floats take their own route: non-finite values
 * first, then whole numbers, then fractions. value_to_string differs from display_value only for a
 * String at the top level.
 */
#include "cypher/value/value_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "cypher/temporal/temporal_format.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

// Enough for the fixed form of every finite double (at most 309 integral digits or 1074 fraction digits).
constexpr std::size_t kFloatBuffer = 1200;

// With integral set, precision 0 writes every integral digit exactly, so 1e23 gives
// 99999999999999991611392. Without it to_chars picks the shortest digits that read back to the
// same double. Precision 0 would round a fraction away, so callers set integral only for whole
// numbers.
void fixed_into(std::string& out, double d, bool integral) {
    char buf[kFloatBuffer];
    auto r = integral ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0)
                      : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    // to_chars writes no terminator; r.ptr, one past the last character, is what gives the length.
    out.append(buf, r.ptr);
}

// True means the text is already written and the caller must add nothing more. The sign is kept
// for infinity but not for NaN.
bool non_finite_into(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

// An empty map writes nothing, not even the leading space, so a node without properties prints as
// (id=3).
void property_entries_into(std::string& out, const PropertyValue::Map& props) {
    if (props.empty()) return;
    out += " {";
    bool first = true;
    for (const auto& [k, v] : props) {
        if (!first) out += ", ";
        first = false;
        out += k;
        out += ": ";
        // The conversion comes first because a stored temporal value is a prefixed String: printed
        // directly it would show the prefix and quotes instead of the ISO-8601 text.
        display_value(value_from_property(v), out);
    }
    out += '}';
}

}  // namespace

void float_display_into(std::string& out, double d) {
    // Must come before the whole-number test: trunc(inf) equals inf, so infinity would otherwise
    // end up as "inf.0".
    if (non_finite_into(out, d)) return;
    // Negative zero passes this test too and keeps its sign: to_chars gives "-0" and the suffix
    // makes it "-0.0".
    if (std::trunc(d) == d) {
        fixed_into(out, d, true);
        out += ".0";
    } else {
        fixed_into(out, d, false);
    }
}

std::string float_plain_text(double d) {
    std::string out;
    // Whole numbers also take the shortest form here, so 1.0 gives "1" where float_display_into
    // gives "1.0".
    if (!non_finite_into(out, d)) fixed_into(out, d, false);
    return out;
}

void display_value(const Value& v, std::string& out) {
    // The inserter refers to the string itself, not to a position in it, so it stays usable while
    // other lines append to out directly.
    auto w = std::back_inserter(out);
    // Each case returns by itself and there is no default: a kind added without a case here would
    // append nothing.
    switch (v.kind()) {
        case ValueKind::Null: out += "null"; return;
        case ValueKind::Bool: out += v.as_bool() ? "true" : "false"; return;
        case ValueKind::Integer: fmt::format_to(w, "{}", v.as_int()); return;
        case ValueKind::Float: float_display_into(out, v.as_float()); return;
        case ValueKind::String:
            out += '"';
            out += v.as_string();
            out += '"';
            return;
        case ValueKind::List: {
            out += '[';
            bool first = true;
            for (const auto& e : v.as_list()) {
                if (!first) out += ", ";
                first = false;
                display_value(e, out);
            }
            out += ']';
            return;
        }
        case ValueKind::Map: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.as_map()) {
                if (!first) out += ", ";
                first = false;
                out += k;
                out += ": ";
                display_value(e, out);
            }
            out += '}';
            return;
        }
        case ValueKind::Node: {
            const auto& n = v.as_node();
            fmt::format_to(w, "(id={}", n.id);
            for (const auto& label : n.labels) {
                out += ':';
                out += label;
            }
            property_entries_into(out, n.properties);
            out += ')';
            return;
        }
        case ValueKind::Edge: {
            const auto& e = v.as_edge();
            fmt::format_to(w, "[id={}:{} {}->{}", e.id, e.edge_type, e.source, e.target);
            property_entries_into(out, e.properties);
            out += ']';
            return;
        }
        case ValueKind::NodeRef: fmt::format_to(w, "(id={})", v.as_node_ref()); return;
        // A reference carries only ids and no graph is at hand to look up the name, so the type
        // appears as its number.
        case ValueKind::EdgeRef: {
            const auto& r = v.as_edge_ref();
            fmt::format_to(w, "[id={}:etype#{} {}->{}]", r.id, r.edge_type_id, r.source, r.target);
            return;
        }
        case ValueKind::Path: {
            const auto& p = v.as_path();
            out += '<';
            for (std::size_t i = 0; i < p.nodes.size(); ++i) {
                // Edge i - 1 joins nodes i - 1 and i, so it is written just before node i. With
                // two nodes and one edge the order is node 0, edge 0, node 1. The size test keeps
                // the index in range when a path holds fewer edges than its nodes call for.
                if (i > 0 && i - 1 < p.edges.size()) {
                    out += '-';
                    display_value(p.edges[i - 1], out);
                    out += '-';
                }
                display_value(p.nodes[i], out);
            }
            out += '>';
            return;
        }
        case ValueKind::Bytes: {
            static constexpr char kHex[] = "0123456789ABCDEF";
            for (std::uint8_t b : v.as_bytes()) {
                // High half first, so the byte 0x0A becomes "0A" and each byte gives exactly two
                // digits.
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
            return;
        }
        case ValueKind::Date: append_date(out, v.as_date().date, v.as_date().cycles); return;
        case ValueKind::LocalTime: append_time_of_day(out, v.as_local_time().nanos); return;
        case ValueKind::Time:
            append_time_of_day(out, v.as_time().nanos);
            append_utc_offset(out, v.as_time().offset_secs);
            return;
        case ValueKind::LocalDateTime: {
            const auto& t = v.as_local_date_time();
            append_date(out, t.date, t.cycles);
            out += 'T';
            append_time_of_day(out, t.nanos);
            return;
        }
        case ValueKind::DateTime: append_datetime(out, v.as_date_time()); return;
        case ValueKind::Duration: append_duration_iso(out, v.as_duration()); return;
    }
}

std::string display_value(const Value& v) {
    std::string out;
    display_value(v, out);
    return out;
}

std::string value_to_string(const Value& v) {
    // Only the outermost String loses its quotes: the String a gives a, while a list holding it
    // still gives ["a"].
    if (v.kind() == ValueKind::String) return v.as_string();
    return display_value(v);
}

std::vector<std::string> values_to_strings(const std::vector<Value>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(value_to_string(v));
    return out;
}

}  // namespace pelmanor
