// Point functions: building a point map, the distance between two points and the bounding-box test.

#include <cmath>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Turns loosely written maps into canonical point maps and reads such maps back for geometry. A
// point has no value kind of its own here: fn_point checks the coordinates, srid and crs of its
// input, and point_value writes the resulting map. The distance and box tests decode their
// arguments with map_as_point into a PointArg and require equal srids before they compare
// coordinates, because numbers from two systems cannot be mixed. A null argument gives a null
// result, and an unusable one gives a type failure.
constexpr std::int64_t kCartesian = 7203;
constexpr std::int64_t kCartesian3d = 9157;
constexpr std::int64_t kWgs84 = 4326;
constexpr std::int64_t kWgs843d = 4979;

// The decoded form the geometry works on. When three_d is false, z stays 0 and says nothing about
// the point, so check three_d before relying on z. For the geographic srids x holds the longitude
// and y the latitude.
struct PointArg {
    bool three_d = false;
    double x = 0, y = 0, z = 0;
    std::int64_t srid = kCartesian;
};

// An entry of the wrong type is treated like a missing one. A text under "z" therefore makes a 2-D
// point, while a text under "x" makes the caller report that x/y are missing.
const Value* numeric_entry(const Value::Map& m, std::string_view key) {
    const Value* v = m.find(key);
    return v != nullptr && is_number(*v) ? v : nullptr;
}

// A point read back from a map; none for anything that is not one.
std::optional<PointArg> map_as_point(const Value& v) {
    if (!v.is(ValueKind::Map)) return std::nullopt;
    const Value::Map& m = v.as_map();
    const Value* x = numeric_entry(m, "x");
    const Value* y = numeric_entry(m, "y");
    if (x == nullptr || y == nullptr) return std::nullopt;
    PointArg p;
    p.x = number_value(*x);
    p.y = number_value(*y);
    if (const Value* z = numeric_entry(m, "z")) {
        p.three_d = true;
        p.z = number_value(*z);
    }
    const Value* srid = m.find("srid");
    // The stored srid is taken as it is, without a check against the four known systems. Without
    // an Integer srid the point counts as cartesian, and the presence of z picks the dimension:
    // {x: 1, y: 2} gets 7203, {x: 1, y: 2, z: 3} gets 9157.
    if (srid != nullptr && srid->is(ValueKind::Integer))
        p.srid = srid->as_int();
    else
        p.srid = p.three_d ? kCartesian3d : kCartesian;
    return p;
}

// The presence of z alone decides between the 2-D and the 3-D system, so srid, crs and the stored
// coordinates cannot disagree about the dimension. Callers that were given an srid must have run
// dimension_fault first, or the point could end up with a different srid from the one requested.
Value point_value(double x, double y, const std::optional<double>& z, bool geographic) {
    std::int64_t srid = 0;
    std::string_view crs;
    if (geographic) {
        srid = z ? kWgs843d : kWgs84;
        crs = z ? "wgs-84-3d" : "wgs-84";
    } else {
        srid = z ? kCartesian3d : kCartesian;
        crs = z ? "cartesian-3d" : "cartesian";
    }
    Value::Map m;
    // The keys have to be appended in ascending order, crs, srid, x, y, z, as push_back_sorted
    // expects; a new key must go in at its sorted place.
    m.push_back_sorted("crs", Value::string(std::string(crs)));
    m.push_back_sorted("srid", Value::integer(srid));
    m.push_back_sorted("x", Value::floating(x));
    m.push_back_sorted("y", Value::floating(y));
    if (z) m.push_back_sorted("z", Value::floating(*z));
    return Value::map(std::move(m));
}

bool is_geographic(std::int64_t srid) { return srid == kWgs84 || srid == kWgs843d; }

// The srid a point() map asks for: none without a "srid" entry (or with a null one); an entry that is no
// Integer, or names none of the four coordinate systems, is an error.
CypherResult<std::optional<std::int64_t>> requested_srid(const Value::Map& m) {
    // The result has two layers: the outer one carries the error, the inner one says whether an
    // srid was given at all. Callers test the outer layer first and then *srid.
    const Value* srid = m.find("srid");
    if (srid == nullptr || srid->is_null()) return std::optional<std::int64_t>();
    if (!srid->is(ValueKind::Integer))
        return type_failure("point() requires an INTEGER srid, got {}", value_type_name(*srid));
    const std::int64_t s = srid->as_int();
    if (s != kCartesian && s != kCartesian3d && s != kWgs84 && s != kWgs843d)
        return type_failure("point() does not know the srid {} (known: 4326, 4979, 7203, 9157)", s);
    return std::optional<std::int64_t>(s);
}

// An error when a requested srid's dimension differs from the coordinates the map gives.
std::optional<CypherError> dimension_fault(const std::optional<std::int64_t>& srid, bool three_d) {
    // With no requested srid there is nothing to contradict, since point_value then derives the
    // srid from the coordinates. With one, srid 4326 together with a z or height is a fault, and
    // so is 9157 without z.
    if (!srid) return std::nullopt;
    const bool srid_3d = *srid == kCartesian3d || *srid == kWgs843d;
    if (srid_3d == three_d) return std::nullopt;
    return type_failure("point() srid {} is {}-D, but the map gives {} coordinates", *srid, srid_3d ? 3 : 2,
                        three_d ? 3 : 2)
        .error();
}

// Whether a "crs" entry names a geographic system (true), a cartesian one (false) or none of the four
// (none), ignoring ASCII case.
std::optional<bool> crs_names_geographic(const Value* crs) {
    // A missing entry, one that is not a String and an unknown name all give none, so an unknown
    // crs is not an error by itself. Only the family is reported; "wgs-84" and "wgs-84-3d" both
    // answer true.
    if (crs == nullptr || !crs->is(ValueKind::String)) return std::nullopt;
    const std::string& t = crs->as_string();
    if (ascii_iequals(t, "wgs-84") || ascii_iequals(t, "wgs-84-3d")) return true;
    if (ascii_iequals(t, "cartesian") || ascii_iequals(t, "cartesian-3d")) return false;
    return std::nullopt;
}

}  // namespace

CypherResult<Value> fn_point(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::Map)) return type_failure("point() requires a MAP argument, got {}", value_type_name(v));
    const Value::Map& m = v.as_map();
    auto srid = requested_srid(m);
    if (!srid) return std::unexpected(std::move(srid.error()));
    const Value* lon = numeric_entry(m, "longitude");
    const Value* lat = numeric_entry(m, "latitude");
    // Longitude and latitude take precedence when both are numbers: x, y, z and crs are then not
    // looked at. If just one of the two is usable, the code falls through to x/y.
    if (lon != nullptr && lat != nullptr) {
        std::optional<double> height;
        if (const Value* h = numeric_entry(m, "height")) height = number_value(*h);
        // *srid is the optional inside the result and **srid the number. The family is checked
        // before the dimension, so 7203 with longitude and latitude is reported as cartesian even
        // when the dimension is wrong as well.
        if (*srid && !is_geographic(**srid))
            return type_failure("point() srid {} is cartesian, but the map gives longitude and latitude", **srid);
        if (auto fault = dimension_fault(*srid, height.has_value())) return std::unexpected(std::move(*fault));
        return point_value(number_value(*lon), number_value(*lat), height, true);
    }
    const Value* x = numeric_entry(m, "x");
    const Value* y = numeric_entry(m, "y");
    if (x == nullptr || y == nullptr) return type_failure("point() requires a map with x/y or longitude/latitude");
    std::optional<double> z;
    if (const Value* zv = numeric_entry(m, "z")) z = number_value(*zv);
    const Value* crs = m.find("crs");
    const std::optional<bool> crs_geographic = crs_names_geographic(crs);
    // An explicit srid decides the system, and a recognized crs may only agree with it. For
    // example srid 4326 with crs "cartesian" fails, while srid 4326 without a crs makes x and y a
    // geographic point.
    if (*srid) {
        if (auto fault = dimension_fault(*srid, z.has_value())) return std::unexpected(std::move(*fault));
        // crs_geographic holds a value only when crs is a String entry, which is what makes
        // crs->as_string() valid in the message.
        if (crs_geographic && *crs_geographic != is_geographic(**srid))
            return type_failure("point() srid {} contradicts the crs '{}'", **srid, crs->as_string());
        return point_value(number_value(*x), number_value(*y), z, is_geographic(**srid));
    }
    // Without an srid the crs picks the family and z the dimension, so crs "WGS-84" with a z
    // becomes "wgs-84-3d". A missing or unknown crs means cartesian.
    return point_value(number_value(*x), number_value(*y), z, crs_geographic.value_or(false));
}

CypherResult<Value> fn_point_distance(std::string_view, Args args) {
    if (args[0].is_null() || args[1].is_null()) return Value();
    auto a = map_as_point(args[0]);
    auto b = map_as_point(args[1]);
    if (!a || !b) return type_failure("point.distance() requires point arguments");
    if (a->srid != b->srid)
        return type_failure("point.distance() requires both points to use the same CRS (got SRIDs {} and {})", a->srid,
                            b->srid);
    // A point without z counts as lying at height 0. This matters when two points share an srid
    // but just one of them has a z.
    const double dz = (b->three_d ? b->z : 0.0) - (a->three_d ? a->z : 0.0);
    if (a->srid == kWgs84 || a->srid == kWgs843d) {
        // Degrees to radians, pi / 180; the trigonometric functions below need radians.
        constexpr double k = 0.017453292519943295;
        const double phi1 = a->y * k, phi2 = b->y * k;
        const double dphi = (b->y - a->y) * k, dlambda = (b->x - a->x) * k;
        const double s1 = std::sin(dphi / 2), s2 = std::sin(dlambda / 2);
        // Haversine formula: h is the squared half chord between the two points on a unit sphere,
        // and the scaled arcsine of its root is the great-circle distance. For latitudes 0 and 1
        // on the same longitude, dphi is about 0.017453, asin(sqrt(h)) about 0.0087266 and d about
        // 111320.
        const double h = std::cos(phi1) * std::cos(phi2) * (s2 * s2) + s1 * s1;
        double d = 12756280.0 * std::asin(std::sqrt(h));
        // The height difference is joined to the surface distance as the other leg of a right
        // triangle. Under 4326 dz is ignored, even if the maps carry a z.
        if (a->srid == kWgs843d) d = std::sqrt(d * d + dz * dz);
        return Value::floating(d);
    }
    const double dx = b->x - a->x, dy = b->y - a->y;
    return Value::floating(std::sqrt(dx * dx + dy * dy + dz * dz));
}

CypherResult<Value> fn_point_within_bbox(std::string_view, Args args) {
    for (const Value& a : args)
        if (a.is_null()) return Value();
    auto p = map_as_point(args[0]);
    auto lo = map_as_point(args[1]);
    auto hi = map_as_point(args[2]);
    if (!p || !lo || !hi) return type_failure("point.withinBBox() requires point arguments");
    if (p->srid != lo->srid || p->srid != hi->srid)
        return type_failure("point.withinBBox() requires all points to share a CRS");
    // Equal srids do not prove equal dimensions, because map_as_point accepts a stored srid
    // without comparing it with z. A mix of dimensions is answered with false, not with an error.
    if (lo->three_d != p->three_d || hi->three_d != p->three_d) return Value::boolean(false);
    // The edges belong to the box. Corners are not swapped, so a lower corner that exceeds the
    // upper one on some axis makes the box empty and the answer false.
    bool inside = lo->x <= p->x && p->x <= hi->x && lo->y <= p->y && p->y <= hi->y;
    if (p->three_d) inside = inside && lo->z <= p->z && p->z <= hi->z;
    return Value::boolean(inside);
}

}  // namespace pelmanor
