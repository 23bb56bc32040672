/*
 * Expands one compressed buffer into a vector of the size the caller states, by a streaming loop
 * for LZ4 or a single call for ZSTD. Library errors and size mismatches come back as text, with no
 * partial output.
 */
#include "interchange/export/arrow_compression.h"

#include <fmt/format.h>
#include <lz4frame.h>
#include <zstd.h>

#include <memory>

namespace pelmanor {

namespace {

std::expected<std::vector<std::uint8_t>, std::string> lz4_frames(std::span<const std::uint8_t> in, std::size_t size) {
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION)))
        return std::unexpected("cannot start an LZ4 decompression");
    std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx(raw, LZ4F_freeDecompressionContext);
    std::vector<std::uint8_t> out(size);
    std::size_t read = 0;
    std::size_t written = 0;
    // A buffer may hold several frames one after another.
    while (read < in.size()) {
        // LZ4F_decompress overwrites both lengths with the bytes it consumed and produced, so they
        // are set afresh from the totals each round.
        std::size_t in_left = in.size() - read;
        std::size_t out_left = size - written;
        const std::size_t hint = LZ4F_decompress(ctx.get(), out.data() + written, &out_left, in.data() + read, &in_left, nullptr);
        if (LZ4F_isError(hint)) return std::unexpected(fmt::format("damaged LZ4 frame: {}", LZ4F_getErrorName(hint)));
        read += in_left;
        written += out_left;
        // Without progress the loop would never end; a full output then means the data goes on
        // past `size`.
        if (in_left == 0 && out_left == 0) {
            if (written == size) return std::unexpected("an LZ4 buffer holds more than its stated size");
            return std::unexpected("truncated LZ4 frame");
        }
    }
    // Input that runs out early ends the loop normally and is caught here, as when 60 of 100 bytes
    // were written.
    if (written != size) return std::unexpected("an LZ4 buffer holds another size than it states");
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> zstd_frames(std::span<const std::uint8_t> in, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    const std::size_t got = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
    if (ZSTD_isError(got)) return std::unexpected(fmt::format("damaged ZSTD frame: {}", ZSTD_getErrorName(got)));
    // A result longer than `size` has already failed above for lack of room, so this catches
    // shorter ones.
    if (got != size) return std::unexpected("a ZSTD buffer holds another size than it states");
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> arrow_decompress(ArrowCodec codec, std::span<const std::uint8_t> in,
                                                                        std::size_t size) {
    // Every codec but Lz4Frame goes to ZSTD, so a new enum value needs its own branch.
    return codec == ArrowCodec::Lz4Frame ? lz4_frames(in, size) : zstd_frames(in, size);
}

}  // namespace pelmanor
