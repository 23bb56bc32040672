#pragma once
// LZ4 block format (literal runs and matches; no frame, no checksum). Compression uses liblz4; the
// decoder is our own so that every read is bounds-checked and each failure has its own text.

#include <cstdint>
#include <span>
#include <vector>

#include "core/graph/core_error.h"

namespace pelmanor {

// One LZ4 block of the input; an empty vector when the input is too large for one block.
std::vector<std::uint8_t> lz4_compress_block(std::span<const std::uint8_t> input);

// Decodes one block into at most `capacity` bytes. Producing fewer bytes is not an error; needing more is.
// Failures are DecompressionError: "expected another byte, found none", "literal is out of bounds of the
// input", "0 is not a valid match offset", "the offset to copy is not contained in the decompressed
// buffer", "provided output is too small for the decompressed data, actual {}, expected {}".
CoreResult<std::vector<std::uint8_t>> lz4_decompress_block(std::span<const std::uint8_t> input,
                                                           std::size_t capacity);

}  // namespace pelmanor
