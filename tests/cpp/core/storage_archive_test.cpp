/*
 * Pins down the byte format of stored strings, references and tables. string_archive writes a
 * string's out-of-line bytes first and its 8-byte field last; the string tests compare those bytes
 * with hand-written ones and read fields back through decode_archived_string. The reader test
 * gives ArchiveReader hand-made references, some valid and some pointing outside the buffer. The
 * last two tests fix the hash values and the slots and control bytes that plan_stored_map derives
 * from them. Because expected values are literal, a format change shows up even when writer and
 * reader still agree with each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/storage/archive.h"
#include "core/storage/bytes.h"

namespace pelmanor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One string field as the whole archive's root, after its out-of-line bytes.
Bytes string_archive(std::string_view s) {
    // string_data must run before the field is reserved, because put_string stores the distance
    // back to the bytes it wrote. EXPECT_TRUE does not stop the function, so d is dereferenced
    // even after a failure: pass just strings the writer accepts.
    ArchiveWriter w;
    auto d = w.string_data(s);
    EXPECT_TRUE(d);
    w.pad_to(4);
    const std::size_t at = w.reserve(8);
    w.put_string(at, s, *d);
    return *std::move(w).finish();
}

TEST(Archive, StringForms) {
    EXPECT_EQ(string_archive(""), Bytes(8, 0xFF));
    EXPECT_EQ(string_archive("abc"), (Bytes{0x61, 0x62, 0x63, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(string_archive("12345678"), (Bytes{'1', '2', '3', '4', '5', '6', '7', '8'}));

    const Bytes nine = string_archive("123456789");
    ASSERT_EQ(nine.size(), 20u);  // 9 bytes, 3 of padding, the field
    // 0x80 marks an out-of-line string and the length is added to it, so length 9 gives 0x89.
    EXPECT_EQ(load_u32(nine.data() + 12), 0x89u);
    EXPECT_EQ(load_i32(nine.data() + 16), -12);  // from the field's first byte to the string

    const std::string long_text(200, 'x');
    const Bytes l = string_archive(long_text);
    // The first byte has room for six bits of the length beside the 0x80 mark; the rest goes into
    // the next byte. 200 is 3 * 64 + 8, hence 8 in the first byte and 3 in the second.
    EXPECT_EQ(load_u32(l.data() + 200), 0x80u | 8u | (3u << 8));

    for (const std::string& s :
         {std::string(""), std::string("abc"), std::string("12345678"), std::string("123456789"), long_text,
          std::string("a\xff"), std::string(5000, 'q')}) {
        const Bytes a = string_archive(s);
        // The field is written last, so it starts 8 bytes before the end whatever the string's
        // length.
        auto back = decode_archived_string(a, a.size() - 8);
        ASSERT_TRUE(back) << back.error().message();
        // A stored string ends at its first 0xFF fill byte, so a short string holding 0xFF reads shorter.
        EXPECT_EQ(*back, s.size() <= 8 ? s.substr(0, s.find('\xff')) : s);
    }
}

TEST(Archive, StringReadingEdgeCases) {
    Bytes zero_len{0x80, 0, 0, 0, 0, 0, 0, 0};  // out of line, length 0
    EXPECT_EQ(*decode_archived_string(zero_len, 0), "");
    Bytes ff_first{0xFF, 'a', 'b', 0, 0, 0, 0, 0};
    EXPECT_EQ(*decode_archived_string(ff_first, 0), "");

    Bytes outside{0x85, 0, 0, 0, 0, 0, 0, 0};  // 5 bytes at the field itself: inside the archive
    EXPECT_TRUE(decode_archived_string(outside, 0));
    store_u32(outside.data(), 0x80 | 20);  // 20 bytes from position 0 do not fit
    EXPECT_EQ(decode_archived_string(outside, 0).error().kind, CoreErrorKind::InvalidFormat);
    store_u32(outside.data(), 0x81);
    store_i32(outside.data() + 4, -4);  // before the archive
    EXPECT_EQ(decode_archived_string(outside, 0).error().kind, CoreErrorKind::InvalidFormat);
    store_i32(outside.data() + 4, INT32_MAX);
    EXPECT_EQ(decode_archived_string(outside, 0).error().kind, CoreErrorKind::InvalidFormat);
    // An 8-byte field at position 4 would run 4 bytes past the end of this 8-byte archive.
    EXPECT_EQ(decode_archived_string(outside, 4).error().kind, CoreErrorKind::InvalidFormat);
    // Adding the field size to this position wraps around to 5, which looks in range, so a bounds
    // check built on that sum would let it through.
    EXPECT_EQ(decode_archived_string(outside, SIZE_MAX - 2).error().kind, CoreErrorKind::InvalidFormat);
}

TEST(Archive, OverlongStringsAreRefused) {
    ArchiveWriter w;
    // A string of exactly the limit is already refused, and the position of 0 below shows that a
    // refused string leaves nothing in the archive.
    const std::string huge(kMaxStoredStringLen, 'a');
    auto d = w.string_data(huge);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "serialization error: no further information is available");
    EXPECT_EQ(w.pos(), 0u);
}

TEST(Archive, ReaderStopsAtTheFirstBadReference) {
    Bytes a(16, 0);
    // A list reference is an i32 offset, counted from the reference itself, and a u32 count. Here
    // 8 - 8 = 0 is the start, and two 4-byte elements end at 8, inside the 16 bytes.
    store_i32(a.data() + 8, -8);
    store_u32(a.data() + 12, 2);  // two u32 at 0: fine
    ArchiveReader ok(a);
    auto r = ok.vec(8, 4);
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(r.start, 0u);
    EXPECT_EQ(r.count, 2u);

    store_u32(a.data() + 12, 0xFFFFFFFFu);  // far more elements than bytes
    ArchiveReader big(a);
    EXPECT_EQ(big.vec(8, 8).count, 0u);
    EXPECT_FALSE(big.ok());
    EXPECT_EQ(big.error().kind, CoreErrorKind::InvalidFormat);
    EXPECT_EQ(big.u64(0), 0u);  // reads after a failure yield zero

    ArchiveReader tiny(Bytes{1, 2, 3});
    tiny.root(8);
    EXPECT_FALSE(tiny.ok());

    // A table reference takes 12 bytes: offset, entry count and capacity. An offset of -100 from
    // position 0 points before the archive, so the reader must fail.
    Bytes m(12, 0);
    store_i32(m.data(), -100);
    store_u32(m.data() + 4, 1);
    store_u32(m.data() + 8, 2);
    ArchiveReader map(m);
    map.map(0, 24);
    EXPECT_FALSE(map.ok());
    // Offset 1 with zero count and zero capacity is the stored form of an empty table and must
    // read without error.
    store_i32(m.data(), 1);
    store_u32(m.data() + 4, 0);
    store_u32(m.data() + 8, 0);
    ArchiveReader empty(m);
    EXPECT_EQ(empty.map(0, 24).len, 0u);
    EXPECT_TRUE(empty.ok());
}

TEST(Archive, TableHashMatchesKnownValues) {
    EXPECT_EQ(table_hash(""), 0x2B44F56FFAE88A6BULL);
    EXPECT_EQ(table_hash("a"), 0xAA44C3C5B8E22AFFULL);
    EXPECT_EQ(table_hash("Person"), 0x482CC4BE810E869DULL);
    EXPECT_EQ(table_hash("Person.age"), 0x0FAAD50CED141AEEULL);
    EXPECT_EQ(table_hash("abcdefghijklmno"), 0x764890D89BC3F765ULL);
}

// Capacity is len * 8 / 7 rounded down, but at least len + 1: 15 gives 17, while 1 gives 2. The
// control bytes cover the capacity rounded up to a multiple of 16, plus 15: 17 gives 32 + 15 = 47.
TEST(Archive, StoredMapCapacityControlBytesAndPlacement) {
    struct Case {
        std::size_t len, capacity, ctrl_len;
    };
    for (const Case& c : {Case{1, 2, 31}, Case{7, 8, 31}, Case{14, 16, 31}, Case{15, 17, 47},
                          Case{30, 34, 63}, Case{100, 114, 143}, Case{1000, 1142, 1167}}) {
        SCOPED_TRACE(c.len);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.len; ++i) names.push_back("key" + std::to_string(i));
        std::vector<std::string_view> keys(names.begin(), names.end());
        const StoredMapPlan plan = plan_stored_map(keys);
        EXPECT_EQ(plan.capacity, c.capacity);
        EXPECT_EQ(plan.ctrl_len, c.ctrl_len);
        ASSERT_EQ(plan.ctrl.size(), c.ctrl_len);
        // A set drops duplicates, so equal sizes prove that no two keys share a slot.
        std::set<std::size_t> used(plan.slot_of.begin(), plan.slot_of.end());
        EXPECT_EQ(used.size(), c.len);
        for (std::size_t i = 0; i < c.len; ++i) {
            const std::size_t s = plan.slot_of[i];
            ASSERT_LT(s, plan.capacity);
            // An occupied slot holds the top seven bits of the hash, which stay below 0x80 and so
            // cannot be taken for the empty mark 0xFF.
            EXPECT_EQ(plan.ctrl[s], table_hash(keys[i]) >> 57);
        }
        for (std::size_t s = 0; s < plan.capacity; ++s) {
            if (!used.count(s)) {
                EXPECT_EQ(plan.ctrl[s], 0xFF);
            }
        }
        // Control bytes past the capacity mirror the first ones where there is something to mirror.
        for (std::size_t q = plan.capacity; q < plan.ctrl_len; ++q) {
            // With capacity 2 and 31 control bytes, bytes 2 and 3 repeat bytes 0 and 1, and bytes
            // 4 to 30 are 0xFF.
            const std::size_t i = q - plan.capacity;
            EXPECT_EQ(plan.ctrl[q], i < plan.capacity ? plan.ctrl[i] : 0xFF) << q;
        }
    }
    // One key: "Person" hashes to an odd number, so it lands in slot 1 of 2.
    const std::string_view person[] = {"Person"};
    // The hash starts with byte 0x48, whose upper seven bits are 36. That value goes into control
    // byte 1 and again into its mirror at 2 + 1 = 3.
    const StoredMapPlan one = plan_stored_map(person);
    EXPECT_EQ(one.slot_of[0], 1u);
    EXPECT_EQ(one.ctrl[0], 0xFF);
    EXPECT_EQ(one.ctrl[1], 36);
    EXPECT_EQ(one.ctrl[3], 36);
}

}  // namespace
}  // namespace pelmanor
