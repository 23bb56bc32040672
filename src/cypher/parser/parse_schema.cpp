// Index and constraint commands: CREATE / DROP of range, text, point, full-text, vector and relationship
// indexes and of constraints, with generated names, OPTIONS and IF [NOT] EXISTS.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

#include "cypher/parser/parse_util.h"
#include "cypher/parser/parser.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

using S = Statement;

bool schema_word_at(const Parser& p, std::size_t ahead, std::string_view word) {
    return token_is_word(p.peek_token(ahead), word);
}

// A name, or $p carried as the parameter marker followed by p.
CypherResult<std::string> expect_name_or_param(Parser& p) {
    // The returned string alone tells a parameter from a written name, through its prefix, so
    // callers can store both in the same field.
    if (p.check(TokenKind::Parameter)) {
        std::string name = std::string(kSchemaParamPrefix) + p.token().text;
        p.advance();
        return name;
    }
    return p.expect_name();
}

// IF NOT EXISTS at the cursor: consumed and reported.
CypherResult<bool> parse_if_not_exists(Parser& p) {
    // Once IF is consumed the other two words are required: IF without NOT EXISTS is an error, not
    // a false result.
    if (!p.is_word("IF")) return false;
    p.advance();
    PELMANOR_CHECK(p.expect(TokenKind::Not));
    PELMANOR_CHECK(p.expect(TokenKind::Exists));
    return true;
}

// The DROP counterpart of parse_if_not_exists. It takes no NOT, so DROP INDEX a IF NOT EXISTS
// fails at NOT.
CypherResult<bool> parse_if_exists(Parser& p) {
    if (!p.is_word("IF")) return false;
    p.advance();
    PELMANOR_CHECK(p.expect(TokenKind::Exists));
    return true;
}

// The target of FOR (...): a node label, or a relationship type when `relationship` is set.
struct Target {
    std::string name;
    bool relationship = false;
};

// After FOR "(": "v:L)" for a node, or ")-[r:T]-()" (either direction) for a relationship.
CypherResult<Target> parse_target(Parser& p) {
    // The caller has already consumed the "(", so a ")" here can only close the empty node that
    // starts a relationship pattern.
    if (p.check(TokenKind::RParen)) {
        p.advance();
        // Both arrowheads are optional and neither is recorded, so ()-[r:T]->() and ()<-[r:T]-()
        // give the same Target.
        p.accept(TokenKind::Lt);
        PELMANOR_CHECK(p.expect(TokenKind::Minus));
        PELMANOR_CHECK(p.expect(TokenKind::LBracket));
        // The variable is required, but its name is not kept; the Target holds just the type.
        PELMANOR_CHECK(p.expect_name());
        PELMANOR_CHECK(p.expect(TokenKind::Colon));
        PELMANOR_TRY(type, p.expect_name());
        PELMANOR_CHECK(p.expect(TokenKind::RBracket));
        PELMANOR_CHECK(p.expect(TokenKind::Minus));
        p.accept(TokenKind::Gt);
        PELMANOR_CHECK(p.expect(TokenKind::LParen));
        PELMANOR_CHECK(p.expect(TokenKind::RParen));
        return Target{std::move(type), true};
    }
    PELMANOR_CHECK(p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::Colon));
    PELMANOR_TRY(label, p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::RParen));
    return Target{std::move(label), false};
}

// v.p pairs separated by commas up to `close` (consumed); the property names in order.
CypherResult<std::vector<std::string>> parse_property_pairs(Parser& p, TokenKind close) {
    // A pair is read before the first comma test, so a successful result has at least one name.
    // Callers rely on this when they use props.front() unchecked. `(n.a, n.b)` gives a, b.
    std::vector<std::string> props;
    while (true) {
        PELMANOR_CHECK(p.expect_name());
        PELMANOR_CHECK(p.expect(TokenKind::Dot));
        PELMANOR_TRY(prop, p.expect_name());
        props.push_back(std::move(prop));
        if (!p.accept(TokenKind::Comma)) break;
    }
    PELMANOR_CHECK(p.expect(close));
    return props;
}

// ON (v.p, ...)
CypherResult<std::vector<std::string>> parse_on_properties(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::On));
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    return parse_property_pairs(p, TokenKind::RParen);
}

// Reads the same list as a composite index and refuses more than one entry afterwards; front() is
// valid because the list is not empty on success.
CypherResult<std::string> parse_single_property(Parser& p) {
    PELMANOR_TRY(props, parse_on_properties(p));
    if (props.size() > 1) return p.fail("composite properties are not supported for this index type");
    return std::move(props.front());
}

// A brace- or bracket-balanced value, or one token; never fails (the end of the input stops it).
void skip_option_value(Parser& p) {
    // Any value that opens neither a map nor a list is taken to be a single token, such as a
    // number or a string.
    if (!p.check(TokenKind::LBrace) && !p.check(TokenKind::LBracket)) {
        p.advance();
        return;
    }
    // Braces and brackets share one counter. For `{a: [1, 2]}` it goes 1, 2, 1, 0, and the return
    // leaves the cursor just after the last brace. The first token is an opener, so the counter is
    // at least 1 before a closer can lower it and the unsigned value does not wrap.
    std::size_t depth = 0;
    while (!p.check(TokenKind::Eof)) {
        TokenKind k = p.token().kind;
        p.advance();
        if (k == TokenKind::LBrace || k == TokenKind::LBracket) {
            ++depth;
        } else if ((k == TokenKind::RBrace || k == TokenKind::RBracket) && --depth == 0) {
            return;
        }
    }
}

// The options are read past without being checked or stored, so the statement is the same with or
// without them.
void skip_options(Parser& p) {
    if (!p.is_word("OPTIONS")) return;
    p.advance();
    skip_option_value(p);
}

// Accepts a quoted key as one string, or an unquoted one in dotted parts that are joined again.
// 'vector.dimensions' in quotes and vector.dimensions without them therefore give the same key,
// and the option readers need to compare one form only.
CypherResult<std::string> parse_option_key(Parser& p) {
    if (p.check(TokenKind::StringLit)) {
        std::string key = p.token().text;
        p.advance();
        return key;
    }
    if (p.check(TokenKind::Ident)) {
        std::string key = p.token().text;
        p.advance();
        while (p.accept(TokenKind::Dot)) {
            PELMANOR_TRY(part, p.expect_name());
            key += '.';
            key += part;
        }
        return key;
    }
    return p.fail(fmt::format("expected option key, found {}", token_display(p.token())));
}

// Entries of a { key: value, ... } map up to "}" (consumed); `entry` reads each value.
template <typename F>
CypherResult<void> parse_option_map(Parser& p, F&& entry) {
    PELMANOR_CHECK(p.expect(TokenKind::LBrace));
    // The test for the end of the input stops the loop on an unclosed map; the expect below then
    // reports the missing brace.
    while (!p.check(TokenKind::RBrace) && !p.check(TokenKind::Eof)) {
        PELMANOR_TRY(key, parse_option_key(p));
        PELMANOR_CHECK(p.expect(TokenKind::Colon));
        // `entry` is called with the cursor on the value and has to consume all of it, because the
        // next round expects a comma, a key or the closing brace there.
        PELMANOR_CHECK(entry(key));
        // The comma is accepted but not required, so `{a: 1 b: 2}` and a trailing comma both
        // parse.
        p.accept(TokenKind::Comma);
    }
    return p.expect(TokenKind::RBrace);
}

// OPTIONS { indexConfig: { ... }, other: skipped }: `config` reads the indexConfig map.
template <typename F>
CypherResult<void> parse_index_options(Parser& p, F&& config) {
    // Without OPTIONS nothing is consumed and `config` is not called, so the index keeps the
    // defaults of its fields.
    if (!p.is_word("OPTIONS")) return {};
    p.advance();
    return parse_option_map(p, [&](const std::string& key) -> CypherResult<void> {
        // `config` starts on the "{" of the nested map and must read through its closing brace.
        // Other keys are skipped without an error.
        if (ascii_iequals(key, "indexConfig")) return config();
        skip_option_value(p);
        return {};
    });
}

// Reads the indexConfig map into `idx`. A known key with a value of the wrong kind is an error,
// while an unknown key is skipped. The known values are single tokens, which the shared advance at
// the end consumes.
CypherResult<void> parse_vector_options(Parser& p, S::CreateVectorIndex& idx) {
    return parse_option_map(p, [&](const std::string& key) -> CypherResult<void> {
        // A reference to the current token, so each branch has to finish with it before the cursor
        // moves.
        const Token& v = p.token();
        if (ascii_iequals(key, "vector.dimensions")) {
            // Zero is refused too, and the lower bound of 1 means the cast to unsigned below
            // cannot change the value.
            if (v.kind != TokenKind::Integer || v.int_value < 1) {
                return p.fail(
                    fmt::format("vector.dimensions must be a positive integer, found {}", token_display(v)));
            }
            idx.dimensions = static_cast<std::uint64_t>(v.int_value);
        } else if (ascii_iequals(key, "vector.similarity_function")) {
            if (v.kind != TokenKind::StringLit) {
                return p.fail(
                    fmt::format("vector.similarity_function must be a string, found {}", token_display(v)));
            }
            idx.similarity = v.text;
        } else if (ascii_iequals(key, "vector.quantization.enabled")) {
            // Accepts a boolean or a string. Of the strings, "true" in any letter case turns
            // quantization on and every other one turns it off: 'TRUE' gives true, 'yes' gives
            // false.
            if (v.kind == TokenKind::True || v.kind == TokenKind::False) {
                idx.quantization = v.kind == TokenKind::True;
            } else if (v.kind == TokenKind::StringLit) {
                idx.quantization = ascii_iequals(v.text, "true");
            } else {
                return p.fail(
                    fmt::format("vector.quantization.enabled must be a boolean, found {}", token_display(v)));
            }
        } else {
            // skip_option_value moves the cursor past the value itself, so this branch returns
            // early; the shared advance below would swallow one more token.
            skip_option_value(p);
            return {};
        }
        p.advance();
        return {};
    });
}

// The name (or parameter) of a named command and its IF NOT EXISTS.
struct Head {
    std::string name;
    bool if_not_exists = false;
};

// name [IF NOT EXISTS] FOR (, leaving the cursor inside the parenthesis.
CypherResult<Head> parse_named_head(Parser& p) {
    PELMANOR_TRY(name, expect_name_or_param(p));
    PELMANOR_TRY(if_not_exists, parse_if_not_exists(p));
    PELMANOR_CHECK(p.expect(TokenKind::For));
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    return Head{std::move(name), if_not_exists};
}

// CREATE [RANGE] INDEX [name] [IF NOT EXISTS] FOR pattern ON (v.p, ...), after INDEX.
CypherResult<S::Node> parse_create_index_for(Parser& p) {
    std::optional<std::string> name;
    // The name is optional in this form, and FOR at the cursor is the sign that it was left out.
    if (!p.check(TokenKind::For)) {
        PELMANOR_TRY(n, expect_name_or_param(p));
        name = std::move(n);
    }
    PELMANOR_TRY(if_not_exists, parse_if_not_exists(p));
    PELMANOR_CHECK(p.expect(TokenKind::For));
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    PELMANOR_TRY(target, parse_target(p));
    PELMANOR_TRY(props, parse_on_properties(p));
    // An unnamed index is named after its label or type and every key, so a composite index never takes the
    // name of a single-key index on its first key.
    std::string index_name =
        name ? std::move(*name) : fmt::format("index_{}_{}", target.name, fmt::join(props, "_"));
    // The statement keeps the first key apart from the rest: a, b, c becomes first = a and props =
    // b, c. This has to follow the naming above, which joins the whole list; for label L with keys
    // a and b that gives index_L_a_b.
    std::string first = std::move(props.front());
    props.erase(props.begin());
    // The syntax is the same for nodes and relationships up to this point; the target read by
    // parse_target decides which statement is made.
    if (target.relationship) {
        return S::Node(S::CreateEdgeIndex{std::move(index_name), std::move(target.name), std::move(first),
                                          std::move(props), if_not_exists});
    }
    return S::Node(S::CreateIndex{std::move(index_name), std::move(target.name), std::move(first),
                                  std::move(props), if_not_exists});
}

// CREATE TEXT|POINT INDEX name [IF NOT EXISTS] FOR pattern ON (v.p) [OPTIONS ...], after INDEX.
CypherResult<S::Node> parse_create_single_key_index(Parser& p, bool text) {
    // Serves both TEXT and POINT, whose syntax is the same; `text` picks the statement for a node
    // target.
    PELMANOR_TRY(head, parse_named_head(p));
    // Bound by reference, so the moves below take the name out of `head` instead of copying it.
    auto& [name, if_not_exists] = head;
    PELMANOR_TRY(target, parse_target(p));
    PELMANOR_TRY(prop, parse_single_property(p));
    // For a relationship both kinds become a CreateEdgeIndex with a single key, and `text` plays
    // no part.
    if (target.relationship) {
        return S::Node(
            S::CreateEdgeIndex{std::move(name), std::move(target.name), std::move(prop), {}, if_not_exists});
    }
    skip_options(p);
    if (text)
        return S::Node(
            S::CreateTextIndex{std::move(name), std::move(target.name), std::move(prop), if_not_exists});
    return S::Node(
        S::CreatePointIndex{std::move(name), std::move(target.name), std::move(prop), if_not_exists});
}

// CREATE FULLTEXT INDEX name [IF NOT EXISTS] FOR (v:A|:B) ON EACH [v.p, ...] [OPTIONS ...], after INDEX.
CypherResult<S::Node> parse_create_fulltext_index(Parser& p) {
    // Differs from the other index forms in taking several labels and in listing its keys in
    // brackets, so it reads the node pattern itself instead of calling parse_target.
    S::CreateFulltextIndex idx;
    PELMANOR_TRY(head, parse_named_head(p));
    idx.name = std::move(head.name);
    idx.if_not_exists = head.if_not_exists;
    // The head has consumed "(", so a ")" here starts a relationship pattern. Testing for it first
    // gives this message instead of a complaint about a missing name.
    if (p.check(TokenKind::RParen)) {
        return p.fail(
            "relationship full-text indexes are not supported yet — full-text indexes are node-only");
    }
    PELMANOR_CHECK(p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::Colon));
    PELMANOR_TRY(first, p.expect_name());
    idx.labels.push_back(std::move(first));
    while (p.accept(TokenKind::Pipe)) {
        // The colon after a pipe is optional: (n:A|B) and (n:A|:B) both give labels A, B.
        p.accept(TokenKind::Colon);
        PELMANOR_TRY(label, p.expect_name());
        idx.labels.push_back(std::move(label));
    }
    PELMANOR_CHECK(p.expect(TokenKind::RParen));
    PELMANOR_CHECK(p.expect(TokenKind::On));
    if (p.is_word("EACH")) p.advance();
    PELMANOR_CHECK(p.expect(TokenKind::LBracket));
    PELMANOR_TRY(props, parse_property_pairs(p, TokenKind::RBracket));
    idx.properties = std::move(props);
    // Two maps are nested here: parse_index_options finds indexConfig in the outer one, and the
    // inner call reads the keys within it.
    PELMANOR_CHECK(parse_index_options(p, [&]() {
        return parse_option_map(p, [&](const std::string& key) -> CypherResult<void> {
            // An analyzer that is not a string falls to the other branch and is skipped without an
            // error, leaving idx.analyzer unset by this statement.
            if (ascii_iequals(key, "fulltext.analyzer") && p.check(TokenKind::StringLit)) {
                idx.analyzer = p.token().text;
                p.advance();
            } else {
                skip_option_value(p);
            }
            return {};
        });
    }));
    return S::Node(std::move(idx));
}

// CREATE VECTOR INDEX name [IF NOT EXISTS] FOR (v:L) ON [(]v.p[)] [OPTIONS ...], after INDEX.
CypherResult<S::Node> parse_create_vector_index(Parser& p) {
    // Covers one label and one property. Relationship patterns and label unions are tested for
    // separately, so that they get their own messages.
    S::CreateVectorIndex idx;
    PELMANOR_TRY(head, parse_named_head(p));
    idx.name = std::move(head.name);
    idx.if_not_exists = head.if_not_exists;
    if (p.check(TokenKind::RParen)) {
        return p.fail("relationship vector indexes are not supported yet — vector indexes are node-only");
    }
    PELMANOR_CHECK(p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::Colon));
    PELMANOR_TRY(label, p.expect_name());
    idx.label = std::move(label);
    // Has to come before the expect for ")", which would otherwise reject the pipe with a general
    // error.
    if (p.check(TokenKind::Pipe)) {
        return p.fail("multi-label vector indexes are not supported yet — create one index per label");
    }
    PELMANOR_CHECK(p.expect(TokenKind::RParen));
    PELMANOR_CHECK(p.expect(TokenKind::On));
    // The parentheses are optional, but an opened one must be closed. A second property fails
    // there, since a comma is not the expected ")".
    bool paren = p.accept(TokenKind::LParen);
    PELMANOR_CHECK(p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::Dot));
    PELMANOR_TRY(prop, p.expect_name());
    idx.property = std::move(prop);
    if (paren) PELMANOR_CHECK(p.expect(TokenKind::RParen));
    PELMANOR_CHECK(parse_index_options(p, [&]() { return parse_vector_options(p, idx); }));
    return S::Node(std::move(idx));
}

// CREATE EDGE INDEX ON :T[(p)], after INDEX.
CypherResult<S::Node> parse_create_edge_index(Parser& p) {
    // This form has no place for a name or IF NOT EXISTS, so the name is generated and the flag is
    // false. `ON :T(p)` gives eidx_T_p, and `ON :T` gives eidx_T with no property.
    PELMANOR_CHECK(p.expect(TokenKind::On));
    PELMANOR_CHECK(p.expect(TokenKind::Colon));
    PELMANOR_TRY(type, p.expect_name());
    if (p.accept(TokenKind::LParen)) {
        PELMANOR_TRY(prop, p.expect_name());
        PELMANOR_CHECK(p.expect(TokenKind::RParen));
        // Built in its own statement ahead of the moves, which would leave `type` and `prop`
        // without their text.
        std::string name = fmt::format("eidx_{}_{}", type, prop);
        return S::Node(S::CreateEdgeIndex{std::move(name), std::move(type), std::move(prop), {}, false});
    }
    std::string name = fmt::format("eidx_{}", type);
    return S::Node(S::CreateEdgeIndex{std::move(name), std::move(type), std::nullopt, {}, false});
}

// The canonical name of a property type written after IS ::, or nothing.
std::optional<std::string_view> canonical_property_type(std::string_view words) {
    // Rows are compared exactly, so the left side has to be in upper case with single spaces, the
    // form parse_constraint_type builds. INT gives INTEGER and VECTOR gives LIST. The array size
    // is written out, so a new row needs it raised as well.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kNames = {{
        {"STRING", "STRING"},
        {"INT", "INTEGER"},
        {"INTEGER", "INTEGER"},
        {"FLOAT", "FLOAT"},
        {"BOOL", "BOOLEAN"},
        {"BOOLEAN", "BOOLEAN"},
        {"POINT", "POINT"},
        {"DATE", "DATE"},
        {"LOCAL TIME", "LOCAL TIME"},
        {"ZONED TIME", "ZONED TIME"},
        {"LOCAL DATETIME", "LOCAL DATETIME"},
        {"ZONED DATETIME", "ZONED DATETIME"},
        {"DURATION", "DURATION"},
        {"LIST", "LIST"},
        {"VECTOR", "LIST"},
    }};
    // The views returned point at string literals, so they stay valid after the call.
    for (const auto& [written, canonical] : kNames)
        if (written == words) return canonical;
    return std::nullopt;
}

// Skips tokens up to `close` or the end, then expects `close`.
CypherResult<void> skip_to(Parser& p, TokenKind close) {
    while (!p.check(close) && !p.check(TokenKind::Eof)) p.advance();
    // If the loop stopped at the end of the input, this is where the missing `close` becomes an
    // error.
    return p.expect(close);
}

// The type after IS :: of a constraint: "TYPE <canonical name>".
CypherResult<std::string> parse_constraint_type(Parser& p) {
    std::string words;
    // Joins up to four identifiers with single spaces in upper case, so `zoned datetime` becomes
    // "ZONED DATETIME". A token of another kind, such as "<", "(" or "|", ends the name.
    for (int n = 0; n < 4 && p.check(TokenKind::Ident); ++n) {
        if (!words.empty()) words.push_back(' ');
        words += unicode_upper(p.token().text);
        p.advance();
    }
    if (words.empty()) return p.fail("expected a type name after `IS ::`");
    // Type arguments are read past and not kept: LIST<STRING> ends up as "TYPE LIST".
    if (p.accept(TokenKind::Lt)) PELMANOR_CHECK(skip_to(p, TokenKind::Gt));
    if (p.accept(TokenKind::LParen)) PELMANOR_CHECK(skip_to(p, TokenKind::RParen));
    // Each union member must be NULL, and it leaves no trace in the result, so INT | NULL and INT
    // both give "TYPE INTEGER".
    while (p.accept(TokenKind::Pipe)) {
        if (!p.check(TokenKind::Null) && !p.is_word("NULL")) {
            return p.fail("only `| NULL` is supported in IS :: type unions");
        }
        p.advance();
    }
    // The lookup waits until the arguments and the union have been read, so an error in those is
    // reported before an unknown type name.
    auto canonical = canonical_property_type(words);
    if (!canonical) {
        return cypher_fail(
            CypherError::syntax(fmt::format("unknown property type `{}` in IS :: constraint", words), 0));
    }
    return fmt::format("TYPE {}", *canonical);
}

// The constraint kind after IS.
CypherResult<std::string> parse_constraint_kind(Parser& p) {
    // parse_create_constraint compares these strings with "UNIQUE" and "NODE KEY", so their
    // spelling has to change in both places together.
    if (p.accept(TokenKind::Unique)) return std::string("UNIQUE");
    if (p.is_word("KEY")) {
        p.advance();
        return std::string("NODE KEY");
    }
    // KEY, NODE KEY and RELATIONSHIP KEY all give "NODE KEY"; whether the constraint is on a
    // relationship is told by is_relationship, which comes from the pattern.
    if (p.is_word("NODE") || p.is_word("RELATIONSHIP")) {
        p.advance();
        if (!p.is_word("KEY")) return p.fail("expected KEY after NODE/RELATIONSHIP in constraint");
        p.advance();
        return std::string("NODE KEY");
    }
    if (p.accept(TokenKind::Not)) {
        PELMANOR_CHECK(p.expect(TokenKind::Null));
        return std::string("NOT NULL");
    }
    if (p.accept(TokenKind::DoubleColon)) return parse_constraint_type(p);
    return p.fail("expected UNIQUE, NOT NULL, or :: <TYPE> after IS");
}

// CREATE CONSTRAINT name [IF NOT EXISTS] FOR pattern REQUIRE props IS kind, after CONSTRAINT.
CypherResult<S::Node> parse_create_constraint(Parser& p) {
    S::CreateConstraint c;
    PELMANOR_TRY(head, parse_named_head(p));
    c.name = std::move(head.name);
    c.if_not_exists = head.if_not_exists;
    PELMANOR_TRY(target, parse_target(p));
    c.label_or_type = std::move(target.name);
    c.is_relationship = target.relationship;
    PELMANOR_CHECK(p.expect(TokenKind::Require));
    std::vector<std::string> props;
    // Takes a list in parentheses or one bare v.p. Either way `props` has at least one entry,
    // which the front() below depends on.
    if (p.accept(TokenKind::LParen)) {
        PELMANOR_TRY(list, parse_property_pairs(p, TokenKind::RParen));
        props = std::move(list);
    } else {
        PELMANOR_CHECK(p.expect_name());
        PELMANOR_CHECK(p.expect(TokenKind::Dot));
        PELMANOR_TRY(prop, p.expect_name());
        props.push_back(std::move(prop));
    }
    // Same split as for an index: (n.a, n.b) gives property a and more_properties b.
    c.property = std::move(props.front());
    props.erase(props.begin());
    c.more_properties = std::move(props);
    PELMANOR_CHECK(p.expect(TokenKind::Is));
    PELMANOR_TRY(kind, parse_constraint_kind(p));
    c.constraint_kind = std::move(kind);
    // Can be tested only now, because the kind is written after the properties. (n.a, n.b) IS
    // UNIQUE passes, while (n.a, n.b) IS NOT NULL fails.
    if (!c.more_properties.empty() && c.constraint_kind != "UNIQUE" && c.constraint_kind != "NODE KEY") {
        return p.fail("composite constraints support only IS UNIQUE and IS [NODE|RELATIONSHIP] KEY");
    }
    return S::Node(std::move(c));
}

// Relies on schema_command_follows having matched the opening tokens, so CREATE, the type word and
// INDEX are stepped over without being checked again.
CypherResult<S::Node> parse_create_command(Parser& p) {
    p.advance();  // CREATE
    if (p.check(TokenKind::Constraint)) {
        p.advance();
        return parse_create_constraint(p);
    }
    if (p.check(TokenKind::Index)) {
        p.advance();
        // ON straight after INDEX marks the short form, which has one label, one key and a
        // generated name. `ON :L(p)` gives idx_L_p, whereas the unnamed FOR form gives index_L_p.
        if (p.accept(TokenKind::On)) {
            PELMANOR_CHECK(p.expect(TokenKind::Colon));
            PELMANOR_TRY(label, p.expect_name());
            PELMANOR_CHECK(p.expect(TokenKind::LParen));
            PELMANOR_TRY(prop, p.expect_name());
            PELMANOR_CHECK(p.expect(TokenKind::RParen));
            std::string name = fmt::format("idx_{}_{}", label, prop);
            return S::Node(S::CreateIndex{std::move(name), std::move(label), std::move(prop), {}, false});
        }
        return parse_create_index_for(p);
    }
    // CREATE <word> INDEX
    std::string word = ascii_upper(p.token().text);
    // `word` was copied before this, since the cursor now leaves the type word for the branches
    // below, each of which starts after INDEX.
    p.advance();
    p.advance();  // INDEX
    if (word == "EDGE") return parse_create_edge_index(p);
    if (word == "VECTOR") return parse_create_vector_index(p);
    if (word == "TEXT") return parse_create_single_key_index(p, true);
    if (word == "POINT") return parse_create_single_key_index(p, false);
    if (word == "FULLTEXT") return parse_create_fulltext_index(p);
    if (word == "RANGE") return parse_create_index_for(p);
    // Of the words typed_index_word accepts, only LOOKUP has no branch above. A word added there
    // needs a branch here, or it would get this message.
    return p.fail(
        "LOOKUP INDEX is not required — Pelmanor indexes labels and relationship types automatically");
}

// Like parse_create_command, this steps over tokens that schema_command_follows has matched.
CypherResult<S::Node> parse_drop_command(Parser& p) {
    p.advance();  // DROP
    if (p.is_word("EDGE")) {
        p.advance();
        p.advance();  // INDEX
        // The EDGE form takes a plain name; it reads neither a parameter nor IF EXISTS.
        PELMANOR_TRY(name, p.expect_name());
        return S::Node(S::DropEdgeIndex{std::move(name)});
    }
    // Must be noted before the cursor moves: INDEX and CONSTRAINT share the rest of the syntax,
    // and this flag alone selects the statement below.
    bool index = p.check(TokenKind::Index);
    p.advance();  // INDEX or CONSTRAINT
    PELMANOR_TRY(name, expect_name_or_param(p));
    PELMANOR_TRY(if_exists, parse_if_exists(p));
    if (index) return S::Node(S::DropIndex{std::move(name), if_exists});
    return S::Node(S::DropConstraint{std::move(name), if_exists});
}

// The words that may stand between CREATE and INDEX. parse_create_command handles the same set and
// must be kept in step with it.
bool typed_index_word(const Token& t) {
    for (std::string_view w : {"EDGE", "VECTOR", "TEXT", "RANGE", "POINT", "LOOKUP", "FULLTEXT"})
        if (token_is_word(t, w)) return true;
    return false;
}

}  // namespace

// Looks ahead without consuming anything, so a false result leaves the cursor in place for another
// parser. A type word counts only when INDEX follows it: CREATE TEXT INDEX matches, while a CREATE
// followed by a pattern such as (n) does not.
bool schema_command_follows(const Parser& p) {
    if (p.check(TokenKind::Create)) {
        TokenKind next = p.peek(1);
        if (next == TokenKind::Index || next == TokenKind::Constraint) return true;
        return typed_index_word(p.peek_token(1)) && p.peek(2) == TokenKind::Index;
    }
    if (p.check(TokenKind::Drop)) {
        TokenKind next = p.peek(1);
        if (next == TokenKind::Index || next == TokenKind::Constraint) return true;
        // EDGE is the one type word taken after DROP, so DROP TEXT INDEX gives false here.
        return schema_word_at(p, 1, "EDGE") && p.peek(2) == TokenKind::Index;
    }
    return false;
}

// Call it only after schema_command_follows has returned true. Anything not starting with CREATE
// is treated as DROP, and both branches skip their opening tokens unchecked.
CypherResult<Statement::Node> parse_schema_command(Parser& p) {
    return p.check(TokenKind::Create) ? parse_create_command(p) : parse_drop_command(p);
}

}  // namespace pelmanor
