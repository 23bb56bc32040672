// The full-text query language: whitespace-separated words and quoted phrases, each optionally marked
// required ('+') or excluded ('-'); a word ending in '*' is a prefix and a word with '~' and an optional
// distance is fuzzy.
#include <algorithm>
#include <charconv>

#include "core/graph/fulltext/fulltext_index.h"

namespace pelmanor {

namespace {

// A fuzzy word's distance: the text after its last '~' must be empty or an unsigned 32-bit decimal number,
// optionally led by one '+'. Empty means 2; larger numbers are capped at 2.
std::optional<std::uint32_t> fuzzy_distance(std::string_view suffix) {
    if (suffix.empty()) return 2;
    // A second sign, as in "++1", still fails, because from_chars takes no plus sign and no minus
    // for an unsigned type.
    if (suffix.front() == '+') suffix.remove_prefix(1);
    if (suffix.empty()) return std::nullopt;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), n);
    // Requiring the parse to reach the end turns down "2x", and a number too large for 32 bits
    // reports an error. The caller then reads the word as plain text.
    if (ec != std::errc() || end != suffix.data() + suffix.size()) return std::nullopt;
    return std::min<std::uint32_t>(n, 2);
}

FulltextClause term_clause(std::string text) {
    FulltextClause c;
    c.kind = FulltextClause::Kind::Term;
    c.text = std::move(text);
    return c;
}

void parse_word(std::string_view word, FulltextAnalyzer analyzer, std::vector<FulltextClause>& out) {
    if (word.empty()) return;
    // The star is tested before the tilde, so "ab~1*" is a prefix made from "ab~1", not a fuzzy
    // word.
    if (word.back() == '*') {
        if (auto prefix = fulltext_normalize_term(analyzer, word.substr(0, word.size() - 1))) {
            FulltextClause c;
            c.kind = FulltextClause::Kind::Prefix;
            c.text = std::move(*prefix);
            out.push_back(std::move(c));
        }
        return;
    }
    // The last tilde counts: "a~b~1" is the text "a~b" at distance 1, while "a~b" has no valid
    // distance and falls through to the analyzer below.
    if (const auto tilde = word.rfind('~'); tilde != std::string_view::npos) {
        if (const auto distance = fuzzy_distance(word.substr(tilde + 1))) {
            auto term = fulltext_normalize_term(analyzer, word.substr(0, tilde));
            if (!term) return;
            if (*distance == 0) {
                out.push_back(term_clause(std::move(*term)));
                return;
            }
            FulltextClause c;
            c.kind = FulltextClause::Kind::Fuzzy;
            c.text = std::move(*term);
            c.distance = *distance;
            out.push_back(std::move(c));
            return;
        }
    }
    // The analyzer may split one word into several tokens; each becomes its own clause in the same
    // list, so all of them share the word's sign.
    for (FulltextToken& t : fulltext_analyze(analyzer, word)) out.push_back(term_clause(std::move(t.text)));
}

void parse_phrase(std::string_view phrase, FulltextAnalyzer analyzer, std::vector<FulltextClause>& out) {
    std::vector<FulltextToken> tokens = fulltext_analyze(analyzer, phrase);
    if (tokens.empty()) return;
    // A phrase of one token has no word order to check, so a plain term does.
    if (tokens.size() == 1) {
        out.push_back(term_clause(std::move(tokens.front().text)));
        return;
    }
    FulltextClause c;
    c.kind = FulltextClause::Kind::Phrase;
    c.tokens = std::move(tokens);
    out.push_back(std::move(c));
}

}  // namespace

FulltextQuery parse_fulltext_query(std::string_view query, FulltextAnalyzer analyzer) {
    FulltextQuery q;
    std::size_t i = 0;
    const std::size_t n = query.size();
    while (i < n) {
        const DecodedChar d = decode_utf8_at(query, i);
        if (is_fulltext_space(d.cp)) {
            i += d.len;
            continue;
        }
        std::vector<FulltextClause>* target = &q.should;
        // Only one sign is taken: in "+-a" the word is "-a". A sign followed by a space gives an
        // empty word, which parse_word drops.
        if (query[i] == '-') {
            target = &q.must_not;
            ++i;
        } else if (query[i] == '+') {
            target = &q.must;
            ++i;
        }
        if (i < n && query[i] == '"') {
            const std::size_t close = query.find('"', i + 1);
            // An unclosed quote runs to the end of the query: for "ab with only the opening quote,
            // n is 3 and the phrase is the two characters from index 1.
            const std::size_t end = close == std::string_view::npos ? n : close;
            parse_phrase(query.substr(i + 1, end - i - 1), analyzer, *target);
            i = close == std::string_view::npos ? n : close + 1;
            continue;
        }
        const std::size_t start = i;
        while (i < n) {
            const DecodedChar w = decode_utf8_at(query, i);
            if (is_fulltext_space(w.cp)) break;
            i += w.len;
        }
        parse_word(query.substr(start, i - start), analyzer, *target);
    }
    return q;
}

// Gives the exact distance up to the limit and limit + 1 for everything beyond, so limit must be
// below the largest 32-bit value. Swapped neighbours cost two edits: "ab" and "ba" with limit 1
// give 2.
std::uint32_t bounded_edit_distance(std::u32string_view a, std::u32string_view b, std::uint32_t limit) {
    const std::size_t la = a.size();
    const std::size_t lb = b.size();
    // Each surplus character costs at least one insertion or deletion, so the length difference
    // alone can settle it.
    if ((la > lb ? la - lb : lb - la) > limit) return limit + 1;
    std::vector<std::uint32_t> prev(lb + 1);
    std::vector<std::uint32_t> cur(lb + 1);
    for (std::size_t j = 0; j <= lb; ++j) prev[j] = static_cast<std::uint32_t>(j);
    for (std::size_t i = 1; i <= la; ++i) {
        cur[0] = static_cast<std::uint32_t>(i);
        std::uint32_t row_min = cur[0];
        for (std::size_t j = 1; j <= lb; ++j) {
            const std::uint32_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
            row_min = std::min(row_min, cur[j]);
        }
        // Later rows build on this one and costs never fall, so no later cell can come back under
        // the limit.
        if (row_min > limit) return limit + 1;
        std::swap(prev, cur);
    }
    // After the swap the last finished row is in prev, which is also right for an empty a, where
    // prev still holds the starting row.
    return std::min(prev[lb], limit + 1);
}

}  // namespace pelmanor
