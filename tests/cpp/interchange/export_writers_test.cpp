// The text pieces of the exports: CSV cell quoting and the literals of Cypher scripts, beside the
// whole-script and whole-table writers on a small graph, and Arrow record batches encoded into buffers that
// are passed from batch to batch.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "interchange/export/arrow_ipc.h"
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
// Columns of `rows` rows: integers with every seventh a null, and texts of growing length.
std::vector<ArrowColumn> numbered_columns(std::size_t rows) {
    std::vector<ArrowColumn> columns;
    columns.emplace_back("n", ArrowType::Int64);
    columns.emplace_back("s", ArrowType::Utf8);
    for (std::size_t r = 0; r < rows; ++r) {
        if (r % 7 == 3) columns[0].append_null();
        else columns[0].append_int(static_cast<std::int64_t>(r));
        columns[1].append_text(std::string(r % 50, static_cast<char>('a' + r % 26)));
    }
    return columns;
}

// A batch record handed on from batch to batch (smaller, then larger than any before) lists exactly the
// bytes a fresh one lists, as many as its message and body take; the file of those batches, handed on as
// gathered pieces, reads back with every row.
TEST(ExportWriters, ArrowBatchBufferReused) {
    const std::size_t sizes[] = {1000, 10, 1500, 0, 2900, 2899, 20000, 3};
    auto joined = [](const ArrowEncodedBatch& batch) {
        std::string out;
        for (ArrowPiece piece : batch.pieces) out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return out;
    };
    std::string file_bytes;
    std::size_t gathers = 0;
    ArrowFileWriter file(numbered_columns(0), [&](std::span<const ArrowPiece> pieces) {
        ++gathers;
        for (ArrowPiece piece : pieces) file_bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    });
    ArrowEncodedBatch reused;
    for (std::size_t rows : sizes) {
        const std::vector<ArrowColumn> columns = numbered_columns(rows);
        ArrowEncodedBatch fresh;
        ASSERT_TRUE(file.encode_batch(columns, rows, fresh));
        ASSERT_TRUE(file.encode_batch(columns, rows, reused));
        EXPECT_EQ(joined(fresh).size(), fresh.meta_length + fresh.body_length) << rows;
        EXPECT_EQ(fresh.meta_length % 8, 0u);
        EXPECT_EQ(fresh.body_length % 8, 0u);
        EXPECT_EQ(joined(reused), joined(fresh)) << rows;
        EXPECT_EQ(reused.meta_length, fresh.meta_length);
        EXPECT_EQ(reused.body_length, fresh.body_length);
        const std::size_t before = gathers;
        file.put_batch(reused);
        EXPECT_EQ(gathers, before + (before == 0 ? 4 : 1)) << "a batch is one gathered piece list";
    }
    file.finish();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file_bytes.data()),
                                              file_bytes.size());
    auto read = check_arrow_file(bytes);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->batches(), std::size(sizes));
    for (std::size_t b = 0; b < std::size(sizes); ++b) {
        const ArrowBatchRows& batch = read->batch(b);
        ASSERT_EQ(batch.rows(), sizes[b]);
        for (std::size_t r : {std::size_t{3}, std::size_t{8}, sizes[b] - 1}) {
            if (r >= sizes[b]) continue;
            const ValueMap row = batch.row(r);
            EXPECT_EQ(row.size(), r % 7 == 3 ? 1u : 2u) << b << " " << r;
        }
    }
}

}  // namespace pelmanor
