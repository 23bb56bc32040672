// The metaphone encoder.

#include "extended/functions/text_phonetic.h"

#include "cypher/text/unicode_text.h"
#include "extended/functions/word_case.h"

namespace pelmanor {

namespace {

// Tested before each letter. One letter adds at most two characters, so a code can reach 13 before
// the final cut.
constexpr std::size_t kMaxCode = 12;

// The 0 that Letters gives outside the text is not a vowel, so the end of the text behaves like a
// consonant in the rules below.
bool is_vowel(char c) noexcept { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U'; }

// The letters of the upper-cased text that are ASCII A to Z; a position outside them reads as no letter (0).
class Letters {
  public:
    // Spaces, digits and punctuation vanish here, so several words are encoded as one run of
    // letters and neighbours across a gap influence each other.
    explicit Letters(std::string_view text) {
        for (char c : full_upper(text))
            if (c >= 'A' && c <= 'Z') l_.push_back(c);
    }
    std::size_t size() const noexcept { return l_.size(); }
    char at(std::size_t i) const noexcept { return i < l_.size() ? l_[i] : '\0'; }
    // i may be at most size(); only the lower end is guarded.
    char before(std::size_t i) const noexcept { return i == 0 ? '\0' : l_[i - 1]; }

  private:
    std::string l_;
};

}  // namespace

// Reads the letters once, choosing each sound from the letter, the one before and the two after.
// Where a pair makes one sound, the extra ++i uses up its second letter. "phone" gives "FN" and
// "nation" gives "NXN". A text without ASCII letters gives an empty code.
std::string metaphone(std::string_view text) {
    const Letters l(text);
    const std::size_t n = l.size();
    std::string code;
    if (n == 0) return code;
    std::size_t i = 0;
    if (n >= 2) {
        const char a = l.at(0), b = l.at(1);
        // The first letter of these pairs is silent, so coding starts at the second: "knight" and
        // "night" both give "NT".
        if ((a == 'A' && b == 'E') || ((a == 'G' || a == 'K' || a == 'P') && b == 'N') || (a == 'W' && b == 'R')) {
            i = 1;
        } else if (a == 'W' && b == 'H') {
            code = "W";
            i = 2;
        } else if (a == 'X') {
            code = "S";
            i = 1;
        }
    }
    for (; i < n; ++i) {
        if (code.size() >= kMaxCode) break;
        const char c = l.at(i), prev = l.before(i), next = l.at(i + 1), after = l.at(i + 2);
        // A doubled letter is coded once. C is exempt because its two letters can sound different:
        // in "accent" the first gives K and the second, before E, gives S.
        if (c == prev && c != 'C') continue;
        switch (c) {
            case 'A': case 'E': case 'I': case 'O': case 'U':
                // Vowels count only as the very first letter of the text.
                if (i == 0) code.push_back(c);
                break;
            case 'B':
                // A final B after M is silent: "lamb" gives "LM", but "lumber" keeps it as "LMBR".
                if (!(i + 1 == n && prev == 'M')) code.push_back('B');
                break;
            case 'C':
                if (next == 'H') {
                    // CH after S is hard, so "school" gives "SKL".
                    code.push_back(prev == 'S' ? 'K' : 'X');
                    ++i;
                } else if (next == 'I' && after == 'A') {
                    code.push_back('X');
                } else if (next == 'E' || next == 'Y' || next == 'I') {
                    code.push_back('S');
                } else {
                    code.push_back('K');
                }
                break;
            case 'D':
                if (next == 'G' && (after == 'E' || after == 'I' || after == 'Y')) {
                    code.push_back('J');
                    ++i;
                } else {
                    code.push_back('T');
                }
                break;
            case 'F': case 'J': case 'L': case 'M': case 'N': case 'R': code.push_back(c); break;
            case 'G':
                if (next == 'E' || next == 'I' || next == 'Y') {
                    code.push_back('J');
                } else if (next == 'H') {
                    // GH is silent before a consonant, as in "night", and gives K before a vowel
                    // or at the end: "ghost" gives "KST".
                    if (!(i + 2 < n && !is_vowel(after))) code.push_back('K');
                    ++i;
                } else if (next != 'N') {
                    // G before N adds nothing: "sign" gives "SN".
                    code.push_back('K');
                }
                break;
            case 'H':
                if (is_vowel(prev) && !is_vowel(next)) break;
                // The pairs with H normally use up their H themselves. This test matters after a
                // doubled letter, whose second copy is skipped before it can take the H, as in
                // "Matthew", which gives "MT".
                if (prev == 'C' || prev == 'G' || prev == 'P' || prev == 'S' || prev == 'T') break;
                code.push_back('H');
                break;
            case 'K':
                // The C of CK has already given the K, so "back" gives "BK".
                if (prev != 'C') code.push_back('K');
                break;
            case 'P':
                if (next == 'H') {
                    code.push_back('F');
                    ++i;
                } else {
                    code.push_back('P');
                }
                break;
            case 'Q': code.push_back('K'); break;
            // S and T share their rules except for the pair with H, where SH gives X and TH gives
            // 0. Before IO or IA both give X.
            case 'S':
            case 'T':
                if (next == 'H') {
                    code.push_back(c == 'S' ? 'X' : '0');
                    ++i;
                } else if (next == 'I' && (after == 'O' || after == 'A')) {
                    code.push_back('X');
                } else {
                    code.push_back(c);
                }
                break;
            case 'V': code.push_back('F'); break;
            case 'W': case 'Y':
                // W and Y are coded only before a vowel, so "yellow" gives "YL" without its final
                // W.
                if (is_vowel(next)) code.push_back(c);
                break;
            case 'X': code.append("KS"); break;
            case 'Z': code.push_back('S'); break;
            default: break;
        }
    }
    // Needed when an X adds "KS" to a code that already has 11 characters.
    if (code.size() > kMaxCode) code.resize(kMaxCode);
    return code;
}

CypherResult<Value> apoc_text_phonetic(ApocArgs args, int) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    return Value::string(metaphone(**text));
}

}  // namespace pelmanor
