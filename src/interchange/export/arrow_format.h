#pragma once
// The pieces of the Arrow IPC file format that its writer and its reader share: the numbers of the
// flatbuffer schema, the fixed-size structs of a record batch's metadata and of the footer, and a checked
// view of a flatbuffer table for reading files of any writer.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <flatbuffers/flatbuffers.h>

namespace pelmanor::arrow_format {

// The members of the Type union.
enum TypeId : std::uint8_t {
    kTypeNull = 1,
    kTypeInt = 2,
    kTypeFloatingPoint = 3,
    kTypeBinary = 4,
    kTypeUtf8 = 5,
    kTypeBool = 6,
    kTypeDecimal = 7,
    kTypeDate = 8,
    kTypeTime = 9,
    kTypeTimestamp = 10,
    kTypeInterval = 11,
    kTypeList = 12,
    kTypeStruct = 13,
    kTypeUnion = 14,
    kTypeFixedSizeBinary = 15,
    kTypeFixedSizeList = 16,
    kTypeMap = 17,
    kTypeDuration = 18,
    kTypeLargeBinary = 19,
    kTypeLargeUtf8 = 20,
    kTypeLargeList = 21,
    kTypeRunEndEncoded = 22,
    kTypeBinaryView = 23,
    kTypeUtf8View = 24,
    kTypeListView = 25,
    kTypeLargeListView = 26,
};

// Time units (Time, Timestamp, Duration), date units, interval units and float precisions.
enum TimeUnit : std::int16_t { kSecond = 0, kMillisecond = 1, kMicrosecond = 2, kNanosecond = 3 };
enum DateUnit : std::int16_t { kDateDay = 0, kDateMillisecond = 1 };
enum IntervalUnit : std::int16_t { kYearMonth = 0, kDayTime = 1, kMonthDayNano = 2 };
enum Precision : std::int16_t { kHalf = 0, kSingle = 1, kDouble = 2 };
// Codecs of a compressed record batch body.
enum Codec : std::int8_t { kLz4Frame = 0, kZstd = 1 };

constexpr std::uint8_t kHeaderSchema = 1;
constexpr std::uint8_t kHeaderDictionaryBatch = 2;
constexpr std::uint8_t kHeaderRecordBatch = 3;
constexpr std::int16_t kMetadataV5 = 4;
constexpr std::string_view kMagic = "ARROW1";

// The slot of field `id` of a table.
constexpr flatbuffers::voffset_t slot(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }

struct FieldNodeS {
    std::int64_t length;
    std::int64_t null_count;
};
struct BufferS {
    std::int64_t offset;
    std::int64_t length;
};
struct BlockS {
    std::int64_t offset;
    std::int32_t meta_length;
    std::int32_t pad;
    std::int64_t body_length;
};
static_assert(sizeof(FieldNodeS) == 16 && sizeof(BufferS) == 16 && sizeof(BlockS) == 24);

constexpr std::size_t padded8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A checked view of a flatbuffer table: every read stays inside the buffer or fails.
class FbTable {
  public:
    static std::optional<FbTable> root(std::span<const std::uint8_t> buf) {
        std::uint32_t off = 0;
        if (!read(buf, 0, off)) return std::nullopt;
        return at(buf, off);
    }

    static std::optional<FbTable> at(std::span<const std::uint8_t> buf, std::size_t pos) {
        std::int32_t soff = 0;
        if (!read(buf, pos, soff)) return std::nullopt;
        const std::int64_t vt = static_cast<std::int64_t>(pos) - soff;
        std::uint16_t vt_size = 0;
        if (vt < 0 || !read(buf, static_cast<std::size_t>(vt), vt_size) || vt_size < 4 ||
            static_cast<std::size_t>(vt) + vt_size > buf.size())
            return std::nullopt;
        return FbTable(buf, pos, static_cast<std::size_t>(vt), vt_size);
    }

    // The position of a present field, checked to hold `size` bytes.
    std::optional<std::size_t> field(int id, std::size_t size) const {
        const std::size_t voff = 4 + 2 * static_cast<std::size_t>(id);
        if (voff + 2 > vt_size_) return std::nullopt;
        std::uint16_t o = 0;
        if (!read(buf_, vt_ + voff, o) || o == 0) return std::nullopt;
        const std::size_t p = pos_ + o;
        if (p > buf_.size() || buf_.size() - p < size) return std::nullopt;
        return p;
    }

    template <class T>
    T scalar(int id, T fallback) const {
        auto p = field(id, sizeof(T));
        T v = fallback;
        if (p) read(buf_, *p, v);
        return v;
    }

    // The target of an offset field.
    std::optional<std::size_t> target(int id) const {
        auto p = field(id, 4);
        if (!p) return std::nullopt;
        std::uint32_t o = 0;
        read(buf_, *p, o);
        if (o > buf_.size() - *p) return std::nullopt;
        return *p + o;
    }

    std::optional<FbTable> table(int id) const {
        auto t = target(id);
        if (!t) return std::nullopt;
        return at(buf_, *t);
    }

    // A vector's element start and count, checked to hold count elements of `element` bytes.
    std::optional<std::pair<std::size_t, std::size_t>> vector(int id, std::size_t element) const {
        auto t = target(id);
        std::uint32_t count = 0;
        if (!t || !read(buf_, *t, count)) return std::nullopt;
        const std::size_t start = *t + 4;
        if (start > buf_.size() || (buf_.size() - start) / element < count) return std::nullopt;
        return std::pair{start, static_cast<std::size_t>(count)};
    }

    std::optional<std::string_view> string(int id) const {
        auto v = vector(id, 1);
        if (!v) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(buf_.data() + v->first), v->second);
    }

    std::optional<FbTable> vector_table(std::size_t element_pos) const {
        std::uint32_t o = 0;
        if (!read(buf_, element_pos, o) || o > buf_.size() - element_pos) return std::nullopt;
        return at(buf_, element_pos + o);
    }

    std::span<const std::uint8_t> buffer() const { return buf_; }

    template <class T>
    static bool read(std::span<const std::uint8_t> buf, std::size_t pos, T& out) {
        if (pos > buf.size() || buf.size() - pos < sizeof(T)) return false;
        std::memcpy(&out, buf.data() + pos, sizeof(T));
        return true;
    }

  private:
    FbTable(std::span<const std::uint8_t> buf, std::size_t pos, std::size_t vt, std::uint16_t vt_size)
        : buf_(buf), pos_(pos), vt_(vt), vt_size_(vt_size) {}

    std::span<const std::uint8_t> buf_;
    std::size_t pos_;
    std::size_t vt_;
    std::uint16_t vt_size_;
};

}  // namespace pelmanor::arrow_format
