// Loading the data file and rebuilding the graph from it.
#include "core/storage/load.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "core/storage/load_direct.h"
#include "core/storage/location_sink.h"
#include "core/storage/records.h"
#include "core/storage/section_record.h"
#include "core/storage/snapshot.h"
#include "core/storage/open_trace.h"
#include "core/tx/recover.h"

namespace pelmanor {

namespace {

// The first error of a parallel phase; the others are dropped.
class FirstError {
  public:
    void record(CoreError e) {
        if (mutex_.try_lock()) {
            if (!error_) error_ = std::move(e);
            mutex_.unlock();
        }
        stop_.store(true, std::memory_order_release);
    }
    bool stopped() const { return stop_.load(std::memory_order_acquire); }
    std::optional<CoreError> take() { return std::move(error_); }

  private:
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::optional<CoreError> error_;
};

template <typename Out, typename DecodeOne>
CoreResult<std::vector<Out>> decode_parallel(std::span<const RawRecord> raw, DecodeOne decode_one) {
    std::vector<Out> out(raw.size());
    FirstError first;
    auto body = [&](const tbb::blocked_range<std::size_t>& range) {
        if (first.stopped()) return;
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const RawRecord& r = raw[i];
            if (auto e = decode_one(r, out[i]); !e) {
                first.record(std::move(e.error()));
                return;
            }
            if (first.stopped()) return;
        }
    };
    if (raw.size() <= 1) {
        body(tbb::blocked_range<std::size_t>(0, raw.size()));
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, raw.size(), 256), body);
    }
    if (auto e = first.take()) return core_fail(std::move(*e));
    return out;
}

void add_member(IdIndex& index, std::uint64_t key, std::uint64_t member) {
    index[key].insert(member);
}

struct EdgeMaps {
    FullEdgeMap full;
    CompactEdgeMap compact;
    IdIndex types;
    InternIdSet keys;
};

EdgeMaps build_edge_maps(std::vector<DecodedEdge>& edges) {
    EdgeMaps m;
    const std::size_t compact = static_cast<std::size_t>(
        std::count_if(edges.begin(), edges.end(), [](const DecodedEdge& e) { return e.compact(); }));
    m.full.reserve(edges.size() - compact);
    m.compact.reserve(compact);
    for (DecodedEdge& d : edges) {
        EdgeRecord& e = d.record;
        if (auto it = m.full.find(e.id); it != m.full.end()) m.types[it->second.edge_type].erase(e.id);
        if (auto it = m.compact.find(e.id); it != m.compact.end()) m.types[it->second.edge_type].erase(e.id);
        add_member(m.types, e.edge_type, e.id);
        if (d.compact()) {
            m.full.erase(e.id);
            m.compact[e.id] = CompactEdgeRecord{e.source, e.target, e.edge_type};
        } else {
            collect_property_keys(e.properties, m.keys);
            m.compact.erase(e.id);
            const EdgeId id = e.id;
            m.full[id] = std::move(e);
        }
    }
    std::vector<DecodedEdge>().swap(edges);
    return m;
}

// The same maps when every record has an id of its own, which is what a checkpoint writes: no record
// replaces another, so the maps are sized from counts and filled side by side on the pool.
EdgeMaps build_edge_maps_unique(std::vector<DecodedEdge>& edges) {
    EdgeMaps m;
    std::size_t compact = 0;
    absl::flat_hash_map<InternId, std::size_t> per_type;
    for (const DecodedEdge& d : edges) {
        compact += d.compact() ? 1 : 0;
        ++per_type[d.record.edge_type];
    }
    m.full.reserve(edges.size() - compact);
    m.compact.reserve(compact);
    // The type map holds its sets inline, so their addresses are taken only once every type is in it.
    m.types.reserve(per_type.size());
    for (const auto& [type, count] : per_type) m.types[type].reserve(count);
    std::vector<std::pair<InternId, DenseIdSet*>> type_sets;
    for (auto& [type, set] : m.types) type_sets.emplace_back(static_cast<InternId>(type), &set);
    // The tasks read the ids, types and ends of the records, which no task changes; only the task for
    // full edges moves property blocks out.
    tbb::parallel_invoke(
        [&] {
            for (DecodedEdge& d : edges) {
                if (d.compact()) continue;
                collect_property_keys(d.record.properties, m.keys);
                const EdgeId id = d.record.id;
                m.full.emplace(id, std::move(d.record));
            }
        },
        [&] {
            for (const DecodedEdge& d : edges) {
                if (!d.compact()) continue;
                const EdgeRecord& e = d.record;
                m.compact.emplace(e.id, CompactEdgeRecord{e.source, e.target, e.edge_type});
            }
        },
        [&] {
            tbb::parallel_for(std::size_t{0}, type_sets.size(), [&](std::size_t i) {
                const auto [type, set] = type_sets[i];
                for (const DecodedEdge& d : edges) {
                    if (d.record.edge_type == type) set->insert(d.record.id);
                }
            });
        });
    std::vector<DecodedEdge>().swap(edges);
    return m;
}

CoreError unknown_name(const char* what, std::uint64_t id, InternId name) {
    return CoreError::invalid_format(
        fmt::format("{} {} refers to name id {}, which is not interned", what, id, name));
}

void shrink_sets(IdIndex& index) {
    for (auto& [key, ids] : index) ids.shrink_to_fit();
}

// An id no name has: marks entries built ahead as taken.
constexpr InternId kNoRequest = ~InternId{0};

// Re-creates the stored definitions; a failure leaves that index out. Constraints are kept as stored
// (see Graph::restore_constraint); one that cannot be registered fails the load with InvalidFormat
// naming it, since leaving it out would change the schema without a word.
CoreResult<void> recreate_schema(Graph& g, const CatalogContents& c, std::span<PrebuiltIndex> prebuilt = {}) {
    for (const IndexDefinition& d : c.property_indexes) {
        // Entries built ahead for this label and key are taken once; a later definition of the same pair
        // fails in the creation as before.
        const auto label = g.interner().lookup(d.label);
        const auto key = g.interner().lookup(d.key);
        auto built = std::find_if(prebuilt.begin(), prebuilt.end(), [&](const PrebuiltIndex& p) {
            return label && key && p.request.label == *label && p.request.key == *key;
        });
        if (built != prebuilt.end()) {
            (void)g.create_index_with_entries(d.name, d.label, d.key, std::move(built->entries));
            built->request = IndexRequest{kNoRequest, kNoRequest};
        } else {
            (void)g.create_index(d.name, d.label, d.key);
        }
    }
    for (const ConstraintDefinition& d : c.constraints) {
        const StoredConstraintKind stored = constraint_kind_from_stored_name(d.kind);
        const std::vector<std::string> keys = split_composite_keys(d.keys);
        if (auto ok = g.restore_constraint(d.name, d.target, keys, stored.kind, stored.on_edges); !ok) {
            return core_fail(CoreError::invalid_format(fmt::format(
                "constraint '{}' of the catalog cannot be re-created: {}", d.name, ok.error().message())));
        }
    }
    for (const IndexDefinition& d : c.edge_indexes) {
        std::optional<std::string_view> key;
        if (!d.key.empty()) key = d.key;
        (void)g.create_edge_index(d.name, d.label, key);
    }
    for (const VectorIndexDefinition& d : c.vector_indexes) {
        const auto sim = parse_vector_similarity(d.similarity);
        if (!sim) continue;
        VectorIndexParams params;
        std::copy(d.params.begin(), d.params.end(), std::begin(params.p));
        params.quantization = d.quantization;
        (void)g.create_vector_index(d.name, d.label, d.key, d.dimension, *sim, params);
    }
    g.clear_dirty_sets();  // the flag the creations above raised
    for (const FulltextIndexDefinition& d : c.fulltext_indexes) {
        const auto analyzer = parse_fulltext_analyzer(d.analyzer);
        if (!analyzer) continue;
        (void)g.create_fulltext_index(d.name, d.labels, d.keys, *analyzer);
    }
    for (const IndexDefinition& d : c.point_indexes) (void)g.create_point_index(d.name, d.label, d.key);
    for (const IndexDefinition& d : c.text_indexes) (void)g.create_text_index(d.name, d.label, d.key);
    return {};
}

// Names: the id of a name is its position, so a repeated name has no valid reading.
CoreResult<Interner> build_interner(const std::vector<std::string>& names) {
    Interner interner;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (interner.intern(names[i]) != i) {
            return core_fail(
                CoreError::invalid_format(fmt::format("interner section: name {} repeats an earlier name", i)));
        }
    }
    return interner;
}

}  // namespace

std::optional<CoreResult<RebuiltGraph>> rebuild_graph_direct(const PageManager& pm,
                                                             const CatalogContents& catalog, bool locations) {
    auto interner = build_interner(catalog.interner.names);
    if (!interner) return std::nullopt;
    // Single-key property indexes whose names are interned get their entries built during the load.
    std::vector<IndexRequest> requests;
    for (const IndexDefinition& d : catalog.property_indexes) {
        if (d.key.find(kCompositeKeySeparator) != std::string::npos) continue;
        const auto label = interner->lookup(d.label);
        const auto key = interner->lookup(d.key);
        if (!label || !key) continue;
        const IndexRequest r{*label, *key};
        if (std::none_of(requests.begin(), requests.end(),
                         [&](const IndexRequest& q) { return q.label == r.label && q.key == r.key; })) {
            requests.push_back(r);
        }
    }
    auto direct = load_records_direct(pm, interner->len(), catalog.interner, requests, locations);
    if (!direct) return std::nullopt;
    direct->parts.interner = std::move(*interner);
    if (catalog.statistics) direct->parts.stats = stats_from_section(*catalog.statistics);
    auto graph = Graph::from_loaded(std::move(direct->parts));
    if (!graph) return core_fail(std::move(graph.error()));
    OpenTrace::mark("graph from parts");
    RebuiltGraph out{std::move(*graph), std::move(direct->node_locations), std::move(direct->edge_locations),
                     std::move(direct->pages)};
    if (auto ok = recreate_schema(out.graph, catalog, direct->prebuilt); !ok) return core_fail(std::move(ok.error()));
    OpenTrace::mark("indexes and constraints");
    return out;
}

CoreResult<std::vector<DecodedNode>> decode_node_records_parallel(std::span<const RawRecord> raw) {
    return decode_parallel<DecodedNode>(raw, [](const RawRecord& r, DecodedNode& out) -> CoreResult<void> {
        auto fields = decode_node_record(r.bytes);
        if (!fields) return core_fail(std::move(fields.error()));
        out.record.id = fields->id;
        out.record.labels = std::move(fields->labels);
        out.record.properties = std::move(fields->props);
        out.location = {r.page, r.slot};
        return {};
    });
}

CoreResult<std::vector<DecodedEdge>> decode_edge_records_parallel(std::span<const RawRecord> raw) {
    return decode_parallel<DecodedEdge>(raw, [](const RawRecord& r, DecodedEdge& out) -> CoreResult<void> {
        auto fields = decode_edge_record(r.bytes);
        if (!fields) return core_fail(std::move(fields.error()));
        // The record holds ids in 32 bits: one that does not fit is refused here, before it is cut.
        if (fields->id >= kMaxEntityIds || fields->source >= kMaxEntityIds || fields->target >= kMaxEntityIds) {
            return core_fail(CoreError::invalid_format(fmt::format(
                "edge {} is out of range or refers to a node that is not stored", fields->id)));
        }
        out.record.id = fields->id;
        out.record.edge_type = fields->type;
        out.record.source = fields->source;
        out.record.target = fields->target;
        out.record.properties = std::move(fields->props);
        out.location = {r.page, r.slot};
        return {};
    });
}

CoreResult<RebuiltGraph> rebuild_graph_from_sections(std::vector<DecodedNode> nodes,
                                                     std::vector<DecodedEdge> edges,
                                                     CatalogContents catalog) {
    LoadedGraphParts parts;
    auto interner = build_interner(catalog.interner.names);
    if (!interner) return core_fail(std::move(interner.error()));
    parts.interner = std::move(*interner);

    // Ids must stay below 2^32 (adjacency holds 32-bit ids); the counters are raised past every loaded id.
    const std::size_t names = parts.interner.len();
    std::uint64_t node_limit = 0;  // one past the largest node id
    std::uint64_t edge_limit = 0;
    for (const DecodedNode& n : nodes) {
        if (n.record.id >= kMaxEntityIds) {
            return core_fail(
                CoreError::invalid_format(fmt::format("node id {} is out of range", n.record.id)));
        }
        node_limit = std::max(node_limit, n.record.id + 1);
        for (InternId l : n.record.labels) {
            if (l >= names) return core_fail(unknown_name("node", n.record.id, l));
        }
    }
    for (const DecodedEdge& e : edges) {
        const EdgeRecord& r = e.record;
        if (r.id >= kMaxEntityIds || r.source >= node_limit || r.target >= node_limit) {
            return core_fail(CoreError::invalid_format(
                fmt::format("edge {} is out of range or refers to a node that is not stored", r.id)));
        }
        if (r.edge_type >= names) return core_fail(unknown_name("edge", r.id, r.edge_type));
        edge_limit = std::max<std::uint64_t>(edge_limit, std::uint64_t{r.id} + 1);
    }
    parts.next_node_id = std::max(catalog.interner.next_node_id, node_limit);
    parts.next_edge_id = std::max(catalog.interner.next_edge_id, edge_limit);

    RebuiltGraph out;
    tbb::parallel_invoke(
        [&] {
            out.node_locations.reserve(nodes.size());
            LocationSink sink(out.node_locations);
            for (const DecodedNode& n : nodes) sink.add(n.record.id, n.location);
            sink.flush();
        },
        [&] {
            out.edge_locations.reserve(edges.size());
            LocationSink sink(out.edge_locations);
            for (const DecodedEdge& e : edges) sink.add(e.record.id, e.location);
            sink.flush();
        });

    {
        std::vector<AdjacencyEdge> adj(edges.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, edges.size(), 1 << 14),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                  const EdgeRecord& e = edges[i].record;
                                  adj[i] = {e.id, e.source, e.target, e.edge_type};
                              }
                          });
        // Each node's entries go in the order of their edge ids, the order the open database held them in
        // (the pages hold a changed record wherever it found room); the builds below keep the list's order.
        const auto by_id = [](const AdjacencyEdge& a, const AdjacencyEdge& b) { return a.id < b.id; };
        if (!std::is_sorted(adj.begin(), adj.end(), by_id)) tbb::parallel_sort(adj.begin(), adj.end(), by_id);
        // Dense spans cover the node ids in use, but never many more than there are nodes: a file with a
        // few far-flung ids (or a damaged one) must not make the load allocate by id. Nodes above the
        // dense range get their lists one entry at a time, in edge-list order.
        const std::uint64_t dense = std::min(node_limit, std::max<std::uint64_t>(4 * nodes.size(), 1u << 20));
        auto [outgoing, incoming] = AdjacencyArrays::rebuild_parallel(adj, dense);
        if (dense < node_limit) {
            for (const AdjacencyEdge& e : adj) {
                const auto edge = static_cast<std::uint32_t>(e.id);
                if (e.source >= dense) {
                    outgoing.add_entry(e.source, {edge, static_cast<std::uint32_t>(e.target), e.edge_type});
                }
                if (e.target >= dense) {
                    incoming.add_entry(e.target, {edge, static_cast<std::uint32_t>(e.source), e.edge_type});
                }
            }
        }
        parts.out = std::move(outgoing);
        parts.in = std::move(incoming);
    }

    // Each location map holds one entry per id, so it is shorter than the record list exactly when some
    // id repeats (a later record then replaces the earlier one).
    const bool nodes_unique = out.node_locations.size() == nodes.size();
    const bool edges_unique = out.edge_locations.size() == edges.size();
    InternIdSet node_keys;
    EdgeMaps edge_maps;
    tbb::parallel_invoke(
        [&] {
            parts.nodes.reserve(nodes.size());
            if (nodes_unique) {
                absl::flat_hash_map<InternId, std::size_t> per_label;
                for (const DecodedNode& d : nodes) {
                    for (InternId l : d.record.labels) ++per_label[l];
                }
                for (const auto& [label, count] : per_label) parts.label_index[label].reserve(count);
            }
            for (DecodedNode& d : nodes) {
                NodeRecord& n = d.record;
                collect_property_keys(n.properties, node_keys);
                const NodeId id = n.id;
                if (nodes_unique) {
                    for (InternId l : n.labels) parts.label_index[l].insert(id);
                    parts.nodes.emplace(id, std::move(n));
                    continue;
                }
                if (auto it = parts.nodes.find(id); it != parts.nodes.end()) {
                    // A later record of the same id replaces the earlier one, labels included.
                    for (InternId l : it->second.labels) parts.label_index[l].erase(id);
                }
                for (InternId l : n.labels) add_member(parts.label_index, l, id);
                parts.nodes[id] = std::move(n);
            }
            std::vector<DecodedNode>().swap(nodes);
        },
        [&] { edge_maps = edges_unique ? build_edge_maps_unique(edges) : build_edge_maps(edges); });

    for (const InternIdSet* keys : {&node_keys, &edge_maps.keys}) {
        for (InternId k : *keys) {
            if (k >= names) {
                return core_fail(
                    CoreError::invalid_format(fmt::format("property key id {} is not interned", k)));
            }
            parts.property_keys.insert(k);
        }
    }
    parts.full_edges = std::move(edge_maps.full);
    parts.compact_edges = std::move(edge_maps.compact);
    parts.edge_type_index = std::move(edge_maps.types);
    shrink_sets(parts.label_index);
    shrink_sets(parts.edge_type_index);
    if (catalog.statistics) parts.stats = stats_from_section(*catalog.statistics);

    auto graph = Graph::from_loaded(std::move(parts));
    if (!graph) return core_fail(std::move(graph.error()));
    out.graph = std::move(*graph);
    auto dangling = [&](NodeId s, NodeId t) { return !out.graph.has_node(s) || !out.graph.has_node(t); };
    for (const auto& [id, e] : out.graph.full_edge_map()) {
        if (dangling(e.source, e.target)) {
            return core_fail(
                CoreError::invalid_format(fmt::format("edge {} refers to a node that is not stored", id)));
        }
    }
    for (const auto& [id, e] : out.graph.compact_edge_map()) {
        if (dangling(e.source, e.target)) {
            return core_fail(
                CoreError::invalid_format(fmt::format("edge {} refers to a node that is not stored", id)));
        }
    }
    if (auto ok = recreate_schema(out.graph, catalog); !ok) return core_fail(std::move(ok.error()));
    return out;
}

namespace {

// The auxiliary byte string: empty unless the header names an Aux page with a live slot 0.
CoreResult<std::vector<std::uint8_t>> read_aux(const PageManager& pm) {
    const std::uint64_t a = pm.header().aux_page;
    if (a == 0 || a >= pm.num_pages()) return std::vector<std::uint8_t>();
    auto view = pm.page(a);
    if (!view || view->type_byte() != static_cast<std::uint8_t>(PageType::Aux) || view->slot_count() == 0) {
        return std::vector<std::uint8_t>();
    }
    auto entry = view->slot(0);
    if (!entry || entry->tombstoned()) return std::vector<std::uint8_t>();
    auto bytes = view->read(0);
    if (!bytes) return core_fail(std::move(bytes.error()));
    return SectionRecord::decode(*bytes);
}

}  // namespace

CoreResult<LoadedDatabase> load_sections(const std::string& path) {
    // Each page's checksum is checked where it is first read: the node and edge pages by the direct load's
    // first passes, as they read them, and every other page here. A failure of any kind is reported only
    // once every page was checked, so that a damaged page is what the open names, as a load that checked
    // the whole file first would.
    auto opened = PageManager::open_unchecked(path);
    if (!opened) return core_fail(std::move(opened.error()));
    PageManager& pm = *opened;
    const auto fail_checked = [&](CoreError e) -> CoreResult<LoadedDatabase> {
        if (auto whole = pm.check_pages(); !whole) return core_fail(std::move(whole.error()));
        return core_fail(std::move(e));
    };
    if (auto others = pm.check_pages(/*except_records=*/true); !others) return fail_checked(std::move(others.error()));
    OpenTrace::mark("pages mapped and checked");

    const std::uint64_t c = pm.header().catalog_page;
    if (c >= pm.num_pages()) return fail_checked(CoreError::page_not_found(c));
    auto catalog_view = pm.page(c);
    if (!catalog_view) return fail_checked(std::move(catalog_view.error()));
    auto catalog = read_catalog_page(*catalog_view);
    if (!catalog) return fail_checked(std::move(catalog.error()));
    OpenTrace::mark("catalog");

    // A file as checkpoints write it loads straight from the pages, whose first passes check every node and
    // edge page; any other goes the general way below, which also reports what is wrong with it (errors
    // keep the order of the general way: records first). Only checkpoints that change records need to know
    // where the records lie, so the direct way leaves that to be read from the pages on first use.
    if (auto direct = rebuild_graph_direct(pm, *catalog, /*locations=*/false)) {
        auto aux = read_aux(pm);
        if (!aux) return core_fail(std::move(aux.error()));
        if (!*direct) return core_fail(std::move(direct->error()));
        return LoadedDatabase{std::move((*direct)->graph), std::move(pm), LocationMap(), LocationMap(),
                              /*locations_on_file=*/true, std::move(*aux), std::move((*direct)->pages)};
    }
    if (auto whole = pm.check_pages(); !whole) return core_fail(std::move(whole.error()));

    std::vector<RawRecord> raw_nodes;
    std::vector<RawRecord> raw_edges;
    for (std::uint64_t p = 0; p < pm.num_pages(); ++p) {
        auto view = pm.page(p);
        if (!view) return core_fail(std::move(view.error()));
        const std::uint8_t type = view->type_byte();
        if (type != static_cast<std::uint8_t>(PageType::Node) &&
            type != static_cast<std::uint8_t>(PageType::Edge)) {
            continue;
        }
        auto& list = type == static_cast<std::uint8_t>(PageType::Node) ? raw_nodes : raw_edges;
        const std::uint16_t slots = view->slot_count();
        for (std::uint16_t s = 0; s < slots; ++s) {
            auto entry = view->slot(s);
            if (!entry) return core_fail(std::move(entry.error()));
            if (entry->tombstoned()) continue;
            auto bytes = view->read(s);
            if (!bytes) return core_fail(std::move(bytes.error()));
            list.push_back({p, s, *bytes});
        }
    }

    auto nodes = decode_node_records_parallel(raw_nodes);
    if (!nodes) return core_fail(std::move(nodes.error()));
    std::vector<RawRecord>().swap(raw_nodes);
    auto edges = decode_edge_records_parallel(raw_edges);
    if (!edges) return core_fail(std::move(edges.error()));
    std::vector<RawRecord>().swap(raw_edges);

    auto aux = read_aux(pm);
    if (!aux) return core_fail(std::move(aux.error()));

    auto rebuilt = rebuild_graph_from_sections(std::move(*nodes), std::move(*edges), std::move(*catalog));
    if (!rebuilt) return core_fail(std::move(rebuilt.error()));
    return LoadedDatabase{std::move(rebuilt->graph), std::move(pm), std::move(rebuilt->node_locations),
                          std::move(rebuilt->edge_locations), /*locations_on_file=*/false, std::move(*aux)};
}

}  // namespace pelmanor
