/*
 * Cuts a document held in memory into events with one cursor that only moves forward, and turns
 * raw text into its final characters when asked. The byte under the cursor chooses the path:
 * anything but '<' is text up to the next '<', while markup goes on to the declaration or the tag
 * branch. Only the tag branch changes the stack of open names, and the well-formed rule is judged
 * from that stack and the flag for a closed root. Events carry raw slices, so a bad reference
 * shows up when the free functions at the end decode a slice, not while events are read.
 */
#include "interchange/xml/xml_reader.h"

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "core/util/utf8.h"

namespace pelmanor {

namespace {

// The standard isspace would also take vertical tab and form feed, and it depends on the locale.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Character classes looked up by byte: what ends a name, and what the scan for a tag's end stops at.
enum : std::uint8_t { kEndsName = 1, kInTagScan = 2 };

// Each class is one bit, so a byte may belong to both: '>' ends a name and also stops the tag
// scan.
constexpr std::array<std::uint8_t, 256> kCharClass = [] {
    std::array<std::uint8_t, 256> classes{};
    for (unsigned char c : std::string_view(" \t\n\r/>=")) classes[c] |= kEndsName;
    for (unsigned char c : std::string_view("\"'<>")) classes[c] |= kInTagScan;
    return classes;
}();

// The cast keeps bytes from 0x80 up, as in UTF-8 names, from becoming negative indexes where char
// is signed.
bool has_class(char c, std::uint8_t cls) { return (kCharClass[static_cast<unsigned char>(c)] & cls) != 0; }

// s.find(c, from), looking at the first bytes one by one: the spans the reader searches (names, attribute
// values, texts between tags) are mostly a few bytes long, shorter than a library search is worth.
std::size_t find_byte(std::string_view s, char c, std::size_t from) {
    // A start at or past the end leaves the loop without a turn and gives npos, so callers may
    // pass i + 1 for the last byte.
    const std::size_t near = std::min(s.size(), from + 32);
    for (std::size_t i = from; i < near; ++i)
        if (s[i] == c) return i;
    return near == s.size() ? std::string_view::npos : s.find(c, near);
}

// Where a name ends: at white space, '/', '>', '=' or the end.
std::size_t name_end(std::string_view s, std::size_t from) {
    while (from < s.size() && !has_class(s[from], kEndsName)) ++from;
    // An empty name gives back `from` itself, which is how the callers notice it.
    return from;
}

}  // namespace

std::expected<XmlEvent, std::string> XmlReader::next() {
    // A default event has the kind End, and the cursor stays put, so further calls answer the
    // same.
    if (pos_ >= doc_.size()) return well_formed_ ? document_end() : XmlEvent{};
    if (doc_[pos_] != '<') {
        const std::size_t lt = find_byte(doc_, '<', pos_);
        const std::size_t end = lt == std::string_view::npos ? doc_.size() : lt;
        XmlEvent e{XmlEventKind::Text, {}, {}, doc_.substr(pos_, end - pos_)};
        if (well_formed_ && open_.empty() && !outside_text_allowed(e.text, pos_))
            return std::unexpected(fmt::format("text outside the root element at byte {}", pos_));
        // Moved only after the check above, so a refused text is refused again by the next call.
        pos_ = end;
        return e;
    }
    return markup();
}

std::expected<XmlEvent, std::string> XmlReader::document_end() const {
    if (!open_.empty())
        return std::unexpected(fmt::format("the document ends inside the open element <{}>", open_.back()));
    // Reached by an empty input as well as by one holding only white space, comments and
    // declarations.
    if (!root_closed_) return std::unexpected(std::string("the document has no root element"));
    return XmlEvent{};
}

bool XmlReader::outside_text_allowed(std::string_view text, std::size_t at) const {
    // A byte order mark may lead the document.
    if (at == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return std::all_of(text.begin(), text.end(), is_xml_space);
}

std::expected<XmlEvent, std::string> XmlReader::skip_until(std::string_view close, std::string_view what) {
    const std::size_t end = doc_.find(close, pos_);
    if (end == std::string_view::npos) return std::unexpected(fmt::format("unclosed {} at byte {}", what, pos_));
    // The cursor lands just behind the closing marker: for "<!-- a -->" at byte 0 the marker is
    // found at 7 and the cursor becomes 10.
    pos_ = end + close.size();
    return XmlEvent{XmlEventKind::Skipped, {}, {}, {}};
}

std::expected<XmlEvent, std::string> XmlReader::doctype() {
    // Passed over whole, an internal subset in brackets included; quoted texts may hold '>' or ']'.
    const std::size_t start = pos_;
    // A '>' inside the brackets closes an inner declaration, not this one. In `<!DOCTYPE a
    // [<!ENTITY b "c">]>` the first '>' is met at depth 1 and passed, the last at depth 0 ends the
    // markup.
    int brackets = 0;
    for (std::size_t i = pos_ + 9; i < doc_.size(); ++i) {
        const char c = doc_[i];
        if (c == '"' || c == '\'') {
            const std::size_t close = doc_.find(c, i + 1);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            pos_ = i + 1;
            return XmlEvent{XmlEventKind::Skipped, {}, {}, {}};
        }
    }
    return std::unexpected(fmt::format("unclosed document type declaration at byte {}", start));
}

std::expected<XmlEvent, std::string> XmlReader::markup() {
    const std::string_view rest = doc_.substr(pos_);
    // A lone '<' as the last byte goes to tag(), which reports it as unclosed.
    if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) return declaration(rest);
    return tag();
}

std::expected<XmlEvent, std::string> XmlReader::declaration(std::string_view rest) {
    if (rest.starts_with("<!--")) return skip_until("-->", "comment");
    if (rest.starts_with("<![CDATA[")) {
        if (well_formed_ && open_.empty())
            return std::unexpected(fmt::format("CDATA section outside the root element at byte {}", pos_));
        const std::size_t end = doc_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) return std::unexpected(fmt::format("unclosed CDATA section at byte {}", pos_));
        // The opening marker is 9 bytes long. For "<![CDATA[a<b]]>" at byte 0 the end is found at
        // 12, so the content is the 3 bytes "a<b" and the cursor moves to 15.
        XmlEvent e{XmlEventKind::CData, {}, {}, doc_.substr(pos_ + 9, end - pos_ - 9)};
        pos_ = end + 3;
        return e;
    }
    if (rest.starts_with("<!DOCTYPE")) return doctype();
    if (rest.starts_with("<?")) return skip_until("?>", "processing instruction");
    // The prefixes are matched by case, so a lower-case "<!doctype" ends here too.
    return std::unexpected(fmt::format("unknown markup at byte {}", pos_));
}

std::expected<XmlEvent, std::string> XmlReader::tag() {
    // Find its '>' outside quoted attribute values.
    const std::size_t start = pos_;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = pos_ + 1; i < doc_.size(); ++i) {
        const char c = doc_[i];
        if (!has_class(c, kInTagScan)) continue;
        if (c == '"' || c == '\'') {
            // Jumps to the matching quote, so a '>' or '<' within a value does not end the tag.
            // Without a matching quote the tag counts as unclosed.
            const std::size_t q = find_byte(doc_, c, i + 1);
            if (q == std::string_view::npos) break;
            i = q;
        } else if (c == '>') {
            close = i;
            break;
        } else if (c == '<') {
            // A '<' outside quotes means that other markup begins before this tag was closed.
            break;
        }
    }
    if (close == std::string_view::npos) return std::unexpected(fmt::format("unclosed tag at byte {}", start));
    pos_ = close + 1;
    // For `<a b="1"/>` at byte 0 the '>' is at 9 and this is `a b="1"/`. With the slash taken off,
    // the name is "a" and the attributes are ` b="1"`.
    std::string_view inner = doc_.substr(start + 1, close - start - 1);
    if (inner.starts_with('/')) {
        // Only white space behind the name is dropped: "</a >" closes <a>, but "</ a>" keeps its
        // space and matches nothing.
        std::string_view name = inner.substr(1);
        while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
        if (open_.empty())
            return std::unexpected(fmt::format("end tag </{}> at byte {} closes no open element", name, start));
        if (open_.back() != name)
            return std::unexpected(
                fmt::format("end tag </{}> at byte {} does not match the open <{}>", name, start, open_.back()));
        open_.pop_back();
        if (open_.empty()) root_closed_ = true;
        return XmlEvent{XmlEventKind::EndTag, name, {}, {}};
    }
    // A slash within a quoted value is followed by the closing quote, so a last '/' belongs to the
    // tag itself.
    const bool empty = inner.ends_with('/');
    if (empty) inner.remove_suffix(1);
    const std::size_t n = name_end(inner, 0);
    if (n == 0) return std::unexpected(fmt::format("tag without a name at byte {}", start));
    const std::string_view name = inner.substr(0, n);
    if (open_.empty()) {
        if (well_formed_ && root_closed_)
            return std::unexpected(fmt::format("a second top-level element <{}> at byte {}", name, start));
        // No end tag event follows an empty tag, so the root is marked closed here; for other
        // roots the end tag does it.
        if (empty) root_closed_ = true;
    }
    if (!empty) {
        // Tested before the push: with 255 elements open the next one is taken as the 256th, with
        // 256 open it is refused.
        if (open_.size() >= kMaxXmlDepth)
            return std::unexpected(fmt::format("elements nest deeper than {} at byte {}", kMaxXmlDepth, start));
        open_.push_back(name);
    }
    return std::expected<XmlEvent, std::string>(
        std::in_place, empty ? XmlEventKind::EmptyTag : XmlEventKind::StartTag, name, inner.substr(n));
}

// Alternates between copying the run before a '&' and replacing one reference. Output is not
// scanned again, so "&amp;lt;" becomes "&lt;" and not "<". Byte positions in the errors count from
// the start of `raw`, not of the document.
std::expected<void, std::string> decode_xml_text_into(std::string_view raw, std::string& out) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t amp = find_byte(raw, '&', pos);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(pos));
            return {};
        }
        out.append(raw.substr(pos, amp - pos));
        const std::size_t semi = find_byte(raw, ';', amp);
        // At most 31 bytes may stand between '&' and ';', so a stray '&' is not paired with a
        // distant semicolon.
        if (semi == std::string_view::npos || semi - amp > 32)
            return std::unexpected(fmt::format("unterminated reference at byte {}", amp));
        const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
        pos = semi + 1;
        if (ref == "lt") out.push_back('<');
        else if (ref == "gt") out.push_back('>');
        else if (ref == "amp") out.push_back('&');
        else if (ref == "quot") out.push_back('"');
        else if (ref == "apos") out.push_back('\'');
        else if (ref.starts_with('#')) {
            // Only a small 'x' marks hexadecimal; "&#X41;" is read as decimal and fails at the
            // 'X'.
            const bool hex = ref.size() > 1 && (ref[1] == 'x');
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // from_chars stops at the first byte that is no digit, so the end pointer must be
            // compared: "&#12a;" would otherwise pass as 12. Zero, surrogates and values above
            // 0x10FFFF are refused, and too large a number fails through `ec`. "&#x41;" gives 65,
            // the letter A.
            const bool valid = !digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size() &&
                               code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
            if (!valid) return std::unexpected(fmt::format("invalid character reference &{};", ref));
            append_utf8(out, static_cast<char32_t>(code));
        } else {
            return std::unexpected(fmt::format("unknown entity &{};", ref));
        }
    }
}

std::expected<std::string, std::string> decode_xml_text(std::string_view raw) {
    std::string out;
    // A reference is longer than the UTF-8 bytes it stands for, so the result fits in this room.
    out.reserve(raw.size());
    if (auto decoded = decode_xml_text_into(raw, out); !decoded) return std::unexpected(std::move(decoded.error()));
    return out;
}

void for_each_xml_attribute(std::string_view raw,
                            absl::FunctionRef<void(std::string_view name, std::string&& value)> visit) {
    // The names met so far: a short list searched from the front, moved into a hash set once an element
    // has many attributes (a search per attribute would make one element's cost grow with their square).
    absl::InlinedVector<std::string_view, 8> seen;
    absl::flat_hash_set<std::string_view> seen_many;
    constexpr std::size_t kListedNames = 16;
    auto first_time = [&](std::string_view name) {
        if (seen_many.empty()) {
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) return false;
            if (seen.size() < kListedNames) {
                seen.push_back(name);
                return true;
            }
            // Reached at the 17th distinct name. The set is no longer empty from here on, which
            // sends later calls straight to it.
            seen_many.insert(seen.begin(), seen.end());
        }
        return seen_many.insert(name).second;
    };
    std::size_t i = 0;
    for (;;) {
        while (i < raw.size() && is_xml_space(raw[i])) ++i;
        if (i >= raw.size()) return;
        const std::size_t n = name_end(raw, i);
        if (n == i) {  // a stray character: pass it over
            // Without this step a '/' or '=' where a name should start would hold the loop here
            // forever.
            ++i;
            continue;
        }
        const std::string_view name = raw.substr(i, n - i);
        i = n;
        while (i < raw.size() && is_xml_space(raw[i])) ++i;
        if (i >= raw.size() || raw[i] != '=') continue;  // a name without a value
        ++i;
        while (i < raw.size() && is_xml_space(raw[i])) ++i;
        // The cursor stays on the unquoted value, which is then read as a name: in `a=b c="1"`
        // both a and b are dropped and c is still found.
        if (i >= raw.size() || (raw[i] != '"' && raw[i] != '\'')) continue;
        const std::size_t close = find_byte(raw, raw[i], i + 1);
        if (close == std::string_view::npos) return;
        const std::string_view value = raw.substr(i + 1, close - i - 1);
        // Set before decoding, so that both skips below go on behind this value.
        i = close + 1;
        auto decoded = decode_xml_text(value);
        if (!decoded) continue;
        // Asked only after decoding succeeded, so an unreadable value does not use up its name:
        // `a="&x;" a="1"` yields a with "1".
        if (!first_time(name)) continue;
        visit(name, std::move(*decoded));
    }
}

std::vector<std::pair<std::string, std::string>> xml_attributes(std::string_view raw) {
    std::vector<std::pair<std::string, std::string>> out;
    for_each_xml_attribute(raw, [&](std::string_view name, std::string&& value) {
        out.emplace_back(std::string(name), std::move(value));
    });
    return out;
}

std::optional<std::string> xml_attribute(std::string_view raw, std::string_view name) {
    // Repeats are already left out, so at most one entry matches, and its value can be moved out
    // of the temporary list.
    for (auto& [key, value] : xml_attributes(raw))
        if (key == name) return std::move(value);
    return std::nullopt;
}

}  // namespace pelmanor
