#pragma once
// The buffer codecs of compressed Arrow record batches: LZ4 frames and ZSTD frames.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace pelmanor {

enum class ArrowCodec : std::uint8_t { Lz4Frame, Zstd };

// The bytes of one compressed buffer, which must come to exactly `size` bytes; the description of the fault
// when they are damaged or come to another size.
std::expected<std::vector<std::uint8_t>, std::string> arrow_decompress(ArrowCodec codec, std::span<const std::uint8_t> in,
                                                                        std::size_t size);

}  // namespace pelmanor
