#include "core/storage/section_record.h"

#include <fmt/format.h>

#include "core/storage/bytes.h"
#include "core/storage/lz4_block.h"

namespace pelmanor {

namespace {

std::vector<std::uint8_t> plain(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + 1);
    out.push_back(SectionRecord::kPlain);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace

std::vector<std::uint8_t> SectionRecord::encode(std::span<const std::uint8_t> payload) {
    if (payload.size() <= kMaxPlainPayload || payload.size() > UINT32_MAX) return plain(payload);
    // The compressed form is kept only when its block is at most L - 5 bytes long, so the compressor is
    // given exactly that room and gives up as soon as the block cannot fit it.
    std::vector<std::uint8_t> out(5 + payload.size() - 5);
    const std::size_t block = lz4_compress_block_into(payload, out.data() + 5, payload.size() - 5);
    if (block == 0) return plain(payload);
    out.resize(5 + block);
    out[0] = kLz4;
    store_u32(out.data() + 1, static_cast<std::uint32_t>(payload.size()));
    return out;
}

CoreResult<std::vector<std::uint8_t>> SectionRecord::decode(std::span<const std::uint8_t> record) {
    if (record.empty()) return core_fail(CoreError::decompression("empty record"));
    switch (record[0]) {
        case kPlain: return std::vector<std::uint8_t>(record.begin() + 1, record.end());
        case kLz4:
            if (record.size() < 5)
                return core_fail(CoreError::decompression("expected another byte, found none"));
            return lz4_decompress_block(record.subspan(5), load_u32(record.data() + 1));
        default:
            return core_fail(
                CoreError::decompression(fmt::format("unknown record flag: {:#04x}", record[0])));
    }
}

}  // namespace pelmanor
