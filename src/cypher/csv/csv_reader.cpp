/*
 * Turns a stream of bytes into CSV records, one record a call. A byte source fills the reader's
 * buffer, the byte helpers walk it and refill it once it is used up, and next_record runs a small
 * state machine over the bytes, checking each finished field as UTF-8. The end of the input and a
 * read error are both remembered, so a later call meets the same end or error without asking the
 * source again. Physical lines are counted apart from records, because a quoted field may span
 * several.
 */
#include "cypher/csv/csv_reader.h"

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace pelmanor {

CsvFileSource::~CsvFileSource() {
    if (file_ != nullptr) std::fclose(file_);
}

std::expected<std::size_t, std::string> CsvFileSource::read(char* into, std::size_t capacity) {
    const std::size_t n = std::fread(into, 1, capacity, file_);
    // fread gives 0 both at the end of the file and on failure, so ferror has to tell them apart.
    // A read that failed after some bytes still hands those bytes over.
    if (n == 0 && std::ferror(file_) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return n;
}

std::expected<std::size_t, std::string> CsvTextSource::read(char* into, std::size_t capacity) {
    // offset_ stays at or below the text's size, so the subtraction cannot wrap; once the text is
    // used up n is 0, which the reader takes as the end.
    const std::size_t n = std::min(capacity, text_.size() - offset_);
    std::memcpy(into, text_.data() + offset_, n);
    offset_ += n;
    return n;
}

bool csv_valid_utf8(std::string_view bytes) noexcept {
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the length and the top bits of the code point. For C3 A9, len is 2
        // and cp starts as 3, then becomes (3 << 6) | 0x29 = 0xE9. A stray continuation byte
        // matches no pattern and is refused.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms: C0 AF decodes to 0x2F, which fits in one byte. The next test
        // refuses surrogates, such as ED A0 80 for U+D800.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

CsvReader::CsvReader(CsvByteSource& source, char delimiter, std::size_t max_record_bytes)
    : source_(source), delimiter_(delimiter), max_record_bytes_(max_record_bytes), buffer_(kCsvBufferBytes) {}

bool CsvReader::fill() {
    // Call this only when pos_ has reached end_, since the read overwrites the buffer from its
    // start.
    if (eof_ || error_) return false;
    auto n = source_.read(buffer_.data(), buffer_.size());
    if (!n) {
        error_ = std::move(n.error());
        return false;
    }
    pos_ = 0;
    end_ = *n;
    if (end_ == 0) eof_ = true;
    return end_ > 0;
}

std::optional<char> CsvReader::peek_byte() {
    if (pos_ == end_ && !fill()) return std::nullopt;
    return buffer_[pos_];
}

std::optional<char> CsvReader::next_byte() {
    auto c = peek_byte();
    if (c) ++pos_;
    return c;
}

std::expected<std::optional<CsvRecord>, std::string> CsvReader::next_record() {
    if (!started_) {
        started_ = true;
        // A UTF-8 byte-order mark is skipped; anything else that starts like one is data.
        static constexpr char kBom[] = "\xEF\xBB\xBF";
        // An empty input compares unequal here. The match below does not refill the buffer, so
        // pos_ can step back to the first byte when it fails.
        if (peek_byte() == kBom[0]) {
            std::size_t matched = 0;
            while (matched < 3 && pos_ < end_ && buffer_[pos_] == kBom[matched]) {
                ++pos_;
                ++matched;
            }
            if (matched != 3) pos_ -= matched;
        }
    }
    for (;;) {
        // Empty lines between records are skipped.
        auto c = peek_byte();
        if (!c) break;
        if (*c == '\n') {
            ++pos_;
            ++physical_line_;
        } else if (*c == '\r') {
            ++pos_;
            if (peek_byte() == '\n') ++pos_;
            ++physical_line_;
        } else {
            break;
        }
    }
    if (error_) return std::unexpected(fmt::format("input error on line {}: {}", physical_line_, *error_));
    if (!peek_byte()) {
        if (error_) return std::unexpected(fmt::format("input error on line {}: {}", physical_line_, *error_));
        return std::optional<CsvRecord>{};
    }

    const std::uint64_t start_line = physical_line_;
    CsvRecord record;
    std::string field;
    std::size_t record_bytes = 0;
    auto too_long = [&] {
        return fmt::format("record starting on line {} is longer than {} bytes", start_line, max_record_bytes_);
    };
    auto finish_field = [&]() -> bool {
        if (!csv_valid_utf8(field)) return false;
        record.push_back(std::move(field));
        // A moved-from string has unspecified content, so it is cleared before the next field uses
        // it.
        field.clear();
        return true;
    };
    bool in_quotes = false;
    bool quoted_field = false;  // the current field opened with a quote
    for (;;) {
        auto b = next_byte();
        if (!b) {
            if (error_) return std::unexpected(fmt::format("input error on line {}: {}", physical_line_, *error_));
            if (in_quotes) {
                return std::unexpected(
                    fmt::format("quoted field starting on line {} is never closed", start_line));
            }
            break;
        }
        const char ch = *b;
        if (in_quotes) {
            if (ch == '"') {
                // Only the byte after a quote tells whether the field ends: "a""b" gives a"b,
                // while a quote before anything else closes the quoted part.
                if (peek_byte() == '"') {
                    ++pos_;
                    field.push_back('"');
                } else {
                    in_quotes = false;
                }
            } else {
                if (ch == '\n') ++physical_line_;
                field.push_back(ch);
            }
        } else if (ch == delimiter_) {
            if (!finish_field()) {
                return std::unexpected(fmt::format("invalid UTF-8 in field {} of the record on line {}",
                                                   record.size() + 1, start_line));
            }
            quoted_field = false;
            continue;
        } else if (ch == '\n' || ch == '\r') {
            if (ch == '\r' && peek_byte() == '\n') ++pos_;
            ++physical_line_;
            break;
        } else if (ch == '"' && field.empty() && !quoted_field) {
            in_quotes = true;
            quoted_field = true;
        } else {
            field.push_back(ch);
        }
        // Enclosing quotes count and a doubled quote counts once; delimiters skip this step. A
        // record of exactly the limit still passes.
        if (++record_bytes > max_record_bytes_) return std::unexpected(too_long());
    }
    // The last field ends at a line break or the end of the input, not at a delimiter, so it is
    // finished here; "a," gives two fields, the second empty.
    if (!finish_field()) {
        return std::unexpected(fmt::format("invalid UTF-8 in field {} of the record on line {}",
                                           record.size() + 1, start_line));
    }
    return std::optional<CsvRecord>(std::move(record));
}

}  // namespace pelmanor
