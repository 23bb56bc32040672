/*
 * Answers whether a value has a type written as text. value_is_type settles null first, then
 * normalises the text and splits it at the first '<' into a base name and an element type. Lists
 * are checked element by element by calling value_is_type again; every other base is compared with
 * the name cypher_type_name gives the value. That shared name makes full nodes and node references
 * the same type, and likewise for relationships.
 */
#include "cypher/value/value_type.h"

#include <vector>

#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Needs a Map value. Only the presence of the four keys counts, not what they hold, and further
// keys such as z do no harm.
bool is_point_map(const Value& v) {
    const auto& m = v.as_map();
    return m.contains("x") && m.contains("y") && m.contains("srid") && m.contains("crs");
}

// The length in bytes of a Unicode White_Space character at the start of s, or 0.
std::size_t white_space_length(std::string_view s) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and fail the
    // comparisons below.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
    // The remaining candidates all take three bytes, so this test guards the reads of b(1) and
    // b(2); a sequence cut off at the end of the text counts as no white space.
    if (s.size() < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80) {
        const unsigned char d = b(2);
        if (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Splits at white space, drops empty pieces, joins with one space and maps to upper case.
std::string normalise_type_text(std::string_view text) {
    std::string joined;
    std::size_t i = 0;
    bool pending_space = false;
    while (i < text.size()) {
        if (std::size_t w = white_space_length(text.substr(i))) {
            // A space is only remembered here and written when another character follows, so
            // neither end of the result has one: "  signed   integer " becomes "SIGNED INTEGER".
            pending_space = !joined.empty();
            i += w;
            continue;
        }
        if (pending_space) joined += ' ';
        pending_space = false;
        // Copying byte by byte keeps multi-byte characters whole, because no white space sequence
        // starts with a UTF-8 continuation byte.
        joined += text[i++];
    }
    return unicode_upper(joined);
}

// Still needed after normalising, since cutting at the brackets exposes inner spaces: "LIST <
// INTEGER >" yields "LIST " and " INTEGER ".
std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        if (std::size_t w = white_space_length(s)) {
            s.remove_prefix(w);
        } else {
            break;
        }
    }
    // Trailing white space: the normalised text holds single ASCII spaces only.
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool named(const Value& v, std::string_view name) {
    return cypher_type_name(v) == name;
}

// Expects a non-null value and a base that is already upper case, trimmed and free of brackets;
// value_is_type sees to all three and handles LIST and ARRAY itself.
bool base_matches(const Value& v, std::string_view base) {
    if (base == "ANY") return true;
    if (base == "BOOL" || base == "BOOLEAN") return named(v, "BOOLEAN");
    if (base == "INT" || base == "INTEGER" || base == "SIGNED INTEGER") return named(v, "INTEGER");
    if (base == "FLOAT") return named(v, "FLOAT");
    if (base == "STRING" || base == "VARCHAR") return named(v, "STRING");
    // A map with the four point keys is named POINT, so it fails MAP and passes the next line
    // instead.
    if (base == "MAP") return named(v, "MAP");
    if (base == "POINT") return named(v, "POINT");
    if (base == "NODE" || base == "VERTEX") return named(v, "NODE");
    if (base == "EDGE" || base == "RELATIONSHIP") return named(v, "RELATIONSHIP");
    if (base == "PATH") return named(v, "PATH");
    if (base == "DATE") return named(v, "DATE");
    // The bare words TIME and DATETIME mean the zoned kinds; the local kinds match only with LOCAL
    // in front.
    if (base == "TIME" || base == "ZONED TIME") return named(v, "ZONED TIME");
    if (base == "LOCAL TIME") return named(v, "LOCAL TIME");
    if (base == "DATETIME" || base == "ZONED DATETIME") return named(v, "ZONED DATETIME");
    if (base == "LOCAL DATETIME") return named(v, "LOCAL DATETIME");
    if (base == "DURATION") return named(v, "DURATION");
    return false;  // NULL, NOTHING and unknown names: no non-null value passes
}

}  // namespace

std::string_view cypher_type_name(const Value& v) noexcept {
    switch (v.kind()) {
        case ValueKind::Null: return "NULL";
        case ValueKind::Bool: return "BOOLEAN";
        case ValueKind::Integer: return "INTEGER";
        case ValueKind::Float: return "FLOAT";
        case ValueKind::String: return "STRING";
        case ValueKind::List: return "LIST";
        case ValueKind::Map: return is_point_map(v) ? "POINT" : "MAP";
        case ValueKind::Node:
        case ValueKind::NodeRef: return "NODE";
        case ValueKind::Edge:
        case ValueKind::EdgeRef: return "RELATIONSHIP";
        case ValueKind::Path: return "PATH";
        case ValueKind::Bytes: return "BYTEARRAY";
        case ValueKind::Date: return "DATE";
        case ValueKind::LocalTime: return "LOCAL TIME";
        case ValueKind::Time: return "ZONED TIME";
        case ValueKind::LocalDateTime: return "LOCAL DATETIME";
        case ValueKind::DateTime: return "ZONED DATETIME";
        case ValueKind::Duration: return "DURATION";
    }
    return "NULL";
}

// The match is exact and upper case. The space before the suffix stays, so "STRING NOT NULL" gives
// "STRING " and value_is_type trims the result.
std::string_view strip_not_null_suffix(std::string_view text) noexcept {
    while (text.ends_with("NOT NULL")) text.remove_suffix(8);
    return text;
}

bool value_is_type(const Value& v, std::string_view type_text, bool not_null) {
    // Null is answered before the type text is read, so even an unknown type name accepts it when
    // not_null is false.
    if (v.is_null()) return !not_null;
    // base and inner are views into this string, so it has to live until the function returns.
    const std::string norm = normalise_type_text(type_text);
    std::string_view base = norm;
    std::string_view inner;
    bool has_inner = false;
    // All closing brackets at the end are dropped at once, and the nested call does not need them.
    // "LIST<LIST<INTEGER>>" gives base LIST and inner "LIST<INTEGER"; the next level splits that
    // into LIST and INTEGER.
    if (auto lt = norm.find('<'); lt != std::string::npos) {
        base = std::string_view(norm).substr(0, lt);
        inner = std::string_view(norm).substr(lt + 1);
        while (!inner.empty() && inner.back() == '>') inner.remove_suffix(1);
        inner = trim(inner);
        has_inner = true;
    }
    base = trim(base);
    if (base == "LIST" || base == "ARRAY") {
        if (!v.is(ValueKind::List)) return false;
        // Plain LIST and an empty LIST<> put no condition on the elements.
        if (!has_inner || inner.empty()) return true;
        const std::string_view element_type = trim(strip_not_null_suffix(inner));
        // The first element that does not fit ends the check; an empty list fits every element
        // type.
        for (const auto& e : v.as_list()) {
            if (!value_is_type(e, element_type, false)) return false;
        }
        return true;
    }
    return base_matches(v, base);
}

}  // namespace pelmanor
