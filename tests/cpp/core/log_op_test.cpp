/*
 * Checks the binary form of logged operations from both sides: exact bytes out of the encoder, and
 * the decoder's answer to valid, hand-made and damaged input. A payload ends in an 88-byte root
 * that starts with the operation's tag; longer strings, arrays and map nodes lie before it and are
 * reached through signed relative offsets. The golden tests fix that layout byte by byte, and the
 * round trips encode, decode and encode again. TreeBuilder assembles archives the encoder would
 * not write, such as lopsided or cyclic map trees. The hostile tests patch, cut or randomise
 * payloads and expect an error rather than a crash or unbounded work.
 */
#include "core/tx/log_op.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <thread>

#include "core/storage/archive.h"
#include "core/storage/bytes.h"
#include "core/storage/rlog/reader.h"

namespace pelmanor {
namespace logop {
// Readable failure messages for LogOp (found by argument-dependent lookup on the variant's alternatives).
void PrintTo(const LogOp& op, std::ostream* os) {
    *os << log_op_debug_text(op);
}
}  // namespace logop

namespace {

using Bytes = std::vector<std::uint8_t>;
using PV = PropertyValue;

// Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. A failed
// encode therefore comes back as an empty payload, and callers that index into the result should
// check its size first.
Bytes encode_ok(const LogOp& op) {
    auto e = encode_log_op(op);
    EXPECT_TRUE(e) << e.error().message();
    return e ? *e : Bytes{};
}

// An inline string slot before its text is copied in: 8 bytes of 0xFF, of which the ones after the
// text stay as filler.
Bytes ff8() {
    return Bytes(8, 0xFF);
}

// Bytes [at, at + n) of a payload.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
    // The range must lie within the payload; there is no bounds check here.
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Returns the raw signed offset. For arrays and map nodes the target is counted from the offset
// word itself, but a long string counts from the start of its field, 4 bytes before the word.
std::int32_t rel_at(const Bytes& b, std::size_t at) {
    return load_i32(b.data() + at);
}

// ---------------------------------------------------------------------------------------------------
// Golden bytes

TEST(LogOpArchive, StringFormsInAnOperation) {
    struct Case {
        std::string label;
        std::size_t payload;  // expected payload size
        // Bit 7 marks the out-of-line form, the low 6 bits of the length sit below it, and the
        // rest of the length starts at bit 8. For 100 bytes: 100 & 63 = 0x24 and 100 >> 6 = 1,
        // giving 0x01A4.
        std::uint32_t word;   // expected first word of the label field (out of line only)
    };
    // Eight bytes still fit inline and nine do not. Out-of-line text is padded to a multiple of 8
    // before the root, so 9 bytes give 16 + 88 = 104 and 100 bytes give 104 + 88 = 192.
    for (const Case& c :
         {Case{"", 88, 0}, Case{"12345678", 88, 0}, Case{"123456789", 104, 0x89},
          Case{std::string(64, 'x'), 152, 0x0180}, Case{std::string(100, 'y'), 192, 0x01A4}}) {
        SCOPED_TRACE(c.label.size());
        const Bytes p = encode_ok(logop::AddLabel{5, c.label});
        ASSERT_EQ(p.size(), c.payload);
        // The root is found from the end of the payload, since the amount of data before it
        // varies.
        const std::size_t root = p.size() - 88;
        EXPECT_EQ(p[root], 2);
        EXPECT_EQ(load_u64(p.data() + root + 8), 5u);
        const std::size_t field = root + 16;
        if (c.label.size() <= 8) {
            Bytes want = ff8();
            std::copy(c.label.begin(), c.label.end(), want.begin());
            EXPECT_EQ(slice(p, field, 8), want);
        } else {
            EXPECT_EQ(load_u32(p.data() + field), c.word);
            // The text is the first thing in the payload; the offset runs back to it from the field.
            EXPECT_EQ(rel_at(p, field + 4), -static_cast<std::int32_t>(field));
            EXPECT_EQ(std::string(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(c.label.size())),
                      c.label);
            // Padding must be zero and not leftover memory, otherwise equal operations could
            // produce different bytes.
            for (std::size_t i = c.label.size(); i < root; ++i) EXPECT_EQ(p[i], 0) << i;
        }
    }
    // The length word's bytes for 64 and 100 bytes.
    const Bytes p64 = encode_ok(logop::AddLabel{0, std::string(64, 'x')});
    // The text fills positions 0 to 63, so the root starts at 64 and the label field 16 bytes
    // later. The word 0x0180 is stored low byte first.
    EXPECT_EQ(p64[64 + 16], 0x80);
    EXPECT_EQ(p64[64 + 17], 0x01);
}

TEST(LogOpArchive, EmptyCreateNodeIsTheRootAlone) {
    Bytes want(88, 0);
    want[0] = 0;
    store_u64(want.data() + 8, 0x0102030405060708ULL);
    // An offset of -16 stored at position 16 leads to 0, where the array would have begun. The
    // count word after it stays zero.
    store_i32(want.data() + 16, -16);  // labels: an empty list pointing at position 0
    store_i32(want.data() + 24, -24);  // properties: likewise
    EXPECT_EQ(encode_ok(logop::CreateNode{0x0102030405060708ULL, {}, {}}), want);
}

TEST(LogOpArchive, DropIndexWithLongName) {
    const std::string name = "abcdefghijklmnopqrst";  // 20 bytes
    const Bytes p = encode_ok(logop::DropIndex{name});
    // 20 bytes of name and 4 of padding put the root at 24, and 24 + 88 = 112.
    ASSERT_EQ(p.size(), 112u);
    EXPECT_EQ(std::string(p.begin(), p.begin() + 20), name);
    EXPECT_EQ(slice(p, 20, 4), Bytes(4, 0));
    EXPECT_EQ(p[24], 9);
    EXPECT_EQ(load_u32(p.data() + 28), 0x80u + 20);
    // The name field starts at 28 and its offset word is at 32. The value -28 leads to position 0
    // because it counts from the field's start, not from the word.
    EXPECT_EQ(rel_at(p, 32), -28);
    for (std::size_t i = 36; i < 112; ++i) EXPECT_EQ(p[i], 0) << i;

    // A 3-byte name fits in the slot, so nothing precedes the root.
    EXPECT_EQ(encode_ok(logop::DropIndex{"idx"}).size(), 88u);
}

TEST(LogOpArchive, PropertyEntryGolden) {
    // One entry: key "k" (inline), Int(-2); the 48-byte entry array at 0, the root at 48.
    Bytes want(136, 0);
    // An entry is an 8-byte key slot followed by a 40-byte value, whose kind byte is at 8 and
    // whose Int is at 16.
    std::copy_n(ff8().begin(), 8, want.begin());
    want[0] = 'k';
    want[8] = 2;
    store_u64(want.data() + 16, static_cast<std::uint64_t>(-2));
    want[48] = 4;
    store_u64(want.data() + 56, 3);
    // The root's list field is at 48 + 16 = 64, so -64 leads back to the entry array at 0. The
    // entry count follows in the next word.
    store_i32(want.data() + 64, -64);
    store_u32(want.data() + 68, 1);
    EXPECT_EQ(encode_ok(logop::SetNodeProperties{3, {{"k", PV(-2)}}}), want);
}

// The 40 bytes of one value as the only property of a SetEdgeProperties.
Bytes value_bytes(const PV& v, std::size_t* entry_at = nullptr, Bytes* payload = nullptr) {
    // Encodes a whole operation and cuts the value out of it, so the layout is checked as it
    // appears in a real payload. Callers that need the out-of-line data also take the payload and
    // the entry position.
    const Bytes p = encode_ok(logop::SetEdgeProperties{1, {{"v", v}}});
    const std::size_t root = p.size() - 88;
    // The offset is negative, so the sum is done in signed 64-bit arithmetic before it becomes an
    // index again.
    const std::size_t entries =
        static_cast<std::size_t>(static_cast<std::int64_t>(root + 16) + rel_at(p, root + 16));
    if (entry_at != nullptr) *entry_at = entries;
    if (payload != nullptr) *payload = p;
    // The value starts after the entry's 8-byte key slot.
    return slice(p, entries + 8, 40);
}

TEST(LogOpArchive, ScalarValueLayouts) {
    struct Word {
        // Counted from the start of the value, not of the payload.
        std::size_t at;
        std::uint64_t value;
        std::size_t width;  // 1, 4 or 8 bytes
    };
    auto expect = [](const PV& v, std::initializer_list<Word> words) {
        SCOPED_TRACE(v.fmt_debug());
        // Starts from zeros, so a byte that no Word lists is also checked: stale padding fails the
        // comparison.
        Bytes want(40, 0);
        // The stored kind byte is the number of the value's kind in memory. Renumbering the kinds
        // would therefore change the stored format.
        want[0] = static_cast<std::uint8_t>(v.kind());
        for (const Word& w : words) {
            if (w.width == 1) want[w.at] = static_cast<std::uint8_t>(w.value);
            if (w.width == 4) store_u32(want.data() + w.at, static_cast<std::uint32_t>(w.value));
            if (w.width == 8) store_u64(want.data() + w.at, w.value);
        }
        EXPECT_EQ(value_bytes(v), want);
    };
    auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
    expect(PV(), {});
    expect(PV(true), {{1, 1, 1}});
    // False differs from null only in the kind byte, because its flag at 1 is zero.
    expect(PV(false), {});
    expect(PV(std::numeric_limits<std::int64_t>::min()), {{8, 0x8000000000000000ULL, 8}});
    expect(PV(1.5), {{8, bits(1.5), 8}});
    expect(PV::date_time(-1), {{8, ~0ULL, 8}});
    expect(PV::duration(86400), {{8, 86400, 8}});
    // The coordinates take 8 bytes each from position 8, and the 4-byte word follows them: at 24
    // for two coordinates, at 32 for three.
    expect(PV(Point2D{1.0, -2.0, 4326}), {{8, bits(1.0), 8}, {16, bits(-2.0), 8}, {24, 4326, 4}});
    expect(PV(Point3D{1.0, 2.0, 3.0, 9157}),
           {{8, bits(1.0), 8}, {16, bits(2.0), 8}, {24, bits(3.0), 8}, {32, 9157, 4}});
}

TEST(LogOpArchive, OutOfLineValueLayouts) {
    // A string value keeps its StoredString at 4.
    Bytes s = value_bytes(PV("hi"));
    EXPECT_EQ(s[0], 4);
    EXPECT_EQ(slice(s, 4, 8), (Bytes{'h', 'i', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // A vector: its f32 array first (aligned to 4), then the entry array.
    std::size_t entries = 0;
    Bytes p;
    Bytes v = value_bytes(PV(PropertyValue::Vector{1.5f, -2.0f}), &entries, &p);
    // Two 4-byte floats fill positions 0 to 7, so the entry array needs no padding before it.
    EXPECT_EQ(entries, 8u);
    EXPECT_EQ(v[0], 12);
    EXPECT_EQ(rel_at(p, entries + 12), -20);  // from the list field (entry 8 + value 8 + 4) back to 0
    EXPECT_EQ(load_u32(p.data() + entries + 16), 2u);
    EXPECT_EQ(load_u32(p.data() + 0), std::bit_cast<std::uint32_t>(1.5f));
    EXPECT_EQ(load_u32(p.data() + 4), std::bit_cast<std::uint32_t>(-2.0f));

    // Bytes: the bytes unaligned at 0, then padding.
    Bytes b = value_bytes(PV(PropertyValue::Bytes{7, 8, 9}), &entries, &p);
    EXPECT_EQ(b[0], 5);
    // Three bytes are followed by five zeros, because the entry array has to start at a multiple
    // of 8.
    EXPECT_EQ(slice(p, 0, 8), (Bytes{7, 8, 9, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rel_at(p, entries + 12), -static_cast<std::int32_t>(entries + 12));
    EXPECT_EQ(load_u32(p.data() + entries + 16), 3u);

    // A list: the elements' 40-byte array, aligned to 8.
    Bytes l = value_bytes(PV(PropertyValue::List{PV(1), PV()}), &entries, &p);
    EXPECT_EQ(l[0], 6);
    // Two elements of 40 bytes. The list's offset word is at 80 + 12 = 92, which gives the -92
    // below.
    EXPECT_EQ(entries, 80u);
    EXPECT_EQ(rel_at(p, entries + 12), -92);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(load_u64(p.data() + 8), 1u);
    // The second element is null, and its kind byte is 0.
    EXPECT_EQ(p[40], 0);

    // An empty map: root offset 1, count 0, no nodes.
    Bytes m = value_bytes(PV(PropertyValue::Map{}), &entries, &p);
    EXPECT_EQ(entries, 0u);
    EXPECT_EQ(m[0], 7);
    // An offset of 1 means there is no node. It can't clash with a real one, because nodes are
    // aligned and an odd distance from an aligned word never leads to an aligned place.
    EXPECT_EQ(load_u32(m.data() + 4), 1u);
    EXPECT_EQ(load_u32(m.data() + 8), 0u);
}

TEST(LogOpArchive, MapNodeLayouts) {
    // One entry: one leaf of 256 bytes at 0.
    std::size_t entries = 0;
    Bytes p;
    value_bytes(PV(PropertyValue::Map{{"a", PV(1)}}), &entries, &p);
    // A leaf has its kind at 0, five key slots from 4, five values from 48 and the number of
    // entries at 248.
    ASSERT_EQ(entries, 256u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(slice(p, 4, 8), (Bytes{'a', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Four unused 8-byte key slots and 4 bytes of padding reach from 12 to 48. Unused slots are
    // zero, not the 0xFF filler of a used slot.
    EXPECT_EQ(slice(p, 12, 36), Bytes(36, 0));  // unused key slots and padding stay zero
    EXPECT_EQ(p[48], 2);
    EXPECT_EQ(load_u64(p.data() + 56), 1u);
    EXPECT_EQ(load_u32(p.data() + 248), 1u);
    EXPECT_EQ(rel_at(p, entries + 12), -static_cast<std::int32_t>(entries + 12));
    EXPECT_EQ(load_u32(p.data() + entries + 16), 1u);

    // Six entries: a leaf holding "a" left of an inner node holding "b" to "f".
    PropertyValue::Map six;
    // A node has room for five entries, so six is the smallest map that needs a second node.
    for (char c = 'a'; c <= 'f'; ++c) six.emplace(std::string(1, c), PV(c - 'a'));
    value_bytes(PV(six), &entries, &p);
    // The inner node takes 272 bytes: where a leaf keeps its count at 248 it has six subtree
    // offsets of 4 bytes each.
    ASSERT_EQ(entries, 256u + 272u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[4], 'a');
    EXPECT_EQ(load_u32(p.data() + 248), 1u);
    const std::size_t inner = 256;
    EXPECT_EQ(p[inner], 1);
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(p[inner + 4 + 8 * k], 'b' + k);
        EXPECT_EQ(p[inner + 48 + 40 * k], 2);
        // Values were numbered from 'a' = 0, so 'b' in the first slot holds 1.
        EXPECT_EQ(load_u64(p.data() + inner + 56 + 40 * k), k + 1);
    }
    // The first subtree offset leads to the leaf at 0, which holds the keys below "b". The other
    // five are 1, meaning no subtree.
    EXPECT_EQ(rel_at(p, inner + 248), -static_cast<std::int32_t>(inner + 248));
    for (std::size_t k = 1; k < 6; ++k) EXPECT_EQ(rel_at(p, inner + 248 + 4 * k), 1);
    EXPECT_EQ(rel_at(p, entries + 12),
              static_cast<std::int32_t>(inner) - static_cast<std::int32_t>(entries + 12));
    // The count in the map value covers the whole tree; the node it points to holds just five of
    // the six entries.
    EXPECT_EQ(load_u32(p.data() + entries + 16), 6u);
}

TEST(LogOpArchive, ConstraintCodesAndCompositeKeys) {
    const std::vector<std::string> keys{"a", "b"};
    const std::string joined = join_composite_keys(keys);
    // Split after the escape because "b" is a hex digit and would otherwise be read as part of it.
    EXPECT_EQ(joined,
              "a\x1F"
              "b");
    EXPECT_EQ(split_composite_keys(joined), keys);
    // Text without the separator splits into one key, so single and composite keys can share this
    // path.
    EXPECT_EQ(split_composite_keys("name"), std::vector<std::string>{"name"});
    EXPECT_TRUE(is_composite_key_text(joined));
    EXPECT_FALSE(is_composite_key_text("a"));

    for (const auto& [code, on_edges] :
         {std::pair{kNodeKeyConstraintCode, false}, std::pair{kUniqueConstraintCode, true}}) {
        // One stored byte carries both the constraint's kind and whether it applies to edges: the
        // edge form adds a fixed offset to the code, which gives 101 for the unique constraint.
        const std::uint8_t stored =
            static_cast<std::uint8_t>(code + (on_edges ? kEdgeConstraintCodeOffset : 0));
        const Bytes p = encode_ok(logop::CreateConstraint{"c", "L", joined, stored});
        ASSERT_EQ(p.size(), 88u);
        EXPECT_EQ(p[0], 10);
        // Three inline string slots start at 4, 12 and 20, and the constraint code follows them at
        // 28. The joined key is 3 bytes long, so it stays inline.
        EXPECT_EQ(slice(p, 20, 8), (Bytes{'a', 0x1F, 'b', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(p[28], on_edges ? 101 : 3);
    }
    // A composite index is logged the same way, as a CreateIndex.
    const Bytes idx = encode_ok(logop::CreateIndex{"i", "L", joined});
    EXPECT_EQ(idx[0], 8);
    EXPECT_EQ(slice(idx, 20, 3), (Bytes{'a', 0x1F, 'b'}));
}

TEST(LogOpArchive, EdgeIndexOptionalProperty) {
    const Bytes none = encode_ok(logop::CreateEdgeIndex{"e", "T", std::nullopt});
    ASSERT_EQ(none.size(), 88u);
    EXPECT_EQ(none[0], 12);
    // With no property, the flag, its padding and the string slot are all zero; the slot does not
    // get the 0xFF filler.
    EXPECT_EQ(slice(none, 20, 12), Bytes(12, 0));
    const Bytes some = encode_ok(logop::CreateEdgeIndex{"e", "T", "w"});
    EXPECT_EQ(slice(some, 20, 12), (Bytes{1, 0, 0, 0, 'w', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    auto opt = decode_archived_optional_string(some, 20);
    ASSERT_TRUE(opt);
    EXPECT_EQ(*opt, std::optional<std::string>("w"));
    // Any flag other than 1 reads as absent.
    Bytes two = some;
    // The text "w" is still in its slot, so a result of nullopt shows that the flag alone decides.
    two[20] = 2;
    EXPECT_EQ(*decode_archived_optional_string(two, 20), std::nullopt);
}

TEST(LogOpArchive, VectorAndFulltextIndexLayouts) {
    // The all-ones parameter would show any narrowing to fewer than 64 bits.
    logop::CreateVectorIndex v{"vi", "L", "emb", 384, "cosine", {1, 2, 0xFFFFFFFFFFFFFFFFULL, 4}, 7};
    const Bytes p = encode_ok(v);
    ASSERT_EQ(p.size(), 88u);
    EXPECT_EQ(p[0], 14);
    EXPECT_EQ(load_u64(p.data() + 32), 384u);
    EXPECT_EQ(slice(p, 40, 8), (Bytes{'c', 'o', 's', 'i', 'n', 'e', 0xFF, 0xFF}));
    // The four parameters take 32 bytes from 48, which puts the last field, a single byte, at 80.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(load_u64(p.data() + 48 + 8 * i), v.parameters[i]);
    EXPECT_EQ(p[80], 7);

    // Each list element here fits an 8-byte slot, so two labels take 16 bytes and one property
    // takes 8.
    const Bytes f = encode_ok(logop::CreateFulltextIndex{"ft", {"A", "B"}, {"title"}, "standard"});
    // Labels array at 0 (16 bytes), properties array at 16 (8 bytes), root at 24.
    ASSERT_EQ(f.size(), 112u);
    EXPECT_EQ(f[24], 16);
    // The labels' offset word is at 24 + 12 = 36 and leads to 0. The properties' word is at 24 +
    // 20 = 44 and leads to 16, hence -28.
    EXPECT_EQ(rel_at(f, 24 + 12), -36);
    EXPECT_EQ(load_u32(f.data() + 24 + 16), 2u);
    EXPECT_EQ(rel_at(f, 24 + 20), -28);
    EXPECT_EQ(load_u32(f.data() + 24 + 24), 1u);
    EXPECT_EQ(slice(f, 24 + 28, 8), (Bytes{'s', 't', 'a', 'n', 'd', 'a', 'r', 'd'}));
}

// ---------------------------------------------------------------------------------------------------
// Round trips

PropertyValue::Map map_of(int n) {
    PropertyValue::Map m;
    for (int i = 0; i < n; ++i) {
        // Mix short and long keys and values of several kinds.
        std::string key = i % 7 == 0 ? fmt::format("a longer key number {:04}", i) : fmt::format("k{:04}", i);
        // Steps of 7 for long keys and 3 for value kinds make them meet in each combination: key 0
        // has an Int, key 7 a string, key 14 a list.
        PV v = i % 3 == 0 ? PV(i)
               : i % 3 == 1
                   ? PV(fmt::format("value {}", i))
                   : PV(PropertyValue::List{PV(i), PV(PropertyValue::Map{{"inner", PV(i % 2 == 0)}})});
        m.emplace(std::move(key), std::move(v));
    }
    return m;
}

PV nested_lists(int depth) {
    // A depth of 0 gives the bare Int. Each turn moves the value built so far into a new list, so
    // nothing is copied on the way.
    PV v(1);
    for (int i = 0; i < depth; ++i) v = PV(PropertyValue::List{std::move(v)});
    return v;
}

PropertyList every_kind() {
    // Sizes sit on either side of the format's limits: strings of 8 and 9 bytes around the inline
    // slot, maps of 5 and 6 entries around one node.
    return {
        {"null", PV()},
        {"true", PV(true)},
        {"false", PV(false)},
        {"int min", PV(std::numeric_limits<std::int64_t>::min())},
        {"int max", PV(std::numeric_limits<std::int64_t>::max())},
        {"float", PV(-0.25)},
        {"inf", PV(std::numeric_limits<double>::infinity())},
        {"", PV("empty key")},
        {"s0", PV("")},
        {"s8", PV("12345678")},
        {"s9", PV("123456789")},
        {"s300", PV(std::string(300, 'z'))},
        {"utf8", PV("h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93")},
        {"bytes", PV(PropertyValue::Bytes{0, 1, 0x80, 0xFF})},
        {"no bytes", PV(PropertyValue::Bytes{})},
        {"list", PV(PropertyValue::List{PV(1), PV("a long string in a list"), PV(PropertyValue::List{}),
                                        PV(PropertyValue::List{PV(2.5), PV()}),
                                        PV(PropertyValue::Map{{"x", PV()}})})},
        {"empty list", PV(PropertyValue::List{})},
        {"deep", nested_lists(40)},
        {"map0", PV(map_of(0))},
        {"map1", PV(map_of(1))},
        {"map5", PV(map_of(5))},
        {"map6", PV(map_of(6))},
        {"map100", PV(map_of(100))},
        {"map of maps", PV(PropertyValue::Map{{"m", PV(map_of(37))}, {"n", PV(map_of(6))}})},
        {"datetime", PV::date_time(-1234567890123)},
        {"duration", PV::duration(42)},
        {"point2d", PV(Point2D{1.5, -2.5, 7203})},
        {"point3d", PV(Point3D{1.0, 2.0, -3.0, 9157})},
        {"vector", PV(PropertyValue::Vector{0.5f, -1.0f, 3.25f})},
        {"no vector", PV(PropertyValue::Vector{})},
        {"a key longer than eight bytes", PV(1)},
        {"null", PV(2)},  // a property list keeps duplicates and order as given
    };
}

// Has to contain each kind of operation at least once, or EveryKindRoundTrips fails, so a new kind
// needs a sample here. The order matters too: EncodingIsThreadSafeAndSizedExactly relies on the
// second entry being the empty CreateNode.
std::vector<LogOp> sample_ops() {
    const std::string long_name(77, 'n');
    return {
        logop::CreateNode{1, {"Person", "A label longer than eight"}, every_kind()},
        logop::CreateNode{0, {}, {}},
        logop::DeleteNode{std::numeric_limits<NodeId>::max()},
        logop::AddLabel{2, "Short"},
        logop::RemoveLabel{3, "A removed label of some length"},
        logop::SetNodeProperties{4, every_kind()},
        logop::SetNodeProperties{4, {}},
        logop::CreateEdge{5, 6, 7, "KNOWS_SOMEONE_WELL", every_kind()},
        logop::CreateEdge{5, 6, 6, "", {}},
        logop::DeleteEdge{8},
        logop::SetEdgeProperties{9, {{"w", PV(0.5)}}},
        logop::CreateIndex{"person_name_idx", "Person", "name"},
        logop::CreateIndex{"composite", "Person", "first\x1Flast"},
        logop::DropIndex{long_name},
        logop::CreateConstraint{"uniq", "Person", "email address", 1},
        logop::CreateConstraint{"edge type", "KNOWS", "since", 111},
        logop::DropConstraint{"uniq"},
        logop::CreateEdgeIndex{"e_idx", "KNOWS", std::nullopt},
        logop::CreateEdgeIndex{"e_idx2", "KNOWS", "a weight property"},
        logop::DropEdgeIndex{"e_idx"},
        logop::CreateVectorIndex{"vec", "Doc", "embedding", 1536, "euclidean", {16, 200, 50, 1}, 1},
        logop::DropVectorIndex{"vec"},
        logop::CreateFulltextIndex{"ft", {"Doc", "Article title"}, {"body", "t"}, "english"},
        logop::CreateFulltextIndex{"ft", {}, {}, ""},
        logop::DropFulltextIndex{"ft"},
        logop::CreatePointIndex{"pt", "Place", "location"},
        logop::DropPointIndex{"pt"},
        logop::CreateTextIndex{"txt", "Doc", "body text property"},
        logop::DropTextIndex{"txt"},
    };
}

TEST(LogOpArchive, EveryKindRoundTrips) {
    // Marks the kinds met in the samples, so that a kind without a sample is reported by name at
    // the end.
    std::vector<bool> seen(kLogOpKindCount, false);
    for (const LogOp& op : sample_ops()) {
        // Cut to 200 characters because the samples built from every_kind print very long.
        SCOPED_TRACE(log_op_debug_text(op).substr(0, 200));
        seen[op.index()] = true;
        const Bytes p = encode_ok(op);
        ASSERT_GE(p.size(), 88u);
        // The root is read from the end, so the total length has to keep it aligned to 8.
        EXPECT_EQ(p.size() % 8, 0u);
        EXPECT_EQ(p[p.size() - 88], log_op_tag(op));
        auto back = decode_log_op(p);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, op);
        // Equality of the decoded operations would not notice a second valid layout; comparing the
        // bytes does.
        EXPECT_EQ(encode_ok(*back), p);  // one form per operation
        EXPECT_TRUE(check_log_op_payload(p));
    }
    for (std::size_t t = 0; t < kLogOpKindCount; ++t)
        EXPECT_TRUE(seen[t]) << log_op_kind_name(static_cast<std::uint8_t>(t));
}

TEST(LogOpArchive, FloatBitsSurvive) {
    const double nan = std::bit_cast<double>(0x7FF8000000000123ULL);
    const float fnan = std::bit_cast<float>(0x7FC00042u);
    auto back = decode_log_op(encode_ok(logop::SetNodeProperties{
        1, {{"nan", PV(nan)}, {"neg zero", PV(-0.0)}, {"v", PV(PropertyValue::Vector{fnan})}}}));
    ASSERT_TRUE(back);
    const auto& props = std::get<logop::SetNodeProperties>(*back).properties;
    // Compared as bits, since a NaN is unequal to itself under == and the payload 0x123 would go
    // unchecked.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(props[0].second.as_float()), 0x7FF8000000000123ULL);
    // -0.0 == 0.0 holds, so the sign has to be asked for directly.
    EXPECT_TRUE(std::signbit(props[1].second.as_float()));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(props[2].second.as_vector()[0]), 0x7FC00042u);
}

TEST(LogOpArchive, NestingLimitHoldsBothWays) {
    // A chain of lists of the deepest allowed nesting round-trips; one level more is refused by the encoder.
    const LogOp ok = logop::SetNodeProperties{1, {{"deep", nested_lists(kMaxValueDepth)}}};
    auto back = decode_log_op(encode_ok(ok));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, ok);

    // One list more than the limit of 256, with the Int inside not counted as a level.
    auto too_deep = encode_log_op(logop::SetNodeProperties{1, {{"deep", nested_lists(kMaxValueDepth + 1)}}});
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().kind, CoreErrorKind::SerializationError);
    EXPECT_EQ(too_deep.error().message(),
              "serialization error: rlog: encode op: value nested deeper than 256 levels");

    // The same for maps.
    PV m(1);
    // The condition is <=, so this wraps the Int in kMaxValueDepth + 1 maps, one more than is
    // allowed.
    for (int i = 0; i <= kMaxValueDepth; ++i) m = PV(PropertyValue::Map{{"m", std::move(m)}});
    EXPECT_FALSE(encode_log_op(logop::SetEdgeProperties{1, {{"deep", m}}}));

    // The encoder's scratch stacks are left clean by the failure.
    EXPECT_EQ(decode_log_op(encode_ok(ok)).value(), ok);
}

TEST(LogOpArchive, EncodingIsThreadSafeAndSizedExactly) {
    const std::vector<LogOp> ops = sample_ops();
    // Encoded one after another on this thread, as the reference for the concurrent runs below.
    std::vector<Bytes> want;
    for (const auto& op : ops) want.push_back(encode_ok(op));
    // A large operation grows the thread's buffer; later payloads are still exactly their size.
    PropertyList big;
    // The texts alone come to 3000 * 400 = 1,200,000 bytes, which is more than the 1,048,576
    // checked for.
    for (int i = 0; i < 3000; ++i) big.emplace_back(fmt::format("key {}", i), PV(std::string(400, 'q')));
    EXPECT_GT(encode_ok(logop::SetNodeProperties{1, big}).size(), std::size_t{1} << 20);
    // The empty CreateNode directly after the large operation shows that the grown buffer does not
    // leak into the size of the next payload.
    EXPECT_EQ(encode_ok(ops[1]).size(), 88u);

    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed. A vector<bool> would not do,
    // because it packs neighbouring flags into shared memory.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < ops.size(); ++i) {
                    // Mismatches are only counted inside the threads and asserted after the join;
                    // the test looks at the counters once no thread writes to them.
                    auto e = encode_log_op(ops[i]);
                    if (!e || *e != want[i]) ++mismatches[t];
                }
        });
    }
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(LogOpArchive, DebugText) {
    EXPECT_EQ(log_op_debug_text(logop::CreateNode{1, {"A"}, {{"k", PV(1)}}}),
              "CreateNode { id: 1, labels: [\"A\"], properties: [(\"k\", Int(1))] }");
    EXPECT_EQ(log_op_debug_text(logop::CreateEdgeIndex{"e", "T\x1F", std::nullopt}),
              "CreateEdgeIndex { name: \"e\", edge_type: \"T\\u{1f}\", property: None }");
    EXPECT_EQ(log_op_debug_text(logop::DropTextIndex{"x\"y"}), "DropTextIndex { name: \"x\\\"y\" }");
    EXPECT_EQ(log_op_debug_text(logop::CreatePointIndex{"p", "L", "loc"}),
              "CreatePointIndex { name: \"p\", label: \"L\", property: \"loc\" }");
    // Tags run from 0 to 21. The first number past them gets a placeholder, so a name can be asked
    // for even with a tag that is not known.
    EXPECT_EQ(log_op_kind_name(21), std::string("DropTextIndex"));
    EXPECT_EQ(log_op_kind_name(22), std::string("?"));
}

// ---------------------------------------------------------------------------------------------------
// Map node trees built by hand

struct TreeBuilder {
    Bytes b;

    // Returns a position and not a pointer, because a later alloc can move the buffer. New bytes
    // are zero, which is also what unused slots and padding must hold.
    std::size_t alloc(std::size_t n) {
        while (b.size() % 8 != 0) b.push_back(0);
        const std::size_t at = b.size();
        b.resize(at + n, 0);
        return at;
    }
    // A node with inline keys (at most 8 bytes) and Int values equal to the key's number.
    std::size_t node(bool inner, const std::vector<int>& keys) {
        // An inner node has no count field and must be given exactly five keys. A leaf takes up to
        // five; a sixth would write over the fields that follow.
        const std::size_t at = alloc(inner ? kMapInnerSize : kMapLeafSize);
        b[at] = inner ? 1 : 0;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            // Zero-padded to five digits, so byte order matches numeric order: "k00009" sorts
            // before "k00010". At 6 bytes the key stays inline.
            const std::string key = fmt::format("k{:05}", keys[k]);
            std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at + 4 + 8 * k), 8, 0xFF);
            std::copy(key.begin(), key.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 4 + 8 * k));
            b[at + 48 + 40 * k] = 2;
            store_u64(b.data() + at + 56 + 40 * k, static_cast<std::uint64_t>(keys[k]));
        }
        if (!inner) store_u32(b.data() + at + 248, static_cast<std::uint32_t>(keys.size()));
        // Subtree offsets start as 1, meaning none, so a test only links the slots it uses.
        for (std::size_t k = 0; inner && k < 6; ++k) store_u32(b.data() + at + 248 + 4 * k, 1);
        return at;
    }
    // Slots run from 0 to 5. Slot k holds the keys just below the node's key k, and slot 5 those
    // above its last key. The child may lie before or after the parent, as the offset is signed.
    void link(std::size_t parent, std::size_t slot, std::size_t child) {
        const std::size_t at = parent + 248 + 4 * slot;
        store_i32(b.data() + at, static_cast<std::int32_t>(child) - static_cast<std::int32_t>(at));
    }
    // The archive with a map value of `count` entries at `root` appended, and the value's position.
    std::pair<Bytes, std::size_t> with_value(std::size_t root, std::uint32_t count) {
        // The value is appended before the buffer is copied, so the copy contains it.
        const std::size_t at = value(root, count);
        return {b, at};
    }
    // The map value, last in the archive.
    std::size_t value(std::size_t root, std::uint32_t count) {
        // Only the kind, the root offset at 4 and the entry count at 8 are set. Neither root nor
        // count is checked, which lets the refusal tests pass in wrong ones.
        const std::size_t at = alloc(40);
        b[at] = 7;
        store_i32(b.data() + at + 4, static_cast<std::int32_t>(root) - static_cast<std::int32_t>(at + 4));
        store_u32(b.data() + at + 8, count);
        return at;
    }
};

PropertyValue::Map int_map(int from, int to) {
    PropertyValue::Map m;
    for (int i = from; i < to; ++i) m.emplace(fmt::format("k{:05}", i), PV(i));
    return m;
}

TEST(LogOpMapTree, AcceptsAnyValidDistribution) {
    // Parent before its children (the encoder writes children first), a lopsided tree, empty subtrees,
    // and an inner node without any subtree.
    TreeBuilder t;
    // Key 4 falls between 3 and 5, so its leaf goes into slot 2, and 8 to 12 go into slot 5. Slots
    // 1, 3 and 4 stay empty. The nodes hold 5 + 2 + 1 + 5 = 13 entries.
    const std::size_t root = t.node(true, {2, 3, 5, 6, 7});
    const std::size_t left = t.node(false, {0, 1});
    const std::size_t mid = t.node(false, {4});
    const std::size_t right = t.node(true, {8, 9, 10, 11, 12});
    t.link(root, 0, left);
    t.link(root, 2, mid);
    t.link(root, 5, right);
    const std::size_t at = t.value(root, 13);
    auto v = decode_archived_value(t.b, at);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, PV(int_map(0, 13)));

    // A long chain through the left subtrees: walked without recursion.
    TreeBuilder chain;
    // Far more node levels than kMaxValueDepth: that limit counts values nested in values, not the
    // height of one map's tree.
    const int depth = 2000;
    std::size_t below = chain.node(false, {0});
    for (int d = 0; d < depth; ++d) {
        // Level 0 holds 1 to 5, level 1 holds 6 to 10, and so on. Each level lies wholly above the
        // subtree in its first slot, and with the leaf's key 0 the tree has 1 + 5 * 2000 entries.
        const int first = 1 + 5 * d;
        const std::size_t n = chain.node(true, {first, first + 1, first + 2, first + 3, first + 4});
        chain.link(n, 0, below);
        below = n;
    }
    const std::size_t cat = chain.value(below, 1 + 5 * depth);
    auto cv = decode_archived_value(chain.b, cat);
    ASSERT_TRUE(cv) << cv.error().message();
    EXPECT_EQ(*cv, PV(int_map(0, 1 + 5 * depth)));

    // A hand-built tree inside a log payload: the entry array and the root after the nodes.
    TreeBuilder p;
    const std::size_t pr = p.node(true, {1, 2, 3, 4, 5});
    const std::size_t pl = p.node(false, {0});
    p.link(pr, 0, pl);
    // One property entry: the key slot first, then the map value at entry + 8, so its root offset
    // is at entry + 12 and its count at entry + 16.
    const std::size_t entry = p.alloc(48);
    std::fill_n(p.b.begin() + static_cast<std::ptrdiff_t>(entry), 8, 0xFF);
    p.b[entry] = 'm';
    p.b[entry + 8] = 7;
    store_i32(p.b.data() + entry + 12, static_cast<std::int32_t>(pr) - static_cast<std::int32_t>(entry + 12));
    store_u32(p.b.data() + entry + 16, 6);
    // Has to be the last allocation, because the decoder takes the final 88 bytes as the root.
    const std::size_t r = p.alloc(88);
    p.b[r] = 4;
    store_u64(p.b.data() + r + 8, 77);
    store_i32(p.b.data() + r + 16, static_cast<std::int32_t>(entry) - static_cast<std::int32_t>(r + 16));
    store_u32(p.b.data() + r + 20, 1);
    auto op = decode_log_op(p.b);
    ASSERT_TRUE(op) << op.error().message();
    EXPECT_EQ(*op, LogOp(logop::SetNodeProperties{77, {{"m", PV(int_map(0, 6))}}}));
}

TEST(LogOpMapTree, RefusesBrokenTrees) {
    using Built = std::pair<Bytes, std::size_t>;  // the archive and the map value's position
    struct Case {
        const char* what;
        const char* reason;  // part of the error message
        // Held as a function, so each archive is built inside its own case of the loop.
        std::function<Built()> build;
    };
    // A map whose one leaf holds `keys` and whose count says `count`.
    auto leaf = [](std::vector<int> keys, std::uint32_t count) {
        // Captures by copy, because the returned closure is called after this function's
        // parameters are gone.
        return [keys, count] {
            TreeBuilder t;
            const std::size_t n = t.node(false, keys);
            return t.with_value(n, count);
        };
    };
    // An inner node whose first subtree is an inner node whose right subtree is the first node again,
    // with `filler` bytes so that the archive can hold the entries `count` claims.
    auto parent_child_cycle = [](std::uint32_t count, std::size_t filler) {
        // The walk goes from n to c, reads keys 0 to 4, enters n again through c's last slot and
        // meets key 0 after 4. With a count of 6 and no filler, the number of nodes is expected to
        // stop it instead.
        return [count, filler] {
            TreeBuilder t;
            const std::size_t n = t.node(true, {10, 11, 12, 13, 14});
            const std::size_t c = t.node(true, {0, 1, 2, 3, 4});
            t.link(n, 0, c);
            t.link(c, 5, n);
            t.alloc(filler);
            return t.with_value(n, count);
        };
    };
    const std::vector<Case> cases = {
        {"node is its own subtree", "out of order",
         [] {
             TreeBuilder t;
             const std::size_t n = t.node(true, {0, 1, 2, 3, 4});
             // Slot 1 lies between keys 0 and 1, so after key 0 the walk enters the same node and
             // meets key 0 again.
             t.link(n, 1, n);
             t.alloc(1024);  // room for the count the cycle claims
             return t.with_value(n, 20);
         }},
        {"child points back at its parent", "out of order", parent_child_cycle(20, 1024)},
        {"cycle under a tight count", "more nodes than", parent_child_cycle(6, 0)},
        {"keys out of order", "out of order", leaf({1, 0}, 2)},
        {"duplicate key", "out of order", leaf({1, 1}, 2)},
        {"count larger than the tree", "holds 2 entries, not 3", leaf({1, 2}, 3)},
        {"count smaller than the tree", "holds 3 entries, not 2", leaf({1, 2, 3}, 2)},
        {"leaf with no entries", "holds 0 entries", leaf({}, 1)},
        {"leaf with six entries", "holds 6 entries",
         [] {
             TreeBuilder t;
             const std::size_t n = t.node(false, {1, 2, 3, 4, 5});
             // The leaf now claims six entries although it has five slots, while the map's own
             // count stays at a plausible 5.
             store_u32(t.b.data() + n + 248, 6);
             return t.with_value(n, 5);
         }},
        {"unknown node kind", "is damaged",
         [] {
             TreeBuilder t;
             const std::size_t n = t.node(false, {1});
             // Node kinds are 0 for a leaf and 1 for an inner node, so 2 is the first unknown one.
             t.b[n] = 2;
             return t.with_value(n, 1);
         }},
        {"misaligned node", "not aligned",
         [] {
             TreeBuilder t;
             const std::size_t n = t.node(false, {1});
             // Keeps the shifted node inside the archive: it would span 4 to 260, and the data
             // before the value now reaches 264. Alignment is then the one thing wrong with it.
             t.alloc(8);
             const std::size_t at = t.value(n, 1);
             store_i32(t.b.data() + at + 4,
                       static_cast<std::int32_t>(n + 4) - static_cast<std::int32_t>(at + 4));
             return std::pair{t.b, at};
         }},
        {"root outside the archive", "leaves",
         [] {
             TreeBuilder t;
             t.alloc(512);
             const std::size_t at = t.value(0, 1);
             // Replaces the root offset written by value(). The target, 512 + 4 + 4096, lies far
             // past the end of this 552-byte archive.
             store_i32(t.b.data() + at + 4, 4096);
             return std::pair{t.b, at};
         }},
        {"inner node cut short by the archive's end", "is damaged",
         [] {
             TreeBuilder t;
             // The value is written first so that the node comes last and nothing follows it.
             const std::size_t at = t.value(0, 1);
             // 256 bytes would be enough for a leaf, but an inner node needs 272, so its last
             // subtree offsets would lie past the end.
             const std::size_t n = t.alloc(256);
             t.b[n] = 1;
             store_i32(t.b.data() + at + 4, static_cast<std::int32_t>(n) - static_cast<std::int32_t>(at + 4));
             return std::pair{t.b, at};
         }},
        {"absurd count", "claims", leaf({1}, 0xFFFFFFFFu)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [bytes, at] = c.build();
        auto v = decode_archived_value(bytes, at);
        ASSERT_FALSE(v) << v->fmt_debug();
        // Decoding a bare value reports InvalidFormat; decode_log_op reports its failures as
        // SerializationError, as expect_decode_error checks.
        EXPECT_EQ(v.error().kind, CoreErrorKind::InvalidFormat);
        EXPECT_NE(v.error().message().find(c.reason), std::string::npos) << v.error().message();
    }
}

// ---------------------------------------------------------------------------------------------------
// Hostile payloads

// A SetNodeProperties payload with one property whose value the caller patches.
Bytes one_value_payload(const PV& v, std::size_t& value_at) {
    Bytes p;
    std::size_t entries = 0;
    value_bytes(v, &entries, &p);
    // Skips the 8-byte key slot, so the position is that of the value's kind byte.
    value_at = entries + 8;
    return p;
}

// Recovery hands this check to the log reader.
static_assert(std::is_same_v<decltype(&check_log_op_payload), RlogOpCheck>);

// Checks both entry points on the same payload: the full decode and the check given to the log
// reader must refuse it for the same reason. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expect_decode_error(const Bytes& p, const char* contains) {
    auto r = decode_log_op(p);
    ASSERT_FALSE(r) << log_op_debug_text(*r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::SerializationError);
    const std::string msg = r.error().message();
    // rfind with position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(msg.rfind("serialization error: rlog: decode op: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(contains), std::string::npos) << msg;
    // The reader's check gives the bare reason, which it wraps the same way.
    auto check = check_log_op_payload(p);
    ASSERT_FALSE(check);
    EXPECT_EQ(CoreError::serialization(fmt::format("rlog: decode op: {}", check.error().message())).message(),
              msg);
}

TEST(LogOpHostile, RootAndTag) {
    expect_decode_error(Bytes{}, "shorter than its 88-byte root");
    expect_decode_error(Bytes(80, 0), "shorter than its 88-byte root");
    // Long enough to hold a root, so only the alignment of the length can refuse it.
    expect_decode_error(Bytes(92, 0), "not a multiple of 8");
    // The known tags end at 21, so 22 tests the edge itself.
    for (int tag : {22, 23, 100, 255}) {
        Bytes p = encode_ok(logop::DeleteNode{1});
        p[0] = static_cast<std::uint8_t>(tag);
        expect_decode_error(p, fmt::format("unknown operation tag {}", tag).c_str());
    }
    // A root of zero bytes is a CreateNode with no labels and no properties.
    EXPECT_EQ(decode_log_op(Bytes(88, 0)).value(), LogOp(logop::CreateNode{}));
}

TEST(LogOpHostile, ValuesAndReferences) {
    std::size_t at = 0;
    const Bytes base = one_value_payload(PV(PropertyValue::List{PV(1), PV(2)}), at);
    ASSERT_TRUE(decode_log_op(base));
    // The payload is two elements at 0 to 79, the entry at 80, its value at 88 and the root at
    // 128. The patches below are worked out from these positions.
    const std::size_t root = base.size() - 88;

    // 12, the vector, is the highest kind in use, so 13 is the first unknown one.
    for (int kind : {13, 14, 200, 255}) {
        Bytes p = base;
        p[at] = static_cast<std::uint8_t>(kind);
        expect_decode_error(p, "unknown kind");
    }
    {
        std::size_t bat = 0;
        Bytes p = one_value_payload(PV(true), bat);
        // The flag byte has to be 0 or 1; another nonzero number is refused instead of being read
        // as true.
        p[bat + 1] = 2;
        expect_decode_error(p, "boolean");
    }
    {  // element count far beyond the payload
        Bytes p = base;
        store_u32(p.data() + at + 8, 0xFFFFFFFFu);
        expect_decode_error(p, "claims");
    }
    {  // elements running past the data into the root
        Bytes p = base;
        // Moving the start to 16 keeps it aligned, and three elements then end at 16 + 120 = 136,
        // which is 8 bytes inside the root.
        store_i32(p.data() + at + 4, load_i32(p.data() + at + 4) + 16);
        store_u32(p.data() + at + 8, 3);
        expect_decode_error(p, "leaves");
    }
    {  // list offset before the payload
        Bytes p = base;
        store_i32(p.data() + at + 4, -100000);
        expect_decode_error(p, "leaves");
    }
    {  // misaligned element array
        Bytes p = base;
        // The two elements would span 4 to 84, still within the data, so alignment alone is at
        // fault.
        store_i32(p.data() + at + 4, load_i32(p.data() + at + 4) + 4);
        expect_decode_error(p, "not aligned");
    }
    {  // property list pointing into the root
        Bytes p = base;
        // The offset word is at root + 16, so -16 leads to the root's first byte. Out-of-line data
        // has to end before the root.
        store_i32(p.data() + root + 16, -16 + 0);  // the root itself
        expect_decode_error(p, "leaves");
    }
    {  // a long label whose text runs past the payload
        Bytes p = encode_ok(logop::AddLabel{1, std::string(20, 'x')});
        // Encodes a length of 63 + 1000 * 64 = 64,063 bytes in a payload of 112.
        store_u32(p.data() + p.size() - 88 + 16, 0x80 | (63) | (1000u << 8));
        expect_decode_error(p, "");
    }
    {  // a list of strings claiming more strings than there are bytes
        Bytes p = encode_ok(logop::CreateNode{1, {"a"}, {}});
        // The count of the labels list, in the word after its offset at root + 16.
        store_u32(p.data() + p.size() - 88 + 20, 1u << 30);
        expect_decode_error(p, "claims");
    }
}

TEST(LogOpHostile, SharedAndCyclicReferencesStayBounded) {
    // A list of eight lists that each point back at the same array: the depth limit alone would allow
    // 8^256 element visits; the copy budget ends it at once.
    TreeBuilder t;
    const std::size_t arr = t.alloc(8 * 40);
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t e = arr + 40 * i;
        t.b[e] = 6;
        // Each element leads back to the start of the array it belongs to, so the data has no end
        // although every single offset is in range.
        store_i32(t.b.data() + e + 4, static_cast<std::int32_t>(arr) - static_cast<std::int32_t>(e + 4));
        store_u32(t.b.data() + e + 8, 8);
    }
    auto cyc = decode_archived_value(t.b, arr);
    ASSERT_FALSE(cyc);
    EXPECT_NE(cyc.error().message().find("refers to more data than it holds"), std::string::npos);

    // One long string referenced by many fields: refused once the copies outgrow the archive.
    Bytes s(4096, 'a');
    const std::size_t fields = s.size();
    for (int i = 0; i < 600; ++i) {
        Bytes f(8);
        // The length word for 4000 bytes: 4000 >> 6 = 62 goes above bit 8 and 4000 & 63 = 32 goes
        // below the marker bit.
        store_u32(f.data(), 0x80 | ((4000u >> 6) << 8) | (4000u & 0x3F));
        // Field i starts at 4096 + 8 * i, and going back by that amount leads to position 0, so
        // all the fields share the same text.
        store_i32(f.data() + 4, -static_cast<std::int32_t>(fields + 8 * static_cast<std::size_t>(i)));
        s.insert(s.end(), f.begin(), f.end());
    }
    ArchiveReader r(s);
    ArchivedValueReader vr(r, s.size());
    // The archive is 8,896 bytes, while 600 copies would come to 2,400,000. The loop ends at the
    // first refusal, and the reader keeps that error for the checks below.
    for (int i = 0; i < 600 && r.ok(); ++i) vr.string(fields + 8 * static_cast<std::size_t>(i));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("refers to more data than it holds"), std::string::npos);

    // Nesting deeper than the limit in a hand-built archive.
    for (int depth : {kMaxValueDepth, kMaxValueDepth + 1}) {
        TreeBuilder d;
        std::size_t inner = d.alloc(40);  // Null
        // Built from the inside out: each new list has one element, the value made in the previous
        // turn.
        for (int i = 0; i < depth; ++i) {
            const std::size_t l = d.alloc(40);
            d.b[l] = 6;
            store_i32(d.b.data() + l + 4,
                      static_cast<std::int32_t>(inner) - static_cast<std::int32_t>(l + 4));
            store_u32(d.b.data() + l + 8, 1);
            inner = l;
        }
        auto dv = decode_archived_value(d.b, inner);
        // Reading draws the line at the same depth as writing, so what the encoder accepts is not
        // refused for its depth later.
        EXPECT_EQ(dv.has_value(), depth == kMaxValueDepth) << depth;
        if (!dv) {
            EXPECT_NE(dv.error().message().find("nested deeper"), std::string::npos);
        }
    }
}

TEST(LogOpHostile, TruncationsAndByteFlipsNeverCrash) {
    // A fixed seed makes a failing run repeatable.
    std::mt19937_64 rng(20261213);
    std::size_t decoded = 0, refused = 0;
    for (const LogOp& op : sample_ops()) {
        const Bytes p = encode_ok(op);
        // Every truncation from either end.
        for (std::size_t n = 0; n < p.size(); ++n) {
            const Bytes head(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
            // Cutting the front keeps the root once 88 bytes remain, but its offsets may now lead
            // outside the payload. Cutting the end makes other bytes take the root's place.
            const Bytes tail(p.end() - static_cast<std::ptrdiff_t>(n), p.end());
            for (const Bytes* b : {&head, &tail}) {
                auto r = decode_log_op(*b);
                r ? ++decoded : ++refused;
            }
        }
        // Random flips of one to four bytes, biased towards the root and the words that hold offsets.
        for (int round = 0; round < 400; ++round) {
            Bytes q = p;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) {
                // Half of the positions fall in the last 88 bytes, the root. In a large payload an
                // even spread would rarely touch it.
                const std::size_t at = rng() % 2 == 0
                                           ? q.size() - 1 - rng() % std::min<std::size_t>(88, q.size())
                                           : rng() % q.size();
                // About a third of the changes flip a single bit, which keeps a number close to
                // its old value; the others replace the whole byte.
                q[at] = static_cast<std::uint8_t>(rng() % 3 == 0 ? q[at] ^ (1u << (rng() % 8)) : rng());
            }
            auto r = decode_log_op(q);
            if (r) {
                ++decoded;
                // Whatever decodes can be written again.
                auto again = encode_log_op(*r);
                // Only success is required, not the same bytes, since a damaged payload may decode
                // to an operation that is normally laid out differently.
                EXPECT_TRUE(again) << again.error().message();
            } else {
                ++refused;
                EXPECT_EQ(r.error().kind, CoreErrorKind::SerializationError);
            }
        }
    }
    // Random garbage of payload sizes.
    for (int round = 0; round < 2000; ++round) {
        // Sizes run from 88 to 592 in steps of 8, so the length checks pass and the later ones get
        // exercised.
        Bytes g(88 + 8 * (rng() % 64));
        for (auto& b : g) b = static_cast<std::uint8_t>(rng());
        // Tags are drawn from 0 to 23, so most inputs get past the tag check while 22 and 23 still
        // test it.
        g[g.size() - 88] = static_cast<std::uint8_t>(rng() % 24);
        decode_log_op(g) ? ++decoded : ++refused;
    }
    // Both results must have occurred, otherwise one of the two paths was not tested at all.
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace pelmanor
