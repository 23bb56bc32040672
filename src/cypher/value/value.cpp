/*
 * Implements the parts of the tagged value that must know how each kind holds its payload, the
 * sorted-vector map, the ends kept on virtual relationships, and the debug text. Copying, moving
 * and destroying each switch on the kind, and those switches must agree with one another and with
 * the owning-kind mask in the header. Map operations all rest on the entries being sorted with
 * unique keys, which lets lookups use binary search. Debug output recurses through one writer, so
 * nested lists, maps and paths come out as a single text.
 */
#include "cypher/value/value.h"
#include "cypher/value/virtual_ids.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "cypher/parser/debug_writer.h"
#include "cypher/temporal/temporal_format.h"

namespace pelmanor {

namespace {

// Lets the binary searches compare an entry with a bare key without building a string. It must
// order keys exactly as the sort in from_entries does, or lookups would miss entries.
bool key_less(const ValueMap::Entry& e, std::string_view key) {
    return std::string_view(e.first) < key;
}

}  // namespace

// ---- ValueMap ----

ValueMap ValueMap::from_entries(std::vector<Entry> entries) {
    // Stability matters: equal keys keep their input order, so the loop meets the later one last.
    // For example (b,1), (a,2), (b,3) sorts to (a,2), (b,1), (b,3) and ends as a=2, b=3.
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
    // The search gives the first entry whose key is not less than `key`: either the entry to
    // replace or the place where a new one keeps the order.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), key_less);
    if (it != entries_.end() && it->first == key) {
        Value old = std::exchange(it->second, std::move(value));
        return old;
    }
    // Every later entry shifts up by one, so filling a large map in random key order is costly;
    // from_entries sorts once instead.
    entries_.emplace(it, std::move(key), std::move(value));
    return std::nullopt;
}

void ValueMap::push_back_sorted(std::string key, Value value) {
    // The comparison is strict, so a key equal to the last one goes to insert and replaces its
    // value rather than appearing twice.
    if (entries_.empty() || entries_.back().first < key) {
        entries_.emplace_back(std::move(key), std::move(value));
    } else {
        insert(std::move(key), std::move(value));
    }
}

std::optional<Value> ValueMap::erase(std::string_view key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
    if (it == entries_.end() || it->first != key) return std::nullopt;
    // The value is moved out first because erasing shifts the later entries down over this slot.
    Value old = std::move(it->second);
    entries_.erase(it);
    return old;
}

// The const overload in the header forwards here, so this must not change the map. The pointer
// holds only until an insertion or removal moves the entries.
Value* ValueMap::find(std::string_view key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
    if (it == entries_.end() || it->first != key) return nullptr;
    return &it->second;
}

// ---- Value ----

Value::Value(const Value& other) : kind_(other.kind_) {
    // The union starts with no string, list or other object alive in it, so placement new must
    // construct one; plain assignment would act on an object that doesn't exist.
    switch (other.kind_) {
        case ValueKind::String: new (&u_.s) std::string(other.u_.s); return;
        case ValueKind::List: new (&u_.l) List(other.u_.l); return;
        case ValueKind::Map: new (&u_.m) Map(other.u_.m); return;
        // Only the reference count rises here; the record itself is copied later, by mut_node(),
        // if one of its holders wants to write.
        case ValueKind::Node: new (&u_.node) std::shared_ptr<const NodeValue>(other.u_.node); return;
        // The relationship gets its own heap record, but any end nodes it carries stay shared
        // through their shared pointers.
        case ValueKind::Edge: u_.edge = new EdgeValue(*other.u_.edge); return;
        case ValueKind::Path: u_.path = new PathValue(*other.u_.path); return;
        case ValueKind::Bytes: new (&u_.bytes) Bytes(other.u_.bytes); return;
        case ValueKind::DateTime: u_.date_time = new CypherDateTime(*other.u_.date_time); return;
        // Right only for kinds that own nothing. A new owning kind needs its own case, or two
        // values would release the same payload.
        default: std::memcpy(static_cast<void*>(&u_), &other.u_, sizeof u_); return;
    }
}

// The cases must match kOwningKinds: a kind in the mask without a case here would leak, and a kind
// handled here but not in the mask would not be released by the destructor.
void Value::destroy() noexcept {
    switch (kind_) {
        case ValueKind::String: u_.s.~basic_string(); return;
        case ValueKind::List: u_.l.~vector(); return;
        case ValueKind::Map: u_.m.~ValueMap(); return;
        case ValueKind::Node: u_.node.~shared_ptr(); return;
        case ValueKind::Edge: delete u_.edge; return;
        case ValueKind::Path: delete u_.path; return;
        case ValueKind::Bytes: u_.bytes.~vector(); return;
        case ValueKind::DateTime: delete u_.date_time; return;
        default: return;
    }
}

// Strings and containers are moved by their own constructors, not as bytes, because such an object
// may hold a pointer into itself, as a short string does in some libraries.
void Value::move_from(Value&& other) noexcept {
    kind_ = other.kind_;
    switch (other.kind_) {
        case ValueKind::String: new (&u_.s) std::string(std::move(other.u_.s)); break;
        case ValueKind::List: new (&u_.l) List(std::move(other.u_.l)); break;
        case ValueKind::Map: new (&u_.m) Map(std::move(other.u_.m)); break;
        case ValueKind::Bytes: new (&u_.bytes) Bytes(std::move(other.u_.bytes)); break;
        case ValueKind::Node: new (&u_.node) std::shared_ptr<const NodeValue>(std::move(other.u_.node)); break;
        default:
            // Inline payloads and the heap pointers of edges, paths and date-times move as bytes;
            // `other` gives up its pointer by becoming Null below without releasing it.
            std::memcpy(static_cast<void*>(&u_), &other.u_, sizeof u_);
            other.kind_ = ValueKind::Null;
            return;
    }
    // A moved-from string or container is still a live object and needs its destructor. This must
    // come before the kind becomes Null, since destroy() chooses by kind.
    other.destroy();
    other.kind_ = ValueKind::Null;
}

Value Value::node(NodeValue n) {
    return node(std::make_shared<NodeValue>(std::move(n)));
}

Value Value::node(std::shared_ptr<const NodeValue> n) noexcept {
    Value v(ValueKind::Node);
    new (&v.u_.node) std::shared_ptr<const NodeValue>(std::move(n));
    return v;
}

NodeValue& Value::mut_node() {
    if (u_.node.use_count() != 1) {
        // Assigning the new record drops this value's share of the old one, so the other holders
        // go on seeing the node unchanged.
        u_.node = std::make_shared<NodeValue>(*u_.node);
    } else {
        // Another thread's last read of the record came before its holder let go: see that before writing.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    // Every record is made non-const (by make_shared<NodeValue>) and this value is now its only holder.
    return const_cast<NodeValue&>(*u_.node);
}

Value Value::edge(EdgeValue e) {
    Value v(ValueKind::Edge);
    // A fresh payload is zeroed, so if this allocation throws, the destructor of `v` deletes a
    // null pointer and does no harm.
    v.u_.edge = new EdgeValue(std::move(e));
    return v;
}

Value edge_end_value(const EdgeValue& e, bool start) {
    const std::shared_ptr<const NodeValue>& kept = start ? e.source_node : e.target_node;
    // A carried node wins over the id, because a lookup of that id could find nothing or a
    // different stored node.
    if (kept) return Value::node(kept);
    return Value::node_ref(start ? e.source : e.target);
}

// Both ends are overwritten, so an end that doesn't qualify is cleared. A stored node with id 7
// fails the range test, is not kept, and edge_end_value then answers NodeRef(7).
void keep_virtual_ends(EdgeValue& e, const Value& from, const Value& to) {
    auto kept = [](const Value& v, NodeId id) -> std::shared_ptr<const NodeValue> {
        // The id must also match the relationship's own end, so a node passed for the wrong end is
        // not attached.
        if (!v.is(ValueKind::Node) || v.as_node().id != id) return nullptr;
        if (id < kFirstVirtualId && !v.as_node().numbered_apart) return nullptr;
        // Sharing is enough to keep the node as it is now: a later change through the caller's
        // value copies the record first.
        return v.shared_node();
    };
    e.source_node = kept(from, e.source);
    e.target_node = kept(to, e.target);
}

void keep_ends_among(Value::List& relationships, const Value::List& nodes) {
    // An index sorted by id lets each end be found by binary search instead of scanning all nodes
    // for every relationship.
    std::vector<std::pair<NodeId, std::shared_ptr<const NodeValue>>> by_id;
    by_id.reserve(nodes.size());
    for (const Value& n : nodes)
        if (n.is(ValueKind::Node)) by_id.emplace_back(n.as_node().id, n.shared_node());
    std::sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // There is no test against the virtual range here, unlike keep_virtual_ends: a node with id 3
    // is kept if it is in the list. An id not in the list gives null, and that end falls back to a
    // reference.
    auto find = [&](NodeId id) -> std::shared_ptr<const NodeValue> {
        auto it = std::lower_bound(by_id.begin(), by_id.end(), id, [](const auto& e, NodeId x) { return e.first < x; });
        return it != by_id.end() && it->first == id ? it->second : nullptr;
    };
    for (Value& r : relationships) {
        // An EdgeRef is held inline, so mut_edge() on it would take its id for a pointer; anything
        // but a full relationship is passed over.
        if (!r.is(ValueKind::Edge)) continue;
        EdgeValue& e = r.mut_edge();
        e.source_node = find(e.source);
        e.target_node = find(e.target);
    }
}

Value Value::path(PathValue p) {
    Value v(ValueKind::Path);
    v.u_.path = new PathValue(std::move(p));
    return v;
}

Value Value::date_time(CypherDateTime t) {
    Value v(ValueKind::DateTime);
    v.u_.date_time = new CypherDateTime(std::move(t));
    return v;
}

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
    // Indexed by the numeric kind, so the order must follow ValueKind. Full and reference forms
    // share a name: entries 7 and 9 are both NODE, 8 and 10 both RELATIONSHIP. A forgotten entry
    // would still compile and leave an empty name at the end.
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
    // Same indexing as the table above, but here references keep names of their own, so debug text
    // tells a NodeRef from a Node.
    static constexpr std::string_view kNames[kValueKindCount] = {
        "Null",    "Bool",    "Integer", "Float", "String", "List",      "Map",
        "Node",    "Edge",    "NodeRef", "EdgeRef", "Path", "Bytes",     "Date",
        "LocalTime", "Time", "LocalDateTime", "DateTime", "Duration"};
    return kNames[static_cast<std::size_t>(k)];
}

namespace {

// Declared ahead because lists and paths recurse: debug_values calls debug_value, which calls
// debug_values again for nested values.
void debug_value(DebugWriter& w, const Value& v);

void debug_values(DebugWriter& w, const std::vector<Value>& values) {
    w.begin_list();
    for (const auto& e : values) {
        w.item();
        debug_value(w, e);
    }
    w.end();
}

// Properties are PropertyValue, not Value, so each supplies its own debug text, which goes in as
// one ready-made word.
void debug_properties(DebugWriter& w, const PropertyValue::Map& props) {
    w.begin_map();
    for (const auto& [k, p] : props) {
        w.key(k);
        w.word(p.fmt_debug());
    }
    w.end();
}

void debug_id(DebugWriter& w, std::string_view type, std::uint64_t id) {
    w.begin_tuple(type);
    w.item();
    w.unsigned_integer(id);
    w.end();
}

// Writes just the inner record; debug_value adds the kind name around it, giving Date(CypherDate {
// ... }). A value of another kind writes nothing.
void debug_temporal(DebugWriter& w, const Value& v) {
    switch (v.kind()) {
        case ValueKind::Date: {
            const auto& d = v.as_date();
            w.begin_record("CypherDate");
            w.field("date");
            w.word(fmt_date(d.date, 0));
            w.field("cycles");
            w.integer(d.cycles);
            w.end();
            return;
        }
        case ValueKind::LocalTime:
            w.begin_record("CypherLocalTime");
            w.field("nanos");
            w.unsigned_integer(v.as_local_time().nanos);
            w.end();
            return;
        case ValueKind::Time:
            w.begin_record("CypherTime");
            w.field("nanos");
            w.unsigned_integer(v.as_time().nanos);
            w.field("offset_secs");
            w.integer(v.as_time().offset_secs);
            w.end();
            return;
        case ValueKind::LocalDateTime: {
            const auto& t = v.as_local_date_time();
            w.begin_record("CypherLocalDateTime");
            w.field("date");
            w.word(fmt_date(t.date, 0));
            w.field("nanos");
            w.unsigned_integer(t.nanos);
            w.field("cycles");
            w.integer(t.cycles);
            w.end();
            return;
        }
        case ValueKind::DateTime: {
            const auto& t = v.as_date_time();
            w.begin_record("CypherDateTime");
            w.field("date");
            w.word(fmt_date(t.date, 0));
            w.field("nanos");
            w.unsigned_integer(t.nanos);
            w.field("offset_secs");
            w.integer(t.offset_secs);
            w.field("tz_name");
            // An optional zone name prints as Some("Europe/Paris") or None, so a date-time with
            // only an offset stays distinct from one with a named zone.
            if (t.tz_name) {
                w.begin_tuple("Some");
                w.item();
                w.text(*t.tz_name);
                w.end();
            } else {
                w.word("None");
            }
            w.end();
            return;
        }
        case ValueKind::Duration: {
            const auto& d = v.as_duration();
            w.begin_record("CypherDuration");
            w.field("months");
            w.integer(d.months);
            w.field("days");
            w.integer(d.days);
            w.field("seconds");
            w.integer(d.seconds);
            w.field("subsec_nanos");
            w.integer(d.subsec_nanos);
            w.end();
            return;
        }
        default: return;
    }
}

// Works in two stages: Null and the record-shaped kinds finish inside the first switch, and the
// rest leave it to share one tuple wrapper, as in Integer(5).
void debug_value(DebugWriter& w, const Value& v) {
    const std::string_view name = value_kind_name(v.kind());
    switch (v.kind()) {
        case ValueKind::Null: w.word("Null"); return;
        // The numbered_apart flag is not printed, so two nodes that differ only in it give the
        // same text.
        case ValueKind::Node: {
            const auto& n = v.as_node();
            w.begin_record(name);
            w.field("id");
            debug_id(w, "NodeId", n.id);
            w.field("labels");
            w.begin_list();
            for (const auto& l : n.labels) {
                w.item();
                w.text(l);
            }
            w.end();
            w.field("properties");
            debug_properties(w, n.properties);
            w.end();
            return;
        }
        // Ends appear by id only. The carried end nodes and numbered_apart are left out, so
        // relationships differing only in those print alike.
        case ValueKind::Edge: {
            const auto& e = v.as_edge();
            w.begin_record(name);
            w.field("id");
            debug_id(w, "EdgeId", e.id);
            w.field("edge_type");
            w.text(e.edge_type);
            w.field("source");
            debug_id(w, "NodeId", e.source);
            w.field("target");
            debug_id(w, "NodeId", e.target);
            w.field("properties");
            debug_properties(w, e.properties);
            w.end();
            return;
        }
        case ValueKind::EdgeRef: {
            const auto& r = v.as_edge_ref();
            w.begin_record(name);
            w.field("id");
            debug_id(w, "EdgeId", r.id);
            w.field("edge_type_id");
            debug_id(w, "EdgeTypeId", r.edge_type_id);
            w.field("source");
            debug_id(w, "NodeId", r.source);
            w.field("target");
            debug_id(w, "NodeId", r.target);
            w.end();
            return;
        }
        case ValueKind::Path:
            w.begin_record(name);
            w.field("nodes");
            debug_values(w, v.as_path().nodes);
            w.field("edges");
            debug_values(w, v.as_path().edges);
            w.end();
            return;
        default: break;
    }
    // The tuple kinds: the kind name with the payload in parentheses.
    w.begin_tuple(name);
    w.item();
    switch (v.kind()) {
        case ValueKind::Bool: w.boolean(v.as_bool()); break;
        case ValueKind::Integer: w.integer(v.as_int()); break;
        case ValueKind::Float: w.floating(v.as_float()); break;
        case ValueKind::String: w.text(v.as_string()); break;
        case ValueKind::List: debug_values(w, v.as_list()); break;
        case ValueKind::Map:
            w.begin_map();
            // Entries come in key order, so maps with the same content print the same text however
            // they were built.
            for (const auto& [k, e] : v.as_map()) {
                w.key(k);
                debug_value(w, e);
            }
            w.end();
            break;
        case ValueKind::NodeRef: debug_id(w, "NodeId", v.as_node_ref()); break;
        case ValueKind::Bytes:
            w.begin_list();
            for (std::uint8_t b : v.as_bytes()) {
                w.item();
                w.unsigned_integer(b);
            }
            w.end();
            break;
        // What remains at this point is the six temporal kinds; a new kind without a case above
        // would print as its name with an empty payload.
        default: debug_temporal(w, v); break;
    }
    w.end();
}

}  // namespace

std::string value_fmt_debug(const Value& v, bool pretty) {
    DebugWriter w(pretty);
    debug_value(w, v);
    return w.take();
}

// Uses the default compact form and appends, leaving text already in `out` in place.
void value_fmt_debug_into(std::string& out, const Value& v) {
    out += value_fmt_debug(v);
}

void temporal_fmt_debug_into(std::string& out, const Value& v) {
    DebugWriter w(false);
    debug_temporal(w, v);
    out += w.take();
}

// Copying the vector copies each element through Value's copy constructor, so nested lists and
// maps are duplicated while node records stay shared until written.
std::vector<Value> values_to_vec(const std::vector<Value>& values) {
    return values;
}

// The value must already be a Map: mut_map() doesn't check the kind, and on another kind it would
// treat unrelated payload bytes as a map.
std::optional<Value> value_map_insert(Value& map_value, std::string key, Value value) {
    return map_value.mut_map().insert(std::move(key), std::move(value));
}

}  // namespace pelmanor
