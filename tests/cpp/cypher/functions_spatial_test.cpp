// Point functions, called through the evaluator on parsed expressions and on stored points.

#include <gtest/gtest.h>

#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

using PV = PropertyValue;

// point() settles the coordinate system from the coordinates, an optional crs name and an optional
// srid. Longitude and latitude become x and y and imply WGS-84; plain x and y imply cartesian. A
// crs name picks only the family, and the presence of z picks the dimension: 'cartesian-3d' with
// two coordinates still gives 7203, and 'wgs-84' with z gives 4979.
TEST(FunctionsSpatial, Points) {
    EvalHarness h;
    // An srid is held to strictly, unlike a crs name. It must be a known INTEGER and agree with
    // the number of coordinates, with longitude/latitude keys and with any crs given beside it;
    // srid: null counts as absent. Unknown keys such as extra are dropped. A point can be passed
    // to point() again and keeps its srid, as the 4979 case shows.
    run_cases(h, {
        {"point({x: 1, y: 2})", "{crs: \"cartesian\", srid: 7203, x: 1.0, y: 2.0}"},
        {"point({x: 1, y: 2, z: 3})", "{crs: \"cartesian-3d\", srid: 9157, x: 1.0, y: 2.0, z: 3.0}"},
        {"point({longitude: 13.4, latitude: 52.5})", "{crs: \"wgs-84\", srid: 4326, x: 13.4, y: 52.5}"},
        {"point({longitude: 13.4, latitude: 52.5, height: 100})",
         "{crs: \"wgs-84-3d\", srid: 4979, x: 13.4, y: 52.5, z: 100.0}"},
        {"point({x: 1, y: 2, crs: 'WGS-84'}).srid", "4326"},
        {"point({x: 1, y: 2, z: 0, crs: 'wgs-84'})", "{crs: \"wgs-84-3d\", srid: 4979, x: 1.0, y: 2.0, z: 0.0}"},
        {"point({x: 1, y: 2, crs: 'cartesian-3d'})", "{crs: \"cartesian\", srid: 7203, x: 1.0, y: 2.0}"},
        {"point({x: 1, y: 2, srid: 4326})", "{crs: \"wgs-84\", srid: 4326, x: 1.0, y: 2.0}"},
        {"point({x: 1, y: 2, z: 3, srid: 4979})", "{crs: \"wgs-84-3d\", srid: 4979, x: 1.0, y: 2.0, z: 3.0}"},
        {"point({x: 1, y: 2, srid: 7203, crs: 'CARTESIAN'})", "{crs: \"cartesian\", srid: 7203, x: 1.0, y: 2.0}"},
        {"point({x: 1, y: 2, z: 3, srid: 9157})", "{crs: \"cartesian-3d\", srid: 9157, x: 1.0, y: 2.0, z: 3.0}"},
        {"point({longitude: 1, latitude: 2, srid: 4326})", "{crs: \"wgs-84\", srid: 4326, x: 1.0, y: 2.0}"},
        {"point({x: 1, y: 2, srid: null})", "{crs: \"cartesian\", srid: 7203, x: 1.0, y: 2.0}"},
        {"point(point({x: 1, y: 2, z: 3, srid: 4979})).srid", "4979"},
        {"point({x: 1, y: 2, srid: 1234})",
         "type error: point() does not know the srid 1234 (known: 4326, 4979, 7203, 9157)"},
        {"point({x: 1, y: 2, srid: 4326.0})", "type error: point() requires an INTEGER srid, got FLOAT"},
        {"point({x: 1, y: 2, srid: '4326'})", "type error: point() requires an INTEGER srid, got STRING"},
        {"point({x: 1, y: 2, z: 3, srid: 4326})",
         "type error: point() srid 4326 is 2-D, but the map gives 3 coordinates"},
        {"point({x: 1, y: 2, srid: 9157})", "type error: point() srid 9157 is 3-D, but the map gives 2 coordinates"},
        {"point({longitude: 1, latitude: 2, height: 3, srid: 4326})",
         "type error: point() srid 4326 is 2-D, but the map gives 3 coordinates"},
        {"point({longitude: 1, latitude: 2, srid: 7203})",
         "type error: point() srid 7203 is cartesian, but the map gives longitude and latitude"},
        {"point({x: 1, y: 2, srid: 4326, crs: 'cartesian'})",
         "type error: point() srid 4326 contradicts the crs 'cartesian'"},
        {"point({x: 1, y: 2, srid: 7203, crs: 'wgs-84'})", "type error: point() srid 7203 contradicts the crs 'wgs-84'"},
        {"point({x: 1, y: 2, extra: 'dropped'})", "{crs: \"cartesian\", srid: 7203, x: 1.0, y: 2.0}"},
        {"point({longitude: 1, y: 2})", "type error: point() requires a map with x/y or longitude/latitude"},
        {"point({x: 'a', y: 2})", "type error: point() requires a map with x/y or longitude/latitude"},
        {"point({})", "type error: point() requires a map with x/y or longitude/latitude"},
        {"point(5)", "type error: point() requires a MAP argument, got INTEGER"},
        {"point(null)", "null"},
    });
}

// Distances need equal SRIDs on both sides. Cartesian points use the straight line, so the offsets
// 3 and 4 give 5.0. Geographic points are measured in metres over the sphere: one degree along the
// equator gives 111319.5, which matches a radius of about 6378 km. Two points that differ only in
// height by 100 are 100.0 apart.
TEST(FunctionsSpatial, DistancesAndBoxes) {
    EvalHarness h;
    // The stored point mirrors the literal {x: 3, y: 4} of the case before it, so n.at has to
    // yield the same 5.0 after its trip through the graph.
    const NodeId a = *h.graph.create_node(std::vector<std::string>{"Place"},
                                          PV::Map{{"at", PV(Point2D{3, 4, 7203})}});
    h.bind("n", Value::node_ref(a));
    // A plain map can stand in for a point. {x: 3, y: 4, srid: 9157} has no z and is measured as
    // if z were 0, giving 5.0; without the srid it counts as 7203 and clashes with the 3-D point.
    // A box includes its borders, and its corners are not swapped: with (2, 2) first and (0, 0)
    // second, even (1, 1) is outside. A point with z against corners without it is false. For the
    // corners, a null in front is answered before a later wrong type is noticed.
    run_cases(h, {
        {"round(point.distance(point({longitude: 0, latitude: 0}), point({longitude: 1, latitude: 0})), 1)",
         "111319.5"},
        {"point.distance(point({longitude: 5, latitude: 5, height: 0}), point({longitude: 5, latitude: 5, height: 100}))",
         "100.0"},
        {"point.distance(point({x: 0, y: 0}), point({x: 3, y: 4}))", "5.0"},
        {"point.distance(point({x: 0, y: 0}), n.at)", "5.0"},
        {"point.distance(point({x: 0, y: 0, z: 0}), {x: 3, y: 4, srid: 9157})", "5.0"},
        {"point.distance(point({x: 0, y: 0, z: 0}), {x: 3, y: 4})",
         "type error: point.distance() requires both points to use the same CRS (got SRIDs 9157 and 7203)"},
        {"point.distance(point({longitude: 0, latitude: 0}), point({x: 0, y: 0}))",
         "type error: point.distance() requires both points to use the same CRS (got SRIDs 4326 and 7203)"},
        {"point.distance(point({x: 0, y: 0}), null)", "null"},
        {"point.distance(point({x: 0, y: 0}), {a: 1})", "type error: point.distance() requires point arguments"},
        {"point.withinBBox(point({x: 1, y: 1}), point({x: 0, y: 0}), point({x: 2, y: 2}))", "true"},
        {"point.withinBBox(point({x: 2, y: 2}), point({x: 0, y: 0}), point({x: 2, y: 2}))", "true"},
        {"point.withinBBox(point({x: 3, y: 1}), point({x: 0, y: 0}), point({x: 2, y: 2}))", "false"},
        {"point.withinBBox(point({x: 1, y: 1}), point({x: 2, y: 2}), point({x: 0, y: 0}))", "false"},
        {"point.withinBBox({x: 1, y: 1, z: 1, srid: 7203}, point({x: 0, y: 0}), point({x: 2, y: 2}))", "false"},
        {"point.withinBBox(point({x: 1, y: 1, z: 1}), point({x: 0, y: 0, z: 0}), point({x: 2, y: 2, z: 2}))",
         "true"},
        {"point.withinBBox(point({x: 1, y: 1}), null, 'x')", "null"},
        {"point.withinBBox(point({x: 1, y: 1}), 'x', point({x: 2, y: 2}))",
         "type error: point.withinBBox() requires point arguments"},
        {"point.withinBBox(point({x: 1, y: 1}), point({longitude: 0, latitude: 0}), point({x: 2, y: 2}))",
         "type error: point.withinBBox() requires all points to share a CRS"},
    });
}

}  // namespace
}  // namespace pelmanor
