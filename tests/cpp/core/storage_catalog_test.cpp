/*
 * Tests how the catalog is turned into nine records, placed on one page and read back.
 * CatalogContents goes through encode_catalog_records and fill_catalog_page, where a record's
 * index becomes its slot number, and returns through read_catalog_page. The layout tests check
 * single sections byte by byte, with each archive's root at its end. Others remove, damage or
 * oversize records to show which sections may be lost quietly and which make the read fail.
 * sample_contents supplies the shared data, and the expect_same helpers compare it, statistics
 * separately because their tables do not keep their order.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/storage/archive.h"
#include "core/storage/bytes.h"
#include "core/storage/catalog.h"
#include "core/storage/page.h"
#include "core/storage/section_record.h"

namespace pelmanor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns the bytes behind a page. Each call of page() makes a new view of the same buffer, so
// changes made through one are seen by the next, and the buffer must outlive them. The number 4 is
// what the error messages below mention.
struct PageBuffer {
    Bytes bytes = Bytes(PAGE_SIZE);
    explicit PageBuffer(PageType t = PageType::Catalog) { init_page_header(page(), t); }
    Page page() { return Page(bytes.data(), 4); }
};

StatsSection sample_stats() {
    StatsSection s;
    s.node_count = 1000;
    s.edge_count = 5000;
    s.generation = 3;
    s.label_stats = {{"Person", {600, 4.5}}, {"A very long label name", {400, 0.25}}};
    s.edge_type_stats = {{"KNOWS", {3000, 590, 580}}, {"LIVES_IN_SOME_PLACE", {2000, 600, 12}}};
    StatsSection::Property age;
    age.non_null_count = 590;
    age.distinct_count = 70;
    // The bounds mix integers, a float, a bool, a string short enough to sit inline and one stored
    // out of line, so one histogram exercises each of these value forms.
    age.histogram = StatsSection::Histogram{{std::int64_t{18}, std::int64_t{-40}, 2.5, true,
                                             std::string("short"), std::string("a string longer than eight")},
                                            98.3,
                                            70};
    age.min = std::int64_t{-40};
    age.max = std::string("zzzzzzzzzzzzzzzzz");
    StatsSection::Property name;
    name.non_null_count = 10;
    name.min = false;
    // The three properties cover the optional parts: one has histogram, min and max, one has just
    // a min, and one has none of them.
    s.property_stats = {{"Person.age", age}, {"Person.name", name}, {"X.y", StatsSection::Property{}}};
    return s;
}

CatalogContents sample_contents() {
    CatalogContents c;
    c.interner = {{"Person", "KNOWS", "name", "a name longer than eight", ""}, 42, 77};
    // The second key joins two names with the byte 0x1F. The literal is split because a hex escape
    // takes in every hex digit that follows, and the first letter of "age" is one.
    c.property_indexes = {{"idx_person_name", "Person", "name"},
                          {"composite", "Person",
                           "name\x1f"
                           "age"}};
    c.statistics = sample_stats();
    c.constraints = {{"uniq", "Person", "email", "unique"},
                     {"key", "Person",
                      "first\x1f"
                      "last",
                      "node_key"},
                     {"typed", "KNOWS", "since", "rel_type:INTEGER"}};
    c.edge_indexes = {{"by_since", "KNOWS", "since"}, {"type_only", "KNOWS", ""}};
    // The second definition uses empty strings, small distinct numbers and a false flag, so
    // swapped or skipped fields would show after a round trip.
    c.vector_indexes = {
        {"emb", "Doc", "embedding", 384, "cosine", {16, 100, 100, 0x9E3779B97F4A7C15ULL}, true},
        {"", "", "", 2, "euclidean", {1, 2, 3, 4}, false}};
    // The second definition has two empty lists, which must come back empty without disturbing the
    // string stored after them.
    c.fulltext_indexes = {
        {"ft", {"Article", "A label longer than eight"}, {"title", "body text field"}, "english"},
        {"empty_lists", {}, {}, "standard"}};
    c.point_indexes = {{"loc", "Place", "location"}};
    c.text_indexes = {{"txt", "Doc", "content"}};
    return c;
}

// For statistics this checks just that both sides have them or both lack them; callers compare the
// contents with expect_same_stats. The lists are compared in order, since definitions must keep
// theirs.
void expect_same(const CatalogContents& a, const CatalogContents& b) {
    EXPECT_EQ(a.interner.names, b.interner.names);
    EXPECT_EQ(a.interner.next_node_id, b.interner.next_node_id);
    EXPECT_EQ(a.interner.next_edge_id, b.interner.next_edge_id);
    EXPECT_EQ(a.property_indexes, b.property_indexes);
    EXPECT_EQ(a.constraints, b.constraints);
    EXPECT_EQ(a.edge_indexes, b.edge_indexes);
    EXPECT_EQ(a.vector_indexes, b.vector_indexes);
    EXPECT_EQ(a.fulltext_indexes, b.fulltext_indexes);
    EXPECT_EQ(a.point_indexes, b.point_indexes);
    EXPECT_EQ(a.text_indexes, b.text_indexes);
    ASSERT_EQ(a.statistics.has_value(), b.statistics.has_value());
}

// Stored tables come back in slot order; compare them as sets.
template <typename V>
void expect_same_entries(std::vector<std::pair<std::string, V>> a, std::vector<std::pair<std::string, V>> b) {
    // Both vectors are copies, so sorting leaves the caller's data alone. Ordering by key alone is
    // enough as long as no key repeats.
    auto by_key = [](const auto& x, const auto& y) { return x.first < y.first; };
    std::sort(a.begin(), a.end(), by_key);
    std::sort(b.begin(), b.end(), by_key);
    EXPECT_EQ(a, b);
}

void expect_same_stats(const StatsSection& a, const StatsSection& b) {
    EXPECT_EQ(a.node_count, b.node_count);
    EXPECT_EQ(a.edge_count, b.edge_count);
    EXPECT_EQ(a.generation, b.generation);
    expect_same_entries(a.label_stats, b.label_stats);
    expect_same_entries(a.edge_type_stats, b.edge_type_stats);
    expect_same_entries(a.property_stats, b.property_stats);
}

TEST(CatalogSections, EmptyGraphGivesNineMinimalRecords) {
    CatalogContents c;
    c.interner.next_node_id = 5;
    c.interner.next_edge_id = 9;
    auto rec = encode_catalog_records(c);
    ASSERT_TRUE(rec);
    // The record is a flag byte of 0 and the 24-byte root: a list reference with offset 0 and
    // count 0, then the two ids at 8 and 16. The extra 1 in the positions steps over the flag.
    Bytes interner(25, 0);
    store_u64(interner.data() + 1 + 8, 5);
    store_u64(interner.data() + 1 + 16, 9);
    EXPECT_EQ((*rec)[0], interner);
    // Absent statistics are the flag byte alone, with no archive behind it, unlike the empty lists
    // below, which are the flag and an 8-byte reference of zeros.
    EXPECT_EQ((*rec)[2], Bytes{0});
    for (std::size_t k : {1, 3, 4, 5, 6, 7, 8}) EXPECT_EQ((*rec)[k], Bytes(9, 0)) << k;

    PageBuffer p;
    ASSERT_TRUE(fill_catalog_page(p.page(), *rec));
    EXPECT_EQ(p.page().slot_count(), 9);
    auto back = read_catalog_page(p.page());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->interner.next_node_id, 5u);
    EXPECT_EQ(back->interner.next_edge_id, 9u);
    EXPECT_TRUE(back->interner.names.empty());
    EXPECT_FALSE(back->statistics);
    EXPECT_TRUE(back->property_indexes.empty());
    EXPECT_TRUE(back->fulltext_indexes.empty());
}

TEST(CatalogSections, InternerLayout) {
    // The four names are an empty string, a short one, one that just fits the 8-byte field and the
    // shortest that does not. Only the last puts bytes in front of the fields, which then start at
    // 12, 20, 28 and 36.
    const std::vector<std::string> names = {"", "abc", "12345678", "123456789"};
    auto a = serialize_interner_section(names, 3, 4);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 72u);  // 9 long bytes, pad to 12, four fields, pad to 48, 24-byte root
    EXPECT_EQ(Bytes(a->begin(), a->begin() + 9), (Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    EXPECT_EQ(Bytes(a->begin() + 12, a->begin() + 20), Bytes(8, 0xFF));
    EXPECT_EQ(Bytes(a->begin() + 28, a->begin() + 36), (Bytes{'1', '2', '3', '4', '5', '6', '7', '8'}));
    EXPECT_EQ(load_u32(a->data() + 36), 0x89u);
    // The offset counts from the start of the field at 36, not from the offset's own position at
    // 40, so -36 leads to byte 0.
    EXPECT_EQ(load_i32(a->data() + 40), -36);
    EXPECT_EQ(load_i32(a->data() + 48), -36);  // names list: from 48 to element 0 at 12
    EXPECT_EQ(load_u32(a->data() + 52), 4u);
    EXPECT_EQ(load_u64(a->data() + 56), 3u);
    EXPECT_EQ(load_u64(a->data() + 64), 4u);
    auto back = read_interner_section(*a);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->names, names);
}

TEST(CatalogSections, IndexDefinitionLayout) {
    const IndexDefinition one[] = {{"i", "L", "k"}};
    auto a = serialize_index_definitions(one);
    ASSERT_TRUE(a);
    // Three one-letter strings fill 24 bytes, and the reference at 24 leads back to 0 with a count
    // of 1. Starting from 0xFF supplies the fill bytes of the short strings.
    Bytes expected(32, 0xFF);
    expected[0] = 'i';
    expected[8] = 'L';
    expected[16] = 'k';
    store_i32(expected.data() + 24, -24);
    store_u32(expected.data() + 28, 1);
    EXPECT_EQ(*a, expected);
}

TEST(CatalogSections, VectorDefinitionLayout) {
    const VectorIndexDefinition one[] = {
        {"v", "L", "k", 384, "cosine", {16, 100, 100, 0x9E3779B97F4A7C15ULL}, true}};
    auto a = serialize_vector_definitions(one);
    ASSERT_TRUE(a);
    // One entry takes 80 bytes: three strings up to 24, a u64, the fourth string at 32, four u64
    // values from 40 to 72, and the bool with its padding. The 8-byte list reference makes it 88.
    ASSERT_EQ(a->size(), 88u);
    EXPECT_EQ(load_u64(a->data() + 24), 384u);
    EXPECT_EQ(Bytes(a->begin() + 32, a->begin() + 40), (Bytes{'c', 'o', 's', 'i', 'n', 'e', 0xFF, 0xFF}));
    EXPECT_EQ(load_u64(a->data() + 64), 0x9E3779B97F4A7C15ULL);
    EXPECT_EQ((*a)[72], 1);
    // The padding after the bool must be zero, so that equal definitions always give equal bytes.
    EXPECT_EQ(Bytes(a->begin() + 73, a->begin() + 80), Bytes(7, 0));
    EXPECT_EQ(load_i32(a->data() + 80), -80);
}

TEST(CatalogSections, OneLabelStatisticsLayout) {
    StatsSection s;
    s.node_count = 3;
    s.generation = 1;
    s.label_stats = {{"Person", {3, 1.5}}};
    auto a = serialize_statistics(s);
    ASSERT_TRUE(a);
    // Two 24-byte entries, 31 control bytes and one byte of padding come to 80, and the 64-byte
    // root makes 144.
    ASSERT_EQ(a->size(), 144u);
    // Slot 1 of 2 holds the entry (at the start), slot 0 is empty, then 31 control bytes from 48.
    EXPECT_EQ(Bytes(a->begin(), a->begin() + 8), (Bytes{'P', 'e', 'r', 's', 'o', 'n', 0xFF, 0xFF}));
    EXPECT_EQ(load_u64(a->data() + 8), 3u);
    EXPECT_EQ(std::bit_cast<double>(load_u64(a->data() + 16)), 1.5);
    // Entries lie in front of the control bytes in reverse order: slot s starts at 48 - (s + 1) *
    // 24. That puts slot 1 at 0 and the empty slot 0 at 24, filled with zeros.
    EXPECT_EQ(Bytes(a->begin() + 24, a->begin() + 48), Bytes(24, 0));
    // Byte 1 holds the top seven bits of the key's hash, and byte 3 repeats it because the mirror
    // starts at the capacity, 2.
    Bytes ctrl(31, 0xFF);
    ctrl[1] = 36;
    ctrl[3] = 36;
    EXPECT_EQ(Bytes(a->begin() + 48, a->begin() + 79), ctrl);
    EXPECT_EQ((*a)[79], 0);
    EXPECT_EQ(load_u64(a->data() + 80), 3u);
    // The root starts at 80 with two u64 counts, so the label table's reference is at 96. Its
    // offset leads to the control bytes, 96 - 48 = 48, and not to the entries.
    EXPECT_EQ(load_i32(a->data() + 96), -48);
    EXPECT_EQ(load_u32(a->data() + 100), 1u);
    EXPECT_EQ(load_u32(a->data() + 104), 2u);
    // The edge type and property tables are empty: offset 1, no entries, no capacity. Each
    // reference takes 12 bytes, so they sit at 108 and 120 and end at 132; four bytes of padding
    // then align the u64 at 136.
    for (std::size_t at : {108, 120}) {
        EXPECT_EQ(load_u32(a->data() + at), 1u);
        EXPECT_EQ(load_u32(a->data() + at + 4), 0u);
        EXPECT_EQ(load_u32(a->data() + at + 8), 0u);
    }
    EXPECT_EQ(load_u64(a->data() + 136), 1u);
    auto back = read_statistics(*a);
    ASSERT_TRUE(back && *back);
    expect_same_stats(**back, s);
}

TEST(CatalogSections, StatisticsValuesAndTables) {
    const StatsSection s = sample_stats();
    auto a = serialize_statistics(s);
    ASSERT_TRUE(a);
    auto back = read_statistics(*a);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_TRUE(*back);
    expect_same_stats(**back, s);

    // Table capacities follow the entry counts: 7 entries -> 8 slots, 14 -> 16.
    for (std::size_t n : {7, 14}) {
        StatsSection t;
        for (std::size_t i = 0; i < n; ++i) t.edge_type_stats.push_back({"T" + std::to_string(i), {i, i, i}});
        auto ta = serialize_statistics(t);
        ASSERT_TRUE(ta);
        // In the 64-byte root the edge type table's reference is at 28, and its capacity is 8
        // bytes further on.
        const std::size_t root = ta->size() - 64;
        EXPECT_EQ(load_u32(ta->data() + root + 28 + 8), n == 7 ? 8u : 16u);
        auto tb = read_statistics(*ta);
        ASSERT_TRUE(tb && *tb);
        expect_same_stats(**tb, t);
    }

    // A Float value keeps 0 in the u32 at 16; a short String sits inline at 4.
    StatsSection v;
    StatsSection::Property p;
    p.min = 2.5;
    p.max = std::string("abc");
    v.property_stats = {{"L.k", p}};
    auto va = serialize_statistics(v);
    ASSERT_TRUE(va);
    // The property table's reference is at 40 in the root. Its offset counts from the reference
    // itself, so adding the two positions gives the first control byte.
    const std::size_t ctrl_field = va->size() - 64 + 40;
    const std::size_t ctrl = ctrl_field + static_cast<std::size_t>(load_i32(va->data() + ctrl_field));
    std::size_t entry = 0;
    for (std::size_t slot = 0; slot < 2; ++slot) {
        // A control byte below 0x80 marks the occupied slot. Entries are 120 bytes here and run
        // backwards from the control bytes, so slot 0 ends where they begin. With a single key,
        // exactly one slot matches.
        if ((*va)[ctrl + slot] < 0x80) entry = ctrl - (slot + 1) * 120;
    }
    // The byte at 56 says that a min is present. The value follows at 64 with its kind, 2 for a
    // float, the number itself at 72 and the unused u32 at 80.
    EXPECT_EQ((*va)[entry + 56], 1);
    EXPECT_EQ((*va)[entry + 64], 2);
    EXPECT_EQ(std::bit_cast<double>(load_u64(va->data() + entry + 72)), 2.5);
    EXPECT_EQ(load_u32(va->data() + entry + 80), 0u);
    // The max value starts at 96 with kind 3, a string. Its text starts 4 bytes later, at 100,
    // where the float's number would have started 8 bytes in.
    EXPECT_EQ((*va)[entry + 96], 3);
    EXPECT_EQ(Bytes(va->begin() + entry + 100, va->begin() + entry + 108),
              (Bytes{'a', 'b', 'c', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ((*va)[entry + 24], 0);  // no histogram
}

TEST(CatalogSections, FullCatalogRoundTripsThroughAPage) {
    const CatalogContents c = sample_contents();
    auto rec = encode_catalog_records(c);
    ASSERT_TRUE(rec) << rec.error().message();
    PageBuffer p;
    ASSERT_TRUE(fill_catalog_page(p.page(), *rec));
    auto back = read_catalog_page(p.page());
    ASSERT_TRUE(back) << back.error().message();
    expect_same(*back, c);
    ASSERT_TRUE(back->statistics);
    // expect_same has compared no more than the presence of the statistics, so their contents need
    // this second check.
    expect_same_stats(*back->statistics, *c.statistics);
    EXPECT_EQ(back->edge_indexes[1].key, "");
    EXPECT_EQ(back->property_indexes[1].key, std::string("name\x1f"
                                                         "age"));
}

TEST(CatalogPage, MissingAndDamagedSlots) {
    const CatalogContents c = sample_contents();
    const CatalogRecords rec = *encode_catalog_records(c);

    // Only slot 0: every other section is empty.
    {
        PageBuffer p;
        // The first insert on a fresh page takes slot 0, which is the interner's. Slots that do
        // not exist are read as empty sections, so this one record is enough.
        ASSERT_TRUE(p.page().insert(rec[0]));
        auto back = read_catalog_page(p.page());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->interner.names, c.interner.names);
        EXPECT_FALSE(back->statistics);
        EXPECT_TRUE(back->constraints.empty());
        EXPECT_TRUE(back->text_indexes.empty());
    }
    // Tombstoned sections are empty; a tombstoned slot 0 fails.
    {
        PageBuffer p;
        ASSERT_TRUE(fill_catalog_page(p.page(), rec));
        ASSERT_TRUE(p.page().tombstone(3));
        ASSERT_TRUE(p.page().tombstone(2));
        auto back = read_catalog_page(p.page());
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->constraints.empty());
        EXPECT_FALSE(back->statistics);
        EXPECT_EQ(back->vector_indexes, c.vector_indexes);
        // The interner has no empty fallback: a dead slot 0 stops the read even though other
        // sections are still intact.
        ASSERT_TRUE(p.page().tombstone(0));
        auto dead = read_catalog_page(p.page());
        ASSERT_FALSE(dead);
        EXPECT_EQ(dead.error().message(), "slot 0 on page 4 is tombstoned");
    }
    {
        PageBuffer p;
        // A page without any slot also lacks slot 0, but that is reported as a missing page and
        // not as a tombstone.
        EXPECT_EQ(read_catalog_page(p.page()).error().message(), "page 4 not found");
    }

    // Builds a full sample page with one record swapped. The lambda returns a value, so it must
    // use EXPECT_TRUE: the ASSERT macros return without one and would not compile here.
    auto page_with = [&](std::size_t slot, const Bytes& record) {
        PageBuffer p;
        CatalogRecords r = rec;
        r[slot] = record;
        EXPECT_TRUE(fill_catalog_page(p.page(), r));
        return p;
    };
    // A record whose flag is unknown fails the read with the decoder's error.
    for (std::size_t slot : {0, 1, 2, 4}) {
        // Slots 2 and 4 are in this list on purpose. Their tolerance covers archives that cannot
        // be read, not a record that cannot be decoded in the first place.
        PageBuffer p = page_with(slot, Bytes{7, 1, 2});
        auto r = read_catalog_page(p.page());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "decompression error: unknown record flag: 0x07");
    }
    // Archives that decode but do not read: statistics and edge indexes are dropped, others refused.
    const Bytes garbage = SectionRecord::encode(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    {
        PageBuffer p = page_with(2, garbage);
        auto r = read_catalog_page(p.page());
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->statistics);
    }
    {
        PageBuffer p = page_with(4, garbage);
        auto r = read_catalog_page(p.page());
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->edge_indexes.empty());
    }
    for (std::size_t slot : {0, 1, 3, 5, 6, 7, 8}) {
        // The last 8 bytes are read as the root of a list section: 5, 6, 7, 8 become an offset and
        // 9, 10, 11, 12 a count, both far beyond the 12 bytes. The interner's root needs 24 bytes
        // and does not fit at all.
        PageBuffer p = page_with(slot, garbage);
        auto r = read_catalog_page(p.page());
        ASSERT_FALSE(r) << slot;
        EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidFormat) << slot;
    }
    // An empty archive in slots 2 to 8 is an empty section.
    {
        PageBuffer p = page_with(6, Bytes{0});
        auto r = read_catalog_page(p.page());
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->fulltext_indexes.empty());
    }
}

TEST(CatalogPage, SizeLimits) {
    // An interner record that can never fit a page is refused before anything is written.
    CatalogContents big;
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        // Twelve letters do not fit the inline form, so each name costs 12 bytes and an 8-byte
        // field, about 40000 bytes in all. Random letters leave little for compression to remove,
        // and the fixed seed makes each run the same.
        std::string name(12, ' ');
        for (char& ch : name) ch = static_cast<char>('a' + rng() % 26);
        big.interner.names.push_back(name);
    }
    auto r = encode_catalog_records(big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::RecordTooLarge);
    EXPECT_EQ(r.error().second, 16316u);

    // Statistics that would not leave room for the rest are left out; everything else is kept.
    CatalogContents c = sample_contents();
    StatsSection& s = *c.statistics;
    for (int i = 0; i < 400; ++i) {
        StatsSection::Property p;
        // The bounds are created as integers first, because std::get throws if the variant holds
        // another type.
        std::vector<StatsSectionValue> bounds(64, StatsSectionValue(std::int64_t{0}));
        // Each bound carries 32 random bits, so 400 properties with 64 bounds hold 102400 random
        // bytes, which no compression can bring down to a page.
        for (auto& b : bounds) std::get<std::int64_t>(b) = static_cast<std::int64_t>(rng());
        p.histogram = StatsSection::Histogram{bounds, 1.0, 64};
        s.property_stats.push_back({"L.k" + std::to_string(i), p});
    }
    auto rec = encode_catalog_records(c);
    ASSERT_TRUE(rec);
    // Dropped statistics leave the same one-byte record as absent ones, so the later slots keep
    // their numbers and the reader needs no special case.
    EXPECT_EQ((*rec)[2], Bytes{0});
    PageBuffer p;
    ASSERT_TRUE(fill_catalog_page(p.page(), *rec));
    auto back = read_catalog_page(p.page());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->statistics);
    EXPECT_EQ(back->constraints, c.constraints);

    // Definitions that do not fit fail with PageFull at the first record that does not fit.
    CatalogContents many;
    for (int i = 0; i < 1000; ++i) {
        std::string name(16, ' ');
        for (char& ch : name) ch = static_cast<char>('a' + rng() % 26);
        many.property_indexes.push_back({name, "L", "k"});
    }
    auto many_rec = encode_catalog_records(many);
    // Encoding succeeds here although the records do not fit together on the page; that is found
    // out while filling, so callers must check both results.
    ASSERT_TRUE(many_rec);
    PageBuffer q;
    auto fill = fill_catalog_page(q.page(), *many_rec);
    ASSERT_FALSE(fill);
    EXPECT_EQ(fill.error().message(), "page 4 is full");
    // The interner record was placed before the index record failed, and it stays there: a failed
    // fill leaves the page partly written.
    EXPECT_EQ(q.page().slot_count(), 1);
}

TEST(CatalogSections, DamagedArchivesNeverCrashTheReaders) {
    const CatalogContents c = sample_contents();
    // The order must match the cases of the switch below, since the position in this list selects
    // the reader.
    std::vector<Bytes> archives = {*serialize_interner_section(c.interner.names, 1, 2),
                                   *serialize_index_definitions(c.property_indexes),
                                   *serialize_statistics(*c.statistics),
                                   *serialize_constraint_definitions(c.constraints),
                                   *serialize_vector_definitions(c.vector_indexes),
                                   *serialize_fulltext_definitions(c.fulltext_indexes)};
    std::mt19937 rng(99);
    for (int round = 0; round < 6000; ++round) {
        const std::size_t which = static_cast<std::size_t>(round) % archives.size();
        Bytes a = archives[which];
        // Every fourth round cuts the archive to a random shorter length, possibly zero. The other
        // rounds overwrite one to three random bytes, which may hit the same place twice or leave
        // a value unchanged.
        if (round % 4 == 0) {
            a.resize(rng() % a.size());
        } else {
            for (int k = 0; k < 1 + round % 3; ++k) a[rng() % a.size()] = static_cast<std::uint8_t>(rng());
        }
        CoreError err;
        bool failed = false;
        // The readers return different result types, so a generic lambda reduces each one to a
        // failed flag and its error.
        auto note = [&](const auto& r) {
            if (!r) {
                failed = true;
                err = r.error();
            }
        };
        switch (which) {
            case 0: note(read_interner_section(a)); break;
            case 1: note(read_index_definitions(a)); break;
            case 2: note(read_statistics(a)); break;
            case 3: note(read_constraint_definitions(a)); break;
            case 4: note(read_vector_definitions(a)); break;
            default: note(read_fulltext_definitions(a)); break;
        }
        // A successful read is accepted too, since damage may touch nothing but the text of a
        // string or a number. If a reader does fail, InvalidFormat is the one kind allowed.
        if (failed) {
            EXPECT_EQ(err.kind, CoreErrorKind::InvalidFormat);
        }
    }
}

}  // namespace
}  // namespace pelmanor
