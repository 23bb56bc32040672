#pragma once
// A small layer of our own for the Arrow IPC file format: columns of Int64, Float64, Boolean, Utf8, the
// temporal types (date32, time64[ns], timestamp[ns] with or without zone, duration[ns],
// month_day_nano_interval) and lists of any of these written as one schema and one or more record batches
// (validity bitmaps only for columns with nulls, 32-bit offsets, buffers padded to 8 bytes, metadata version
// 5, no compression), and files of any writer read back batch by batch.
//
// The reader trusts nothing in a file: every flatbuffer offset, vector length, buffer range, offset
// array and text is checked before use, and a damaged or truncated file is an error, never a crash.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

enum class ArrowType { Int64, Float64, Boolean, Utf8, Date32, Time64, Timestamp, Duration, MonthDayNano, List };

// Bytes of one value of a fixed-width type; 0 for Boolean (bits), Utf8 and List.
constexpr std::size_t arrow_value_width(ArrowType type) {
    switch (type) {
        case ArrowType::Date32: return 4;
        case ArrowType::MonthDayNano: return 16;
        case ArrowType::Int64:
        case ArrowType::Float64:
        case ArrowType::Time64:
        case ArrowType::Timestamp:
        case ArrowType::Duration: return 8;
        default: return 0;
    }
}

// One column being built, row by row.
class ArrowColumn {
  public:
    // A column of a type other than List; `zone` is a Timestamp's zone name or offset (empty: a local time).
    ArrowColumn(std::string name, ArrowType type, std::string zone = {})
        : name_(std::move(name)), type_(type), zone_(std::move(zone)) {
        if (has_offsets()) *offsets_.grow(1) = 0;
    }
    // A List column whose items go into `item` (its name is the item field's).
    static ArrowColumn list_of(std::string name, ArrowColumn item) {
        ArrowColumn column(std::move(name), ArrowType::List);
        column.items_.push_back(std::move(item));
        return column;
    }

    // Room for `rows` rows, and for `bytes` of text in a Utf8 column.
    void reserve(std::size_t rows);
    void reserve_text(std::size_t bytes);
    // One null inline once the column has its bitmap (a bulk export appends one per absent cell).
    void append_null() {
        if (!has_bitmap_) [[unlikely]] {
            append_nulls(1);
            return;
        }
        if (const std::size_t width = arrow_value_width(type_); width != 0) {
            std::memset(values_.grow(width), 0, width);
        } else if (type_ == ArrowType::Boolean) {
            if (rows_ % 8 == 0) *values_.grow(1) = 0;
        } else {
            const std::int32_t last = offsets_.last();
            *offsets_.grow(1) = last;
        }
        if (rows_ % 8 == 0) *validity_.grow(1) = 0;
        ++nulls_;
        ++rows_;
    }
    // Nulls of a column that holds nothing else yet are counted, not written: see nulls_unwritten().
    void append_nulls(std::size_t n);
    // No rows, the room kept for the next batch.
    void clear();
    // The appends of values are inline: a bulk export makes one per cell. append_int serves every 8-byte
    // integer type (Int64, Time64, Timestamp, Duration).
    [[gnu::always_inline]] void append_int(std::int64_t v) {
        if (unwritten_) [[unlikely]] write_nulls();
        std::memcpy(values_.grow(8), &v, 8);
        mark_valid();
    }
    [[gnu::always_inline]] void append_float(double v) {
        if (unwritten_) [[unlikely]] write_nulls();
        std::memcpy(values_.grow(8), &v, 8);
        mark_valid();
    }
    [[gnu::always_inline]] void append_bool(bool v) {
        if (unwritten_) [[unlikely]] write_nulls();
        if (rows_ % 8 == 0) *values_.grow(1) = 0;
        if (v) values_.last() |= static_cast<std::uint8_t>(1u << (rows_ % 8));
        mark_valid();
    }
    void append_date(std::int32_t days) {
        if (unwritten_) [[unlikely]] write_nulls();
        std::memcpy(values_.grow(4), &days, 4);
        mark_valid();
    }
    void append_interval(std::int32_t months, std::int32_t days, std::int64_t nanos) {
        if (unwritten_) [[unlikely]] write_nulls();
        std::uint8_t* at = values_.grow(16);
        std::memcpy(at, &months, 4);
        std::memcpy(at + 4, &days, 4);
        std::memcpy(at + 8, &nanos, 8);
        mark_valid();
    }
    // A list: its items are appended to item(), then end_list() closes the row.
    ArrowColumn& item() { return items_.front(); }
    void end_list() {
        if (unwritten_) [[unlikely]] write_nulls();
        *offsets_.grow(1) = static_cast<std::int32_t>(items_.front().rows());
        mark_valid();
    }
    // The offsets are kept at the 32 bits the file holds: a batch whose text passes 2^31 - 1 bytes is
    // refused whole when it is encoded, so no offset of a written batch was cut short.
    [[gnu::always_inline]] void append_text(std::string_view v) {
        if (unwritten_) [[unlikely]] write_nulls();
        if (!v.empty()) copy_text(values_.grow(v.size()), v.data(), v.size());
        *offsets_.grow(1) = static_cast<std::int32_t>(values_.size());
        mark_valid();
    }

    const std::string& name() const { return name_; }
    ArrowType type() const { return type_; }
    const std::string& zone() const { return zone_; }
    // The item column of a List (one), none for other types.
    std::span<const ArrowColumn> items() const { return items_; }
    std::size_t rows() const { return rows_; }
    std::size_t null_count() const { return nulls_; }
    // Whether every row is a null whose bytes were not written (the buffers below are then empty): a column
    // that met only nulls keeps just their count, and writes them when a value comes. Their bytes would all
    // be zeros (a null's value is zeros, its offsets repeat the first, 0, and it has no text), which is what
    // an encoder hands on for them.
    bool nulls_unwritten() const { return unwritten_; }
    // Empty while no cell is null (the file then carries no bitmap for the column).
    std::span<const std::uint8_t> validity() const { return validity_.bytes(); }
    // Fixed-width values, the Boolean bitmap, or the Utf8 text (nothing for a List).
    std::span<const std::uint8_t> values() const { return values_.bytes(); }
    std::span<const std::int32_t> offsets() const { return offsets_.items(); }

  private:
    // Items that grow at the end, kept from batch to batch. The room past the length is not initialised:
    // every item is written before it is read (grow() hands out room to be written in full).
    template <class T>
    class Buffer {
      public:
        Buffer() = default;
        Buffer(Buffer&&) noexcept = default;
        Buffer& operator=(Buffer&&) noexcept = default;
        Buffer(const Buffer& other) { *this = other; }
        Buffer& operator=(const Buffer& other) {
            if (this == &other) return *this;
            size_ = 0;
            reserve(other.size_);
            if (other.size_ > 0) std::memcpy(data_.get(), other.data_.get(), other.size_ * sizeof(T));
            size_ = other.size_;
            return *this;
        }
        ~Buffer() = default;

        [[gnu::always_inline]] T* grow(std::size_t n) {
            if (capacity_ - size_ < n) [[unlikely]] expand(std::max(capacity_ * 2, size_ + n));
            T* at = data_.get() + size_;
            size_ += n;
            return at;
        }
        void reserve(std::size_t n) {
            if (capacity_ < n) expand(n);
        }
        void clear() { size_ = 0; }
        T& last() { return data_[size_ - 1]; }
        std::size_t size() const { return size_; }
        std::span<const T> items() const { return {data_.get(), size_}; }
        std::span<const std::uint8_t> bytes() const {
            return {reinterpret_cast<const std::uint8_t*>(data_.get()), size_ * sizeof(T)};
        }

      private:
        [[gnu::noinline]] void expand(std::size_t capacity) {
            auto next = std::make_unique_for_overwrite<T[]>(capacity);
            if (size_ > 0) std::memcpy(next.get(), data_.get(), size_ * sizeof(T));
            data_ = std::move(next);
            capacity_ = capacity;
        }

        std::unique_ptr<T[]> data_;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };
    using Bytes = Buffer<std::uint8_t>;

    // Copies n > 0 bytes. A text of up to 16 bytes (most cells of a bulk export) is copied in two loads and
    // two stores that overlap where it is shorter than both, with no call; a longer one by memcpy.
    [[gnu::always_inline]] static void copy_text(std::uint8_t* to, const char* from, std::size_t n) {
        if (n > 16) {
            std::memcpy(to, from, n);
        } else if (n >= 8) {
            copy_ends<std::uint64_t>(to, from, n);
        } else if (n >= 4) {
            copy_ends<std::uint32_t>(to, from, n);
        } else {
            to[0] = static_cast<std::uint8_t>(from[0]);
            to[n / 2] = static_cast<std::uint8_t>(from[n / 2]);
            to[n - 1] = static_cast<std::uint8_t>(from[n - 1]);
        }
    }
    // The first and the last word of n bytes, n at least one word and at most two.
    template <class Word>
    [[gnu::always_inline]] static void copy_ends(std::uint8_t* to, const char* from, std::size_t n) {
        Word head;
        Word tail;
        std::memcpy(&head, from, sizeof(Word));
        std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
        std::memcpy(to, &head, sizeof(Word));
        std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
    }

    // A new bitmap byte starts clear; the bits of later rows are set as they come.
    [[gnu::always_inline]] void mark_bit(Bytes& bits) {
        if (rows_ % 8 == 0) *bits.grow(1) = 0;
        bits.last() |= static_cast<std::uint8_t>(1u << (rows_ % 8));
    }

    // The nulls counted so far go into the buffers, before a value follows them.
    void write_nulls();
    // Writes n nulls into the buffers.
    void put_nulls(std::size_t n);

    [[gnu::always_inline]] void mark_valid() {
        if (has_bitmap_) mark_bit(validity_);
        ++rows_;
    }

    bool has_offsets() const { return type_ == ArrowType::Utf8 || type_ == ArrowType::List; }

    std::string name_;
    ArrowType type_;
    std::string zone_;
    std::vector<ArrowColumn> items_;  // the item column of a List
    std::size_t rows_ = 0;
    std::size_t nulls_ = 0;
    // The bitmap is made at the first null, the rows before it all valid.
    bool has_bitmap_ = false;
    bool unwritten_ = false;  // every row is a null not written yet
    Bytes validity_;
    Bytes values_;
    Buffer<std::int32_t> offsets_;  // Utf8 and List only, from a first 0 on
};

using ArrowBytesSink = std::function<void(std::string_view)>;
using ArrowPiece = std::span<const std::uint8_t>;
// Pieces of the file handed on together, in order (one gathered write).
using ArrowPiecesSink = std::function<void(std::span<const ArrowPiece>)>;

// One record batch as the file holds it: its message (prefix and metadata, padded) followed by its body.
// The body is not copied: `pieces` lists the message, then each buffer of the columns encoded and its
// padding, in file order, pointing into `meta`, into the columns' own memory, and into the zero block for
// the padding and the buffers of a column of nulls only. The columns must stay as they are (they may be
// moved) until the batch is handed on.
struct ArrowEncodedBatch {
    std::string meta;
    std::vector<ArrowPiece> pieces;
    std::size_t meta_length = 0;
    std::size_t body_length = 0;
};

// A file written batch by batch: the columns of each batch are handed over as they fill, their buffers
// go to the sink as they are (no copy of the whole file is made), and finish() writes the footer that
// lists the batches. Every batch has the columns (names and types) the writer was made with.
class ArrowFileWriter {
  public:
    ArrowFileWriter(std::span<const ArrowColumn> columns, ArrowPiecesSink sink);
    ArrowFileWriter(std::span<const ArrowColumn> columns, ArrowBytesSink sink);

    // One record batch of `rows` rows (each column must have as many), or the description of why it cannot
    // be written (a column of other rows, or a Utf8 column past 2^31 - 1 bytes of text); nothing of the
    // batch is handed on then. The file's start goes before the first batch.
    std::expected<void, std::string> write_batch(std::span<const ArrowColumn> columns, std::size_t rows);
    // The two halves of write_batch: the batch's message made and its pieces listed without touching the
    // file (safe on several threads at once, the columns being each thread's own), and the pieces handed on
    // in file order. `out` keeps its room from an earlier batch.
    std::expected<void, std::string> encode_batch(std::span<const ArrowColumn> columns, std::size_t rows,
                                                  ArrowEncodedBatch& out) const;
    void put_batch(const ArrowEncodedBatch& batch);
    // The end of stream and the footer; the file's start too when no batch was written.
    void finish();

  private:
    struct Block {
        std::size_t offset;
        std::size_t meta_length;
        std::size_t body_length;
    };
    void put(std::string_view piece);
    void start();

    // The columns' names and types, items and zones, without rows.
    std::vector<ArrowColumn> fields_;
    ArrowPiecesSink sink_;
    std::size_t written_ = 0;
    bool started_ = false;
    std::vector<Block> blocks_;
};

// The file bytes of the columns as one record batch (all columns must have the same number of rows), or
// the description of why they cannot be written (a Utf8 column past 2^31 - 1 bytes of text).
std::expected<std::string, std::string> write_arrow_file(std::span<const ArrowColumn> columns, std::size_t rows);
// The same bytes handed to the sink piece by piece, in order; nothing is handed on when the columns
// cannot be written.
std::expected<void, std::string> write_arrow_file(std::span<const ArrowColumn> columns, std::size_t rows,
                                                  const ArrowBytesSink& sink);

// One record batch of a file being read, checked whole: each row as a map of column name to value. Integers
// of every width are Integers, floats of every width and decimals Floats, Bool a Bool, strings Strings,
// binaries Bytes, dates, times of day, timestamps (with or without zone), durations and intervals the matching
// temporal values, lists Lists, structs and maps Maps, a dictionary-encoded column the values it names. Null
// cells are left out, and of two columns of one name the later one's cell stays. Rows are built on demand,
// one at a time and in any order, while the batch lives.
class ArrowBatchRows {
  public:
    virtual ~ArrowBatchRows() = default;
    virtual std::size_t rows() const = 0;
    virtual ValueMap row(std::size_t r) const = 0;
};

// Every record batch of a file, each checked whole before the first row of any is read (buffers compressed
// with LZ4 frames or ZSTD are decompressed then); the batches refer to the file's bytes, which must outlive
// them. A column of a type the reader cannot turn into values fails the whole file with its name and type.
class ArrowFileRows {
  public:
    struct Checked;
    explicit ArrowFileRows(std::unique_ptr<Checked> checked) noexcept;
    ArrowFileRows(ArrowFileRows&&) noexcept;
    ArrowFileRows& operator=(ArrowFileRows&&) noexcept;
    ~ArrowFileRows();

    std::size_t batches() const noexcept;
    const ArrowBatchRows& batch(std::size_t b) const noexcept;

  private:
    std::unique_ptr<Checked> checked_;
};

// The batches of a file, or the description of its first fault.
std::expected<ArrowFileRows, std::string> check_arrow_file(std::span<const std::uint8_t> file);

}  // namespace pelmanor
