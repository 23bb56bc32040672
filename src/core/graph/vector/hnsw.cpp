/*
 * Builds and walks a layered graph of vectors in which near entries are linked, so a query weighs
 * part of the stored vectors rather than scanning them. An insertion appends the vector to arrays
 * indexed by entry number, draws a level, descends greedily from the entry point, then on the
 * layers from its level down runs a beam search, selects neighbours and links them back, pruning
 * lists that outgrow their budget. A query makes the same descent, runs one beam on layer 0 and
 * sorts what it finds. Walk buffers and visited marks belong to the thread and are reused from
 * walk to walk.
 */
#include "core/graph/vector/hnsw.h"


#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/graph/vector/vector_kernels.h"

namespace pelmanor {

namespace {

// Ascending distance with every not-a-number distance after all others, so sorting stays well defined.
bool closer(float a, float b) {
    return !std::isnan(a) && (std::isnan(b) || a < b);
}

// The standard heap keeps its greatest element in front, so the arguments are swapped here to
// bring the smallest distance there; FartherFirst leaves them in order and gets the largest.
struct CloserFirst {
    bool operator()(const ScoredEntry& a, const ScoredEntry& b) const { return closer(b.first, a.first); }
};
struct FartherFirst {
    bool operator()(const ScoredEntry& a, const ScoredEntry& b) const { return closer(a.first, b.first); }
};

// Equal distances keep their input order. The insertion sort in prune_with_memo breaks ties the
// same way, which the two pruning paths need to produce identical lists.
void stable_sort_by_distance(std::vector<ScoredEntry>& v) {
    std::stable_sort(v.begin(), v.end(),
                     [](const ScoredEntry& a, const ScoredEntry& b) { return closer(a.first, b.first); });
}

// Per-thread visited marks: one stamp per entry, a new stamp per walk, so no walk clears the array.
class VisitedMarks {
  public:
    // Marks from earlier walks, even over another graph on this thread, hold older stamps and so
    // read as unvisited. Fresh slots are 0, which is why the stamp must not be 0: when it wraps
    // after 2^32 walks the array is cleared once and counting restarts at 1.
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

// One set per thread, so const searches running on different threads do not mix their marks. A
// thread can have just one walk open at a time: a second start() would make the first walk forget
// what it visited.
thread_local VisitedMarks t_visited;

// Per-thread buffers of a layer walk, kept between walks so that a walk allocates only its answer.
struct WalkScratch {
    std::vector<ScoredEntry> candidates;  // heap, closest on top
    std::vector<ScoredEntry> results;     // heap, farthest on top
    std::vector<std::uint32_t> fresh;     // the unvisited neighbours of the entry being expanded
    std::vector<float> distances;
};

// greedy_descent borrows the distance buffer and search_layer uses all four; neither calls the
// other, so the contents need not outlive a single walk.
thread_local WalkScratch t_walk;

std::atomic<bool> g_pruning_memo{true};

// Entries handed to the kernels in one call.
constexpr std::size_t kKernelBatch = 32;
// Cache lines asked for ahead of a distance; the hardware streams the rest of a long vector.
constexpr std::size_t kPrefetchLines = 8;

// A zero vector has no direction, so it gets distance 1, the same as a perpendicular one, instead
// of a division by zero. A not-a-number norm passes through and gives a distance that closer()
// sorts last.
float cosine_distance(float dot, float norm_product) {
    if (norm_product == 0) return 1.0f;
    return 1.0f - dot / norm_product;
}

float vector_norm(std::span<const float> v) {
    return std::sqrt(dot_f32(v.data(), v.data(), v.size()));
}

}  // namespace

// The constructor reads this switch once and stores the outcome as the stride, so a graph that
// already exists keeps its layout when the switch changes.
void hnsw_use_pruning_memo(bool on) {
    g_pruning_memo.store(on, std::memory_order_relaxed);
}

// Example: (3, 4) has squared length 25, so f is 0.2 and the scaled values 76.2 and 101.6 become
// codes 76 and 102; their squares sum to 16180 and the code norm is about 127.2. Rounding moves
// the norm off 127, which is why it is stored per vector. A zero vector takes f = 0 and gets
// all-zero codes with norm 0, which cosine_distance turns into 1.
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

// The seed is forced odd because the generator in draw_level maps a zero state to zero for ever.
// Codes are kept just when both the parameter and cosine similarity ask for them, so quantized_
// implies cosine everywhere below.
HnswGraph::HnswGraph(std::uint64_t dimension, VectorSimilarity similarity, const VectorIndexParams& params)
    : layers_(1),
      params_(params),
      dimension_(dimension),
      rng_state_(params.seed() | 1),
      similarity_(similarity),
      quantized_(params.quantization && similarity == kVectorCosine),
      kernels_(&active_vector_kernel_table()) {
    // A layer-0 list over its budget of 2m must fit one 64-bit row of refusal bits.
    if (g_pruning_memo.load(std::memory_order_relaxed) && params.m() > 0 && params.m() < 32) {
        // The extra slot holds the newcomer until pruning. With m = 16 the stride is 33; the
        // largest m let through, 31, gives 63, which fits both the 64-bit rows and the 64-element
        // arrays in prune_with_memo.
        memo_stride_ = static_cast<std::size_t>(2 * params.m() + 1);
    }
}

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

// Gives the same value for (a, b) and (b, a), since the dot product, the squared difference and
// the norm product do not depend on the order of the two sides.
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

// A probe holds bare pointers into the query, which must outlive it. In a graph without codes the
// codes pointer is not read.
HnswGraph::Probe HnswGraph::probe_of(const PreparedQuery& q) const {
    return {q.vector.data(), q.codes.data(), q.norm, q.code_norm};
}

// The pointers lead into vectors_ and codes_, so a probe of an entry is good only until the next
// insertion, which may move those arrays.
HnswGraph::Probe HnswGraph::probe_of(std::uint32_t entry) const {
    const std::size_t at = std::size_t{entry} * dimension_;
    if (quantized_) return {vectors_.data() + at, codes_.data() + at, norms_[entry], code_norms_[entry]};
    return {vectors_.data() + at, nullptr, norms_[entry], 0.0f};
}

// Works in groups of 32 so the row pointers fit on the stack: 70 entries go as 32, 32 and 6. The
// float kernels write raw squares or dots straight into out, which must have room for every entry,
// and the loop after the call turns them into distances in place.
void HnswGraph::distances(const Probe& p, std::span<const std::uint32_t> entries, float* out) const {
    const std::size_t d = dimension_;
    for (std::size_t base = 0; base < entries.size(); base += kKernelBatch) {
        const std::size_t count = std::min(kKernelBatch, entries.size() - base);
        const std::uint32_t* es = entries.data() + base;
        float* o = out + base;
        if (quantized_) {
            const std::int8_t* rows[kKernelBatch];
            std::int64_t dots[kKernelBatch];
            for (std::size_t i = 0; i < count; ++i) rows[i] = codes_.data() + std::size_t{es[i]} * d;
            kernels_->dot_i8_many(p.codes, rows, count, d, dots);
            for (std::size_t i = 0; i < count; ++i) {
                o[i] = cosine_distance(static_cast<float>(dots[i]), p.code_norm * code_norms_[es[i]]);
            }
            continue;
        }
        const float* rows[kKernelBatch];
        for (std::size_t i = 0; i < count; ++i) rows[i] = vectors_.data() + std::size_t{es[i]} * d;
        if (similarity_ == kVectorEuclidean) {
            kernels_->squared_l2_many(p.vector, rows, count, d, o);
            for (std::size_t i = 0; i < count; ++i) o[i] = std::sqrt(o[i]);
        } else {
            kernels_->dot_many(p.vector, rows, count, d, o);
            for (std::size_t i = 0; i < count; ++i) o[i] = cosine_distance(o[i], p.norm * norms_[es[i]]);
        }
    }
}

// Rounds the vector up to 64-byte lines and stops at eight. A 128-dimension float vector is 512
// bytes and is covered whole; 768 bytes of codes would need 12 lines and get the first 8.
void HnswGraph::prefetch(std::uint32_t entry) const {
    const char* at;
    std::size_t bytes;
    if (quantized_) {
        at = reinterpret_cast<const char*>(codes_.data() + std::size_t{entry} * dimension_);
        bytes = dimension_;
    } else {
        at = reinterpret_cast<const char*>(vectors_.data() + std::size_t{entry} * dimension_);
        bytes = dimension_ * sizeof(float);
    }
    const std::size_t lines = std::min<std::size_t>((bytes + 63) / 64, kPrefetchLines);
    for (std::size_t i = 0; i < lines; ++i) __builtin_prefetch(at + i * 64);
}

std::span<const std::uint32_t> HnswGraph::neighbours(std::size_t layer, std::uint32_t entry) const {
    // A flat row is a count followed by entry numbers, hence the stride plus one. In this layout
    // layers_[0] stays empty, so layer 0 must be read through here and not from layers_. The span
    // points into live storage and is stale once that list is changed or the storage grows.
    if (layer == 0 && memo_stride_ != 0) {
        if (entry >= size()) return {};
        const std::uint32_t* row = layer0_.data() + std::size_t{entry} * (memo_stride_ + 1);
        return {row + 1, row[0]};
    }
    if (layer >= layers_.size() || entry >= layers_[layer].size()) return {};
    return layers_[layer][entry];
}

// A xorshift step whose multiplied output gives its top 53 bits as a fraction u in [0, 1). The
// state advances once per insertion, so the same seed and the same sequence of insertions draw the
// same levels.
std::uint8_t HnswGraph::draw_level() {
    std::uint64_t x = rng_state_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rng_state_ = x;
    const double u = static_cast<double>((x * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
    // m is raised to at least 2 because the logarithm of 1 is 0 and would be divided by.
    const double m = static_cast<double>(std::max<std::uint64_t>(params_.m(), 2));
    // Example with m = 16: u = 0.5 gives 0.69 / 2.77, level 0, and u = 0.05 gives 3.00 / 2.77,
    // level 1, so about one entry in 16 rises above layer 0. Flooring u at 1e-12 keeps the
    // logarithm finite and the level at 39 or less even for m = 2, well within a byte.
    const double level = std::floor(std::log(std::max(u, 1e-12)) * (-1.0 / std::log(m)));
    return level < 0 ? 0 : static_cast<std::uint8_t>(level);
}

ScoredEntry HnswGraph::greedy_descent(const PreparedQuery& q, std::uint32_t start, std::size_t upper,
                                      std::size_t lower) const {
    std::uint32_t current = start;
    float best = distance_to_query(q, current);
    // With no layer to walk the start comes back with its own distance.
    if (upper < lower) return {best, current};
    const Probe probe = probe_of(q);
    std::vector<float>& dist = t_walk.distances;
    // Deleted entries are stepped on like live ones: the descent only finds a start for the beam below.
    for (std::size_t layer = upper;; --layer) {
        // Repeats until a whole list brings nothing nearer. A move needs a strictly smaller
        // distance, so the loop cannot circle among equally distant entries.
        for (bool moved = true; moved;) {
            moved = false;
            // The whole list of the entry the pass started from is weighed, even after a move.
            const std::span<const std::uint32_t> list = neighbours(layer, current);
            for (std::uint32_t n : list) prefetch(n);
            dist.resize(list.size());
            distances(probe, list, dist.data());
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (closer(dist[i], best)) {
                    best = dist[i];
                    current = list[i];
                    moved = true;
                }
            }
        }
        // Tested at the bottom, before the decrement, because the layer is unsigned and would wrap
        // below 0 when lower is 0.
        if (layer == lower) break;
    }
    return {best, current};
}

// Two heaps drive the walk: candidates yields the nearest entry not yet expanded, and results
// holds the best ef live entries with the worst on top as the bar to beat. An entry is marked when
// first seen, so its distance is computed once per walk.
std::vector<ScoredEntry> HnswGraph::search_layer(const PreparedQuery& q, std::uint32_t start, std::size_t ef,
                                                 std::size_t layer) const {
    if (start >= size()) return {};
    // A beam of 0 would count as full while results is empty, and the tests below would then read
    // the top of an empty heap.
    ef = std::max<std::size_t>(ef, 1);
    VisitedMarks& visited = t_visited;
    visited.start(size());
    visited.visit(start);

    WalkScratch& w = t_walk;
    std::vector<ScoredEntry>& candidates = w.candidates;
    std::vector<ScoredEntry>& results = w.results;
    candidates.clear();
    results.clear();
    auto push_candidate = [&](float d, std::uint32_t e) {
        candidates.emplace_back(d, e);
        std::push_heap(candidates.begin(), candidates.end(), CloserFirst{});
    };
    auto push_result = [&](float d, std::uint32_t e) {
        results.emplace_back(d, e);
        std::push_heap(results.begin(), results.end(), FartherFirst{});
    };
    auto pop_result = [&] {
        std::pop_heap(results.begin(), results.end(), FartherFirst{});
        results.pop_back();
    };

    const Probe probe = probe_of(q);
    const float d0 = distance_to_query(q, start);
    push_candidate(d0, start);
    if (!deleted_[start]) push_result(d0, start);

    while (!candidates.empty()) {
        const auto [dc, c] = candidates.front();
        // Once the beam is full and the nearest open candidate is farther than the worst result,
        // the remaining candidates are no nearer and the walk ends. A candidate at equal distance
        // is still expanded.
        if (results.size() >= ef && closer(results.front().first, dc)) break;
        std::pop_heap(candidates.begin(), candidates.end(), CloserFirst{});
        candidates.pop_back();
        w.fresh.clear();
        for (std::uint32_t n : neighbours(layer, c)) {
            if (!visited.visit(n)) {
                w.fresh.push_back(n);
                prefetch(n);
            }
        }
        w.distances.resize(w.fresh.size());
        distances(probe, w.fresh, w.distances.data());
        for (std::size_t i = 0; i < w.fresh.size(); ++i) {
            const float d = w.distances[i];
            const std::uint32_t n = w.fresh[i];
            // The bar tightens as the loop goes, so list order can decide which entries become
            // candidates. While fewer than ef live entries are known every neighbour is let in,
            // which carries the walk across regions of deleted entries.
            if (results.size() < ef || closer(d, results.front().first)) {
                // A deleted entry still leads the walk on; it is only kept out of the answer.
                push_candidate(d, n);
                if (!deleted_[n]) {
                    push_result(d, n);
                    if (results.size() > ef) pop_result();
                }
            }
        }
    }
    std::vector<ScoredEntry> out;
    out.reserve(results.size());
    // Draining from the top hands out the farthest first and leaves the thread's heap empty.
    // insert and search both sort the answer themselves.
    while (!results.empty()) {
        out.push_back(results.front());
        pop_result();
    }
    return out;
}

// Example on a line with the owner at 0 and candidates 1, 2 and -3: 1 is taken; 2 is refused,
// being 1 away from the selected 1 but 2 from the owner; -3 is taken, being 4 away from 1 and 3
// from the owner. A budget of 2 gives {1, -3}, so links spread in different directions. With a
// budget of 3 the second pass adds the refused 2 at the end.
std::vector<std::uint32_t> HnswGraph::select_neighbours(std::uint32_t owner,
                                                        std::span<const ScoredEntry> candidates,
                                                        std::size_t budget) const {
    // Distances to the selected entries are taken a few at a time: a candidate is refused at the first
    // selected entry nearer to it than the owner (a not-a-number distance refuses too), so only the
    // distances of the last block past that entry are spent for nothing.
    constexpr std::size_t kBlock = 8;
    std::vector<std::uint32_t> selected;
    selected.reserve(budget);
    float dist[kBlock];
    for (const auto& [d, c] : candidates) {
        if (selected.size() >= budget) break;
        if (c == owner || is_deleted(c)) continue;
        const Probe probe = probe_of(c);
        bool diverse = true;
        for (std::size_t base = 0; diverse && base < selected.size(); base += kBlock) {
            const std::size_t count = std::min(kBlock, selected.size() - base);
            distances(probe, std::span<const std::uint32_t>(selected).subspan(base, count), dist);
            for (std::size_t i = 0; i < count; ++i) {
                if (!(dist[i] >= d)) diverse = false;
            }
        }
        if (diverse) selected.push_back(c);
    }
    // Refused candidates fill the remaining room, nearest first, so a tight cluster does not leave
    // its entries with few links. The lookup keeps out those the first pass already took.
    if (selected.size() < budget) {
        for (const auto& [d, c] : candidates) {
            if (selected.size() >= budget) break;
            if (c == owner || is_deleted(c)) continue;
            if (std::find(selected.begin(), selected.end(), c) == selected.end()) selected.push_back(c);
        }
    }
    return selected;
}

// The layer itself must exist already; only its lists grow, with empty ones for entries that do
// not reach this layer. Growth may move the lists, so earlier references into the layer no longer
// hold.
std::vector<HnswGraph::NeighbourList>& HnswGraph::layer_for(std::size_t layer, std::uint32_t entry) {
    std::vector<NeighbourList>& lists = layers_[layer];
    if (lists.size() <= entry) lists.resize(std::size_t{entry} + 1);
    return lists;
}

// Adds the back link from n to q and prunes n's list if it overflows. Pruning touches one side
// only: when n drops an entry, that entry may still list n, so links are not guaranteed to run
// both ways.
void HnswGraph::link(std::uint32_t q, std::uint32_t n, std::size_t layer, std::size_t budget) {
    if (layer == 0 && memo_stride_ != 0) {
        // A flat layer-0 row holds one slot more than the budget, for the newcomer before pruning.
        std::uint32_t* row = layer0_.data() + std::size_t{n} * (memo_stride_ + 1);
        // The newcomer must go last, because prune_with_memo takes the final position as the one
        // it has not weighed.
        row[1 + row[0]++] = q;
        if (row[0] <= budget) {
            // The newcomer has no slot or distances yet, so the memo no longer describes the list;
            // the pruning that follows an overflow will then rebuild it in full.
            memo_valid_[n] = 0;
            return;
        }
        prune_with_memo(n, budget);
        return;
    }
    NeighbourList& list = layer_for(layer, n)[n];
    list.push_back(q);
    if (list.size() <= budget) return;
    for (std::uint32_t x : list) prefetch(x);
    std::vector<float> dist(list.size());
    distances(probe_of(n), list, dist.data());
    std::vector<ScoredEntry> pairs;
    pairs.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) pairs.emplace_back(dist[i], list[i]);
    stable_sort_by_distance(pairs);
    list = select_neighbours(n, pairs, budget);
}

// Expects budget + 1 entries with the newcomer last. Distances and refusal rows are indexed by
// slot, not by list position, so reordering the list after a pruning moves no memo data except
// slot_of. For a list of 33, a valid memo costs 33 distances (the owner and 32 neighbours), while
// a rebuild takes 33 to the owner and 528 between pairs.
void HnswGraph::prune_with_memo(std::uint32_t n, std::size_t budget) {
    std::uint32_t* row = layer0_.data() + std::size_t{n} * (memo_stride_ + 1);
    const std::size_t count = row[0];
    const std::span<std::uint32_t> list(row + 1, count);
    const std::size_t base = std::size_t{n} * memo_stride_;
    float* dist = memo_dist_.data() + base;
    std::uint64_t* refuse = memo_refuse_.data() + base;
    std::uint8_t* slot_of = memo_slot_.data() + base;  // list position -> memo slot

    // Slot b refuses slot a when the distance between them is not at least a's distance to the owner (a
    // not-a-number distance refuses). Distances are symmetric to the last bit, so one serves both ways.
    float between[64];
    std::uint32_t others[64];
    std::uint8_t other_slots[64];
    // Weighs the entry at pos against the first `known` positions and updates both sides of each
    // pair. Owner distances for all of these slots must already be in dist.
    auto weigh = [&](std::size_t pos, std::size_t known) {
        const std::uint8_t a = slot_of[pos];
        std::size_t k = 0;
        for (std::size_t p = 0; p < known; ++p) {
            if (p == pos) continue;
            others[k] = list[p];
            other_slots[k++] = slot_of[p];
        }
        distances(probe_of(list[pos]), std::span<const std::uint32_t>(others, k), between);
        // The slot may have belonged to a neighbour since dropped. Its row is cleared here, and
        // its bit in the other rows is cleared below before being set again; otherwise old
        // refusals would apply to the new occupant.
        refuse[a] = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const std::uint8_t b = other_slots[i];
            refuse[b] &= ~(std::uint64_t{1} << a);
            if (!(between[i] >= dist[a])) refuse[a] |= std::uint64_t{1} << b;
            if (!(between[i] >= dist[b])) refuse[b] |= std::uint64_t{1} << a;
        }
    };
    if (memo_valid_[n]) {
        // Only the newcomer at the end of the list is unknown; it takes a free slot.
        std::uint64_t used = 0;
        for (std::size_t p = 0; p + 1 < count; ++p) used |= std::uint64_t{1} << slot_of[p];
        // The lowest clear bit: used = 0b1011 gives slot 2. At most stride - 1 slots are taken at
        // this point, so the result stays within the entry's stride.
        const auto slot = static_cast<std::uint8_t>(std::countr_one(used));
        slot_of[count - 1] = slot;
        distances(probe_of(n), list.last(1), dist + slot);
        weigh(count - 1, count);
    } else {
        for (std::uint32_t x : list) prefetch(x);
        for (std::size_t p = 0; p < count; ++p) slot_of[p] = static_cast<std::uint8_t>(p);
        distances(probe_of(n), list, dist);
        // Position p meets only the positions before it, and weigh fills in both directions, so
        // every pair is computed once.
        for (std::size_t p = 0; p < count; ++p) weigh(p, p);
    }

    // The selection of select_neighbours over the list sorted by distance to the owner (a stable
    // insertion sort of list positions: the list is short).
    std::uint8_t order[64];
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t j = i;
        while (j > 0 && closer(dist[slot_of[i]], dist[slot_of[order[j - 1]]])) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = static_cast<std::uint8_t>(i);
    }
    std::uint8_t kept[64];
    std::size_t kept_count = 0;
    std::uint64_t kept_slots = 0;
    // Deletion is checked at pruning time and not recorded in the memo, since a neighbour can be
    // flagged while the memo stays valid.
    auto eligible = [&](std::uint8_t pos) { return list[pos] != n && !is_deleted(list[pos]); };
    for (std::size_t i = 0; i < count && kept_count < budget; ++i) {
        const std::uint8_t pos = order[i];
        // One AND stands in for the distance loop of select_neighbours: the candidate is passed
        // over if any neighbour kept so far has its bit in the candidate's refusal row. Bits of
        // dropped or refused neighbours do not count.
        if (!eligible(pos) || (refuse[slot_of[pos]] & kept_slots) != 0) continue;
        kept[kept_count++] = pos;
        kept_slots |= std::uint64_t{1} << slot_of[pos];
    }
    for (std::size_t i = 0; i < count && kept_count < budget; ++i) {
        const std::uint8_t pos = order[i];
        if (!eligible(pos) || (kept_slots >> slot_of[pos] & 1) != 0) continue;
        kept[kept_count++] = pos;
        kept_slots |= std::uint64_t{1} << slot_of[pos];
    }

    // The kept entries in selection order; their memo slots stay where they are.
    std::uint32_t next[64];
    std::uint8_t next_slots[64];
    for (std::size_t k = 0; k < kept_count; ++k) {
        next[k] = list[kept[k]];
        next_slots[k] = slot_of[kept[k]];
    }
    // Goes through a copy because the kept positions are in distance order; writing straight into
    // the list could overwrite an entry still to be read.
    std::copy(next, next + kept_count, list.begin());
    row[0] = static_cast<std::uint32_t>(kept_count);
    std::copy(next_slots, next_slots + kept_count, slot_of);
    memo_valid_[n] = 1;
}

std::uint32_t HnswGraph::insert(std::span<const float> v) {
    if (v.size() != dimension_) {
        // Every caller compares the length first; reaching this is a fault in the engine.
        std::fputs("pelmanor internal error: vector dimension mismatch\n", stderr);
        std::abort();
    }
    // The number is taken before levels_ grows, since size() counts levels. The arrays below gain
    // their element for q before any linking, because link and the walks index them by entry.
    const auto q = static_cast<std::uint32_t>(size());
    const float norm = vector_norm(v);
    if (quantized_) {
        QuantizedVector qv = quantize_vector(v);
        codes_.insert(codes_.end(), qv.codes.begin(), qv.codes.end());
        code_norms_.push_back(qv.code_norm);
        norms_.push_back(norm);
    } else {
        // Euclidean distances use no norm, but a 0 is stored to keep the array aligned with entry
        // numbers for probe_of.
        norms_.push_back(similarity_ == kVectorEuclidean ? 0.0f : norm);
    }
    // Float vectors are stored in quantized graphs too, because search scores its final candidates
    // with them.
    vectors_.insert(vectors_.end(), v.begin(), v.end());
    deleted_.push_back(false);
    if (memo_stride_ != 0) {
        layer0_.resize(layer0_.size() + memo_stride_ + 1);
        memo_dist_.resize(memo_dist_.size() + memo_stride_);
        memo_refuse_.resize(memo_refuse_.size() + memo_stride_);
        memo_slot_.resize(memo_slot_.size() + memo_stride_);
        memo_valid_.push_back(0);
    }
    const std::uint8_t level = draw_level();
    levels_.push_back(level);
    while (layers_.size() <= level) layers_.emplace_back();
    // Gives q an empty list on each layer up to its level; with the memo, layer 0 already got its
    // zero-count row above.
    for (std::size_t l = memo_stride_ != 0 ? 1 : 0; l <= level; ++l) layer_for(l, q);

    // Taken for the first vector and also when every earlier entry is deleted; in both cases q
    // starts without links.
    if (!entry_point_) {
        entry_point_ = q;
        return q;
    }
    const PreparedQuery pq = prepare_query(v);
    const std::uint32_t top_entry = *entry_point_;
    const std::size_t top = levels_[top_entry];
    std::uint32_t current = top_entry;
    // Stops one layer above q's own level, as the beam takes over from there. When q reaches the
    // top or higher there is nothing to descend.
    if (level < top) current = greedy_descent(pq, top_entry, top, std::size_t{level} + 1).second;

    const std::size_t m = params_.m();
    // Counts down to layer 0 inclusive. With level 2 and top 1 it visits layers 1 and 0; layer 2
    // has no live entry to link to, and q's list there stays empty.
    for (std::size_t l = std::min<std::size_t>(level, top) + 1; l-- > 0;) {
        std::vector<ScoredEntry> w = search_layer(pq, current, params_.ef_construction(), l);
        // The nearest find starts the next layer down. If the beam met nothing but deleted
        // entries, the previous start is kept.
        if (!w.empty()) {
            current = std::min_element(w.begin(), w.end(), [](const ScoredEntry& a, const ScoredEntry& b) {
                          return closer(a.first, b.first);
                      })->second;
        }
        const std::size_t budget = l == 0 ? 2 * m : m;
        stable_sort_by_distance(w);
        std::vector<std::uint32_t> selected = select_neighbours(q, w, budget);
        if (l == 0 && memo_stride_ != 0) {
            std::uint32_t* row = layer0_.data() + std::size_t{q} * (memo_stride_ + 1);
            row[0] = static_cast<std::uint32_t>(selected.size());
            std::copy(selected.begin(), selected.end(), row + 1);
            memo_valid_[q] = 0;
        } else {
            layers_[l][q] = selected;
        }
        for (std::uint32_t n : selected) link(q, n, l, budget);
    }
    // Done after linking, so the walks above start from the old entry point. On equal levels the
    // old one stays.
    if (levels_[*entry_point_] < level) entry_point_ = q;
    return q;
}

void HnswGraph::mark_deleted(std::uint32_t entry) {
    if (entry >= deleted_.size()) return;
    deleted_[entry] = true;
    // Also returns when there is no entry point, as an empty optional differs from any number.
    if (entry_point_ != entry) return;
    // A deleted entry point would leave every walk starting outside the live entries: elect the live
    // entry of the highest level instead.
    std::optional<std::uint32_t> best;
    // Scans all entries, but just when the entry point itself goes. The strict comparison gives
    // ties to the lowest number.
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
    // The beam was ranked by code distances, and exact ones can change the order. Rescoring
    // therefore covers the whole beam and comes before the sort and the cut to k, so an entry just
    // outside the first k by codes can still get in.
    if (quantized_) {
        for (ScoredEntry& s : w) s.first = exact_distance(pq, s.second);
    }
    stable_sort_by_distance(w);
    if (w.size() > k) w.resize(static_cast<std::size_t>(k));
    return w;
}

// Counts capacity rather than size, so room reserved by vector growth is included; deleted flags
// are counted as one bit each. Allocator overhead and the graph object itself are left out.
std::size_t HnswGraph::memory_bytes() const {
    std::size_t bytes = vectors_.capacity() * sizeof(float) + codes_.capacity() +
                        (code_norms_.capacity() + norms_.capacity()) * sizeof(float) + levels_.capacity() +
                        deleted_.capacity() / 8 + memo_dist_.capacity() * sizeof(float) +
                        memo_refuse_.capacity() * sizeof(std::uint64_t) + memo_slot_.capacity() +
                        layer0_.capacity() * sizeof(std::uint32_t) +
                        memo_valid_.capacity();
    for (const auto& layer : layers_) {
        bytes += layer.capacity() * sizeof(NeighbourList);
        for (const auto& list : layer) bytes += list.capacity() * sizeof(std::uint32_t);
    }
    return bytes;
}

}  // namespace pelmanor
