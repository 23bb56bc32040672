// UUID texts, random text, map unflattening, stored property maps and the key-sorted JSON object.

#include "extended/functions/reshape_routines.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/util/base64.h"
#include "cypher/functions/builtin_dispatch.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/json_writer.h"
#include "cypher/value/value_store.h"
#include "extended/functions/random_draws.h"

namespace pelmanor {

namespace {

// The value 0 to 15 of an ASCII hex digit in either case, or -1, which callers must test before
// computing with it.
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The pool of characters a character set describes: "x-y" is the inclusive range (nothing when y is below
// x, surrogates skipped); any other character, a lone "-" included, stands for itself.
std::vector<char32_t> charset_pool(std::string_view charset) {
    const std::vector<char32_t> chars = string_to_chars(charset);
    std::vector<char32_t> pool;
    for (std::size_t i = 0; i < chars.size();) {
        // A range needs a character on both sides of the "-". In "a-c-e" the first three
        // characters give a, b, c; the second "-" then starts its own step with only "e" after it,
        // so both stand for themselves.
        if (i + 2 < chars.size() && chars[i + 1] == U'-') {
            for (char32_t c = chars[i]; c <= chars[i + 2]; ++c)
                if (c < 0xD800 || c > 0xDFFF) pool.push_back(c);
            i += 3;
        } else {
            // Repeats are kept and weigh the draw: "aab" yields a twice as often as b.
            pool.push_back(chars[i]);
            ++i;
        }
    }
    return pool;
}

// The parts of a key split at every occurrence of the delimiter; an empty delimiter does not split.
std::vector<std::string_view> split_key(std::string_view key, std::string_view delimiter) {
    // The parts are views into key and must not outlive it. Delimiters side by side or at an end
    // give empty parts: "a..b" at "." becomes "a", "" and "b".
    std::vector<std::string_view> parts;
    if (delimiter.empty()) {
        parts.push_back(key);
        return parts;
    }
    std::size_t from = 0;
    while (true) {
        const std::size_t at = key.find(delimiter, from);
        if (at == std::string_view::npos) break;
        parts.push_back(key.substr(from, at - from));
        from = at + delimiter.size();
    }
    parts.push_back(key.substr(from));
    return parts;
}

}  // namespace

std::optional<std::string> uuid_hex_to_base64(std::string_view text) {
    std::string compact;
    compact.reserve(32);
    for (char c : text)
        if (c != '-') compact.push_back(c);
    // Checked before the loop, which reads all 32 positions without a bound of its own. Where the
    // dashes stood does not matter.
    if (compact.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        const char a = compact[2 * i], b = compact[2 * i + 1];
        const int lo = hex_digit(b);
        if (lo < 0) return std::nullopt;
        // A "+" in the high place adds nothing, so "+a" is 10, while "3f" is 3 * 16 + 15 = 63.
        if (a == '+') {
            bytes[i] = static_cast<std::uint8_t>(lo);
            continue;
        }
        const int hi = hex_digit(a);
        if (hi < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return base64_encode(bytes, Base64Alphabet::Standard, false);
}

// The inverse of uuid_hex_to_base64. Padding is stripped first because the decoder called here
// takes unpadded text.
std::optional<std::string> uuid_base64_to_hex(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    const auto bytes = base64_decode_unpadded(text, Base64Alphabet::Standard);
    if (!bytes || bytes->size() != 16) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10; at two digits a byte that makes groups of 8, 4,
        // 4, 4 and 12.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[(*bytes)[i] >> 4]);
        out.push_back(kHex[(*bytes)[i] & 0x0F]);
    }
    return out;
}

CypherResult<std::string> random_text_from_charset(std::int64_t length, std::string_view charset) {
    // Must come before the cast below, which would turn a negative length into a huge unsigned
    // one.
    if (length <= 0) return std::string();
    // Checked before the pool is even built.
    if (static_cast<std::uint64_t>(length) > kMaxRandomTextChars)
        return cypher_fail(CypherError::runtime(fmt::format(
            "apoc.text.random: the result would be longer than {} characters", kMaxRandomTextChars)));
    const std::vector<char32_t> pool = charset_pool(charset);
    // below() needs a bound of at least 1, so an empty pool has to leave here.
    if (pool.empty()) return std::string();
    std::vector<char32_t> chosen;
    chosen.reserve(static_cast<std::size_t>(length));
    // One source for the whole text, so that a block read from the system serves many characters.
    OsRandomDraws draws;
    for (std::int64_t i = 0; i < length; ++i) {
        const auto k = draws.below(pool.size());
        if (!k) return cypher_fail(CypherError::runtime("apoc.text.random: could not read the system random source"));
        chosen.push_back(pool[static_cast<std::size_t>(*k)]);
    }
    return chars_to_string(chosen);
}

// Walks each key's parts down from the result, creating maps as needed, and puts the value under
// the last part: "a.b.c" = 1 becomes {a: {b: {c: 1}}}. Keys come in byte order, so "a" is placed
// before "a.b"; if "a" holds 1, "a.b" is dropped, and if it holds a map, b is added to that map.
CypherResult<Value::Map> unflatten_map(const Value::Map& map, std::string_view delimiter) {
    Value::Map result;
    for (const auto& [key, value] : map) {
        const std::vector<std::string_view> parts = split_key(key, delimiter);
        // Tested before this key adds anything; a failure gives up the whole result, not just this
        // entry.
        if (parts.size() > kApocMaxNesting) return cypher_fail(apoc_nesting_error("apoc.map.unflatten"));
        Value::Map* at = &result;
        bool blocked = false;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            Value* next = at->find(parts[i]);
            if (next == nullptr) {
                at->insert(std::string(parts[i]), Value::map({}));
                // Looked up again because next is still null after the insertion, and the walk
                // needs the map now stored inside at.
                next = at->find(parts[i]);
            } else if (!next->is(ValueKind::Map)) {
                // Only this entry is lost; the value already in the way stays, and the loop goes
                // on with the next key.
                blocked = true;
                break;
            }
            at = &next->mut_map();
        }
        if (!blocked) at->insert(std::string(parts.back()), value);
    }
    return result;
}

PropertyValue::Map property_map_from_values(const Value::Map& map) {
    PropertyValue::Map out;
    for (const auto& [k, v] : map)
        if (auto stored = property_from_value(v)) out.insert_or_assign(k, std::move(*stored));
    return out;
}

JsonDocument sorted_json_object(const Value::Map& map) {
    // A Map keeps its keys in byte order, which is the order the members are written in.
    JsonDocument doc;
    doc.kind = JsonDocument::Kind::Object;
    doc.object.reserve(map.size());
    for (const auto& [k, v] : map) doc.object.emplace_back(k, value_to_json(v));
    return doc;
}

// A failed call and a base64 of 0 both hand back the built-in's result unchanged. Otherwise the
// text is converted, and one that does not convert is returned as it came.
CypherResult<Value> apoc_create_uuid(ApocArgs, int base64) {
    auto uuid = call_builtin_function("randomuuid", {});
    if (!uuid || base64 == 0) return uuid;
    if (!uuid->is(ValueKind::String)) return Value();
    if (auto b = uuid_hex_to_base64(uuid->as_string())) return Value::string(std::move(*b));
    return uuid;
}

// Null for a missing text and for a malformed one alike; callers get no error to tell them apart.
CypherResult<Value> apoc_create_uuidhextobase64(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    auto b = uuid_hex_to_base64(*text);
    return b ? Value::string(std::move(*b)) : Value();
}

// As in the other direction, text that does not decode to 16 bytes gives null and not an error.
CypherResult<Value> apoc_create_uuidbase64tohex(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    auto h = uuid_base64_to_hex(*text);
    return h ? Value::string(std::move(*h)) : Value();
}

}  // namespace pelmanor
