/*
 * Keeps one process-wide list of named graphs, each belonging to a database number, behind a
 * reader-writer lock. Lookups and listings copy entries under the shared lock, while changes take
 * the exclusive one. Before a name is put or removed, an undo step goes to the registry journal,
 * which can restore the earlier entry and its place. The remaining functions work on what they are
 * handed without touching the list: they build result rows, fill in configurations and run
 * algorithms on materialized graphs.
 */
#include "algorithms/catalog/graph_catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/util/registry_journal.h"

namespace pelmanor {

namespace {

// The database number and the entry's name together form the key, so the same name may exist in
// several databases.
struct StoredEntry {
    std::uint64_t database = 0;
    GraphCatalogEntry entry;
};

// Created empty at first use and kept for the life of the process.
struct GraphCatalog {
    std::shared_mutex mutex;
    std::vector<StoredEntry> entries;  // in the order they were added
};

GraphCatalog& graph_catalog() {
    static GraphCatalog* catalog = new GraphCatalog();  // never torn down: threads may use it at exit
    return *catalog;
}

bool matches(const StoredEntry& e, std::uint64_t database, std::string_view name) {
    return e.database == database && e.entry.name == name;
}

// Puts the database's name back as it was: the entry under the name now goes, and the earlier one (when
// there was one) returns to its place in the order of addition.
void catalog_restore(std::uint64_t database, const std::string& name, const std::optional<StoredEntry>& before,
                     std::size_t place) {
    GraphCatalog& c = graph_catalog();
    // Declared before the lock, so it is destroyed after it: the dropped entry is freed once other
    // threads can enter again.
    std::vector<StoredEntry> released;
    std::unique_lock lock(c.mutex);
    auto it = std::find_if(c.entries.begin(), c.entries.end(),
                           [&](const StoredEntry& e) { return matches(e, database, name); });
    if (it != c.entries.end()) {
        released.push_back(std::move(*it));
        c.entries.erase(it);
    }
    // With A, B, C in the list, replacing B gives A, C, B; the undo erases the new B and inserts
    // the old one at place 1, giving A, B, C again. The place is capped at the list's size, as
    // other entries may have gone since.
    if (before) c.entries.insert(c.entries.begin() + static_cast<std::ptrdiff_t>(std::min(place, c.entries.size())), *before);
}

// Records, before the database's name changes, how to put it back as it stands now (lock held).
void record_name(const GraphCatalog& c, std::uint64_t database, std::string_view name) {
    if (!registry_journal_recording()) return;
    std::optional<StoredEntry> before;
    std::size_t place = 0;
    auto it = std::find_if(c.entries.begin(), c.entries.end(),
                           [&](const StoredEntry& e) { return matches(e, database, name); });
    if (it != c.entries.end()) {
        before = *it;
        place = static_cast<std::size_t>(it - c.entries.begin());
    }
    // The step owns its name and its copy of the entry, because the caller's view and the list may
    // have changed when it runs. It takes the catalog's lock itself, so it must not run while that
    // lock is held. An empty `before` means the name was free, and undoing then only removes.
    registry_journal_record([database, name = std::string(name), before = std::move(before), place] {
        catalog_restore(database, name, before, place);
    });
}

}  // namespace

// Returns a copy, so the caller can go on using it after another thread replaces or removes the
// name.
std::optional<GraphCatalogEntry> catalog_get(std::uint64_t database, std::string_view name) {
    GraphCatalog& c = graph_catalog();
    std::shared_lock lock(c.mutex);
    for (const StoredEntry& e : c.entries)
        if (matches(e, database, name)) return e.entry;
    return std::nullopt;
}

void catalog_put(std::uint64_t database, GraphCatalogEntry entry) {
    GraphCatalog& c = graph_catalog();
    std::vector<StoredEntry> released;  // freed after the lock is let go
    std::unique_lock lock(c.mutex);
    record_name(c, database, entry.name);
    // Gathers the entries under this name at the tail without reordering the rest; the new entry
    // is then appended, so a replaced graph counts as the latest added. `entry` may be moved from
    // only after this, as the test reads its name.
    auto keep = std::stable_partition(c.entries.begin(), c.entries.end(),
                                      [&](const StoredEntry& e) { return !matches(e, database, entry.name); });
    std::move(keep, c.entries.end(), std::back_inserter(released));
    c.entries.erase(keep, c.entries.end());
    c.entries.push_back(StoredEntry{database, std::move(entry)});
}

std::vector<GraphCatalogEntry> catalog_list(std::uint64_t database) {
    std::vector<GraphCatalogEntry> out;
    {
        GraphCatalog& c = graph_catalog();
        std::shared_lock lock(c.mutex);
        for (const StoredEntry& e : c.entries)
            if (e.database == database) out.push_back(e.entry);
    }
    // Sorts the copies, so the lock need not be held and has already been released.
    std::stable_sort(out.begin(), out.end(),
                     [](const GraphCatalogEntry& a, const GraphCatalogEntry& b) { return a.name < b.name; });
    return out;
}

std::optional<GraphCatalogEntry> catalog_remove(std::uint64_t database, std::string_view name) {
    GraphCatalog& c = graph_catalog();
    std::unique_lock lock(c.mutex);
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
        if (!matches(*it, database, name)) continue;
        // Has to precede the move below, or the undo step would copy an emptied entry. A name that
        // is not found records nothing.
        record_name(c, database, name);
        GraphCatalogEntry out = std::move(it->entry);
        // This invalidates the iterator, so the loop must end here. The entry goes to the caller
        // instead of being destroyed under the lock.
        c.entries.erase(it);
        return out;
    }
    return std::nullopt;
}

// Drops the entries of one database and keeps the others in order. Unlike a put or a remove, it
// records nothing in the journal.
void catalog_release_database(std::uint64_t database) {
    GraphCatalog& c = graph_catalog();
    std::vector<StoredEntry> released;
    std::unique_lock lock(c.mutex);
    auto keep = std::stable_partition(c.entries.begin(), c.entries.end(),
                                      [&](const StoredEntry& e) { return e.database != database; });
    std::move(keep, c.entries.end(), std::back_inserter(released));
    c.entries.erase(keep, c.entries.end());
}

Value catalog_count_value(std::uint64_t n) {
    // Larger counts are reported as the signed 64-bit limit; a plain cast would turn 2^63 into a
    // negative number.
    return Value::integer(n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n));
}

Value catalog_string_list(std::span<const std::string> names) {
    Value::List out;
    out.reserve(names.size());
    for (const std::string& s : names) out.push_back(Value::string(s));
    return Value::list(std::move(out));
}

AlgoRow catalog_graph_record(const GraphCatalogEntry& entry) {
    // An entry without a graph reports 0 bytes; the node and relationship counts are read from the
    // entry, not from the graph.
    const std::uint64_t size = entry.graph ? entry.graph->size_in_bytes() : 0;
    AlgoRow row;
    row.reserve(14);
    row.emplace_back("graphName", Value::string(entry.name));
    row.emplace_back("nodeProjection", entry.node_projection);
    row.emplace_back("relationshipProjection", entry.relationship_projection);
    row.emplace_back("nodeCount", catalog_count_value(entry.node_count));
    row.emplace_back("relationshipCount", catalog_count_value(entry.relationship_count));
    row.emplace_back("projectMillis", Value::integer(0));
    row.emplace_back("database", Value::string("pelmanor"));
    row.emplace_back("configuration", Value::map({}));
    row.emplace_back("schema", Value::map({}));
    row.emplace_back("degreeDistribution", Value::map({}));
    row.emplace_back("memoryUsage", Value::string(fmt::format("{} Bytes", size)));
    row.emplace_back("sizeInBytes", catalog_count_value(size));
    row.emplace_back("creationTime", Value::integer(0));
    row.emplace_back("modificationTime", Value::integer(0));
    return row;
}

// Fills in the entry's projection only where the configuration lacks the key, so a setting already
// present wins, even an empty one. An empty list or an unset weight property adds no key.
void apply_catalog_projection_to_config(const GraphCatalogEntry& entry, Value::Map& config) {
    if (!entry.node_labels.empty() && !config.contains("nodeLabels"))
        config.insert("nodeLabels", catalog_string_list(entry.node_labels));
    if (!entry.relationship_types.empty() && !config.contains("relationshipTypes"))
        config.insert("relationshipTypes", catalog_string_list(entry.relationship_types));
    if (entry.relationship_weight_property && !config.contains("relationshipWeightProperty"))
        config.insert("relationshipWeightProperty", Value::string(*entry.relationship_weight_property));
}

AlgorithmCallOutcome run_algorithm_on_catalog_graph(std::string_view procedure, AlgoConfigMap config,
                                                    const MaterializedGraph& graph) {
    ensure_algorithms_registered();
    auto parsed = parse_algorithm_procedure_name(procedure);
    if (!parsed) return AlgorithmNotHandled{};
    std::shared_ptr<const AlgorithmDescriptor> descriptor = lookup_algorithm(parsed->algorithm);
    if (!descriptor) return AlgorithmNotHandled{};
    // Points into the descriptor, which the shared pointer above keeps alive while the algorithm
    // runs.
    const std::shared_ptr<const GraphEntry>* entry = nullptr;
    switch (parsed->mode) {
        case RunMode::Stream: entry = &descriptor->entries.graph_stream; break;
        case RunMode::Stats: entry = &descriptor->entries.graph_stats; break;
        case RunMode::Write:
            return AlgoError::other("write mode runs on the live graph, not a materialized projection");
    }
    // A missing stream or stats entry counts as not handled, whereas write mode has already been
    // refused with an error.
    if (!*entry) return AlgorithmNotHandled{};
    auto result = (**entry)(config, graph, std::nullopt);
    if (!result) return std::move(result.error());
    return std::move(*result);
}

AlgorithmCallOutcome write_algorithm_on_catalog_graph(std::string_view procedure, AlgoConfigMap config,
                                                      const MaterializedGraph& graph, GraphView& store) {
    ensure_algorithms_registered();
    auto parsed = parse_algorithm_procedure_name(procedure);
    if (!parsed || parsed->mode != RunMode::Write) return AlgorithmNotHandled{};
    std::shared_ptr<const AlgorithmDescriptor> descriptor = lookup_algorithm(parsed->algorithm);
    if (!descriptor) return AlgorithmNotHandled{};
    const auto& entry = descriptor->entries.graph_write;
    // Here the algorithm is known and the mode is write, so a missing entry is an error and not
    // "not handled".
    if (!entry) return AlgoError::other(fmt::format("algorithm `{}` does not support .write mode", descriptor->name));
    auto result = (*entry)(config, graph, graph.stored_node_ids(), store);
    if (!result) return std::move(result.error());
    return std::move(*result);
}

CypherResult<std::vector<std::pair<std::string, std::vector<Value>>>> resolve_node_property_columns(
    std::string_view procedure, std::string_view graph_name, std::span<const std::string> names,
    const PropertyColumns& columns) {
    // Columns are copied out in the order of `names`, so a repeated name gives a repeated column
    // and an empty list an empty result. The first unknown name fails the whole call, and the
    // columns gathered so far are dropped.
    std::vector<std::pair<std::string, std::vector<Value>>> out;
    for (const std::string& name : names) {
        auto it = columns.find(name);
        if (it == columns.end())
            return cypher_fail(CypherError::semantic(
                fmt::format("{}: property `{}` does not exist on graph `{}`", procedure, name, graph_name)));
        out.emplace_back(name, it->second);
    }
    return out;
}

}  // namespace pelmanor
