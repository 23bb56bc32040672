// Random mutations of GQL programs through the lexer, the parser and the lowering: every input ends in
// tokens, a program and one statement, or in errors whose spans lie inside the text; nothing crashes or
// hangs. The run is short and
// fixed-seed here; GQL_FUZZ_SEED and GQL_FUZZ_ROUNDS set a longer run.

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gql/lexer.h"
#include "gql/lowering/lower.h"
#include "gql/parser.h"

using namespace pelmanor::gql;

namespace {

// Feeds GQL texts to the lexer, the parser and the lowering and checks the shape of each outcome,
// not its meaning. The seeds below are checked unchanged first; each round then copies one,
// applies a few random edits, some drawn from kPieces, and passes the result to check. There, an
// error from the lexer or the parser ends the examination early, since the later stages need their
// output.
const std::vector<std::string> kSeeds = {
    "MATCH (a:Person {name: 'Ann'})-[r:KNOWS*1..3]->(b) WHERE a.age > 30 RETURN a.name AS n ORDER BY n DESC LIMIT 3",
    "MATCH TRAIL p = (x)((u)-[e]->(v) WHERE e.w < 1){1,4}(y) RETURN p NEXT YIELD p AS q RETURN q",
    "INSERT (n:Item {tags: ['a', \"b\"], at: DATE '2024-01-31'}) ; MATCH (n) SET n += {a: 1} REMOVE n:Old",
    "RETURN CASE x WHEN 1 THEN 0x1F ELSE 1.5e3 END, EXISTS { (a)<--(b) }, x IS NOT LABELED A&!B|%",
    "CREATE GRAPH g { NODE P :P { name STRING NOT NULL }, EDGE K :K } ; DROP INDEX i ; USE f(1, (2))",
    "START TRANSACTION READ ONLY WHEN $p THEN CALL db.labels() YIELD label ELSE FINISH END WHEN COMMIT",
    "CALL (a) { MATCH (a)-[:T]-(b) RETURN b } RETURN '\\u{1F600}\\n' || `x``y` /* c */ -- d\n",
    "MATCH (s)((a)-[e]->(b)-[f]->(c)){0,3}-->(z), (q)((x)-->(y)){2,} WHERE size(a) > 0 LET k = 1 RETURN k, z",
    "MATCH ANY 2 WALK (a)((x)-[r:T|U]->(y)){1,3}-->(b) FILTER a.x = 1 RETURN count(*) NEXT YIELD c RETURN c",
};

// Mostly openers without their closers and bare keywords, to unbalance a text. The long number
// exceeds the signed 64-bit maximum of 9223372036854775807, and the escaped bytes are a two-byte
// letter, a three-byte space and a byte that UTF-8 never uses.
const std::vector<std::string> kPieces = {"(", ")", "[", "]", "{", "}", "-", "->", "<-", "'", "\"", "`", "$",
                                          "\\", "/*", "--", "*", "..", ",", ";", "NEXT", "UNION", "RETURN", "MATCH",
                                          "0x", "1e", "9999999999999999999", "\xC3\xA4", "\xE2\x80\x83", "\xFF", "IS",
                                          "NOT", "CASE", "WHEN", "EXISTS", "CALL", "{1,", ":", "|", "&", "!"};

void check(const std::string& text) {
    auto tokens = gql_tokenize(text);
    if (!tokens) {
        ASSERT_FALSE(tokens.error().empty());
        for (const auto& e : tokens.error()) {
            // Equality is allowed because an error at the end of the input, such as an unclosed
            // quote, may point just past the last byte.
            ASSERT_LE(e.span.start, text.size()) << text;
            ASSERT_LE(e.span.end, text.size()) << text;
            ASSERT_EQ(e.kind, ParseErrorKind::Lex);
        }
        return;
    }
    ASSERT_EQ(tokens->back().kind, TokenKind::Eof);
    auto program = parse_gql_program(*tokens, text);
    if (!program) {
        ASSERT_LE(program.error().span.end, text.size()) << text;
        ASSERT_FALSE(program.error().message.empty());
        return;
    }
    Program copy = *program;  // a deep copy of whatever parsed
    ASSERT_EQ(copy.statements.size(), program->statements.size());
    // Lowering starts again from the text, not from the program parsed above. It may still refuse
    // a text that parsed, but then with the "GQL: " prefix and a position within the text.
    auto lowered = lower_gql_program(text);
    if (!lowered) {
        ASSERT_TRUE(lowered.error().message().starts_with("GQL: ")) << text << ": " << lowered.error().message();
        ASSERT_LE(lowered.error().position(), text.size()) << text;
    }
}

TEST(GqlFuzz, MutatedProgramsNeverCrash) {
    const char* seed_env = std::getenv("GQL_FUZZ_SEED");
    const char* rounds_env = std::getenv("GQL_FUZZ_ROUNDS");
    // Without the variable the seed is the constant 64, so a failure can be met again by running
    // the test once more.
    std::mt19937_64 rng(seed_env ? std::strtoull(seed_env, nullptr, 10) : 64);
    const int rounds = rounds_env ? std::atoi(rounds_env) : 20000;
    for (const auto& s : kSeeds) check(s);
    for (int round = 0; round < rounds; ++round) {
        std::string text = kSeeds[rng() % kSeeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // An erase can empty the text. Stopping then keeps the remaining edits from taking a
        // remainder by zero or computing size() - 1 on an empty string.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            // The range includes the end so that inserts can append. Erasing and overwriting need
            // an existing byte and clamp: with 10 bytes, at = 10 becomes 9.
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 4) {
                case 0: text.insert(at, kPieces[rng() % kPieces.size()]); break;
                case 1: text.erase(std::min(at, text.size() - 1), 1 + rng() % 6); break;
                case 2: text.insert(at, text.substr(rng() % text.size(), rng() % 20)); break;
                // Any byte value may land here, including NUL or one that breaks a multi-byte
                // character.
                default: text[std::min(at, text.size() - 1)] = static_cast<char>(rng() % 256); break;
            }
        }
        check(text);
        // A fatal assertion only leaves check, so the loop has to stop itself at the first failing
        // text.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
