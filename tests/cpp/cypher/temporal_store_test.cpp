// Temporal values stored as node properties come back as the same kind and value after a checkpoint and
// reopen, and after replay of a committed transaction from the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using testing::ScratchDir;

// One value of every temporal kind, with the edge cases of each: far years held with cycles, negative
// years, a zone name, odd offsets, the zero duration and durations with large and mixed-sign parts.
std::vector<std::pair<std::string, Value>> temporal_samples() {
    std::vector<std::pair<std::string, Value>> out;
    // Taking both arguments by value lets each call build a temporary and have it moved into the
    // list. The parse results are dereferenced unchecked, so every text below must be valid.
    auto add = [&out](std::string key, Value v) { out.emplace_back(std::move(key), std::move(v)); };
    add("d_plain", Value::date(*parse_date("2024-02-29")));
    add("d_million", Value::date(*parse_date("+1000000-06-01")));
    add("d_negative", Value::date(*parse_date("-0044-03-15")));
    add("d_max", Value::date(*parse_date("+999999999-12-31")));
    add("lt", Value::local_time(*parse_local_time_value("23:59:59.000000001")));
    // The offset is thirty seconds behind UTC with zero hours and minutes, so the sign must
    // survive although the hours are zero.
    add("t", Value::time(*parse_time_value("12:00:00.5-00:00:30")));
    add("ldt", Value::local_date_time(*parse_local_datetime_value("-262143-01-01T00:00")));
    add("dt_zone", Value::date_time(*parse_datetime_value("2021-03-27T12:00+01:00[Europe/Paris]")));
    // With the offset applied this is 09:59:59.999999999 UTC on the same day, just before the
    // epoch, where seconds are negative but the fraction still counts forward.
    add("dt_offset", Value::date_time(*parse_datetime_value("1969-12-31T23:59:59.999999999+14:00")));
    add("dur_zero", Value::duration(CypherDuration{}));
    // The parts differ in sign, so a stored form with one sign for the whole duration would not
    // read back equal.
    add("dur_mixed", Value::duration(CypherDuration{-14, 3, -3661, -5}));
    // INT64_MIN has no positive counterpart in 64 bits, so writing it by negating first would
    // overflow.
    add("dur_big", Value::duration(CypherDuration{INT64_MAX, INT64_MIN, INT64_MAX, 999'999'999}));
    return out;
}

// Converts the samples into the property map that both round-trip tests store. A failed conversion
// is reported by key and left out, and the read-back then fails on the missing key too.
PropertyValue::Map stored_samples() {
    PropertyValue::Map props;
    for (const auto& [key, value] : temporal_samples()) {
        auto stored = property_from_value(value);
        EXPECT_TRUE(stored) << key;
        if (stored) props[key] = std::move(*stored);
    }
    // The prefix announces a date, but February has no 30th, so this entry must come back as an
    // ordinary string.
    props["not_a_date"] = PropertyValue("__cypher_date:2024-02-30");
    return props;
}

// Builds the samples afresh and compares them with the node found under the id. A failed ASSERT
// leaves only this helper, not the test that called it.
void expect_samples_read_back(const Graph& g, NodeId id) {
    auto rec = g.node(id);
    ASSERT_TRUE(rec);
    const auto named = named_properties((*rec)->properties, g.interner());
    // The returned pointer refers into the named list, which therefore has to stay alive while the
    // results are used.
    auto find = [&named](const std::string& key) -> const PropertyValue* {
        for (const auto& [k, v] : named) {
            if (k == key) return &v;
        }
        return nullptr;
    };
    for (const auto& [key, want] : temporal_samples()) {
        const PropertyValue* p = find(key);
        ASSERT_NE(p, nullptr) << key;
        const Value got = value_from_property(*p);
        // Kind, full equality and display text are checked separately, so a difference that one
        // comparison passes over can still show in another.
        EXPECT_EQ(got.kind(), want.kind()) << key << ": " << display_value(got);
        EXPECT_TRUE(value_equals_full(got, want)) << key << ": " << display_value(got) << " vs " << display_value(want);
        EXPECT_EQ(display_value(got), display_value(want)) << key;
    }
    const PropertyValue* bad = find("not_a_date");
    ASSERT_NE(bad, nullptr);
    const Value kept = value_from_property(*bad);
    ASSERT_TRUE(kept.is(ValueKind::String));
    EXPECT_EQ(kept.as_string(), "__cypher_date:2024-02-30");
}

// Pins the stored text itself. The round trips alone would still pass if writing and reading
// changed together, although properties stored earlier could no longer be read.
TEST(TemporalStore, StoredTextForms) {
    EXPECT_EQ(property_from_value(Value::duration(CypherDuration{}))->fmt_debug(),
              PropertyValue("__cypher_duration:PT0S").fmt_debug());
    EXPECT_EQ(property_from_value(Value::date(*parse_date("+1000000-06-01")))->fmt_debug(),
              PropertyValue("__cypher_date:+1000000-06-01").fmt_debug());
    // The text names a zone but gives no offset, so the offset has to come from the zone rules:
    // Berlin in June is two hours ahead, 7200 seconds.
    const Value zoned = value_from_property(PropertyValue("__cypher_datetime:2020-06-01T12:00[Europe/Berlin]"));
    ASSERT_TRUE(zoned.is(ValueKind::DateTime));
    EXPECT_EQ(zoned.as_date_time().offset_secs, 7200);
    // Every prefix with text of another kind stays a String.
    for (const char* text : {"__cypher_localtime:12:00+01:00", "__cypher_time:x", "__cypher_localdatetime:2020-13-01",
                             "__cypher_datetime:2020-01-01", "__cypher_duration:1D", "__cypher_date:"}) {
        // The full text must be kept, prefix included, so that a user's string that merely
        // resembles a temporal value is not altered.
        const Value v = value_from_property(PropertyValue(text));
        ASSERT_TRUE(v.is(ValueKind::String)) << text;
        EXPECT_EQ(v.as_string(), text);
    }
}

// The node is created directly on the graph, without a transaction, so the explicit checkpoint is
// what puts it in the file.
TEST(TemporalStore, RoundTripThroughCheckpointAndReopen) {
    ScratchDir dir;
    const std::string path = dir.file("temporal.pmdb");
    NodeId id = 0;
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message();
        const std::vector<std::string> labels{"T"};
        auto created = (*db)->graph().create_node(labels, stored_samples());
        ASSERT_TRUE(created);
        id = *created;
        ASSERT_TRUE((*db)->checkpoint());
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().message();
    expect_samples_read_back((*db)->graph(), id);
}

// The node is written in a transaction and no checkpoint is requested, unlike in the test above.
TEST(TemporalStore, RoundTripThroughTheLog) {
    ScratchDir dir;
    const std::string path = dir.file("temporal.pmdb");
    NodeId id = 0;
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message();
        // Declared after the database, the transaction is destroyed before it when the block ends,
        // and the file is reopened only after both are gone.
        auto tx = WriteTransaction::begin((*db)->shared_state());
        ASSERT_TRUE(tx);
        const std::vector<std::string> labels{"T"};
        auto created = tx->create_node(labels, stored_samples());
        ASSERT_TRUE(created);
        id = *created;
        ASSERT_TRUE(tx->commit());
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().message();
    expect_samples_read_back((*db)->graph(), id);
}

}  // namespace
}  // namespace pelmanor
