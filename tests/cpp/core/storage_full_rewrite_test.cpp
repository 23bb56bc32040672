// The full rewrite lays pages out from batches of records encoded on the pool and writes them while it
// goes. The file must be byte for byte the one that placing every record in turn with append_record and
// writing the pages at the end produces, whatever the batch and task sizes, and the record locations and
// current pages must be those of that sequential placement.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/bytes.h"
#include "core/storage/catalog.h"
#include "core/storage/checkpoint.h"
#include "core/storage/checkpoint_pages.h"
#include "core/storage/database.h"
#include "core/storage/file_io.h"
#include "core/storage/page_log.h"
#include "core/storage/page_manager.h"
#include "core/storage/records.h"
#include "core/storage/section_record.h"
#include "core/storage/snapshot.h"
#include "database_test_util.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using testing::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

// Restores the default batch sizes when a test ends.
struct BatchGuard {
    ~BatchGuard() { set_rewrite_batch_for_tests(0, 0); }
};

// Records of very different lengths, so that pages break at every kind of place: tiny ones, ones just
// under and over the compression threshold, compressible and incompressible ones near a page's size,
// full edges, compact edges, and holes in both id ranges.
void build_mixed_graph(Graph& g, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<NodeId> nodes;
    for (int i = 0; i < 1500; ++i) {
        std::vector<std::string> labels;
        for (int l = 0; l < static_cast<int>(rng() % 4); ++l) labels.push_back("L" + std::to_string(rng() % 6));
        PropertyValue::Map props;
        switch (rng() % 6) {
            case 0: break;
            case 1: props["i"] = PropertyValue(static_cast<std::int64_t>(rng())); break;
            case 2: props["s"] = PropertyValue(std::string(rng() % 40, 'a' + static_cast<char>(rng() % 26))); break;
            case 3: {
                // Incompressible text up to nearly a page.
                std::string s;
                const std::size_t n = rng() % 2 == 0 ? 9000 + rng() % 7000 : rng() % 300;
                for (std::size_t k = 0; k < n; ++k) s.push_back(static_cast<char>('!' + rng() % 90));
                props["blob"] = PropertyValue(std::move(s));
                break;
            }
            case 4: props["rep"] = PropertyValue(std::string(20000 + rng() % 20000, 'z')); break;
            default: props = testing::every_kind(i); break;
        }
        nodes.push_back(*g.create_node(labels, props));
    }
    std::vector<EdgeId> edges;
    for (int i = 0; i < 4000; ++i) {
        PropertyValue::Map props;
        if (rng() % 3 != 0) props["since"] = PropertyValue(static_cast<std::int64_t>(1990 + rng() % 30));
        if (rng() % 7 == 0) props["note"] = PropertyValue(std::string(rng() % 200, 'n'));
        edges.push_back(*g.create_edge(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()],
                                       rng() % 2 == 0 ? "KNOWS" : "LIKES", props));
    }
    for (int i = 0; i < 60; ++i) (void)g.detach_delete_node(nodes[rng() % nodes.size()]);
    for (int i = 0; i < 200; ++i) (void)g.delete_edge(edges[rng() % edges.size()]);
}

struct Reference {
    Bytes file;
    LocationMap nodes;
    LocationMap edges;
    std::optional<std::uint64_t> node_page;
    std::optional<std::uint64_t> edge_page;
};

// The file the full rewrite must produce: every record placed in turn, then the catalog and auxiliary
// pages, then one write of every page; the header fields not decided by the graph are taken from the
// file under test.
Reference sequential_rewrite(const Graph& g, const Bytes& aux, const std::string& path, const FileHeader& like) {
    Reference ref;
    auto pm = create_data_file(path);
    EXPECT_TRUE(pm);
    pm->continue_sequence(like.checkpoint_seq - 1);
    for (const auto& [id, n] : g.node_map()) {
        auto rec = encode_node_record(id, std::span(n.labels.data(), n.labels.size()), n.properties);
        EXPECT_TRUE(rec);
        ref.nodes[id] = *append_record(*pm, *rec, PageType::Node, ref.node_page);
    }
    for (const auto& [id, e] : g.full_edge_map()) {
        auto rec = encode_edge_record(id, e.edge_type, e.source, e.target, e.properties);
        EXPECT_TRUE(rec);
        ref.edges[id] = *append_record(*pm, *rec, PageType::Edge, ref.edge_page);
    }
    for (const auto& [id, e] : g.compact_edge_map()) {
        auto rec = encode_edge_record(id, e.edge_type, e.source, e.target, CompactProps{});
        EXPECT_TRUE(rec);
        ref.edges[id] = *append_record(*pm, *rec, PageType::Edge, ref.edge_page);
    }
    auto records = encode_catalog_records(GraphSnapshot::capture(g).catalog);
    EXPECT_TRUE(records);
    const std::uint64_t catalog = pm->allocate_page(PageType::Catalog);
    EXPECT_TRUE(fill_catalog_page(*pm->page_mut(catalog), *records));
    pm->header().catalog_page = catalog;
    pm->header().checkpoint_lsn = like.checkpoint_lsn;
    if (!aux.empty()) {
        const std::uint64_t a = pm->allocate_page(PageType::Aux);
        EXPECT_TRUE(pm->page_mut(a)->insert(SectionRecord::encode(aux)));
        pm->header().aux_page = a;
    }
    EXPECT_TRUE(write_pages_unlogged(*pm));
    ref.file = testing::read_file(path);
    return ref;
}

// The page that the next record of a type lands on when it is small enough to fit anywhere.
std::uint64_t page_of_next(Database& db, PageType type) {
    Graph& g = db.graph();
    if (type == PageType::Node) {
        const NodeId id = *g.create_node(std::vector<std::string>{}, {});
        EXPECT_TRUE(db.checkpoint());
        EXPECT_TRUE(db.read_locations());
        return db.node_locations().at(id).page;
    }
    EXPECT_TRUE(db.read_locations());
    const NodeId a = db.node_locations().begin()->first;
    const EdgeId id = *g.create_edge(a, a, "KNOWS", {});
    EXPECT_TRUE(db.checkpoint());
    EXPECT_TRUE(db.read_locations());
    return db.edge_locations().at(id).page;
}

TEST(FullRewrite, FileIsTheSequentialPlacementWhateverTheBatches) {
    BatchGuard guard;
    const Bytes aux = testing::random_bytes(300, 4);
    struct Sizes {
        std::size_t batch;
        std::size_t piece;
    };
    const Sizes sizes[] = {{1, 1}, {5, 3}, {700, 64}, {0, 0}};
    for (const Sizes& sz : sizes) {
        SCOPED_TRACE(fmt::format("batch {} piece {}", sz.batch, sz.piece));
        set_rewrite_batch_for_tests(sz.batch, sz.piece);
        ScratchDir dir;
        const std::string path = dir.file("graph.pmdb");
        auto opened = Database::open(path);
        ASSERT_TRUE(opened);
        Database& db = **opened;
        build_mixed_graph(db.graph(), 11);
        db.set_aux_bytes(aux);
        ASSERT_TRUE(db.checkpoint());
        const Bytes file = testing::read_file(path);
        auto header = FileHeader::read(std::span(file).first(HEADER_SIZE));
        ASSERT_TRUE(header);
        ASSERT_GT(header->page_count, 20u) << "the graph should fill many pages";

        Reference ref = sequential_rewrite(db.graph(), aux, dir.file("reference.pmdb"), *header);
        ASSERT_EQ(file.size(), ref.file.size());
        for (std::size_t off = 0; off < file.size(); off += PAGE_SIZE) {
            const std::size_t n = std::min(PAGE_SIZE, file.size() - off);
            ASSERT_TRUE(std::equal(file.begin() + off, file.begin() + off + n, ref.file.begin() + off))
                << "first difference in the " << (off == 0 ? "header page" : "page at offset") << " "
                << off;
        }
        ASSERT_TRUE(db.read_locations());
        EXPECT_TRUE(db.node_locations() == ref.nodes);
        EXPECT_TRUE(db.edge_locations() == ref.edges);
        // The manager kept after the rewrite serves what the file holds, the record pages from its mapping
        // of the file: only the catalog and auxiliary pages have buffers of their own.
        ASSERT_NE(db.page_manager(), nullptr);
        EXPECT_EQ(db.page_manager()->held_pages(), 2u);
        for (std::uint64_t p = 0; p < header->page_count; ++p) {
            const std::uint8_t* mem = db.page_manager()->page(p)->data();
            ASSERT_TRUE(std::equal(mem, mem + PAGE_SIZE, file.begin() + HEADER_SIZE + p * PAGE_SIZE)) << p;
        }
        // The last node and edge pages stay current for the next checkpoint, as after sequential placement.
        ASSERT_TRUE(ref.node_page && ref.edge_page);
        EXPECT_EQ(page_of_next(db, PageType::Node), *ref.node_page);
        EXPECT_EQ(page_of_next(db, PageType::Edge), *ref.edge_page);
    }
}

// A full rewrite keeps no locations; the first incremental checkpoint after it reads them from the pages.
// It must find every record where the loader of the file finds it, and the changes it writes (records
// changed, deleted and new, some of them large) must reopen as the graph that made them.
TEST(FullRewrite, LocationsReadBackServeTheNextCheckpoint) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    std::string expected;
    LocationMap loaded_nodes;
    LocationMap loaded_edges;
    {
        auto opened = Database::open(path);
        ASSERT_TRUE(opened);
        build_mixed_graph((*opened)->graph(), 5);
        ASSERT_TRUE((*opened)->checkpoint());
    }
    {
        auto reopened = Database::open(path);
        ASSERT_TRUE(reopened);
        ASSERT_TRUE((*reopened)->read_locations());
        loaded_nodes = (*reopened)->node_locations();
        loaded_edges = (*reopened)->edge_locations();
        ASSERT_GT(loaded_edges.size(), 1000u);
    }
    for (int ask_first = 0; ask_first < 2; ++ask_first) {
        SCOPED_TRACE(ask_first ? "locations asked for before the checkpoint" : "the checkpoint reads them");
        ScratchDir fresh;
        const std::string p = fresh.file("graph.pmdb");
        {
            auto opened = Database::open(p);
            ASSERT_TRUE(opened);
            Database& db = **opened;
            build_mixed_graph(db.graph(), 5);
            ASSERT_TRUE(db.checkpoint());
            if (ask_first) {
                ASSERT_TRUE(db.read_locations());
                EXPECT_TRUE(db.node_locations() == loaded_nodes);
                EXPECT_TRUE(db.edge_locations() == loaded_edges);
            }
            Graph& g = db.graph();
            std::mt19937 rng(17);
            auto nodes = g.node_ids();
            auto edges = g.edge_ids();
            std::sort(nodes.begin(), nodes.end());
            std::sort(edges.begin(), edges.end());
            for (int i = 0; i < 40; ++i) {
                (void)g.delete_edge(edges[rng() % edges.size()]);
                (void)g.set_node_properties(nodes[rng() % nodes.size()],
                                            {{"big", PropertyValue(std::string(5000 + rng() % 9000, 'q'))}});
                (void)g.set_edge_properties(edges[rng() % edges.size()], {{"w", PropertyValue(i)}});
                (void)g.create_edge(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], "LATE", {});
            }
            (void)g.detach_delete_node(nodes[rng() % nodes.size()]);
            ASSERT_TRUE(db.checkpoint());
            expected = testing::dump_graph(g);
        }
        auto reopened = Database::open(p);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(testing::dump_graph((*reopened)->graph()), expected);
    }
}

struct Rec {
    PageType type;
    std::uint64_t id;
    Bytes bytes;
};

// Node records, then edge records, of any length: many small ones, some as large as a page takes, and
// runs that fill a page to its last byte.
std::vector<Rec> random_records(std::mt19937& rng) {
    std::vector<Rec> recs;
    std::uint64_t id = 0;
    for (PageType type : {PageType::Node, PageType::Edge}) {
        std::size_t used = 0;  // of the page being filled, with slot entries
        const int count = 300 + static_cast<int>(rng() % 500);
        for (int i = 0; i < count; ++i) {
            std::size_t len;
            const std::size_t room = PAGE_SIZE - kPageHeaderSize - used;
            const unsigned pick = rng() % 10;
            if (pick == 0 && room > kSlotEntrySize) {
                len = room - kSlotEntrySize;  // exactly fills the page
            } else if (pick == 1 && room > kSlotEntrySize + 1) {
                len = room - kSlotEntrySize + 1;  // one byte too many: a new page
            } else if (pick == 2) {
                len = kMaxRecordSize - rng() % 3;
            } else {
                len = 1 + rng() % 120;
            }
            len = std::clamp<std::size_t>(len, 1, kMaxRecordSize);
            used = used + len + kSlotEntrySize > PAGE_SIZE - kPageHeaderSize ? len + kSlotEntrySize
                                                                           : used + len + kSlotEntrySize;
            Bytes b(len);
            for (auto& c : b) c = static_cast<std::uint8_t>(rng());
            // Now and then an id comes twice: the later location wins.
            const std::uint64_t rid = rng() % 50 == 0 && id > 0 ? id - 1 - rng() % id : id++;
            recs.push_back({type, rid, std::move(b)});
        }
    }
    return recs;
}

struct Placed {
    LocationMap locs[2];                   // node, edge
    std::optional<std::uint64_t> last[2];  // the current node and edge page left behind
    RecordPageSummary summary;             // what the writer noted of each page (batched side only)
};

// Every record placed in turn with append_record into a manager that holds every page.
Placed place_one_by_one(PageManager& pm, const std::vector<Rec>& recs) {
    Placed out;
    for (const Rec& r : recs) {
        const int t = r.type == PageType::Node ? 0 : 1;
        auto loc = append_record(pm, r.bytes, r.type, out.last[t]);
        EXPECT_TRUE(loc);
        if (loc) out.locs[t][r.id] = *loc;
    }
    return out;
}

// The records placed through the full rewrite's writer, cut into batches and pieces at random; the
// manager holds none of the pages, which are written as they fill.
Placed place_in_batches(PageManager& pm, const std::vector<Rec>& recs, std::mt19937& rng) {
    Placed out;
    RecordPageWriter writer(pm, &out.summary);
    std::size_t i = 0;
    while (i < recs.size()) {
        const PageType type = recs[i].type;
        const int t = type == PageType::Node ? 0 : 1;
        std::vector<EncodedPiece> pieces(1 + rng() % 4);
        for (EncodedPiece& piece : pieces) {
            const std::size_t take = rng() % 40;
            for (std::size_t k = 0; k < take && i < recs.size() && recs[i].type == type; ++k, ++i) {
                std::memcpy(piece.room(recs[i].bytes.size()), recs[i].bytes.data(), recs[i].bytes.size());
                piece.size += recs[i].bytes.size();
                piece.ends.push_back(static_cast<std::uint32_t>(piece.size));
                piece.ids.push_back(recs[i].id);
            }
        }
        EXPECT_TRUE(writer.place(pieces, type, &out.locs[t]));
    }
    EXPECT_TRUE(writer.finish());
    // The pages in flight at any time are a few runs, whatever the number of pages.
    EXPECT_LE(writer.buffers_made(), PageRunWriter::kBuffers);
    out.last[0] = writer.last_page(PageType::Node);
    out.last[1] = writer.last_page(PageType::Edge);
    return out;
}

// The records placed both ways into two new files of one folder, both written without a page log.
struct BothWays {
    ScratchDir dir;
    std::optional<PageManager> ref_pm;  // one by one
    std::optional<PageManager> pm;      // in batches
    Placed ref;
    Placed got;

    // `refuse_direct`: the first write of the batched side fails with EINVAL, as from a file system that
    // takes no direct writes.
    BothWays(const std::vector<Rec>& recs, std::mt19937& rng, bool refuse_direct = false) {
        auto r = create_data_file(dir.file("ref.pmdb"));
        auto b = create_data_file(dir.file("batched.pmdb"));
        EXPECT_TRUE(r && b);
        if (!r || !b) return;
        ref_pm.emplace(std::move(*r));
        pm.emplace(std::move(*b));
        ref = place_one_by_one(*ref_pm, recs);
        EXPECT_TRUE(write_pages_unlogged(*ref_pm));
        if (refuse_direct) fault::fail_nth(fault::Op::Write, 1, EINVAL);
        got = place_in_batches(*pm, recs, rng);
        if (refuse_direct) {
            // Refused once, the runs go through the page cache instead: the refused run is written again.
            EXPECT_GT(fault::count(fault::Op::Write), 1u);
            fault::clear();
        }
        EXPECT_TRUE(write_pages_unlogged(*pm));
    }
    Bytes ref_file() const { return testing::read_file(dir.file("ref.pmdb")); }
    Bytes file() const { return testing::read_file(dir.file("batched.pmdb")); }
};

// The page layout alone, on records of any length, cut into batches and pieces at random. Pages,
// locations and current pages must be those of placing the records one by one.
TEST(FullRewrite, PageLayoutMatchesOneByOnePlacement) {
    std::mt19937 rng(17);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        BothWays both(random_records(rng), rng);
        ASSERT_TRUE(both.pm);
        const Placed& ref = both.ref;
        const Placed& got = both.got;
        EXPECT_EQ(both.file(), both.ref_file());
        EXPECT_TRUE(got.locs[0] == ref.locs[0]);
        EXPECT_TRUE(got.locs[1] == ref.locs[1]);
        EXPECT_EQ(got.last[0], ref.last[0]);
        EXPECT_EQ(got.last[1], ref.last[1]);
        // The writer's notes of each page are what the page holds: its room (free space less a slot
        // entry) under its type, and a span of ids holding every record on it.
        const PageManager& pm = *both.ref_pm;
        for (std::uint64_t p = 0; p < pm.num_pages(); ++p) {
            const PageView page = *pm.page(p);
            const int t = page.type_byte() == static_cast<std::uint8_t>(PageType::Node)   ? 0
                          : page.type_byte() == static_cast<std::uint8_t>(PageType::Edge) ? 1
                                                                                          : -1;
            if (t < 0) continue;
            const auto& rooms = t == 0 ? got.summary.node_room : got.summary.edge_room;
            ASSERT_LT(p, rooms.size());
            EXPECT_EQ(rooms[p], static_cast<std::int32_t>(page.free_space()) - static_cast<std::int32_t>(kSlotEntrySize))
                << "page " << p;
            const auto& others = t == 0 ? got.summary.edge_room : got.summary.node_room;
            if (p < others.size()) {
                EXPECT_EQ(others[p], -1) << "page " << p;
            }
        }
        for (int t = 0; t < 2; ++t) {
            for (const auto& [id, loc] : ref.locs[t]) EXPECT_TRUE(got.summary.spans.holds(loc.page, id)) << id;
        }
    }
}

// A file system that refuses the direct writes the rewrite tries first gets the same file through the
// page cache.
TEST(FullRewrite, RefusedDirectWritesFallBackToThePageCache) {
    {
        ScratchDir probe;
        auto pm = create_data_file(probe.file("probe.pmdb"));
        ASSERT_TRUE(pm);
        if (!pm->set_direct_writes(true)) GTEST_SKIP() << "this file system offers no direct writes";
    }
    std::mt19937 rng(41);
    BothWays both(random_records(rng), rng, /*refuse_direct=*/true);
    ASSERT_TRUE(both.pm);
    EXPECT_EQ(both.file(), both.ref_file());
    EXPECT_TRUE(both.got.locs[0] == both.ref.locs[0]);
    EXPECT_TRUE(both.got.locs[1] == both.ref.locs[1]);
}

// The same incremental change applied to both managers: records deleted here and there (pages emptied
// become free, others get holes), then new records placed first fit, then the pages written through the
// page log.
void change_and_write(PageManager& pm, Placed& placed, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (int t = 0; t < 2; ++t) {
        std::vector<std::uint64_t> ids;
        for (const auto& [id, loc] : placed.locs[t]) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        for (std::uint64_t id : ids) {
            if (rng() % 4 != 0) continue;
            const RecordLocation loc = placed.locs[t].at(id);
            placed.locs[t].erase(id);
            ASSERT_TRUE(tombstone_location(pm, loc, placed.last[0], placed.last[1]));
        }
    }
    for (int t = 0; t < 2; ++t) {
        PlacementHint hint;
        const PageType type = t == 0 ? PageType::Node : PageType::Edge;
        for (int i = 0; i < 200; ++i) {
            const std::size_t len = rng() % 8 == 0 ? 2000 + rng() % 6000 : 1 + rng() % 150;
            Bytes rec(len);
            for (auto& c : rec) c = static_cast<std::uint8_t>(rng());
            auto loc = place_record(pm, rec, type, placed.last[t], &hint);
            ASSERT_TRUE(loc);
            placed.locs[t][1'000'000 + static_cast<std::uint64_t>(i)] = *loc;
        }
    }
    ASSERT_TRUE(write_pages_via_page_log(pm));
}

// Every page the manager serves is the page in the file.
void expect_pages_as_on_disk(const PageManager& pm, const Bytes& file) {
    ASSERT_EQ(file.size(), HEADER_SIZE + pm.num_pages() * PAGE_SIZE);
    for (std::uint64_t p = 0; p < pm.num_pages(); ++p) {
        auto page = pm.page(p);
        ASSERT_TRUE(page);
        ASSERT_TRUE(std::equal(page->data(), page->data() + PAGE_SIZE, file.begin() + HEADER_SIZE + p * PAGE_SIZE))
            << p;
    }
}

// After the full rewrite the manager serves the pages it dropped from its mapping of the file written.
// An incremental checkpoint on it must read and write exactly what one on a manager that held every
// page does.
TEST(FullRewrite, CheckpointAfterPagesWereDroppedWritesTheSameBytes) {
    std::mt19937 rng(29);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        BothWays both(random_records(rng), rng);
        ASSERT_TRUE(both.pm);
        auto& ref_pm = both.ref_pm;
        auto& pm = both.pm;
        // Written but not yet mapped, a page cannot be read.
        ASSERT_GT(pm->num_pages(), 2u);
        EXPECT_FALSE(pm->page(0));
        EXPECT_FALSE(pm->page_mut(pm->num_pages() - 1));
        ASSERT_TRUE(pm->map_written_pages());
        EXPECT_EQ(pm->held_pages(), 0u);
        EXPECT_FALSE(pm->map_written_pages()) << "a second mapping would leave pages pointing at the first";

        // Served from the mapping, every page is the page written.
        expect_pages_as_on_disk(*pm, both.file());

        const std::uint32_t seed = rng();
        change_and_write(*ref_pm, both.ref, seed);
        change_and_write(*pm, both.got, seed);
        EXPECT_EQ(both.file(), both.ref_file());
        EXPECT_TRUE(both.got.locs[0] == both.ref.locs[0]);
        EXPECT_TRUE(both.got.locs[1] == both.ref.locs[1]);
        // Only the pages the change wrote got buffers of their own.
        EXPECT_GT(pm->held_pages(), 0u);
        EXPECT_LT(pm->held_pages(), pm->num_pages());
        // A page copied for writing lets its mapped bytes go; the others are still read from the mapping.
        expect_pages_as_on_disk(*pm, both.file());
    }
}

}  // namespace
}  // namespace pelmanor
