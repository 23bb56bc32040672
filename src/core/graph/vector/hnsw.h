#pragma once
// The layered proximity graph (HNSW) behind a vector index: every stored vector is an entry with a drawn
// top layer and bounded neighbour lists on each layer up to it. Entries are never removed; a replaced or
// removed vector is flagged deleted, keeps its links (walks pass through it) and never appears in an
// answer. Cosine graphs may keep an 8-bit code per vector and walk with code distances, re-scoring the
// final candidates with the float vectors.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace pelmanor {

// 0 cosine, 1 euclidean; 2 is the answer for an unknown name.
using VectorSimilarity = std::uint8_t;
inline constexpr VectorSimilarity kVectorCosine = 0;
inline constexpr VectorSimilarity kVectorEuclidean = 1;

// The parameter block stored with a vector index and handed back unchanged:
// m (neighbour budget per layer), ef_construction, ef_search, seed of the level draw; then whether to keep
// 8-bit codes (honoured by cosine indexes only).
struct VectorIndexParams {
    std::uint64_t p[4] = {16, 100, 100, 0x9E3779B97F4A7C15ULL};
    bool quantization = true;

    std::uint64_t m() const { return p[0]; }
    std::uint64_t ef_construction() const { return p[1]; }
    std::uint64_t ef_search() const { return p[2]; }
    std::uint64_t seed() const { return p[3]; }
    bool operator==(const VectorIndexParams&) const = default;
};

struct QuantizedVector {
    std::vector<std::int8_t> codes;
    float code_norm = 0;
};

// Codes of v scaled to unit length: round(v_i / |v| * 127), halves away from zero, clamped to +-127, a
// value that is not a number coding as 0; the code norm is the root of the exact integer sum of squares.
QuantizedVector quantize_vector(std::span<const float> v);

// A query made ready for repeated distance evaluation.
struct PreparedQuery {
    std::vector<float> vector;
    std::vector<std::int8_t> codes;  // quantized graphs only
    float norm = 0;                  // cosine or quantized graphs only
    float code_norm = 0;             // quantized graphs only
};

using ScoredEntry = std::pair<float, std::uint32_t>;  // (distance, entry)

struct VectorKernelTable;

// Whether graphs made from now on keep the layer-0 pruning memo (the default). Without it every pruning
// weighs all pairs again; the lists come out the same, which is what the switch lets tests show.
void hnsw_use_pruning_memo(bool on);

class HnswGraph {
  public:
    HnswGraph(std::uint64_t dimension, VectorSimilarity similarity, const VectorIndexParams& params);

    // Appends v (its length must equal the dimension) and links it; answers its entry number.
    std::uint32_t insert(std::span<const float> v);
    // Flags an entry deleted. When it was the entry point, the live entry of the highest level takes its
    // place (none when no live entry is left), so later walks and insertions start from a live entry.
    void mark_deleted(std::uint32_t entry);

    // The k live entries nearest the query, nearest first, with exact distances; a beam of max(ef, k) on
    // the bottom layer. Empty when the query's length differs from the dimension, k is 0 or no live entry
    // exists.
    std::vector<ScoredEntry> search(std::span<const float> query, std::uint64_t k, std::uint64_t ef) const;

    PreparedQuery prepare_query(std::span<const float> v) const;
    // Walk distance (code distance in a quantized graph).
    float distance_to_query(const PreparedQuery& q, std::uint32_t entry) const;
    float distance_between(std::uint32_t a, std::uint32_t b) const;
    // Exact distance from the float vectors, whatever the graph walks with.
    float exact_distance(const PreparedQuery& q, std::uint32_t entry) const;

    // Greedy moves towards the query from `start` on each layer from `upper` down to `lower`.
    ScoredEntry greedy_descent(const PreparedQuery& q, std::uint32_t start, std::size_t upper,
                               std::size_t lower) const;
    // Beam search on one layer: at most ef live (distance, entry) pairs, unordered. Deleted entries are
    // walked through but never answered.
    std::vector<ScoredEntry> search_layer(const PreparedQuery& q, std::uint32_t start, std::size_t ef,
                                          std::size_t layer) const;
    // Candidates sorted by ascending distance to the owner; keeps those not closer to an already selected
    // one than to the owner, then fills up to the budget in order. Never the owner or a deleted entry.
    std::vector<std::uint32_t> select_neighbours(std::uint32_t owner, std::span<const ScoredEntry> candidates,
                                                 std::size_t budget) const;

    // The level of the next insertion: advances the generator.
    std::uint8_t draw_level();

    std::size_t size() const { return levels_.size(); }
    std::uint64_t dimension() const { return dimension_; }
    VectorSimilarity similarity() const { return similarity_; }
    bool quantized() const { return quantized_; }
    const VectorIndexParams& params() const { return params_; }
    std::optional<std::uint32_t> entry_point() const { return entry_point_; }
    std::uint8_t level(std::uint32_t entry) const { return levels_[entry]; }
    bool is_deleted(std::uint32_t entry) const { return entry >= deleted_.size() || deleted_[entry]; }
    std::size_t layer_count() const { return layers_.size(); }
    // The entry's list on a layer; empty beyond the layer's length.
    std::span<const std::uint32_t> neighbours(std::size_t layer, std::uint32_t entry) const;
    std::span<const float> vector(std::uint32_t entry) const {
        return {vectors_.data() + std::size_t{entry} * dimension_, dimension_};
    }
    std::span<const std::int8_t> codes(std::uint32_t entry) const {
        return {codes_.data() + std::size_t{entry} * dimension_, dimension_};
    }
    float code_norm(std::uint32_t entry) const { return code_norms_[entry]; }
    float norm(std::uint32_t entry) const { return norms_[entry]; }
    // Bytes held by the arrays and lists (an estimate for reports).
    std::size_t memory_bytes() const;

  private:
    using NeighbourList = std::vector<std::uint32_t>;
    // What one side of a distance needs: the float vector, and in a quantized graph the codes; the norms
    // as the one-pair distances use them.
    struct Probe {
        const float* vector;
        const std::int8_t* codes;
        float norm;
        float code_norm;
    };
    Probe probe_of(const PreparedQuery& q) const;
    Probe probe_of(std::uint32_t entry) const;
    // Walk distances from the probe to each entry, bit for bit those of distance_to_query and
    // distance_between; the vectors go through the kernels several at a time.
    void distances(const Probe& p, std::span<const std::uint32_t> entries, float* out) const;
    // Asks the memory system for the start of an entry's walk data ahead of use.
    void prefetch(std::uint32_t entry) const;
    std::vector<NeighbourList>& layer_for(std::size_t layer, std::uint32_t entry);
    void link(std::uint32_t q, std::uint32_t n, std::size_t layer, std::size_t budget);
    // The pruning of a layer-0 list one over its budget through the memo below; the same list as
    // select_neighbours over the list sorted by distance to its owner.
    void prune_with_memo(std::uint32_t n, std::size_t budget);

    std::vector<float> vectors_;
    std::vector<std::int8_t> codes_;
    std::vector<float> code_norms_;
    std::vector<float> norms_;
    std::vector<std::vector<NeighbourList>> layers_;
    std::vector<std::uint8_t> levels_;
    std::vector<bool> deleted_;
    std::optional<std::uint32_t> entry_point_;
    VectorIndexParams params_;
    std::uint64_t dimension_ = 0;
    std::uint64_t rng_state_ = 1;
    VectorSimilarity similarity_ = kVectorCosine;
    bool quantized_ = false;
    const VectorKernelTable* kernels_ = nullptr;

    // Layer-0 pruning memo, `memo_stride_` slots per entry, one per listed neighbour: the distance from the
    // entry to the neighbour, and the bits of the slots of the other listed neighbours that refuse it during
    // selection (those nearer to it than the entry is). A neighbour keeps its slot while it stays listed. Vectors never change, so a list
    // that gains one neighbour needs only that neighbour's distances to be pruned again. The stride is 0
    // (no memo) when a layer-0 list over its budget does not fit one 64-bit row.
    std::size_t memo_stride_ = 0;
    // With the memo, layer 0 lives here instead of in `layers_`: per entry a count and `memo_stride_`
    // slots, so a walk finds a list without chasing a pointer.
    std::vector<std::uint32_t> layer0_;
    std::vector<float> memo_dist_;
    std::vector<std::uint64_t> memo_refuse_;  // by slot; bits name slots
    std::vector<std::uint8_t> memo_slot_;     // the slot of each list position
    std::vector<std::uint8_t> memo_valid_;  // 1 while the slots describe the entry's current list
};

}  // namespace pelmanor
