#pragma once
// The runtime value of the query engine: 19 kinds in a fixed order. A Value owns its whole payload and every
// copy behaves as deep: lists, maps, edges and paths are copied element by element and never shared. A full
// node is the one exception in the layout, not in behaviour: its record is shared by the copies of the value
// (and by the virtual relationships that carry it as an end) and is never changed while shared; mut_node()
// first makes the value's record its own.
//
// Nodes, edges, paths and date-times (which may carry a zone name) live behind one heap pointer each, so a
// Value stays small (40 bytes) and moves without allocating; the scalar kinds, node and edge references and
// the other temporal kinds are held inline.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/property_value.h"
#include "core/graph/types.h"
#include "cypher/temporal/temporal_types.h"

namespace pelmanor {

using EdgeTypeId = InternId;

// The kind order is fixed: tables elsewhere are indexed by it.
enum class ValueKind : std::uint8_t {
    Null = 0,
    Bool = 1,
    Integer = 2,
    Float = 3,
    String = 4,
    List = 5,
    Map = 6,
    Node = 7,
    Edge = 8,
    NodeRef = 9,
    EdgeRef = 10,
    Path = 11,
    Bytes = 12,
    Date = 13,
    LocalTime = 14,
    Time = 15,
    LocalDateTime = 16,
    DateTime = 17,
    Duration = 18,
};

inline constexpr std::size_t kValueKindCount = 19;

class Value;

// A map from text keys to values, kept sorted by the byte order of the keys, each key once. Held as a sorted
// vector: iteration, copying and comparison walk contiguous entries.
class ValueMap {
  public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;
    using iterator = std::vector<Entry>::iterator;

    ValueMap() = default;
    // From pairs in any order; of two pairs with the same key the later one stays.
    static ValueMap from_entries(std::vector<Entry> entries);

    // Inserts or replaces; hands back the value the key had before.
    std::optional<Value> insert(std::string key, Value value);
    // Appends an entry whose key is greater than every key present (no search); used by builders that
    // produce keys in order. A key out of order falls back to insert.
    void push_back_sorted(std::string key, Value value);
    std::optional<Value> erase(std::string_view key);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void reserve(std::size_t n) { entries_.reserve(n); }
    void clear() noexcept { entries_.clear(); }

    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    // Mutable iteration may change values, never keys.
    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const std::vector<Entry>& entries() const noexcept { return entries_; }

  private:
    std::vector<Entry> entries_;
};

// A full node: its labels in the stored order and its properties ordered by key.
struct NodeValue {
    NodeId id = 0;
    std::vector<std::string> labels;
    PropertyValue::Map properties;
    // A virtual node numbered below the virtual range (by its place in a procedure's answer): it exists only
    // as this value and its id, which may equal a stored node's, is never looked up.
    bool numbered_apart = false;
};

// A full relationship. A virtual relationship between virtual nodes carries those nodes too, since no lookup
// by id finds them: `source_node` / `target_node` are set only for such an end, and share the record of the
// node value they were taken from (no copy).
struct EdgeValue {
    EdgeId id = 0;
    std::string edge_type;
    NodeId source = 0;
    NodeId target = 0;
    PropertyValue::Map properties;
    std::shared_ptr<const NodeValue> source_node{};
    std::shared_ptr<const NodeValue> target_node{};
    // As for NodeValue: a virtual relationship whose id lies below the virtual range.
    bool numbered_apart = false;
};

// A stored node named by its id only.
struct NodeRefValue {
    NodeId id = 0;
};

// A stored relationship named by its id, type id and ends; no type name, no properties.
struct EdgeRefValue {
    EdgeId id = 0;
    EdgeTypeId edge_type_id = 0;
    NodeId source = 0;
    NodeId target = 0;
};

// The edge at position i joins node i and node i + 1.
struct PathValue {
    std::vector<Value> nodes;
    std::vector<Value> edges;
};

class Value {
  public:
    using List = std::vector<Value>;
    using Map = ValueMap;
    using Bytes = std::vector<std::uint8_t>;

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}  // NOLINT: null converts implicitly
    Value(const Value& other);
    Value(Value&& other) noexcept {
        if (other.owns()) {
            move_from(std::move(other));
        } else {
            kind_ = other.kind_;
            copy_payload(other);
        }
    }
    Value& operator=(const Value& other) {
        if (this != &other) {
            Value copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this == &other) return *this;
        if (!owns() && !other.owns()) {
            kind_ = other.kind_;
            copy_payload(other);
            return *this;
        }
        if (kind_ == ValueKind::String && other.kind_ == ValueKind::String) {
            u_.s = std::move(other.u_.s);
            other.reset();
            return *this;
        }
        // A value that holds no other values cannot hold `other`: its own payload goes first.
        if (!((kHoldingKinds >> static_cast<unsigned>(kind_)) & 1u)) {
            reset();
            move_from(std::move(other));
            return *this;
        }
        // `other` may live inside this value: take it out before this value's payload goes.
        Value taken(std::move(other));
        reset();
        move_from(std::move(taken));
        return *this;
    }
    ~Value() {
        if (owns()) destroy();
    }

    static Value boolean(bool b) noexcept {
        Value v(ValueKind::Bool);
        v.u_.b = b;
        return v;
    }
    static Value integer(std::int64_t i) noexcept {
        Value v(ValueKind::Integer);
        v.u_.i = i;
        return v;
    }
    static Value floating(double d) noexcept {
        Value v(ValueKind::Float);
        v.u_.d = d;
        return v;
    }
    static Value string(std::string s) {
        Value v(ValueKind::String);
        new (&v.u_.s) std::string(std::move(s));
        return v;
    }
    static Value list(List l) {
        Value v(ValueKind::List);
        new (&v.u_.l) List(std::move(l));
        return v;
    }
    static Value map(Map m) {
        Value v(ValueKind::Map);
        new (&v.u_.m) Map(std::move(m));
        return v;
    }
    static Value node(NodeValue n);
    // A node value sharing a record made with std::make_shared<NodeValue> (never a record made const).
    static Value node(std::shared_ptr<const NodeValue> n) noexcept;
    static Value edge(EdgeValue e);
    static Value node_ref(NodeId id) noexcept {
        Value v(ValueKind::NodeRef);
        v.u_.node_ref = NodeRefValue{id};
        return v;
    }
    static Value edge_ref(EdgeRefValue r) noexcept {
        Value v(ValueKind::EdgeRef);
        v.u_.edge_ref = r;
        return v;
    }
    static Value edge_ref(EdgeId id, EdgeTypeId type_id, NodeId source, NodeId target) noexcept {
        return edge_ref(EdgeRefValue{id, type_id, source, target});
    }
    static Value path(PathValue p);
    static Value bytes(Bytes b) {
        Value v(ValueKind::Bytes);
        new (&v.u_.bytes) Bytes(std::move(b));
        return v;
    }
    static Value date(CypherDate d) noexcept {
        Value v(ValueKind::Date);
        new (&v.u_.date) CypherDate(d);
        return v;
    }
    static Value local_time(CypherLocalTime t) noexcept {
        Value v(ValueKind::LocalTime);
        new (&v.u_.local_time) CypherLocalTime(t);
        return v;
    }
    static Value time(CypherTime t) noexcept {
        Value v(ValueKind::Time);
        new (&v.u_.time) CypherTime(t);
        return v;
    }
    static Value local_date_time(CypherLocalDateTime t) noexcept {
        Value v(ValueKind::LocalDateTime);
        new (&v.u_.local_date_time) CypherLocalDateTime(t);
        return v;
    }
    static Value date_time(CypherDateTime t);
    static Value duration(CypherDuration d) noexcept {
        Value v(ValueKind::Duration);
        new (&v.u_.duration) CypherDuration(d);
        return v;
    }

    ValueKind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == ValueKind::Null; }
    bool is(ValueKind k) const noexcept { return kind_ == k; }

    // Accessors; the kind must match.
    bool as_bool() const noexcept { return u_.b; }
    std::int64_t as_int() const noexcept { return u_.i; }
    double as_float() const noexcept { return u_.d; }
    const std::string& as_string() const noexcept { return u_.s; }
    const List& as_list() const noexcept { return u_.l; }
    const Map& as_map() const noexcept { return u_.m; }
    const NodeValue& as_node() const noexcept { return *u_.node; }
    // The shared record of a Node value, for a holder that keeps the node as it is now.
    const std::shared_ptr<const NodeValue>& shared_node() const noexcept { return u_.node; }
    const EdgeValue& as_edge() const noexcept { return *u_.edge; }
    NodeId as_node_ref() const noexcept { return u_.node_ref.id; }
    const EdgeRefValue& as_edge_ref() const noexcept { return u_.edge_ref; }
    const PathValue& as_path() const noexcept { return *u_.path; }
    const Bytes& as_bytes() const noexcept { return u_.bytes; }
    const CypherDate& as_date() const noexcept { return u_.date; }
    const CypherLocalTime& as_local_time() const noexcept { return u_.local_time; }
    const CypherTime& as_time() const noexcept { return u_.time; }
    const CypherLocalDateTime& as_local_date_time() const noexcept { return u_.local_date_time; }
    const CypherDateTime& as_date_time() const noexcept { return *u_.date_time; }
    const CypherDuration& as_duration() const noexcept { return u_.duration; }

    std::string& mut_string() noexcept { return u_.s; }
    List& mut_list() noexcept { return u_.l; }
    Map& mut_map() noexcept { return u_.m; }
    // The node's record, first copied when other values or relationships share it.
    NodeValue& mut_node();
    EdgeValue& mut_edge() noexcept { return *u_.edge; }
    PathValue& mut_path() noexcept { return *u_.path; }
    Bytes& mut_bytes() noexcept { return u_.bytes; }

    // The id of a Node or NodeRef; none for other kinds.
    std::optional<NodeId> node_id() const noexcept;
    // The id of an Edge or EdgeRef; none for other kinds.
    std::optional<EdgeId> edge_id() const noexcept;

    // An explicit deep copy (the same as copying).
    Value clone() const { return *this; }

  private:
    // The kinds whose payload owns memory.
    static constexpr std::uint32_t kOwningKinds =
        (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 11) | (1u << 12) | (1u << 17);
    // The kinds whose payload may hold other values: lists, maps, nodes, relationships and paths.
    static constexpr std::uint32_t kHoldingKinds = (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 11);

    explicit Value(ValueKind k) noexcept : kind_(k) {}
    // Copies the payload of a kind that owns nothing, word by word. A copy of the whole block at once is
    // done in 16-byte moves, which the compiler keeps for a value just built on the stack (Value::integer
    // returned into an optional, say) and which then wait for the narrower stores that built it to retire
    // (a store-forwarding stall on every such value); word by word, the value is built in place instead.
    void copy_payload(const Value& other) noexcept {
        for (std::size_t w = 0; w < std::size(u_.raw); ++w) u_.raw[w] = other.u_.raw[w];
    }
    bool owns() const noexcept { return (kOwningKinds >> static_cast<unsigned>(kind_)) & 1u; }
    // Releases the payload of an owning kind (the kind stays as it was).
    void destroy() noexcept;
    void reset() noexcept {
        if (owns()) destroy();
        kind_ = ValueKind::Null;
    }
    // Takes over the payload of `other` (this value holds nothing); `other` becomes Null.
    void move_from(Value&& other) noexcept;

    union Payload {
        Payload() noexcept : raw{} {}
        ~Payload() {}
        std::uint64_t raw[4];  // zeroes a fresh payload
        bool b;
        std::int64_t i;
        double d;
        std::string s;
        List l;
        Map m;
        std::shared_ptr<const NodeValue> node;
        EdgeValue* edge;
        NodeRefValue node_ref;
        EdgeRefValue edge_ref;
        PathValue* path;
        Bytes bytes;
        CypherDate date;
        CypherLocalTime local_time;
        CypherTime time;
        CypherLocalDateTime local_date_time;
        CypherDateTime* date_time;
        CypherDuration duration;
    };

    ValueKind kind_ = ValueKind::Null;
    Payload u_;
};

// The upper-case type name that messages put into their placeholders: NULL, BOOLEAN, INTEGER, FLOAT, STRING,
// LIST, MAP, NODE, RELATIONSHIP, NODE, RELATIONSHIP, PATH, BYTEARRAY, DATE, LOCAL_TIME, TIME,
// LOCAL_DATE_TIME, DATE_TIME, DURATION.
std::string_view value_type_name(const Value& v) noexcept;
std::string_view value_kind_type_name(ValueKind k) noexcept;
// The kind's own name as the debug form prints it ("Null", "Integer", "NodeRef", ...).
std::string_view value_kind_name(ValueKind k) noexcept;

// The diagnostic form, used in internal messages and as a key text of compound values, never in query
// results: Integer(5), String("a"), NodeRef(NodeId(7)), List([Integer(1), Null]),
// Map({"a": Integer(1)}), Node { id: NodeId(3), labels: ["A"], properties: {"age": Int(31)} },
// Date(CypherDate { date: 2024-01-31, cycles: 0 }), ... The pretty form puts every field or element on its
// own indented line with a trailing comma.
std::string value_fmt_debug(const Value& v, bool pretty = false);
void value_fmt_debug_into(std::string& out, const Value& v);
// The debug form of a temporal value's record alone, e.g. CypherDate { date: 2024-01-31, cycles: 0 }.
void temporal_fmt_debug_into(std::string& out, const Value& v);

// Deep copies of value sequences.
inline Value value_clone(const Value& v) {
    return v;
}
std::vector<Value> values_to_vec(const std::vector<Value>& values);

// Inserts into the ordered map of a Map value; hands back the key's previous value.
std::optional<Value> value_map_insert(Value& map_value, std::string key, Value value);

// One end of a full relationship: the virtual node it carries, else a reference to the stored node.
Value edge_end_value(const EdgeValue& e, bool start);
// Keeps the ends of a new virtual relationship that are virtual nodes (full Node values numbered from the
// virtual range) on the relationship, so that startNode() and endNode() can hand them back.
void keep_virtual_ends(EdgeValue& e, const Value& from, const Value& to);
// The same for a finished small graph of virtual elements: each relationship of `relationships` keeps the
// nodes of `nodes` (full Node values, whatever their ids) that it joins.
void keep_ends_among(Value::List& relationships, const Value::List& nodes);

// ---- ValueMap members that need the complete Value ----

inline const Value* ValueMap::find(std::string_view key) const {
    return const_cast<ValueMap*>(this)->find(key);
}

}  // namespace pelmanor
