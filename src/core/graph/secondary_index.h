#pragma once
// The four secondary-index registries of the Graph (vector, full-text, point and text indexes, by name),
// their descriptors and the parameter shapes of their queries. Point and text indexes have their own
// units (point_index.h, text_index.h).

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/point_index.h"
#include "core/graph/text_index.h"
#include "core/graph/types.h"

namespace pelmanor {

// 0 cosine, 1 euclidean; 2 is the answer for an unknown name.
using VectorSimilarity = std::uint8_t;
// 0 standard, 1 english, 2 keyword, 3 whitespace, 4 simple; 5 for an unknown name.
using FulltextAnalyzer = std::uint8_t;

// The parameter block stored with a vector index and handed back unchanged.
struct VectorIndexParams {
    std::uint64_t p[4] = {16, 100, 100, 0x9E3779B97F4A7C15ULL};
    bool quantization = true;
};

struct VectorIndex {
    std::string name;
    InternId label = 0;
    InternId key = 0;
    std::uint64_t dimensions = 0;
    VectorSimilarity similarity = 0;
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
