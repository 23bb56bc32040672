#pragma once
// The envelope of every record stored in a page: a flag byte, then the payload (flag 0) or the u32
// payload length and one LZ4 block (flag 1). Payloads of 63 bytes or less are never compressed, and a
// compressed form is kept only when it is shorter than the payload by more than its 4-byte length.

#include <cstdint>
#include <span>
#include <vector>

#include "core/graph/core_error.h"

namespace pelmanor {

struct SectionRecord {
    static constexpr std::uint8_t kPlain = 0;
    static constexpr std::uint8_t kLz4 = 1;
    static constexpr std::size_t kMaxPlainPayload = 63;

    static std::vector<std::uint8_t> encode(std::span<const std::uint8_t> payload);
    // The payload as an owned buffer, or DecompressionError ("empty record", "unknown record flag: 0x..",
    // or a failure of the LZ4 block decoder).
    static CoreResult<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> record);
};

}  // namespace pelmanor
