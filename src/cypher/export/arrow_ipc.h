#pragma once
// A small layer of our own for the Arrow IPC file format: columns of Int64, Float64, Boolean and Utf8
// written as one schema and one record batch (validity bitmaps, 32-bit offsets, buffers padded to 8
// bytes, metadata version 5, no compression), and files of any writer read back batch by batch.
//
// The reader trusts nothing in a file: every flatbuffer offset, vector length, buffer range, offset
// array and text is checked before use, and a damaged or truncated file is an error, never a crash.

#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

enum class ArrowType { Int64, Float64, Boolean, Utf8 };

// One column being built, row by row.
class ArrowColumn {
  public:
    ArrowColumn(std::string name, ArrowType type) : name_(std::move(name)), type_(type) {
        if (type == ArrowType::Utf8) offsets_.push_back(0);
    }

    // Room for `rows` rows, and for `bytes` of text in a Utf8 column.
    void reserve(std::size_t rows);
    void reserve_text(std::size_t bytes);
    void append_null();
    void append_nulls(std::size_t n);
    // The appends of values are inline: a bulk export makes one per cell.
    void append_int(std::int64_t v) {
        put(&v, 8);
        mark(true);
    }
    void append_float(double v) {
        put(&v, 8);
        mark(true);
    }
    void append_bool(bool v) {
        if (rows_ % 8 == 0) values_.push_back(0);
        if (v) values_.back() |= static_cast<std::uint8_t>(1u << (rows_ % 8));
        mark(true);
    }
    void append_text(std::string_view v) {
        put(v.data(), v.size());
        offsets_.push_back(static_cast<std::int64_t>(values_.size()));
        mark(true);
    }

    const std::string& name() const { return name_; }
    ArrowType type() const { return type_; }
    std::size_t rows() const { return rows_; }
    std::size_t null_count() const { return nulls_; }
    const std::vector<std::uint8_t>& validity() const { return validity_; }
    const std::vector<std::uint8_t>& values() const { return values_; }
    const std::vector<std::int64_t>& offsets() const { return offsets_; }

  private:
    void mark(bool valid) {
        if (rows_ % 8 == 0) validity_.push_back(0);
        if (valid) validity_.back() |= static_cast<std::uint8_t>(1u << (rows_ % 8));
        else ++nulls_;
        ++rows_;
    }
    // Appends the bytes to the values: a plain copy into the grown buffer, which costs less than a range
    // insert where the buffer was reserved.
    void put(const void* p, std::size_t n) {
        if (n == 0) return;
        const std::size_t at = values_.size();
        values_.resize(at + n);
        std::memcpy(values_.data() + at, p, n);
    }

    std::string name_;
    ArrowType type_;
    std::size_t rows_ = 0;
    std::size_t nulls_ = 0;
    std::vector<std::uint8_t> validity_;
    std::vector<std::uint8_t> values_;  // fixed-width values, the Boolean bitmap, or the Utf8 text
    std::vector<std::int64_t> offsets_;  // Utf8 only
};

// The file bytes of the columns as one record batch (all columns must have the same number of rows), or
// the description of why they cannot be written (a Utf8 column past 2^31 - 1 bytes of text).
std::expected<std::string, std::string> write_arrow_file(std::span<const ArrowColumn> columns, std::size_t rows);
// The same bytes handed to the sink piece by piece, in order; nothing is handed on when the columns
// cannot be written.
using ArrowBytesSink = std::function<void(std::string_view)>;
std::expected<void, std::string> write_arrow_file(std::span<const ArrowColumn> columns, std::size_t rows,
                                                  const ArrowBytesSink& sink);

// One record batch of a file being read, checked whole: each row as a map of column name to value, Int64
// as Integer, Float64 as Float, Boolean as Bool, Utf8 as String; null cells and columns of other types are
// left out, and of two columns of one name the later one's cell stays. Rows are built on demand, in any
// order and from any thread at once (building one only reads the file's bytes), while the batch is
// handed on.
class ArrowBatchRows {
  public:
    virtual ~ArrowBatchRows() = default;
    virtual std::size_t rows() const = 0;
    // The most cells a row's map can hold (one per column read).
    virtual std::size_t max_cells() const = 0;
    virtual ValueMap row(std::size_t r) const = 0;
};

// Reads every record batch of an Arrow IPC file in order and hands each on once checked. Fails with the
// description of the first fault (the batches before it were handed on).
using ArrowBatchSink = std::function<void(const ArrowBatchRows&)>;
std::expected<void, std::string> read_arrow_batches(std::span<const std::uint8_t> file, const ArrowBatchSink& batch);

// The same file row by row, in order.
using ArrowRowSink = std::function<void(ValueMap&&)>;
std::expected<void, std::string> read_arrow_file(std::span<const std::uint8_t> file, const ArrowRowSink& row);

}  // namespace pelmanor
