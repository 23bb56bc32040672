#include "core/graph/vector/hnsw.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <queue>

#include "core/graph/vector/vector_kernels.h"

namespace pelmanor {

namespace {

// Ascending distance with every not-a-number distance after all others, so sorting stays well defined.
bool closer(float a, float b) {
    return !std::isnan(a) && (std::isnan(b) || a < b);
}

struct CloserFirst {
    bool operator()(const ScoredEntry& a, const ScoredEntry& b) const { return closer(b.first, a.first); }
};
struct FartherFirst {
    bool operator()(const ScoredEntry& a, const ScoredEntry& b) const { return closer(a.first, b.first); }
};

void stable_sort_by_distance(std::vector<ScoredEntry>& v) {
    std::stable_sort(v.begin(), v.end(),
                     [](const ScoredEntry& a, const ScoredEntry& b) { return closer(a.first, b.first); });
}

// Per-thread visited marks: one stamp per entry, a new stamp per walk, so no walk clears the array.
class VisitedMarks {
  public:
    void start(std::size_t n) {
        if (marks_.size() < n) marks_.resize(n, 0);
        if (++stamp_ == 0) {
            std::fill(marks_.begin(), marks_.end(), 0);
            stamp_ = 1;
        }
    }
    // True when the entry was already visited in this walk; marks it either way.
    bool visit(std::uint32_t e) {
        if (marks_[e] == stamp_) return true;
        marks_[e] = stamp_;
        return false;
    }

  private:
    std::vector<std::uint32_t> marks_;
    std::uint32_t stamp_ = 0;
};

thread_local VisitedMarks t_visited;

float cosine_distance(float dot, float norm_product) {
    if (norm_product == 0) return 1.0f;
    return 1.0f - dot / norm_product;
}

float vector_norm(std::span<const float> v) {
    return std::sqrt(dot_f32(v.data(), v.data(), v.size()));
}

}  // namespace

QuantizedVector quantize_vector(std::span<const float> v) {
    QuantizedVector out;
    out.codes.resize(v.size());
    const float s = dot_f32(v.data(), v.data(), v.size());
    const float f = s > 0 ? 1.0f / std::sqrt(s) : 0.0f;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const float scaled = v[i] * f * 127.0f;
        std::int32_t code = 0;
        if (!std::isnan(scaled)) code = static_cast<std::int32_t>(std::round(std::clamp(scaled, -127.0f, 127.0f)));
        out.codes[i] = static_cast<std::int8_t>(code);
        sum += std::int64_t{code} * code;
    }
    out.code_norm = static_cast<float>(std::sqrt(static_cast<double>(sum)));
    return out;
}

HnswGraph::HnswGraph(std::uint64_t dimension, VectorSimilarity similarity, const VectorIndexParams& params)
    : layers_(1),
      params_(params),
      dimension_(dimension),
      rng_state_(params.seed() | 1),
      similarity_(similarity),
      quantized_(params.quantization && similarity == kVectorCosine) {}

PreparedQuery HnswGraph::prepare_query(std::span<const float> v) const {
    PreparedQuery q;
    q.vector.assign(v.begin(), v.end());
    if (quantized_) {
        QuantizedVector qv = quantize_vector(v);
        q.codes = std::move(qv.codes);
        q.code_norm = qv.code_norm;
    }
    if (similarity_ == kVectorCosine || quantized_) q.norm = vector_norm(v);
    return q;
}

float HnswGraph::exact_distance(const PreparedQuery& q, std::uint32_t e) const {
    const float* v = vectors_.data() + std::size_t{e} * dimension_;
    if (similarity_ == kVectorEuclidean) return std::sqrt(squared_l2_f32(q.vector.data(), v, dimension_));
    return cosine_distance(dot_f32(q.vector.data(), v, dimension_), q.norm * norms_[e]);
}

float HnswGraph::distance_to_query(const PreparedQuery& q, std::uint32_t e) const {
    if (!quantized_) return exact_distance(q, e);
    const std::int64_t idot = dot_i8(q.codes.data(), codes_.data() + std::size_t{e} * dimension_, dimension_);
    return cosine_distance(static_cast<float>(idot), q.code_norm * code_norms_[e]);
}

float HnswGraph::distance_between(std::uint32_t a, std::uint32_t b) const {
    const std::size_t d = dimension_;
    if (quantized_) {
        const std::int64_t idot = dot_i8(codes_.data() + a * d, codes_.data() + b * d, d);
        return cosine_distance(static_cast<float>(idot), code_norms_[a] * code_norms_[b]);
    }
    const float* va = vectors_.data() + a * d;
    const float* vb = vectors_.data() + b * d;
    if (similarity_ == kVectorEuclidean) return std::sqrt(squared_l2_f32(va, vb, d));
    return cosine_distance(dot_f32(va, vb, d), norms_[a] * norms_[b]);
}

std::span<const std::uint32_t> HnswGraph::neighbours(std::size_t layer, std::uint32_t entry) const {
    if (layer >= layers_.size() || entry >= layers_[layer].size()) return {};
    return layers_[layer][entry];
}

std::uint8_t HnswGraph::draw_level() {
    std::uint64_t x = rng_state_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rng_state_ = x;
    const double u = static_cast<double>((x * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
    const double m = static_cast<double>(std::max<std::uint64_t>(params_.m(), 2));
    const double level = std::floor(std::log(std::max(u, 1e-12)) * (-1.0 / std::log(m)));
    return level < 0 ? 0 : static_cast<std::uint8_t>(level);
}

ScoredEntry HnswGraph::greedy_descent(const PreparedQuery& q, std::uint32_t start, std::size_t upper,
                                      std::size_t lower) const {
    std::uint32_t current = start;
    float best = distance_to_query(q, current);
    if (upper < lower) return {best, current};
    // Deleted entries are stepped on like live ones: the descent only finds a start for the beam below.
    for (std::size_t layer = upper;; --layer) {
        for (bool moved = true; moved;) {
            moved = false;
            for (std::uint32_t n : neighbours(layer, current)) {
                const float d = distance_to_query(q, n);
                if (closer(d, best)) {
                    best = d;
                    current = n;
                    moved = true;
                }
            }
        }
        if (layer == lower) break;
    }
    return {best, current};
}

std::vector<ScoredEntry> HnswGraph::search_layer(const PreparedQuery& q, std::uint32_t start, std::size_t ef,
                                                 std::size_t layer) const {
    if (start >= size()) return {};
    ef = std::max<std::size_t>(ef, 1);
    VisitedMarks& visited = t_visited;
    visited.start(size());
    visited.visit(start);

    std::vector<ScoredEntry> cand_store;
    std::vector<ScoredEntry> result_store;
    cand_store.reserve(std::min(ef, size()) * 2);
    result_store.reserve(std::min(ef, size()) + 1);
    std::priority_queue<ScoredEntry, std::vector<ScoredEntry>, CloserFirst> candidates(CloserFirst{},
                                                                                         std::move(cand_store));
    std::priority_queue<ScoredEntry, std::vector<ScoredEntry>, FartherFirst> results(FartherFirst{},
                                                                                       std::move(result_store));
    const float d0 = distance_to_query(q, start);
    candidates.emplace(d0, start);
    if (!deleted_[start]) results.emplace(d0, start);

    while (!candidates.empty()) {
        const auto [dc, c] = candidates.top();
        if (results.size() >= ef && closer(results.top().first, dc)) break;
        candidates.pop();
        for (std::uint32_t n : neighbours(layer, c)) {
            if (visited.visit(n)) continue;
            const float d = distance_to_query(q, n);
            if (results.size() < ef || closer(d, results.top().first)) {
                // A deleted entry still leads the walk on; it is only kept out of the answer.
                candidates.emplace(d, n);
                if (!deleted_[n]) {
                    results.emplace(d, n);
                    if (results.size() > ef) results.pop();
                }
            }
        }
    }
    std::vector<ScoredEntry> out;
    out.reserve(results.size());
    while (!results.empty()) {
        out.push_back(results.top());
        results.pop();
    }
    return out;
}

std::vector<std::uint32_t> HnswGraph::select_neighbours(std::uint32_t owner,
                                                        std::span<const ScoredEntry> candidates,
                                                        std::size_t budget) const {
    std::vector<std::uint32_t> selected;
    selected.reserve(budget);
    for (const auto& [d, c] : candidates) {
        if (selected.size() >= budget) break;
        if (c == owner || is_deleted(c)) continue;
        const bool diverse = std::all_of(selected.begin(), selected.end(),
                                         [&](std::uint32_t r) { return distance_between(c, r) >= d; });
        if (diverse) selected.push_back(c);
    }
    if (selected.size() < budget) {
        for (const auto& [d, c] : candidates) {
            if (selected.size() >= budget) break;
            if (c == owner || is_deleted(c)) continue;
            if (std::find(selected.begin(), selected.end(), c) == selected.end()) selected.push_back(c);
        }
    }
    return selected;
}

std::vector<HnswGraph::NeighbourList>& HnswGraph::layer_for(std::size_t layer, std::uint32_t entry) {
    std::vector<NeighbourList>& lists = layers_[layer];
    if (lists.size() <= entry) lists.resize(std::size_t{entry} + 1);
    return lists;
}

void HnswGraph::link(std::uint32_t q, std::uint32_t n, std::size_t layer, std::size_t budget) {
    NeighbourList& list = layer_for(layer, n)[n];
    list.push_back(q);
    if (list.size() <= budget) return;
    std::vector<ScoredEntry> pairs;
    pairs.reserve(list.size());
    for (std::uint32_t x : list) pairs.emplace_back(distance_between(n, x), x);
    stable_sort_by_distance(pairs);
    list = select_neighbours(n, pairs, budget);
}

std::uint32_t HnswGraph::insert(std::span<const float> v) {
    if (v.size() != dimension_) {
        // Every caller compares the length first; reaching this is a fault in the engine.
        std::fputs("pelmanor internal error: vector dimension mismatch\n", stderr);
        std::abort();
    }
    const auto q = static_cast<std::uint32_t>(size());
    const float norm = vector_norm(v);
    if (quantized_) {
        QuantizedVector qv = quantize_vector(v);
        codes_.insert(codes_.end(), qv.codes.begin(), qv.codes.end());
        code_norms_.push_back(qv.code_norm);
        norms_.push_back(norm);
    } else {
        norms_.push_back(similarity_ == kVectorEuclidean ? 0.0f : norm);
    }
    vectors_.insert(vectors_.end(), v.begin(), v.end());
    deleted_.push_back(false);
    const std::uint8_t level = draw_level();
    levels_.push_back(level);
    while (layers_.size() <= level) layers_.emplace_back();
    for (std::size_t l = 0; l <= level; ++l) layer_for(l, q);

    if (!entry_point_) {
        entry_point_ = q;
        return q;
    }
    const PreparedQuery pq = prepare_query(v);
    const std::uint32_t top_entry = *entry_point_;
    const std::size_t top = levels_[top_entry];
    std::uint32_t current = top_entry;
    if (level < top) current = greedy_descent(pq, top_entry, top, std::size_t{level} + 1).second;

    const std::size_t m = params_.m();
    for (std::size_t l = std::min<std::size_t>(level, top) + 1; l-- > 0;) {
        std::vector<ScoredEntry> w = search_layer(pq, current, params_.ef_construction(), l);
        if (!w.empty()) {
            current = std::min_element(w.begin(), w.end(), [](const ScoredEntry& a, const ScoredEntry& b) {
                          return closer(a.first, b.first);
                      })->second;
        }
        const std::size_t budget = l == 0 ? 2 * m : m;
        stable_sort_by_distance(w);
        std::vector<std::uint32_t> selected = select_neighbours(q, w, budget);
        layers_[l][q] = selected;
        for (std::uint32_t n : selected) link(q, n, l, budget);
    }
    if (levels_[*entry_point_] < level) entry_point_ = q;
    return q;
}

void HnswGraph::mark_deleted(std::uint32_t entry) {
    if (entry >= deleted_.size()) return;
    deleted_[entry] = true;
    if (entry_point_ != entry) return;
    // A deleted entry point would leave every walk starting outside the live entries: elect the live
    // entry of the highest level instead.
    std::optional<std::uint32_t> best;
    for (std::uint32_t e = 0; e < deleted_.size(); ++e) {
        if (!deleted_[e] && (!best || levels_[e] > levels_[*best])) best = e;
    }
    entry_point_ = best;
}

std::vector<ScoredEntry> HnswGraph::search(std::span<const float> query, std::uint64_t k,
                                           std::uint64_t ef) const {
    if (query.size() != dimension_ || k == 0 || !entry_point_) return {};
    const PreparedQuery pq = prepare_query(query);
    // No beam can hold more than every entry; capping it keeps a huge k from sizing the heaps.
    const std::uint64_t beam = std::min<std::uint64_t>(std::max(ef, k), size());
    std::uint32_t current = *entry_point_;
    const std::size_t top = levels_[current];
    if (top >= 1) current = greedy_descent(pq, current, top, 1).second;
    std::vector<ScoredEntry> w = search_layer(pq, current, static_cast<std::size_t>(beam), 0);
    if (quantized_) {
        for (ScoredEntry& s : w) s.first = exact_distance(pq, s.second);
    }
    stable_sort_by_distance(w);
    if (w.size() > k) w.resize(static_cast<std::size_t>(k));
    return w;
}

std::size_t HnswGraph::memory_bytes() const {
    std::size_t bytes = vectors_.capacity() * sizeof(float) + codes_.capacity() +
                        (code_norms_.capacity() + norms_.capacity()) * sizeof(float) + levels_.capacity() +
                        deleted_.capacity() / 8;
    for (const auto& layer : layers_) {
        bytes += layer.capacity() * sizeof(NeighbourList);
        for (const auto& list : layer) bytes += list.capacity() * sizeof(std::uint32_t);
    }
    return bytes;
}

}  // namespace pelmanor
