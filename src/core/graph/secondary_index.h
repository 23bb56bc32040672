#pragma once
// The four secondary-index registries of the Graph (vector, full-text, point and text indexes, by name),
// their descriptors and the parameter shapes of their queries. Point and text indexes have their own
// units (point_index.h, text_index.h).

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/point_index.h"
#include "core/graph/text_index.h"
#include "core/graph/types.h"
#include "core/graph/vector/hnsw.h"

namespace pelmanor {

// 0 standard, 1 english, 2 keyword, 3 whitespace, 4 simple; 5 for an unknown name.
using FulltextAnalyzer = std::uint8_t;

// A vector index over one label and one property key: the proximity graph of its vectors and the owner
// of each entry. A node has at most one current entry; replaced entries stay in the graph flagged deleted.
struct VectorIndex {
    VectorIndex(std::string name, InternId label, InternId key, std::uint64_t dimensions,
                VectorSimilarity similarity, const VectorIndexParams& params)
        : name(std::move(name)),
          label(label),
          key(key),
          dimensions(dimensions),
          similarity(similarity),
          params(params),
          graph(dimensions, similarity, params) {}

    // Enters the node's vector (its length equals `dimensions`), flagging its earlier entry deleted.
    void set_node_vector(NodeId node, std::span<const float> vector);
    // Takes the node out: its current entry is flagged deleted. A node without an entry changes nothing.
    void remove_node(NodeId node);

    std::string name;
    InternId label = 0;
    InternId key = 0;
    std::uint64_t dimensions = 0;
    VectorSimilarity similarity = 0;
    VectorIndexParams params;  // as created; stored with the definition
    HnswGraph graph;
    std::vector<NodeId> node_ids;                         // owner of each entry; all ones for none
    absl::flat_hash_map<NodeId, std::uint32_t> positions;  // current entry of each node
    std::uint64_t deleted_count = 0;                       // entries flagged deleted so far
};

struct FulltextIndex {
    std::string name;
    std::vector<InternId> labels;
    std::vector<InternId> keys;
    FulltextAnalyzer analyzer = 0;
};

template <typename T>
using NamedIndexRegistry = absl::flat_hash_map<std::string, std::unique_ptr<T>>;
using VectorIndexRegistry = NamedIndexRegistry<VectorIndex>;
using FulltextIndexRegistry = NamedIndexRegistry<FulltextIndex>;
using PointIndexRegistry = NamedIndexRegistry<PointIndex>;
using TextIndexRegistry = NamedIndexRegistry<TextIndex>;

struct IndexDescriptor {
    std::string name;
    std::string label;
    std::string property;
};

struct VectorIndexDescriptor {
    std::string name;
    std::string label;
    std::string property;
    std::uint64_t dimensions = 0;
    std::string similarity;  // "cosine" or "euclidean"
};

struct FulltextIndexDescriptor {
    std::string name;
    std::vector<std::string> labels;
    std::vector<std::string> properties;
    std::string analyzer;
};

// Among the point (text) indexes on the pair, the one whose name is smallest bytewise; nullptr when none.
const PointIndex* point_index_for_label_key(const PointIndexRegistry& reg, InternId label, InternId key);
const TextIndex* find_text_index_by_label_key(const TextIndexRegistry& reg, InternId label, InternId key);

}  // namespace pelmanor
