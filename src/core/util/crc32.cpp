#include "core/util/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace pelmanor {

std::uint32_t crc32_ieee(const void* data, std::size_t len, std::uint32_t running) noexcept {
    auto crc = static_cast<uLong>(running);
    auto p = static_cast<const Bytef*>(data);
    while (len > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(len, std::numeric_limits<uInt>::max()));
        crc = ::crc32(crc, p, chunk);
        p += chunk;
        len -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace pelmanor
