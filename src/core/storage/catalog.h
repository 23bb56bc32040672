#pragma once
// The catalog page: the page of type Catalog whose slots 0 to 8 hold the nine catalog sections of a
// checkpoint, each an archive wrapped in a SectionRecord. The sections are written from plain data (the
// checkpoint maps the graph onto these types) and read back into the same types at load.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/core_error.h"

namespace pelmanor {

class Page;
class PageView;

enum class CatalogSlot : std::uint16_t {
    Interner = 0,
    PropertyIndexes = 1,
    Statistics = 2,
    Constraints = 3,
    EdgeIndexes = 4,
    VectorIndexes = 5,
    FulltextIndexes = 6,
    PointIndexes = 7,
    TextIndexes = 8,
};
inline constexpr std::size_t kCatalogSlotCount = 9;

// A property, edge, point or text index: name, label (edge type for edge indexes) and key. Composite
// keys are joined by the byte 0x1F; an edge index without key stores the empty string.
struct IndexDefinition {
    std::string name;
    std::string label;
    std::string key;
    bool operator==(const IndexDefinition&) const = default;
};

struct ConstraintDefinition {
    std::string name;
    std::string target;  // label or edge type
    std::string keys;    // joined by 0x1F
    std::string kind;    // "unique", "exists", "node_key", "type:...", with "rel_" in front for edges
    bool operator==(const ConstraintDefinition&) const = default;
};

struct VectorIndexDefinition {
    std::string name;
    std::string label;
    std::string key;
    std::uint64_t dimension = 0;
    std::string similarity;  // "cosine" or "euclidean"
    std::array<std::uint64_t, 4> params{};
    bool quantization = false;
    bool operator==(const VectorIndexDefinition&) const = default;
};

struct FulltextIndexDefinition {
    std::string name;
    std::vector<std::string> labels;
    std::vector<std::string> keys;
    std::string analyzer;
    bool operator==(const FulltextIndexDefinition&) const = default;
};

// A comparable statistics value: Bool, Int, Float or String (stored as tags 0 to 3).
using StatsSectionValue = std::variant<bool, std::int64_t, double, std::string>;

// The graph statistics as stored. The three tables are lists of (key, value) in the order the in-memory
// maps yield them; the stored hash tables place them by hash, and reading yields them in slot order.
struct StatsSection {
    struct Label {
        std::uint64_t node_count = 0;
        double average_degree = 0.0;
        bool operator==(const Label&) const = default;
    };
    struct EdgeType {
        std::uint64_t edge_count = 0;
        std::uint64_t distinct_sources = 0;
        std::uint64_t distinct_targets = 0;
        bool operator==(const EdgeType&) const = default;
    };
    struct Histogram {
        std::vector<StatsSectionValue> bounds;
        double rows_per_bucket = 0.0;
        std::uint64_t distinct_count = 0;
        bool operator==(const Histogram&) const = default;
    };
    struct Property {
        std::uint64_t non_null_count = 0;
        std::uint64_t distinct_count = 0;
        std::optional<Histogram> histogram;
        std::optional<StatsSectionValue> min;
        std::optional<StatsSectionValue> max;
        bool operator==(const Property&) const = default;
    };

    std::uint64_t node_count = 0;
    std::uint64_t edge_count = 0;
    std::uint64_t generation = 0;
    std::vector<std::pair<std::string, Label>> label_stats;
    std::vector<std::pair<std::string, EdgeType>> edge_type_stats;
    std::vector<std::pair<std::string, Property>> property_stats;  // key "Label.key"
};

struct InternerSection {
    std::vector<std::string> names;  // position = InternId
    std::uint64_t next_node_id = 0;
    std::uint64_t next_edge_id = 0;
};

// Everything a catalog page holds.
struct CatalogContents {
    InternerSection interner;
    std::vector<IndexDefinition> property_indexes;
    std::optional<StatsSection> statistics;
    std::vector<ConstraintDefinition> constraints;
    std::vector<IndexDefinition> edge_indexes;
    std::vector<VectorIndexDefinition> vector_indexes;
    std::vector<FulltextIndexDefinition> fulltext_indexes;
    std::vector<IndexDefinition> point_indexes;
    std::vector<IndexDefinition> text_indexes;
};

// Section serializers: each returns the archive, or SerializationError for a string of 2^30 bytes or more.
CoreResult<std::vector<std::uint8_t>> serialize_interner_section(std::span<const std::string> names,
                                                                 std::uint64_t next_node_id,
                                                                 std::uint64_t next_edge_id);
CoreResult<std::vector<std::uint8_t>> serialize_index_definitions(std::span<const IndexDefinition> defs);
CoreResult<std::vector<std::uint8_t>> serialize_statistics(const StatsSection& stats);
CoreResult<std::vector<std::uint8_t>> serialize_constraint_definitions(
    std::span<const ConstraintDefinition> defs);
CoreResult<std::vector<std::uint8_t>> serialize_vector_definitions(
    std::span<const VectorIndexDefinition> defs);
CoreResult<std::vector<std::uint8_t>> serialize_fulltext_definitions(
    std::span<const FulltextIndexDefinition> defs);

// Section readers; a damaged archive is InvalidFormat. The list readers give an empty list for an empty
// archive; read_statistics gives nullopt for one.
CoreResult<InternerSection> read_interner_section(std::span<const std::uint8_t> archive);
CoreResult<std::vector<IndexDefinition>> read_index_definitions(std::span<const std::uint8_t> archive);
CoreResult<std::optional<StatsSection>> read_statistics(std::span<const std::uint8_t> archive);
CoreResult<std::vector<ConstraintDefinition>> read_constraint_definitions(
    std::span<const std::uint8_t> archive);
CoreResult<std::vector<VectorIndexDefinition>> read_vector_definitions(std::span<const std::uint8_t> archive);
CoreResult<std::vector<FulltextIndexDefinition>> read_fulltext_definitions(
    std::span<const std::uint8_t> archive);

using CatalogRecords = std::array<std::vector<std::uint8_t>, kCatalogSlotCount>;

// Serializes and encodes the nine sections in slot order. An interner record over 16316 bytes fails with
// RecordTooLarge. Statistics are derived data: when they cannot be serialized, or would keep the nine
// records from fitting one page, slot 2 holds the empty record (the byte 0x00) instead.
CoreResult<CatalogRecords> encode_catalog_records(const CatalogContents& contents);

// Inserts the nine records into an empty page in slot order (insertion k yields slot k). The first
// record that does not fit fails with PageFull; no later record is inserted.
CoreResult<void> fill_catalog_page(Page page, const CatalogRecords& records);

// Whether the nine records fit one catalog page together; RecordTooLarge (their total size, the room of
// a page) when not.
CoreResult<void> catalog_records_fit(const CatalogRecords& records);

// Reads a catalog page. Slot 0 must exist and be live (PageNotFound / SlotTombstoned otherwise); a later
// slot past the directory or tombstoned is an empty section. Record decode failures are returned as they
// are; an unreadable statistics or edge-index archive leaves that section empty; any other damaged
// archive is InvalidFormat.
CoreResult<CatalogContents> read_catalog_page(PageView page);

}  // namespace pelmanor
