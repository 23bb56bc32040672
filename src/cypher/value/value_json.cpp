#include "cypher/value/value_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <limits>

namespace pelmanor {

namespace {

class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    std::expected<JsonDocument, JsonError> read_all() {
        skip_space();
        JsonDocument doc;
        if (!read_value(doc, 0)) return std::unexpected(std::move(*error_));
        skip_space();
        if (pos_ != s_.size()) return std::unexpected(JsonError{at("trailing characters"), pos_});
        return doc;
    }

  private:
    std::string at(std::string_view what) const { return fmt::format("{} at position {}", what, pos_); }

    bool fail(std::string_view what) {
        if (!error_) error_ = JsonError{at(what), pos_};
        return false;
    }

    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return fail("expected value");
        pos_ += word.size();
        return true;
    }

    bool read_value(JsonDocument& out, int depth) {
        if (pos_ >= s_.size()) return fail("end of text while reading a value");
        switch (s_[pos_]) {
            case 'n': out.kind = JsonDocument::Kind::Null; return literal("null");
            case 't':
                out.kind = JsonDocument::Kind::Bool;
                out.boolean = true;
                return literal("true");
            case 'f':
                out.kind = JsonDocument::Kind::Bool;
                return literal("false");
            case '"': out.kind = JsonDocument::Kind::String; return read_string(out.text);
            case '[': return read_array(out, depth + 1);
            case '{': return read_object(out, depth + 1);
            default:
                if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return read_number(out);
                return fail("expected value");
        }
    }

    bool read_array(JsonDocument& out, int depth) {
        if (depth > kMaxJsonDepth) return fail("nesting too deep");
        out.kind = JsonDocument::Kind::Array;
        ++pos_;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_space();
            out.array.emplace_back();
            if (!read_value(out.array.back(), depth)) return false;
            skip_space();
            if (pos_ >= s_.size()) return fail("end of text while reading a list");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    bool read_object(JsonDocument& out, int depth) {
        if (depth > kMaxJsonDepth) return fail("nesting too deep");
        out.kind = JsonDocument::Kind::Object;
        ++pos_;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        auto& entries = out.object;
        while (true) {
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a key");
            entries.emplace_back();
            if (!read_string(entries.back().first)) return false;
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected ':'");
            ++pos_;
            skip_space();
            if (!read_value(entries.back().second, depth)) return false;
            skip_space();
            if (pos_ >= s_.size()) return fail("end of text while reading an object");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                break;
            }
            return fail("expected ',' or '}'");
        }
        // Order by key; of a repeated key the last occurrence stays.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<std::string, JsonDocument>> unique;
        unique.reserve(entries.size());
        for (auto& e : entries) {
            if (!unique.empty() && unique.back().first == e.first) {
                unique.back().second = std::move(e.second);
            } else {
                unique.push_back(std::move(e));
            }
        }
        entries = std::move(unique);
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (pos_ + 4 > s_.size()) return fail("end of text in an escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail("invalid escape");
        }
        return true;
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The length of the well-formed UTF-8 sequence at pos_, or 0.
    std::size_t utf8_length() const {
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s_[pos_ + i]); };
        const std::size_t left = s_.size() - pos_;
        const unsigned char c = b(0);
        const auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
        if (c < 0x80) return 1;
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
            if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            if (c == 0xF0 && b(1) < 0x90) return 0;
            if (c == 0xF4 && b(1) >= 0x90) return 0;
            return 4;
        }
        return 0;
    }

    bool read_string(std::string& out) {
        ++pos_;  // the opening quote
        while (true) {
            if (pos_ >= s_.size()) return fail("end of text while reading a string");
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            if (c != '\\') {
                const std::size_t n = utf8_length();
                if (n == 0) return fail("invalid UTF-8 in a string");
                out.append(s_.substr(pos_, n));
                pos_ += n;
                continue;
            }
            ++pos_;
            if (pos_ >= s_.size()) return fail("end of text in an escape");
            const char e = s_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (s_.substr(pos_, 2) != "\\u") return fail("lone surrogate in an escape");
                        pos_ += 2;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate in an escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail("lone surrogate in an escape");
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: --pos_; return fail("invalid escape");
            }
        }
    }

    bool read_number(JsonDocument& out) {
        const std::size_t start = pos_;
        bool integral = true;
        if (s_[pos_] == '-') ++pos_;
        const auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        if (pos_ < s_.size() && s_[pos_] == '0') {
            ++pos_;
        } else if (digits() == 0) {
            return fail("invalid number");
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            integral = false;
            if (digits() == 0) return fail("invalid number");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            integral = false;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (digits() == 0) return fail("invalid number");
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        if (integral) {
            if (*first == '-') {
                std::int64_t v = 0;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                    out.kind = JsonDocument::Kind::Int;
                    out.integer = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                    out.kind = JsonDocument::Kind::UInt;
                    out.uint = v;
                    return true;
                }
            }
        }
        double d = 0.0;
        auto r = std::from_chars(first, last, d);
        if (r.ptr != last) return fail("invalid number");
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond the range of a double: strtod gives the infinity or the zero of the right sign.
            const std::string copy(first, last);
            d = std::strtod(copy.c_str(), nullptr);
        }
        out.kind = JsonDocument::Kind::Float;
        out.number = d;
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::optional<JsonError> error_;
};

}  // namespace

std::expected<JsonDocument, JsonError> json_from_str(std::string_view text) {
    return JsonReader(text).read_all();
}

Value value_from_json(const JsonDocument& doc) {
    switch (doc.kind) {
        case JsonDocument::Kind::Null: return Value();
        case JsonDocument::Kind::Bool: return Value::boolean(doc.boolean);
        case JsonDocument::Kind::UInt:
            if (doc.uint <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return Value::integer(static_cast<std::int64_t>(doc.uint));
            }
            return Value::floating(static_cast<double>(doc.uint));
        case JsonDocument::Kind::Int: return Value::integer(doc.integer);
        case JsonDocument::Kind::Float: return Value::floating(doc.number);
        case JsonDocument::Kind::String: return Value::string(doc.text);
        case JsonDocument::Kind::Array: {
            Value::List out;
            out.reserve(doc.array.size());
            for (const auto& e : doc.array) out.push_back(value_from_json(e));
            return Value::list(std::move(out));
        }
        case JsonDocument::Kind::Object: {
            ValueMap m;
            m.reserve(doc.object.size());
            for (const auto& [k, e] : doc.object) m.push_back_sorted(k, value_from_json(e));
            return Value::map(std::move(m));
        }
    }
    return Value();
}

std::expected<Value, JsonError> value_from_json_text(std::string_view text) {
    auto doc = json_from_str(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return value_from_json(*doc);
}

}  // namespace pelmanor
