/*
 * Gathers the entity ids an export works on, resolves an id to names and properties for the
 * writers, and maps the id texts of an import back to the nodes made for them. The lookups copy
 * interned names into records of their own, giving nothing when the entity is absent. The import
 * map sends each text to one of three stores: an array per prefix for densely numbered ids, a hash
 * for sparse numbers, and a hash of whole texts for the rest. Adding and finding must split a text
 * alike, or an id would be sought in the wrong store.
 */
#include "cypher/export/export_entities.h"

#include <algorithm>

#include "core/graph/interner.h"

namespace pelmanor {

// Takes both full entities and bare references, keeping list order and repeats.
ExportEntities entity_ids_from_values(const std::vector<Value>& nodes, const std::vector<Value>& relationships) {
    ExportEntities out;
    for (const Value& v : nodes) {
        if (v.is(ValueKind::Node)) out.nodes.push_back(v.as_node().id);
        else if (v.is(ValueKind::NodeRef)) out.nodes.push_back(v.as_node_ref());
    }
    for (const Value& v : relationships) {
        if (v.is(ValueKind::Edge)) out.relationships.push_back(v.as_edge().id);
        else if (v.is(ValueKind::EdgeRef)) out.relationships.push_back(v.as_edge_ref().id);
    }
    return out;
}

ExportEntities collect_all_ids(const GraphView& graph) {
    ExportEntities out;
    out.nodes = graph.node_ids();
    std::sort(out.nodes.begin(), out.nodes.end());
    out.relationships = graph.edge_ids();
    std::sort(out.relationships.begin(), out.relationships.end());
    // std::unique drops only neighbouring repeats, so the sort above has to come first.
    out.relationships.erase(std::unique(out.relationships.begin(), out.relationships.end()),
                            out.relationships.end());
    return out;
}

std::string str_replace(std::string_view text, char from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == from) out.append(to);
        else out.push_back(c);
    }
    return out;
}

// The span points into the reader's own buffer, so it holds only until the next call, which clears
// and refills it.
std::span<const std::pair<InternId, PropertyValue>> ExportRecordReader::properties(const CompactProps& block) {
    entries_.clear();
    PropsCursor cursor(block);
    while (auto entry = cursor.next_entry()) entries_.push_back(std::move(*entry));
    return entries_;
}

// Splits "n42" into prefix "n" and number 42. At most 18 digits are taken, so the number can't
// overflow 64 bits.
std::optional<ImportIdMap::Split> ImportIdMap::split(std::string_view text) {
    constexpr std::size_t kMaxDigits = 18;
    constexpr std::size_t kMaxPrefix = 8;
    std::size_t digits = 0;
    while (digits < text.size() && text[text.size() - 1 - digits] >= '0' && text[text.size() - 1 - digits] <= '9')
        ++digits;
    if (digits == 0 || digits > kMaxDigits || text.size() - digits > kMaxPrefix) return std::nullopt;
    const std::string_view number = text.substr(text.size() - digits);
    // "n042" must not split, or it would share a slot with "n42"; a lone "n0" still does.
    if (number.size() > 1 && number[0] == '0') return std::nullopt;
    std::uint64_t n = 0;
    for (char c : number) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return Split{text.substr(0, text.size() - digits), n};
}

// Remembers the last prefix found, as ids in a row tend to share one. This writes members from a
// const method, so even lookups must not run on one map from several threads at once. A miss is
// not remembered, so a prefix added later is still found.
std::optional<std::uint32_t> ImportIdMap::prefix_index(std::string_view prefix) const {
    if (has_last_ && last_prefix_ == prefix) return last_index_;
    auto it = prefixes_.find(absl::string_view(prefix.data(), prefix.size()));
    if (it == prefixes_.end()) return std::nullopt;
    last_prefix_.assign(prefix);
    last_index_ = it->second;
    has_last_ = true;
    return it->second;
}

// Adding a text again replaces its node.
void ImportIdMap::add(std::string_view text, NodeId node) {
    if (auto parts = split(text)) {
        std::optional<std::uint32_t> index = prefix_index(parts->prefix);
        if (!index) {
            // The index is the prefix's place in `dense_`, so both containers must grow together.
            index = static_cast<std::uint32_t>(prefixes_.size());
            prefixes_.emplace(std::string(parts->prefix), *index);
            dense_.emplace_back();
        }
        // A number past the array goes into it while it stays within a few times the count of numbers
        // the array holds; beyond that, into the hash map.
        constexpr std::uint64_t kDenseStart = 4096;
        // Taken only after the emplace_back above, which may move the elements.
        Dense& dense = dense_[*index];
        const std::uint64_t n = parts->number;
        // With nothing stored the limit is 4096: number 5 makes an array of 1024 slots, while
        // number 5000 goes to the hash map.
        const std::uint64_t limit = 4 * dense.count + kDenseStart;
        if (n >= dense.slots.size() && n < limit) {
            const std::uint64_t grown = std::max<std::uint64_t>(2 * dense.slots.size(), 1024);
            dense.slots.resize(std::max<std::uint64_t>(n + 1, std::min(grown, limit)));
        }
        if (n < dense.slots.size()) {
            if (dense.slots[n] == 0) ++dense.count;
            // Zero marks an empty slot, so ids are stored one higher and node 0 stays distinct.
            dense.slots[n] = node + 1;
            return;
        }
        numbered_.insert_or_assign(std::pair{*index, n}, node);
        return;
    }
    texts_.insert_or_assign(std::string(text), node);
}

// Only hints the processor to load the slot ahead of a later find; it changes no result.
void ImportIdMap::prefetch(std::string_view text) const {
    const auto parts = split(text);
    if (!parts) return;
    const auto index = prefix_index(parts->prefix);
    if (!index) return;
    const Dense& dense = dense_[*index];
    if (parts->number < dense.slots.size()) __builtin_prefetch(dense.slots.data() + parts->number);
}

std::optional<NodeId> ImportIdMap::find(std::string_view text) const {
    if (auto parts = split(text)) {
        const auto index = prefix_index(parts->prefix);
        if (!index) return std::nullopt;
        const Dense& dense = dense_[*index];
        // An empty slot is no proof of absence: the number may have gone to the hash map before
        // the array grew past it, so the search goes on there. The array is asked first because a
        // later add writes to it.
        if (parts->number < dense.slots.size() && dense.slots[parts->number] != 0)
            return dense.slots[parts->number] - 1;
        auto it = numbered_.find(std::pair{*index, parts->number});
        if (it == numbered_.end()) return std::nullopt;
        return it->second;
    }
    auto it = texts_.find(absl::string_view(text.data(), text.size()));
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

std::optional<ExportNode> lookup_export_node(const GraphView& graph, NodeId id) {
    auto record = graph.node(id);
    if (!record || *record == nullptr) return std::nullopt;
    const Interner& interner = graph.interner();
    ExportNode out;
    out.labels.reserve((*record)->labels.size());
    for (InternId label : (*record)->labels) out.labels.push_back(interner.name(label));
    out.properties = named_properties((*record)->properties, interner);
    return out;
}

std::optional<ExportRelationship> lookup_export_relationship(const GraphView& graph, EdgeId id) {
    auto edge = graph.edge(id);
    if (!edge) return std::nullopt;
    const EdgeRecord& record = edge->get();
    const Interner& interner = graph.interner();
    return ExportRelationship{interner.name(record.edge_type), record.source, record.target,
                              named_properties(record.properties, interner)};
}

}  // namespace pelmanor
