// Base64 and percent-encoding of texts, URL parts and JSON paths.

#include "extended/functions/text_encoding.h"

#include <fmt/format.h>

#include <charconv>

#include "core/util/base64.h"
#include "cypher/value/json_path.h"
#include "cypher/value/value_json.h"
#include "extended/functions/text_building.h"
#include "extended/functions/word_case.h"

namespace pelmanor {

namespace {

// The digit's value from 0 to 15, or -1 for any other character; apoc_text_urldecode relies on the
// negative result to recognise a broken escape.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Presence is passed separately from the characters because a URL part can be there and still be
// empty: "/a?" has the query "", while "/a" has the query Null.
Value text_or_null(std::string_view s, bool present) { return present ? Value::string(std::string(s)) : Value(); }

}  // namespace

// Serves both alphabets through the url number. A Null text answers Null and another non-String
// fails, whereas the decoder answers Null for both.
CypherResult<Value> apoc_text_base64encode(ApocArgs args, int url) {
    const auto text = apoc_text_arg(args);
    if (!text) return text.error();
    const auto* data = reinterpret_cast<const std::uint8_t*>((*text)->data());
    return Value::string(base64_encode(std::span<const std::uint8_t>(data, (*text)->size()),
                                       url != 0 ? Base64Alphabet::Url : Base64Alphabet::Standard, true));
}

CypherResult<Value> apoc_text_base64decode(ApocArgs args, int url) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    auto bytes = decode_base64_padded(*text, url != 0 ? Base64Alphabet::Url : Base64Alphabet::Standard);
    if (!bytes) return cypher_fail(CypherError::semantic(fmt::format("invalid base64: {}", bytes.error())));
    // Decoded bytes can be any sequence, so they pass through utf8_lossy before they become a
    // String.
    return Value::string(utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
}

// Works byte by byte on the UTF-8 form, so one character may yield several escapes: "é b" becomes
// "%C3%A9+b". A literal "+" is escaped as "%2B", which keeps it apart from an encoded space.
CypherResult<Value> apoc_text_urlencode(ApocArgs args, int) {
    const auto text = apoc_text_arg(args);
    if (!text) return text.error();
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three output characters per byte is the worst case, so the loop never has to grow the
    // string.
    out.reserve((*text)->size() * 3);
    for (char ch : **text) {
        // The unsigned byte makes b >> 4 lie between 0 and 15; a negative char would index outside
        // kHex.
        const auto b = static_cast<unsigned char>(ch);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
                           b == '-' || b == '.' || b == '_' || b == '~';
        if (plain) {
            out.push_back(ch);
        } else if (b == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return Value::string(std::move(out));
}

// Malformed escapes do not fail. A "%" without two hexadecimal digits after it is copied as it
// stands, so "100%" and "%zz" come back unchanged.
CypherResult<Value> apoc_text_urldecode(ApocArgs args, int) {
    const auto text = apoc_text_arg(args);
    if (!text) return text.error();
    const std::string_view s = **text;
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            bytes.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            // Skips the two digits; the loop's own increment passes the "%".
            i += 2;
        } else {
            bytes.push_back(s[i]);
        }
    }
    // The conversion waits until all bytes are collected, because one character may be spread over
    // several escapes, as in "%C3%A9".
    return Value::string(utf8_lossy(bytes));
}

// Cuts the text from left to right: rest loses the scheme, then splits at the first slash into
// authority and path_part, and each of these is cut further. Absent parts are stored as Null, so
// the map has the same eight keys for every text.
CypherResult<Value> apoc_data_url(ApocArgs args, int) {
    const auto text = apoc_text_arg(args);
    if (!text) return text.error();
    std::string_view rest = **text;
    Value out = Value::map({});

    const std::size_t scheme = rest.find("://");
    value_map_insert(out, "protocol", text_or_null(rest.substr(0, scheme), scheme != std::string_view::npos));
    if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);

    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // path_part is either empty or starts with "/", so an empty path below means that there was no
    // slash and hence no query.
    std::string_view path_part = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    // The last "@" separates the user, so a user part may itself contain "@".
    const std::size_t at = authority.rfind('@');
    value_map_insert(out, "user", text_or_null(authority.substr(0, at), at != std::string_view::npos));
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);

    // A port needs at least one character after the last colon, and digits only. With "h:80" the
    // host is "h" and the port 80; with "h:" or "h:8a" the whole authority stays the host and the
    // port is Null.
    const std::size_t colon = authority.rfind(':');
    bool has_port = false;
    if (colon != std::string_view::npos && colon + 1 < authority.size()) {
        has_port = true;
        for (char c : authority.substr(colon + 1))
            if (c < '0' || c > '9') has_port = false;
    }
    if (has_port) {
        const std::string_view digits = authority.substr(colon + 1);
        std::int64_t port = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        value_map_insert(out, "host", Value::string(std::string(authority.substr(0, colon))));
        // Digits too large for a 64-bit integer give a Null port, though the host is still stored
        // without them.
        value_map_insert(out, "port", r.ec == std::errc() ? Value::integer(port) : Value());
    } else {
        value_map_insert(out, "host", text_or_null(authority, !authority.empty()));
        value_map_insert(out, "port", Value());
    }

    // The anchor is removed before the query is looked for, so a "?" inside it does not start a
    // query: "/a#b?c" has the path "/a", the anchor "b?c" and no query.
    const std::size_t hash = path_part.find('#');
    value_map_insert(out, "anchor", text_or_null(path_part.substr(hash == std::string_view::npos ? 0 : hash + 1),
                                                 hash != std::string_view::npos));
    if (hash != std::string_view::npos) path_part = path_part.substr(0, hash);

    const std::size_t question = path_part.find('?');
    const std::string_view path = path_part.substr(0, question);
    const bool has_query = question != std::string_view::npos;
    const std::string_view query = has_query ? path_part.substr(question + 1) : std::string_view();
    value_map_insert(out, "path", text_or_null(path, !path.empty()));
    value_map_insert(out, "query", text_or_null(query, has_query));
    if (path.empty()) {
        value_map_insert(out, "file", Value());
    } else {
        // The file is the path with its query but without the anchor: "/a?x=1#t" gives "/a?x=1".
        value_map_insert(out, "file", Value::string(has_query ? fmt::format("{}?{}", path, query) : std::string(path)));
    }
    return out;
}

// A first argument that is not a String answers Null, but a String that is not JSON fails.
CypherResult<Value> apoc_json_path(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    const auto path = apoc_string_arg(args, 1);
    auto doc = value_from_json_text(*text);
    if (!doc) return cypher_fail(CypherError::semantic(fmt::format("invalid JSON: {}", doc.error().message)));
    // "$" is the root in JSON path notation, so without a String path the lookup starts and ends
    // at the whole document.
    return json_path_get(*doc, path ? *path : std::string_view("$"));
}

}  // namespace pelmanor
