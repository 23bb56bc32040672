// Reading algorithm configuration maps: the shared keys with their defaults, every kind of wrong value
// with its exact text, the order in which keys are read, and the typed readers algorithms use.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "algorithms/runtime/algo_config.h"
#include "eval_test_util.h"

namespace pelmanor {
namespace {

// Evaluates the text as an expression in a harness that lives only for this call. A failed
// evaluation or a non-map result is recorded with a non-fatal EXPECT, so the caller still gets a
// value: a default one on failure, or the non-map value as it is. Callers have to check the kind
// before calling as_map().
Value map_of(std::string_view text) {
    eval_test::EvalHarness h;
    auto v = h.eval(text);
    EXPECT_TRUE(v && v->is(ValueKind::Map)) << text;
    return v ? std::move(*v) : Value();
}

// The settings as one text, or the error's text.
std::string common_text(std::string_view map_text) {
    // The map is passed on by pointer, so m has to stay alive until parsing is done.
    const Value m = map_of(map_text);
    // A value that is not a map goes in as nullptr, which reads as "no settings". After a bad
    // literal the text therefore shows the defaults, and the failure recorded in map_of tells why.
    auto c = parse_common_algo_config(m.is(ValueKind::Map) ? &m.as_map() : nullptr);
    if (!c) return "error: " + config_error_to_string(c.error());
    auto list = [](const std::optional<std::vector<std::string>>& l) {
        // An absent list prints "all" and an empty one prints "[]", so the cases can tell "no
        // filter given" from "a filter that names nothing".
        if (!l) return std::string("all");
        std::string out = "[";
        // The opening bracket makes the size 1, so the first entry gets no comma: "[" becomes
        // "[A", whose size is 2, and then "[A,B".
        for (const auto& s : *l) out += (out.size() > 1 ? "," : "") + s;
        return out + "]";
    };
    // Every setting is printed, also those left at their default, so a case also notices a key
    // that changes a setting other than its own. Absent optional strings print as "-".
    return "labels=" + list(c->node_labels) + " types=" + list(c->relationship_types) +
           " orientation=" + std::string(orientation_name(c->orientation)) +
           " weight=" + c->relationship_weight_property.value_or("-") +
           " concurrency=" + std::to_string(c->concurrency) + " write=" + c->write_property.value_or("-");
}

TEST(AlgorithmConfig, SharedKeysGiveSettingsOrExactErrors) {
    // Rows worth knowing: a concurrency of -4 becomes 0 and is no error. Key names are
    // case-sensitive, so `NodeLabels: 5` is ignored in spite of its wrong type, while the
    // orientation text may be in any case. An explicit null is a wrong type, not an absent key.
    // For a bad list entry the message names the entry's type: `['A', 1]` gives INTEGER and
    // `[['R']]` gives LIST, which is the inner list.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{}", "labels=all types=all orientation=NATURAL weight=- concurrency=0 write=-"},
        {"{nodeLabels: ['A', 'B'], relationshipTypes: [], orientation: 'undirected', "
         "relationshipWeightProperty: 'w', concurrency: 4, writeProperty: 'p'}",
         "labels=[A,B] types=[] orientation=UNDIRECTED weight=w concurrency=4 write=p"},
        {"{orientation: 'Reverse', concurrency: -4}",
         "labels=all types=all orientation=REVERSE weight=- concurrency=0 write=-"},
        {"{NodeLabels: 5, Orientation: 1}", "labels=all types=all orientation=NATURAL weight=- concurrency=0 write=-"},
        {"{nodeLabels: []}", "labels=[] types=all orientation=NATURAL weight=- concurrency=0 write=-"},
        {"{nodeLabels: 'T'}",
         "error: config key `nodeLabels` has wrong type (expected list of strings, got STRING)"},
        {"{nodeLabels: ['A', 1]}",
         "error: config key `nodeLabels` has wrong type (expected list of strings, got INTEGER)"},
        {"{nodeLabels: null}", "error: config key `nodeLabels` has wrong type (expected list of strings, got NULL)"},
        {"{relationshipTypes: {a: 1}}",
         "error: config key `relationshipTypes` has wrong type (expected list of strings, got MAP)"},
        {"{relationshipTypes: [['R']]}",
         "error: config key `relationshipTypes` has wrong type (expected list of strings, got LIST)"},
        {"{orientation: 1}", "error: config key `orientation` has wrong type (expected string, got INTEGER)"},
        {"{orientation: null}", "error: config key `orientation` has wrong type (expected string, got NULL)"},
        {"{orientation: ' natural'}",
         "error: config key `orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got  natural"},
        {"{orientation: ''}",
         "error: config key `orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got "},
        {"{orientation: 'BOTH'}",
         "error: config key `orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got BOTH"},
        {"{relationshipWeightProperty: 1.5}",
         "error: config key `relationshipWeightProperty` has wrong type (expected string, got FLOAT)"},
        {"{relationshipWeightProperty: ['w']}",
         "error: config key `relationshipWeightProperty` has wrong type (expected string, got LIST)"},
        {"{concurrency: 2.0}", "error: config key `concurrency` has wrong type (expected integer, got FLOAT)"},
        {"{concurrency: '2'}", "error: config key `concurrency` has wrong type (expected integer, got STRING)"},
        {"{writeProperty: true}", "error: config key `writeProperty` has wrong type (expected string, got BOOLEAN)"},
        {"{writeProperty: date('2020-01-01')}",
         "error: config key `writeProperty` has wrong type (expected string, got DATE)"},
        // The first bad key in reading order is the one reported.
        {"{writeProperty: 1, nodeLabels: 'x'}",
         "error: config key `nodeLabels` has wrong type (expected list of strings, got STRING)"},
        {"{concurrency: 'x', orientation: 'up'}",
         "error: config key `orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got up"},
    };
    // The map text is added to a failure, because the line number is the same for all cases.
    for (const auto& [map, expected] : cases) EXPECT_EQ(common_text(map), expected) << map;
}

// Crosses six keys with nine literals, 54 maps in all. Each key takes exactly one of the types, so
// 6 maps must parse and 48 must give the wrong-type message. A new key or value type needs just
// one more row in its table.
TEST(AlgorithmConfig, EveryKeyRefusesEveryWrongKind) {
    // Each value literal with the type name a message gives for it.
    const std::pair<std::string_view, std::string_view> values[] = {
        {"null", "NULL"},         {"true", "BOOLEAN"},        {"7", "INTEGER"},   {"1.5", "FLOAT"},
        {"'UNDIRECTED'", "STRING"}, {"['a']", "LIST"},        {"{a: 1}", "MAP"},  {"date('2020-01-02')", "DATE"},
        {"duration('P1D')", "DURATION"},
    };
    // The wording in the message and the type name are kept apart because they differ: nodeLabels
    // expects a "list of strings" but takes the value whose type name is LIST.
    struct Key {
        std::string_view name;
        std::string_view expected;
        std::string_view accepted;  // the type name the key takes
    };
    const Key keys[] = {
        {"nodeLabels", "list of strings", "LIST"},     {"relationshipTypes", "list of strings", "LIST"},
        {"orientation", "string", "STRING"},           {"relationshipWeightProperty", "string", "STRING"},
        {"concurrency", "integer", "INTEGER"},         {"writeProperty", "string", "STRING"},
    };
    for (const Key& key : keys) {
        for (const auto& [literal, type] : values) {
            // Gives maps with a single key, such as `{concurrency: 7}`, so the order in which keys
            // are read plays no part here.
            const std::string map = "{" + std::string(key.name) + ": " + std::string(literal) + "}";
            const std::string text = common_text(map);
            // The string literal is 'UNDIRECTED' because orientation also checks the content.
            // Another text would have the right type and still fail in this branch.
            if (type == key.accepted) {
                // rfind with position 0 can match only at the start, so npos means that the text
                // does not begin with "error".
                EXPECT_EQ(text.rfind("error", 0), std::string::npos) << map << " -> " << text;
            } else {
                EXPECT_EQ(text, "error: config key `" + std::string(key.name) + "` has wrong type (expected " +
                                    std::string(key.expected) + ", got " + std::string(type) + ")")
                    << map;
            }
        }
    }
}

// A null map pointer stands for a call without a configuration: parsing succeeds and gives the
// defaults, as for `{}`.
TEST(AlgorithmConfig, AbsentMapIsEmpty) {
    auto c = parse_common_algo_config(nullptr);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->node_labels);
    EXPECT_EQ(c->orientation, Orientation::Natural);
    EXPECT_FALSE(c->write_property);
}

TEST(AlgorithmConfig, TypedReaders) {
    // The readers work on a pointer into m, so m has to outlive every use of map.
    const Value m = map_of("{i: 3, f: 1.5, fi: 1, b: true, s: 'x', n: null, l: ['a', 2, 'b']}");
    const Value::Map* map = &m.as_map();
    EXPECT_EQ(config_get_integer(map, "i", 7).value(), 3);
    // The fallback is for a missing key only. A key that is present with the wrong type gives an
    // error, as the next check shows, and never falls back silently.
    EXPECT_EQ(config_get_integer(map, "missing", 7).value(), 7);
    EXPECT_EQ(config_error_to_string(config_get_integer(map, "f", 0).error()),
              "config key `f` has wrong type (expected integer, got FLOAT)");
    EXPECT_EQ(config_get_float(map, "f", 0).value(), 1.5);
    // An integer is accepted where a float is asked for and is widened, 1 to 1.0. The opposite
    // direction is refused, as key f shows for the integer reader.
    EXPECT_EQ(config_get_float(map, "fi", 0).value(), 1.0);
    EXPECT_EQ(config_get_float(map, "missing", 0.25).value(), 0.25);
    EXPECT_EQ(config_error_to_string(config_get_float(map, "s", 0).error()),
              "config key `s` has wrong type (expected float, got STRING)");
    EXPECT_TRUE(config_get_bool(map, "b", false).value());
    EXPECT_EQ(config_error_to_string(config_get_bool(map, "i", false).error()),
              "config key `i` has wrong type (expected bool, got INTEGER)");
    // A null stored in the map counts as present, so the reader reports NULL instead of returning
    // the default.
    EXPECT_EQ(config_error_to_string(config_get_bool(map, "n", false).error()),
              "config key `n` has wrong type (expected bool, got NULL)");
    // The string reader has no default argument. Its result wraps an optional: a missing key is a
    // success that holds nothing, so value() is valid in the next check as well and only the
    // optional inside is empty.
    EXPECT_EQ(*config_get_string(map, "s").value(), "x");
    EXPECT_FALSE(config_get_string(map, "missing").value());
    // collect_string_values skips entries that are not strings, so the 2 disappears without an
    // error. The nodeLabels key is stricter and refuses such a list.
    const std::vector<std::string> strings = collect_string_values(map->find("l")->as_list());
    EXPECT_EQ(strings, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(config_error_to_string(ConfigError::missing("sourceNodeId")), "config key `sourceNodeId` is required");
    // Turning a configuration error into an algorithm error keeps its text and puts a prefix
    // before it.
    EXPECT_EQ(algo_error_from_config(ConfigError::missing("k")).to_string(),
              "invalid algorithm config: config key `k` is required");
}

// Case is ignored, but the rest of the text must match exactly.
TEST(AlgorithmConfig, OrientationTexts) {
    EXPECT_EQ(parse_orientation("natural"), Orientation::Natural);
    EXPECT_EQ(parse_orientation("ReVeRsE"), Orientation::Reverse);
    EXPECT_EQ(parse_orientation("UNDIRECTED"), Orientation::Undirected);
    // Covers the empty text, a space on either side, a mere prefix of a valid name, and a last
    // letter outside ASCII that only resembles the right one.
    for (std::string_view bad : {"", " NATURAL", "NATURAL ", "undirect", "naturał"})
        EXPECT_FALSE(parse_orientation(bad)) << bad;
}

// These texts reach users through failed statements, and tests elsewhere compare them word for
// word, so changing one means changing those too.
TEST(AlgorithmConfig, ErrorTexts) {
    EXPECT_EQ(AlgoError::snapshot_unavailable().to_string(),
              "algorithm requires a stable snapshot; uncommitted writes are present");
    EXPECT_EQ(AlgoError::cancelled("timeout").to_string(), "algorithm cancelled: timeout");
    EXPECT_EQ(AlgoError::unknown_property("w").to_string(), "unknown property `w`");
    EXPECT_EQ(AlgoError::unknown_label("L").to_string(), "unknown label `L`");
    EXPECT_EQ(AlgoError::unknown_edge_type("T").to_string(), "unknown edge type `T`");
    EXPECT_EQ(AlgoError::graph("node not found").to_string(), "graph error: node not found");
    EXPECT_EQ(AlgoError::other("plain").to_string(), "plain");
    EXPECT_EQ(err_write_property_required().to_string(),
              "invalid algorithm config: writeProperty is required for .write mode");
    // 2^62 doubles of 8 bytes are 2^65 bytes, more than a 64-bit size can hold; a wrapped product
    // would be 0. The request must come back as an error value, not as a tiny buffer or an
    // exception. Only the kind is checked, not the wording.
    auto huge = allocate_algorithm_buffer<double>(std::uint64_t{1} << 62, 0.0, "scores");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind(), AlgoErrorKind::Other);
}

}  // namespace
}  // namespace pelmanor
