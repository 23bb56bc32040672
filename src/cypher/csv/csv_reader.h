#pragma once
// A streaming CSV reader: records are read one at a time from a byte source through a fixed buffer, so a
// large file is never held whole. Fields may be enclosed in double quotes; inside them a doubled quote
// stands for one quote and delimiters and line breaks belong to the field. Lines end in LF or CRLF, a
// UTF-8 byte-order mark at the start is skipped, empty lines are skipped, records may differ in length.
// Every field must be valid UTF-8. A record longer than the record limit is refused, so a hostile input
// (a quote that is never closed, a line without an end) ends in an error instead of unbounded memory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmanor {

// Where the reader's bytes come from. read fills up to `capacity` bytes and gives the count (0 at the
// end), or an error message.
class CsvByteSource {
  public:
    virtual ~CsvByteSource() = default;
    virtual std::expected<std::size_t, std::string> read(char* into, std::size_t capacity) = 0;
};

// A file opened by the caller; the source closes it.
class CsvFileSource final : public CsvByteSource {
  public:
    explicit CsvFileSource(std::FILE* file) : file_(file) {}
    ~CsvFileSource() override;
    CsvFileSource(const CsvFileSource&) = delete;
    CsvFileSource& operator=(const CsvFileSource&) = delete;
    std::expected<std::size_t, std::string> read(char* into, std::size_t capacity) override;

  private:
    std::FILE* file_;
};

// Text held in memory (the source keeps it).
class CsvTextSource final : public CsvByteSource {
  public:
    explicit CsvTextSource(std::string text) : text_(std::move(text)) {}
    std::expected<std::size_t, std::string> read(char* into, std::size_t capacity) override;

  private:
    std::string text_;
    std::size_t offset_ = 0;
};

using CsvRecord = std::vector<std::string>;

inline constexpr std::size_t kCsvBufferBytes = 8192;
// The default cap on the bytes of one record (all its fields together).
inline constexpr std::size_t kCsvMaxRecordBytes = std::size_t{64} << 20;

class CsvReader {
  public:
    CsvReader(CsvByteSource& source, char delimiter, std::size_t max_record_bytes = kCsvMaxRecordBytes);

    // The next record, none at the end of the input, or an error message naming the physical line.
    std::expected<std::optional<CsvRecord>, std::string> next_record();

  private:
    // The next byte, none at the end; an input error is kept in error_.
    std::optional<char> next_byte();
    std::optional<char> peek_byte();
    bool fill();

    CsvByteSource& source_;
    char delimiter_;
    std::size_t max_record_bytes_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool started_ = false;
    std::optional<std::string> error_;
    std::uint64_t physical_line_ = 1;
};

// Whether the bytes are well-formed UTF-8.
bool csv_valid_utf8(std::string_view bytes) noexcept;

}  // namespace pelmanor
