#pragma once
// Distance kernels of the vector index: float dot products, float squared differences and exact integer
// dot products of 8-bit codes. Each has a 256-bit form (AVX2 with fused multiply-add) and a portable form
// with eight partial sums; the form is chosen once per process from what the processor offers. The two
// forms may differ in the last bits of a float result.

#include <cstddef>
#include <cstdint>

namespace pelmanor {

enum class VectorKernelSet : std::uint8_t { Portable = 1, Avx2 = 2 };

// The form used by the dispatching kernels below; found out on first use and cached.
VectorKernelSet active_vector_kernels();
// Whether the processor offers the 256-bit form (AVX2 and FMA).
bool vector_kernels_avx2_available();

float dot_f32(const float* a, const float* b, std::size_t n);
float squared_l2_f32(const float* a, const float* b, std::size_t n);
std::int64_t dot_i8(const std::int8_t* a, const std::int8_t* b, std::size_t n);

// One vector against several: out[j] is the one-pair kernel of the same form applied to (a, bs[j]), bit for
// bit; the 256-bit form interleaves four pairs so their sums do not wait on each other.
struct VectorKernelTable {
    float (*dot)(const float* a, const float* b, std::size_t n);
    float (*squared_l2)(const float* a, const float* b, std::size_t n);
    std::int64_t (*dot_i8)(const std::int8_t* a, const std::int8_t* b, std::size_t n);
    void (*dot_many)(const float* a, const float* const* bs, std::size_t count, std::size_t n, float* out);
    void (*squared_l2_many)(const float* a, const float* const* bs, std::size_t count, std::size_t n,
                            float* out);
    void (*dot_i8_many)(const std::int8_t* a, const std::int8_t* const* bs, std::size_t count, std::size_t n,
                        std::int64_t* out);
};

// The table of one form (Avx2 on a processor without it gives the portable table), and of the active form.
const VectorKernelTable& vector_kernel_table(VectorKernelSet set);
const VectorKernelTable& active_vector_kernel_table();

// One form explicitly; asking for Avx2 on a processor without it runs the portable form.
float dot_f32(VectorKernelSet set, const float* a, const float* b, std::size_t n);
float squared_l2_f32(VectorKernelSet set, const float* a, const float* b, std::size_t n);
std::int64_t dot_i8(VectorKernelSet set, const std::int8_t* a, const std::int8_t* b, std::size_t n);

}  // namespace pelmanor
