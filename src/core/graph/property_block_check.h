#pragma once
// The check of a property block's bytes and entry count where they lie, before they are copied into a
// record: a loader checks each block in its page, where it is in the caches. CompactProps::validate makes
// the same check of a block it holds.

#include <cstdint>
#include <span>

#include "core/graph/core_error.h"

namespace pelmanor {

// The bytes hold exactly `count` well-formed entries with distinct keys, valid UTF-8 text and nesting no
// deeper than kMaxValueDepth; InvalidFormat naming the fault otherwise.
CoreResult<void> validate_property_block(std::span<const std::uint8_t> bytes, std::uint32_t count);

}  // namespace pelmanor
