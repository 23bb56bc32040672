// Edit distances and similarity measures of texts.

#include "extended/functions/text_similarity.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cypher/functions/list_routines.h"
#include "cypher/text/unicode_text.h"

namespace pelmanor {

namespace {

// Both views borrow from the arguments and are valid only as long as these are.
struct TwoTexts {
    std::string_view a;
    std::string_view b;
};

// An empty result means that at least one argument is not a String; every caller turns it into
// Null.
std::optional<TwoTexts> two_texts(ApocArgs args) noexcept {
    const auto a = apoc_string_arg(args, 0);
    const auto b = apoc_string_arg(args, 1);
    if (!a || !b) return std::nullopt;
    return TwoTexts{*a, *b};
}

// prev[j] is the cost of turning the first i - 1 characters of a into the first j of b, and next
// is the row for i. For "ab" and "b" the rows are 0 1, then 1 1, then 2 1, so the distance is 1.
std::uint64_t levenshtein_chars(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<std::uint64_t> prev(b.size() + 1), next(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The 0 returned after a stop is a filler and not a distance.
        if (long_work_stopped(b.size() + 1)) return 0;
        next[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            next[j] = std::min({next[j - 1] + 1, prev[j] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
        // After the swap the finished row is in prev, which is why the result is read there. With
        // an empty a the loop never runs and the first row gives the length of b.
        std::swap(prev, next);
    }
    return prev[b.size()];
}

// Pairs equal characters that lie close together, then lowers the score for pairs that are out of
// order. For "abcdef" and "abdcef" all 6 characters pair up and 2 are out of order, so t is 1 and
// the result is (1 + 1 + 5/6) / 3, about 0.944.
double jaro_similarity(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    const std::size_t la = a.size(), lb = b.size();
    if (la == 0) return lb == 0 ? 1.0 : 0.0;
    if (lb == 0) return 0.0;
    const std::size_t half = std::max(la, lb) / 2;
    // The reach of the search on either side: 2 for a longer length of 6. The test for 0 keeps the
    // unsigned subtraction from wrapping when neither text has more than one character.
    const std::size_t w = half == 0 ? 0 : half - 1;
    std::vector<char> matched(lb, 0);
    std::vector<std::size_t> pairs_a;
    for (std::size_t i = 0; i < la; ++i) {
        if (long_work_stopped(2 * w + 1)) return 0.0;
        const std::size_t from = i > w ? i - w : 0;
        const std::size_t to = std::min(lb, i + w + 1);
        for (std::size_t k = from; k < to; ++k) {
            // Takes the first free equal character; the mark keeps one character of b from being
            // paired twice.
            if (matched[k] == 0 && b[k] == a[i]) {
                matched[k] = 1;
                pairs_a.push_back(i);
                break;
            }
        }
    }
    const std::size_t m = pairs_a.size();
    if (m == 0) return 0.0;
    std::size_t differences = 0, n = 0;
    for (std::size_t k = 0; k < lb; ++k) {
        if (matched[k] == 0) continue;
        // pairs_a lists the matched positions of a in rising order and the loop visits those of b
        // in rising order, so the n-th of each are compared. A swapped pair counts twice, hence
        // the factor 0.5 below.
        if (a[pairs_a[n]] != b[k]) ++differences;
        ++n;
    }
    const double md = static_cast<double>(m);
    const double t = 0.5 * static_cast<double>(differences);
    return ((md / static_cast<double>(lb) + md / static_cast<double>(la)) + (md - t) / md) / 3.0;
}

// Lower-casing makes the comparison ignore case. "Night" gives ni, ig, gh, ht; a text that has
// fewer than two characters gives none.
std::vector<std::pair<char32_t, char32_t>> character_bigrams(std::string_view text) {
    const std::vector<char32_t> chars = string_to_chars(full_lower(text));
    std::vector<std::pair<char32_t, char32_t>> out;
    for (std::size_t i = 0; i + 1 < chars.size(); ++i) out.emplace_back(chars[i], chars[i + 1]);
    return out;
}

}  // namespace

// Both texts are decoded first, so "é" against "e" costs 1 although their byte lengths differ.
std::uint64_t levenshtein_distance(std::string_view a, std::string_view b) {
    return levenshtein_chars(string_to_chars(a), string_to_chars(b));
}

CypherResult<Value> apoc_text_levenshteindistance(ApocArgs args, int) {
    const auto t = two_texts(args);
    if (!t) return Value();
    return Value::integer(static_cast<std::int64_t>(levenshtein_distance(t->a, t->b)));
}

CypherResult<Value> apoc_text_levenshteinsimilarity(ApocArgs args, int) {
    const auto t = two_texts(args);
    if (!t) return Value();
    const std::vector<char32_t> a = string_to_chars(t->a), b = string_to_chars(t->b);
    const std::size_t longest = std::max(a.size(), b.size());
    // Two empty texts count as equal; without this the division below would be by 0.
    if (longest == 0) return Value::floating(1.0);
    return Value::floating(1.0 - static_cast<double>(levenshtein_chars(a, b)) / static_cast<double>(longest));
}

CypherResult<Value> apoc_text_hammingdistance(ApocArgs args, int) {
    const auto t = two_texts(args);
    if (!t) return Value();
    const std::vector<char32_t> a = string_to_chars(t->a), b = string_to_chars(t->b);
    const std::size_t shorter = std::min(a.size(), b.size());
    // Characters beyond the shorter text each count as a difference: "abcd" and "abx" give 1 + 1 =
    // 2.
    std::size_t d = std::max(a.size(), b.size()) - shorter;
    for (std::size_t i = 0; i < shorter; ++i) d += a[i] != b[i];
    return Value::integer(static_cast<std::int64_t>(d));
}

CypherResult<Value> apoc_text_jarowinklerdistance(ApocArgs args, int) {
    const auto t = two_texts(args);
    if (!t) return Value();
    const std::vector<char32_t> a = string_to_chars(t->a), b = string_to_chars(t->b);
    const double j = jaro_similarity(a, b);
    // The common prefix counts up to 4 characters, which also keeps l within kScale. For "abcdef"
    // and "abdcef" it is 2, so the similarity rises from 0.944 to 0.956 and the answer is about
    // 0.044. Equal texts give 0.
    std::size_t l = 0;
    while (l < 4 && l < a.size() && l < b.size() && a[l] == b[l]) ++l;
    // The prefix scale of each prefix length, as the repeated sum of 0.1 gives it.
    static constexpr double kScale[] = {0.0, 0.1, 0.2, 0.30000000000000004, 0.4};
    return Value::floating(1.0 - ((1.0 - j) * kScale[l] + j));
}

CypherResult<Value> apoc_text_sorensendicesimilarity(ApocArgs args, int) {
    const auto t = two_texts(args);
    if (!t) return Value();
    const auto a = character_bigrams(t->a), b = character_bigrams(t->b);
    if (a.empty() && b.empty()) return Value::floating(1.0);
    if (a.empty() || b.empty()) return Value::floating(0.0);
    // Each bigram of b can be used once, so repeats count only as often as both texts have them.
    // "aaaa" has three bigrams and "aa" one, which gives 2 * 1 / 4 = 0.5.
    std::vector<char> taken(b.size(), 0);
    std::size_t shared = 0;
    for (const auto& g : a) {
        if (long_work_stopped(b.size())) break;
        for (std::size_t k = 0; k < b.size(); ++k) {
            if (taken[k] == 0 && b[k] == g) {
                taken[k] = 1;
                ++shared;
                break;
            }
        }
    }
    return Value::floating(static_cast<double>(shared) * 2.0 / static_cast<double>(a.size() + b.size()));
}

// The number of edits allowed depends on the length of the first text alone, so the order of the
// arguments matters: "ab" against "abc" allows 0 and is false, while "abc" against "ab" allows 1
// and is true.
CypherResult<Value> apoc_text_fuzzymatch(ApocArgs args, int) {
    const auto t = two_texts(args);
    if (!t) return Value();
    const std::size_t n = count_chars(t->a);
    const std::uint64_t allowed = n < 3 ? 0 : (n < 5 ? 1 : 2);
    return Value::boolean(levenshtein_distance(t->a, t->b) <= allowed);
}

}  // namespace pelmanor
