#pragma once
// The runtime value of the query engine: 19 kinds in a fixed order. A Value owns its whole payload and every
// copy is deep: lists, maps, nodes, edges and paths are copied element by element and never shared.
//
// Nodes, edges and paths live behind one heap pointer each, so a Value stays small (40 bytes) and moves
// without allocating; the scalar kinds, node and edge references and the temporal kinds are held inline.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// A heap-held payload with value semantics: copying copies the payload.
template <typename T>
class ValueBox {
  public:
    explicit ValueBox(T value) : p_(new T(std::move(value))) {}
    ValueBox(const ValueBox& other) : p_(other.p_ ? new T(*other.p_) : nullptr) {}
    ValueBox(ValueBox&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ValueBox& operator=(const ValueBox& other) {
        if (this != &other) {
            ValueBox copy(other);
            std::swap(p_, copy.p_);
        }
        return *this;
    }
    ValueBox& operator=(ValueBox&& other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ValueBox() { delete p_; }

    T& operator*() const noexcept { return *p_; }
    T* operator->() const noexcept { return p_; }

  private:
    T* p_;
};

// A full node: its labels in the stored order and its properties ordered by key.
struct NodeValue {
    NodeId id = 0;
    std::vector<std::string> labels;
    PropertyValue::Map properties;
};

// A full relationship.
struct EdgeValue {
    EdgeId id = 0;
    std::string edge_type;
    NodeId source = 0;
    NodeId target = 0;
    PropertyValue::Map properties;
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

    static Value boolean(bool b) { return Value(Payload(std::in_place_index<1>, b)); }
    static Value integer(std::int64_t i) { return Value(Payload(std::in_place_index<2>, i)); }
    static Value floating(double d) { return Value(Payload(std::in_place_index<3>, d)); }
    static Value string(std::string s) { return Value(Payload(std::in_place_index<4>, std::move(s))); }
    static Value list(List l) { return Value(Payload(std::in_place_index<5>, std::move(l))); }
    static Value map(Map m) { return Value(Payload(std::in_place_index<6>, std::move(m))); }
    static Value node(NodeValue n) {
        return Value(Payload(std::in_place_index<7>, ValueBox<NodeValue>(std::move(n))));
    }
    static Value edge(EdgeValue e) {
        return Value(Payload(std::in_place_index<8>, ValueBox<EdgeValue>(std::move(e))));
    }
    static Value node_ref(NodeId id) { return Value(Payload(std::in_place_index<9>, NodeRefValue{id})); }
    static Value edge_ref(EdgeRefValue r) { return Value(Payload(std::in_place_index<10>, r)); }
    static Value edge_ref(EdgeId id, EdgeTypeId type_id, NodeId source, NodeId target) {
        return edge_ref(EdgeRefValue{id, type_id, source, target});
    }
    static Value path(PathValue p) {
        return Value(Payload(std::in_place_index<11>, ValueBox<PathValue>(std::move(p))));
    }
    static Value bytes(Bytes b) { return Value(Payload(std::in_place_index<12>, std::move(b))); }
    static Value date(CypherDate d) { return Value(Payload(std::in_place_index<13>, std::move(d))); }
    static Value local_time(CypherLocalTime t) { return Value(Payload(std::in_place_index<14>, std::move(t))); }
    static Value time(CypherTime t) { return Value(Payload(std::in_place_index<15>, std::move(t))); }
    static Value local_date_time(CypherLocalDateTime t) {
        return Value(Payload(std::in_place_index<16>, std::move(t)));
    }
    static Value date_time(CypherDateTime t) {
        return Value(Payload(std::in_place_index<17>, ValueBox<CypherDateTime>(std::move(t))));
    }
    static Value duration(CypherDuration d) { return Value(Payload(std::in_place_index<18>, std::move(d))); }

    ValueKind kind() const noexcept { return static_cast<ValueKind>(v_.index()); }
    bool is_null() const noexcept { return v_.index() == 0; }
    bool is(ValueKind k) const noexcept { return kind() == k; }

    // Accessors; the kind must match.
    bool as_bool() const { return std::get<1>(v_); }
    std::int64_t as_int() const { return std::get<2>(v_); }
    double as_float() const { return std::get<3>(v_); }
    const std::string& as_string() const { return std::get<4>(v_); }
    const List& as_list() const { return std::get<5>(v_); }
    const Map& as_map() const { return std::get<6>(v_); }
    const NodeValue& as_node() const { return *std::get<7>(v_); }
    const EdgeValue& as_edge() const { return *std::get<8>(v_); }
    NodeId as_node_ref() const { return std::get<9>(v_).id; }
    const EdgeRefValue& as_edge_ref() const { return std::get<10>(v_); }
    const PathValue& as_path() const { return *std::get<11>(v_); }
    const Bytes& as_bytes() const { return std::get<12>(v_); }
    const CypherDate& as_date() const { return std::get<13>(v_); }
    const CypherLocalTime& as_local_time() const { return std::get<14>(v_); }
    const CypherTime& as_time() const { return std::get<15>(v_); }
    const CypherLocalDateTime& as_local_date_time() const { return std::get<16>(v_); }
    const CypherDateTime& as_date_time() const { return *std::get<17>(v_); }
    const CypherDuration& as_duration() const { return std::get<18>(v_); }

    std::string& mut_string() { return std::get<4>(v_); }
    List& mut_list() { return std::get<5>(v_); }
    Map& mut_map() { return std::get<6>(v_); }
    NodeValue& mut_node() { return *std::get<7>(v_); }
    EdgeValue& mut_edge() { return *std::get<8>(v_); }
    PathValue& mut_path() { return *std::get<11>(v_); }
    Bytes& mut_bytes() { return std::get<12>(v_); }

    // The id of a Node or NodeRef; none for other kinds.
    std::optional<NodeId> node_id() const noexcept;
    // The id of an Edge or EdgeRef; none for other kinds.
    std::optional<EdgeId> edge_id() const noexcept;

    // An explicit deep copy (the same as copying).
    Value clone() const { return *this; }

  private:
    using Payload =
        std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Map, ValueBox<NodeValue>,
                     ValueBox<EdgeValue>, NodeRefValue, EdgeRefValue, ValueBox<PathValue>, Bytes, CypherDate,
                     CypherLocalTime, CypherTime, CypherLocalDateTime, ValueBox<CypherDateTime>, CypherDuration>;
    explicit Value(Payload p) noexcept : v_(std::move(p)) {}

    Payload v_;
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
// Map({"a": Integer(1)}), Node { id: NodeId(3), labels: ["A"], properties: {"age": Int(31)} }, ...
std::string value_fmt_debug(const Value& v);
void value_fmt_debug_into(std::string& out, const Value& v);
// Debug forms of the temporal records, e.g. CypherDate { date: 2024-01-31, cycles: 0 }.
void temporal_fmt_debug_into(std::string& out, const Value& v);

// Deep copies of value sequences.
inline Value value_clone(const Value& v) {
    return v;
}
std::vector<Value> values_to_vec(const std::vector<Value>& values);

// Inserts into the ordered map of a Map value; hands back the key's previous value.
std::optional<Value> value_map_insert(Value& map_value, std::string key, Value value);

// ---- ValueMap members that need the complete Value ----

inline const Value* ValueMap::find(std::string_view key) const {
    return const_cast<ValueMap*>(this)->find(key);
}

}  // namespace pelmanor
