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
#include "interchange/export/arrow_format.h"

namespace pelmanor {

namespace {

using namespace arrow_format;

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
                fbb.AddElement<std::int16_t>(slot(0), kDouble, 0);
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

}  // namespace pelmanor
