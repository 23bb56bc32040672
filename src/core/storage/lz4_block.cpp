#include "core/storage/lz4_block.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/storage/bytes.h"

namespace pelmanor {

namespace {

constexpr std::size_t kMinMatch = 4;
// The last 5 bytes of a block are always literals, and the last match starts 12 or more bytes before
// the end; shorter inputs are all literals.
constexpr std::size_t kLastLiterals = 5;
constexpr std::size_t kMatchFindLimit = 12;
constexpr std::size_t kMaxOffset = 65535;
constexpr unsigned kMaxTableBits = 13;
// After 2^kSkipTrigger misses in a row the search steps over more than one byte at a time.
constexpr unsigned kSkipTrigger = 6;

inline std::uint32_t hash_at(const std::uint8_t* p, unsigned bits) noexcept {
    return (load_u32(p) * 2654435761u) >> (32 - bits);
}

// How many bytes from a and b agree, reading a no further than `limit`.
inline std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* limit) {
    const std::uint8_t* start = a;
    while (a + 8 <= limit) {
        const std::uint64_t diff = load_u64(a) ^ load_u64(b);
        if (diff != 0) return static_cast<std::size_t>(a - start) + (std::countr_zero(diff) >> 3);
        a += 8;
        b += 8;
    }
    while (a < limit && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<std::size_t>(a - start);
}

// Writes the extension bytes of a length whose 4-bit field holds 15.
inline std::uint8_t* put_extended(std::uint8_t* op, std::size_t len) noexcept {
    for (; len >= 255; len -= 255) *op++ = 255;
    *op++ = static_cast<std::uint8_t>(len);
    return op;
}

}  // namespace

std::size_t lz4_compress_block_into(std::span<const std::uint8_t> input, std::uint8_t* out,
                                    std::size_t capacity) noexcept {
    const std::uint8_t* const src = input.data();
    const std::size_t n = input.size();
    const std::uint8_t* const iend = src + n;
    const std::uint8_t* anchor = src;
    std::uint8_t* op = out;
    std::uint8_t* const oend = out + capacity;

    if (n > kMatchFindLimit) {
        // Positions (from src) of earlier 4-byte sequences by hash. The table grows with the input up to
        // 2^13 entries; only the part in use is cleared, so a short record clears a few hundred bytes.
        const unsigned bits = std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(n)), 6, kMaxTableBits);
        std::uint32_t table[std::size_t{1} << kMaxTableBits];
        std::memset(table, 0, sizeof(std::uint32_t) << bits);
        const std::uint8_t* const search_end = iend - kMatchFindLimit + 1;  // a match starts before this
        const std::uint8_t* const match_end = iend - kLastLiterals;         // and ends by this

        const std::uint8_t* ip = src;
        table[hash_at(ip, bits)] = 0;
        ++ip;
        std::uint32_t next_hash = hash_at(ip, bits);
        while (true) {
            // Look for a match from ip on, stepping faster the longer nothing is found.
            const std::uint8_t* match;
            {
                const std::uint8_t* next = ip;
                std::size_t step = 1;
                std::size_t searches = std::size_t{1} << kSkipTrigger;
                do {
                    const std::uint32_t h = next_hash;
                    ip = next;
                    next += step;
                    step = searches++ >> kSkipTrigger;
                    if (next > search_end) goto last_literals;
                    match = src + table[h];
                    next_hash = hash_at(next, bits);
                    table[h] = static_cast<std::uint32_t>(ip - src);
                } while (static_cast<std::size_t>(ip - match) > kMaxOffset || load_u32(match) != load_u32(ip));
            }
            // Extend the match backwards over equal bytes not yet emitted.
            while (ip > anchor && match > src && ip[-1] == match[-1]) {
                --ip;
                --match;
            }
            std::uint8_t* token;
            {
                const std::size_t lit = static_cast<std::size_t>(ip - anchor);
                // Room for the literals, their length bytes, the offset and the shortest possible end of
                // the block (a token and the 5 last literals): without it the block cannot fit.
                if (static_cast<std::size_t>(oend - op) < 1 + lit + lit / 255 + 2 + 1 + kLastLiterals) return 0;
                token = op++;
                if (lit >= 15) {
                    *token = 15 << 4;
                    op = put_extended(op, lit - 15);
                } else {
                    *token = static_cast<std::uint8_t>(lit << 4);
                }
                std::memcpy(op, anchor, lit);
                op += lit;
            }
            while (true) {
                // The match: offset, then its length beyond the minimum.
                const std::size_t offset = static_cast<std::size_t>(ip - match);
                *op++ = static_cast<std::uint8_t>(offset);
                *op++ = static_cast<std::uint8_t>(offset >> 8);
                const std::size_t extra = common_length(ip + kMinMatch, match + kMinMatch, match_end);
                ip += kMinMatch + extra;
                if (static_cast<std::size_t>(oend - op) < 1 + kLastLiterals + (extra + 240) / 255) return 0;
                if (extra >= 15) {
                    *token = static_cast<std::uint8_t>(*token + 15);
                    op = put_extended(op, extra - 15);
                } else {
                    *token = static_cast<std::uint8_t>(*token + extra);
                }
                anchor = ip;
                if (ip >= search_end) goto last_literals;
                table[hash_at(ip - 2, bits)] = static_cast<std::uint32_t>(ip - 2 - src);
                // A match right here continues without literals.
                const std::uint32_t h = hash_at(ip, bits);
                match = src + table[h];
                table[h] = static_cast<std::uint32_t>(ip - src);
                if (static_cast<std::size_t>(ip - match) > kMaxOffset || load_u32(match) != load_u32(ip)) break;
                token = op++;
                *token = 0;
            }
            ++ip;
            next_hash = hash_at(ip, bits);
        }
    }
last_literals:
    const std::size_t last = static_cast<std::size_t>(iend - anchor);
    if (static_cast<std::size_t>(oend - op) < 1 + last + (last + 255 - 15) / 255) return 0;
    if (last >= 15) {
        *op++ = 15 << 4;
        op = put_extended(op, last - 15);
    } else {
        *op++ = static_cast<std::uint8_t>(last << 4);
    }
    if (last != 0) std::memcpy(op, anchor, last);
    op += last;
    return static_cast<std::size_t>(op - out);
}

std::vector<std::uint8_t> lz4_compress_block(std::span<const std::uint8_t> input) {
    // Positions are kept in 32 bits.
    if (input.size() > 0x7E000000) return {};
    std::vector<std::uint8_t> out(lz4_compress_bound(input.size()));
    out.resize(lz4_compress_block_into(input, out.data(), out.size()));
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
