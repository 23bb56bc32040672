#include "cypher/value/value.h"

#include <fmt/format.h>

#include <algorithm>

namespace pelmanor {

namespace {

bool key_less(const ValueMap::Entry& e, std::string_view key) {
    return std::string_view(e.first) < key;
}

void quoted_into(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

void civil_date_into(std::string& out, const CivilDate& d) {
    if (d.year >= 0 && d.year <= 9999) {
        out += fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
    } else {
        out += fmt::format("{}{:04}-{:02}-{:02}", d.year < 0 ? '-' : '+', d.year < 0 ? -static_cast<std::int64_t>(d.year) : d.year,
                           d.month, d.day);
    }
}

void property_map_debug_into(std::string& out, const PropertyValue::Map& props) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : props) {
        if (!first) out += ", ";
        first = false;
        quoted_into(out, k);
        out += ": ";
        v.fmt_debug_into(out);
    }
    out += '}';
}

void values_debug_into(std::string& out, const std::vector<Value>& values) {
    out += '[';
    bool first = true;
    for (const auto& v : values) {
        if (!first) out += ", ";
        first = false;
        value_fmt_debug_into(out, v);
    }
    out += ']';
}

}  // namespace

// ---- ValueMap ----

ValueMap ValueMap::from_entries(std::vector<Entry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    ValueMap m;
    m.entries_.reserve(entries.size());
    for (auto& e : entries) {
        if (!m.entries_.empty() && m.entries_.back().first == e.first) {
            m.entries_.back().second = std::move(e.second);  // the later pair wins
        } else {
            m.entries_.push_back(std::move(e));
        }
    }
    return m;
}

std::optional<Value> ValueMap::insert(std::string key, Value value) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), key_less);
    if (it != entries_.end() && it->first == key) {
        Value old = std::exchange(it->second, std::move(value));
        return old;
    }
    entries_.emplace(it, std::move(key), std::move(value));
    return std::nullopt;
}

void ValueMap::push_back_sorted(std::string key, Value value) {
    if (entries_.empty() || entries_.back().first < key) {
        entries_.emplace_back(std::move(key), std::move(value));
    } else {
        insert(std::move(key), std::move(value));
    }
}

std::optional<Value> ValueMap::erase(std::string_view key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
    if (it == entries_.end() || it->first != key) return std::nullopt;
    Value old = std::move(it->second);
    entries_.erase(it);
    return old;
}

Value* ValueMap::find(std::string_view key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
    if (it == entries_.end() || it->first != key) return nullptr;
    return &it->second;
}

// ---- Value ----

std::optional<NodeId> Value::node_id() const noexcept {
    if (kind() == ValueKind::Node) return as_node().id;
    if (kind() == ValueKind::NodeRef) return as_node_ref();
    return std::nullopt;
}

std::optional<EdgeId> Value::edge_id() const noexcept {
    if (kind() == ValueKind::Edge) return as_edge().id;
    if (kind() == ValueKind::EdgeRef) return as_edge_ref().id;
    return std::nullopt;
}

std::string_view value_kind_type_name(ValueKind k) noexcept {
    static constexpr std::string_view kNames[kValueKindCount] = {
        "NULL", "BOOLEAN", "INTEGER",   "FLOAT",      "STRING", "LIST",       "MAP",
        "NODE", "RELATIONSHIP", "NODE", "RELATIONSHIP", "PATH", "BYTEARRAY",  "DATE",
        "LOCAL_TIME", "TIME", "LOCAL_DATE_TIME", "DATE_TIME", "DURATION"};
    return kNames[static_cast<std::size_t>(k)];
}

std::string_view value_type_name(const Value& v) noexcept {
    return value_kind_type_name(v.kind());
}

std::string_view value_kind_name(ValueKind k) noexcept {
    static constexpr std::string_view kNames[kValueKindCount] = {
        "Null",    "Bool",    "Integer", "Float", "String", "List",      "Map",
        "Node",    "Edge",    "NodeRef", "EdgeRef", "Path", "Bytes",     "Date",
        "LocalTime", "Time", "LocalDateTime", "DateTime", "Duration"};
    return kNames[static_cast<std::size_t>(k)];
}

void temporal_fmt_debug_into(std::string& out, const Value& v) {
    switch (v.kind()) {
        case ValueKind::Date: {
            const auto& d = v.as_date();
            out += "CypherDate { date: ";
            civil_date_into(out, d.date);
            out += fmt::format(", cycles: {} }}", d.cycles);
            return;
        }
        case ValueKind::LocalTime:
            out += fmt::format("CypherLocalTime {{ nanos: {} }}", v.as_local_time().nanos);
            return;
        case ValueKind::Time: {
            const auto& t = v.as_time();
            out += fmt::format("CypherTime {{ nanos: {}, offset_secs: {} }}", t.nanos, t.offset_secs);
            return;
        }
        case ValueKind::LocalDateTime: {
            const auto& t = v.as_local_date_time();
            out += "CypherLocalDateTime { date: ";
            civil_date_into(out, t.date);
            out += fmt::format(", nanos: {}, cycles: {} }}", t.nanos, t.cycles);
            return;
        }
        case ValueKind::DateTime: {
            const auto& t = v.as_date_time();
            out += "CypherDateTime { date: ";
            civil_date_into(out, t.date);
            out += fmt::format(", nanos: {}, offset_secs: {}, tz_name: ", t.nanos, t.offset_secs);
            if (t.tz_name) {
                out += "Some(";
                quoted_into(out, *t.tz_name);
                out += ')';
            } else {
                out += "None";
            }
            out += " }";
            return;
        }
        case ValueKind::Duration: {
            const auto& d = v.as_duration();
            out += fmt::format("CypherDuration {{ months: {}, days: {}, seconds: {}, subsec_nanos: {} }}", d.months,
                               d.days, d.seconds, d.subsec_nanos);
            return;
        }
        default: return;
    }
}

void value_fmt_debug_into(std::string& out, const Value& v) {
    switch (v.kind()) {
        case ValueKind::Null: out += "Null"; return;
        case ValueKind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
        case ValueKind::Integer: out += fmt::format("Integer({})", v.as_int()); return;
        case ValueKind::Float: out += "Float(" + float_debug_text(v.as_float()) + ")"; return;
        case ValueKind::String:
            out += "String(";
            quoted_into(out, v.as_string());
            out += ')';
            return;
        case ValueKind::List:
            out += "List(";
            values_debug_into(out, v.as_list());
            out += ')';
            return;
        case ValueKind::Map: {
            out += "Map({";
            bool first = true;
            for (const auto& [k, e] : v.as_map()) {
                if (!first) out += ", ";
                first = false;
                quoted_into(out, k);
                out += ": ";
                value_fmt_debug_into(out, e);
            }
            out += "})";
            return;
        }
        case ValueKind::Node: {
            const auto& n = v.as_node();
            out += fmt::format("Node {{ id: NodeId({}), labels: [", n.id);
            for (std::size_t i = 0; i < n.labels.size(); ++i) {
                if (i > 0) out += ", ";
                quoted_into(out, n.labels[i]);
            }
            out += "], properties: ";
            property_map_debug_into(out, n.properties);
            out += " }";
            return;
        }
        case ValueKind::Edge: {
            const auto& e = v.as_edge();
            out += fmt::format("Edge {{ id: EdgeId({}), edge_type: ", e.id);
            quoted_into(out, e.edge_type);
            out += fmt::format(", source: NodeId({}), target: NodeId({}), properties: ", e.source, e.target);
            property_map_debug_into(out, e.properties);
            out += " }";
            return;
        }
        case ValueKind::NodeRef: out += fmt::format("NodeRef(NodeId({}))", v.as_node_ref()); return;
        case ValueKind::EdgeRef: {
            const auto& r = v.as_edge_ref();
            out += fmt::format(
                "EdgeRef {{ id: EdgeId({}), edge_type_id: EdgeTypeId({}), source: NodeId({}), target: NodeId({}) }}",
                r.id, r.edge_type_id, r.source, r.target);
            return;
        }
        case ValueKind::Path: {
            const auto& p = v.as_path();
            out += "Path { nodes: ";
            values_debug_into(out, p.nodes);
            out += ", edges: ";
            values_debug_into(out, p.edges);
            out += " }";
            return;
        }
        case ValueKind::Bytes: out += fmt::format("Bytes([{}])", fmt::join(v.as_bytes(), ", ")); return;
        case ValueKind::Date:
        case ValueKind::LocalTime:
        case ValueKind::Time:
        case ValueKind::LocalDateTime:
        case ValueKind::DateTime:
        case ValueKind::Duration:
            out += value_kind_name(v.kind());
            out += '(';
            temporal_fmt_debug_into(out, v);
            out += ')';
            return;
    }
}

std::string value_fmt_debug(const Value& v) {
    std::string out;
    value_fmt_debug_into(out, v);
    return out;
}

std::vector<Value> values_to_vec(const std::vector<Value>& values) {
    return values;
}

std::optional<Value> value_map_insert(Value& map_value, std::string key, Value value) {
    return map_value.mut_map().insert(std::move(key), std::move(value));
}

}  // namespace pelmanor
