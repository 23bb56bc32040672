/*
 * Parses JSON text into either a JsonDocument tree or runtime values, and converts such a tree
 * into values. One template, JsonReader, does the parsing for both; the overloaded set_ functions
 * are where the two result types differ. Text can be read whole through read_all, or piece by
 * piece through JsonCursor, which forwards to a reader that remembers its position and nesting
 * depth. Containers are collected in per-thread buffers, one per depth, and then moved into the
 * result. The first failure is recorded with its position and is what the caller gets back.
 */
#include "cypher/value/value_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

namespace pelmanor {

namespace {

// Buffers reused from one array or object to the next at the same depth on this thread, so a text of many
// small containers makes each container's storage once, at its final size, instead of growing it.
// A buffer that grew past this many elements is given back after use rather than kept for the next text.
constexpr std::size_t kKeptScratch = 4096;

// Indexed by nesting depth: the outermost container of a text uses index 1, its children index 2,
// and so on. Arrays and objects have separate buffers, so the two kinds never share storage at one
// depth.
template <class Out>
struct ContainerScratch {
    std::vector<std::vector<Out>> arrays;
    std::vector<std::vector<std::pair<std::string, Out>>> objects;
};

template <class Out>
ContainerScratch<Out>& container_scratch() {
    // There is one instance per thread and per result type, so building a document tree and
    // building values do not disturb each other's buffers.
    thread_local ContainerScratch<Out> scratch;
    return scratch;
}

// The buffer for a container at the depth, emptied. The list of buffers is made full-size at once, so a
// buffer stays in place while deeper containers take theirs.
template <class Buffer>
Buffer& scratch_at(std::vector<Buffer>& buffers, int depth) {
    // Indices up to kMaxJsonDepth + 1 become valid in one step. Growing the outer vector later
    // would move the inner ones and break the references that enclosing read_array and read_object
    // calls still hold.
    if (buffers.size() <= static_cast<std::size_t>(kMaxJsonDepth) + 1) buffers.resize(kMaxJsonDepth + 2);
    Buffer& buffer = buffers[static_cast<std::size_t>(depth)];
    buffer.clear();
    return buffer;
}

// The buffer's elements moved into storage of their exact size; a very large buffer is given back.
template <class Buffer>
Buffer take_exact(Buffer& buffer) {
    Buffer out;
    // Elements are moved one by one into a new vector, because moving the whole buffer would hand
    // its capacity to the result and leave the next container to grow its storage afresh.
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
// Runtime integers are signed 64-bit, so larger values turn into floats: 9223372036854775807 stays
// an integer, while 9223372036854775808 becomes a float. value_from_json applies the same limit,
// which keeps both routes in agreement.
void set_uint(Value& out, std::uint64_t v) {
    out = v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
              ? Value::integer(static_cast<std::int64_t>(v))
              : Value::floating(static_cast<double>(v));
}
void set_int(Value& out, std::int64_t v) { out = Value::integer(v); }
void set_float(Value& out, double d) { out = Value::floating(d); }
void set_string(Value& out, std::string&& text) { out = Value::string(std::move(text)); }
void set_array(Value& out, std::vector<Value>&& elements) { out = Value::list(std::move(elements)); }
// Entries must arrive sorted by key without repeats, since push_back_sorted appends in the order
// given; read_object runs order_entries beforehand. The map has its own storage, so the buffer is
// emptied here and, if it grew large, released, as take_exact does for the other result type.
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
        // Bytes are compared as unsigned, which is also how std::string orders them. With a signed
        // char, a key starting with a non-ASCII byte would sort before "a" here but after it in
        // the full comparison, and the order would be inconsistent.
        if (!a.first.empty() && !b.first.empty() && a.first[0] != b.first[0])
            return static_cast<unsigned char>(a.first[0]) < static_cast<unsigned char>(b.first[0]);
        return a.first < b.first;
    };
    if (entries.size() <= 32) {
        // Insertion sort: stable, in place, and quick for the few keys of most objects.
        for (std::size_t i = 1; i < entries.size(); ++i) {
            // An entry that is already in place costs one comparison, so an object whose keys
            // arrive sorted is passed over without a move.
            if (!by_key(entries[i], entries[i - 1])) continue;
            auto entry = std::move(entries[i]);
            std::size_t j = i;
            // The comparison is strict, so the shift stops at an equal key and the later entry
            // stays behind the earlier one. The merge below needs that order to tell which
            // occurrence came last.
            for (; j > 0 && by_key(entry, entries[j - 1]); --j) entries[j] = std::move(entries[j - 1]);
            entries[j] = std::move(entry);
        }
    } else {
        std::stable_sort(entries.begin(), entries.end(), by_key);
    }
    // Compacts in place, with kept as the number of entries finished so far. For b:1, a:2, b:3 the
    // sort gives a:2, b:1, b:3; the third entry matches the last kept key and overwrites its
    // value, leaving a:2, b:3.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (kept > 0 && entries[kept - 1].first == entries[i].first) {
            entries[kept - 1].second = std::move(entries[i].second);
        } else {
            // Skipping the case kept == i avoids moving an entry onto itself, which could empty
            // its strings.
            if (kept != i) entries[kept] = std::move(entries[i]);
            ++kept;
        }
    }
    entries.resize(kept);
}

// A recursive-descent parser over a string_view, so the text must outlive the reader. pos_ is the
// next unread byte. Methods returning bool give false after fail has stored an error, and callers
// pass that false straight up without adding their own message.
template <class Out>
class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    std::expected<Out, JsonError> read_all() {
        skip_space();
        Out doc;
        // Dereferencing error_ is sound because every false from read_value goes back to a call of
        // fail.
        if (!read_value(doc, 0)) return std::unexpected(std::move(*error_));
        skip_space();
        if (pos_ != s_.size()) return std::unexpected(JsonError{at("trailing characters"), pos_});
        return doc;
    }

    // ---- Reading piece by piece (JsonCursor) ----
    // The cursor stands before a value, or after one inside the container entered last; `depth_` counts the
    // containers entered. Each step checks and fails exactly as reading the whole text does.

    char peek() {
        skip_space();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }

    // Passing depth_ counts the containers entered by the cursor towards the nesting limit. After
    // two have been entered, a list read here is at depth 3.
    bool read_here(Out& out) {
        skip_space();
        return read_value(out, depth_);
    }

    JsonStep enter_object(std::string& key) {
        const JsonStep step = enter('}');
        return step == JsonStep::Next ? key_here(key) : step;
    }

    JsonStep next_key(std::string& key) {
        const JsonStep step = next('}', "end of text while reading an object", "expected ',' or '}'");
        return step == JsonStep::Next ? key_here(key) : step;
    }

    JsonStep enter_array() { return enter(']'); }

    JsonStep next_element() { return next(']', "end of text while reading a list", "expected ',' or ']'"); }

    bool finish() {
        skip_space();
        if (pos_ != s_.size()) return fail("trailing characters");
        return true;
    }

    const std::optional<JsonError>& error() const { return error_; }

  private:
    JsonStep failed(std::string_view what) {
        fail(what);
        return JsonStep::Failed;
    }

    // Past the opening bracket ahead, and past the closing one too when the container is empty (End).
    JsonStep enter(char close) {
        skip_space();
        if (depth_ + 1 > kMaxJsonDepth) return failed("nesting too deep");
        ++depth_;
        ++pos_;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == close) {
            ++pos_;
            --depth_;
            return JsonStep::End;
        }
        return JsonStep::Next;
    }

    // Past the comma after an entry or element (Next), or past the closing bracket (End).
    JsonStep next(char close, std::string_view at_end, std::string_view otherwise) {
        skip_space();
        if (pos_ >= s_.size()) return failed(at_end);
        if (s_[pos_] == close) {
            ++pos_;
            --depth_;
            return JsonStep::End;
        }
        if (s_[pos_] != ',') return failed(otherwise);
        // A closing bracket after the comma is not accepted: in [1,] this returns Next, and
        // reading the following value then fails. In an object, key_here fails in the same way for
        // want of a key.
        ++pos_;
        return JsonStep::Next;
    }

    // The key of an entry and its colon, leaving the cursor before the entry's value.
    JsonStep key_here(std::string& key) {
        skip_space();
        if (pos_ >= s_.size() || s_[pos_] != '"') return failed("expected a key");
        // read_string appends to its argument, so a key left over from the previous entry has to
        // be cleared first.
        key.clear();
        if (!read_string(key)) return JsonStep::Failed;
        skip_space();
        if (pos_ >= s_.size() || s_[pos_] != ':') return failed("expected ':'");
        ++pos_;
        skip_space();
        return JsonStep::Next;
    }

    std::string at(std::string_view what) const { return fmt::format("{} at position {}", what, pos_); }

    bool fail(std::string_view what) {
        // The first error wins, so a later failure cannot replace the message and position of the
        // original one.
        if (!error_) error_ = JsonError{at(what), pos_};
        return false;
    }

    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool literal(std::string_view word) {
        // The words are four or five letters: compared in place rather than through a library call.
        if (s_.size() - pos_ < word.size()) return fail("expected value");
        for (std::size_t i = 0; i < word.size(); ++i)
            if (s_[pos_ + i] != word[i]) return fail("expected value");
        pos_ += word.size();
        return true;
    }

    // The depth is the number of containers around this value, and it grows by one on the way into
    // an array or object. Whitespace is not skipped here; callers do that first.
    bool read_value(Out& out, int depth) {
        if (pos_ >= s_.size()) return fail("end of text while reading a value");
        switch (s_[pos_]) {
            // The result is set before the word is checked, so after a false return its content
            // means nothing.
            case 'n': set_null(out); return literal("null");
            case 't': set_bool(out, true); return literal("true");
            case 'f': set_bool(out, false); return literal("false");
            case '"': {
                std::string text;
                if (!read_string(text)) return false;
                set_string(out, std::move(text));
                return true;
            }
            case '[': return read_array(out, depth + 1);
            case '{': return read_object(out, depth + 1);
            default:
                if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return read_number(out);
                return fail("expected value");
        }
    }

    bool read_array(Out& out, int depth) {
        // The limit is tested before a buffer is taken. It bounds the recursion and also keeps the
        // depth a valid index into the scratch buffers.
        if (depth > kMaxJsonDepth) return fail("nesting too deep");
        ++pos_;
        skip_space();
        // An empty list is recognised just here, right after the opening bracket, and needs no
        // buffer.
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            set_array(out, std::vector<Out>());
            return true;
        }
        std::vector<Out>& elements = scratch_at(container_scratch<Out>().arrays, depth);
        while (true) {
            skip_space();
            // The element is created first and then filled in place. The reference stays valid
            // during the recursive call because nested containers use buffers of greater depth, so
            // this vector does not grow meanwhile.
            elements.emplace_back();
            if (!read_value(elements.back(), depth)) return false;
            skip_space();
            if (pos_ >= s_.size()) return fail("end of text while reading a list");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                set_array(out, take_exact(elements));
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    bool read_object(Out& out, int depth) {
        if (depth > kMaxJsonDepth) return fail("nesting too deep");
        ++pos_;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            std::vector<std::pair<std::string, Out>> none;
            set_object(out, none);
            return true;
        }
        auto& entries = scratch_at(container_scratch<Out>().objects, depth);
        while (true) {
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a key");
            entries.emplace_back();
            // The key is read directly into the new entry, whose string starts out empty. Repeated
            // keys are stored as they come and merged after the closing brace.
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
        order_entries(entries);
        set_object(out, entries);
        return true;
    }

    bool hex4(std::uint32_t& out) {
        // Checking for all four digits up front lets the loop read without further bounds tests.
        // Each digit shifts the result by four bits, so 00e9 gives 0xE9.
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

    // Writes one to four bytes, six payload bits per continuation byte. 0xE9 takes the two-byte
    // form: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits are 0x29, giving 0xA9. Surrogates
    // must be resolved or refused before the call, since they are not checked here.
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
        // The range test comes first, so a sequence cut off by the end of the text counts as
        // malformed instead of being read past the end.
        const auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
        if (c < 0x80) return 1;
        // Lead bytes 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through
        // to 0, as do stray continuation bytes.
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
            if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            // These two bounds keep four-byte sequences within U+10000 to U+10FFFF: below 0x90
            // after 0xF0 is overlong, and 0x90 or more after 0xF4 lies beyond the last code point.
            if (c == 0xF0 && b(1) < 0x90) return 0;
            if (c == 0xF4 && b(1) >= 0x90) return 0;
            return 4;
        }
        return 0;
    }

    // Expects pos_ on the opening quote and leaves it just past the closing one. Decoded text is
    // appended to out, which holds a partial string after a failure.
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
                        // Near the end of the text substr returns fewer than two characters, which
                        // compare unequal, so no separate length check is needed.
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
                // Steps back so that the reported position is that of the unknown escape letter.
                default: --pos_; return fail("invalid escape");
            }
        }
    }

    // First scans the extent of the number by JSON's grammar, then converts exactly that range.
    // Text without a fraction or exponent is tried as an integer, and falls back to a double when
    // 64 bits cannot hold it.
    bool read_number(Out& out) {
        const std::size_t start = pos_;
        bool integral = true;
        if (s_[pos_] == '-') ++pos_;
        const auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        // A leading zero stands alone, so 012 is read as 0 and the digits after it are refused by
        // whatever reads next, in read_all as trailing characters.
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
                    set_int(out, v);
                    return true;
                }
            } else {
                // Non-negative numbers are tried as unsigned, which keeps values up to
                // 18446744073709551615 exact in the document tree. One more than that fails the
                // conversion and goes on to the double below.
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

    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::optional<JsonError> error_;
};

}  // namespace

std::expected<JsonDocument, JsonError> json_from_str(std::string_view text) {
    return JsonReader<JsonDocument>(text).read_all();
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
            // Entries are appended in document order, so doc.object must already be sorted by key
            // without repeats, as json_from_str leaves it. The document is const, so it is
            // unchanged after the conversion.
            for (const auto& [k, e] : doc.object) m.push_back_sorted(k, value_from_json(e));
            return Value::map(std::move(m));
        }
    }
    return Value();
}

// For {"a":1,"b":[2]} a caller gets key a from enter_object, reads 1, gets key b from next_key,
// calls enter_array, reads 2, then sees End from next_element and again from next_key, after which
// finish returns true.
struct JsonCursor::Reader : JsonReader<Value> {
    using JsonReader<Value>::JsonReader;
};

JsonCursor::JsonCursor(std::string_view text) : reader_(std::make_unique<Reader>(text)) {}
// Defined after Reader, because deleting the reader needs its complete type.
JsonCursor::~JsonCursor() = default;

char JsonCursor::peek() { return reader_->peek(); }
bool JsonCursor::read_value(Value& out) { return reader_->read_here(out); }
JsonStep JsonCursor::enter_object(std::string& key) { return reader_->enter_object(key); }
JsonStep JsonCursor::next_key(std::string& key) { return reader_->next_key(key); }
JsonStep JsonCursor::enter_array() { return reader_->enter_array(); }
JsonStep JsonCursor::next_element() { return reader_->next_element(); }
bool JsonCursor::finish() { return reader_->finish(); }
const std::optional<JsonError>& JsonCursor::error() const { return reader_->error(); }

// Read straight into values: the same answers as value_from_json(json_from_str(text)), without the tree.
std::expected<Value, JsonError> value_from_json_text(std::string_view text) {
    return JsonReader<Value>(text).read_all();
}

}  // namespace pelmanor
