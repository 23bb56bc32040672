/*
 * Checks how node and edge records are laid out, wrapped and read back. An archive puts the
 * variable data first (label ids, then property bytes) and a fixed-size root at its end, 32 bytes
 * for a node and 48 for an edge. A record is that archive behind a flag byte, 0 for plain and 1
 * for LZ4. The archive and read calls pin the layout, the encode and decode calls cover the
 * wrapping, and the later tests hold the direct writers to SectionRecord's output and damage
 * stored bytes.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "core/storage/bytes.h"
#include "core/storage/page.h"
#include "core/storage/records.h"
#include "core/storage/section_record.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pairs the bytes with whatever entry count the caller names and checks nothing, so tests can make
// blocks whose count and contents disagree. insert() would keep the two in step.
CompactProps raw_block(const Bytes& bytes, std::uint16_t count) {
    CompactProps p;
    p.bytes.assign(bytes.begin(), bytes.end());
    p.count = count;
    return p;
}

// Lets the bytes of a block built with insert() be reused under another count. It copies through
// Bytes to reach the overload above.
CompactProps raw_block(const PropBytes& bytes, std::uint16_t count) {
    return raw_block(Bytes(bytes.begin(), bytes.end()), count);
}

// Key 5 -> Int 300 and key 300 -> true: 43 05 2C 01 and 12 2C 01.
CompactProps two_entries() {
    CompactProps p;
    p.insert(5, PropertyValue(300));
    p.insert(300, PropertyValue(true));
    return p;
}

TEST(NodeRecord, OneLabelNoProperties) {
    const InternId labels[] = {3};
    auto a = archive_node_record(7, labels, {});
    ASSERT_TRUE(a);
    // One label takes 4 bytes, padded to 8 so that the root starts on an 8-byte boundary: 8 + 32 =
    // 40.
    Bytes expected(40, 0);
    store_u32(expected.data(), 3);
    store_u64(expected.data() + 8, 7);
    // Offsets are relative to the position of the offset field itself: 16 - 16 = 0, where the
    // labels start.
    store_i32(expected.data() + 16, -16);
    store_u32(expected.data() + 20, 1);
    // 24 - 20 = 4, the end of the label data. An empty property block still gets an offset to
    // where its bytes would begin; its length and count stay zero.
    store_i32(expected.data() + 24, -20);
    EXPECT_EQ(*a, expected);

    auto rec = encode_node_record(7, labels, {});
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->size(), 41u);
    EXPECT_EQ((*rec)[0], 0);
    EXPECT_TRUE(std::equal(rec->begin() + 1, rec->end(), expected.begin()));
    auto back = decode_node_record(*rec);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (NodeRecordFields{7, {3}, {}}));
}

TEST(NodeRecord, NoLabelsNoPropertiesIsJustTheRoot) {
    auto a = archive_node_record(1, {}, {});
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 32u);
    // With nothing in front of the root both offsets lead back to position 0, each by the distance
    // of its own field.
    EXPECT_EQ(load_i32(a->data() + 8), -8);
    EXPECT_EQ(load_i32(a->data() + 16), -16);
    EXPECT_EQ(*read_node_archive(*a), (NodeRecordFields{1, {}, {}}));
}

TEST(NodeRecord, LabelsAndPropertiesRoundTrip) {
    // 70000 does not fit in 16 bits and the node id below does not fit in 32, so a narrowed field
    // would show up. The labels are unsorted because their order must survive the round trip.
    const InternId labels[] = {1, 70000, 5};
    const CompactProps props = two_entries();
    ASSERT_EQ(Bytes(props.bytes.begin(), props.bytes.end()), (Bytes{0x43, 0x05, 0x2C, 0x01, 0x12, 0x2C, 0x01}));
    auto a = archive_node_record(0xFFFFFFFFFFULL, labels, props);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 24u + 32u);  // 12 + 7 bytes, padded to 24
    EXPECT_TRUE(std::equal(props.bytes.begin(), props.bytes.end(), a->begin() + 12));
    // The root starts at 24 and its property offset sits at 24 + 16 = 40. The bytes start at 12,
    // right after three labels, so the stored value is -28.
    EXPECT_EQ(load_i32(a->data() + 24 + 16), 12 - 40);
    EXPECT_EQ(load_u16(a->data() + 24 + 24), 2);
    EXPECT_EQ(*read_node_archive(*a), (NodeRecordFields{0xFFFFFFFFFFULL, {1, 70000, 5}, props}));

    // Large compressible records go through LZ4 and come back the same.
    CompactProps text;
    text.insert(1, PropertyValue(std::string(5000, 'x')));
    auto rec = encode_node_record(9, labels, text);
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)[0], 1);
    EXPECT_EQ(*decode_node_record(*rec), (NodeRecordFields{9, {1, 70000, 5}, text}));

    // A block that is not well formed is refused when read back.
    EXPECT_EQ(read_node_archive(*archive_node_record(1, labels, raw_block(Bytes{0x43, 0x05}, 1))).error().kind,
              CoreErrorKind::InvalidFormat);
    // The bytes hold two entries but the count says three: the reader has to check one against the
    // other.
    EXPECT_EQ(read_node_archive(*archive_node_record(1, labels, raw_block(props.bytes, 3))).error().kind,
              CoreErrorKind::InvalidFormat);
}

TEST(EdgeRecord, CompactEdge) {
    auto a = archive_edge_record(9, 2, 1, 5, {});
    ASSERT_TRUE(a);
    // The root alone, with no variable data before it. The 4 bytes after the 32-bit field at 8 are
    // padding and must be zero, since the whole archive is compared.
    Bytes expected(48, 0);
    store_u64(expected.data(), 9);
    store_u32(expected.data() + 8, 2);
    store_u64(expected.data() + 16, 1);
    store_u64(expected.data() + 24, 5);
    store_i32(expected.data() + 32, -32);
    EXPECT_EQ(*a, expected);
    auto rec = encode_edge_record(9, 2, 1, 5, {});
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->size(), 49u);
    EXPECT_EQ((*rec)[0], 0);
    auto back = decode_edge_record(*rec);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->compact());
    EXPECT_EQ(*back, (EdgeRecordFields{9, 2, 1, 5, {}}));
}

TEST(EdgeRecord, EntryCountDecidesCompactOrFull) {
    CompactProps props;
    props.insert(2, PropertyValue(1.5));
    auto full = archive_edge_record(4, 1, 2, 3, props);
    ASSERT_TRUE(full);
    EXPECT_EQ(*read_edge_archive(*full), (EdgeRecordFields{4, 1, 2, 3, props}));

    // Count 0 with property bytes stored: a compact edge; the property reference is not even followed.
    Bytes stale = *archive_edge_record(4, 1, 2, 3, raw_block(props.bytes, 0));
    // The root is the last 48 bytes and its property offset is at 32. An offset of 1000 points far
    // past the end, so reading succeeds only if the zero count is looked at first.
    store_i32(stale.data() + stale.size() - 48 + 32, 1000);
    auto compact = read_edge_archive(stale);
    ASSERT_TRUE(compact);
    EXPECT_TRUE(compact->compact());
    EXPECT_TRUE(compact->props.bytes.empty());

    // A non-zero count without the bytes of its entries is a damaged block.
    EXPECT_EQ(read_edge_archive(*archive_edge_record(4, 1, 2, 3, raw_block(Bytes{}, 1))).error().kind,
              CoreErrorKind::InvalidFormat);
}

TEST(Records, SizeLimit) {
    EXPECT_TRUE(check_record_fits(kMaxRecordSize));
    auto over = check_record_fits(kMaxRecordSize + 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "record too large: 16317 bytes exceeds page capacity of 16316 bytes");

    // Incompressible properties: the largest plain node record (archive 16312, record 16313) fits a
    // page; 8 more bytes of properties do not.
    const Bytes fits = testing::random_bytes(16312 - 32, 1);
    // 16280 property bytes are already a multiple of 8, so the archive is 16280 + 32 = 16312 with
    // no padding, and the flag byte makes 16313. Encoding accepts random bytes as a block; their
    // form is checked on reading.
    auto rec = encode_node_record(1, {}, raw_block(fits, 1));
    ASSERT_TRUE(rec) << rec.error().message();
    EXPECT_EQ(rec->size(), 16313u);
    Bytes page(PAGE_SIZE);
    // The second Page below is a new object over the same buffer, so it depends on the header this
    // call leaves in the bytes.
    init_page_header(Page(page.data(), 0), PageType::Node);
    EXPECT_TRUE(Page(page.data(), 0).insert(*rec));

    auto too_big = encode_node_record(1, {}, raw_block(testing::random_bytes(16312 - 32 + 8, 1), 1));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().kind, CoreErrorKind::RecordTooLarge);
    // The error carries the size of the refused record: 16320 + 1.
    EXPECT_EQ(too_big.error().id, 16321u);
    EXPECT_EQ(encode_edge_record(1, 1, 1, 1, raw_block(testing::random_bytes(20000, 2), 1)).error().kind,
              CoreErrorKind::RecordTooLarge);
    // Large but compressible properties fit.
    EXPECT_TRUE(encode_edge_record(1, 1, 1, 1, raw_block(Bytes(100000, 7), 1)));
}

// The records written straight into a buffer are the section records of their archives, byte for byte,
// across the plain/compressed boundary (archives of 63 and 64 bytes), incompressible and compressible
// blocks, and the page-capacity limit.
TEST(Records, DirectEncodingIsTheEnvelopeOfTheArchive) {
    const InternId labels[] = {3, 9, 12};
    std::vector<CompactProps> blocks;
    // Sizes around multiples of 8 exercise the padding. For a node without labels, 24 bytes give
    // an archive of 56, which stays plain, and 31 are padded to 32 and give 64, where compression
    // is first tried. 16300 random bytes give 16336, over the page limit.
    for (std::size_t m : {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 31, 40, 200, 3000, 16240, 16300, 17000}) {
        blocks.push_back(raw_block(testing::random_bytes(m, static_cast<unsigned>(m) + 1), 1));
        blocks.push_back(raw_block(Bytes(m, 0x5A), 1));
    }
    blocks.push_back(two_entries());
    for (const CompactProps& props : blocks) {
        for (std::size_t nl : {0, 1, 3}) {
            const auto l = std::span<const InternId>(labels, nl);
            SCOPED_TRACE(fmt::format("{} property bytes, {} labels", props.bytes.size(), nl));
            auto archive = archive_node_record(77, l, props);
            ASSERT_TRUE(archive);
            const Bytes envelope = SectionRecord::encode(*archive);
            // The extra byte is for the flag. The 0xCC fill exposes a padding byte the encoder
            // forgot to write, because the archive has zeros there.
            Bytes out(node_archive_size(nl, props.bytes.size()) + 1, 0xCC);
            auto len = encode_node_record_into(out.data(), 77, l, props);
            if (envelope.size() > kMaxRecordSize) {
                ASSERT_FALSE(len);
                EXPECT_EQ(len.error().kind, CoreErrorKind::RecordTooLarge);
                // The limit applies to the record after any compression, so the size reported is
                // that of the envelope and not of the archive.
                EXPECT_EQ(len.error().id, envelope.size());
                continue;
            }
            ASSERT_TRUE(len) << len.error().message();
            out.resize(*len);
            EXPECT_EQ(out, envelope);
        }
        auto archive = archive_edge_record(88, 4, 1, 2, props);
        ASSERT_TRUE(archive);
        const Bytes envelope = SectionRecord::encode(*archive);
        Bytes out(edge_archive_size(props.bytes.size()) + 1, 0xCC);
        auto len = encode_edge_record_into(out.data(), 88, 4, 1, 2, props);
        ASSERT_EQ(len.has_value(), envelope.size() <= kMaxRecordSize);
        if (!len) continue;
        out.resize(*len);
        EXPECT_EQ(out, envelope);
    }
}

TEST(Records, DamagedRecordsFailCleanly) {
    auto bad_flag = decode_node_record(Bytes{7, 0, 0});
    ASSERT_FALSE(bad_flag);
    // A failure in the envelope is reported as SerializationError around the decompression
    // message, while a bad archive inside a good envelope gives InvalidFormat.
    EXPECT_EQ(bad_flag.error().kind, CoreErrorKind::SerializationError);
    EXPECT_EQ(bad_flag.error().message(),
              "serialization error: decompression error: unknown record flag: 0x07");
    EXPECT_EQ(decode_edge_record(Bytes{}).error().message(),
              "serialization error: decompression error: empty record");

    // The flag byte is 0, so 19 bytes remain as the archive, fewer than the 32 of a node root.
    EXPECT_EQ(decode_node_record(Bytes(20, 0)).error().kind,
              CoreErrorKind::InvalidFormat);  // shorter than root
    EXPECT_EQ(decode_edge_record(Bytes(40, 0)).error().kind, CoreErrorKind::InvalidFormat);

    const InternId labels[] = {1, 2};
    Bytes a = *archive_node_record(3, labels, two_entries());
    const std::size_t root = a.size() - 32;
    Bytes huge_count = a;
    // 0x40000000 labels of 4 bytes are 2^32 bytes, which wraps to 0 in 32-bit arithmetic. The
    // bounds check must not be fooled by that.
    store_u32(huge_count.data() + root + 12, 0x40000000);
    EXPECT_EQ(read_node_archive(huge_count).error().kind, CoreErrorKind::InvalidFormat);
    Bytes wild_offset = a;
    // The most negative offset leads far before the start of the archive.
    store_i32(wild_offset.data() + root + 16, INT32_MIN);
    EXPECT_EQ(read_node_archive(wild_offset).error().kind, CoreErrorKind::InvalidFormat);
    Bytes long_props = a;
    store_u32(long_props.data() + root + 20, 0xFFFFFFFFu);
    EXPECT_EQ(read_node_archive(long_props).error().kind, CoreErrorKind::InvalidFormat);

    // Random damage: decoded or refused, never a read outside the record.
    CompactProps text_block;
    text_block.insert(7, PropertyValue(std::string(400, 'k')));
    text_block.insert(8, PropertyValue(PropertyValue::List{PropertyValue(1), PropertyValue("abc")}));
    std::mt19937 rng(5);
    // The edge archive is 8 + 48 = 56 bytes and stays plain, so damage hits the archive directly.
    // The node holds a run of 400 equal characters and is compressed, so its damage goes through
    // the LZ4 decoder first.
    const Bytes edge = *encode_edge_record(8, 2, 3, 4, two_entries());
    const Bytes node = *encode_node_record(8, labels, text_block);
    for (int round = 0; round < 4000; ++round) {
        Bytes r = round % 2 ? edge : node;
        if (round % 5 == 0) {
            // The new length is between 0 and size - 1, so the record always loses at least one
            // byte and may become empty.
            r.resize(rng() % r.size());
        } else {
            r[rng() % r.size()] = static_cast<std::uint8_t>(rng());
        }
        // Generic because the two decoders return different result types; it reduces both to an
        // optional error kind.
        auto refusal = [](const auto& result) -> std::optional<CoreErrorKind> {
            if (result) return std::nullopt;
            return result.error().kind;
        };
        const auto kind = round % 2 ? refusal(decode_edge_record(r)) : refusal(decode_node_record(r));
        if (kind) {
            EXPECT_TRUE(*kind == CoreErrorKind::SerializationError || *kind == CoreErrorKind::InvalidFormat);
        }
    }
}

}  // namespace
}  // namespace pelmanor
