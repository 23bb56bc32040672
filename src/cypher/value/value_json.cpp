#include "cypher/value/value_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <limits>
#include <type_traits>

namespace pelmanor {

namespace {

// Buffers reused from one array or object to the next at the same depth on this thread, so a text of many
// small containers makes each container's storage once, at its final size, instead of growing it.
// A buffer that grew past this many elements is given back after use rather than kept for the next text.
constexpr std::size_t kKeptScratch = 4096;

template <class Out>
struct ContainerScratch {
    std::vector<std::vector<Out>> arrays;
    std::vector<std::vector<std::pair<std::string, Out>>> objects;
};

template <class Out>
ContainerScratch<Out>& container_scratch() {
    thread_local ContainerScratch<Out> scratch;
    return scratch;
}

// The buffer for a container at the depth, emptied. The list of buffers is made full-size at once, so a
// buffer stays in place while deeper containers take theirs.
template <class Buffer>
Buffer& scratch_at(std::vector<Buffer>& buffers, int depth) {
    if (buffers.size() <= static_cast<std::size_t>(kMaxJsonDepth) + 1) buffers.resize(kMaxJsonDepth + 2);
    Buffer& buffer = buffers[static_cast<std::size_t>(depth)];
    buffer.clear();
    return buffer;
}

// The buffer's elements moved into storage of their exact size; a very large buffer is given back.
template <class Buffer>
Buffer take_exact(Buffer& buffer) {
    Buffer out;
    out.reserve(buffer.size());
    for (auto& e : buffer) out.push_back(std::move(e));
    buffer.clear();
    if (buffer.capacity() > kKeptScratch) Buffer().swap(buffer);
    return out;
}

// How the reader builds its result: the document tree, or runtime values directly.
void set_null(JsonDocument& out) { out.kind = JsonDocument::Kind::Null; }
void set_bool(JsonDocument& out, bool b) {
    out.kind = JsonDocument::Kind::Bool;
    out.boolean = b;
}
void set_uint(JsonDocument& out, std::uint64_t v) {
    out.kind = JsonDocument::Kind::UInt;
    out.uint = v;
}
void set_int(JsonDocument& out, std::int64_t v) {
    out.kind = JsonDocument::Kind::Int;
    out.integer = v;
}
void set_float(JsonDocument& out, double d) {
    out.kind = JsonDocument::Kind::Float;
    out.number = d;
}
void set_string(JsonDocument& out, std::string&& text) {
    out.kind = JsonDocument::Kind::String;
    out.text = std::move(text);
}
void set_array(JsonDocument& out, std::vector<JsonDocument>&& elements) {
    out.kind = JsonDocument::Kind::Array;
    out.array = std::move(elements);
}
// The entries come ordered by key, each key once; they are moved out of the buffer.
void set_object(JsonDocument& out, std::vector<std::pair<std::string, JsonDocument>>& entries) {
    out.kind = JsonDocument::Kind::Object;
    out.object = take_exact(entries);
}

void set_null(Value& out) { out = Value(); }
void set_bool(Value& out, bool b) { out = Value::boolean(b); }
void set_uint(Value& out, std::uint64_t v) {
    out = v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
              ? Value::integer(static_cast<std::int64_t>(v))
              : Value::floating(static_cast<double>(v));
}
void set_int(Value& out, std::int64_t v) { out = Value::integer(v); }
void set_float(Value& out, double d) { out = Value::floating(d); }
void set_string(Value& out, std::string&& text) { out = Value::string(std::move(text)); }
void set_array(Value& out, std::vector<Value>&& elements) { out = Value::list(std::move(elements)); }
void set_object(Value& out, std::vector<std::pair<std::string, Value>>& entries) {
    ValueMap m;
    m.reserve(entries.size());
    for (auto& [k, v] : entries) m.push_back_sorted(std::move(k), std::move(v));
    out = Value::map(std::move(m));
    entries.clear();
    if (entries.capacity() > kKeptScratch) std::vector<std::pair<std::string, Value>>().swap(entries);
}

// Orders the entries by key, keeping the order of equal keys, then keeps the last of each run of equal keys.
template <class Out>
void order_entries(std::vector<std::pair<std::string, Out>>& entries) {
    // Keys are mostly short and differ early: the first bytes decide before a full comparison is needed.
    const auto by_key = [](const auto& a, const auto& b) {
        if (!a.first.empty() && !b.first.empty() && a.first[0] != b.first[0])
            return static_cast<unsigned char>(a.first[0]) < static_cast<unsigned char>(b.first[0]);
        return a.first < b.first;
    };
    if (entries.size() <= 32) {
        // Insertion sort: stable, in place, and quick for the few keys of most objects.
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if (!by_key(entries[i], entries[i - 1])) continue;
            auto entry = std::move(entries[i]);
            std::size_t j = i;
            for (; j > 0 && by_key(entry, entries[j - 1]); --j) entries[j] = std::move(entries[j - 1]);
            entries[j] = std::move(entry);
        }
    } else {
        std::stable_sort(entries.begin(), entries.end(), by_key);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (kept > 0 && entries[kept - 1].first == entries[i].first) {
            entries[kept - 1].second = std::move(entries[i].second);
        } else {
            if (kept != i) entries[kept] = std::move(entries[i]);
            ++kept;
        }
    }
    entries.resize(kept);
}

// The number reader's sink when a value is only passed over.
struct NoNumber {};
void set_uint(NoNumber&, std::uint64_t) {}
void set_int(NoNumber&, std::int64_t) {}
void set_float(NoNumber&, double) {}

void append_utf8(std::string& out, std::uint32_t cp) {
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

}  // namespace

bool JsonCursor::fail(std::string_view what) {
    if (!error_) error_ = JsonError{fmt::format("{} at position {}", what, pos_), pos_};
    return false;
}

bool JsonCursor::literal(std::string_view word) {
    // The words are four or five letters: compared in place rather than through a library call.
    if (s_.size() - pos_ < word.size()) return fail("expected value");
    for (std::size_t i = 0; i < word.size(); ++i)
        if (s_[pos_ + i] != word[i]) return fail("expected value");
    pos_ += word.size();
    return true;
}

// The opening bracket at pos_, one level deeper.
bool JsonCursor::open(char bracket) {
    if (pos_ >= s_.size() || s_[pos_] != bracket) return fail(bracket == '{' ? "expected an object" : "expected a list");
    if (depth_ >= kMaxJsonDepth) return fail("nesting too deep");
    ++depth_;
    ++pos_;
    first_ = true;
    return true;
}

// After an entry: true before the next one (past its comma), false past the closing bracket or on a fault.
bool JsonCursor::close_or_continue(char bracket, std::string_view end_message, std::string_view expected_message) {
    skip_space();
    if (first_) {
        first_ = false;
        if (pos_ < s_.size() && s_[pos_] == bracket) {
            ++pos_;
            --depth_;
            return false;
        }
        return true;
    }
    if (pos_ >= s_.size()) return fail(end_message);
    if (s_[pos_] == bracket) {
        ++pos_;
        --depth_;
        return false;
    }
    if (s_[pos_] != ',') return fail(expected_message);
    ++pos_;
    skip_space();
    return true;
}

bool JsonCursor::begin_object() {
    if (error_) return false;
    skip_space();
    if (pos_ >= s_.size()) return fail("end of text while reading a value");
    return open('{');
}

bool JsonCursor::begin_array() {
    if (error_) return false;
    skip_space();
    if (pos_ >= s_.size()) return fail("end of text while reading a value");
    return open('[');
}

bool JsonCursor::next_member(std::string_view& key) {
    if (error_) return false;
    if (!close_or_continue('}', "end of text while reading an object", "expected ',' or '}'")) return false;
    if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a key");
    if (!read_string_view(key, decoded_key_)) return false;
    skip_space();
    if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected ':'");
    ++pos_;
    skip_space();
    return true;
}

bool JsonCursor::more_elements() {
    if (error_) return false;
    return close_or_continue(']', "end of text while reading a list", "expected ',' or ']'");
}

bool JsonCursor::string(std::string_view& out) {
    if (error_) return false;
    skip_space();
    if (pos_ >= s_.size()) return fail("end of text while reading a value");
    if (s_[pos_] != '"') return fail("expected a string");
    first_ = false;
    return read_string_view(out, decoded_);
}

bool JsonCursor::read_value(JsonDocument& out) {
    if (error_) return false;
    skip_space();
    first_ = false;
    return read_any(out);
}

bool JsonCursor::read_value(Value& out) {
    if (error_) return false;
    skip_space();
    first_ = false;
    return read_any(out);
}

bool JsonCursor::skip() {
    if (error_) return false;
    skip_space();
    first_ = false;
    if (pos_ >= s_.size()) return fail("end of text while reading a value");
    switch (s_[pos_]) {
        case 'n': return literal("null");
        case 't': return literal("true");
        case 'f': return literal("false");
        case '"': {
            std::string_view text;
            return read_string_view(text, decoded_);
        }
        case '[':
            if (!open('[')) return false;
            while (more_elements())
                if (!skip()) return false;
            return !error_;
        case '{': {
            if (!open('{')) return false;
            std::string_view key;
            while (next_member(key))
                if (!skip()) return false;
            return !error_;
        }
        default: {
            if (s_[pos_] != '-' && !(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("expected value");
            NoNumber none;
            return read_number(none);
        }
    }
}

bool JsonCursor::finish() {
    if (error_) return false;
    skip_space();
    if (pos_ != s_.size()) return fail("trailing characters");
    return true;
}

template <class Out>
bool JsonCursor::read_any(Out& out) {
    if (pos_ >= s_.size()) return fail("end of text while reading a value");
    switch (s_[pos_]) {
        case 'n': set_null(out); return literal("null");
        case 't': set_bool(out, true); return literal("true");
        case 'f': set_bool(out, false); return literal("false");
        case '"': {
            std::string text;
            ++pos_;
            if (!read_string_rest(text)) return false;
            set_string(out, std::move(text));
            return true;
        }
        case '[': return read_array(out);
        case '{': return read_object(out);
        default:
            if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return read_number(out);
            return fail("expected value");
    }
}

template <class Out>
bool JsonCursor::read_array(Out& out) {
    if (!open('[')) return false;
    std::vector<Out>& elements = scratch_at(container_scratch<Out>().arrays, depth_);
    while (more_elements()) {
        elements.emplace_back();
        if (!read_any(elements.back())) return false;
    }
    if (error_) return false;
    set_array(out, take_exact(elements));
    return true;
}

template <class Out>
bool JsonCursor::read_object(Out& out) {
    if (!open('{')) return false;
    auto& entries = scratch_at(container_scratch<Out>().objects, depth_);
    std::string_view key;
    while (next_member(key)) {
        entries.emplace_back();
        entries.back().first.assign(key);
        if (!read_any(entries.back().second)) return false;
    }
    if (error_) return false;
    // Order by key; of a repeated key the last occurrence stays.
    order_entries(entries);
    set_object(out, entries);
    return true;
}

bool JsonCursor::hex4(std::uint32_t& out) {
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

// The length of the well-formed UTF-8 sequence at pos_, or 0.
std::size_t JsonCursor::utf8_length() const {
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

// The string at pos_ (its opening quote). A string without escapes is a view of the text, copied nowhere;
// at the first escape the text so far goes into `decoded` and the rest is decoded after it.
bool JsonCursor::read_string_view(std::string_view& view, std::string& decoded) {
    const std::size_t from = ++pos_;
    while (true) {
        // Eight bytes at a time up to the first that is a quote, a backslash, a control character or past
        // ASCII. Each test marks the high bit of such bytes; a mark can be wrong only above a right one, so
        // the lowest mark is the byte. (Little-endian: the first byte is the lowest.)
        while (pos_ + 8 <= s_.size()) {
            std::uint64_t w;
            std::memcpy(&w, s_.data() + pos_, 8);
            constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
            const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
            const std::uint64_t marks = (w & kHigh) | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) |
                                        ((w - kOnes * 0x20) & ~w & kHigh);
            if (marks != 0) {
                if constexpr (std::endian::native == std::endian::little)
                    pos_ += static_cast<std::size_t>(std::countr_zero(marks)) / 8;
                break;
            }
            pos_ += 8;
        }
        if (pos_ >= s_.size()) return fail("end of text while reading a string");
        const auto u = static_cast<unsigned char>(s_[pos_]);
        if (u == '"') {
            view = s_.substr(from, pos_ - from);
            ++pos_;
            return true;
        }
        if (u == '\\') break;
        if (u < 0x20) return fail("control character in a string");
        if (u < 0x80) {
            ++pos_;
            continue;
        }
        const std::size_t n = utf8_length();
        if (n == 0) return fail("invalid UTF-8 in a string");
        pos_ += n;
    }
    decoded.assign(s_.substr(from, pos_ - from));
    if (!read_string_rest(decoded)) return false;
    view = decoded;
    return true;
}

// The rest of a string whose opening quote is behind pos_, decoded onto `out`, up to its closing quote.
bool JsonCursor::read_string_rest(std::string& out) {
    while (true) {
        if (pos_ >= s_.size()) return fail("end of text while reading a string");
        const char c = s_[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
        if (c != '\\' && static_cast<unsigned char>(c) < 0x80) {
            // A run of plain ASCII characters is taken at once.
            const std::size_t from = pos_;
            while (pos_ < s_.size()) {
                const auto u = static_cast<unsigned char>(s_[pos_]);
                if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') break;
                ++pos_;
            }
            out.append(s_.substr(from, pos_ - from));
            continue;
        }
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

template <class Out>
bool JsonCursor::read_number(Out& out) {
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
    // A number that is only passed over needs no value: every text of the grammar has one.
    if constexpr (std::is_same_v<Out, NoNumber>) return true;
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (integral) {
        if (*first == '-') {
            std::int64_t v = 0;
            if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                set_int(out, v);
                return true;
            }
        } else {
            std::uint64_t v = 0;
            if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                set_uint(out, v);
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
    set_float(out, d);
    return true;
}

namespace {

template <class Out>
std::expected<Out, JsonError> read_whole(std::string_view text) {
    JsonCursor cursor(text);
    Out out;
    if (!cursor.read_value(out) || !cursor.finish()) return std::unexpected(*cursor.error());
    return out;
}

}  // namespace

std::expected<JsonDocument, JsonError> json_from_str(std::string_view text) {
    return read_whole<JsonDocument>(text);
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

// Read straight into values: the same answers as value_from_json(json_from_str(text)), without the tree.
std::expected<Value, JsonError> value_from_json_text(std::string_view text) {
    return read_whole<Value>(text);
}

}  // namespace pelmanor
