// Digests through libcrypto, compression through zlib.

#include "extended/functions/digest_compress.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "core/util/crc32.h"
#include "core/util/utf8.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/value_text.h"
#include "extended/functions/text_building.h"

namespace pelmanor {

namespace {

// Decompressed output beyond this many bytes is refused: stored or passed-in bytes can expand without
// bound, and the engine shares the host process's memory.
constexpr std::size_t kMaxDecompressedBytes = std::size_t{256} << 20;
constexpr int kCompressionLevel = 6;
// Input goes to zlib in blocks of this size, so a large buffer is never narrowed into the 32-bit
// avail_in in one piece.
constexpr std::size_t kInputBlock = 32 * 1024;
// Constant, so it holds nothing of the text or of the moment of the call. apoc_util_compress
// writes it before the raw DEFLATE data.
constexpr std::array<std::uint8_t, 10> kGzipHeader = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0xff};

// The algorithms are fetched from the provider once per process; a fetch per call costs more than hashing
// a short text.
const EVP_MD* digest_of(int kind) noexcept {
    // The function-local static is filled once, even when several threads arrive together, and the
    // fetched algorithms are kept from then on. A failed fetch leaves its slot null.
    static const std::array<EVP_MD*, 5> fetched = [] {
        std::array<EVP_MD*, 5> a{};
        const char* names[5] = {"MD5", "SHA1", "SHA256", "SHA384", "SHA512"};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = EVP_MD_fetch(nullptr, names[i], nullptr);
        return a;
    }();
    // The clamp keeps the index within the five slots for whatever int the caller passes.
    const auto i = static_cast<std::size_t>(std::clamp(kind, 0, 4));
    // A null slot means the provider fetch failed, and the switch below answers with libcrypto's
    // built-in algorithm instead.
    if (fetched[i] != nullptr) return fetched[i];
    switch (static_cast<DigestKind>(kind)) {
        case DigestKind::Md5: return EVP_md5();
        case DigestKind::Sha1: return EVP_sha1();
        case DigestKind::Sha256: return EVP_sha256();
        case DigestKind::Sha384: return EVP_sha384();
        case DigestKind::Sha512:
        default: return EVP_sha512();
    }
}

// One digest context per thread, reset for every call.
EVP_MD_CTX* thread_digest_context() {
    // The thread owns the context and frees it at thread exit, so callers only borrow the pointer.
    // It is null when the allocation failed, which the caller has to check.
    thread_local std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx.get();
}

enum class Compression { Gzip, Deflate, None };

// The option map's "compression" entry, upper-cased; GZIP when there is none.
CypherResult<Compression> compression_option(ApocArgs args) {
    // The default survives a missing option map, a missing entry and an entry that is not a
    // string. Only a string that names no known method is an error.
    std::string name = "GZIP";
    if (const Value* opts = apoc_arg(args, 1); opts != nullptr && opts->is(ValueKind::Map)) {
        const Value* v = opts->as_map().find("compression");
        // Upper-casing makes the match ignore case: "deflate" becomes "DEFLATE". The error text
        // below therefore shows the upper-cased name too.
        if (v != nullptr && v->is(ValueKind::String)) name = full_upper(v->as_string());
    }
    if (name == "GZIP") return Compression::Gzip;
    if (name == "DEFLATE") return Compression::Deflate;
    if (name == "NONE") return Compression::None;
    return cypher_fail(CypherError::semantic(fmt::format("unsupported compression `{}` (GZIP, DEFLATE, NONE)", name)));
}

// Prefers zlib's own message and words the code otherwise. Both callers ask before they end the
// stream and keep the returned copy.
std::string zlib_reason(const z_stream& zs, int rc) {
    if (zs.msg != nullptr) return zs.msg;
    switch (rc) {
        case Z_BUF_ERROR: return "unexpected end of stream";
        case Z_MEM_ERROR: return "out of memory";
        case Z_DATA_ERROR: return "corrupt data";
        default: return fmt::format("zlib error {}", rc);
    }
}

// Raw DEFLATE of the bytes at level 6, appended to `out`.
std::expected<void, std::string> deflate_raw(std::string_view in, Value::Bytes& out) {
    z_stream zs{};
    // Negative window bits ask for a bare stream without header or trailer, so the caller has to
    // add the gzip frame itself.
    if (deflateInit2(&zs, kCompressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::unexpected(std::string("cannot start the compressor"));
    const std::size_t start = out.size();
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
    // stream without an output loop. Bytes already in `out`, such as the 10 of the gzip header,
    // stay in front of `start`.
    out.resize(start + deflateBound(&zs, static_cast<uLong>(in.size())));
    // zlib declares next_in without const but only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data() + start;
    zs.avail_out = static_cast<uInt>(out.size() - start);
    const int rc = deflate(&zs, Z_FINISH);
    std::string reason = rc == Z_STREAM_END ? std::string() : zlib_reason(zs, rc);
    // Cuts the worst-case reservation back to the bytes really written; anything left over would
    // end up between the data and the gzip trailer.
    out.resize(start + zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::unexpected(std::move(reason));
    return {};
}

// Inflates a raw DEFLATE stream (window_bits -15) or one gzip member (31, header and trailer checked).
std::expected<std::string, std::string> inflate_bytes(const Value::Bytes& in, int window_bits) {
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) return std::unexpected(std::string("cannot start the decompressor"));
    std::string out;
    std::size_t consumed = 0;
    int rc = Z_OK;
    // True when the last call filled the chunk. zlib may then still hold decoded bytes, so inflate
    // must run again even though no input is left.
    bool output_full = false;
    char chunk[16 * 1024];
    while (rc != Z_STREAM_END) {
        // Refills only once the previous block is used up. An input of 40,000 bytes is handed over
        // as 32,768 and then 7,232.
        if (zs.avail_in == 0 && consumed < in.size()) {
            const std::size_t n = std::min(kInputBlock, in.size() - consumed);
            zs.next_in = const_cast<Bytef*>(in.data() + consumed);
            zs.avail_in = static_cast<uInt>(n);
            consumed += n;
        } else if (zs.avail_in == 0 && !output_full) {
            break;  // input used up and nothing held back
        }
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR without input only says that no progress was possible, for instance when the
        // previous output ended exactly at the chunk's edge. Other codes end the loop as failures.
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zs.avail_in == 0)) break;
        output_full = zs.avail_out == 0;
        const std::size_t produced = sizeof chunk - zs.avail_out;
        // Tested before the append, so `out` never grows past the limit. This early return has to
        // release the stream itself.
        if (out.size() + produced > kMaxDecompressedBytes) {
            inflateEnd(&zs);
            return std::unexpected(std::string("output exceeds limit"));
        }
        out.append(chunk, produced);
        // Back to Z_OK, so that the top of the loop either refills or breaks, and a break is then
        // reported as a stream that ended too early.
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    std::string reason;
    // Z_OK here means the input ran out before the end of the stream, which is also the result for
    // empty input.
    if (rc != Z_STREAM_END) reason = rc == Z_OK ? std::string("unexpected end of stream") : zlib_reason(zs, rc);
    inflateEnd(&zs);
    if (!reason.empty()) return std::unexpected(std::move(reason));
    return out;
}

void put_le32(Value::Bytes& out, std::uint32_t v) {
    // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

CypherResult<Value> apoc_util_digest(ApocArgs args, int kind) {
    // Backs `input` whenever the text has to be put together. The view is set only after the last
    // append, since growing the string could move its bytes.
    std::string built;
    std::string_view input;
    if (!args.empty()) {
        const Value& v = args[0];
        if (v.is(ValueKind::String)) {
            input = v.as_string();
        } else if (v.is(ValueKind::List)) {
            // Elements are joined without a separator and nulls are skipped, so ["ab", null, "c"]
            // has the same digest as "abc".
            for (const Value& e : v.as_list()) {
                if (e.is(ValueKind::String)) {
                    built.append(e.as_string());
                } else if (!e.is_null()) {
                    display_value(e, built);
                }
            }
            input = built;
        } else {
            display_value(v, built);
            input = built;
        }
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = thread_digest_context();
    // The init call clears whatever the thread's previous digest left in the context, including
    // one that stopped halfway.
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, digest_of(kind), nullptr) != 1 ||
        EVP_DigestUpdate(ctx, input.data(), input.size()) != 1 || EVP_DigestFinal_ex(ctx, md, &len) != 1)
        return cypher_fail(CypherError::runtime("digest failed"));
    static constexpr char kHex[] = "0123456789abcdef";
    // Two characters per byte, high half first: 0xaf becomes "af", and a 16-byte MD5 gives 32
    // characters.
    std::string out(std::size_t{len} * 2, '0');
    for (unsigned int i = 0; i < len; ++i) {
        out[2 * i] = kHex[md[i] >> 4];
        out[2 * i + 1] = kHex[md[i] & 15];
    }
    return Value::string(std::move(out));
}

CypherResult<Value> apoc_util_compress(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    // Without a text the answer is Null before the options are read, so a bad compression name
    // goes unreported in that case.
    if (!text) return Value();
    const auto kind = compression_option(args);
    if (!kind) return cypher_fail(kind.error());
    Value::Bytes out;
    if (*kind == Compression::None) {
        out.assign(text->begin(), text->end());
        return Value::bytes(std::move(out));
    }
    if (*kind == Compression::Gzip) out.assign(kGzipHeader.begin(), kGzipHeader.end());
    if (auto done = deflate_raw(*text, out); !done)
        return cypher_fail(CypherError::runtime(fmt::format("compress: {}", done.error())));
    if (*kind == Compression::Gzip) {
        // The gzip trailer is the CRC-32 of the uncompressed text followed by its length modulo
        // 2^32, in this order; inflate checks both when the bytes are read back.
        put_le32(out, crc32_ieee(text->data(), text->size()));
        put_le32(out, static_cast<std::uint32_t>(text->size()));
    }
    return Value::bytes(std::move(out));
}

CypherResult<Value> apoc_util_decompress(ApocArgs args, int) {
    if (args.empty() || !args[0].is(ValueKind::Bytes)) return Value();
    const auto kind = compression_option(args);
    if (!kind) return cypher_fail(kind.error());
    const Value::Bytes& in = args[0].as_bytes();
    // Uncompressed bytes go through utf8_lossy, whereas inflated bytes that are not valid UTF-8
    // are an error further down.
    if (*kind == Compression::None)
        return Value::string(utf8_lossy(std::string_view(reinterpret_cast<const char*>(in.data()), in.size())));
    // The window bits must match what apoc_util_compress wrote for the same option: 31 expects the
    // gzip frame, -15 a bare stream.
    auto text = inflate_bytes(in, *kind == Compression::Gzip ? 31 : -15);
    if (!text) return cypher_fail(CypherError::runtime(fmt::format("decompress: {}", text.error())));
    if (!is_valid_utf8(*text)) return cypher_fail(CypherError::runtime("decompress: stream did not contain valid UTF-8"));
    return Value::string(std::move(*text));
}

}  // namespace pelmanor
