// Procedure records to rows: the parallel conversion gives exactly the rows of the one-thread loop, in the
// same order, on a million random records (columns missing, repeated or out of place, and one column read
// by two YIELD items); records held column by column give the rows of the same records one by one; the report's type names read from value kinds agree with the decoded values; the
// reports fail with the time-out error instead of answering in part once the
// query's deadline has passed.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph.h"
#include "core/graph/property_kinds.h"
#include "cypher/catalog/invocation.h"
#include "cypher/exec/deadline.h"
#include "cypher/procedures/schema_report.h"
#include "cypher/value/value_equality.h"

namespace pelmanor {
namespace {

Frame make_frame(const std::vector<std::string>& names) {
    Frame f;
    for (const std::string& n : names) frame_add_variable(f, n, VarKind::Any);
    return f;
}

Value random_value(std::mt19937_64& rng) {
    switch (rng() % 6) {
        case 0: return Value();
        case 1: return Value::integer(static_cast<std::int64_t>(rng() % 1000000));
        case 2: return Value::floating(static_cast<double>(rng() % 1000) / 7.0);
        case 3: return Value::string("s" + std::to_string(rng() % 100));
        case 4: return Value::list({Value::integer(1), Value::string("x")});
        default: return Value::node_ref(rng() % 5000);
    }
}

// Mostly algorithm-style records (nodeId, score); some with the columns swapped, one missing, a column
// given twice, or an extra column.
std::vector<ProcedureRecord> random_records(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<ProcedureRecord> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        ProcedureRecord r;
        const unsigned shape = rng() % 16;
        if (shape == 0) {
            r.emplace_back("score", random_value(rng));
            r.emplace_back("nodeId", random_value(rng));
        } else if (shape == 1) {
            r.emplace_back("nodeId", random_value(rng));
        } else if (shape == 2) {
            r.emplace_back("nodeId", random_value(rng));
            r.emplace_back("nodeId", random_value(rng));
            r.emplace_back("score", random_value(rng));
        } else if (shape == 3) {
            r.emplace_back("extra", random_value(rng));
            r.emplace_back("nodeId", random_value(rng));
            r.emplace_back("score", random_value(rng));
        } else {
            r.emplace_back("nodeId", Value::integer(static_cast<std::int64_t>(i)));
            r.emplace_back("score", Value::floating(static_cast<double>(rng() % 100000) / 3.0));
        }
        out.push_back(std::move(r));
    }
    return out;
}

bool same_row(const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].tag() != b[i].tag()) return false;
        if (!value_equals(slot_to_value(a[i]), slot_to_value(b[i]))) return false;
    }
    return true;
}

TEST(ProcedureRows, ParallelConversionEqualsTheOneThreadLoop) {
    const Frame frame = make_frame({"x", "id", "s", "again", "extra"});
    const std::vector<std::pair<std::string, std::string>> yields = {
        {"nodeId", "id"}, {"score", "s"}, {"nodeId", "again"}, {"absent", "x"}};
    const OutputBinding binding = OutputBinding::of(yields, {}, frame);
    Row input = row_acquire(frame.width());
    input.set(0, value_to_slot(Value::string("kept")));
    input.set(4, value_to_slot(Value::string("extra is not yielded")));

    constexpr std::size_t kRecords = 1000000;
    const std::vector<ProcedureRecord> fixed = random_records(kRecords, 7);
    std::vector<Row> copied;
    append_record_rows(input, fixed, binding, copied);

    std::vector<Row> serial;
    append_record_rows(input, random_records(kRecords, 7), binding, serial, false);
    std::vector<Row> parallel;
    parallel.push_back(row_from_slots(input.slots()));  // rows are appended after what is there
    append_record_rows(input, random_records(kRecords, 7), binding, parallel, true);

    ASSERT_EQ(copied.size(), kRecords);
    ASSERT_EQ(serial.size(), kRecords);
    ASSERT_EQ(parallel.size(), kRecords + 1);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < kRecords; ++i) {
        if (!same_row(copied[i], serial[i]) || !same_row(serial[i], parallel[i + 1])) ++differing;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_TRUE(same_row(parallel[0], input));  // the row that was there is untouched
    // The rule itself, on one record of each shape: the first column of a name, Null when absent, the
    // input row's cells kept, the un-yielded extra column not written.
    for (std::size_t i = 0; i < 64; ++i) {
        const ProcedureRecord& r = fixed[i];
        const Row& row = serial[i];
        Value first_id;
        Value first_score;
        bool have_id = false;
        bool have_score = false;
        for (const auto& [name, value] : r) {
            if (name == "nodeId" && !have_id) first_id = value, have_id = true;
            if (name == "score" && !have_score) first_score = value, have_score = true;
        }
        EXPECT_TRUE(value_equals(slot_to_value(row[1]), first_id)) << i;
        EXPECT_TRUE(value_equals(slot_to_value(row[3]), first_id)) << i;
        EXPECT_TRUE(value_equals(slot_to_value(row[2]), first_score)) << i;
        EXPECT_TRUE(row[0].is_null()) << i;  // YIELD absent AS x binds Null over the input's value
        EXPECT_EQ(slot_to_value(row[4]).as_string(), "extra is not yielded") << i;
    }
}

// Input rows narrower than the binding's highest slot (an input made before the call's variables were
// added) are widened with Nulls; every path gives the same rows, and rows already in the output stay.
TEST(ProcedureRows, NarrowInputRowsAreWidened) {
    const Frame frame = make_frame({"a", "b", "id", "s"});
    const OutputBinding binding = OutputBinding::of(
        std::vector<std::pair<std::string, std::string>>{{"score", "s"}, {"nodeId", "id"}}, {}, frame);
    for (const std::size_t input_width : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(input_width);
        Row input = row_acquire(input_width);
        if (input_width > 0) input.set(0, value_to_slot(Value::list({Value::integer(1), Value::string("x")})));
        constexpr std::size_t kRecords = 20000;
        const std::vector<ProcedureRecord> fixed = random_records(kRecords, 11);
        std::vector<Row> copied;
        append_record_rows(input, fixed, binding, copied);
        for (const bool parallel : {false, true}) {
            std::vector<Row> out;
            for (int i = 0; i < 3; ++i) out.push_back(row_from_slots(input.slots()));
            append_record_rows(input, random_records(kRecords, 11), binding, out, parallel);
            ASSERT_EQ(out.size(), kRecords + 3);
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_row(out[i], input));
            std::size_t differing = 0;
            for (std::size_t i = 0; i < kRecords; ++i) {
                const Row& row = out[i + 3];
                if (row.size() != 4 || !same_row(row, copied[i])) ++differing;
                if (input_width > 0 && slot_to_value(row[0]).as_list().size() != 2) ++differing;
            }
            EXPECT_EQ(differing, 0u) << parallel;
        }
    }
}

// Records held column by column: a per-record nodeId and score of random kinds, a second column named nodeId
// (never read: the first of a name wins), a value shared by every record, and a shared Null.
ProcedureColumns random_columns(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    ProcedureColumns out;
    out.records = n;
    std::vector<Value> ids(n), scores(n), shadow(n);
    for (std::size_t i = 0; i < n; ++i) {
        ids[i] = rng() % 8 == 0 ? random_value(rng) : Value::integer(static_cast<std::int64_t>(i));
        scores[i] = rng() % 8 == 0 ? random_value(rng) : Value::floating(static_cast<double>(rng() % 1000) / 3.0);
        shadow[i] = random_value(rng);
    }
    out.add("nodeId", std::move(ids));
    out.add("score", std::move(scores));
    out.add("nodeId", std::move(shadow));
    out.add_shared("configuration", Value::map(Value::Map::from_entries({{"k", Value::list({Value::integer(1)})}})));
    out.add_shared("nothing", Value());
    return out;
}

// The column form gives exactly the rows of the same records one by one, on the calling thread and on the
// worker pool, for bindings that read a column twice, read the shared columns, name an absent column, or
// read nothing of the records; rows already in the output stay.
TEST(ProcedureRows, ColumnConversionEqualsRecordConversion) {
    const Frame frame = make_frame({"x", "id", "s", "again", "cfg", "none", "kept"});
    using Yields = std::vector<std::pair<std::string, std::string>>;
    const std::vector<Yields> bindings = {
        {{"nodeId", "id"}, {"score", "s"}, {"nodeId", "again"}, {"absent", "x"}},
        {{"configuration", "cfg"}, {"nothing", "none"}, {"score", "s"}},
        {{"score", "again"}, {"score", "s"}, {"configuration", "x"}, {"configuration", "cfg"}},
        {},
    };
    Row input = row_acquire(frame.width());
    input.set(0, value_to_slot(Value::string("overwritten or kept")));
    input.set(6, value_to_slot(Value::list({Value::integer(1), Value::string("x")})));
    constexpr std::size_t kRecords = 60000;
    for (std::size_t b = 0; b < bindings.size(); ++b) {
        SCOPED_TRACE(b);
        const std::vector<std::string> unyielded = {"score", "nodeId"};
        const OutputBinding binding = OutputBinding::of(bindings[b], bindings[b].empty() ? std::span(unyielded)
                                                                                         : std::span<const std::string>(),
                                                        frame);
        std::vector<Row> expected;
        append_record_rows(input, random_columns(kRecords, 5).to_records(), binding, expected, false);
        ASSERT_EQ(expected.size(), kRecords);
        for (const bool parallel : {false, true}) {
            std::vector<Row> out;
            out.push_back(row_from_slots(input.slots()));
            append_column_rows(input, random_columns(kRecords, 5), binding, out, parallel);
            ASSERT_EQ(out.size(), kRecords + 1);
            EXPECT_TRUE(same_row(out[0], input));
            std::size_t differing = 0;
            for (std::size_t i = 0; i < kRecords; ++i) differing += same_row(out[i + 1], expected[i]) ? 0 : 1;
            EXPECT_EQ(differing, 0u) << parallel;
        }
    }
    // Without records: no rows.
    std::vector<Row> none;
    append_column_rows(input, ProcedureColumns{}, OutputBinding::of(bindings[0], {}, frame), none, true);
    EXPECT_TRUE(none.empty());
}

TEST(ProcedureRows, BindingWithoutYieldWritesOnlyTheDeclaredColumns) {
    const Frame frame = make_frame({"name", "id"});
    const std::vector<std::string> declared = {"id"};  // "name" was bound before the call
    const OutputBinding binding = OutputBinding::of({}, declared, frame);
    Row input = row_acquire(frame.width());
    input.set(0, value_to_slot(Value::string("mine")));
    const std::vector<ProcedureRecord> records = {
        {{"id", Value::string("pelmanor")}, {"name", Value::string("pelmanor")}}};
    std::vector<Row> out;
    append_record_rows(input, records, binding, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(slot_to_value(out[0][0]).as_string(), "mine");
    EXPECT_EQ(slot_to_value(out[0][1]).as_string(), "pelmanor");
}

PropertyValue random_property(std::mt19937_64& rng, int depth = 0) {
    switch (rng() % (depth > 1 ? 12 : 14)) {
        case 0: return PropertyValue();
        case 1: return PropertyValue(rng() % 2 == 0);
        case 2: return PropertyValue(static_cast<std::int64_t>(rng() % 100000) - 50000);
        case 3: return PropertyValue(static_cast<double>(rng() % 1000) / 8.0);
        case 4: return PropertyValue(std::string(rng() % 40, 'x'));
        case 5: return PropertyValue(PropertyValue::Bytes{1, 2, 3});
        case 6: return PropertyValue::date_time(static_cast<std::int64_t>(rng() % 1000000));
        case 7: return PropertyValue::duration(static_cast<std::int64_t>(rng() % 1000000));
        case 8: return PropertyValue(Point2D{1.0, 2.0, 7203});
        case 9: return PropertyValue(Point3D{1.0, 2.0, 3.0, 9157});
        case 10: return PropertyValue(PropertyValue::Vector{0.5F, 1.5F});
        case 11: return PropertyValue(PropertyValue::Map{{"k", PropertyValue(std::int64_t{1})}});
        default: {
            PropertyValue::List list;
            for (std::uint64_t n = rng() % 4; n > 0; --n) list.push_back(random_property(rng, depth + 1));
            return PropertyValue(std::move(list));
        }
    }
}

// The report reads value kinds without decoding the values; it names every stored value as the decoded
// value's kind would.
TEST(ProcedureRows, TypeNamesFromKindsMatchTheDecodedValues) {
    std::mt19937_64 rng(53);
    for (int block_no = 0; block_no < 2000; ++block_no) {
        CompactProps block;
        const std::uint64_t entries = rng() % 8;
        for (std::uint64_t k = 0; k < entries; ++k) (void)block.insert(static_cast<InternId>(k * 3), random_property(rng));
        std::vector<std::pair<InternId, std::string_view>> decoded;
        PropsCursor cursor(block);
        while (auto e = cursor.next_entry()) decoded.emplace_back(e->first, schema_type_name(e->second));
        std::vector<std::pair<InternId, std::string_view>> from_kinds;
        for_each_property_kind(block, [&](const PropertyEntryKind& e) {
            from_kinds.emplace_back(e.key, schema_type_name(e.kind, e.first_element));
        });
        ASSERT_EQ(decoded.size(), entries);
        ASSERT_EQ(from_kinds, decoded) << block_no;
    }
}

TEST(ProcedureRows, ReportsFailOnceTheDeadlineHasPassed) {
    Graph g;
    std::vector<std::string> labels = {"A"};
    ASSERT_TRUE(g.create_node(labels, {{"k", PropertyValue(std::int64_t{1})}}));
    auto before = schema_property_type_names(g, false);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size(), 1u);
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    auto nodes = schema_property_type_names(g, false);
    clear_query_deadline();
    ASSERT_FALSE(nodes);
    EXPECT_EQ(nodes.error().message(), kQueryTimeoutMessage);
}

}  // namespace
}  // namespace pelmanor
