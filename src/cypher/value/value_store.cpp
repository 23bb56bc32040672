/*
 * Converts between the stored form of properties, nodes and edges and the runtime values of
 * queries. Temporal values are written as strings that begin with a prefix for their kind, and
 * reading a string looks for that prefix and parses the rest; one table of prefixes serves both
 * directions. Points read as maps, and maps of the right shape are written as points. Records
 * become node and edge values whose label, type and property names are resolved through the
 * graph's interner.
 */
#include "cypher/value/value_store.h"

#include <array>

#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "core/graph/records.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// One row ties a kind to its stored prefix and its type word, so reading, writing and the word
// lookups cannot disagree. The views point at string literals, which live as long as the program.
struct TemporalPrefix {
    std::string_view prefix;
    ValueKind kind;
    std::string_view word;  // the prefix's word, the kind's name in type words
};

// The closing colon is part of each prefix and keeps them apart: "__cypher_datetime:" does not
// begin with "__cypher_date:". The order of the rows therefore does not matter.
constexpr std::array<TemporalPrefix, 6> kTemporalPrefixes = {{
    {"__cypher_date:", ValueKind::Date, "date"},
    {"__cypher_localtime:", ValueKind::LocalTime, "localtime"},
    {"__cypher_time:", ValueKind::Time, "time"},
    {"__cypher_localdatetime:", ValueKind::LocalDateTime, "localdatetime"},
    {"__cypher_datetime:", ValueKind::DateTime, "datetime"},
    {"__cypher_duration:", ValueKind::Duration, "duration"},
}};

// The shortest prefix; shorter texts cannot carry one.
constexpr std::size_t kMinPrefixLength = 14;

// Reads the text after a temporal prefix as a value of that kind; none when the text does not parse.
std::optional<Value> parse_stored_temporal(ValueKind kind, std::string_view text) {
    switch (kind) {
        case ValueKind::Date:
            if (auto d = parse_date(text)) return Value::date(*d);
            return std::nullopt;
        case ValueKind::LocalTime:
            if (auto t = parse_local_time_value(text)) return Value::local_time(*t);
            return std::nullopt;
        case ValueKind::Time:
            if (auto t = parse_time_value(text)) return Value::time(*t);
            return std::nullopt;
        case ValueKind::LocalDateTime:
            if (auto t = parse_local_datetime_value(text)) return Value::local_date_time(*t);
            return std::nullopt;
        case ValueKind::DateTime:
            if (auto t = parse_datetime_value(text)) return Value::date_time(std::move(*t));
            return std::nullopt;
        case ValueKind::Duration:
            if (auto d = parse_duration_value(text)) return Value::duration(*d);
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Turns "__cypher_date:2024-01-05" into a Date by parsing what follows the 14 characters of the
// prefix. Text that has a prefix but does not parse stays a String, prefix included, so nothing
// stored is lost on reading.
Value string_from_store(std::string s) {
    // Ordinary strings leave after these two cheap tests, without a walk through the table.
    if (s.size() >= kMinPrefixLength && s.starts_with("__cypher_")) {
        for (const auto& p : kTemporalPrefixes) {
            if (std::string_view(s).starts_with(p.prefix)) {
                if (auto v = parse_stored_temporal(p.kind, std::string_view(s).substr(p.prefix.size()))) {
                    return std::move(*v);
                }
                break;  // no prefix begins another, so no other can apply
            }
        }
    }
    return Value::string(std::move(s));
}

// Numbers not listed read as "cartesian"; the srid entry of the point map still carries the number
// itself.
std::string_view crs_of(std::uint32_t srid) {
    switch (srid) {
        case 4326: return "wgs-84";
        case 4979: return "wgs-84-3d";
        case 9157: return "cartesian-3d";
        default: return "cartesian";
    }
}

// A null z means a two-dimensional point and gives a map of four entries; otherwise there are
// five.
Value point_map(double x, double y, const double* z, std::uint32_t srid) {
    ValueMap m;
    m.reserve(z ? 5 : 4);
    // Keys in byte order: crs, srid, x, y, z.
    m.push_back_sorted("crs", Value::string(std::string(crs_of(srid))));
    m.push_back_sorted("srid", Value::integer(srid));
    m.push_back_sorted("x", Value::floating(x));
    m.push_back_sorted("y", Value::floating(y));
    if (z) m.push_back_sorted("z", Value::floating(*z));
    return Value::map(std::move(m));
}

bool is_point_key(std::string_view k) {
    return k == "x" || k == "y" || k == "z" || k == "srid" || k == "crs" || k == "height" || k == "latitude" ||
           k == "longitude";
}

// A map with Float x and y, an Integer srid and only point keys is stored as a point. An srid that does not
// fit an unsigned 32-bit number keeps the map a map, so it reads back as written.
std::optional<PropertyValue> point_from_map(const ValueMap& m) {
    const Value* x = m.find("x");
    const Value* y = m.find("y");
    const Value* srid = m.find("srid");
    if (!x || !y || !srid || !x->is(ValueKind::Float) || !y->is(ValueKind::Float) || !srid->is(ValueKind::Integer)) {
        return std::nullopt;
    }
    for (const auto& [k, v] : m) {
        // One foreign key, such as "name", keeps the whole map a map, because a point has no place
        // to hold it.
        if (!is_point_key(k)) return std::nullopt;
    }
    const std::int64_t s = srid->as_int();
    if (s < 0 || s > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
    const auto srid32 = static_cast<std::uint32_t>(s);
    const Value* z = m.find("z");
    if (z && z->is(ValueKind::Float)) {
        return PropertyValue(Point3D{x->as_float(), y->as_float(), z->as_float(), srid32});
    }
    return PropertyValue(Point2D{x->as_float(), y->as_float(), srid32});
}

PropertyValue::Map properties_of(const GraphView& graph, const CompactProps& block) {
    PropertyValue::Map props;
    // The block holds interned ids for names, so it must come from this same graph for them to
    // resolve to the right text.
    NamedPropsCursor cursor(block, graph.interner());
    while (auto entry = cursor.next()) {
        props.insert_or_assign(std::move(entry->first), std::move(entry->second));  // later entry wins
    }
    return props;
}

}  // namespace

Value value_from_stored_text(std::string_view stored) { return string_from_store(std::string(stored)); }

// Matches the exact lower-case word: "date" gives Date, while "Date" gives none.
std::optional<ValueKind> temporal_kind_of_word(std::string_view word) noexcept {
    for (const auto& p : kTemporalPrefixes)
        if (p.word == word) return p.kind;
    return std::nullopt;
}

// Empty for a kind that is not temporal.
std::string_view temporal_kind_word(ValueKind kind) noexcept {
    for (const auto& p : kTemporalPrefixes)
        if (p.kind == kind) return p.word;
    return {};
}

// Checks a text and gives it the form the store uses. For Date, both "2024-01-05" and
// "__cypher_date:2024-01-05" give "__cypher_date:2024-01-05".
std::optional<std::string> stored_temporal_text(ValueKind kind, std::string_view text) {
    const std::string_view prefix = temporal_store_prefix(kind);
    if (prefix.empty()) return std::nullopt;
    // Without this a text already in stored form would fail to parse, and its prefix would
    // otherwise be added twice.
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    // The parsed value serves only as proof that the text is valid; the text is stored as given,
    // not rewritten into display form.
    auto value = parse_stored_temporal(kind, text);
    if (!value) return std::nullopt;
    std::string stored(prefix);
    stored.append(text);
    return stored;
}

// Temporal strings leave in their display form, without the prefix. A string that carries a prefix
// but does not parse comes back as a String and is exported unchanged.
std::string exported_text(std::string_view stored) {
    if (!stored_text_may_be_temporal(stored)) return std::string(stored);
    const Value v = value_from_stored_text(stored);
    return v.is(ValueKind::String) ? std::string(stored) : display_value(v);
}

// An empty answer doubles as the test for a kind that is not temporal, which stored_temporal_text
// relies on.
std::string_view temporal_store_prefix(ValueKind k) noexcept {
    for (const auto& p : kTemporalPrefixes) {
        if (p.kind == k) return p.prefix;
    }
    return {};
}

Value value_from_property(const PropertyValue& p) {
    switch (p.kind()) {
        case PropertyKind::Null: return Value();
        case PropertyKind::Bool: return Value::boolean(p.as_bool());
        case PropertyKind::Int: return Value::integer(p.as_int());
        case PropertyKind::Float: return Value::floating(p.as_float());
        case PropertyKind::String: return string_from_store(p.as_string());
        case PropertyKind::Bytes: return Value::bytes(p.as_bytes());
        case PropertyKind::List: {
            Value::List out;
            out.reserve(p.as_list().size());
            for (const auto& e : p.as_list()) out.push_back(value_from_property(e));
            return Value::list(std::move(out));
        }
        case PropertyKind::Map: {
            ValueMap m;
            m.reserve(p.as_map().size());
            // push_back_sorted appends, so this depends on the property map being walked in key
            // order.
            for (const auto& [k, e] : p.as_map()) m.push_back_sorted(k, value_from_property(e));
            return Value::map(std::move(m));
        }
        // These two property kinds read as plain Integers; temporal runtime values come from
        // prefixed strings instead.
        case PropertyKind::DateTime: return Value::integer(p.as_date_time());
        case PropertyKind::Duration: return Value::integer(p.as_duration());
        case PropertyKind::Point2D: {
            const auto& pt = p.as_point2d();
            return point_map(pt.x, pt.y, nullptr, pt.srid);
        }
        case PropertyKind::Point3D: {
            const auto& pt = p.as_point3d();
            return point_map(pt.x, pt.y, &pt.z, pt.srid);
        }
        case PropertyKind::Vector: {
            Value::List out;
            out.reserve(p.as_vector().size());
            // Widening to double is exact, so a stored 0.1f shows as about 0.100000001490116
            // rather than 0.1.
            for (float f : p.as_vector()) out.push_back(Value::floating(static_cast<double>(f)));
            return Value::list(std::move(out));
        }
    }
    return Value();
}

namespace {

// `depth` counts the containers around v, starting at 0 for the outermost value. The limit bounds
// the recursion, and a failure anywhere inside makes the whole conversion fail, so no partly
// converted list or map is returned.
std::optional<PropertyValue> property_at_depth(const Value& v, int depth) {
    switch (v.kind()) {
        case ValueKind::Null: return PropertyValue();
        case ValueKind::Bool: return PropertyValue(v.as_bool());
        case ValueKind::Integer: return PropertyValue(v.as_int());
        case ValueKind::Float: return PropertyValue(v.as_float());
        case ValueKind::String: return PropertyValue(v.as_string());
        case ValueKind::Bytes: return PropertyValue(v.as_bytes());
        case ValueKind::List: {
            // Containers at depths 0 to kMaxValueDepth - 1 pass, which allows kMaxValueDepth of
            // them inside one another; a scalar may still sit at the limit itself.
            if (depth >= kMaxValueDepth) return std::nullopt;
            PropertyValue::List out;
            out.reserve(v.as_list().size());
            for (const auto& e : v.as_list()) {
                auto p = property_at_depth(e, depth + 1);
                if (!p) return std::nullopt;
                out.push_back(std::move(*p));
            }
            return PropertyValue(std::move(out));
        }
        case ValueKind::Map: {
            const auto& m = v.as_map();
            // Needs no recursion, so an empty map is accepted even at the depth limit, where an
            // empty list is refused.
            if (m.empty()) return PropertyValue(PropertyValue::Map{});
            // Tried before the depth check because a point is stored as a single property with
            // nothing nested in it.
            if (auto point = point_from_map(m)) return point;
            if (depth >= kMaxValueDepth) return std::nullopt;
            PropertyValue::Map out;
            for (const auto& [k, e] : m) {
                auto p = property_at_depth(e, depth + 1);
                if (!p) return std::nullopt;
                // The entries arrive in key order, so the end is the right hint and each insertion
                // avoids a search.
                out.emplace_hint(out.end(), k, std::move(*p));
            }
            return PropertyValue(std::move(out));
        }
        case ValueKind::Date:
        case ValueKind::LocalTime:
        case ValueKind::Time:
        case ValueKind::LocalDateTime:
        case ValueKind::DateTime:
        case ValueKind::Duration: {
            std::string text(temporal_store_prefix(v.kind()));
            // Appends the display text after the prefix, giving the form that string_from_store
            // parses back into the same kind.
            display_value(v, text);
            return PropertyValue(std::move(text));
        }
        case ValueKind::Node:
        case ValueKind::Edge:
        case ValueKind::NodeRef:
        case ValueKind::EdgeRef:
        // Graph elements have no stored form, so a list or map that contains one cannot be stored
        // either.
        case ValueKind::Path: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// None means the value cannot be stored. A null value is different: it gives a present
// PropertyValue that holds Null.
std::optional<PropertyValue> property_from_value(const Value& v) {
    return property_at_depth(v, 0);
}

// Builds a self-contained copy: label ids become names in the order of the record, and the
// properties are decoded in full. Property values stay in stored form here, so a prefixed temporal
// string is not parsed at this point.
Value node_value_from_record(const GraphView& graph, const NodeRecord& record) {
    NodeValue n;
    n.id = record.id;
    const Interner& interner = graph.interner();
    n.labels.reserve(record.labels.size());
    for (InternId label : record.labels) n.labels.push_back(interner.name(label));
    n.properties = properties_of(graph, record.properties);
    return Value::node(std::move(n));
}

Value edge_value_from_record(const GraphView& graph, const EdgeRecord& record) {
    EdgeValue e;
    e.id = record.id;
    e.edge_type = graph.interner().name(record.edge_type);
    // The endpoints are carried over as ids; their node records are not looked up.
    e.source = record.source;
    e.target = record.target;
    e.properties = properties_of(graph, record.properties);
    return Value::edge(std::move(e));
}

NamedEntriesCursor::NamedEntriesCursor(const CompactProps& block, const GraphView& graph)
    : inner_(block), graph_(graph) {}

// Hands out one entry at a time without building a property map. Unlike properties_of, it passes
// each value through value_from_property, so a prefixed string arrives as a temporal value and a
// point as a map. None marks the end of the block.
std::optional<std::pair<std::string, Value>> NamedEntriesCursor::named_entries_next() {
    auto entry = inner_.next_entry();
    if (!entry) return std::nullopt;
    return std::pair<std::string, Value>(graph_.interner().name(entry->first),
                                         value_from_property(entry->second));
}

}  // namespace pelmanor
