#include "core/storage/lz4_block.h"

#include <fmt/format.h>
#include <lz4.h>

#include <algorithm>
#include <cstring>

namespace pelmanor {

std::vector<std::uint8_t> lz4_compress_block(std::span<const std::uint8_t> input) {
    if (input.size() > LZ4_MAX_INPUT_SIZE) return {};
    const int in_len = static_cast<int>(input.size());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(LZ4_compressBound(in_len)));
    const int n =
        LZ4_compress_default(reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(out.data()),
                             in_len, static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

namespace {

CoreError no_byte() {
    return CoreError::decompression("expected another byte, found none");
}

// Reads the extension bytes of a length whose 4-bit field was 15.
bool read_extended(std::span<const std::uint8_t> in, std::size_t& pos, std::size_t& len) {
    while (true) {
        if (pos >= in.size()) return false;
        const std::uint8_t b = in[pos++];
        len += b;
        if (b != 255) return true;
    }
}

}  // namespace

CoreResult<std::vector<std::uint8_t>> lz4_decompress_block(std::span<const std::uint8_t> in,
                                                           std::size_t capacity) {
    // Each input byte expands to at most 255 output bytes, so a claimed size far beyond that is never
    // allocated up front; the buffer still grows if a block should ever need more.
    std::vector<std::uint8_t> out(std::min(capacity, in.size() * 255 + 64));
    std::size_t len = 0;  // bytes produced so far
    auto make_room = [&](std::size_t n) -> CoreResult<void> {
        if (n > capacity - len) {
            return core_fail(CoreError::decompression(
                fmt::format("provided output is too small for the decompressed data, actual {}, expected {}",
                            capacity, len + n)));
        }
        if (len + n > out.size()) out.resize(std::min(capacity, std::max(out.size() * 2, len + n)));
        return {};
    };

    std::size_t pos = 0;
    while (true) {
        if (pos >= in.size()) return core_fail(no_byte());
        const std::uint8_t token = in[pos++];

        std::size_t lit = token >> 4;
        if (lit == 15 && !read_extended(in, pos, lit)) return core_fail(no_byte());
        if (lit > in.size() - pos) {
            return core_fail(CoreError::decompression("literal is out of bounds of the input"));
        }
        if (auto r = make_room(lit); !r) return core_fail(std::move(r.error()));
        if (lit != 0) std::memcpy(out.data() + len, in.data() + pos, lit);
        len += lit;
        pos += lit;
        if (pos == in.size()) break;  // the last sequence carries literals only

        if (in.size() - pos < 2) return core_fail(no_byte());
        const std::size_t offset = std::size_t{in[pos]} | (std::size_t{in[pos + 1]} << 8);
        pos += 2;
        if (offset == 0) return core_fail(CoreError::decompression("0 is not a valid match offset"));
        std::size_t match = token & 0x0F;
        if (match == 15 && !read_extended(in, pos, match)) return core_fail(no_byte());
        match += 4;
        if (offset > len) {
            return core_fail(
                CoreError::decompression("the offset to copy is not contained in the decompressed buffer"));
        }
        if (auto r = make_room(match); !r) return core_fail(std::move(r.error()));
        std::uint8_t* dst = out.data() + len;
        const std::uint8_t* src = dst - offset;
        if (offset >= match) {
            std::memcpy(dst, src, match);
        } else {
            // An overlapping match repeats the bytes it is producing.
            for (std::size_t i = 0; i < match; ++i) dst[i] = src[i];
        }
        len += match;
    }
    out.resize(len);
    return out;
}

}  // namespace pelmanor
