#include "interchange/export/arrow_ipc.h"

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

#include "core/util/utf8.h"
#include "core/util/zero_block.h"

namespace pelmanor {

namespace {

// Numbers of the Arrow flatbuffer schema.
constexpr std::uint8_t kTypeInt = 2;
constexpr std::uint8_t kTypeFloatingPoint = 3;
constexpr std::uint8_t kTypeUtf8 = 5;
constexpr std::uint8_t kTypeBool = 6;
constexpr std::uint8_t kHeaderSchema = 1;
constexpr std::uint8_t kHeaderRecordBatch = 3;
// The union mode of a dense union (its type ids and offsets are two buffers; a sparse union has the ids only).
constexpr std::int16_t kUnionDense = 1;
constexpr std::int16_t kMetadataV5 = 4;
constexpr std::int16_t kPrecisionDouble = 2;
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

std::size_t padded8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

constexpr char kZeros[8] = {};


using Fields = std::vector<std::pair<std::string, ArrowType>>;

flatbuffers::Offset<void> build_schema(flatbuffers::FlatBufferBuilder& fbb, const Fields& columns) {
    std::vector<flatbuffers::Offset<void>> fields;
    for (const auto& [column_name, column_type] : columns) {
        auto name = fbb.CreateString(column_name);
        auto children = fbb.CreateVector(std::vector<flatbuffers::Offset<void>>{});
        std::uint8_t type_type = kTypeUtf8;
        flatbuffers::uoffset_t t = fbb.StartTable();
        switch (column_type) {
            case ArrowType::Int64:
                type_type = kTypeInt;
                fbb.AddElement<std::int32_t>(slot(0), 64, 0);
                fbb.AddElement<std::uint8_t>(slot(1), 1, 0);
                break;
            case ArrowType::Float64:
                type_type = kTypeFloatingPoint;
                fbb.AddElement<std::int16_t>(slot(0), kPrecisionDouble, 0);
                break;
            case ArrowType::Boolean: type_type = kTypeBool; break;
            case ArrowType::Utf8: type_type = kTypeUtf8; break;
        }
        auto type = fbb.EndTable(t);
        flatbuffers::uoffset_t f = fbb.StartTable();
        fbb.AddOffset(slot(0), name);
        fbb.AddElement<std::uint8_t>(slot(1), 1, 0);
        fbb.AddElement<std::uint8_t>(slot(2), type_type, 0);
        fbb.AddOffset(slot(3), flatbuffers::Offset<void>(type));
        fbb.AddOffset(slot(5), children);
        fields.push_back(flatbuffers::Offset<void>(fbb.EndTable(f)));
    }
    auto field_vector = fbb.CreateVector(fields);
    flatbuffers::uoffset_t s = fbb.StartTable();
    fbb.AddElement<std::int16_t>(slot(0), 0, -1);  // little-endian, written out
    fbb.AddOffset(slot(1), field_vector);
    return flatbuffers::Offset<void>(fbb.EndTable(s));
}

// The message prefix (continuation marker and metadata length) and the flatbuffer padded to 8, as one
// piece. The metadata length a block records (prefix included) is its size.
std::string encapsulated(const flatbuffers::FlatBufferBuilder& fbb) {
    const std::size_t meta = padded8(fbb.GetSize());
    const std::uint32_t marker = 0xFFFFFFFFu;
    const auto length = static_cast<std::int32_t>(meta);
    std::string out(8 + meta, '\0');
    std::memcpy(out.data(), &marker, 4);
    std::memcpy(out.data() + 4, &length, 4);
    std::memcpy(out.data() + 8, fbb.GetBufferPointer(), fbb.GetSize());
    return out;
}

flatbuffers::Offset<void> message(flatbuffers::FlatBufferBuilder& fbb, std::uint8_t header_type,
                                  flatbuffers::Offset<void> header, std::int64_t body_length) {
    flatbuffers::uoffset_t m = fbb.StartTable();
    fbb.AddElement<std::int16_t>(slot(0), kMetadataV5, 0);
    fbb.AddElement<std::uint8_t>(slot(1), header_type, 0);
    fbb.AddOffset(slot(2), header);
    fbb.AddElement<std::int64_t>(slot(3), body_length, -1);
    return flatbuffers::Offset<void>(fbb.EndTable(m));
}

// The bytes of a column's buffers in a batch of `rows` rows. Those of a column of nulls only follow from the
// rows (its buffers may not hold them: see ArrowColumn::nulls_unwritten): a bitmap of clear bits, a zero
// value per row (a bit for Boolean), and for Utf8 an offset per row and one more, and no text.
struct ColumnBuffers {
    std::size_t validity = 0;
    std::size_t offsets = 0;  // Utf8 only
    std::size_t values = 0;
};

ColumnBuffers buffer_sizes(const ArrowColumn& c, std::size_t rows) {
    if (rows == 0 || c.null_count() != rows)
        return {c.validity().size(), c.offsets().size() * 4, c.values().size()};
    ColumnBuffers out;
    out.validity = (rows + 7) / 8;
    switch (c.type()) {
        case ArrowType::Int64:
        case ArrowType::Float64: out.values = rows * 8; break;
        case ArrowType::Boolean: out.values = (rows + 7) / 8; break;
        case ArrowType::Utf8: out.offsets = (rows + 1) * 4; break;
    }
    return out;
}

}  // namespace

void ArrowColumn::reserve(std::size_t rows) {
    validity_.reserve(rows / 8 + 1);
    if (type_ == ArrowType::Int64 || type_ == ArrowType::Float64) values_.reserve(rows * 8);
    if (type_ == ArrowType::Boolean) values_.reserve(rows / 8 + 1);
    if (type_ == ArrowType::Utf8) offsets_.reserve(rows + 1);
}

void ArrowColumn::reserve_text(std::size_t bytes) {
    if (type_ == ArrowType::Utf8) values_.reserve(values_.size() + bytes);
}

void ArrowColumn::append_nulls(std::size_t n) {
    if (n == 0) return;
    if (rows_ == 0 || unwritten_) {
        unwritten_ = true;
        nulls_ += n;
        rows_ += n;
        return;
    }
    put_nulls(n);
}

void ArrowColumn::put_nulls(std::size_t n) {
    const std::size_t bitmap_bytes = (rows_ + n + 7) / 8;
    // New bitmap bytes are clear; the unused high bits of the last byte already were.
    auto clear_bits = [&](Bytes& bits) {
        const std::size_t more = bitmap_bytes - bits.size();
        if (more > 0) std::memset(bits.grow(more), 0, more);
    };
    switch (type_) {
        case ArrowType::Int64:
        case ArrowType::Float64: std::memset(values_.grow(8 * n), 0, 8 * n); break;
        case ArrowType::Boolean: clear_bits(values_); break;
        case ArrowType::Utf8:
            // One null at a time is the common case of a bulk export.
        {
            const std::int32_t last = offsets_.last();
            std::fill_n(offsets_.grow(n), n, last);
            break;
        }
    }
    if (!has_bitmap_) {
        has_bitmap_ = true;
        std::uint8_t* bits = validity_.grow((rows_ + 7) / 8);
        std::memset(bits, 0xFF, rows_ / 8);
        if (rows_ % 8 != 0) bits[rows_ / 8] = static_cast<std::uint8_t>((1u << (rows_ % 8)) - 1);
    }
    clear_bits(validity_);
    nulls_ += n;
    rows_ += n;
}

void ArrowColumn::write_nulls() {
    const std::size_t n = rows_;
    unwritten_ = false;
    rows_ = 0;
    nulls_ = 0;
    put_nulls(n);
}

void ArrowColumn::clear() {
    rows_ = 0;
    nulls_ = 0;
    unwritten_ = false;
    has_bitmap_ = false;
    validity_.clear();
    values_.clear();
    if (type_ == ArrowType::Utf8) {
        offsets_.clear();
        *offsets_.grow(1) = 0;
    }
}

ArrowFileWriter::ArrowFileWriter(std::span<const ArrowColumn> columns, ArrowPiecesSink sink) : sink_(std::move(sink)) {
    fields_.reserve(columns.size());
    for (const ArrowColumn& c : columns) fields_.emplace_back(c.name(), c.type());
}

ArrowFileWriter::ArrowFileWriter(std::span<const ArrowColumn> columns, ArrowBytesSink sink)
    : ArrowFileWriter(columns, [sink = std::move(sink)](std::span<const ArrowPiece> pieces) {
          for (ArrowPiece piece : pieces) sink(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
      }) {}

void ArrowFileWriter::put(std::string_view piece) {
    if (piece.empty()) return;
    written_ += piece.size();
    const ArrowPiece one(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    sink_(std::span<const ArrowPiece>(&one, 1));
}

void ArrowFileWriter::start() {
    if (started_) return;
    started_ = true;
    put(kMagic);
    put(std::string_view(kZeros, 2));
    flatbuffers::FlatBufferBuilder fbb;
    auto schema = build_schema(fbb, fields_);
    fbb.Finish(message(fbb, kHeaderSchema, schema, 0));
    put(encapsulated(fbb));
}

std::expected<void, std::string> ArrowFileWriter::encode_batch(std::span<const ArrowColumn> columns,
                                                               std::size_t rows, ArrowEncodedBatch& out) const {
    // The body's layout first: per column its validity bitmap, then its values (for Utf8 the 32-bit
    // offsets before the text), each buffer padded to 8 bytes.
    if (columns.size() != fields_.size())
        return std::unexpected(fmt::format("a batch of {} columns in a file of {}", columns.size(), fields_.size()));
    std::vector<FieldNodeS> nodes;
    std::vector<BufferS> buffers;
    nodes.reserve(columns.size());
    buffers.reserve(3 * columns.size());
    std::size_t body_size = 0;
    auto add_buffer = [&](std::size_t n) {
        buffers.push_back({static_cast<std::int64_t>(body_size), static_cast<std::int64_t>(n)});
        body_size += padded8(n);
    };
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ArrowColumn& c = columns[i];
        if (c.name() != fields_[i].first || c.type() != fields_[i].second)
            return std::unexpected(fmt::format("column {} is not the file's column {}", c.name(), fields_[i].first));
        if (c.rows() != rows) return std::unexpected(fmt::format("column {} has {} rows, not {}", c.name(), c.rows(), rows));
        nodes.push_back({static_cast<std::int64_t>(rows), static_cast<std::int64_t>(c.null_count())});
        if (c.type() == ArrowType::Utf8 && c.values().size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return std::unexpected(fmt::format("the text of column {} exceeds 2147483647 bytes", c.name()));
        const ColumnBuffers sizes = buffer_sizes(c, rows);
        add_buffer(sizes.validity);
        if (c.type() == ArrowType::Utf8) add_buffer(sizes.offsets);
        add_buffer(sizes.values);
    }

    flatbuffers::FlatBufferBuilder fbb;
    auto node_vector = fbb.CreateVectorOfStructs(nodes.data(), nodes.size());
    auto buffer_vector = fbb.CreateVectorOfStructs(buffers.data(), buffers.size());
    flatbuffers::uoffset_t rb = fbb.StartTable();
    fbb.AddElement<std::int64_t>(slot(0), static_cast<std::int64_t>(rows), -1);
    fbb.AddOffset(slot(1), node_vector);
    fbb.AddOffset(slot(2), buffer_vector);
    auto batch = flatbuffers::Offset<void>(fbb.EndTable(rb));
    fbb.Finish(message(fbb, kHeaderRecordBatch, batch, static_cast<std::int64_t>(body_size)));
    out.meta = encapsulated(fbb);

    // The pieces: the message, then every buffer where its column holds it and the zeros that pad it. The
    // buffers of a column of nulls only are all zeros (a null's bytes are zeros, its offsets repeat the first
    // one, 0, and it has no text): they and the padding are handed on as pieces of the zero block, which a
    // file may leave as a hole.
    out.meta_length = out.meta.size();
    out.body_length = body_size;
    out.pieces.clear();
    out.pieces.reserve(1 + 2 * buffers.size());
    out.pieces.emplace_back(reinterpret_cast<const std::uint8_t*>(out.meta.data()), out.meta.size());
    auto put_zeros = [&](std::size_t n) {
        for (; n > 0; n -= std::min(n, kZeroBlockSize)) out.pieces.emplace_back(zero_block(), std::min(n, kZeroBlockSize));
    };
    auto put_padded = [&](const void* p, std::size_t n, bool zeros) {
        if (n == 0) return;
        if (zeros) put_zeros(n);
        else out.pieces.emplace_back(static_cast<const std::uint8_t*>(p), n);
        put_zeros(padded8(n) - n);
    };
    for (const ArrowColumn& c : columns) {
        const bool nulls_only = rows > 0 && c.null_count() == rows;
        const ColumnBuffers sizes = buffer_sizes(c, rows);
        put_padded(c.validity().data(), sizes.validity, nulls_only);
        if (c.type() == ArrowType::Utf8) put_padded(c.offsets().data(), sizes.offsets, nulls_only);
        put_padded(c.values().data(), sizes.values, nulls_only);
    }
    return {};
}

void ArrowFileWriter::put_batch(const ArrowEncodedBatch& batch) {
    start();
    blocks_.push_back({written_, batch.meta_length, batch.body_length});
    written_ += batch.meta_length + batch.body_length;
    sink_(batch.pieces);
}

std::expected<void, std::string> ArrowFileWriter::write_batch(std::span<const ArrowColumn> columns, std::size_t rows) {
    ArrowEncodedBatch encoded;
    if (auto made = encode_batch(columns, rows, encoded); !made) return made;
    put_batch(encoded);
    return {};
}

void ArrowFileWriter::finish() {
    start();
    const std::uint32_t eos[2] = {0xFFFFFFFFu, 0};
    put(std::string_view(reinterpret_cast<const char*>(eos), 8));

    flatbuffers::FlatBufferBuilder fbb;
    auto footer_schema = build_schema(fbb, fields_);
    std::vector<BlockS> blocks;
    blocks.reserve(blocks_.size());
    for (const Block& b : blocks_)
        blocks.push_back({static_cast<std::int64_t>(b.offset), static_cast<std::int32_t>(b.meta_length), 0,
                          static_cast<std::int64_t>(b.body_length)});
    auto dictionaries = fbb.CreateVectorOfStructs<BlockS>(nullptr, 0);
    auto block_vector = fbb.CreateVectorOfStructs(blocks.data(), blocks.size());
    flatbuffers::uoffset_t ft = fbb.StartTable();
    fbb.AddElement<std::int16_t>(slot(0), kMetadataV5, 0);
    fbb.AddOffset(slot(1), footer_schema);
    fbb.AddOffset(slot(2), dictionaries);
    fbb.AddOffset(slot(3), block_vector);
    fbb.Finish(flatbuffers::Offset<void>(fbb.EndTable(ft)));
    put(std::string_view(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize()));
    const auto footer_length = static_cast<std::int32_t>(fbb.GetSize());
    put(std::string_view(reinterpret_cast<const char*>(&footer_length), 4));
    put(kMagic);
}

std::expected<void, std::string> write_arrow_file(std::span<const ArrowColumn> columns, std::size_t rows,
                                                  const ArrowBytesSink& sink) {
    ArrowFileWriter writer(columns, sink);
    if (auto written = writer.write_batch(columns, rows); !written) return written;
    writer.finish();
    return {};
}

std::expected<std::string, std::string> write_arrow_file(std::span<const ArrowColumn> columns, std::size_t rows) {
    std::string out;
    auto written = write_arrow_file(columns, rows, [&](std::string_view piece) { out.append(piece); });
    if (!written) return std::unexpected(std::move(written.error()));
    return out;
}

// ---- reading -------------------------------------------------------------------------------------------

// Named, not anonymous: ArrowFileRows::Checked holds a FileLayout and CheckedBatches, and a class with
// linkage must not hold a member of a type without (which a build that compiles several sources as one
// would warn of).
namespace arrow_read_detail {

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

enum class ReadKind { Int64, Float64, Boolean, Utf8, Skip };

struct FieldPlan {
    std::string name;
    ReadKind kind = ReadKind::Skip;
    std::size_t nodes = 1;    // field nodes the column takes, its children included
    std::size_t buffers = 0;  // buffers the column takes, its children included, before any variadic ones
    // Fields of a view type among the column and its children: each takes as many more data buffers as the
    // record batch's list of variadic buffer counts says, in field order.
    std::size_t views = 0;
};

// How many field nodes and buffers a field and its children take, and how to read it. Columns of the kinds
// the reader does not turn into values (dictionary-encoded, unions, views and the rest) are only stepped
// over.
std::expected<void, std::string> plan_field(const FbTable& field, FieldPlan& plan, int depth) {
    if (depth > 64) return std::unexpected("fields nest too deeply");
    // A dictionary-encoded field carries its indices in the batch (validity and values, no children); the
    // dictionary itself comes in batches of its own.
    if (field.table(4)) {
        plan.buffers += 2;
        return {};
    }
    const auto type_type = field.scalar<std::uint8_t>(2, 0);
    auto type = field.table(3);
    std::size_t own = 0;
    switch (type_type) {
        case 1: own = 0; break;                                                       // Null
        case 2:                                                                        // Int
            own = 2;
            if (depth == 0 && type && type->scalar<std::int32_t>(0, 0) == 64 && type->scalar<std::uint8_t>(1, 0) != 0)
                plan.kind = ReadKind::Int64;
            break;
        case 3:                                                                        // FloatingPoint
            own = 2;
            if (depth == 0 && type && type->scalar<std::int16_t>(0, 0) == kPrecisionDouble) plan.kind = ReadKind::Float64;
            break;
        case 4: case 19: own = 3; break;                                               // Binary, LargeBinary
        case 5: own = 3; if (depth == 0) plan.kind = ReadKind::Utf8; break;            // Utf8
        case 20: own = 3; break;                                                       // LargeUtf8
        case 6: own = 2; if (depth == 0) plan.kind = ReadKind::Boolean; break;         // Bool
        case 7: case 8: case 9: case 10: case 11: case 15: case 18: own = 2; break;   // fixed-width kinds
        case 12: case 17: case 21: own = 2; break;                                     // List, Map, LargeList
        case 13: case 16: own = 1; break;                                              // Struct, FixedSizeList
        case 14: own = type && type->scalar<std::int16_t>(0, 0) == kUnionDense ? 2 : 1; break;  // Union
        case 22: own = 0; break;                                                       // RunEndEncoded
        case 23: case 24: own = 2; ++plan.views; break;                                // BinaryView, Utf8View
        case 25: case 26: own = 3; break;                                              // ListView, LargeListView
        default: return std::unexpected(fmt::format("unsupported column type {}", type_type));
    }
    plan.buffers += own;
    if (auto children = field.vector(5, 4)) {
        for (std::size_t i = 0; i < children->second; ++i) {
            auto child = field.vector_table(children->first + 4 * i);
            if (!child) return std::unexpected("damaged field of the schema");
            ++plan.nodes;
            if (auto r = plan_field(*child, plan, depth + 1); !r) return r;
        }
    }
    return {};
}

bool bit(const std::uint8_t* bits, std::size_t i) { return (bits[i / 8] >> (i % 8)) & 1u; }

// One checked column of a record batch, read cell by cell.
struct ColumnCells {
    const FieldPlan* plan;
    const std::uint8_t* validity;  // null when every cell is valid
    std::span<const std::uint8_t> values;
    std::span<const std::uint8_t> offsets;  // Utf8 only
    // Once the columns are in name order: the position of the first column of this one's name.
    std::size_t group = 0;

    bool valid(std::size_t r) const { return validity == nullptr || bit(validity, r); }

    std::pair<std::int32_t, std::int32_t> text_range(std::size_t r) const {
        std::int32_t a = 0;
        std::int32_t z = 0;
        std::memcpy(&a, offsets.data() + r * 4, 4);
        std::memcpy(&z, offsets.data() + (r + 1) * 4, 4);
        return {a, z};
    }

    // Checks the offsets and the text of every valid cell of a Utf8 column. When the offsets of all cells
    // ascend, the text they span is checked in one piece and each valid cell only for starting and ending
    // on a character boundary (a whole that is UTF-8, cut at character starts, gives pieces that are);
    // otherwise each valid cell's text is checked on its own.
    std::expected<void, std::string> check_texts(std::size_t rows) const {
        bool ascending = rows > 0;
        std::int32_t first = 0;
        std::int32_t previous = 0;
        for (std::size_t r = 0; r <= rows && ascending; ++r) {
            std::int32_t at = 0;
            std::memcpy(&at, offsets.data() + r * 4, 4);
            if (r == 0) first = previous = at;
            ascending = at >= previous && at >= 0 && static_cast<std::size_t>(at) <= values.size();
            previous = at;
        }
        const auto* text = reinterpret_cast<const char*>(values.data());
        const bool whole = ascending && is_valid_utf8(std::string_view(text + first,
                                                                       static_cast<std::size_t>(previous - first)));
        auto starts_character = [&](std::int32_t at) {
            return at == previous || (values[static_cast<std::size_t>(at)] & 0xC0) != 0x80;
        };
        for (std::size_t r = 0; r < rows; ++r) {
            if (!valid(r)) continue;
            const auto [a, z] = text_range(r);
            if (a < 0 || z < a || static_cast<std::size_t>(z) > values.size())
                return std::unexpected(fmt::format("offsets of column {} are damaged", plan->name));
            const bool checked = whole ? starts_character(a) && starts_character(z)
                                       : is_valid_utf8(std::string_view(text + a, static_cast<std::size_t>(z - a)));
            if (!checked) return std::unexpected(fmt::format("column {} holds text that is not UTF-8", plan->name));
        }
        return {};
    }

    // The value of a valid cell of a checked column.
    Value value(std::size_t r) const {
        switch (plan->kind) {
            case ReadKind::Int64: return Value::integer(int64_at(r));
            case ReadKind::Float64: return Value::floating(float64_at(r));
            case ReadKind::Boolean: return Value::boolean(bit(values.data(), r));
            case ReadKind::Utf8: return Value::string(std::string(text_at(r)));
            case ReadKind::Skip: break;
        }
        return Value();
    }

    // A value of the column's kind, for a map entry that write_into fills.
    Value blank() const {
        switch (plan->kind) {
            case ReadKind::Int64: return Value::integer(0);
            case ReadKind::Float64: return Value::floating(0);
            case ReadKind::Boolean: return Value::boolean(false);
            case ReadKind::Utf8: return Value::string(std::string());
            case ReadKind::Skip: break;
        }
        return Value();
    }

    // Writes the valid cell r into a value of the column's kind: numbers as plain words, text into the
    // value's own string.
    void write_into(std::size_t r, Value& v) const {
        switch (plan->kind) {
            case ReadKind::Int64: v = Value::integer(int64_at(r)); return;
            case ReadKind::Float64: v = Value::floating(float64_at(r)); return;
            case ReadKind::Boolean: v = Value::boolean(bit(values.data(), r)); return;
            case ReadKind::Utf8: {
                const std::string_view text = text_at(r);
                v.mut_string().assign(text.data(), text.size());
                return;
            }
            case ReadKind::Skip: return;
        }
    }

  private:
    std::int64_t int64_at(std::size_t r) const {
        std::int64_t x;
        std::memcpy(&x, values.data() + r * 8, 8);
        return x;
    }
    double float64_at(std::size_t r) const {
        double x;
        std::memcpy(&x, values.data() + r * 8, 8);
        return x;
    }
    std::string_view text_at(std::size_t r) const {
        const auto [a, z] = text_range(r);
        return {reinterpret_cast<const char*>(values.data()) + a, static_cast<std::size_t>(z - a)};
    }
};

// The checked columns of one batch in name order (of two of one name, the later one last).
class CheckedBatch final : public ArrowBatchRows {
  public:
    CheckedBatch(std::vector<ColumnCells> columns, std::size_t rows) : columns_(std::move(columns)), rows_(rows) {
        std::stable_sort(columns_.begin(), columns_.end(),
                         [](const ColumnCells& a, const ColumnCells& b) { return a.plan->name < b.plan->name; });
        for (std::size_t c = 0; c < columns_.size(); ++c)
            columns_[c].group = c > 0 && columns_[c].plan->name == columns_[c - 1].plan->name ? columns_[c - 1].group : c;
    }

    std::size_t rows() const override { return rows_; }

    // A row's map is a copy of the map of its shape (which columns have a cell): the keys already in place,
    // each value of the kind of the column whose cell it takes, written in without any key compared.
    // Batches of more columns than a shape can name, or of rows of very many shapes, build the map key by
    // key.
    ValueMap row(std::size_t r) const override {
        if (columns_.size() > kShapeColumns) return row_by_keys(r);
        std::uint64_t bits = 0;
        for (std::size_t c = 0; c < columns_.size(); ++c)
            if (columns_[c].valid(r)) bits |= std::uint64_t{1} << c;
        const Shape* shape = shape_of(bits);
        if (shape == nullptr) return row_by_keys(r);
        ValueMap map = shape->blank;
        const auto entries = map.begin();
        for (const auto& [entry, column] : shape->writes) columns_[column].write_into(r, entries[entry].second);
        return map;
    }

  private:
    static constexpr std::size_t kShapeColumns = 64;
    static constexpr std::size_t kShapes = 64;

    // The map of one shape: an entry per name of a column with a cell, holding a blank value of the kind of
    // the last such column of the name (of two of one name, the later cell stays), and which column's cell
    // goes into which entry.
    struct Shape {
        std::uint64_t bits = 0;
        ValueMap blank;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // (entry, column)
    };

    // The keys come in ascending order; a cell whose name the previous entry already has replaces its value.
    ValueMap row_by_keys(std::size_t r) const {
        std::size_t cells = 0;
        for (const ColumnCells& column : columns_) cells += column.valid(r) ? 1 : 0;
        ValueMap map;
        map.reserve(cells);
        std::size_t last_group = ~std::size_t{0};
        for (const ColumnCells& column : columns_) {
            if (!column.valid(r)) continue;
            if (column.group == last_group) {
                std::prev(map.end())->second = column.value(r);
                continue;
            }
            map.push_back_sorted(column.plan->name, column.value(r));
            last_group = column.group;
        }
        return map;
    }

    // The shape of the bits, made on first use; none once kShapes shapes are known.
    const Shape* shape_of(std::uint64_t bits) const {
        if (last_shape_ < shapes_.size() && shapes_[last_shape_].bits == bits) return &shapes_[last_shape_];
        for (std::size_t i = 0; i < shapes_.size(); ++i) {
            if (shapes_[i].bits == bits) {
                last_shape_ = i;
                return &shapes_[i];
            }
        }
        if (shapes_.size() == kShapes) return nullptr;
        Shape shape;
        shape.bits = bits;
        shape.blank.reserve(static_cast<std::size_t>(std::popcount(bits)));
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            if ((bits >> c & 1u) == 0) continue;
            const bool same_name = !shape.blank.empty() && shape.blank.entries().back().first == columns_[c].plan->name;
            if (same_name) {
                // The later column of the name takes the entry.
                std::prev(shape.blank.end())->second = columns_[c].blank();
                shape.writes.back().second = static_cast<std::uint32_t>(c);
                continue;
            }
            shape.writes.emplace_back(static_cast<std::uint32_t>(shape.blank.size()), static_cast<std::uint32_t>(c));
            shape.blank.push_back_sorted(columns_[c].plan->name, columns_[c].blank());
        }
        shapes_.push_back(std::move(shape));
        last_shape_ = shapes_.size() - 1;
        return &shapes_.back();
    }

    std::vector<ColumnCells> columns_;
    std::size_t rows_;
    mutable std::vector<Shape> shapes_;
    mutable std::size_t last_shape_ = 0;
};

// The schema of a file and where its record batches lie: the footer read and checked.
struct FileLayout {
    std::vector<FieldPlan> plans;
    std::span<const std::uint8_t> footer;
    std::size_t blocks_at = 0;  // the first block of the footer's list
    std::size_t blocks = 0;
};

std::expected<FileLayout, std::string> read_layout(std::span<const std::uint8_t> file) {
    auto fail = [](std::string what) { return std::unexpected(std::move(what)); };
    if (file.size() < 18 || std::memcmp(file.data(), kMagic.data(), 6) != 0 ||
        std::memcmp(file.data() + file.size() - 6, kMagic.data(), 6) != 0)
        return fail("not an Arrow IPC file (magic missing at its start or end)");
    std::int32_t footer_length = 0;
    FbTable::read(file, file.size() - 10, footer_length);
    if (footer_length <= 0 || static_cast<std::size_t>(footer_length) > file.size() - 18)
        return fail("footer length out of range");
    FileLayout layout;
    layout.footer = file.subspan(file.size() - 10 - static_cast<std::size_t>(footer_length),
                                 static_cast<std::size_t>(footer_length));
    auto footer = FbTable::root(layout.footer);
    if (!footer) return fail("damaged footer");
    auto schema = footer->table(1);
    auto fields = schema ? schema->vector(1, 4) : std::nullopt;
    if (!fields) return fail("damaged schema in the footer");
    layout.plans.resize(fields->second);
    for (std::size_t i = 0; i < fields->second; ++i) {
        FieldPlan& plan = layout.plans[i];
        auto field = schema->vector_table(fields->first + 4 * i);
        if (!field) return fail("damaged field of the schema");
        plan.name = std::string(field->string(0).value_or(""));
        if (!is_valid_utf8(plan.name)) return fail("a field name is not UTF-8");
        if (auto r = plan_field(*field, plan, 0); !r) return std::unexpected(std::move(r.error()));
    }
    auto blocks = footer->vector(3, sizeof(BlockS));
    if (!blocks) return fail("no record batch list in the footer");
    layout.blocks_at = blocks->first;
    layout.blocks = blocks->second;
    return layout;
}

// Record batch b of the file with every column checked; its columns refer to the layout's plans and to
// the file's bytes.
std::expected<CheckedBatch, std::string> check_batch(std::span<const std::uint8_t> file, const FileLayout& layout,
                                                     std::size_t b) {
    auto fail = [](std::string what) { return std::unexpected(std::move(what)); };
    BlockS block{};
    std::memcpy(&block, layout.footer.data() + layout.blocks_at + b * sizeof(BlockS), sizeof(BlockS));
    if (block.offset < 0 || block.meta_length < 8 || block.body_length < 0 ||
        static_cast<std::uint64_t>(block.offset) > file.size() ||
        static_cast<std::uint64_t>(block.meta_length) > file.size() - block.offset ||
        static_cast<std::uint64_t>(block.body_length) > file.size() - block.offset - block.meta_length)
        return fail(fmt::format("record batch {} lies outside the file", b));
    std::size_t meta_start = static_cast<std::size_t>(block.offset);
    std::uint32_t first = 0;
    FbTable::read(file, meta_start, first);
    meta_start += first == 0xFFFFFFFFu ? 8 : 4;
    const std::size_t meta_end = static_cast<std::size_t>(block.offset + block.meta_length);
    if (meta_start > meta_end) return fail("damaged message header");
    auto message = FbTable::root(file.subspan(meta_start, meta_end - meta_start));
    if (!message || message->scalar<std::uint8_t>(1, 0) != kHeaderRecordBatch)
        return fail(fmt::format("block {} is not a record batch", b));
    auto batch = message->table(2);
    if (!batch) return fail("damaged record batch");
    if (batch->table(3)) return fail("compressed record batches are not supported");
    const auto length = batch->scalar<std::int64_t>(0, 0);
    auto nodes = batch->vector(1, sizeof(FieldNodeS));
    auto buffers = batch->vector(2, sizeof(BufferS));
    if (length < 0 || !nodes || !buffers) return fail("damaged record batch");
    const auto body = file.subspan(meta_end, static_cast<std::size_t>(block.body_length));
    const auto meta = batch->buffer();
    auto buffer_at = [&](std::size_t i) -> std::optional<std::span<const std::uint8_t>> {
        if (i >= buffers->second) return std::nullopt;
        BufferS buf{};
        std::memcpy(&buf, meta.data() + buffers->first + i * sizeof(BufferS), sizeof(BufferS));
        if (buf.offset < 0 || buf.length < 0 || static_cast<std::uint64_t>(buf.offset) > body.size() ||
            static_cast<std::uint64_t>(buf.length) > body.size() - buf.offset)
            return std::nullopt;
        return body.subspan(static_cast<std::size_t>(buf.offset), static_cast<std::size_t>(buf.length));
    };
    // Rows cost nothing in the body only for columns without buffers; a length far beyond what the
    // body can carry is damage, not data.
    if (static_cast<std::uint64_t>(length) > 8 * static_cast<std::uint64_t>(body.size()) + 1024)
        return fail(fmt::format("record batch length {} is out of proportion to its body", length));
    const auto rows = static_cast<std::size_t>(length);
    // The variadic data buffers of the view columns, one count per view field in field order.
    auto variadic = batch->vector(4, sizeof(std::int64_t));
    std::size_t variadic_index = 0;
    std::vector<ColumnCells> cells;
    std::size_t node_index = 0;
    std::size_t buffer_index = 0;
    for (const FieldPlan& plan : layout.plans) {
        std::size_t extra = 0;
        for (std::size_t v = 0; v < plan.views; ++v, ++variadic_index) {
            std::int64_t count = -1;
            if (variadic && variadic_index < variadic->second)
                FbTable::read(meta, variadic->first + variadic_index * sizeof(std::int64_t), count);
            if (count < 0 || static_cast<std::uint64_t>(count) > buffers->second)
                return fail(fmt::format("variadic buffer counts of column {} are damaged", plan.name));
            extra += static_cast<std::size_t>(count);
        }
        if (node_index + plan.nodes > nodes->second || buffer_index + plan.buffers + extra > buffers->second)
            return fail("record batch has fewer field nodes or buffers than the schema needs");
        FieldNodeS node{};
        std::memcpy(&node, meta.data() + nodes->first + node_index * sizeof(FieldNodeS), sizeof(FieldNodeS));
        if (plan.kind != ReadKind::Skip) {
            if (node.length != length) return fail(fmt::format("column {} length differs from the batch", plan.name));
            auto validity = buffer_at(buffer_index);
            if (!validity) return fail(fmt::format("buffer of column {} lies outside the body", plan.name));
            const bool all_valid = validity->empty();
            if (!all_valid && validity->size() < (rows + 7) / 8)
                return fail(fmt::format("validity bitmap of column {} is too short", plan.name));
            auto values = buffer_at(buffer_index + (plan.kind == ReadKind::Utf8 ? 2 : 1));
            if (!values) return fail(fmt::format("buffer of column {} lies outside the body", plan.name));
            std::optional<std::span<const std::uint8_t>> offsets;
            if (plan.kind == ReadKind::Utf8) {
                offsets = buffer_at(buffer_index + 1);
                if (!offsets || (rows > 0 && offsets->size() / 4 < rows + 1))
                    return fail(fmt::format("offsets of column {} are damaged", plan.name));
            }
            const std::size_t need = plan.kind == ReadKind::Boolean ? (rows + 7) / 8
                                     : plan.kind == ReadKind::Utf8  ? 0
                                                                    : rows * 8;
            if (values->size() < need) return fail(fmt::format("values of column {} are too short", plan.name));
            ColumnCells column{&plan, all_valid ? nullptr : validity->data(), *values,
                               offsets.value_or(std::span<const std::uint8_t>{})};
            if (plan.kind == ReadKind::Utf8)
                if (auto checked = column.check_texts(rows); !checked) return fail(std::move(checked.error()));
            cells.push_back(column);
        }
        node_index += plan.nodes;
        buffer_index += plan.buffers + extra;
    }
    return CheckedBatch(std::move(cells), rows);
}

}  // namespace arrow_read_detail

using arrow_read_detail::CheckedBatch;
using arrow_read_detail::FileLayout;

// The layout lives on the heap, so that the batches' references to its plans outlive moves of the whole.
struct ArrowFileRows::Checked {
    FileLayout layout;
    std::vector<CheckedBatch> batches;
};

ArrowFileRows::ArrowFileRows(std::unique_ptr<Checked> checked) noexcept : checked_(std::move(checked)) {}
ArrowFileRows::ArrowFileRows(ArrowFileRows&&) noexcept = default;
ArrowFileRows& ArrowFileRows::operator=(ArrowFileRows&&) noexcept = default;
ArrowFileRows::~ArrowFileRows() = default;

std::size_t ArrowFileRows::batches() const noexcept { return checked_->batches.size(); }
const ArrowBatchRows& ArrowFileRows::batch(std::size_t b) const noexcept { return checked_->batches[b]; }

std::expected<ArrowFileRows, std::string> check_arrow_file(std::span<const std::uint8_t> file) {
    auto layout = arrow_read_detail::read_layout(file);
    if (!layout) return std::unexpected(std::move(layout.error()));
    auto checked = std::make_unique<ArrowFileRows::Checked>();
    checked->layout = std::move(*layout);
    for (std::size_t b = 0; b < checked->layout.blocks; ++b) {
        auto batch = arrow_read_detail::check_batch(file, checked->layout, b);
        if (!batch) return std::unexpected(std::move(batch.error()));
        checked->batches.push_back(std::move(*batch));
    }
    return ArrowFileRows(std::move(checked));
}

}  // namespace pelmanor
