/*
 * Converts constraint kinds and property types to and from their names, decides whether a value
 * meets a required type, and keeps the list of constraints. Type names are parsed by decoding
 * UTF-8, folding case and white space, then comparing with one table. That table also supplies the
 * names put into messages and stored kind names, so writing and reading back agree. The registry
 * holds its entries in a vector and their names in a set, and both must change together.
 */
#include "core/graph/constraint.h"

#include <algorithm>

namespace pelmanor {

namespace {

// Indexed by the enum's number and cast back from the position, so the order must match
// ConstraintPropertyType. The spellings also go into stored kind names: after a rename, an old
// "type:" text would no longer match and would read back as Exists.
constexpr const char* kTypeNames[kConstraintPropertyTypeCount] = {
    "STRING",     "INTEGER",    "FLOAT",          "BOOLEAN",        "POINT",    "DATE",
    "LOCAL TIME", "ZONED TIME", "LOCAL DATETIME", "ZONED DATETIME", "DURATION", "LIST",
};

// Decodes one UTF-8 sequence at i (advancing it); nothing for ill-formed bytes.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    // Requires i < s.size(). That also keeps the subtraction in the length check below from
    // wrapping.
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        n = 1;
        cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    if (s.size() - i < n) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) |
        // 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past 0x10FFFF, which the lead byte alone
    // cannot rule out: E0 80 80 would otherwise decode to 0. Two-byte overlongs are already
    // excluded because lead bytes start at C2.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return std::nullopt;
    }
    i += n;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The upper-case form of a code point when it is ASCII text (letters whose upper case is ASCII, such as
// the dotless i, the long s and the Latin ligatures, included); nothing otherwise, since no accepted
// name could then match.
std::optional<std::string_view> ascii_upper(char32_t c, char& buf) {
    // The returned view points into buf here, so buf must outlive its use; the cases below return
    // literals instead.
    if (c < 0x80) {
        buf = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
        return std::string_view(&buf, 1);
    }
    switch (c) {
        case 0x00DF: return "SS";
        case 0x0131: return "I";
        case 0x017F: return "S";
        case 0xFB00: return "FF";
        case 0xFB01: return "FI";
        case 0xFB02: return "FL";
        case 0xFB03: return "FFI";
        case 0xFB04: return "FFL";
        case 0xFB05:
        case 0xFB06: return "ST";
        default: return std::nullopt;
    }
}

}  // namespace

const char* constraint_property_type_name(ConstraintPropertyType t) noexcept {
    const auto i = static_cast<std::size_t>(t);
    return i < kConstraintPropertyTypeCount ? kTypeNames[i] : "";
}

std::optional<ConstraintPropertyType> constraint_property_type_from_name(std::string_view name) {
    std::string norm;
    bool pending_space = false;
    std::size_t i = 0;
    while (i < name.size()) {
        const auto cp = next_code_point(name, i);
        if (!cp) return std::nullopt;
        if (is_white_space(*cp)) {
            // White space is only remembered here and written before the next visible character.
            // Leading space is dropped because norm is still empty, and trailing space is never
            // written: "  local \t time " gives "LOCAL TIME".
            pending_space = !norm.empty();
            continue;
        }
        char buf = 0;
        const auto up = ascii_upper(*cp, buf);
        if (!up) return std::nullopt;
        if (pending_space) norm.push_back(' ');
        pending_space = false;
        // One code point may add several letters: "li" followed by U+FB06 gives "LIST".
        norm += *up;
    }
    for (int t = 0; t < kConstraintPropertyTypeCount; ++t) {
        if (norm == kTypeNames[t]) return static_cast<ConstraintPropertyType>(t);
    }
    // Aliases are accepted on input only; INT becomes Integer and is written out as INTEGER.
    if (norm == "INT") return ConstraintPropertyType::Integer;
    if (norm == "BOOL") return ConstraintPropertyType::Boolean;
    if (norm == "VECTOR") return ConstraintPropertyType::List;
    return std::nullopt;
}

bool constraint_type_accepts(ConstraintPropertyType t, PropertyKind kind) noexcept {
    using K = PropertyKind;
    using T = ConstraintPropertyType;
    if (kind == K::Null) return true;
    switch (t) {
        case T::String: return kind == K::String;
        case T::Integer: return kind == K::Int;
        case T::Float: return kind == K::Float;
        case T::Boolean: return kind == K::Bool;
        case T::Point: return kind == K::Point2D || kind == K::Point3D;
        // The five date and time types share one value kind, so the kind alone cannot tell a Date
        // from a ZonedDateTime.
        case T::Date:
        case T::LocalTime:
        case T::ZonedTime:
        case T::LocalDateTime:
        case T::ZonedDateTime: return kind == K::DateTime;
        case T::Duration: return kind == K::Duration;
        case T::List: return kind == K::List || kind == K::Vector;
    }
    return false;
}

bool constraint_value_accepted(ConstraintPropertyType t, const PropertyValue& value) noexcept {
    using T = ConstraintPropertyType;
    struct TemporalPrefix {
        std::string_view prefix;
        T type;
    };
    // The closing colon keeps any prefix from matching another's text, such as date against
    // datetime, so the order of entries does not matter.
    static constexpr TemporalPrefix kTemporalPrefixes[] = {
        {"__cypher_date:", T::Date},
        {"__cypher_localtime:", T::LocalTime},
        {"__cypher_time:", T::ZonedTime},
        {"__cypher_localdatetime:", T::LocalDateTime},
        {"__cypher_datetime:", T::ZonedDateTime},
        {"__cypher_duration:", T::Duration},
    };
    if (value.kind() == PropertyKind::String) {
        const std::string_view text = value.as_string();
        for (const TemporalPrefix& p : kTemporalPrefixes) {
            // The first matching prefix settles the answer: "__cypher_date:2024-01-01" satisfies
            // Date but not String. Text without a prefix is judged by its kind below.
            if (text.starts_with(p.prefix)) return t == p.type;
        }
    }
    return constraint_type_accepts(t, value.kind());
}

std::string constraint_kind_message_name(ConstraintKind kind) {
    switch (kind.tag) {
        case ConstraintKind::Tag::Unique: return "unique";
        case ConstraintKind::Tag::Exists: return "exists";
        case ConstraintKind::Tag::NodeKey: return "NODE KEY";
        case ConstraintKind::Tag::PropertyType:
            return std::string("type (") + constraint_property_type_name(kind.type) + ")";
    }
    return "exists";
}

std::string constraint_kind_stored_name(bool on_edges, ConstraintKind kind) {
    std::string out = on_edges ? "rel_" : "";
    switch (kind.tag) {
        case ConstraintKind::Tag::Unique: out += "unique"; break;
        case ConstraintKind::Tag::Exists: out += "exists"; break;
        case ConstraintKind::Tag::NodeKey: out += "node_key"; break;
        case ConstraintKind::Tag::PropertyType:
            out += "type:";
            out += constraint_property_type_name(kind.type);
            break;
    }
    return out;
}

StoredConstraintKind constraint_kind_from_stored_name(std::string_view stored) {
    StoredConstraintKind out;
    // The prefix is removed first, so the comparisons below serve nodes and edges alike:
    // "rel_type:ZONED TIME" sets on_edges, then leaves "type:ZONED TIME". on_edges stays set even
    // if the rest is unknown.
    if (stored.size() > 3 && stored.starts_with("rel_")) {
        out.on_edges = true;
        stored.remove_prefix(4);
    }
    if (stored.size() > 4 && stored.starts_with("type:")) {
        if (auto t = constraint_property_type_from_name(stored.substr(5))) {
            out.kind = ConstraintKind::property_type(*t);
            return out;
        }
    }
    if (stored == "node_key") {
        out.kind = ConstraintKind::node_key();
    } else if (stored == "unique") {
        out.kind = ConstraintKind::unique();
    } else {
        out.kind = ConstraintKind::exists();
    }
    return out;
}

// The pointer refers into the vector, so a later add or remove can invalidate it.
const Constraint* ConstraintRegistry::find(std::string_view name) const {
    for (const Constraint& c : constraints_) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

void ConstraintRegistry::add(Constraint c) {
    // The name is copied into the set before c is moved from. A duplicate name would break the
    // pairing: one remove would clear it from names_ while the second entry stayed in
    // constraints_.
    names_.insert(c.name);
    constraints_.push_back(std::move(c));
}

std::optional<Constraint> ConstraintRegistry::remove(std::string_view name) {
    auto it = std::find_if(constraints_.begin(), constraints_.end(),
                           [&](const Constraint& c) { return c.name == name; });
    if (it == constraints_.end()) return std::nullopt;
    // Moved out before the erase destroys the element; the name is then taken from out, since it
    // no longer refers to an entry.
    Constraint out = std::move(*it);
    constraints_.erase(it);
    names_.erase(out.name);
    return out;
}

}  // namespace pelmanor
