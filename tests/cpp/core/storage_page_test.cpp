/*
 * Exercises the on-disk format and in-memory handling of paged data files, from the bytes of the
 * file header up to whole files opened through PageManager. Header tests build images by hand and
 * compare them with what FileHeader reads and writes. Page tests work on a bare buffer, so they
 * can check or damage raw offsets between calls. Manager tests allocate, change and free pages,
 * write them with write_pages_via_page_log, then reopen the path to see what reached the file. The
 * damage tests take a good file's bytes, alter a copy and expect a particular error.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/storage/bytes.h"
#include "core/storage/page.h"
#include "core/storage/page_log.h"
#include "core/storage/page_manager.h"
#include "core/util/crc32.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using testing::ScratchDir;

// Lays out a header image by hand, without FileHeader::encode, so the reader is tested against
// fixed offsets. A field newer than the requested version is left out and its argument ignored:
// seq needs version 3, aux version 5, lsn version 6.
std::vector<std::uint8_t> header_bytes(std::uint32_t version, std::uint64_t page_count, std::uint64_t catalog,
                                       std::uint32_t reserved, std::uint64_t seq, std::uint64_t aux,
                                       std::uint64_t lsn) {
    std::vector<std::uint8_t> h(HEADER_SIZE, 0);
    std::memcpy(h.data(), "PMDB", 4);
    store_u32(h.data() + 4, version);
    store_u64(h.data() + 8, page_count);
    store_u64(h.data() + 16, catalog);
    store_u32(h.data() + 24, reserved);
    if (version >= 3) store_u64(h.data() + 32, seq);
    if (version >= 5) store_u64(h.data() + 44, aux);
    if (version >= 6) store_u64(h.data() + 52, lsn);
    // The checksum sits right after the last field of its version and covers the bytes before it.
    // For version 5, aux fills bytes 44-51, so the checksum is at 52; version 6 puts lsn at 52-59
    // and moves the checksum to 60. It has to be computed last, once the fields are in place.
    const std::size_t at = version <= 2 ? 28 : version <= 4 ? 40 : version == 5 ? 52 : 60;
    store_u32(h.data() + at, crc32_ieee(h.data(), at));
    return h;
}

TEST(FileHeader, NewFileIsTheEmptyVersion6Header) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    {
        auto pm = create_data_file(path);
        ASSERT_TRUE(pm) << pm.error().message();
        EXPECT_EQ(pm->num_pages(), 0u);
    }
    const auto bytes = testing::read_file(path);
    ASSERT_EQ(bytes.size(), HEADER_SIZE);
    std::vector<std::uint8_t> expected(HEADER_SIZE, 0);
    // Magic, then the version as a little-endian 32-bit 6. The other fields of an empty file are
    // zero, so the checksum at 60 is the one further non-zero value.
    const std::uint8_t head[8] = {'P', 'M', 'D', 'B', 6, 0, 0, 0};
    std::memcpy(expected.data(), head, 8);
    store_u32(expected.data() + 60, 0x0789E91Eu);  // CRC-32 of bytes 0-59
    EXPECT_EQ(bytes, expected);

    auto opened = PageManager::open(path);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->num_pages(), 0u);
    EXPECT_TRUE(opened->free_list().empty());
}

TEST(FileHeader, Version6RoundTripsEveryFieldIncludingUnalignedOnes) {
    FileHeader h;
    h.page_count = 7;
    h.catalog_page = 3;
    // The bytes within these three values all differ, so a wrong byte order, a shifted offset or
    // an overlap between neighbouring fields would show up. Offsets 44 and 52 are not multiples of
    // eight, so the fields can't be read as aligned 64-bit words.
    h.checkpoint_seq = 0x1122334455667788ULL;
    h.aux_page = 0x0102030405060708ULL;
    h.checkpoint_lsn = 0xA1A2A3A4A5A6A7A8ULL;
    h.reserved = 0xCAFE;
    const auto img = h.encode();
    EXPECT_EQ(load_u64(img.data() + 44), h.aux_page);
    EXPECT_EQ(load_u64(img.data() + 52), h.checkpoint_lsn);
    // Bytes 28 and 40 are where versions 1-2 and 3-4 keep their checksum; version 6 leaves both at
    // zero.
    EXPECT_EQ(load_u32(img.data() + 28), 0u);
    EXPECT_EQ(load_u32(img.data() + 40), 0u);
    auto back = FileHeader::read(img);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->page_count, 7u);
    EXPECT_EQ(back->catalog_page, 3u);
    EXPECT_EQ(back->checkpoint_seq, h.checkpoint_seq);
    EXPECT_EQ(back->aux_page, h.aux_page);
    EXPECT_EQ(back->checkpoint_lsn, h.checkpoint_lsn);
    EXPECT_EQ(back->reserved, 0xCAFEu);
}

TEST(FileHeader, OlderVersionsReadOnlyTheirFields) {
    for (std::uint32_t v = 1; v <= 6; ++v) {
        SCOPED_TRACE(v);
        // The six field values differ, so a field read from another's place is noticed. Version 5
        // is the sharpest case: its checksum lies at 52, where version 6 has the lsn, so a reader
        // that ignored the version would return checksum bytes instead of 0.
        const auto bytes = header_bytes(v, 5, 3, 9, 11, 13, 17);
        auto h = FileHeader::read(bytes);
        ASSERT_TRUE(h) << h.error().message();
        EXPECT_EQ(h->page_count, 5u);
        EXPECT_EQ(h->catalog_page, 3u);
        EXPECT_EQ(h->reserved, 9u);
        EXPECT_EQ(h->checkpoint_seq, v >= 3 ? 11u : 0u);
        EXPECT_EQ(h->aux_page, v >= 5 ? 13u : 0u);
        EXPECT_EQ(h->checkpoint_lsn, v >= 6 ? 17u : 0u);
    }
    // A version-2 header keeps its checksum at 28.
    EXPECT_EQ(load_u32(header_bytes(2, 5, 3, 0, 0, 0, 0).data() + 28), 0xD9966E5Bu);
}

TEST(FileHeader, ChecksMagicThenVersionThenChecksum) {
    std::vector<std::uint8_t> zero(HEADER_SIZE, 0);
    auto r = FileHeader::read(zero);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid format: bad magic: expected PMDB, got [0, 0, 0, 0]");

    auto v7 = header_bytes(6, 1, 0, 0, 0, 0, 0);
    store_u32(v7.data() + 4, 7);  // checksum now wrong too: the version is reported first
    r = FileHeader::read(v7);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::UnsupportedVersion);
    EXPECT_EQ(r.error().message(), "unsupported format version: 7");

    auto v0 = header_bytes(6, 1, 0, 0, 0, 0, 0);
    store_u32(v0.data() + 4, 0);
    EXPECT_EQ(FileHeader::read(v0).error().kind, CoreErrorKind::UnsupportedVersion);

    // Copied from v7, so magic, version and checksum are all wrong at once; InvalidFormat shows
    // that the magic is looked at first.
    auto bad_magic_and_version = v7;
    bad_magic_and_version[0] = 'X';
    EXPECT_EQ(FileHeader::read(bad_magic_and_version).error().kind, CoreErrorKind::InvalidFormat);

    // Byte 59 is the last one the version 6 checksum covers, as the checksum itself starts at 60.
    auto flipped = header_bytes(6, 1, 0, 0, 0, 0, 0);
    flipped[59] ^= 1;
    EXPECT_EQ(FileHeader::read(flipped).error().kind, CoreErrorKind::HeaderChecksumMismatch);
    // Bytes after the covered range are not checked.
    auto tail = header_bytes(6, 1, 0, 0, 0, 0, 0);
    tail[100] = 0x55;
    EXPECT_TRUE(FileHeader::read(tail));

    EXPECT_EQ(FileHeader::read(std::span<const std::uint8_t>(zero).first(100)).error().kind,
              CoreErrorKind::InvalidFormat);
}

// Owns one zeroed page of memory. Each page() call makes a new Page over the same bytes, so
// changes persist between calls and a test can edit the bytes directly in between. The default
// number 9 is the one that the error messages below name. The buffer must outlive any Page or
// record view taken from it.
struct PageBuffer {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(PAGE_SIZE);
    Page page(std::uint64_t no = 9) { return Page(bytes.data(), no); }
};

TEST(Page, EmptyPageHeaderAndLargestRecord) {
    PageBuffer b;
    init_page_header(b.page(), PageType::Edge);
    // The page number takes the first eight bytes and the type byte follows at 8. Records may use
    // the space from the end of the 64-byte header up to the page size, 16384.
    EXPECT_EQ(load_u64(b.bytes.data()), 9u);
    EXPECT_EQ(b.bytes[8], 2);
    EXPECT_EQ(b.page().slot_count(), 0);
    EXPECT_EQ(b.page().free_start(), 64);
    EXPECT_EQ(b.page().free_end(), 16384);

    // The largest record is what remains after the header and one 4-byte slot entry: 16384 - 64 -
    // 4 = 16316. Inserting it makes free_start and free_end meet at 68.
    const std::vector<std::uint8_t> big(kMaxRecordSize, 0xAB);
    auto slot = b.page().insert(big);
    ASSERT_TRUE(slot);
    EXPECT_EQ(*slot, 0);
    EXPECT_EQ(b.page().free_start(), 68);
    EXPECT_EQ(b.page().free_end(), 68);
    // Even an empty record needs a slot entry of four bytes, and no room is left for one.
    auto full = b.page().insert({});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "page 9 is full");
    auto read = b.page().read(0);
    ASSERT_TRUE(read);
    EXPECT_TRUE(std::equal(read->begin(), read->end(), big.begin(), big.end()));

    PageBuffer c;
    init_page_header(c.page(), PageType::Node);
    // One byte over the limit is refused on an empty page too, and the refusal leaves the slot
    // count and free_end as they were.
    const std::vector<std::uint8_t> too_big(kMaxRecordSize + 1, 1);
    EXPECT_EQ(c.page().insert(too_big).error().kind, CoreErrorKind::PageFull);
    EXPECT_EQ(c.page().slot_count(), 0);
    EXPECT_EQ(c.page().free_end(), 16384);
}

TEST(Page, RecordsGrowDownAndSlotsCountUp) {
    PageBuffer b;
    init_page_header(b.page(), PageType::Node);
    const std::vector<std::uint8_t> a(100, 1), c(50, 2);
    EXPECT_EQ(*b.page().insert(a), 0);
    EXPECT_EQ(*b.page().insert(c), 1);
    // A slot entry is a 16-bit offset followed by a 16-bit length, starting at 64. The first
    // record lands at 16384 - 100 = 16284 and the second right below it at 16284 - 50 = 16234; two
    // entries move free_start to 64 + 2 * 4 = 72.
    EXPECT_EQ(load_u16(b.bytes.data() + 64), 16284);
    EXPECT_EQ(load_u16(b.bytes.data() + 66), 100);
    EXPECT_EQ(load_u16(b.bytes.data() + 68), 16234);
    EXPECT_EQ(load_u16(b.bytes.data() + 70), 50);
    EXPECT_EQ(b.page().free_start(), 72);
    EXPECT_EQ(b.page().free_end(), 16234);

    // Slots 0 and 1 exist, so 2 is the first index past the directory. The error names the page,
    // not the slot.
    auto past = b.page().read(2);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "page 9 not found");

    // A tombstone keeps its slot entry, so the numbers of later slots don't shift: record 1 still
    // reads back under the same number.
    ASSERT_TRUE(b.page().tombstone(0));
    auto dead = b.page().read(0);
    ASSERT_FALSE(dead);
    EXPECT_EQ(dead.error().message(), "slot 0 on page 9 is tombstoned");
    EXPECT_EQ(load_u16(b.bytes.data() + 66), 100);  // the length stays
    EXPECT_EQ(b.page().live_slots(), 1u);
    EXPECT_EQ(b.page().tombstone(5).error().kind, CoreErrorKind::PageNotFound);
    // begin and end come from two separate reads; they form one range because both views point
    // into the buffer of b.
    EXPECT_EQ(std::vector<std::uint8_t>(b.page().read(1)->begin(), b.page().read(1)->end()), c);
}

TEST(Page, DamagedDirectoryNeverReadsOrWritesOutsideThePage) {
    PageBuffer b;
    init_page_header(b.page(), PageType::Node);
    ASSERT_TRUE(b.page().insert(std::vector<std::uint8_t>(10, 1)));

    // The record is 10 bytes long, so the altered entry would end at 16380 + 10 = 16390, six bytes
    // past the page.
    store_u16(b.bytes.data() + 64, 16380);  // offset + length runs past the end
    EXPECT_EQ(b.page().read(0).error().kind, CoreErrorKind::InvalidFormat);
    store_u16(b.bytes.data() + 64, 10);  // inside the page header
    EXPECT_EQ(b.page().read(0).error().kind, CoreErrorKind::InvalidFormat);

    PageBuffer d;
    init_page_header(d.page(), PageType::Node);
    // The slot count is the 16-bit value at 10. Slot 5000 is below the false count, but its entry
    // would lie at 64 + 5000 * 4 = 20064, outside the page, so comparing with the count alone is
    // not enough. live_slots has no error to return and must stay within the (16384 - 64) / 4 =
    // 4080 entries that fit.
    store_u16(d.bytes.data() + 10, 0xFFFF);  // a directory longer than the page
    EXPECT_EQ(d.page().read(5000).error().kind, CoreErrorKind::InvalidFormat);
    EXPECT_EQ(d.page().insert(std::vector<std::uint8_t>(4, 0)).error().kind, CoreErrorKind::InvalidFormat);
    EXPECT_LE(d.page().live_slots(), (PAGE_SIZE - 64) / 4);

    PageBuffer e;
    init_page_header(e.page(), PageType::Node);
    // free_end is stored at 14. Insert places records below it, so a value of 60000 must be
    // refused before anything is written.
    store_u16(e.bytes.data() + 14, 60000);  // free_end past the page
    EXPECT_EQ(e.page().insert(std::vector<std::uint8_t>(4, 0)).error().kind, CoreErrorKind::InvalidFormat);
}

TEST(Page, ChecksumCoversEveryByteButItsOwnField) {
    PageBuffer b;
    init_page_header(b.page(), PageType::Node);
    ASSERT_TRUE(b.page().insert(std::vector<std::uint8_t>(300, 7)));
    const std::uint32_t base = page_checksum(b.bytes.data());
    // The checksum is one CRC run in two pieces: bytes 0-39 first, whose result seeds the run over
    // byte 44 to the end. Bytes 40-43 hold the stored checksum and are skipped, so storing it
    // doesn't change the result.
    EXPECT_EQ(base, crc32_ieee(b.bytes.data() + 44, PAGE_SIZE - 44, crc32_ieee(b.bytes.data(), 40)));
    // The picks include both sides of the gap (39 and 44), both sides of the header's end (63 and
    // 64) and the first and last byte. The second XOR restores the byte, so each round tests a
    // single change.
    for (std::size_t i : {0, 8, 39, 44, 63, 64, 1000, 16383}) {
        b.bytes[i] ^= 0x10;
        EXPECT_NE(page_checksum(b.bytes.data()), base) << i;
        b.bytes[i] ^= 0x10;
    }
    for (std::size_t i = 40; i < 44; ++i) {
        b.bytes[i] ^= 0xFF;
        EXPECT_EQ(page_checksum(b.bytes.data()), base) << i;
        b.bytes[i] ^= 0xFF;
    }
}

TEST(PageManager, FreedPagesAreReusedLastInFirstOut) {
    ScratchDir dir;
    auto pm = create_data_file(dir.file("g.pmdb"));
    ASSERT_TRUE(pm);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pm->allocate_page(PageType::Node), static_cast<std::uint64_t>(i));
    EXPECT_EQ(pm->dirty_pages().size(), 6u);
    pm->free_page(2);
    pm->free_page(5);
    EXPECT_EQ(pm->page(5)->type_byte(), static_cast<std::uint8_t>(PageType::Free));
    // Page 5 was freed last and comes back first, then page 2. With the list empty, the next
    // allocation extends the file's page range and returns 6.
    EXPECT_EQ(pm->allocate_page(PageType::Edge), 5u);
    EXPECT_EQ(pm->allocate_page(PageType::Catalog), 2u);
    EXPECT_EQ(pm->page(2)->type_byte(), static_cast<std::uint8_t>(PageType::Catalog));
    EXPECT_EQ(pm->allocate_page(PageType::Node), 6u);

    pm->free_page(7);  // past the end: nothing happens
    EXPECT_EQ(pm->num_pages(), 7u);
    EXPECT_TRUE(pm->free_list().empty());

    // Seven pages are numbered 0 to 6, so 7 is the first number refused.
    EXPECT_EQ(pm->page_mut(7).error().message(), "page 7 not found");
    EXPECT_EQ(pm->page(100).error().kind, CoreErrorKind::PageNotFound);
}

TEST(PageManager, OpenLoadsPagesAndPutsFreePagesOnTheList) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    {
        auto pm = create_data_file(path);
        ASSERT_TRUE(pm);
        for (int i = 0; i < 5; ++i) pm->allocate_page(PageType::Node);
        ASSERT_TRUE(pm->page_mut(3)->insert(std::vector<std::uint8_t>{1, 2, 3}));
        pm->free_page(1);
        pm->free_page(4);
        pm->header().catalog_page = 3;
        ASSERT_TRUE(write_pages_via_page_log(*pm));
    }
    auto pm = PageManager::open(path);
    ASSERT_TRUE(pm) << pm.error().message();
    EXPECT_EQ(pm->num_pages(), 5u);
    EXPECT_EQ(pm->header().catalog_page, 3u);
    // The running sequence picks up from the value in the header, and loading by itself marks no
    // page dirty.
    EXPECT_EQ(pm->running_seq(), pm->header().checkpoint_seq);
    EXPECT_TRUE(pm->dirty_pages().empty());
    EXPECT_EQ(pm->free_list(), (std::vector<std::uint64_t>{1, 4}));
    auto rec = pm->page(3)->read(0);
    ASSERT_TRUE(rec);
    EXPECT_EQ(std::vector<std::uint8_t>(rec->begin(), rec->end()), (std::vector<std::uint8_t>{1, 2, 3}));
    // Allocation takes from the back of the list, so after a reopen the highest free page is
    // handed out first.
    EXPECT_EQ(pm->allocate_page(PageType::Edge), 4u);
    EXPECT_EQ(pm->allocate_page(PageType::Edge), 1u);
}

// Pages read at open are read in place from the file's mapping until first written, pages added later
// have buffers of their own: both kinds are written, survive a move of the manager, reach the file, and
// read back after the next open; writing a page never changes what was read of it before.
TEST(PageManager, LoadedAndAddedPagesLiveSideBySide) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    {
        auto pm = create_data_file(path);
        ASSERT_TRUE(pm);
        for (int i = 0; i < 40; ++i) {
            const std::uint64_t n = pm->allocate_page(PageType::Node);
            // Each page's record is ten bytes of its own page number, so the loops below can tell
            // if a page was swapped, lost or overwritten.
            ASSERT_TRUE(pm->page_mut(n)->insert(std::vector<std::uint8_t>(10, static_cast<std::uint8_t>(n))));
        }
        ASSERT_TRUE(write_pages_via_page_log(*pm));
    }
    {
        auto opened = PageManager::open(path);
        ASSERT_TRUE(opened) << opened.error().message();
        PageManager pm = std::move(*opened);
        // No page is free at this point, so these five become pages 40 to 44 with buffers of their
        // own.
        for (int i = 0; i < 5; ++i) {
            const std::uint64_t n = pm.allocate_page(PageType::Edge);
            ASSERT_TRUE(pm.page_mut(n)->insert(std::vector<std::uint8_t>(10, static_cast<std::uint8_t>(n))));
        }
        ASSERT_TRUE(pm.page_mut(7)->insert(std::vector<std::uint8_t>{77}));
        // The view is taken before page 9 is freed, reused and written. It must go on showing the
        // page as loaded, which requires the changes to go to a copy.
        const PageView before = *pm.page(9);
        pm.free_page(9);  // a loaded page turned Free and handed out again
        EXPECT_EQ(pm.allocate_page(PageType::Node), 9u);
        // The same ten bytes go in again. They must land in slot 0, since the loops below read
        // slot 0 of page 9 like that of the other pages; reuse therefore has to start from an
        // empty directory.
        ASSERT_TRUE(pm.page_mut(9)->insert(std::vector<std::uint8_t>(10, 9)));
        EXPECT_EQ(before.slot_count(), 1u) << "the page as read at open is left as it was";
        // Moved while it holds untouched loaded pages, changed loaded pages and added ones, so the
        // write must work for all three after the move.
        PageManager moved = std::move(pm);
        ASSERT_TRUE(write_pages_via_page_log(moved));
        // After the write the manager still reads every page as it holds it.
        for (std::uint64_t n = 0; n < 45; ++n) {
            auto rec = moved.page(n)->read(0);
            ASSERT_TRUE(rec) << n;
            EXPECT_EQ(rec->size(), 10u) << n;
            EXPECT_EQ((*rec)[0], static_cast<std::uint8_t>(n)) << n;
        }
        EXPECT_EQ(moved.page(7)->slot_count(), 2u);
    }
    auto pm = PageManager::open(path);
    ASSERT_TRUE(pm) << pm.error().message();
    ASSERT_EQ(pm->num_pages(), 45u);
    for (std::uint64_t n = 0; n < 45; ++n) {
        auto rec = pm->page(n)->read(0);
        ASSERT_TRUE(rec) << n;
        EXPECT_EQ(std::vector<std::uint8_t>(rec->begin(), rec->end()),
                  std::vector<std::uint8_t>(10, static_cast<std::uint8_t>(n)));
    }
    auto added = pm->page(7)->read(1);
    ASSERT_TRUE(added);
    EXPECT_EQ(std::vector<std::uint8_t>(added->begin(), added->end()), std::vector<std::uint8_t>{77});
}

TEST(PageManager, OpenRefusesDamagedFiles) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    {
        auto pm = create_data_file(path);
        ASSERT_TRUE(pm);
        for (int i = 0; i < 3; ++i) pm->allocate_page(PageType::Node);
        ASSERT_TRUE(write_pages_via_page_log(*pm));
    }
    const auto good = testing::read_file(path);
    ASSERT_EQ(good.size(), HEADER_SIZE + 3 * PAGE_SIZE);

    // Replaces the file at the same path with the given bytes and opens it, so each case starts
    // from a full image and not from the damage of the case before.
    auto open_with = [&](const std::vector<std::uint8_t>& bytes) {
        testing::write_file(path, bytes);
        return PageManager::open(path);
    };

    auto r = open_with(std::vector<std::uint8_t>(good.begin(), good.begin() + 4095));
    EXPECT_EQ(r.error().message(), "invalid format: file too small");

    // The header still counts three pages but the bytes end after two, so the first page that
    // isn't there, number 2, is named.
    auto short_file = std::vector<std::uint8_t>(good.begin(), good.begin() + HEADER_SIZE + 2 * PAGE_SIZE);
    r = open_with(short_file);
    EXPECT_EQ(r.error().message(), "page 2 not found");

    auto huge = good;
    // The count is the 64-bit field at 8. The header checksum is recomputed so that the header
    // passes and the count itself is what gets refused; multiplied by the page size it would
    // overflow 64 bits, so the bounds check can't rely on that product.
    store_u64(huge.data() + 8, UINT64_MAX);
    store_u32(huge.data() + 60, crc32_ieee(huge.data(), 60));
    EXPECT_EQ(open_with(huge).error().kind, CoreErrorKind::PageNotFound);

    auto zero_magic = good;
    std::memset(zero_magic.data(), 0, 4);
    EXPECT_EQ(open_with(zero_magic).error().message(),
              "invalid format: bad magic: expected PMDB, got [0, 0, 0, 0]");

    // Any byte of a page except its stored checksum is covered.
    for (std::size_t at : {std::size_t{0}, std::size_t{39}, std::size_t{44}, PAGE_SIZE - 1}) {
        auto flipped = good;
        // Skips the file header and page 0, so the damage falls in page 1, the number the error
        // must carry.
        flipped[HEADER_SIZE + PAGE_SIZE + at] ^= 0x01;
        r = open_with(flipped);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, CoreErrorKind::PageChecksumMismatch);
        EXPECT_EQ(r.error().id, 1u);
    }
    auto checksum_only = good;
    // Byte 41 of the page lies in its stored checksum. The contents are intact, but the stored and
    // computed values no longer agree, so the page is refused all the same.
    checksum_only[HEADER_SIZE + PAGE_SIZE + 41] ^= 0x01;
    r = open_with(checksum_only);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::PageChecksumMismatch);

    EXPECT_TRUE(open_with(good));
    EXPECT_EQ(PageManager::open(dir.file("missing.pmdb")).error().kind, CoreErrorKind::Io);
}

// Pages are checked side by side; whichever damaged page a worker meets first, the error names the
// lowest one, and the free pages come out in page order.
TEST(PageManager, OpenOfManyPagesNamesTheFirstDamagedOneAndListsFreePagesInOrder) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    constexpr std::uint64_t kPages = 300;
    {
        auto pm = create_data_file(path);
        ASSERT_TRUE(pm);
        for (std::uint64_t i = 0; i < kPages; ++i) pm->allocate_page(PageType::Node);
        // Freed out of order on purpose: the reopened list must be 7, 123, 250, which shows that
        // it follows page numbers and not the order of freeing.
        for (std::uint64_t p : {250u, 7u, 123u}) pm->free_page(p);
        ASSERT_TRUE(write_pages_via_page_log(*pm));
    }
    const auto good = testing::read_file(path);
    // Freed pages keep their place in the file, so the size still counts all 300.
    ASSERT_EQ(good.size(), HEADER_SIZE + kPages * PAGE_SIZE);
    auto open_with = [&](const std::vector<std::uint8_t>& bytes) {
        testing::write_file(path, bytes);
        return PageManager::open(path);
    };

    auto opened = open_with(good);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->num_pages(), kPages);
    EXPECT_EQ(opened->free_list(), (std::vector<std::uint64_t>{7, 123, 250}));
    // First, middle and last page: a loaded page must match its 16384 bytes in the file exactly,
    // stored checksum included.
    for (std::uint64_t p : {0u, 150u, 299u}) {
        auto view = opened->page(p);
        ASSERT_TRUE(view);
        EXPECT_EQ(std::memcmp(view->data(), good.data() + HEADER_SIZE + p * PAGE_SIZE, PAGE_SIZE), 0) << p;
    }

    // A set of pages to damage and the one the error must name, which is the lowest of the set
    // whatever order they are listed in: 280, 40 and 160 give 40.
    struct Case {
        std::vector<std::uint64_t> damaged;
        std::uint64_t named;
    };
    for (const Case& c : std::vector<Case>{{{299}, 299}, {{280, 40, 160}, 40}, {{0, 299}, 0}, {{17, 18}, 17}}) {
        auto bytes = good;
        for (std::uint64_t p : c.damaged) bytes[HEADER_SIZE + p * PAGE_SIZE + 100] ^= 0x10;
        // The order in which workers reach the damaged pages can differ from one open to the next,
        // so the same bytes are opened five times and must give the same answer.
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto r = open_with(bytes);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, CoreErrorKind::PageChecksumMismatch);
            EXPECT_EQ(r.error().id, c.named);
        }
    }
}

}  // namespace
}  // namespace pelmanor
