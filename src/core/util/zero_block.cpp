#include "core/util/zero_block.h"

#include <functional>

namespace pelmanor {

namespace {

// Not const, so that it lies with the zero-filled data the system maps on first read instead of in the
// library's file; nothing writes it.
alignas(4096) std::uint8_t g_zero_block[kZeroBlockSize];

}  // namespace

const std::uint8_t* zero_block() noexcept { return g_zero_block; }

bool in_zero_block(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty()) return false;
    const std::less_equal<const std::uint8_t*> at_or_before;
    return at_or_before(g_zero_block, bytes.data()) &&
           at_or_before(bytes.data() + bytes.size(), g_zero_block + kZeroBlockSize);
}

}  // namespace pelmanor
