#pragma once
// The stored property value: 13 kinds, owned payloads, deep copies.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelmanor {

enum class PropertyKind : std::uint8_t {
    Null = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    String = 4,
    Bytes = 5,
    List = 6,
    Map = 7,
    DateTime = 8,
    Duration = 9,
    Point2D = 10,
    Point3D = 11,
    Vector = 12,
};

// Nesting deeper than this is refused wherever values enter from outside (files, logs, callers).
inline constexpr int kMaxValueDepth = 256;

struct DateTimeValue {
    std::int64_t v = 0;
};
struct DurationValue {
    std::int64_t v = 0;
};
struct Point2D {
    double x = 0, y = 0;
    std::uint32_t srid = 0;
};
struct Point3D {
    double x = 0, y = 0, z = 0;
    std::uint32_t srid = 0;
};

class PropertyValue {
  public:
    using List = std::vector<PropertyValue>;
    // Keys are ordered byte-wise ascending (std::string compares as unsigned bytes).
    using Map = std::map<std::string, PropertyValue>;
    using Bytes = std::vector<std::uint8_t>;
    using Vector = std::vector<float>;

    PropertyValue() = default;
    PropertyValue(std::nullptr_t) {}
    explicit PropertyValue(bool b) : v_(b) {}
    explicit PropertyValue(std::int64_t i) : v_(i) {}
    explicit PropertyValue(int i) : v_(static_cast<std::int64_t>(i)) {}
    explicit PropertyValue(double d) : v_(d) {}
    explicit PropertyValue(std::string s) : v_(std::move(s)) {}
    explicit PropertyValue(const char* s) : v_(std::string(s)) {}
    explicit PropertyValue(Bytes b) : v_(std::move(b)) {}
    explicit PropertyValue(List l) : v_(std::move(l)) {}
    explicit PropertyValue(Map m) : v_(std::move(m)) {}
    explicit PropertyValue(DateTimeValue d) : v_(d) {}
    explicit PropertyValue(DurationValue d) : v_(d) {}
    explicit PropertyValue(Point2D p) : v_(p) {}
    explicit PropertyValue(Point3D p) : v_(p) {}
    explicit PropertyValue(Vector v) : v_(std::move(v)) {}

    static PropertyValue date_time(std::int64_t v) { return PropertyValue(DateTimeValue{v}); }
    static PropertyValue duration(std::int64_t v) { return PropertyValue(DurationValue{v}); }

    PropertyKind kind() const noexcept { return static_cast<PropertyKind>(v_.index()); }
    bool is_null() const noexcept { return kind() == PropertyKind::Null; }

    bool as_bool() const { return std::get<bool>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    double as_float() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Bytes& as_bytes() const { return std::get<Bytes>(v_); }
    const List& as_list() const { return std::get<List>(v_); }
    const Map& as_map() const { return std::get<Map>(v_); }
    std::int64_t as_date_time() const { return std::get<DateTimeValue>(v_).v; }
    std::int64_t as_duration() const { return std::get<DurationValue>(v_).v; }
    const Point2D& as_point2d() const { return std::get<Point2D>(v_); }
    const Point3D& as_point3d() const { return std::get<Point3D>(v_); }
    const Vector& as_vector() const { return std::get<Vector>(v_); }

    List& mut_list() { return std::get<List>(v_); }
    Map& mut_map() { return std::get<Map>(v_); }

    // Equality of the store: kinds must match; floats compare by IEEE rules (NaN equals nothing).
    friend bool operator==(const PropertyValue& a, const PropertyValue& b);

    // The kind name and payload, e.g. Int(-5), Float(1.0), String("a\"b"), List([Int(1), Null]).
    std::string fmt_debug() const;
    void fmt_debug_into(std::string& out) const;

    // Nesting depth: 0 for a scalar, 1 + the deepest element for a list or map.
    int depth() const;

  private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, List, Map, DateTimeValue,
                 DurationValue, Point2D, Point3D, Vector>
        v_;
};

// A value that may be absent. Absence is distinct from a stored Null.
using OptValue = std::optional<PropertyValue>;

// The name of a kind as fmt_debug prints it ("Null", "Bool", ...).
const char* property_kind_name(PropertyKind k) noexcept;

// Shortest decimal text that reads back as the same double, always with a fractional part or an
// exponent: 1.0, 1.5, 1e16, 1e-7, NaN, inf, -inf.
std::string float_debug_text(double d);
// The same for a 32-bit float.
std::string float32_debug_text(float f);

}  // namespace pelmanor
