/*
 * Computes dot products and squared distances of vectors, one pair at a time or one vector against
 * many. Portable loops and AVX2 loops sit side by side, and two constant tables of function
 * pointers gather each family. A processor check, run once and cached, decides which table the
 * calls without an explicit set go through. Calls that name a set look up its table each time and
 * get the portable one when AVX2 or FMA is absent. The AVX2 functions carry a target attribute, so
 * they may run only after that check has passed.
 */
#include "core/graph/vector/vector_kernels.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELMANOR_VECTOR_X86 1
#endif

namespace pelmanor {

namespace {

// ---- portable forms: eight partial sums so the compiler can keep them in registers -----------------

float dot_portable(const float* a, const float* b, std::size_t n) {
    // Float addition is not associative, so the eight lanes and the fixed folding order below are
    // part of the result. Regrouping the sums can change its last bits.
    float s[8] = {};
    std::size_t i = 0;
    // With n = 19 this loop takes elements 0 to 15 in two blocks and the tail loop takes 16 to 18.
    // With n = 0 neither runs and the result is 0.
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) s[j] += a[i + j] * b[i + j];
    }
    float tail = 0;
    for (; i < n; ++i) tail += a[i] * b[i];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7])) + tail;
}

// Returns the sum of squares without a square root. It has the same block, tail and folding
// structure as dot_portable.
float squared_l2_portable(const float* a, const float* b, std::size_t n) {
    float s[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) {
            const float d = a[i + j] - b[i + j];
            s[j] += d * d;
        }
    }
    float tail = 0;
    for (; i < n; ++i) {
        const float d = a[i] - b[i];
        tail += d * d;
    }
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7])) + tail;
}

// Each product of two bytes is at most 128 * 128 = 16384 and is added into a 64-bit lane. The sum
// is therefore exact, and the order of addition does not matter as it does for floats.
std::int64_t dot_i8_portable(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
    std::int64_t s[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) s[j] += std::int32_t{a[i + j]} * std::int32_t{b[i + j]};
    }
    std::int64_t total = s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
    for (; i < n; ++i) total += std::int32_t{a[i]} * std::int32_t{b[i]};
    return total;
}

// The one-pair kernel is a template argument rather than a runtime pointer, so each instantiation
// is a separate function whose type matches a slot of the kernel table. Calling the kernel itself
// for every pair makes the results equal to it bit for bit.
template <auto kOne, typename T, typename R>
void many_portable(const T* a, const T* const* bs, std::size_t count, std::size_t n, R* out) {
    for (std::size_t j = 0; j < count; ++j) out[j] = kOne(a, bs[j], n);
}

// ---- 256-bit forms -----------------------------------------------------------------------------------

#ifdef PELMANOR_VECTOR_X86

__attribute__((target("avx2,fma"))) float horizontal_sum(__m256 v) {
    // Folds eight lanes in three additions. For lanes 1 to 8, lo + hi gives 6, 8, 10, 12; adding
    // the upper pair to the lower gives 16 and 20; adding lane 1 to lane 0 gives 36.
    const __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(lo, hi);
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
    return _mm_cvtss_f32(s);
}

// The loads are the unaligned kind, so a and b need no particular alignment. For n = 29 the first
// loop takes 16 elements, the second takes 8 and the scalar tail takes 5.
__attribute__((target("avx2,fma"))) float dot_avx2(const float* a, const float* b, std::size_t n) {
    __m256 acc0 = _mm256_setzero_ps();
    // A fused multiply-add must wait for the previous value of its accumulator. Two independent
    // accumulators let two such chains overlap.
    __m256 acc1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    // At most one block of 8 is left here, and it goes into acc0. four_f32_avx2 does the same, so
    // a change to this choice has to be made in both places to keep their results equal.
    for (; i + 8 <= n; i += 8) acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    float total = horizontal_sum(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i) total += a[i] * b[i];
    return total;
}

// Follows the block order of dot_avx2, with the difference taken first and then multiplied by
// itself. four_f32_avx2<true> repeats these steps and must change together with them.
__attribute__((target("avx2,fma"))) float squared_l2_avx2(const float* a, const float* b, std::size_t n) {
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
        const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
        acc0 = _mm256_fmadd_ps(d0, d0, acc0);
        acc1 = _mm256_fmadd_ps(d1, d1, acc1);
    }
    for (; i + 8 <= n; i += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
        acc0 = _mm256_fmadd_ps(d, d, acc0);
    }
    float total = horizontal_sum(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i) {
        const float d = a[i] - b[i];
        total += d * d;
    }
    return total;
}

// Bytes are sign-extended to 16 bits and multiplied pairwise into 32-bit lanes. One lane gains at most
// 2 * 127 * 127 per step, so lanes are flushed into the 64-bit total well before they could overflow.
__attribute__((target("avx2,fma"))) std::int64_t dot_i8_avx2(const std::int8_t* a, const std::int8_t* b,
                                                              std::size_t n) {
    // A multiple of 16, so a batch ends on a step boundary. One batch is 4096 steps; even with
    // -128 in every position a lane reaches 4096 * 32768 = 134217728, far below the 32-bit limit.
    constexpr std::size_t kFlushEvery = 16 * 4096;
    std::int64_t total = 0;
    std::size_t i = 0;
    while (i + 16 <= n) {
        __m256i acc = _mm256_setzero_si256();
        // Rounds what is left down to whole steps of 16 and caps it at one batch. For n = 70005
        // the first batch stops at 65536, the second at 70000, and five elements remain for the
        // scalar loop.
        const std::size_t stop = i + std::min<std::size_t>((n - i) / 16 * 16, kFlushEvery);
        for (; i < stop; i += 16) {
            const __m256i va = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
            const __m256i vb = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
            // madd multiplies sixteen 16-bit pairs and adds neighbouring products, which yields
            // eight 32-bit lanes.
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(va, vb));
        }
        alignas(32) std::int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
        for (std::int32_t lane : lanes) total += lane;
    }
    for (; i < n; ++i) total += std::int32_t{a[i]} * std::int32_t{b[i]};
    return total;
}

// Four pairs at once with exactly the per-pair operations of dot_avx2 / squared_l2_avx2 (two 8-lane sums
// over alternating blocks, the 8-lane remainder into the first, then the scalar tail), so each result has
// the bits of the one-pair kernel.
template <bool kL2>
__attribute__((target("avx2,fma"))) void four_f32_avx2(const float* a, const float* const* bs, std::size_t n,
                                                       float* out) {
    // s0 and s1 play the parts of acc0 and acc1 in the one-pair kernels, one of each per vector in
    // bs. All four pointers in bs must be readable for n floats.
    __m256 s0[4], s1[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) s0[j] = s1[j] = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // The blocks of a are loaded once and used for all four pairs.
        const __m256 a0 = _mm256_loadu_ps(a + i);
        const __m256 a1 = _mm256_loadu_ps(a + i + 8);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m256 b0 = _mm256_loadu_ps(bs[j] + i);
            const __m256 b1 = _mm256_loadu_ps(bs[j] + i + 8);
            // Decided at compile time, so neither instantiation carries a branch in its inner
            // loop.
            if constexpr (kL2) {
                const __m256 d0 = _mm256_sub_ps(a0, b0);
                const __m256 d1 = _mm256_sub_ps(a1, b1);
                s0[j] = _mm256_fmadd_ps(d0, d0, s0[j]);
                s1[j] = _mm256_fmadd_ps(d1, d1, s1[j]);
            } else {
                s0[j] = _mm256_fmadd_ps(a0, b0, s0[j]);
                s1[j] = _mm256_fmadd_ps(a1, b1, s1[j]);
            }
        }
    }
    for (; i + 8 <= n; i += 8) {
        const __m256 a0 = _mm256_loadu_ps(a + i);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m256 b0 = _mm256_loadu_ps(bs[j] + i);
            if constexpr (kL2) {
                const __m256 d0 = _mm256_sub_ps(a0, b0);
                s0[j] = _mm256_fmadd_ps(d0, d0, s0[j]);
            } else {
                s0[j] = _mm256_fmadd_ps(a0, b0, s0[j]);
            }
        }
    }
    for (int j = 0; j < 4; ++j) {
        float total = horizontal_sum(_mm256_add_ps(s0[j], s1[j]));
        // i still holds the end of the last full block. Each pair starts its tail there with its
        // own k, because i is needed again for the next pair.
        for (std::size_t k = i; k < n; ++k) {
            if constexpr (kL2) {
                const float d = a[k] - bs[j][k];
                total += d * d;
            } else {
                total += a[k] * bs[j][k];
            }
        }
        out[j] = total;
    }
}

template <bool kL2>
__attribute__((target("avx2,fma"))) void many_f32_avx2(const float* a, const float* const* bs, std::size_t count,
                                                       std::size_t n, float* out) {
    std::size_t j = 0;
    // For count = 10 two groups of four are interleaved and the last two vectors go through the
    // one-pair kernel. Where a vector falls does not affect its result, since both routes give the
    // same bits.
    for (; j + 4 <= count; j += 4) four_f32_avx2<kL2>(a, bs + j, n, out + j);
    for (; j < count; ++j) out[j] = kL2 ? squared_l2_avx2(a, bs[j], n) : dot_avx2(a, bs[j], n);
}

void dot_many_avx2(const float* a, const float* const* bs, std::size_t count, std::size_t n, float* out) {
    many_f32_avx2<false>(a, bs, count, n, out);
}

void squared_l2_many_avx2(const float* a, const float* const* bs, std::size_t count, std::size_t n, float* out) {
    many_f32_avx2<true>(a, bs, count, n, out);
}

#endif

bool detect_avx2() {
#ifdef PELMANOR_VECTOR_X86
    // GCC and Clang require this before __builtin_cpu_supports when the query may run ahead of
    // constructors, for example from a static initializer. Repeating it does no harm.
    __builtin_cpu_init();
    // Both features are tested because the kernels are compiled for both, and a processor reports
    // them separately.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// The entries are positional and must follow the member order of VectorKernelTable. dot and
// squared_l2 have the same type, as do their many forms, so swapping them would still compile.
const VectorKernelTable kPortableTable{
    dot_portable,
    squared_l2_portable,
    dot_i8_portable,
    many_portable<dot_portable, float, float>,
    many_portable<squared_l2_portable, float, float>,
    many_portable<dot_i8_portable, std::int8_t, std::int64_t>,
};

#ifdef PELMANOR_VECTOR_X86
// Integer sums are exact, so the code form needs no interleaving to agree with itself.
const VectorKernelTable kAvx2Table{
    dot_avx2, squared_l2_avx2, dot_i8_avx2, dot_many_avx2, squared_l2_many_avx2,
    many_portable<dot_i8_avx2, std::int8_t, std::int64_t>,
};
#endif

}  // namespace

bool vector_kernels_avx2_available() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const bool available = detect_avx2();
    return available;
}

// The returned reference is to a constant with static storage, so callers may keep it. The check
// here is what keeps an explicit Avx2 request from running unsupported instructions.
const VectorKernelTable& vector_kernel_table(VectorKernelSet set) {
#ifdef PELMANOR_VECTOR_X86
    if (set == VectorKernelSet::Avx2 && vector_kernels_avx2_available()) return kAvx2Table;
#endif
    (void)set;
    return kPortableTable;
}

VectorKernelSet active_vector_kernels() {
    static const VectorKernelSet active =
        vector_kernels_avx2_available() ? VectorKernelSet::Avx2 : VectorKernelSet::Portable;
    return active;
}

const VectorKernelTable& active_vector_kernel_table() {
    // Caches the table itself, so later calls skip both the feature check and the choice of set.
    static const VectorKernelTable& table = vector_kernel_table(active_vector_kernels());
    return table;
}

float dot_f32(VectorKernelSet set, const float* a, const float* b, std::size_t n) {
    return vector_kernel_table(set).dot(a, b, n);
}

float squared_l2_f32(VectorKernelSet set, const float* a, const float* b, std::size_t n) {
    return vector_kernel_table(set).squared_l2(a, b, n);
}

std::int64_t dot_i8(VectorKernelSet set, const std::int8_t* a, const std::int8_t* b, std::size_t n) {
    return vector_kernel_table(set).dot_i8(a, b, n);
}

// Both arrays must hold at least n elements; no length is checked on the way to the kernel.
float dot_f32(const float* a, const float* b, std::size_t n) {
    return active_vector_kernel_table().dot(a, b, n);
}

float squared_l2_f32(const float* a, const float* b, std::size_t n) {
    return active_vector_kernel_table().squared_l2(a, b, n);
}

std::int64_t dot_i8(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
    return active_vector_kernel_table().dot_i8(a, b, n);
}

}  // namespace pelmanor
