// Code points, case mapping and normalization over utf8proc, with the full case mappings that its simple
// per-character tables lack.

#include "cypher/text/unicode_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace pelmanor {

namespace {

// Ill-formed bytes 0x80..0xFF travel through the char32_t functions as 0xDC80..0xDCFF. These are
// surrogate values, which decode_one refuses to produce from text, so an escaped byte can't be
// confused with a real character.
constexpr char32_t kEscapeBase = 0xDC80;

// The length of the well-formed UTF-8 sequence at `i`, and its code point; 0 when the bytes are not one.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp) noexcept {
    // The caller must keep i below text.size(), since the first byte is read unchecked. After a
    // return of 0, cp may hold a partly checked value and must be ignored.
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    const std::size_t rest = text.size() - i;
    // The XOR strips the 10xxxxxx marker only from a real continuation byte, so cont(k) may be
    // used only after is_cont(k), which also does the bounds check.
    auto cont = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]) ^ 0x80u; };
    auto is_cont = [&](std::size_t k) { return k < rest && (static_cast<unsigned char>(text[i + k]) & 0xC0u) == 0x80u; };
    // Lead bytes 0xC0 and 0xC1 are left out because they could only spell code points below 0x80,
    // which have a one-byte form.
    if (b0 >= 0xC2 && b0 <= 0xDF && is_cont(1)) {
        cp = ((b0 & 0x1Fu) << 6) | cont(1);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && is_cont(1) && is_cont(2)) {
        // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. The check below then drops
        // overlong forms and surrogates, which keeps the escape range free.
        cp = ((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && is_cont(1) && is_cont(2) && is_cont(3)) {
        cp = ((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

void encode_one(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    // This test has to come before the utf8proc call, which would encode the escape value as a
    // code point instead of restoring the single byte.
    if (cp >= kEscapeBase && cp <= kEscapeBase + 0x7F) {
        out.push_back(static_cast<char>(cp - kEscapeBase + 0x80));  // an escaped byte goes back as it was
        return;
    }
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Walks the text character by character; an ill-formed byte comes as its escape value.
template <typename F>
void for_each_char(std::string_view text, F f) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = decode_one(text, i, cp);
        if (len == 0) {
            // decode_one accepts everything below 0x80, so the byte here is at least 0x80 and the
            // subtraction can't wrap. Only one byte is consumed, so decoding resumes at the very
            // next one: E2 41 yields 0xDCE2 and then 'A'.
            cp = kEscapeBase + (static_cast<unsigned char>(text[i]) - 0x80u);
            len = 1;
        }
        f(cp);
        i += len;
    }
}

// Upper-case mappings of more than one character (the unconditional entries of the Unicode special
// casing data); the characters whose upper case is a single character come from utf8proc.
struct Expansion {
    char32_t from;
    // Unused trailing slots are zero, and append_upper skips them.
    char32_t to[3];
};

// Must stay sorted by the from field, because append_upper searches it with a binary search.
constexpr Expansion kUpperExpansions[] = {
    {0x00DF, {0x0053, 0x0053}},         {0x0149, {0x02BC, 0x004E}},         {0x01F0, {0x004A, 0x030C}},
    {0x0390, {0x0399, 0x0308, 0x0301}}, {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}},         {0x1E97, {0x0054, 0x0308}},         {0x1E98, {0x0057, 0x030A}},
    {0x1E99, {0x0059, 0x030A}},         {0x1E9A, {0x0041, 0x02BE}},         {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}}, {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1FB2, {0x1FBA, 0x0399}},         {0x1FB3, {0x0391, 0x0399}},         {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}},         {0x1FB7, {0x0391, 0x0342, 0x0399}}, {0x1FBC, {0x0391, 0x0399}},
    {0x1FC2, {0x1FCA, 0x0399}},         {0x1FC3, {0x0397, 0x0399}},         {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}},         {0x1FC7, {0x0397, 0x0342, 0x0399}}, {0x1FCC, {0x0397, 0x0399}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}}, {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}}, {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313}},         {0x1FE6, {0x03A5, 0x0342}},         {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}},         {0x1FF3, {0x03A9, 0x0399}},         {0x1FF4, {0x038F, 0x0399}},
    {0x1FF6, {0x03A9, 0x0342}},         {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}},         {0xFB01, {0x0046, 0x0049}},         {0xFB02, {0x0046, 0x004C}},
    {0xFB03, {0x0046, 0x0046, 0x0049}}, {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}},         {0xFB13, {0x0544, 0x0546}},         {0xFB14, {0x0544, 0x0535}},
    {0xFB15, {0x0544, 0x053B}},         {0xFB16, {0x054E, 0x0546}},         {0xFB17, {0x0544, 0x053D}},
};

// Appends the full upper case of one character. The cases that give several characters are tried
// first, because utf8proc_toupper can return only one: U+00DF must become "SS".
void append_upper(std::string& out, char32_t cp) {
    // Greek letters with a subscript iota (U+1F80..U+1FAF): the base capital followed by a capital iota.
    if (cp >= 0x1F80 && cp <= 0x1FAF) {
        // Each group of 16 holds eight small letters and then eight capitals, and the mask with 7
        // sends both halves to the same capital. For U+1F95 the group is 0x15 / 16 = 1, so the
        // output is 0x1F28 + 5 = U+1F2D followed by U+0399.
        const char32_t group = (cp - 0x1F80) / 16;  // 0 alpha, 1 eta, 2 omega
        static constexpr char32_t kBase[] = {0x1F08, 0x1F28, 0x1F68};
        encode_one(out, kBase[group] + (cp & 0x7));
        encode_one(out, 0x0399);
        return;
    }
    const auto* hit = std::lower_bound(std::begin(kUpperExpansions), std::end(kUpperExpansions), cp,
                                       [](const Expansion& e, char32_t c) { return e.from < c; });
    // lower_bound gives the first entry not below cp, so the equality test is what tells a hit
    // from a mere neighbour.
    if (hit != std::end(kUpperExpansions) && hit->from == cp) {
        for (char32_t c : hit->to)
            if (c != 0) encode_one(out, c);
        return;
    }
    if (cp >= kEscapeBase && cp <= kEscapeBase + 0x7F) {
        encode_one(out, cp);
        return;
    }
    encode_one(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
}

// Letters and symbols that count as lower or upper case without a case mapping of their own (the
// Other_Lowercase and Other_Uppercase properties).
constexpr std::pair<char32_t, char32_t> kOtherCased[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},   {0x02E0, 0x02E4},
    {0x0345, 0x0345},   {0x037A, 0x037A},   {0x10FC, 0x10FC},   {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},
    {0x1D9B, 0x1DBF},   {0x2071, 0x2071},   {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2160, 0x217F},
    {0x24B6, 0x24E9},   {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F2, 0xA7F4},
    {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},   {0x10780, 0x10780}, {0x10783, 0x10785},
    {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169},
    {0x1F170, 0x1F189},
};

// Used only to judge the neighbours of a capital sigma. Ill-formed bytes count as uncased, so they
// end a word just as a space does.
bool is_cased(char32_t cp) {
    if (cp >= kEscapeBase && cp <= kEscapeBase + 0x7F) return false;
    for (const auto& [lo, hi] : kOtherCased)
        if (cp >= lo && cp <= hi) return true;
    const auto c = static_cast<utf8proc_int32_t>(cp);
    const utf8proc_category_t cat = utf8proc_category(c);
    if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) return true;
    // Catches characters outside the letter categories that still have a case mapping.
    return utf8proc_tolower(c) != c || utf8proc_toupper(c) != c;
}

// Tells which characters is_final_sigma looks through, such as apostrophes and combining marks.
// Some characters, modifier letters among them, are both case-ignorable and cased; that function
// asks this question first, so they are skipped.
bool is_case_ignorable(char32_t cp) {
    switch (cp) {
        case 0x0027: case 0x002E: case 0x003A: case 0x005E: case 0x0060: case 0x00A8: case 0x00AD:
        case 0x00AF: case 0x00B4: case 0x00B7: case 0x00B8: case 0x2018: case 0x2019: case 0x2024:
        case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
            return true;
        default: break;
    }
    if (cp >= kEscapeBase && cp <= kEscapeBase + 0x7F) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK: return true;
        default: return false;
    }
}

// A capital sigma takes the final form when a cased letter comes before it and none after it, case-ignorable
// characters between them skipped.
bool is_final_sigma(const std::vector<char32_t>& chars, std::size_t at) {
    bool before = false;
    // The decrement inside the condition visits at - 1 down to 0 without wrapping the unsigned
    // index, and does nothing when the sigma is the first character. The first character that is
    // not ignorable decides.
    for (std::size_t i = at; i-- > 0;) {
        if (is_case_ignorable(chars[i])) continue;
        before = is_cased(chars[i]);
        break;
    }
    if (!before) return false;
    for (std::size_t i = at + 1; i < chars.size(); ++i) {
        if (is_case_ignorable(chars[i])) continue;
        return !is_cased(chars[i]);
    }
    // Only ignorable characters, or none at all, follow up to the end of the text, so the sigma
    // closes the word.
    return true;
}

}  // namespace

std::vector<char32_t> string_to_chars(std::string_view text) {
    std::vector<char32_t> out;
    // Each character takes at least one byte, so the byte count is an upper bound and the vector
    // never regrows.
    out.reserve(text.size());
    for_each_char(text, [&](char32_t c) { out.push_back(c); });
    return out;
}

void append_chars(std::string& out, std::span<const char32_t> chars) {
    // Adds to what out already holds. Escape values turn back into their bytes, so the unmodified
    // result of string_to_chars gives the original text again, byte for byte.
    for (char32_t c : chars) encode_one(out, c);
}

std::string chars_to_string(std::span<const char32_t> chars) {
    std::string out;
    out.reserve(chars.size());
    append_chars(out, chars);
    return out;
}

// Counts the bytes that are not continuation bytes, which in well-formed UTF-8 is one per
// character, so nothing needs decoding. The six bytes 61 C3 A9 E2 82 AC count as 3.
std::size_t count_chars(std::string_view text) noexcept {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++n;
    return n;
}

std::string full_upper(std::string_view text) {
    std::string out;
    full_upper_into(out, text);
    return out;
}

// Replaces the contents of out, so a caller can reuse one buffer. The text must not point into
// out, which is cleared before the text is read.
void full_upper_into(std::string& out, std::string_view text) {
    out.clear();
    // Only a starting size, as upper case can be longer: U+0390 takes two bytes and becomes three
    // characters of two bytes each.
    out.reserve(text.size());
    for_each_char(text, [&](char32_t c) {
        // ASCII letters are mapped directly, without the table search in append_upper.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
            return;
        }
        append_upper(out, c);
    });
}

std::string full_lower(std::string_view text) {
    std::string out;
    full_lower_into(out, text);
    return out;
}

// Picks the cheapest of three ways: a byte loop for pure ASCII, a streaming pass for other text,
// and a fully decoded pass when a capital sigma is present. As in full_upper_into, out is
// overwritten and must not back the text.
void full_lower_into(std::string& out, std::string_view text) {
    out.clear();
    out.reserve(text.size());
    bool needs_context = false;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) needs_context = true;
    if (!needs_context) {
        for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        return;
    }
    auto lower_one = [&](char32_t c) {
        if (c == 0x0130) {
            encode_one(out, 0x0069);
            encode_one(out, 0x0307);
        } else if (c >= kEscapeBase && c <= kEscapeBase + 0x7F) {
            encode_one(out, c);
        } else {
            encode_one(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    };
    // Only a capital sigma needs its neighbours; without one the text is mapped as it is read.
    if (text.find("\xCE\xA3") == std::string_view::npos) {
        for_each_char(text, lower_one);
        return;
    }
    // The final-sigma test looks both backwards and forwards, so it needs the characters in an
    // indexable form.
    const std::vector<char32_t> chars = string_to_chars(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Neighbours are read from the undisturbed input, not from the lowered output. In a word
        // spelled sigma, alpha, sigma, the first has no cased letter before it and becomes U+03C3,
        // while the last becomes U+03C2.
        if (chars[i] == 0x03A3)
            encode_one(out, is_final_sigma(chars, i) ? 0x03C2 : 0x03C3);
        else
            lower_one(chars[i]);
    }
}

// Zero-width space U+200B lies just past the 0x2000..0x200A range and does not count, nor do the
// escape values of ill-formed bytes.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The result is a view into the same bytes, so it lives only as long as they do. With space_only
// set, just U+0020 is removed; otherwise everything is_white_space accepts.
std::string_view trim_text(std::string_view text, bool front, bool back, bool space_only) noexcept {
    auto trimmed = [&](char32_t c) { return space_only ? c == 0x20 : is_white_space(c); };
    if (front) {
        std::size_t i = 0;
        while (i < text.size()) {
            char32_t cp = 0;
            const std::size_t len = decode_one(text, i, cp);
            // An ill-formed byte ends the trimming and stays in the text.
            if (len == 0 || !trimmed(cp)) break;
            i += len;
        }
        text.remove_prefix(i);
    }
    if (back) {
        while (!text.empty()) {
            // Steps back over continuation bytes to the likely start of the last character,
            // looking at no more than four bytes, the longest UTF-8 sequence.
            std::size_t start = text.size() - 1;
            while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u)
                --start;
            char32_t cp = 0;
            const std::size_t len = decode_one(text, start, cp);
            // The decoded character must reach exactly to the end of the text. For a final E3 80
            // 80 the start is E3 and the length 3, so U+3000 is removed; for 'a' followed by a
            // stray 80 the length is 1 instead of 2, and trimming stops.
            if (len != text.size() - start || !trimmed(cp)) break;
            text.remove_suffix(len);
        }
    }
    return text;
}

// Unlike the case functions, this has no escape for ill-formed bytes: utf8proc rejects such text
// and the result is nullopt.
std::optional<std::string> normalize_text(std::string_view text, NormalForm form) {
    int options = UTF8PROC_STABLE;
    switch (form) {
        case NormalForm::NFC: options |= UTF8PROC_COMPOSE; break;
        case NormalForm::NFD: options |= UTF8PROC_DECOMPOSE; break;
        case NormalForm::NFKC: options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT; break;
        case NormalForm::NFKD: options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT; break;
    }
    utf8proc_uint8_t* result = nullptr;
    // The length is passed and no null-termination option is set, so zero bytes inside the text
    // are processed like other characters.
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &result, static_cast<utf8proc_option_t>(options));
    // On an error utf8proc_map leaves no buffer behind, so there is nothing to free on this path.
    if (n < 0) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(result), static_cast<std::size_t>(n));
    // utf8proc allocates the buffer with malloc and hands it to the caller, so it is released with
    // free once copied.
    std::free(result);
    return out;
}

}  // namespace pelmanor
