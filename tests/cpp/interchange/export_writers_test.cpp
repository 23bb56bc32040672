// The text pieces of the exports: CSV cell quoting and the literals of Cypher scripts, beside the
// whole-script and whole-table writers on a small graph.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "interchange/export/csv_export.h"
#include "interchange/export/cypher_script.h"

namespace pelmanor {
namespace {

TEST(ExportWriters, CsvQuoteTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"  \t;semi", "  \t;semi"},
        {"ünï", "ünï"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\r", "\"cr\r\""},
        {"\"", "\"\"\"\""},
    };
    for (const auto& [cell, quoted] : cases) EXPECT_EQ(csv_quote(cell), quoted) << cell;
}

TEST(ExportWriters, CypherLiteralTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<PropertyValue, std::string> cases[] = {
        {PropertyValue(true), "true"},
        {PropertyValue(std::int64_t{-42}), "-42"},
        {PropertyValue(1.0), "1.0"},
        {PropertyValue(0.0), "0.0"},
        {PropertyValue(-3.5), "-3.5"},
        {PropertyValue(0.25), "0.25"},
        {PropertyValue(1e-4), "0.0001"},
        {PropertyValue(0.00001), "1e-5"},
        {PropertyValue(2.5e-5), "2.5e-5"},
        {PropertyValue(1e16), "1e16"},
        {PropertyValue(9999999999999998.0), "9999999999999998.0"},
        {PropertyValue(1e20), "1e20"},
        {PropertyValue(-1.5e300), "-1.5e300"},
        {PropertyValue(0.1 + 0.2), "0.30000000000000004"},
        {PropertyValue(nan), "0.0/0.0"},
        {PropertyValue(inf), "1.0/0.0"},
        {PropertyValue(-inf), "-1.0/0.0"},
        {PropertyValue(std::string("it's")), "'it\\'s'"},
        {PropertyValue(std::string("a\\b")), "'a\\\\b'"},
        {PropertyValue(std::string("two\nlines\r")), "'two\\nlines\\r'"},
        {PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{1}), PropertyValue(std::string("x"))}),
         "[1, 'x']"},
        // A null inside a list and a point replay as themselves.
        {PropertyValue(PropertyValue::List{PropertyValue()}), "[null]"},
        {PropertyValue(Point2D{1.5, -2.0, 7203}), "point({crs: 'cartesian', x: 1.5, y: -2.0})"},
        {PropertyValue(Point2D{2.0, 1.0, 4326}), "point({crs: 'wgs-84', x: 2.0, y: 1.0})"},
        {PropertyValue(Point3D{1.0, 2.0, 3.0, 9157}), "point({crs: 'cartesian-3d', x: 1.0, y: 2.0, z: 3.0})"},
        {PropertyValue(Point3D{2.0, 1.0, 5.0, 4979}), "point({crs: 'wgs-84-3d', x: 2.0, y: 1.0, z: 5.0})"},
    };
    for (const auto& [value, literal] : cases) EXPECT_EQ(cypher_literal(value), literal) << literal;
}

}  // namespace
}  // namespace pelmanor
