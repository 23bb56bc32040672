#include "cypher/value/value_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

// Enough for the fixed form of every finite double (at most 309 integral digits or 1074 fraction digits).
constexpr std::size_t kFloatBuffer = 1200;

void fixed_into(std::string& out, double d, bool integral) {
    char buf[kFloatBuffer];
    auto r = integral ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0)
                      : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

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

// ---- temporal writers ----

void year_into(std::string& out, std::int64_t year) {
    if (year >= 0 && year <= 9999) {
        fmt::format_to(std::back_inserter(out), "{:04}", year);
    } else {
        const std::uint64_t mag = year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
        fmt::format_to(std::back_inserter(out), "{}{:04}", year < 0 ? '-' : '+', mag);
    }
}

void date_into(std::string& out, const CivilDate& date, std::int64_t cycles) {
    year_into(out, static_cast<std::int64_t>(date.year) + 400 * cycles);
    fmt::format_to(std::back_inserter(out), "-{:02}-{:02}", date.month, date.day);
}

void time_of_day_into(std::string& out, std::uint64_t nanos) {
    const std::uint64_t hours = nanos / 3'600'000'000'000ULL;
    const std::uint64_t s = nanos / 1'000'000'000ULL;
    const std::uint64_t minutes = (s % 3600) / 60;
    const std::uint64_t seconds = s % 60;
    const std::uint64_t fraction = nanos - s * 1'000'000'000ULL;
    fmt::format_to(std::back_inserter(out), "{:02}:{:02}", hours, minutes);
    if (seconds == 0 && fraction == 0) return;
    fmt::format_to(std::back_inserter(out), ":{:02}", seconds);
    if (fraction != 0) {
        std::string frac = fmt::format("{:09}", fraction);
        while (frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
}

void utc_offset_into(std::string& out, std::int32_t offset_secs) {
    if (offset_secs == 0) {
        out += 'Z';
        return;
    }
    const std::int64_t abs = offset_secs < 0 ? -static_cast<std::int64_t>(offset_secs) : offset_secs;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", offset_secs < 0 ? '-' : '+', abs / 3600,
                   (abs % 3600) / 60);
    if (abs % 60 != 0) fmt::format_to(std::back_inserter(out), ":{:02}", abs % 60);
}

void datetime_into(std::string& out, const CypherDateTime& t) {
    date_into(out, t.date, 0);
    out += 'T';
    time_of_day_into(out, t.nanos);
    utc_offset_into(out, t.offset_secs);
    if (t.tz_name) {
        out += '[';
        out += *t.tz_name;
        out += ']';
    }
}

void duration_into(std::string& out, const CypherDuration& d) {
    const __int128 total = d.exact_nanos();
    if (d.months == 0 && d.days == 0 && total == 0) {
        out += "PT0S";
        return;
    }
    auto w = std::back_inserter(out);
    out += 'P';
    const std::int64_t years = d.months / 12;
    const std::int64_t rest = d.months % 12;
    if (years != 0) fmt::format_to(w, "{}Y", years);
    if (rest != 0) fmt::format_to(w, "{}M", rest);
    if (d.days != 0) fmt::format_to(w, "{}D", d.days);
    if (total == 0) return;
    out += 'T';
    const bool negative = total < 0;
    const unsigned __int128 abs = negative ? static_cast<unsigned __int128>(-total) : static_cast<unsigned __int128>(total);
    const unsigned __int128 s = abs / 1'000'000'000ULL;
    const auto fraction = static_cast<std::uint64_t>(abs - s * 1'000'000'000ULL);
    const auto hours = static_cast<std::uint64_t>(abs / 3'600'000'000'000ULL);
    const auto minutes = static_cast<std::uint64_t>((s % 3600) / 60);
    const auto seconds = static_cast<std::uint64_t>(s % 60);
    const char* sign = negative ? "-" : "";
    if (hours != 0) fmt::format_to(w, "{}{}H", sign, hours);
    if (minutes != 0) fmt::format_to(w, "{}{}M", sign, minutes);
    if (seconds == 0 && fraction == 0) return;
    fmt::format_to(w, "{}{}", sign, seconds);
    if (fraction != 0) {
        std::string frac = fmt::format("{:09}", fraction);
        while (frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    out += 'S';
}

void property_entries_into(std::string& out, const PropertyValue::Map& props) {
    if (props.empty()) return;
    out += " {";
    bool first = true;
    for (const auto& [k, v] : props) {
        if (!first) out += ", ";
        first = false;
        out += k;
        out += ": ";
        display_value(value_from_property(v), out);
    }
    out += '}';
}

}  // namespace

void float_display_into(std::string& out, double d) {
    if (non_finite_into(out, d)) return;
    if (std::trunc(d) == d) {
        fixed_into(out, d, true);
        out += ".0";
    } else {
        fixed_into(out, d, false);
    }
}

std::string float_plain_text(double d) {
    std::string out;
    if (!non_finite_into(out, d)) fixed_into(out, d, false);
    return out;
}

void display_value(const Value& v, std::string& out) {
    auto w = std::back_inserter(out);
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
        case ValueKind::EdgeRef: {
            const auto& r = v.as_edge_ref();
            fmt::format_to(w, "[id={}:etype#{} {}->{}]", r.id, r.edge_type_id, r.source, r.target);
            return;
        }
        case ValueKind::Path: {
            const auto& p = v.as_path();
            out += '<';
            for (std::size_t i = 0; i < p.nodes.size(); ++i) {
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
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
            return;
        }
        case ValueKind::Date: date_into(out, v.as_date().date, v.as_date().cycles); return;
        case ValueKind::LocalTime: time_of_day_into(out, v.as_local_time().nanos); return;
        case ValueKind::Time:
            time_of_day_into(out, v.as_time().nanos);
            utc_offset_into(out, v.as_time().offset_secs);
            return;
        case ValueKind::LocalDateTime: {
            const auto& t = v.as_local_date_time();
            date_into(out, t.date, t.cycles);
            out += 'T';
            time_of_day_into(out, t.nanos);
            return;
        }
        case ValueKind::DateTime: datetime_into(out, v.as_date_time()); return;
        case ValueKind::Duration: duration_into(out, v.as_duration()); return;
    }
}

std::string display_value(const Value& v) {
    std::string out;
    display_value(v, out);
    return out;
}

std::string value_to_string(const Value& v) {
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
