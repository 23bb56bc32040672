/*
 * Turns graph entities into what the export writers need, and lets an import find its nodes again
 * by the id texts of its file. Ids come either from query values or from the whole graph; each is
 * then looked up by itself, and a missing entity gives an empty result. On the import side, nodes
 * are added under their texts first and found by those texts afterwards. Adding and finding share
 * one splitting rule, so a text is looked for in the same form it was stored in.
 */
#include "interchange/export/export_entities.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>

#include "core/graph/interner.h"
#include "cypher/exec/pipeline_tuning.h"

namespace pelmanor {

namespace {

// Entities from which the nodes and relationships are listed at once.
constexpr std::uint64_t kParallelIds = std::uint64_t{1} << 17;

}  // namespace

ExportEntities entity_ids_from_values(const std::vector<Value>& nodes, const std::vector<Value>& relationships) {
    ExportEntities out;
    for (const Value& v : nodes) {
        // A value may hold the whole entity or just a reference to it; both yield the id, in list
        // order.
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
    // The views mostly hand their ids over ascending already; those are left as they are.
    auto nodes = [&] {
        out.nodes = graph.node_ids();
        if (!std::is_sorted(out.nodes.begin(), out.nodes.end())) std::sort(out.nodes.begin(), out.nodes.end());
    };
    auto relationships = [&] {
        out.relationships = graph.edge_ids();
        // Comparing with greater_equal stops at equal neighbours as well as at descents, so 3, 5,
        // 5, 8 is also repaired although it is sorted.
        if (std::adjacent_find(out.relationships.begin(), out.relationships.end(), std::greater_equal<>()) !=
            out.relationships.end()) {
            // Sorting has to come first, since unique drops only repeats that stand next to each
            // other.
            std::sort(out.relationships.begin(), out.relationships.end());
            out.relationships.erase(std::unique(out.relationships.begin(), out.relationships.end()),
                                    out.relationships.end());
        }
    };
    // A large graph lists both at once (the views read their tables only).
    if (pipeline_tuning().enabled && graph.node_count() + graph.edge_count() >= kParallelIds) {
        // Each task writes its own vector of `out`, so they need no lock; the call returns once
        // both are done.
        tbb::parallel_invoke(nodes, relationships);
    } else {
        nodes();
        relationships();
    }
    return out;
}

// The replacement is appended without being scanned again, so it may contain the replaced
// character: doubling the backtick turns a`b into a``b.
std::string str_replace(std::string_view text, char from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == from) out.append(to);
        else out.push_back(c);
    }
    return out;
}

// The span points into entries_, so the next call invalidates it; finish with one record before
// reading another.
std::span<const std::pair<InternId, PropertyValue>> ExportRecordReader::properties(const CompactProps& block) {
    entries_.clear();
    PropsCursor cursor(block);
    while (auto entry = cursor.next_entry()) entries_.push_back(std::move(*entry));
    return entries_;
}

// Digits are taken greedily from the end: "n42" gives ("n", 42), "7" gives an empty prefix and 7,
// while "n042" and "abc" give nothing. The prefix is a view into `text` and lives no longer than
// it.
std::optional<ImportIdMap::Split> ImportIdMap::split(std::string_view text) {
    constexpr std::size_t kMaxDigits = 18;
    constexpr std::size_t kMaxPrefix = 8;
    std::size_t digits = 0;
    while (digits < text.size() && text[text.size() - 1 - digits] >= '0' && text[text.size() - 1 - digits] <= '9')
        ++digits;
    if (digits == 0 || digits > kMaxDigits || text.size() - digits > kMaxPrefix) return std::nullopt;
    const std::string_view number = text.substr(text.size() - digits);
    // A leading zero is refused because "n07" and "n7" would otherwise become the same key; a lone
    // "0" is kept.
    if (number.size() > 1 && number[0] == '0') return std::nullopt;
    std::uint64_t n = 0;
    // Eighteen digits stay below 10^18, so this cannot overflow 64 bits.
    for (char c : number) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return Split{text.substr(0, text.size() - digits), n};
}

const ImportIdMap::Numbers* ImportIdMap::numbers_of(std::string_view prefix) const {
    // The cache holds an index rather than a pointer because add() may reallocate numbers_. All
    // ones means that no prefix has been found yet.
    if (last_index_ != ~std::uint32_t{0} && prefix == last_prefix_) return &numbers_[last_index_];
    auto it = prefixes_.find(absl::string_view(prefix.data(), prefix.size()));
    if (it == prefixes_.end()) return nullptr;
    last_prefix_.assign(prefix);
    last_index_ = it->second;
    return &numbers_[it->second];
}

const NodeId* ImportIdMap::dense_slot(const Split& parts) const {
    const Numbers* numbers = numbers_of(parts.prefix);
    // The test against base comes before the subtraction, which would wrap around for a smaller
    // number.
    if (numbers == nullptr || parts.number < numbers->base || parts.number - numbers->base >= numbers->dense.size())
        return nullptr;
    return &numbers->dense[parts.number - numbers->base];
}

// Adding a text again replaces its node. The first number under a prefix fixes the base for good,
// so smaller ones go to numbered_.
void ImportIdMap::add(std::string_view text, NodeId node) {
    if (auto parts = split(text)) {
        auto [it, inserted] =
            prefixes_.try_emplace(std::string(parts->prefix), static_cast<std::uint32_t>(numbers_.size()));
        if (inserted) numbers_.push_back(Numbers{parts->number, 0, {}});
        Numbers& numbers = numbers_[it->second];
        ++numbers.count;
        // The array grows by doubling while it stays within twice the ids seen (and a little room).
        if (parts->number >= numbers.base) {
            const std::uint64_t at = parts->number - numbers.base;
            // With n100, n101 and n105 added, count is 3 and the limit 22, so offset 5 grows the
            // array from 2 to 6 slots. If n500 comes next, its offset 400 is past the limit of 24
            // and it goes to numbered_.
            const std::uint64_t limit = 2 * numbers.count + 16;
            if (at >= numbers.dense.size() && at < limit)
                numbers.dense.resize(std::min<std::uint64_t>(limit, std::max<std::uint64_t>(at + 1, 2 * numbers.dense.size())),
                                     kAbsent);
            if (at < numbers.dense.size()) {
                numbers.dense[at] = node;
                // The number may have been stored outside before the array reached it; dropping
                // that entry leaves one place per number.
                if (!numbered_.empty()) numbered_.erase(std::pair{it->second, parts->number});
                return;
            }
        }
        numbered_.insert_or_assign(std::pair{it->second, parts->number}, node);
        return;
    }
    texts_.insert_or_assign(std::string(text), node);
}

std::optional<NodeId> ImportIdMap::find(std::string_view text) const {
    if (auto parts = split(text)) {
        // An absent slot does not settle it: the array may have grown past a number that still
        // sits in numbered_, so the search goes on there.
        if (const NodeId* slot = dense_slot(*parts); slot != nullptr && *slot != kAbsent) return *slot;
        if (numbered_.empty()) return std::nullopt;
        auto prefix = prefixes_.find(absl::string_view(parts->prefix.data(), parts->prefix.size()));
        if (prefix == prefixes_.end()) return std::nullopt;
        auto it = numbered_.find(std::pair{prefix->second, parts->number});
        if (it == numbered_.end()) return std::nullopt;
        return it->second;
    }
    auto it = texts_.find(absl::string_view(text.data(), text.size()));
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

// Only numbers within a dense array gain from this; for other texts nothing is fetched.
void ImportIdMap::prefetch(std::string_view text) const {
    if (auto parts = split(text))
        if (const NodeId* slot = dense_slot(*parts)) __builtin_prefetch(slot);
}

std::optional<ExportNode> lookup_export_node(const GraphView& graph, NodeId id) {
    auto record = graph.node(id);
    // Both a failed lookup and a null record count as a missing node.
    if (!record || *record == nullptr) return std::nullopt;
    const Interner& interner = graph.interner();
    ExportNode out;
    out.labels.reserve((*record)->labels.size());
    for (InternId label : (*record)->labels) out.labels.push_back(interner.name(label));
    out.properties = named_properties((*record)->properties, interner);
    return out;
}

// Source and target are returned as ids without checking that those nodes are among the exported
// ones.
std::optional<ExportRelationship> lookup_export_relationship(const GraphView& graph, EdgeId id) {
    auto edge = graph.edge(id);
    if (!edge) return std::nullopt;
    const EdgeRecord& record = edge->get();
    const Interner& interner = graph.interner();
    return ExportRelationship{interner.name(record.edge_type), record.source, record.target,
                              named_properties(record.properties, interner)};
}

}  // namespace pelmanor
