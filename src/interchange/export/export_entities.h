#pragma once
// What the graph exports work on: the ids of the nodes and relationships to write, found in values or
// taken from the whole graph, and the names and properties of one entity as a writer reads them.
//
// Lists keep their order and their repeats: a node named twice is written twice. An id whose entity is
// gone is passed over by every writer without a word.

#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "cypher/aggregation/graph_entities.h"
#include "cypher/exec/deadline.h"
#include "cypher/value/value.h"

namespace pelmanor {

struct ExportEntities {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> relationships;
};

// What a writer hands back: the whole output and its counts.
struct ExportOutput {
    std::string text;
    std::uint64_t nodes = 0;
    std::uint64_t relationships = 0;
    std::uint64_t properties = 0;
    std::uint64_t rows = 0;
};

using ExportProperties = std::vector<std::pair<std::string, PropertyValue>>;

struct ExportNode {
    std::vector<std::string> labels;  // stored order
    ExportProperties properties;      // stored order
};

struct ExportRelationship {
    std::string type;
    NodeId source = 0;
    NodeId target = 0;
    ExportProperties properties;
};

// The ids of the node values of the first list and the relationship values of the second; other values
// are passed over.
ExportEntities entity_ids_from_values(const std::vector<Value>& nodes, const std::vector<Value>& relationships);

// Every node id ascending and every relationship id ascending.
ExportEntities collect_all_ids(const GraphView& graph);

// Counts one entity or row a writer went through; true once the statement has to stop or its deadline
// has passed, looked at every kDeadlineCheckRows of them. A writer that sees it ends at once, and the
// export then fails with the statement's own error (what was written so far is thrown away).
inline bool export_stopped(std::uint64_t& seen) {
    return (++seen & (kDeadlineCheckRows - 1)) == 0 && query_limit_reached();
}

// A copy of the text with every occurrence of the character replaced by the replacement.
std::string str_replace(std::string_view text, char from, std::string_view to);

// Where a writer puts its text. A sink with a drain hands the text on in pieces of about a megabyte, so
// the whole output is never held at once; a sink without one keeps all of it for take(). Writers append
// to text() and call step() after each record.
class ExportSink {
  public:
    using Drain = std::function<std::expected<void, std::string>(std::string_view)>;
    // A drain that takes several pieces at once, in order (one gathered write).
    using GatherDrain = std::function<std::expected<void, std::string>(std::span<const std::span<const std::uint8_t>>)>;
    // Drops everything the drain was handed, so that the output starts again from nothing.
    using Rewind = std::function<std::expected<void, std::string>()>;
    static constexpr std::size_t kPiece = std::size_t{1} << 20;

    ExportSink() = default;
    explicit ExportSink(Drain drain, GatherDrain gather = {}, Rewind rewind = {})
        : drain_(std::move(drain)), gather_(std::move(gather)), rewind_(std::move(rewind)) {
        buffer_.reserve(kPiece + kPiece / 4);
    }

    std::string& text() { return buffer_; }
    void step() {
        if (drain_ && buffer_.size() >= kPiece) flush();
    }
    // Appends a piece of any size; a large one goes to the drain without a copy.
    void put(std::string_view piece) {
        if (drain_ && piece.size() >= kPiece) {
            flush();
            if (status_) status_ = drain_(piece);
            return;
        }
        buffer_.append(piece);
        step();
    }
    // Appends the pieces in order. Together large, they go to the drain without a copy: at once where it
    // takes pieces, one after another where it does not.
    void put_pieces(std::span<const std::span<const std::uint8_t>> pieces) {
        std::size_t total = 0;
        for (const auto& piece : pieces) total += piece.size();
        if (drain_ && total >= kPiece) {
            flush();
            if (gather_) {
                if (status_) status_ = gather_(pieces);
                return;
            }
            for (const auto& piece : pieces)
                if (status_ && !piece.empty())
                    status_ = drain_(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
            return;
        }
        for (const auto& piece : pieces) buffer_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        step();
    }
    // Hands on what is left; the first failure of the drain, if any (nothing more was handed on after it).
    std::expected<void, std::string> finish() {
        if (drain_) flush();
        return status_;
    }
    // The whole text of a sink without a drain.
    std::string take() { return std::move(buffer_); }
    // Whether the output can start again: always without a drain, with one only where it can be rewound.
    bool can_rewind() const { return !drain_ || rewind_; }
    // Everything handed in so far is dropped (a writer that found its start was wrong writes it all again);
    // false, dropping nothing more, when the sink cannot start again or has failed.
    bool rewind() {
        buffer_.clear();
        if (!drain_) return true;
        if (!rewind_ || !status_) return false;
        status_ = rewind_();
        return status_.has_value();
    }

  private:
    void flush() {
        if (status_ && !buffer_.empty()) status_ = drain_(buffer_);
        buffer_.clear();
    }

    Drain drain_;
    GatherDrain gather_;
    Rewind rewind_;
    std::string buffer_;
    std::expected<void, std::string> status_;
};

// Reads records for a writer without a copy of any name: the properties of a block as (key id, value)
// pairs in stored order, in a buffer reused from record to record, and node records straight from the
// view's table where it has one.
class ExportRecordReader {
  public:
    explicit ExportRecordReader(const GraphView& graph)
        : graph_(graph), table_(graph.node_records()), edges_(graph.edge_records()) {
        if (edges_.compact == nullptr) edges_.full = nullptr;
    }

    const NodeRecord* node(NodeId id) const {
        if (table_ != nullptr) return table_->get(id);
        auto record = graph_.node(id);
        return record ? *record : nullptr;
    }
    void prefetch_node(NodeId id) const {
        if (table_ != nullptr) table_->prefetch(id);
    }
    // A walk over the entities in order (the nodes, then the relationships) at entry `i` asks for the
    // record of the entity kReadAhead entries on, and for the property bytes of the one half as far on
    // (its record in the cache by then): records and the blocks that outgrew them lie wherever they were
    // last written, so without this a walk over a graph that has been updated waits on each in turn. The
    // record looked up for its bytes is kept in `ahead` until the walk reaches it (node_at, with_edge_at),
    // so that each record is looked up once.
    static constexpr std::size_t kReadAhead = 16;
    struct Ahead {
        // By entry modulo kReadAhead: the entry whose record a slot holds (none at first), and the record,
        // null where the view's tables do not have it (the walk then looks it up its own way).
        std::array<std::size_t, kReadAhead> entry;
        std::array<const void*, kReadAhead> record{};
        Ahead() { entry.fill(~std::size_t{0}); }
    };
    [[gnu::always_inline]] void read_ahead(const ExportEntities& entities, std::size_t i, Ahead& ahead) const {
        const std::size_t nodes = entities.nodes.size();
        const std::size_t total = nodes + entities.relationships.size();
        if (const std::size_t far = i + kReadAhead; far < total) {
            if (far < nodes) prefetch_node(entities.nodes[far]);
            else if (edges_.full != nullptr) edges_.full->prefetch(entities.relationships[far - nodes]);
        }
        const std::size_t near = i + kReadAhead / 2;
        if (near >= total) return;
        const CompactProps* block = nullptr;
        const void* record = nullptr;
        if (near < nodes) {
            if (table_ != nullptr)
                if (const NodeRecord* rec = table_->get(entities.nodes[near])) {
                    block = &rec->properties;
                    record = rec;
                }
        } else if (edges_.full != nullptr) {
            if (const EdgeRecord* rec = edges_.full->get(entities.relationships[near - nodes])) {
                block = &rec->properties;
                record = rec;
            }
        }
        ahead.entry[near % kReadAhead] = near;
        ahead.record[near % kReadAhead] = record;
        if (block == nullptr || !block->bytes.on_heap()) return;
        const std::uint8_t* bytes = block->bytes.data();
        __builtin_prefetch(bytes);
        if (block->bytes.size() > 64) __builtin_prefetch(bytes + 64);
    }
    // The record of node entry `i` (below the nodes' count) of the walk, the one read_ahead kept where it did.
    const NodeRecord* node_at(const ExportEntities& entities, std::size_t i, const Ahead& ahead) const {
        const std::size_t slot = i % kReadAhead;
        if (ahead.entry[slot] == i && ahead.record[slot] != nullptr) return static_cast<const NodeRecord*>(ahead.record[slot]);
        return node(entities.nodes[i]);
    }
    // with_edge for relationship entry `i` (counted after the nodes) of the walk, with the record read_ahead
    // kept where it did.
    template <class Read>
    bool with_edge_at(const ExportEntities& entities, std::size_t i, const Ahead& ahead, Read&& read) const {
        const std::size_t slot = i % kReadAhead;
        if (ahead.entry[slot] == i && ahead.record[slot] != nullptr) {
            const auto* rec = static_cast<const EdgeRecord*>(ahead.record[slot]);
            read(NodeId{rec->source}, NodeId{rec->target}, rec->edge_type, rec->properties);
            return true;
        }
        return with_edge(entities.relationships[i - entities.nodes.size()], std::forward<Read>(read));
    }
    // Calls read(source, target, type, properties) with the relationship's record, straight from the
    // view's tables where it has them; false, calling nothing, when there is no such relationship.
    template <class Read>
    bool with_edge(EdgeId id, Read&& read) const {
        if (edges_.full != nullptr) {
            if (const EdgeRecord* rec = edges_.full->get(id)) {
                read(NodeId{rec->source}, NodeId{rec->target}, rec->edge_type, rec->properties);
                return true;
            }
            if (const CompactEdgeRecord* rec = edges_.compact->get(id)) {
                read(NodeId{rec->source}, NodeId{rec->target}, rec->edge_type, kNoProperties);
                return true;
            }
            return false;
        }
        auto ref = graph_.edge(id);
        if (!ref) return false;
        const EdgeRecord& rec = ref->get();
        read(NodeId{rec.source}, NodeId{rec.target}, rec.edge_type, rec.properties);
        return true;
    }
    std::span<const std::pair<InternId, PropertyValue>> properties(const CompactProps& block);
    const std::string& name(InternId id) const { return graph_.interner().name(id); }

  private:
    inline static const CompactProps kNoProperties{};

    const GraphView& graph_;
    const DenseIdMap<NodeRecord>* table_;
    GraphView::EdgeTables edges_;  // both set or both null
    std::vector<std::pair<InternId, PropertyValue>> entries_;
};

// The nodes an import made, by the id texts of its file. A text that ends in a plain decimal number (no
// leading zero, at most 18 digits) after a short prefix without a trailing digit, like "7" or "n42", is
// kept as (prefix, number); any other text as itself. Every text has exactly one form, so the two never
// name the same text, and the common ids cost no string of their own. The numbers of one prefix that lie
// close together above the first one seen (as the ids of an exported graph do) sit in a plain array by
// their distance from it, so a lookup is one read; the array stays under about twice the prefix's ids.
// Lookups remember the last prefix they met: one map serves one thread.
class ImportIdMap {
  public:
    void add(std::string_view text, NodeId node);
    std::optional<NodeId> find(std::string_view text) const;
    // Asks the processor for the place `find` will read for the text, ahead of a run of lookups.
    void prefetch(std::string_view text) const;

  private:
    struct Split {
        std::string_view prefix;
        std::uint64_t number;
    };
    static std::optional<Split> split(std::string_view text);
    static constexpr NodeId kAbsent = ~NodeId{0};

    struct Numbers {
        std::uint64_t base = 0;      // the first number seen
        std::uint64_t count = 0;     // numbers added under the prefix
        std::vector<NodeId> dense;   // by number - base; kAbsent where none
    };
    // The prefix's entry, or null; the last prefix looked up is kept, as ids mostly share one.
    const Numbers* numbers_of(std::string_view prefix) const;
    const NodeId* dense_slot(const Split& parts) const;

    absl::flat_hash_map<std::string, std::uint32_t> prefixes_;
    std::vector<Numbers> numbers_;  // by prefix index
    mutable std::string last_prefix_;
    mutable std::uint32_t last_index_ = ~std::uint32_t{0};
    absl::flat_hash_map<std::pair<std::uint32_t, std::uint64_t>, NodeId> numbered_;  // outside the arrays
    absl::flat_hash_map<std::string, NodeId> texts_;
};

std::optional<ExportNode> lookup_export_node(const GraphView& graph, NodeId id);
std::optional<ExportRelationship> lookup_export_relationship(const GraphView& graph, EdgeId id);

}  // namespace pelmanor
