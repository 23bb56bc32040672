/*
 * Builds Arrow IPC files from typed columns: one half keeps the buffers of a column as nulls are
 * added, the other turns columns into schema, record batch and footer bytes for a sink. A batch
 * goes through two steps: encode_batch checks and lays it out without touching the writer, then
 * put_batch hands its pieces on and records where it lies. The running byte count written_
 * supplies those positions, so bytes must reach the sink in call order. The opening bytes are put
 * out on first need, and finish comes once, last, because the footer lists the batches put before
 * it.
 */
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

// Two of these bytes pad the 6-byte magic to 8, so that the schema message and the padded messages
// after it start on multiples of 8.
constexpr char kZeros[8] = {};


// A column's field: its name, type and, for a List, its item's field.
flatbuffers::Offset<void> build_field(flatbuffers::FlatBufferBuilder& fbb, const ArrowColumn& column) {
    // A flatbuffer table cannot be open while another object is being built, so item fields, name,
    // child vector and zone are all finished before the first StartTable.
    std::vector<flatbuffers::Offset<void>> child_fields;
    for (const ArrowColumn& item : column.items()) child_fields.push_back(build_field(fbb, item));
    auto name = fbb.CreateString(column.name());
    auto children = fbb.CreateVector(child_fields);
    // A timestamp without a zone gets a null offset here, and its zone slot is then left out
    // rather than filled with an empty string.
    auto zone = column.type() == ArrowType::Timestamp && !column.zone().empty() ? fbb.CreateString(column.zone())
                                                                                 : flatbuffers::Offset<flatbuffers::String>();
    std::uint8_t type_type = kTypeUtf8;
    flatbuffers::uoffset_t t = fbb.StartTable();
    // The third argument of AddElement is the default at which the builder drops the value. The -1
    // defaults force units numbered 0 to be written: a dropped kDateDay would be read as the
    // format's own default, milliseconds.
    switch (column.type()) {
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
        case ArrowType::Date32:
            type_type = kTypeDate;
            fbb.AddElement<std::int16_t>(slot(0), kDateDay, -1);
            break;
        case ArrowType::Time64:
            type_type = kTypeTime;
            fbb.AddElement<std::int16_t>(slot(0), kNanosecond, -1);
            fbb.AddElement<std::int32_t>(slot(1), 64, 0);
            break;
        case ArrowType::Timestamp:
            type_type = kTypeTimestamp;
            fbb.AddElement<std::int16_t>(slot(0), kNanosecond, -1);
            if (!zone.IsNull()) fbb.AddOffset(slot(1), zone);
            break;
        case ArrowType::Duration:
            type_type = kTypeDuration;
            fbb.AddElement<std::int16_t>(slot(0), kNanosecond, -1);
            break;
        case ArrowType::MonthDayNano:
            type_type = kTypeInterval;
            fbb.AddElement<std::int16_t>(slot(0), kMonthDayNano, -1);
            break;
        case ArrowType::List: type_type = kTypeList; break;
    }
    auto type = fbb.EndTable(t);
    flatbuffers::uoffset_t f = fbb.StartTable();
    fbb.AddOffset(slot(0), name);
    // Each field is declared nullable, whether or not its column holds a null, because the schema
    // is written before the batches.
    fbb.AddElement<std::uint8_t>(slot(1), 1, 0);
    fbb.AddElement<std::uint8_t>(slot(2), type_type, 0);
    fbb.AddOffset(slot(3), flatbuffers::Offset<void>(type));
    // Slot 4, the dictionary encoding, stays absent since values are written plainly. The child
    // vector is written even when it is empty.
    fbb.AddOffset(slot(5), children);
    return flatbuffers::Offset<void>(fbb.EndTable(f));
}

// Used for both the opening schema message and the footer; both calls pass the same fields, so the
// two copies agree.
flatbuffers::Offset<void> build_schema(flatbuffers::FlatBufferBuilder& fbb, std::span<const ArrowColumn> columns) {
    std::vector<flatbuffers::Offset<void>> fields;
    for (const ArrowColumn& column : columns) fields.push_back(build_field(fbb, column));
    auto field_vector = fbb.CreateVector(fields);
    flatbuffers::uoffset_t s = fbb.StartTable();
    fbb.AddElement<std::int16_t>(slot(0), 0, -1);  // little-endian, written out
    fbb.AddOffset(slot(1), field_vector);
    return flatbuffers::Offset<void>(fbb.EndTable(s));
}

// The column's name and types without rows.
ArrowColumn column_shape(const ArrowColumn& c) {
    // A List is described by its single item column, so the recursion follows nested lists down to
    // the innermost type.
    if (c.type() == ArrowType::List) return ArrowColumn::list_of(c.name(), column_shape(c.items().front()));
    return ArrowColumn(c.name(), c.type(), c.zone());
}

// Whether two columns have the same name and types.
bool same_shape(const ArrowColumn& a, const ArrowColumn& b) {
    if (a.name() != b.name() || a.type() != b.type() || a.zone() != b.zone() || a.items().size() != b.items().size())
        return false;
    // The item counts are equal by now, and a List has one item column, so comparing the first is
    // enough. Item names count too.
    return a.items().empty() || same_shape(a.items().front(), b.items().front());
}

// The message prefix (continuation marker and metadata length) and the flatbuffer padded to 8, as one
// piece. The metadata length a block records (prefix included) is its size.
std::string encapsulated(const flatbuffers::FlatBufferBuilder& fbb) {
    // For a flatbuffer of 205 bytes the length field says 208 and the piece has 216 bytes: 8 of
    // prefix, 205 of data and 3 zeros left from the string's initial fill.
    const std::size_t meta = padded8(fbb.GetSize());
    const std::uint32_t marker = 0xFFFFFFFFu;
    const auto length = static_cast<std::int32_t>(meta);
    std::string out(8 + meta, '\0');
    std::memcpy(out.data(), &marker, 4);
    std::memcpy(out.data() + 4, &length, 4);
    std::memcpy(out.data() + 8, fbb.GetBufferPointer(), fbb.GetSize());
    return out;
}

// The header table must be finished before this call, as the message table is opened here and only
// refers to it. The -1 default makes the zero body length of the schema message be written out.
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
// value per row (a bit for Boolean), and for Utf8 and List an offset per row and one more, and no text or
// items.
struct ColumnBuffers {
    std::size_t validity = 0;
    std::size_t offsets = 0;  // Utf8 and List only
    std::size_t values = 0;
};

// Both the layout and the pieces of a batch take their sizes from here, which keeps the recorded
// offsets in step with the bytes sent. Ten nulls give 2 bitmap bytes, plus 80 value bytes for
// Int64, 2 for Boolean, or 44 offset bytes for Utf8.
ColumnBuffers buffer_sizes(const ArrowColumn& c, std::size_t rows) {
    if (rows == 0 || c.null_count() != rows)
        return {c.validity().size(), c.offsets().size() * 4, c.values().size()};
    ColumnBuffers out;
    out.validity = (rows + 7) / 8;
    if (c.type() == ArrowType::Boolean) out.values = (rows + 7) / 8;
    else if (c.type() == ArrowType::Utf8 || c.type() == ArrowType::List) out.offsets = (rows + 1) * 4;
    else out.values = rows * arrow_value_width(c.type());
    return out;
}

}  // namespace

// Only capacity changes, not the rows. The offsets need one entry more than the rows because they
// begin with a 0. Text and list items are not covered, since their size does not follow from the
// row count.
void ArrowColumn::reserve(std::size_t rows) {
    validity_.reserve(rows / 8 + 1);
    values_.reserve(rows * arrow_value_width(type_));
    if (type_ == ArrowType::Boolean) values_.reserve(rows / 8 + 1);
    if (has_offsets()) offsets_.reserve(rows + 1);
}

// The bytes are counted on top of the text already held; for types other than Utf8 the call does
// nothing.
void ArrowColumn::reserve_text(std::size_t bytes) {
    if (type_ == ArrowType::Utf8) values_.reserve(values_.size() + bytes);
}

// Nulls at the head of a column are only counted, so a column of nulls costs no buffer space. Once
// the column holds a value, nulls go into the buffers. Zero nulls must return early, or an empty
// column would be marked as having unwritten ones.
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

// Expects buffers that match rows_, so counted but unwritten nulls must go through write_nulls
// instead. The row count is raised last because the bitmap steps need the old one.
void ArrowColumn::put_nulls(std::size_t n) {
    const std::size_t bitmap_bytes = (rows_ + n + 7) / 8;
    // New bitmap bytes are clear; the unused high bits of the last byte already were.
    auto clear_bits = [&](Bytes& bits) {
        // With 5 rows and 6 more nulls the bitmap needs 2 bytes; if it holds 1, one clear byte is
        // added.
        const std::size_t more = bitmap_bytes - bits.size();
        if (more > 0) std::memset(bits.grow(more), 0, more);
    };
    if (const std::size_t width = arrow_value_width(type_); width != 0) {
        std::memset(values_.grow(width * n), 0, width * n);
    } else if (type_ == ArrowType::Boolean) {
        clear_bits(values_);
    } else {
        // A null has empty text or no items, so its end equals its start: offsets 0, 3 become 0,
        // 3, 3, 3 after two nulls.
        const std::int32_t last = offsets_.last();
        std::fill_n(offsets_.grow(n), n, last);
    }
    // The bitmap begins with the first written null, so the rows before it must be marked present.
    // For 13 earlier rows that is one byte of 0xFF and one of 31, whose clear high bits already
    // stand for the next rows.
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

// Replays the counted nulls into the buffers from row 0; the row and null counts end as they were,
// and rows can then be appended behind them.
void ArrowColumn::write_nulls() {
    const std::size_t n = rows_;
    unwritten_ = false;
    rows_ = 0;
    nulls_ = 0;
    put_nulls(n);
}

// Name, type and zone stay, so the column can be filled again for another batch. The leading 0
// offset has to be put back, because put_nulls reads the last offset even when there are no rows.
void ArrowColumn::clear() {
    rows_ = 0;
    nulls_ = 0;
    unwritten_ = false;
    has_bitmap_ = false;
    validity_.clear();
    values_.clear();
    if (has_offsets()) {
        offsets_.clear();
        *offsets_.grow(1) = 0;
    }
    for (ArrowColumn& item : items_) item.clear();
}

// Only the shapes are kept, not the rows, so the columns passed here may differ from those of the
// batches as long as names and types match.
ArrowFileWriter::ArrowFileWriter(std::span<const ArrowColumn> columns, ArrowPiecesSink sink) : sink_(std::move(sink)) {
    fields_.reserve(columns.size());
    for (const ArrowColumn& c : columns) fields_.push_back(column_shape(c));
}

// Adapts a sink that takes one run of bytes at a time: the pieces of a batch reach it one by one,
// in file order.
ArrowFileWriter::ArrowFileWriter(std::span<const ArrowColumn> columns, ArrowBytesSink sink)
    : ArrowFileWriter(columns, [sink = std::move(sink)](std::span<const ArrowPiece> pieces) {
          for (ArrowPiece piece : pieces) sink(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
      }) {}

// Carries what lies outside the batches, and counts it in written_. The bytes often sit in a
// caller's local variable, so the sink must be done with them when it returns.
void ArrowFileWriter::put(std::string_view piece) {
    if (piece.empty()) return;
    written_ += piece.size();
    const ArrowPiece one(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    sink_(std::span<const ArrowPiece>(&one, 1));
}

// Runs its body once; put_batch and finish both call it, so a file without batches still gets its
// schema.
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

// On success the pieces point into out.meta, the columns' buffers and the zero block, so out and
// the columns must stay alive and unchanged until the batch is put; a copy of out would still
// point at the first one's meta. On an error out is left as it was.
std::expected<void, std::string> ArrowFileWriter::encode_batch(std::span<const ArrowColumn> columns,
                                                               std::size_t rows, ArrowEncodedBatch& out) const {
    // The body's layout first: per column its validity bitmap, then its values (for Utf8 and List the
    // 32-bit offsets before the text or the item column's own node and buffers), each buffer padded to 8
    // bytes.
    if (columns.size() != fields_.size())
        return std::unexpected(fmt::format("a batch of {} columns in a file of {}", columns.size(), fields_.size()));
    std::vector<FieldNodeS> nodes;
    std::vector<BufferS> buffers;
    nodes.reserve(columns.size());
    buffers.reserve(3 * columns.size());
    std::size_t body_size = 0;
    // The recorded length is the unpadded one, while the next offset counts the padding: buffers
    // of 2 and 44 bytes lie at 0 and 8, and the next at 56. An empty buffer still gets its entry,
    // since readers match buffers to columns by position.
    auto add_buffer = [&](std::size_t n) {
        buffers.push_back({static_cast<std::int64_t>(body_size), static_cast<std::int64_t>(n)});
        body_size += padded8(n);
    };
    // Takes itself as an argument in order to recurse. Nodes and buffers come out parent first,
    // then item, and put_column below must walk in the same order.
    auto add_column = [&](auto&& self, const ArrowColumn& c, std::size_t length) -> std::expected<void, std::string> {
        nodes.push_back({static_cast<std::int64_t>(length), static_cast<std::int64_t>(c.null_count())});
        // Offsets are signed 32-bit numbers, so longer text could not be addressed. Text inside
        // lists meets the same check through the recursion.
        if (c.type() == ArrowType::Utf8 && c.values().size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return std::unexpected(fmt::format("the text of column {} exceeds 2147483647 bytes", c.name()));
        const ColumnBuffers sizes = buffer_sizes(c, length);
        add_buffer(sizes.validity);
        if (c.type() == ArrowType::Utf8 || c.type() == ArrowType::List) add_buffer(sizes.offsets);
        if (c.type() != ArrowType::List) {
            add_buffer(sizes.values);
            return {};
        }
        const ArrowColumn& item = c.items().front();
        if (item.rows() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return std::unexpected(fmt::format("the items of column {} exceed 2147483647", c.name()));
        // The item column has its own length: three lists of 2, 0 and 4 items give a node of
        // length 3 and then one of length 6.
        return self(self, item, item.rows());
    };
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ArrowColumn& c = columns[i];
        // Readers decode batches by the schema at the head of the file, so a column of another
        // name, type or zone is refused.
        if (!same_shape(c, fields_[i]))
            return std::unexpected(fmt::format("column {} is not the file's column {}", c.name(), fields_[i].name()));
        if (c.rows() != rows) return std::unexpected(fmt::format("column {} has {} rows, not {}", c.name(), c.rows(), rows));
        if (auto added = add_column(add_column, c, rows); !added) return added;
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
    // one, 0, and it has no text or items): they and the padding are handed on as pieces of the zero block,
    // which a file may leave as a hole.
    out.meta_length = out.meta.size();
    out.body_length = body_size;
    out.pieces.clear();
    out.pieces.reserve(1 + 2 * buffers.size());
    out.pieces.emplace_back(reinterpret_cast<const std::uint8_t*>(out.meta.data()), out.meta.size());
    auto put_zeros = [&](std::size_t n) {
        // A run longer than the zero block is split into several pieces that all point at the same
        // block.
        for (; n > 0; n -= std::min(n, kZeroBlockSize)) out.pieces.emplace_back(zero_block(), std::min(n, kZeroBlockSize));
    };
    auto put_padded = [&](const void* p, std::size_t n, bool zeros) {
        // An empty buffer adds neither a piece nor padding, in line with the layout, where it
        // takes up no room.
        if (n == 0) return;
        if (zeros) put_zeros(n);
        else out.pieces.emplace_back(static_cast<const std::uint8_t*>(p), n);
        put_zeros(padded8(n) - n);
    };
    auto put_column = [&](auto&& self, const ArrowColumn& c, std::size_t length) -> void {
        // This must be the same test as in buffer_sizes: the sizes then follow from the rows, and
        // the column's own buffers may be shorter, so they must not be read.
        const bool nulls_only = length > 0 && c.null_count() == length;
        const ColumnBuffers sizes = buffer_sizes(c, length);
        put_padded(c.validity().data(), sizes.validity, nulls_only);
        if (c.type() == ArrowType::Utf8 || c.type() == ArrowType::List) put_padded(c.offsets().data(), sizes.offsets, nulls_only);
        if (c.type() != ArrowType::List) put_padded(c.values().data(), sizes.values, nulls_only);
        else self(self, c.items().front(), c.items().front().rows());
    };
    for (const ArrowColumn& c : columns) put_column(put_column, c, rows);
    return {};
}

// The opening bytes must be counted before the block takes its offset from written_, and the block
// must be recorded before the batch's own size is added.
void ArrowFileWriter::put_batch(const ArrowEncodedBatch& batch) {
    start();
    blocks_.push_back({written_, batch.meta_length, batch.body_length});
    written_ += batch.meta_length + batch.body_length;
    sink_(batch.pieces);
}

// Encoding comes first, so a refused batch sends nothing to the sink, not even the opening bytes.
std::expected<void, std::string> ArrowFileWriter::write_batch(std::span<const ArrowColumn> columns, std::size_t rows) {
    ArrowEncodedBatch encoded;
    if (auto made = encode_batch(columns, rows, encoded); !made) return made;
    put_batch(encoded);
    return {};
}

void ArrowFileWriter::finish() {
    start();
    // A continuation marker followed by length 0 marks the end of the messages for readers that go
    // through the file as a stream.
    const std::uint32_t eos[2] = {0xFFFFFFFFu, 0};
    put(std::string_view(reinterpret_cast<const char*>(eos), 8));

    flatbuffers::FlatBufferBuilder fbb;
    auto footer_schema = build_schema(fbb, fields_);
    std::vector<BlockS> blocks;
    blocks.reserve(blocks_.size());
    // Offsets count from the start of the file and metadata lengths include the 8-byte prefix,
    // which lets a reader go straight to any batch.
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
    // The footer is a bare flatbuffer, without the message table or the length prefix of the other
    // parts.
    fbb.Finish(flatbuffers::Offset<void>(fbb.EndTable(ft)));
    put(std::string_view(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize()));
    // Readers start from the end: the last 10 bytes are this length and the magic, and the length
    // tells them where the footer begins.
    const auto footer_length = static_cast<std::int32_t>(fbb.GetSize());
    put(std::string_view(reinterpret_cast<const char*>(&footer_length), 4));
    put(kMagic);
}

// Puts all rows into a single batch. If that batch is refused, the sink has received nothing.
std::expected<void, std::string> write_arrow_file(std::span<const ArrowColumn> columns, std::size_t rows,
                                                  const ArrowBytesSink& sink) {
    ArrowFileWriter writer(columns, sink);
    if (auto written = writer.write_batch(columns, rows); !written) return written;
    writer.finish();
    return {};
}

// Gathers the whole file in memory by copying each piece.
std::expected<std::string, std::string> write_arrow_file(std::span<const ArrowColumn> columns, std::size_t rows) {
    std::string out;
    auto written = write_arrow_file(columns, rows, [&](std::string_view piece) { out.append(piece); });
    if (!written) return std::unexpected(std::move(written.error()));
    return out;
}

}  // namespace pelmanor
