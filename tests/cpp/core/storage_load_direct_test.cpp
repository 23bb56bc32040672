// The direct load (pages decoded on the pool straight into the graph's maps) against the general load
// (records decoded into lists, then the graph rebuilt from them): on every file the direct load takes,
// both must build the same graph, adjacency order included; files of any other shape must be left to
// the general load.

#include <gtest/gtest.h>

#include <cstring>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/storage/bytes.h"
#include "core/storage/database.h"
#include "core/storage/load.h"
#include "core/storage/page_log.h"
#include "core/storage/records.h"

namespace pelmanor {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path dir;
    TempDir() {
        dir = fs::temp_directory_path() / ("pelmanor_load_direct_" + std::to_string(::getpid()) + "_" +
                                           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~TempDir() { fs::remove_all(dir); }
    std::string file(const char* name) const { return (dir / name).string(); }
};

// Everything a loaded graph holds, in a form that compares: adjacency lists in their order, sets sorted.
struct Contents {
    std::map<NodeId, std::pair<std::vector<InternId>, CompactProps>> nodes;
    std::map<EdgeId, std::tuple<CompactProps, NodeId, NodeId, InternId>> full;
    std::map<EdgeId, std::vector<std::uint32_t>> compact;
    std::map<std::uint64_t, std::vector<std::uint64_t>> labels, types;
    std::vector<std::vector<std::uint32_t>> out, in;
    std::map<std::uint64_t, RecordLocation> node_locs, edge_locs;
    std::vector<InternId> keys;
    // Property index name -> its entries: (kind of key, key as text, ids) in key order.
    std::map<std::string, std::vector<std::tuple<std::size_t, std::string, std::vector<std::uint64_t>>>> indexes;
    std::uint64_t memory = 0, next_node = 0, next_edge = 0;
    bool schema_changed = false;

    bool operator==(const Contents&) const = default;
};

std::vector<std::uint32_t> flatten(std::span<const AdjacencyEntry> list) {
    std::vector<std::uint32_t> v;
    for (const AdjacencyEntry& e : list) v.insert(v.end(), {e.edge, e.neighbor, e.edge_type});
    return v;
}

Contents contents(const RebuiltGraph& r) {
    const Graph& g = r.graph;
    Contents c;
    for (const auto& [id, n] : g.node_map()) c.nodes[id] = {{n.labels.begin(), n.labels.end()}, n.properties};
    for (const auto& [id, e] : g.full_edge_map()) c.full[id] = {e.properties, e.source, e.target, e.edge_type};
    for (const auto& [id, e] : g.compact_edge_map()) c.compact[id] = {e.source, e.target, e.edge_type};
    const auto sets = [](const IdIndex& index, auto& into) {
        for (const auto& [key, ids] : index) {
            auto& v = into[key];
            v.assign(ids.begin(), ids.end());
            std::sort(v.begin(), v.end());
        }
    };
    sets(g.label_index(), c.labels);
    sets(g.edge_type_index(), c.types);
    for (NodeId n = 0; n < g.next_node_id(); ++n) {
        c.out.push_back(flatten(g.out_adjacency(n)));
        c.in.push_back(flatten(g.in_adjacency(n)));
    }
    for (const auto& [id, loc] : r.node_locations) c.node_locs[id] = loc;
    for (const auto& [id, loc] : r.edge_locations) c.edge_locs[id] = loc;
    c.keys.assign(g.property_key_registry().ids().begin(), g.property_key_registry().ids().end());
    std::sort(c.keys.begin(), c.keys.end());
    for (const auto& [name, pair] : g.property_indexes().names()) {
        auto& entries = c.indexes[name];
        for (auto& [key, ids] : g.property_indexes().find_by_name(name)->entries.snapshot()) {
            const std::string text = std::visit(
                [](const auto& v) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                        return v;
                    } else {
                        return std::to_string(v);
                    }
                },
                key.v);
            entries.emplace_back(key.v.index(), text, std::move(ids));
        }
    }
    c.memory = g.estimated_memory();
    c.next_node = g.next_node_id();
    c.next_edge = g.next_edge_id();
    c.schema_changed = g.schema_changed();
    return c;
}

// The general load of an open page manager: the page walk, the decode into lists, the rebuild.
CoreResult<RebuiltGraph> general_load(const PageManager& pm, CatalogContents catalog) {
    std::vector<RawRecord> raw_nodes, raw_edges;
    for (std::uint64_t p = 0; p < pm.num_pages(); ++p) {
        const PageView view = *pm.page(p);
        const bool node = view.type_byte() == static_cast<std::uint8_t>(PageType::Node);
        if (!node && view.type_byte() != static_cast<std::uint8_t>(PageType::Edge)) continue;
        for (std::uint16_t s = 0; s < view.slot_count(); ++s) {
            if (view.slot(s)->tombstoned()) continue;
            (node ? raw_nodes : raw_edges).push_back({p, s, *view.read(s)});
        }
    }
    auto nodes = decode_node_records_parallel(raw_nodes);
    if (!nodes) return core_fail(std::move(nodes.error()));
    auto edges = decode_edge_records_parallel(raw_edges);
    if (!edges) return core_fail(std::move(edges.error()));
    return rebuild_graph_from_sections(std::move(*nodes), std::move(*edges), std::move(catalog));
}

struct Opened {
    PageManager pm;
    CatalogContents catalog;
};

Opened open_file(const std::string& path) {
    auto pm = PageManager::open(path);
    EXPECT_TRUE(pm) << pm.error().message();
    auto catalog = read_catalog_page(*pm->page(pm->header().catalog_page));
    EXPECT_TRUE(catalog) << catalog.error().message();
    return {std::move(*pm), std::move(*catalog)};
}

// Loads the file directly with the pool at full width, with one worker and with three (the blocks of
// edge pages differ); each load must give `expected`, and passes `also` for checks of its own.
void expect_direct_loads(const Opened& f, const Contents& expected,
                         const std::function<void(const RebuiltGraph&)>& also = {}) {
    for (int workers : {0, 1, 3}) {
        SCOPED_TRACE(workers);
        std::optional<tbb::global_control> limit;
        if (workers > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, workers);
        auto direct = rebuild_graph_direct(f.pm, f.catalog);
        ASSERT_TRUE(direct.has_value()) << "a checkpointed file must load directly";
        ASSERT_TRUE(*direct) << (*direct).error().message();
        EXPECT_TRUE(contents(**direct) == expected);
        if (also) also(**direct);
    }
}

// The direct load gives the file up to the general load, at full width and with one worker.
void expect_direct_load_refuses(const Opened& f) {
    for (int workers : {0, 1}) {
        SCOPED_TRACE(workers);
        std::optional<tbb::global_control> limit;
        if (workers > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, workers);
        EXPECT_FALSE(rebuild_graph_direct(f.pm, f.catalog).has_value());
    }
}

PropertyValue::Map props_for(std::mt19937_64& rng) {
    PropertyValue::Map p;
    switch (rng() % 4) {
        case 0: break;  // a compact edge, or a node without properties
        case 1: p["since"] = PropertyValue(static_cast<std::int64_t>(rng() % 100)); break;
        case 2:
            p["name"] = PropertyValue("n" + std::to_string(rng()));
            p["score"] = PropertyValue(static_cast<double>(rng() % 1000) / 8.0);
            break;
        default:  // long enough to be stored compressed
            p["text"] = PropertyValue(std::string(200 + rng() % 300, static_cast<char>('a' + rng() % 26)));
            break;
    }
    return p;
}

// A graph grown and changed over several checkpoints: deleted nodes and edges leave tombstones and gaps
// in the ids, changed records move to later pages (so page order is not id order), and the adjacency
// spreads over many blocks of edge pages.
const std::vector<std::string> kFewTypes = {"KNOWS", "LIVES_IN", "LIKES"};

void grow(Database& db, std::mt19937_64& rng, int rounds, const std::vector<std::string>& types = kFewTypes) {
    const std::vector<std::vector<std::string>> label_sets = {{"Person"}, {"Person", "Admin"}, {}, {"City"}};
    for (int round = 0; round < rounds; ++round) {
        Graph& g = db.graph();
        for (int i = 0; i < 1500; ++i) {
            ASSERT_TRUE(g.create_node(label_sets[rng() % label_sets.size()], props_for(rng)));
        }
        const std::vector<NodeId> ids = g.node_ids();
        for (int i = 0; i < 9000; ++i) {
            const NodeId s = ids[rng() % ids.size()];
            const NodeId t = rng() % 17 == 0 ? s : ids[rng() % ids.size()];  // some self-loops
            ASSERT_TRUE(g.create_edge(s, t, types[rng() % types.size()], props_for(rng)));
        }
        if (round > 0) {
            for (int i = 0; i < 300; ++i) (void)g.detach_delete_node(ids[rng() % ids.size()]);
            for (int i = 0; i < 600; ++i) (void)g.delete_edge(rng() % g.next_edge_id());
            for (int i = 0; i < 500; ++i) {
                (void)g.set_edge_properties(rng() % g.next_edge_id(), {{"w", PropertyValue(std::int64_t{7})}});
                (void)g.set_node_properties(ids[rng() % ids.size()], {{"seen", PropertyValue(true)}});
            }
        }
        ASSERT_TRUE(db.checkpoint());
    }
}

// With a few edge types the load keeps each type's members as a bitmap, with many as lists of ids, and
// with one type takes the bitmap of every stored edge id as its members; all must give the sets the
// general load gives.
TEST(LoadDirect, BuildsTheGraphTheGeneralLoadBuilds) {
    std::vector<std::string> many_types;
    for (int i = 0; i < 12; ++i) many_types.push_back("T" + std::to_string(i));
    const std::vector<std::string>& few_types = kFewTypes;
    const std::vector<std::string> one_type = {"KNOWS"};
    for (const std::vector<std::string>* types : {&one_type, &few_types, &std::as_const(many_types)}) {
        SCOPED_TRACE(types->size());
        TempDir tmp;
        const std::string path = tmp.file("g.pmdb");
        std::mt19937_64 rng(11);
        {
            auto db = Database::open(path);
            ASSERT_TRUE(db);
            ASSERT_TRUE((*db)->graph().create_index("by_name", "Person", "name"));
            ASSERT_TRUE((*db)->graph().create_index("by_since", "Person", "since"));
            ASSERT_TRUE((*db)->graph().create_index("by_city_score", "City", "score"));
            const std::vector<std::string> both{"name", "score"};
            ASSERT_TRUE((*db)->graph().create_composite_index("by_name_n", "Person", both, false));
            grow(**db, rng, 3, *types);
            if (HasFatalFailure()) return;
        }
        Opened f = open_file(path);
        auto general = general_load(f.pm, f.catalog);
        ASSERT_TRUE(general) << general.error().message();
        const Contents expected = contents(*general);
        ASSERT_GT(expected.full.size(), 1000u);
        ASSERT_GT(expected.compact.size(), 1000u);
        ASSERT_EQ(expected.types.size(), types->size());

        expect_direct_loads(f, expected, [](const RebuiltGraph& direct) {
            EXPECT_TRUE(direct.graph.property_indexes().find_by_name("by_name") != nullptr);
            EXPECT_EQ(direct.graph.property_indexes().size(), 4u);
        });
        // Each load gave the mapped pages back to the system as it went (the later loads above read them
        // again); a page read once more is still the file's page, checksum and all.
        f.pm.release_mapped_pages(0, f.pm.num_pages());
        for (std::uint64_t p = 0; p < f.pm.num_pages(); ++p) {
            const PageView page = *f.pm.page(p);
            ASSERT_EQ(page.stored_checksum(), page_checksum(page.data())) << "page " << p;
        }
        // A page's header read from the file (pages in the mapping) or from its own buffer (a page copied for
        // writing, here with a changed header) is the header the page shows.
        ASSERT_TRUE(f.pm.page_mut(0));
        (*f.pm.page_mut(0)).mutable_data()[9] ^= 1;
        for (std::uint64_t p = 0; p < f.pm.num_pages(); ++p) {
            std::uint8_t header[kPageHeaderSize];
            ASSERT_TRUE(f.pm.read_page_header(p, header)) << "page " << p;
            ASSERT_EQ(std::memcmp(header, f.pm.page(p)->data(), kPageHeaderSize), 0) << "page " << p;
        }
        EXPECT_FALSE(f.pm.read_page_header(f.pm.num_pages(), nullptr));
    }
}

// The records of a graph, by id.
Contents records_of(const Graph& g) {
    Contents c;
    for (const auto& [id, n] : g.node_map()) c.nodes[id] = {{n.labels.begin(), n.labels.end()}, n.properties};
    for (const auto& [id, e] : g.full_edge_map()) c.full[id] = {e.properties, e.source, e.target, e.edge_type};
    for (const auto& [id, e] : g.compact_edge_map()) c.compact[id] = {e.source, e.target, e.edge_type};
    return c;
}

// An open leaves the record locations in the file; the first use reads them from the pages, and they must
// be the general load's. The checkpoints that follow must then tombstone and place records as before.
TEST(LoadDirect, LocationsReadOnFirstUseAreTheLoadersOwn) {
    TempDir tmp;
    const std::string path = tmp.file("g.pmdb");
    std::mt19937_64 rng(23);
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db);
        grow(**db, rng, 2);  // deletes and updates leave tombstones and moved records behind
        if (HasFatalFailure()) return;
    }
    std::map<std::uint64_t, RecordLocation> node_locs, edge_locs;
    {
        Opened f = open_file(path);
        auto general = general_load(f.pm, f.catalog);
        ASSERT_TRUE(general) << general.error().message();
        for (const auto& [id, loc] : general->node_locations) node_locs[id] = loc;
        for (const auto& [id, loc] : general->edge_locations) edge_locs[id] = loc;
    }
    ASSERT_GT(edge_locs.size(), 10000u);
    Contents after_edits;
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db);
        std::map<std::uint64_t, RecordLocation> read_nodes, read_edges;
        ASSERT_TRUE((*db)->read_locations());
        for (const auto& [id, loc] : (*db)->node_locations()) read_nodes[id] = loc;
        for (const auto& [id, loc] : (*db)->edge_locations()) read_edges[id] = loc;
        EXPECT_EQ(read_nodes, node_locs);
        EXPECT_EQ(read_edges, edge_locs);
        // Edits and an incremental checkpoint over the locations read back, twice.
        grow(**db, rng, 2);
        if (HasFatalFailure()) return;
    }
    {
        // Edits straight after an open, whose checkpoint reads the locations itself.
        auto db = Database::open(path);
        ASSERT_TRUE(db);
        Graph& g = (*db)->graph();
        for (EdgeId e = 0; e < g.next_edge_id(); e += 7) (void)g.delete_edge(e);
        for (NodeId n = 0; n < g.next_node_id(); n += 5) (void)g.set_node_properties(n, {{"k", PropertyValue(true)}});
        ASSERT_TRUE((*db)->checkpoint());
        after_edits = records_of(g);
    }
    Opened f = open_file(path);
    auto reloaded = general_load(f.pm, f.catalog);
    ASSERT_TRUE(reloaded) << reloaded.error().message();
    // The graph written by the last checkpoint is the graph that was in memory.
    EXPECT_TRUE(records_of(reloaded->graph) == after_edits);
}

// The adjacency is filled in its final array by ranges of 4096 node ids, each range's entries then put in
// node order: shapes that stress that step must still give the general load's lists, order included.
// Edges made in order of their source leave each range of the outgoing side in order already (it is
// left as it is); a hub puts most entries of a direction in one range, which the pool then orders in
// stretches (so do the large ranges of these small graphs); ranges with no node or no edge at all
// (deleted ids) must come out empty; self-loops and parallel edges put one edge twice in a list.
TEST(LoadDirect, AdjacencyOfEveryShapeMatchesTheGeneralLoad) {
    using Build = std::function<void(Graph&, std::mt19937_64&)>;
    const std::vector<std::string> types = {"A", "B", "C", "D"};
    const auto nodes = [](Graph& g, int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{"N"}, {}));
    };
    // Edges with and without properties are stored apart; `plain` makes one without.
    const auto edge = [&](Graph& g, std::mt19937_64& rng, NodeId s, NodeId t, bool plain = false) {
        PropertyValue::Map props;
        if (!plain && rng() % 3 == 0) props["w"] = PropertyValue(static_cast<std::int64_t>(rng() % 50));
        ASSERT_TRUE(g.create_edge(s, t, types[rng() % types.size()], std::move(props)));
    };
    const std::vector<std::pair<const char*, Build>> cases = {
        {"edges in order of their source",
         [&](Graph& g, std::mt19937_64& rng) {
             nodes(g, 9000);
             for (NodeId s = 0; s < 9000; ++s) {
                 for (std::uint64_t k = rng() % 7; k > 0; --k) edge(g, rng, s, rng() % 9000, true);
             }
         }},
        // Two runs of pages each in order of the source: every range of ids rises twice, the second rise
        // starting exactly halfway (where a large range split in 2, 4 or 8 stretches cuts it).
        {"edges in order of their source, twice",
         [&](Graph& g, std::mt19937_64& rng) {
             nodes(g, 8192);
             for (int run = 0; run < 2; ++run) {
                 for (NodeId s = 0; s < 8192; ++s) {
                     for (int k = 0; k < 2; ++k) edge(g, rng, s, rng() % 8192, true);
                 }
             }
         }},
        {"a hub with self-loops and parallel edges",
         [&](Graph& g, std::mt19937_64& rng) {
             nodes(g, 9000);
             const NodeId hub = 5000;
             for (int i = 0; i < 20000; ++i) {
                 const NodeId other = rng() % 9000;
                 switch (rng() % 4) {
                     case 0: edge(g, rng, hub, other); break;
                     case 1: edge(g, rng, other, hub); break;
                     case 2: edge(g, rng, hub, hub); break;
                     default:
                         edge(g, rng, other, (other * 7) % 9000);
                         edge(g, rng, other, (other * 7) % 9000);
                 }
             }
         }},
        {"deleted ranges of ids",
         [&](Graph& g, std::mt19937_64& rng) {
             nodes(g, 13000);
             for (int i = 0; i < 30000; ++i) edge(g, rng, rng() % 13000, rng() % 13000);
             for (NodeId n = 0; n < 4500; ++n) ASSERT_TRUE(g.detach_delete_node(n));
             for (NodeId n = 8192; n < 12288; ++n) ASSERT_TRUE(g.detach_delete_node(n));
             for (int i = 0; i < 2000; ++i) (void)g.delete_edge(rng() % g.next_edge_id());
         }},
    };
    for (const auto& [what, build] : cases) {
        SCOPED_TRACE(what);
        TempDir tmp;
        const std::string path = tmp.file("g.pmdb");
        std::mt19937_64 rng(5);
        {
            auto db = Database::open(path);
            ASSERT_TRUE(db);
            build((*db)->graph(), rng);
            if (HasFatalFailure()) return;
            ASSERT_TRUE((*db)->checkpoint());
        }
        Opened f = open_file(path);
        auto general = general_load(f.pm, f.catalog);
        ASSERT_TRUE(general) << general.error().message();
        const Contents expected = contents(*general);
        expect_direct_loads(f, expected);
    }
}

// The property-key registry a load builds holds exactly the keys some stored block has, read by the
// block's own lookup: keys of one and two bytes, blocks of one entry and of many, values of every width
// before a key, and a name that is interned but in no block.
TEST(LoadDirect, RegistersExactlyTheKeysOfTheStoredBlocks) {
    TempDir tmp;
    const std::string path = tmp.file("g.pmdb");
    std::mt19937_64 rng(21);
    const auto value = [&]() -> PropertyValue {
        switch (rng() % 5) {
            case 0: return PropertyValue(static_cast<std::int64_t>(rng()));
            case 1: return PropertyValue("text" + std::string(rng() % 40, 'x'));
            case 2: return PropertyValue(PropertyValue::List{PropertyValue(1.5), PropertyValue("a")});
            case 3: return PropertyValue(true);
            default: return PropertyValue(static_cast<double>(rng() % 100));
        }
    };
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db);
        Graph& g = (*db)->graph();
        ASSERT_TRUE(g.create_index("unused_key_index", "Person", "never_stored"));
        std::vector<NodeId> nodes;
        for (int i = 0; i < 3000; ++i) {
            PropertyValue::Map props;
            for (int k = 0, n = static_cast<int>(rng() % 5); k < n; ++k) props["k" + std::to_string(rng() % 300)] = value();
            nodes.push_back(*g.create_node(std::vector<std::string>{"Person"}, props));
        }
        for (int i = 0; i < 6000; ++i) {
            PropertyValue::Map props;
            for (int k = 0, n = static_cast<int>(rng() % 3); k < n; ++k) props["e" + std::to_string(rng() % 200)] = value();
            ASSERT_TRUE(g.create_edge(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], "R", props));
        }
        ASSERT_GT(g.interner().len(), 256u);  // two-byte keys among them
        ASSERT_TRUE((*db)->checkpoint());
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().message();
    const Graph& g = (*db)->graph();
    std::vector<bool> stored(g.interner().len(), false);
    for (InternId k = 0; k < stored.size(); ++k) {
        for (const auto& [id, n] : g.node_map()) stored[k] = stored[k] || n.properties.contains(k);
        for (const auto& [id, e] : g.full_edge_map()) stored[k] = stored[k] || e.properties.contains(k);
    }
    std::size_t registered = 0;
    for (InternId k = 0; k < stored.size(); ++k) {
        EXPECT_EQ(g.property_key_registry().contains(k), stored[k]) << g.interner().name(k);
        registered += stored[k] ? 1 : 0;
    }
    EXPECT_EQ(g.property_key_registry().ids().size(), registered);
    EXPECT_GT(registered, 400u);
    EXPECT_FALSE(g.property_key_registry().contains(*g.interner().lookup("never_stored")));
}

// A page appended by hand holding the given records, written through the page log like a checkpoint.
void append_records(const std::string& path, PageType type, const std::vector<std::vector<std::uint8_t>>& records) {
    auto pm = PageManager::open(path);
    ASSERT_TRUE(pm) << pm.error().message();
    const std::uint64_t p = pm->allocate_page(type);
    auto page = pm->page_mut(p);
    ASSERT_TRUE(page);
    for (const auto& r : records) ASSERT_TRUE(page->insert(r));
    ASSERT_TRUE(write_pages_via_page_log(*pm));
}

// Files no checkpoint writes go the general way, and still load right there.
TEST(LoadDirect, LeavesOtherShapesToTheGeneralLoad) {
    struct Case {
        const char* what;
        PageType type;
        std::vector<std::uint8_t> record;
        // What the loaded graph shows of the record.
        std::function<void(const Graph&)> check;
    };
    const std::vector<InternId> no_labels;
    const std::vector<Case> cases = {
        {"a later record of node 1 replacing the first", PageType::Node,
         *encode_node_record(1, std::vector<InternId>{0}, CompactProps{}),
         [](const Graph& g) {
             EXPECT_EQ((*g.node(1))->labels.size(), 1u);
             EXPECT_EQ(g.node_count(), 3u);
         }},
        {"a later record of edge 0 replacing the first", PageType::Edge,
         *encode_edge_record(0, 1, 2, 0, CompactProps{}),
         [](const Graph& g) {
             EXPECT_EQ((*g.edge(0))->source, 2u);
             EXPECT_EQ(g.edge_count(), 1u);
             ASSERT_EQ(g.out_adjacency(2).size(), 1u);
         }},
        {"a node id past the stored counter", PageType::Node,
         *encode_node_record(40, no_labels, CompactProps{}),
         [](const Graph& g) {
             EXPECT_TRUE(g.has_node(40));
             EXPECT_EQ(g.next_node_id(), 41u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string path = tmp.file("g.pmdb");
        {
            auto db = Database::open(path);
            ASSERT_TRUE(db);
            Graph& g = (*db)->graph();
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{"L"}, {}));
            ASSERT_TRUE(g.create_edge(0, 1, "T", {}));
            ASSERT_TRUE((*db)->checkpoint());
        }
        append_records(path, c.type, {c.record});
        if (HasFatalFailure()) return;
        {
            Opened f = open_file(path);
            EXPECT_FALSE(rebuild_graph_direct(f.pm, f.catalog).has_value());
        }
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message();
        c.check((*db)->graph());
    }
}

// A file of 80 nodes and 80 edges (with a property each) whose nodes 3 and 70 and edges 1, 5 and 70 were
// deleted before the checkpoint: those ids are below the counters and free, so hand-made records of them
// reach every pass of the direct load. `type` and `key` are the ids of the edge type and property key.
struct FreedIds {
    TempDir tmp;
    std::string path = tmp.file("g.pmdb");
    InternId type = 0;
    InternId key = 0;
};

void make_freed_ids(FreedIds& f) {
    auto db = Database::open(f.path);
    ASSERT_TRUE(db);
    Graph& g = (*db)->graph();
    for (int i = 0; i < 80; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{"L"}, {}));
    for (NodeId i = 0; i < 80; ++i) ASSERT_TRUE(g.create_edge(i, (i * 7 + 1) % 80, "T", {{"w", PropertyValue(1)}}));
    for (EdgeId e : {1, 5, 70}) ASSERT_TRUE(g.delete_edge(e));
    for (NodeId n : {3, 70}) ASSERT_TRUE(g.detach_delete_node(n));
    f.type = *g.interner().lookup("T");
    f.key = *g.interner().lookup("w");
    ASSERT_TRUE((*db)->checkpoint());
}

// The decode pass reads each node and edge archive in place (root, the lists' references and lengths) and
// checks the property block where it is stored. An archive damaged in any of those ways must make the
// direct load give the file up, and the open must then fail with the general load's own error for it; the
// same records undamaged load directly as the general load does, so every damaged case reaches the decode.
TEST(LoadDirect, DamagedArchivesFailTheOpenAsBefore) {
    FreedIds base;
    make_freed_ids(base);
    if (HasFatalFailure()) return;
    const auto block = [&](std::vector<std::uint8_t> bytes, std::uint16_t count) {
        return CompactProps{PropBytes(bytes.begin(), bytes.end()), count};
    };
    const auto key = static_cast<std::uint8_t>(base.key);
    ASSERT_LT(base.key, 256u);
    // A slot's bytes: the plain-record flag, then the archive, whose root ends it.
    const auto edge = [&](const CompactProps& props) { return *encode_edge_record(1, base.type, 2, 4, props); };
    const auto node = [&](const CompactProps& props) {
        return *encode_node_record(3, std::vector<InternId>{0}, props);
    };
    const auto edge_root = [](std::vector<std::uint8_t>& rec) { return rec.data() + rec.size() - kEdgeRootSize; };
    const auto node_root = [](std::vector<std::uint8_t>& rec) { return rec.data() + rec.size() - kNodeRootSize; };
    const CompactProps one = block({0x03, key, 0x07}, 1);

    struct Case {
        const char* what;
        PageType type;
        std::function<std::vector<std::uint8_t>()> record;
    };
    const std::vector<Case> cases = {
        {"an edge block's reference before the archive", PageType::Edge,
         [&] {
             auto rec = edge(one);
             store_i32(edge_root(rec) + 32, -4096);
             return rec;
         }},
        {"an edge block's reference past the archive", PageType::Edge,
         [&] {
             auto rec = edge(one);
             store_i32(edge_root(rec) + 32, 4096);
             return rec;
         }},
        {"an edge block's length past the archive", PageType::Edge,
         [&] {
             auto rec = edge(one);
             store_u32(edge_root(rec) + 36, 1000);
             return rec;
         }},
        {"an edge block cut short of its count", PageType::Edge, [&] { return edge(block({0x03, key, 0x07}, 2)); }},
        {"an edge block with bytes after its entries", PageType::Edge,
         [&] { return edge(block({0x03, key, 0x07, 0x00}, 1)); }},
        {"an edge block with a key twice", PageType::Edge, [&] { return edge(block({0x03, key, 0x07, 0x00, key}, 2)); }},
        {"an edge text that is not UTF-8", PageType::Edge,
         [&] { return edge(block({0x05, key, 0x02, 0x00, 0x00, 0x00, 0xC3, 0x28}, 1)); }},
        {"an edge list cut short", PageType::Edge,
         [&] { return edge(block({0x07, key, 0x02, 0x00, 0x00, 0x00, 0x03, 0x01}, 1)); }},
        {"a node's labels before the archive", PageType::Node,
         [&] {
             auto rec = node(one);
             store_i32(node_root(rec) + 8, -4096);
             return rec;
         }},
        {"a node's labels running past the archive", PageType::Node,
         [&] {
             auto rec = node(one);
             store_u32(node_root(rec) + 12, 1000);
             return rec;
         }},
        {"a node block's reference past the archive", PageType::Node,
         [&] {
             auto rec = node(one);
             store_i32(node_root(rec) + 16, 4096);
             return rec;
         }},
        {"a node block's length past the archive", PageType::Node,
         [&] {
             auto rec = node(one);
             store_u32(node_root(rec) + 20, 1000);
             return rec;
         }},
        {"a node block with a key twice", PageType::Node, [&] { return node(block({0x03, key, 0x07, 0x00, key}, 2)); }},
        {"a node block cut short of its count", PageType::Node, [&] { return node(block({0x03, key, 0x07}, 3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> record = c.record();
        const bool decodes = c.type == PageType::Edge ? decode_edge_record(record).has_value()
                                                      : decode_node_record(record).has_value();
        ASSERT_FALSE(decodes) << "the case must be a damaged record";
        const CoreError expected = c.type == PageType::Edge ? decode_edge_record(record).error()
                                                            : decode_node_record(record).error();
        FreedIds f;
        fs::copy_file(base.path, f.path);
        append_records(f.path, c.type, {record});
        if (HasFatalFailure()) return;
        {
            Opened o = open_file(f.path);
            expect_direct_load_refuses(o);
        }
        auto db = Database::open(f.path);
        ASSERT_FALSE(db);
        EXPECT_NE(db.error().message().find(expected.message()), std::string::npos)
            << db.error().message() << " / " << expected.message();
    }

    FreedIds sound;
    fs::copy_file(base.path, sound.path);
    CompactProps props;
    props.insert(base.key, PropertyValue("fine"));
    append_records(sound.path, PageType::Edge, {edge(props)});
    append_records(sound.path, PageType::Node, {node(props)});
    if (HasFatalFailure()) return;
    Opened o = open_file(sound.path);
    auto general = general_load(o.pm, o.catalog);
    ASSERT_TRUE(general) << general.error().message();
    ASSERT_TRUE(general->graph.edge(1));
    ASSERT_TRUE(general->graph.has_node(3));
    expect_direct_loads(o, contents(*general));
}

// The id passes gather each page's ids a bitmap word at a time before setting them in the shared bitmaps.
// An id that comes twice must still give the file up to the general load, whether both come in one word's
// batch or the word was handed to the bitmap between them; distinct ids of several words load directly.
TEST(LoadDirect, RepeatedIdsInOnePageAreFound) {
    FreedIds base;
    make_freed_ids(base);
    if (HasFatalFailure()) return;
    const auto edge = [&](EdgeId id) { return *encode_edge_record(id, base.type, 2, 4, CompactProps{}); };
    const auto node = [&](NodeId id) { return *encode_node_record(id, std::vector<InternId>{}, CompactProps{}); };
    struct Case {
        const char* what;
        PageType type;
        std::vector<std::vector<std::uint8_t>> records;
        bool direct;  // whether the direct load takes the file
    };
    const std::vector<Case> cases = {
        {"an edge id twice in a row", PageType::Edge, {edge(1), edge(1)}, false},
        {"an edge id twice with another word between", PageType::Edge, {edge(1), edge(70), edge(1)}, false},
        {"an edge id twice, the second after the words changed twice", PageType::Edge,
         {edge(5), edge(70), edge(1), edge(70)}, false},
        {"a node id twice in a row", PageType::Node, {node(3), node(3)}, false},
        {"a node id twice with another word between", PageType::Node, {node(3), node(70), node(3)}, false},
        {"edge ids of two words, each once", PageType::Edge, {edge(5), edge(70), edge(1)}, true},
        {"node ids of two words, each once", PageType::Node, {node(70), node(3)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreedIds f;
        fs::copy_file(base.path, f.path);
        append_records(f.path, c.type, c.records);
        if (HasFatalFailure()) return;
        Opened o = open_file(f.path);
        auto general = general_load(o.pm, o.catalog);
        ASSERT_TRUE(general) << general.error().message();
        if (c.direct) {
            expect_direct_loads(o, contents(*general));
        } else {
            expect_direct_load_refuses(o);
            auto db = Database::open(f.path);
            EXPECT_TRUE(db) << db.error().message();
        }
    }
}

// The adjacency build tags each entry with its node in the upper half of the entry's type word while
// every type id fits in 16 bits. A catalog of more names than that (no checkpoint writes one, but a file
// may hold one) has the tags kept apart, and type ids past 16 bits must come through whole.
TEST(LoadDirect, TypeIdsPastSixteenBitsComeThroughWhole) {
    TempDir tmp;
    const std::string path = tmp.file("g.pmdb");
    std::mt19937_64 rng(9);
    constexpr NodeId kNodes = 5000;
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db);
        Graph& g = (*db)->graph();
        for (NodeId i = 0; i < kNodes; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{"N"}, {}));
        for (int i = 0; i < 16000; ++i) {
            ASSERT_TRUE(g.create_edge(rng() % kNodes, rng() % kNodes, i % 2 == 0 ? "A" : "B", {}));
        }
        ASSERT_TRUE((*db)->checkpoint());
    }
    std::uint64_t first_edge = 0;
    {
        Opened f = open_file(path);
        first_edge = f.catalog.interner.next_edge_id;
    }
    constexpr InternId kWideType = 70000;
    constexpr std::uint64_t kWideEdges = 201;  // 67 of each wide type
    std::vector<std::vector<std::uint8_t>> records;
    for (std::uint64_t i = 0; i < kWideEdges; ++i) {
        records.push_back(*encode_edge_record(first_edge + i, kWideType + static_cast<InternId>(i % 3),
                                              rng() % kNodes, rng() % kNodes, CompactProps{}));
    }
    append_records(path, PageType::Edge, records);
    if (HasFatalFailure()) return;

    Opened f = open_file(path);
    auto& names = f.catalog.interner.names;
    while (names.size() < kWideType + 3) names.push_back("pad" + std::to_string(names.size()));
    f.catalog.interner.next_edge_id = first_edge + kWideEdges;
    auto general = general_load(f.pm, f.catalog);
    ASSERT_TRUE(general) << general.error().message();
    const Contents expected = contents(*general);
    ASSERT_EQ(expected.types.size(), 5u);
    ASSERT_EQ(expected.types.at(kWideType + 1).size(), kWideEdges / 3);
    expect_direct_loads(f, expected);
}

// A damaged record is reported by the general load with its own error, whichever way the open went.
TEST(LoadDirect, DamagedRecordsFailTheOpenAsBefore) {
    TempDir tmp;
    const std::string path = tmp.file("g.pmdb");
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->graph().create_node(std::vector<std::string>{"L"}, {}));
        ASSERT_TRUE((*db)->checkpoint());
    }
    std::vector<std::uint8_t> bad = *encode_node_record(0, std::vector<InternId>{0}, CompactProps{});
    bad[0] = 7;  // unknown record flag
    append_records(path, PageType::Node, {bad});
    if (HasFatalFailure()) return;
    auto db = Database::open(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, CoreErrorKind::SerializationError);
    EXPECT_NE(db.error().message().find("unknown record flag: 0x07"), std::string::npos) << db.error().message();
}

// A slot directory that points outside its page (the page's checksum sealed over the damage, so only
// the directory's own checks can catch it) fails the open on every way, never reads past the page.
TEST(LoadDirect, SlotDirectoryOutsideThePageFailsTheOpen) {
    struct Case {
        const char* what;
        std::size_t at;  // byte of the page to overwrite
        std::uint16_t value;
    };
    const Case cases[] = {
        {"an entry's offset inside the page header", kPageHeaderSize, 10},
        {"an entry's bytes running past the page", kPageHeaderSize, PAGE_SIZE - 8},
        {"a directory running past the page", 10, 5000},
    };
    for (const PageType type : {PageType::Node, PageType::Edge}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (type == PageType::Node ? " (node page)" : " (edge page)"));
            TempDir tmp;
            const std::string path = tmp.file("g.pmdb");
            {
                auto db = Database::open(path);
                ASSERT_TRUE(db);
                const NodeId a = *(*db)->graph().create_node(std::vector<std::string>{"L"}, {});
                const NodeId b = *(*db)->graph().create_node(std::vector<std::string>{"L"}, {});
                ASSERT_TRUE((*db)->graph().create_edge(a, b, "T", {{"w", PropertyValue(1)}}));
                ASSERT_TRUE((*db)->checkpoint());
            }
            {
                auto pm = PageManager::open(path);
                ASSERT_TRUE(pm) << pm.error().message();
                std::uint64_t target = pm->num_pages();
                for (std::uint64_t p = 0; p < pm->num_pages(); ++p) {
                    if (pm->page(p)->type_byte() == static_cast<std::uint8_t>(type)) target = p;
                }
                ASSERT_LT(target, pm->num_pages());
                auto page = pm->page_mut(target);
                ASSERT_TRUE(page);
                std::uint8_t* bytes = page->mutable_data();
                bytes[c.at] = static_cast<std::uint8_t>(c.value & 0xFF);
                bytes[c.at + 1] = static_cast<std::uint8_t>(c.value >> 8);
                ASSERT_TRUE(write_pages_via_page_log(*pm));
            }
            auto db = Database::open(path);
            ASSERT_FALSE(db);
            EXPECT_EQ(db.error().kind, CoreErrorKind::InvalidFormat) << db.error().message();
        }
    }
}

}  // namespace
}  // namespace pelmanor
