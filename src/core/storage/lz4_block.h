#pragma once
// LZ4 block format (literal runs and matches; no frame, no checksum). Both sides are our own: the decoder
// so that every read is bounds-checked and each failure has its own text, the compressor so that its
// output depends on its input alone (no state carried between calls, whatever thread runs it) and so
// that a small record costs a small table rather than the reset of a large one.

#include <cstdint>
#include <span>
#include <vector>

#include "core/graph/core_error.h"

namespace pelmanor {

// The largest block the compressor can produce for an input of n bytes.
constexpr std::size_t lz4_compress_bound(std::size_t n) noexcept {
    return n + n / 255 + 16;
}

// Compresses the input into `out` as one LZ4 block and returns the block's length, or 0 when the block
// would be longer than `capacity` (then the bytes of `out` are unspecified). With a capacity of at least
// lz4_compress_bound(input size) it always succeeds, and a call with a smaller capacity succeeds exactly
// when the complete block fits it. `out` must not overlap the input.
std::size_t lz4_compress_block_into(std::span<const std::uint8_t> input, std::uint8_t* out,
                                    std::size_t capacity) noexcept;

// One LZ4 block of the input; an empty vector when the input is too large for one block.
std::vector<std::uint8_t> lz4_compress_block(std::span<const std::uint8_t> input);

// Decodes one block into at most `capacity` bytes. Producing fewer bytes is not an error; needing more is.
// Failures are DecompressionError: "expected another byte, found none", "literal is out of bounds of the
// input", "0 is not a valid match offset", "the offset to copy is not contained in the decompressed
// buffer", "provided output is too small for the decompressed data, actual {}, expected {}".
CoreResult<std::vector<std::uint8_t>> lz4_decompress_block(std::span<const std::uint8_t> input,
                                                           std::size_t capacity);

}  // namespace pelmanor
