#include "core/graph/compact_props.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <limits>
#include <random>

#include "core/graph/interner.h"
#include "core/graph/property_kinds.h"
#include "core/util/utf8.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Bytes = std::vector<std::uint8_t>;

Bytes entry_bytes(InternId key, const PV& v) {
    PropBytes out;
    CompactProps::encode_entry(out, key, v);
    return Bytes(out.begin(), out.end());
}

TEST(CompactProps, EncodingExamples) {
    EXPECT_EQ(entry_bytes(5, PV(300)), (Bytes{0x43, 0x05, 0x2C, 0x01}));
    EXPECT_EQ(entry_bytes(300, PV(true)), (Bytes{0x12, 0x2C, 0x01}));
    EXPECT_EQ(entry_bytes(1, PV(0.5)), (Bytes{0x04, 0x01, 0x00, 0x00, 0x00, 0x3F}));
    PropBytes elem;
    CompactProps::encode_element(elem, PV(1));
    EXPECT_EQ(Bytes(elem.begin(), elem.end()), (Bytes{0x03, 0x01}));
    EXPECT_EQ(entry_bytes(0, PV()), (Bytes{0x00, 0x00}));
    EXPECT_EQ(entry_bytes(0, PV(false)), (Bytes{0x01, 0x00}));
}

TEST(CompactProps, NarrowestWidths) {
    struct Case {
        PV value;
        std::size_t value_bytes;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {PV(127), 1},
        {PV(128), 2},
        {PV(-129), 2},
        {PV(32767), 2},
        {PV(std::int64_t{32768}), 4},
        {PV(std::int64_t{2147483648LL}), 8},
        {PV(std::int64_t{-2147483649LL}), 8},
        {PV(0.1), 8},
        {PV(0.5), 4},
        {PV(-0.0), 4},
        {PV(nan), 8},
        {PV(std::numeric_limits<double>::infinity()), 4},
        {PV(1e300), 8},
        {PV(""), 4},
        {PV(PV::List{}), 4},
        {PV(PV::Vector{}), 4},
        {PV(Point2D{1, 2, 4326}), 20},
        {PV(Point3D{1, 2, 3, 4979}), 28},
        {PV::date_time(-1), 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.fmt_debug());
        const Bytes b = entry_bytes(7, c.value);
        EXPECT_EQ(b.size(), 2 + c.value_bytes);
        EXPECT_EQ(CompactProps::entry_size(7, c.value), b.size());
        CompactProps block;
        block.insert(7, c.value);
        auto back = block.get(7);
        ASSERT_TRUE(back);
        if (c.value.kind() == PropertyKind::Float && std::isnan(c.value.as_float())) {
            EXPECT_TRUE(std::isnan(back->as_float()));
        } else {
            EXPECT_EQ(*back, c.value);
            EXPECT_EQ(back->fmt_debug(), c.value.fmt_debug());  // keeps the sign of -0.0
        }
    }
}

TEST(CompactProps, KeyWidths) {
    EXPECT_EQ(entry_bytes(255, PV()).size(), 2u);
    EXPECT_EQ(entry_bytes(256, PV()).size(), 3u);
    EXPECT_EQ(entry_bytes(65535, PV()).size(), 3u);
    EXPECT_EQ(entry_bytes(65536, PV()).size(), 5u);
    CompactProps block;
    for (InternId k : {255u, 256u, 65536u, 4000000000u}) block.insert(k, PV(static_cast<std::int64_t>(k)));
    for (InternId k : {255u, 256u, 65536u, 4000000000u})
        EXPECT_EQ(block.get(k), PV(static_cast<std::int64_t>(k)));
    // A reader takes key width code 3 as four bytes.
    CompactProps odd;
    odd.bytes = {0x33, 0x09, 0x00, 0x00, 0x00, 0x05};
    odd.count = 1;
    EXPECT_EQ(odd.get(9), PV(5));
}

TEST(CompactProps, InsertReplaceRemove) {
    CompactProps block;
    EXPECT_FALSE(block.insert(1, PV("a")));
    EXPECT_FALSE(block.insert(2, PV(2)));
    EXPECT_EQ(block.count, 2);
    auto old = block.insert(1, PV("b"));
    ASSERT_TRUE(old);
    EXPECT_EQ(*old, PV("a"));
    EXPECT_EQ(block.count, 2);
    // The replaced entry moved to the end.
    PropsCursor cur(block);
    EXPECT_EQ(cur.next_entry()->first, 2u);
    EXPECT_EQ(cur.next_entry()->first, 1u);
    EXPECT_FALSE(cur.next_entry());

    EXPECT_FALSE(block.insert(3, PV()));
    EXPECT_EQ(block.get(3), PV());  // a stored Null is present
    EXPECT_EQ(block.remove(3), PV());
    EXPECT_FALSE(block.get(3));
    EXPECT_FALSE(block.remove(3));
    EXPECT_EQ(block.get_str(1), "b");
    EXPECT_FALSE(block.get_str(2));
    EXPECT_FALSE(block.get_str(9));
    ASSERT_TRUE(block.validate());
}

// The kind walk steps over every value without building it and names the kind the full read builds, for
// each kind and width of value, with keys of every width.
TEST(CompactProps, KindWalkMatchesTheValues) {
    const PV values[] = {
        PV(),          PV(false),        PV(true),   PV(7),      PV(-300),   PV(std::int64_t{1} << 40),
        PV(0.5),       PV(1.0 / 3),      PV("text"), PV(std::string(300, 'x')), PV(PV::Bytes{1, 2, 3}),
        PV(PV::List{PV(1), PV("a")}),    PV(PV::Map{{"k", PV(2)}}), PV::date_time(12345), PV::duration(-5),
        PV(Point2D{1.0, 2.0, 7203}),     PV(Point3D{1.0, 2.0, 3.0, 9157}), PV(PV::Vector{1.5f, 2.5f}),
    };
    CompactProps block;
    InternId key = 1;
    for (const PV& v : values) {
        ASSERT_FALSE(block.insert(key, v));
        key = key * 7 + 3;  // ids of one, two and four bytes
    }
    PropsCursor values_cursor(block);
    PropsCursor kinds_cursor(block);
    std::size_t seen = 0;
    while (auto entry = values_cursor.next_entry()) {
        auto kind = kinds_cursor.next_kind();
        ASSERT_TRUE(kind);
        EXPECT_EQ(kind->first, entry->first);
        EXPECT_EQ(kind->second, entry->second.kind()) << entry->second.fmt_debug();
        ++seen;
    }
    EXPECT_EQ(seen, std::size(values));
    EXPECT_FALSE(kinds_cursor.next_kind());
}

// The cell walk reads each entry where it stands: the same keys and kinds as the full read, the scalars'
// values equal to the built ones, any value of another kind through value(); for every kind and width of
// value, under keys of every width and under one-byte keys only (the walk's inline path).
TEST(CompactProps, CellWalkMatchesTheValues) {
    for (const bool one_byte_keys : {false, true}) {
        SCOPED_TRACE(one_byte_keys ? "one-byte keys" : "keys of every width");
        const PV values[] = {
            PV(),          PV(false),        PV(true),   PV(7),      PV(-300),   PV(-70000), PV(std::int64_t{1} << 40),
            PV(std::numeric_limits<std::int64_t>::min()), PV(0.5),   PV(1.0 / 3), PV("text"), PV(""), PV("é∑😀"),
            PV(std::string(300, 'x')),       PV(PV::Bytes{1, 2, 3}), PV(PV::List{PV(1), PV("a")}),
            PV(PV::Map{{"k", PV(2)}}),       PV::date_time(12345),   PV::duration(-5),
            PV(Point2D{1.0, 2.0, 7203}),     PV(Point3D{1.0, 2.0, 3.0, 9157}), PV(PV::Vector{1.5f, 2.5f}),
        };
        CompactProps block;
        InternId key = 1;
        for (const PV& v : values) {
            ASSERT_FALSE(block.insert(key, v));
            key = one_byte_keys ? key + 1 : key * 7 + 3;
        }
        PropsCursor values_cursor(block);
        PropertyCellCursor cells(block);
        PropertyCell cell;
        std::size_t seen = 0;
        while (auto entry = values_cursor.next_entry()) {
            ASSERT_TRUE(cells.next(cell));
            const PV& v = entry->second;
            SCOPED_TRACE(v.fmt_debug());
            EXPECT_EQ(cell.key, entry->first);
            EXPECT_EQ(cell.kind, v.kind());
            switch (v.kind()) {
                case PropertyKind::Bool: EXPECT_EQ(cell.b, v.as_bool()); break;
                case PropertyKind::Int: EXPECT_EQ(cell.i, v.as_int()); break;
                case PropertyKind::Float: EXPECT_EQ(cell.d, v.as_float()); break;
                case PropertyKind::String: EXPECT_EQ(cell.text, v.as_string()); break;
                default: break;
            }
            auto whole = cells.value();
            ASSERT_TRUE(whole);
            EXPECT_EQ(*whole, v);
            ++seen;
        }
        EXPECT_EQ(seen, std::size(values));
        EXPECT_FALSE(cells.next(cell));
    }
}

// A damaged block ends the cell walk where the full read ends, never reading outside the bytes: every
// truncation, and a text that is not UTF-8.
TEST(CompactProps, CellWalkEndsWhereTheFullReadEnds) {
    CompactProps good;
    good.insert(1, PV("hello"));
    good.insert(2, PV(-70000));
    good.insert(3, PV(PV::List{PV(1), PV(PV::Map{{"k", PV(2.5)}})}));
    good.insert(4, PV(0.1));
    std::vector<CompactProps> blocks;
    for (std::size_t cut = 0; cut <= good.bytes.size(); ++cut)
        blocks.push_back({PropBytes(good.bytes.begin(), good.bytes.begin() + static_cast<long>(cut)), good.count});
    blocks.push_back({{0x03, 0x01, 0x05, 0x05, 0x02, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x03, 0x03, 0x07}, 3});
    for (const CompactProps& block : blocks) {
        SCOPED_TRACE(testing::Message() << block.bytes.size() << " bytes");
        PropsCursor full(block);
        PropertyCellCursor cells(block);
        PropertyCell cell;
        std::size_t full_count = 0;
        std::size_t cell_count = 0;
        while (full.next_entry()) ++full_count;
        while (cells.next(cell)) ++cell_count;
        EXPECT_EQ(cell_count, full_count);
    }
}

// Short blocks live inside the record and long ones on the heap; a block that grows past the inline
// room, shrinks back, and is copied or moved on either side keeps every value.
TEST(CompactProps, BlocksAcrossTheInlineRoom) {
    CompactProps block;
    std::vector<std::pair<InternId, PV>> expect;
    for (InternId k = 1; k <= 12; ++k) {
        expect.emplace_back(k, k % 3 == 0 ? PV(std::string(k, 'x')) : PV(static_cast<std::int64_t>(k) * 1000));
        block.insert(k, expect.back().second);
        const CompactProps copied = block;
        CompactProps moved_from = block;
        const CompactProps moved = std::move(moved_from);
        for (const CompactProps* b : std::initializer_list<const CompactProps*>{&block, &copied, &moved}) {
            ASSERT_TRUE(b->validate()) << k;
            for (const auto& [key, value] : expect) EXPECT_EQ(b->get(key), value) << k << " " << key;
        }
    }
    EXPECT_GT(block.bytes.size(), 16u);  // past the inline room
    for (InternId k = 12; k >= 2; --k) {
        EXPECT_EQ(block.remove(k), expect[k - 1].second);
        ASSERT_TRUE(block.validate()) << k;
    }
    EXPECT_EQ(block.count, 1);
    EXPECT_EQ(block.get(1), PV(1000));
}

TEST(CompactProps, NestedValuesRoundTrip) {
    PV map(PV::Map{{"z", PV(1)}, {"a", PV(PV::List{PV(1.5), PV("x"), PV(PV::Bytes{0, 255})})}, {"m", PV()}});
    PV nested(PV::List{map, PV(PV::Vector{1.0f, -2.5f}), PV(Point2D{0.5, 1, 7})});
    CompactProps block;
    block.insert(42, nested);
    EXPECT_EQ(block.get(42), nested);
    // Map keys come back ascending whatever order the bytes hold them in.
    Bytes raw;
    raw.push_back(0x08);  // map, key 1
    raw.push_back(0x01);
    const Bytes body = {2, 0, 0, 0, 1, 0, 0, 0, 'b', 0x03, 0x02, 1, 0, 0, 0, 'a', 0x03, 0x01};
    raw.insert(raw.end(), body.begin(), body.end());
    CompactProps manual{PropBytes(raw.begin(), raw.end()), 1};
    auto v = manual.get(1);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->fmt_debug(), "Map({\"a\": Int(1), \"b\": Int(2)})");
}

TEST(CompactProps, ScalarCursorSkipsOtherKinds) {
    CompactProps block;
    block.insert(1, PV(PV::List{PV(1)}));
    block.insert(2, PV(true));
    block.insert(3, PV());
    block.insert(4, PV("s"));
    PropsCursor cur(block);
    auto a = cur.next_scalar();
    auto b = cur.next_scalar();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->first, 2u);
    EXPECT_EQ(b->first, 4u);
    EXPECT_FALSE(cur.next_scalar());
}

TEST(CompactProps, BuildFromMapInternsAndRegistersKeys) {
    Interner interner;
    PropertyKeyRegistry registry;
    EXPECT_EQ(interner.intern("Person"), 0u);
    auto block = build_compact_props(interner, registry, PV::Map{{"name", PV("Ann")}, {"age", PV(30)}});
    ASSERT_TRUE(block);
    EXPECT_EQ(block->count, 2);
    EXPECT_EQ(*interner.lookup("age"), 1u);  // map order: "age" before "name"
    EXPECT_EQ(*interner.lookup("name"), 2u);
    EXPECT_TRUE(registry.contains(1) && registry.contains(2));
    EXPECT_FALSE(registry.contains(0));
    auto named = named_properties(*block, interner);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].first, "age");
    EXPECT_EQ(named[1].second, PV("Ann"));

    auto empty = build_compact_props(interner, registry, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes.empty());
    NamedPropsCursor none(*empty, interner);
    EXPECT_FALSE(none.next());
}

TEST(CompactProps, DamagedBlocksNeverReadOutOfBounds) {
    CompactProps good;
    good.insert(1, PV("hello"));
    good.insert(2, PV(PV::List{PV(1), PV(PV::Map{{"k", PV(2.5)}})}));
    good.insert(3, PV(PV::Vector{1, 2, 3}));
    ASSERT_TRUE(good.validate());

    // Every truncation and every single-byte corruption is either rejected or still decodes in bounds.
    for (std::size_t cut = 0; cut < good.bytes.size(); ++cut) {
        CompactProps bad{PropBytes(good.bytes.begin(), good.bytes.begin() + static_cast<long>(cut)), good.count};
        EXPECT_FALSE(bad.validate()) << cut;
        for (InternId k : {1u, 2u, 3u}) (void)bad.get(k);
        PropsCursor cur(bad);
        while (cur.next_entry()) {
        }
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        CompactProps bad = good;
        bad.bytes[rng() % bad.bytes.size()] = static_cast<std::uint8_t>(rng());
        if (round % 3 == 0) bad.count = static_cast<std::uint16_t>(rng());
        (void)bad.validate();
        for (InternId k : {1u, 2u, 3u}) (void)bad.get(k);
        (void)bad.get_str(1);
    }
    // A huge element count with few bytes left fails fast instead of allocating.
    CompactProps huge{{0x07, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, 1};
    EXPECT_FALSE(huge.get(1));
    EXPECT_EQ(huge.validate().error().message(),
              "invalid format: property block: entry is cut short or malformed");
    CompactProps extra = good;
    extra.bytes.push_back(0);
    EXPECT_FALSE(extra.validate());
    CompactProps dup;
    dup.insert(1, PV(1));
    CompactProps::encode_entry(dup.bytes, 1, PV(2));
    dup.count = 2;
    EXPECT_EQ(dup.validate().error().message(), "invalid format: property block: duplicate key");
    CompactProps bad_utf8{{0x05, 0x01, 0x01, 0x00, 0x00, 0x00, 0xFF}, 1};
    EXPECT_FALSE(bad_utf8.get_str(1));
    EXPECT_FALSE(bad_utf8.validate());
}

TEST(CompactProps, DeepNestingIsRefused) {
    // 300 nested single-element lists exceed the depth limit.
    Bytes raw = {0x07, 0x01};
    for (int i = 0; i < 300; ++i) {
        const Bytes step = {1, 0, 0, 0, 0x07};
        raw.insert(raw.end(), step.begin(), step.end());
    }
    raw.insert(raw.end(), {0, 0, 0, 0});
    CompactProps deep{PropBytes(raw.begin(), raw.end()), 1};
    EXPECT_FALSE(deep.validate());
    EXPECT_FALSE(deep.get(1));
}

// The check a load makes of every block walks each value once without making it; it must accept and
// refuse exactly what reading every entry and decoding its value does, with the same message, on whole
// blocks and on damaged ones (bytes changed anywhere, texts that are not UTF-8 inside lists and maps).
std::string check_by_decoding(const CompactProps& block) {
    std::span<const std::uint8_t> b(block.bytes);
    std::size_t pos = 0;
    std::vector<InternId> keys;
    for (std::uint32_t i = 0; i < block.count; ++i) {
        if (pos >= b.size()) return "invalid format: property block: entry is cut short or malformed";
        const std::uint8_t header = b[pos++];
        const auto key = CompactProps::read_uint(b, pos, static_cast<std::uint8_t>((header >> 4) & 0x3));
        std::size_t value = pos;
        if (!key || !CompactProps::skip_value(b, pos, header & 0x0F, static_cast<std::uint8_t>(header >> 6))) {
            return "invalid format: property block: entry is cut short or malformed";
        }
        if (!CompactProps::decode_value(b, value, header & 0x0F, static_cast<std::uint8_t>(header >> 6))) {
            return "invalid format: property block: value is malformed";
        }
        keys.push_back(*key);
    }
    if (pos != b.size()) return "invalid format: property block: bytes after the last entry";
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
        return "invalid format: property block: duplicate key";
    }
    return "";
}

TEST(CompactProps, CheckAgreesWithDecodingEveryValue) {
    CompactProps good;
    good.insert(1, PV("héllo"));
    good.insert(2, PV(PV::List{PV(1), PV("ünï"), PV(PV::Map{{"kë", PV(2.5)}, {"s", PV("text")}})}));
    good.insert(3, PV(PV::Vector{1, 2, 3}));
    good.insert(4, PV(PV::Map{{"deep", PV(PV::List{PV("x"), PV(PV::Bytes{0xFF, 0xFE})})}}));
    good.insert(5, PV(-70000));
    ASSERT_EQ(check_by_decoding(good), "");
    ASSERT_TRUE(good.validate());
    std::mt19937 rng(19);
    for (int round = 0; round < 20000; ++round) {
        CompactProps bad = good;
        const int changes = 1 + static_cast<int>(rng() % 3);
        for (int c = 0; c < changes; ++c) {
            // Bytes 0x80 and above break UTF-8 in a text; small ones break lengths and tags.
            const std::uint8_t v = rng() % 2 ? static_cast<std::uint8_t>(0x80 | rng()) : static_cast<std::uint8_t>(rng());
            bad.bytes[rng() % bad.bytes.size()] = v;
        }
        if (round % 7 == 0) bad.count = static_cast<std::uint16_t>(rng() % 8);
        if (round % 11 == 0) bad.bytes.resize(rng() % bad.bytes.size());
        const std::string expected = check_by_decoding(bad);
        const auto checked = bad.validate();
        EXPECT_EQ(checked ? std::string() : checked.error().message(), expected) << "round " << round;
    }
}

// Blocks of scalars and texts alone, the shapes the check takes in one quick pass: it must answer as
// decoding every value does on whole blocks of every such kind and width, on blocks past the quick
// pass's entry limit, on repeated keys written in different key widths, and on damaged ones.
TEST(CompactProps, QuickCheckOfScalarBlocksAgreesWithDecoding) {
    CompactProps scalars;
    scalars.insert(1, PV(nullptr));
    scalars.insert(2, PV(true));
    scalars.insert(3, PV(false));
    scalars.insert(4, PV(-5));
    scalars.insert(5, PV(1000));
    scalars.insert(300, PV(-70000));
    scalars.insert(70000, PV(std::int64_t{1} << 40));
    scalars.insert(6, PV(0.5));
    scalars.insert(7, PV(0.1));
    scalars.insert(8, PV("ascii only and longer than eight"));
    scalars.insert(9, PV("héllo wörld ✓"));
    scalars.insert(10, PV(PV::Bytes{0xFF, 0x00, 0xC3}));
    scalars.insert(11, PV::date_time(123456789));
    scalars.insert(12, PV::duration(-42));
    scalars.insert(13, PV(Point2D{1.5, -2.5, 4326}));
    scalars.insert(14, PV(Point3D{1, 2, 3, 9157}));
    CompactProps many;  // more entries than the quick pass compares in place
    for (InternId k = 0; k < 40; ++k) many.insert(k * 7, PV(static_cast<int>(k)));
    CompactProps one_edge;  // a relationship's usual block
    one_edge.insert(2, PV(2019));
    CompactProps wide_key;  // key 1 again, written in 2 bytes: a repeat the key widths must not hide
    wide_key.insert(1, PV(1));
    for (const std::uint8_t byte : {0x13, 0x01, 0x00, 0x07}) wide_key.bytes.push_back(byte);
    wide_key.count = 2;
    CompactProps bad_text{{0x05, 0x01, 0x02, 0x00, 0x00, 0x00, 0xC3, 0x28}, 1};
    CompactProps empty_with_bytes{{0x00}, 0};

    struct Case {
        const char* name;
        const CompactProps& block;
        const char* message;  // "" for a sound block
    };
    const Case cases[] = {
        {"every scalar kind", scalars, ""},
        {"many entries", many, ""},
        {"one integer", one_edge, ""},
        {"repeated key in two widths", wide_key, "invalid format: property block: duplicate key"},
        {"text not UTF-8", bad_text, "invalid format: property block: value is malformed"},
        {"bytes without entries", empty_with_bytes, "invalid format: property block: bytes after the last entry"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_by_decoding(c.block), c.message) << c.name;
        const auto checked = c.block.validate();
        EXPECT_EQ(checked ? std::string() : checked.error().message(), c.message) << c.name;
    }

    std::mt19937 rng(23);
    for (const CompactProps* good : {&scalars, &many, &one_edge}) {
        for (int round = 0; round < 20000; ++round) {
            CompactProps bad = *good;
            const int changes = 1 + static_cast<int>(rng() % 3);
            for (int c = 0; c < changes; ++c) {
                const std::uint8_t v =
                    rng() % 2 ? static_cast<std::uint8_t>(0x80 | rng()) : static_cast<std::uint8_t>(rng() % 16);
                bad.bytes[rng() % bad.bytes.size()] = v;
            }
            if (round % 7 == 0) bad.count = static_cast<std::uint16_t>(rng() % (good->count + 3));
            if (round % 11 == 0) bad.bytes.resize(rng() % bad.bytes.size());
            const std::string expected = check_by_decoding(bad);
            const auto checked = bad.validate();
            ASSERT_EQ(checked ? std::string() : checked.error().message(), expected) << "round " << round;
        }
    }
}

// The in-place integer and text lookups must answer what a full decode answers: the same integer or text,
// absence where get() finds nothing, and never a value where get() has another kind, on whole and damaged
// blocks.
template <typename T, typename Read>
void expect_lookup_agrees(CompactProps::IntLookup found, const T& got, const OptValue& full, PropertyKind kind,
                          Read read, const std::string& where) {
    switch (found) {
        case CompactProps::IntLookup::Int:
            ASSERT_TRUE(full && full->kind() == kind) << where;
            EXPECT_EQ(read(*full), got) << where;
            break;
        case CompactProps::IntLookup::Absent: EXPECT_FALSE(full) << where; break;
        case CompactProps::IntLookup::Other: EXPECT_FALSE(full && full->kind() == kind) << where; break;
    }
}

void expect_int_lookup_agrees(const CompactProps& block, InternId key, const std::string& where) {
    const OptValue full = block.get(key);
    std::int64_t got = 0;
    expect_lookup_agrees(block.find_int(key, got), got, full, PropertyKind::Int,
                         [](const PV& v) { return v.as_int(); }, where);
    std::string_view text;
    const CompactProps::IntLookup checked = block.find_text(key, text);
    expect_lookup_agrees(checked, text, full, PropertyKind::String,
                         [](const PV& v) { return std::string_view(v.as_string()); }, where);
    // The unchecked text lookup finds the same entry: only bytes that are not UTF-8 tell the two apart.
    std::string_view bytes;
    const CompactProps::IntLookup raw = block.find_text_bytes(key, bytes);
    if (raw == CompactProps::IntLookup::Int && is_valid_utf8(bytes)) {
        EXPECT_EQ(checked, CompactProps::IntLookup::Int) << where;
        EXPECT_EQ(text, bytes) << where;
    } else {
        EXPECT_EQ(checked, raw == CompactProps::IntLookup::Int ? CompactProps::IntLookup::Other : raw) << where;
    }
}

TEST(CompactProps, IntegerLookupAgreesWithGet) {
    std::mt19937_64 rng(42);
    const InternId keys[] = {0, 7, 255, 256, 40000, 65536, 1u << 30};
    const std::vector<PV> values = {PV(),
                                    PV(true),
                                    PV(std::int64_t{-5}),
                                    PV(std::int64_t{300}),
                                    PV(std::int64_t{-70000}),
                                    PV(std::int64_t{1} << 40),
                                    PV(0.5),
                                    PV(0.1),
                                    PV(std::string("text")),
                                    PV(std::string("")),
                                    PV(std::string("h\xC3\xA9llo w\xC3\xB6rld")),
                                    PV(PV::List{PV(1), PV(std::string("x"))}),
                                    PV(PV::Map{{"a", PV(2)}}),
                                    PV::date_time(123),
                                    PV(Point2D{1.0, 2.0, 4326}),
                                    PV(Point3D{1.0, 2.0, 3.0, 9157}),
                                    PV(PV::Vector{1.0f, 2.0f})};
    for (int round = 0; round < 300; ++round) {
        CompactProps block;
        for (InternId key : keys) {
            if (rng() % 3 == 0) continue;
            block.insert(key, values[rng() % values.size()]);
        }
        for (InternId key : keys) {
            expect_int_lookup_agrees(block, key, "whole block, key " + std::to_string(key));
            // Cut short at every length, and with one byte changed.
            for (std::size_t cut = 0; cut < block.bytes.size(); ++cut) {
                CompactProps shorter{PropBytes(block.bytes.begin(), block.bytes.begin() + cut), block.count};
                expect_int_lookup_agrees(shorter, key, "cut at " + std::to_string(cut));
            }
            if (!block.bytes.empty()) {
                CompactProps damaged = block;
                damaged.bytes[rng() % damaged.bytes.size()] = static_cast<std::uint8_t>(rng());
                expect_int_lookup_agrees(damaged, key, "damaged byte");
            }
        }
    }
}

// What find_int and find_float answer for a key, in the shape find_numbers gives it.
CompactProps::Number number_by_lookups(const CompactProps& block, InternId key) {
    CompactProps::Number n;
    std::int64_t i = 0;
    double d = 0;
    n.at = block.find_int(key, i);
    if (n.at == CompactProps::IntLookup::Int) {
        n.integer = i;
    } else if (n.at == CompactProps::IntLookup::Other && block.find_float(key, d) == CompactProps::IntLookup::Int) {
        n.at = CompactProps::IntLookup::Int;
        n.is_float = true;
        n.real = d;
    }
    return n;
}

void expect_numbers_agree(NumberReader& reader, const CompactProps& block, const std::string& where) {
    std::vector<CompactProps::Number> read(reader.keys().size());
    std::vector<CompactProps::Number> walked(reader.keys().size());
    reader.read(block, read);
    block.find_numbers(reader.keys(), walked);
    for (std::size_t i = 0; i < read.size(); ++i) {
        const CompactProps::Number want = number_by_lookups(block, reader.keys()[i]);
        for (const CompactProps::Number* got : {&read[i], &walked[i]}) {
            const std::string what = where + ", key " + std::to_string(reader.keys()[i]) +
                                     (got == &read[i] ? " (reader)" : " (walk)");
            ASSERT_EQ(got->at, want.at) << what;
            if (want.at != CompactProps::IntLookup::Int) continue;
            ASSERT_EQ(got->is_float, want.is_float) << what;
            if (want.is_float)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got->real), std::bit_cast<std::uint64_t>(want.real)) << what;
            else
                EXPECT_EQ(got->integer, want.integer) << what;
        }
    }
}

// A reader keeps the layout of the last block it walked and reads a block of the same layout at the kept
// offsets: across runs of blocks of one layout, changes of layout in the middle (a value of another width or
// kind, another key, one entry more), blocks with texts and lists (always walked), blocks of many entries,
// and damaged blocks, it answers as the one-key lookups do.
TEST(CompactProps, NumberReaderAgreesWithTheLookups) {
    std::mt19937_64 rng(97);
    const std::vector<InternId> keys = {3, 300, 70000, 9};
    const std::vector<std::function<PV()>> kinds = {
        [&] { return PV(static_cast<std::int64_t>(rng() % 200) - 100); },               // one byte
        [&] { return PV(static_cast<std::int64_t>(rng() % 60000) - 30000); },           // two
        [&] { return PV(static_cast<std::int64_t>(rng() % 4000000000) - 2000000000); },  // four
        [&] { return PV(static_cast<std::int64_t>(rng())); },                            // eight
        [&] { return PV(static_cast<double>(rng() % 64) / 4); },                         // a float's width
        [&] { return PV(static_cast<double>(rng() % 1000000) / 1e6 + 1e-9); },            // a double's
        [&] { return PV(std::numeric_limits<double>::quiet_NaN()); },
        [&] { return PV(std::string(rng() % 5, 'x')); },
        [&] { return PV(); },
        [&] { return PV(rng() % 2 == 0); },
        [&] { return PV(PV::List{PV(1), PV(2.5)}); },
    };
    // A layout: which keys (of `keys` and of a few others) hold a value of which kind; half of them of the
    // kinds of a fixed size alone (the first seven), which a reader keeps; a third of them of one to three
    // entries (whose headers and keys a reader compares as whole words).
    const auto random_layout = [&] {
        std::vector<std::pair<InternId, std::size_t>> layout;
        const std::size_t kinds_used = rng() % 2 == 0 ? 7 : kinds.size();
        for (InternId key : {3u, 9u, 300u, 70000u, 4u, 12u, 600u, 5u, 6u, 7u, 8u, 10u})
            if (rng() % 3 != 0) layout.emplace_back(key, rng() % kinds_used);
        if (rng() % 3 == 0) {
            std::shuffle(layout.begin(), layout.end(), rng);
            layout.resize(std::min<std::size_t>(layout.size(), 1 + rng() % 3));
        }
        return layout;
    };
    for (int run = 0; run < 300; ++run) {
        NumberReader reader(std::vector<InternId>(keys.begin(), keys.begin() + 1 + run % keys.size()));
        auto layout = random_layout();
        for (int i = 0; i < 60; ++i) {
            if (rng() % 12 == 0) layout = random_layout();
            CompactProps block;
            for (const auto& [key, kind] : layout) block.insert(key, kinds[kind]());
            const std::string where = fmt::format("run {} block {}", run, i);
            ASSERT_NO_FATAL_FAILURE(expect_numbers_agree(reader, block, where));
            if (rng() % 8 == 0 && !block.bytes.empty()) {
                CompactProps damaged = block;
                damaged.bytes[rng() % damaged.bytes.size()] = static_cast<std::uint8_t>(rng());
                ASSERT_NO_FATAL_FAILURE(expect_numbers_agree(reader, damaged, where + " damaged"));
                CompactProps shorter{PropBytes(block.bytes.begin(), block.bytes.begin() + rng() % block.bytes.size()),
                                     block.count};
                ASSERT_NO_FATAL_FAILURE(expect_numbers_agree(reader, shorter, where + " cut short"));
                // The same layout again after the damaged one.
                ASSERT_NO_FATAL_FAILURE(expect_numbers_agree(reader, block, where + " again"));
            }
        }
    }
}

// Feeds a value to the builder the way a caller with typed values does: scalars through their own
// calls, everything else whole.
void add_to(CompactPropsBuilder& b, std::string_view name, const PV& v) {
    switch (v.kind()) {
        case PropertyKind::Null: b.add_null(name); break;
        case PropertyKind::Bool: b.add_bool(name, v.as_bool()); break;
        case PropertyKind::Int: b.add_int(name, v.as_int()); break;
        case PropertyKind::Float: b.add_float(name, v.as_float()); break;
        case PropertyKind::String: b.add_string(name, v.as_string()); break;
        default: b.add_value(name, v); break;
    }
}

// Builds the map's block through the builder, adding the entries in reverse key order (the builder
// must put them back in key order), with key ids from `first` on in key order.
std::pair<CoreResult<void>, CompactProps> build_directly(CompactPropsBuilder& b, const PV::Map& map,
                                                        InternId first) {
    b.clear();
    for (auto it = map.rbegin(); it != map.rend(); ++it) add_to(b, it->first, it->second);
    b.finish_order();
    InternId next = first;
    for (auto& e : b.entries()) e.id = next++;
    CompactProps block;
    auto r = b.build(block);
    return {std::move(r), std::move(block)};
}

TEST(CompactPropsBuilder, DirectBlockEqualsTheMapsBlock) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<PV::Map> maps = {
        {},
        {{"a", PV()}},
        {{"t", PV(true)}, {"f", PV(false)}},
        {{"i8", PV(-128)}, {"i16", PV(128)}, {"i32", PV(std::int64_t{1} << 20)}, {"i64", PV(std::int64_t{1} << 40)},
         {"min", PV(std::numeric_limits<std::int64_t>::min())}, {"max", PV(std::numeric_limits<std::int64_t>::max())}},
        {{"single", PV(0.5)}, {"double", PV(0.1)}, {"nan", PV(nan)}, {"inf", PV(-std::numeric_limits<double>::infinity())},
         {"neg0", PV(-0.0)}, {"big", PV(1e300)}},
        {{"", PV("")}, {"u", PV("h\xC3\xA9llo")}, {"long", PV(std::string(70000, 'x'))}},
        {{"list", PV(PV::List{PV(1), PV("a"), PV(), PV(PV::List{PV(true)})})},
         {"map", PV(PV::Map{{"y", PV(1)}, {"x", PV(PV::Map{{"d", PV(2.5)}})}})}},
        {{"bytes", PV(PV::Bytes{1, 2, 3})}, {"when", PV::date_time(-5)}, {"for", PV::duration(7)},
         {"p2", PV(Point2D{1, 2, 4326})}, {"p3", PV(Point3D{1, 2, 3, 4979})}, {"vec", PV(PV::Vector{1.5f, -2.0f})}},
        {{"Z", PV(1)}, {"a", PV(2)}, {"\xC3\xA9", PV(3)}, {"aa", PV(4)}, {"a\x7F", PV(5)}},
    };
    PV::Map many;
    for (int i = 0; i < 400; ++i) many.emplace("k" + std::to_string(i), PV(i));
    maps.push_back(many);

    CompactPropsBuilder builder;  // one builder for all: its reuse is part of what is tested
    for (std::size_t m = 0; m < maps.size(); ++m) {
        for (InternId first : {InternId{0}, InternId{250}, InternId{65530}}) {
            InternId next = first;
            auto expected = encode_compact_props(maps[m], [&](std::string_view) { return next++; });
            ASSERT_TRUE(expected);
            auto [ok, block] = build_directly(builder, maps[m], first);
            ASSERT_TRUE(ok) << "map " << m;
            EXPECT_EQ(block, *expected) << "map " << m << " first id " << first;
            ASSERT_TRUE(block.validate());
            for (const auto& e : builder.entries()) {
                EXPECT_EQ(builder.value_of(e).fmt_debug(), maps[m].at(std::string(e.name)).fmt_debug());
            }
        }
    }
}

TEST(CompactPropsBuilder, LastOfEqualNamesWinsAndOrderIsByteWise) {
    CompactPropsBuilder b;
    b.add_int("b", 1);
    b.add_string("\xC3\xA9", "high byte");
    b.add_int("a", 2);
    b.add_null("b");
    b.add_float("a", 0.5);
    b.add_bool("B", true);
    b.finish_order();
    std::vector<std::string_view> names;
    for (const auto& e : b.entries()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"B", "a", "b", "\xC3\xA9"}));
    EXPECT_EQ(b.value_of(b.entries()[1]), PV(0.5));
    EXPECT_EQ(b.value_of(b.entries()[2]), PV());
}

TEST(CompactPropsBuilder, TooManyEntriesIsRefusedLikeTheMapPath) {
    PV::Map map;
    for (std::size_t i = 0; i <= CompactProps::kMaxEntries; ++i) map.emplace(fmt::format("k{:06}", i), PV(true));
    auto expected = encode_compact_props(map, [](std::string_view) { return InternId{1}; });
    ASSERT_FALSE(expected);
    CompactPropsBuilder b;
    auto [ok, block] = build_directly(b, map, 0);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message(), expected.error().message());
}

// Text that is not UTF-8 (a string alone, in a list, or a map key) would be stored but never read back:
// the map path and the builder refuse it alike, and a builder cleared or refilled after a refusal takes
// good values again.
TEST(CompactPropsBuilder, TextThatIsNotUtf8IsRefusedLikeTheMapPath) {
    const std::vector<std::pair<PV::Map, const char*>> cases = {
        {{{"a", PV(1)}, {"s", PV(std::string("\xFF"))}},
         "serialization error: property `s` holds a string value that is not valid UTF-8"},
        {{{"l", PV(PV::List{PV("ok"), PV(std::string("\xE4\xB8"))})}},
         "serialization error: property `l` holds a list element: a string value that is not valid UTF-8"},
        {{{"m", PV(PV::Map{{std::string("\xC0\xAF"), PV(1)}})}},
         "serialization error: property `m` holds a map key that is not valid UTF-8"},
    };
    CompactPropsBuilder b;
    for (const auto& [map, message] : cases) {
        SCOPED_TRACE(message);
        std::vector<std::string_view> asked;
        auto through_map = encode_compact_props(map, [&](std::string_view name) {
            asked.push_back(name);
            return InternId{0};
        });
        ASSERT_FALSE(through_map);
        EXPECT_EQ(through_map.error().message(), message);
        // Each case's bad value is its last key's: only the keys before it had their ids asked for.
        EXPECT_EQ(asked.size(), map.size() - 1);
        auto [ok, block] = build_directly(b, map, 0);
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error().message(), message);
        // A refill of the same names with good values is taken.
        ASSERT_TRUE(b.refill());
        for (auto it = map.rbegin(); it != map.rend(); ++it) b.add_string(it->first, "good");
        CompactProps refilled;
        EXPECT_TRUE(b.build(refilled));
    }
    auto [ok, block] = build_directly(b, {{"s", PV("h\xC3\xA9")}}, 0);
    EXPECT_TRUE(ok);
}

TEST(Interner, InternAndLookup) {
    Interner in;
    EXPECT_EQ(in.intern("Person"), 0u);
    EXPECT_EQ(in.intern("KNOWS"), 1u);
    EXPECT_EQ(in.intern("name"), 2u);
    EXPECT_EQ(in.intern("Person"), 0u);
    EXPECT_EQ(in.intern(""), 3u);
    EXPECT_EQ(in.lookup(""), 3u);
    EXPECT_FALSE(in.lookup("missing"));
    EXPECT_EQ(in.len(), 4u);
    EXPECT_EQ(in.name(1), "KNOWS");
}

TEST(Interner, RegistryListsKeysInByteOrder) {
    Interner in;
    PropertyKeyRegistry reg;
    for (const char* k : {"b", "a", "ab", "B"}) reg.insert(in.intern(k));
    reg.insert(in.intern("a"));
    in.intern("Label");
    EXPECT_EQ(reg.sorted_names(in), (std::vector<std::string>{"B", "a", "ab", "b"}));
    EXPECT_TRUE(PropertyKeyRegistry().sorted_names(in).empty());
}

}  // namespace
// A key repeated anywhere in a block is refused, in small blocks and large ones alike.
TEST(CompactProps, RepeatedKeyAnywhereIsRefused) {
    struct Case {
        std::uint32_t entries;
        std::uint32_t first;   // the entry whose key is repeated
        std::uint32_t second;  // the entry that repeats it
    };
    const Case cases[] = {{2, 0, 1}, {5, 0, 4}, {5, 2, 3}, {8, 0, 7}, {8, 6, 7}, {9, 0, 8}, {9, 3, 5}, {20, 0, 19}, {20, 10, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} entries, entry {} repeats entry {}", c.entries, c.second, c.first));
        CompactProps block;
        for (std::uint32_t i = 0; i < c.entries; ++i) {
            CompactProps::encode_entry(block.bytes, i == c.second ? 100 + c.first : 100 + i, PV(static_cast<std::int64_t>(i)));
        }
        block.count = static_cast<std::uint16_t>(c.entries);
        ASSERT_FALSE(block.validate());
        EXPECT_EQ(block.validate().error().message(), "invalid format: property block: duplicate key");
        // The same block without the repeat is sound.
        CompactProps sound;
        for (std::uint32_t i = 0; i < c.entries; ++i) CompactProps::encode_entry(sound.bytes, 100 + i, PV(std::int64_t{1}));
        sound.count = static_cast<std::uint16_t>(c.entries);
        EXPECT_TRUE(sound.validate());
    }
}

}  // namespace pelmanor
