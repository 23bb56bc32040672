// Randomized semantic analysis: every statement the parser accepts, from generated expressions placed in
// many clause positions and from randomly edited whole statements, either validates or fails with one of
// the known messages, as a Syntax error at position 0, and the same statement always gets the same answer.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cypher/parser/parser.h"
#include "cypher/semantic/validate.h"
#include "cypher_random_util.h"

namespace pelmanor {
namespace {

// Every message semantic analysis can give; placeholders match any text.
const std::vector<std::regex>& known_messages() {
    // The list is built on the first call and kept for the rest of the process, so thousands of
    // checked statements share one set of compiled regexes and the returned reference stays valid.
    static const std::vector<std::regex> forms = [] {
        // Neighbouring string literals with no comma between them join into one pattern, so
        // dropping the comma between two entries would merge two messages into a form that matches
        // neither. Characters special to a regex need a double backslash when meant literally:
        // "RETURN \\* is" reaches the regex as \* and matches a plain star.
        const char* patterns[] = {
            "Variable `.*` not defined",
            "Variable .* not defined",
            "Variable `.*` already declared as (Node|Relationship|Path|LiteralScalar|MapScalar), cannot use as "
            "(Node|Relationship|Path)",
            "Variable `.*` already declared as List, cannot use as Node",
            "All sub queries in an UNION must have the same return column names",
            "Invalid combination of UNION and UNION ALL",
            "Pattern expressions are not allowed in a (WITH|RETURN) clause \\(wrap in exists\\(\\) or use a boolean "
            "context\\)",
            "Pattern expressions are not allowed in a SET clause \\(wrap in exists\\(\\)\\)",
            "Expression in WITH must be aliased \\(use AS\\)",
            "Multiple result columns with the same name are not supported: `.*`",
            "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables",
            "Ambiguous aggregation expression in ORDER BY",
            "In a WITH/RETURN with no aggregation, it is not possible to sort on an aggregation function",
            "(SKIP|LIMIT) must be a non-negative integer( constant)?",
            "RETURN \\* is not allowed when there are no variables in scope",
            "In a RETURN with DISTINCT, ORDER BY expression `.*` is not part of the RETURN projection",
            "Cannot use the same relationship variable `.*` for multiple relationships",
            "USING hint variable `.*` is not labelled `.*` in the pattern",
            "USING hint refers to unbound variable `.*`",
            "Aggregation functions are not allowed in WHERE",
            "Type mismatch: expected Boolean but got (Node|Relationship)",
            "Type mismatch: property access requires a node, relationship, or map",
            "Type mismatch: property access on a path is not allowed",
            "Type mismatch: expected numeric operands but got (BOOLEAN|INTEGER|FLOAT|STRING|LIST|MAP) and "
            "(BOOLEAN|INTEGER|FLOAT|STRING|LIST|MAP)",
            "Type mismatch: expected Boolean but was (Integer|Float|String|List|Map)",
            "Type mismatch: expected Relationship but got Node",
            "Type mismatch: expected String or List but got (Path|pattern predicate)",
            "Type mismatch: expected String, Path, or List but got (Node|Relationship)",
            "Type mismatch: expected Node but got Path",
            "Type mismatch: expected Node, Relationship, or Map but got (BOOLEAN|INTEGER|FLOAT|STRING|LIST)",
            "WHERE and label expressions with \\|, !, % are not allowed inside (CREATE|MERGE) patterns",
            "Relationships must have exactly one type in (CREATE|MERGE)(, got multiple)?",
            "Only directed relationships are supported in CREATE",
            "Variable length relationships cannot be used in (CREATE|MERGE)",
            "Variable `.*` already bound, cannot rebind in (CREATE|MERGE)",
            "Variable `.*` already declared as (Relationship|Path|Scalar), cannot use as Node in CREATE",
            "Variable `.*` already bound, cannot create a standalone node in CREATE",
            "Variable `.*` already bound, cannot rebind with new labels or properties in CREATE",
            "Variable `.*` already bound, cannot use standalone in MERGE",
            "Variable `.*` already bound; cannot add labels in MERGE",
            "DELETE requires a node, relationship, or path expression",
            "Invalid delete of label expression",
            "Can't use aggregate functions inside of aggregate functions\\.",
            "Can't use non-constant expression with an aggregation function",
            "Can't use aggregate functions inside of list comprehensions",
            "Unknown function: .*",
            "IN requires a list on the right side",
            "InvalidAggregation: aggregation functions not allowed in CALL arguments",
            "ProcedureNotFound: .*",
            "InvalidArgumentPassingMode: implicit argument passing not allowed in in-query CALL",
            "YIELD \\* is not allowed in in-query CALL",
            "MissingParameter: missing query parameter `.*`",
            "InvalidNumberOfArguments: expected [0-9]+, got [0-9]+",
            "InvalidArgumentType: expected (STRING|INTEGER|FLOAT|NUMBER) for parameter `.*`",
            "VariableAlreadyBound: `.*`",
            "Unknown procedure output: `.*`",
        };
        std::vector<std::regex> out;
        for (const char* p : patterns) out.emplace_back(p);
        return out;
    }();
    return forms;
}

// The whole message has to fit one form, because regex_match refuses partial matches. "Unknown
// function: foo" fits "Unknown function: .*", but the same text with a prefix in front does not. A
// message with new wording therefore needs its own entry in the list.
bool is_known_message(const std::string& message) {
    for (const std::regex& form : known_messages())
        if (std::regex_match(message, form)) return true;
    return false;
}

// Counts of both outcomes let a test prove that it exercised something: a loop in which no
// statement parsed would otherwise pass without a single check.
struct Tally {
    std::uint64_t accepted = 0;
    std::uint64_t rejected = 0;
};

// Validates a parsed statement twice and checks the answer's form.
void check_statement(const Statement& statement, const std::string& text, Tally& tally) {
    // Both calls take the same const tree, so anything the first call left behind that changes the
    // second answer shows up as a difference.
    auto result = validate_statement(statement);
    auto again = validate_statement(statement);
    // The outcomes must agree before the errors are compared, since the lines below read error()
    // from both results. A failed ASSERT leaves this function but not its caller, so the calling
    // loops have to look at HasFailure() themselves.
    ASSERT_EQ(result.has_value(), again.has_value()) << text;
    if (result) {
        ++tally.accepted;
        return;
    }
    ++tally.rejected;
    EXPECT_EQ(result.error().message(), again.error().message()) << text;
    EXPECT_EQ(result.error().category(), CypherErrorCategory::Syntax) << text;
    EXPECT_EQ(result.error().position(), 0u) << text;
    EXPECT_TRUE(is_known_message(result.error().message())) << text << " -> " << result.error().message();
}

// Query shapes with a hole (written as @) for a generated expression; some bind the generator's variable
// names (a, b, n, x1, _y, Person, count_) as nodes, relationships, paths and values.
const char* const kShapes[] = {
    "RETURN @ AS v",
    "MATCH (a)-[b]->(n) RETURN @ AS v",
    "MATCH p = (n)-[r]->(Person) WHERE @ RETURN n",
    "MATCH (n) WITH n, @ AS v ORDER BY @ RETURN v",
    "UNWIND [1] AS x1 WITH x1, @ AS v WHERE @ RETURN v ORDER BY @ SKIP 1",
    "MATCH (n) RETURN n.x AS k, count(@) AS c ORDER BY @",
    "MATCH (n) RETURN DISTINCT n.x AS k, @ AS c ORDER BY @",
    "MATCH (a) SET a.v = @, a += @",
    "MATCH (n), (a) DELETE @",
    "CALL gds.x(@) YIELD r RETURN r",
    "WITH [1] AS a, {k: 1} AS b RETURN [x IN a WHERE @ | @] AS v, all(y IN b WHERE @) AS w",
    "MATCH (n) RETURN n LIMIT @",
    "UNWIND @ AS a CREATE (a)-[:R {w: @}]->(n)",
    "MATCH (n) FOREACH (b IN @ | SET n.x = b MERGE (m {k: @}))",
    "MATCH (n) CALL { WITH n RETURN @ AS v } RETURN v",
    "WITH 1 AS count_, [2] AS _y MATCH (a)-[:R]->(b) RETURN reduce(s = @, x IN _y | s + @) AS v",
    "MATCH (a) RETURN [(a)-->(b) WHERE @ | @] AS v",
    "RETURN @ AS v UNION RETURN @ AS v",
};

// Each hole makes its own call to the generator, from left to right, so "RETURN @ AS v UNION
// RETURN @ AS v" asks for two expressions rather than using one twice. The loop walks the shape
// and not the output, so text that was put in is not searched for holes again.
std::string fill(const std::string& shape, ExprGenerator& gen, int depth) {
    std::string out;
    for (char c : shape) {
        if (c == '@') out += gen.expr(depth).text;
        else out.push_back(c);
    }
    return out;
}

TEST(SemanticRandom, GeneratedExpressionsInClausesValidateOrFailWithKnownMessages) {
    Tally tally;
    for (std::uint64_t i = 0; i < 6000; ++i) {
        // The seed comes from the round number alone (round 0 uses 3, round 1 uses 6010), so one
        // failing round can be rebuilt without running those before it.
        ExprGenerator gen(i * 6007 + 3);
        // With 18 shapes and depths 0 to 4, which share no common factor, every shape meets every
        // depth once in 90 rounds. If the number of shapes became a multiple of 5, each shape
        // would be stuck at one depth: with 20 shapes, shape 7 would get depth 2 every time.
        std::string text = fill(kShapes[i % std::size(kShapes)], gen, static_cast<int>(i % 5));
        auto statement = parse_query(text);
        if (!statement) continue;  // e.g. a generated label-like name the grammar reads differently
        check_statement(*statement, text, tally);
        // One failing statement ends the loop, which keeps the log to the first case instead of
        // thousands of similar ones.
        if (HasFailure()) break;
    }
    // Statements that did not parse are in neither count, so these floors also fail the test if
    // the shapes or the generator drift away from what the grammar accepts.
    EXPECT_GT(tally.accepted, 500u);
    EXPECT_GT(tally.rejected, 500u);
}

TEST(SemanticRandom, EditedStatementsValidateOrFailWithKnownMessages) {
    static const char* const kFragments[] = {
        "(",  ")",      "[",     "]",   "{",      "}",       "-",     "<",    ">",    ":",   "|",
        ",",  "*",      "'",     "$",   "WITH ",  "RETURN ", "UNION ", "n",   "m",    "r",   " AS x ",
        "1",  "1.5",    "true",  "null", "count(", "sum(",  "rand()", "CREATE ", "MERGE ", "DELETE ",
        ".x", "DISTINCT ", "ORDER BY ", "SKIP ", "LIMIT ", "CALL ", "YIELD ", "WHERE ", "NOT ", " + ", " AND "};
    // One generator runs through all rounds, so the edits of a round depend on the draws made
    // before it. Changing the fragments, the corpus or the loop can change every later statement,
    // and a failing round cannot be replayed from its number alone.
    std::mt19937_64 rng(2718);
    Tally tally;
    for (std::uint64_t i = 0; i < 6000; ++i) {
        // The text is a fresh string for each round because the edit changes it in place; edits do
        // not pile up from one pass over the corpus to the next.
        std::string text = kStatementCorpus[i % std::size(kStatementCorpus)];
        mutate_text(text, rng, kFragments, 4);
        auto statement = parse_query(text);
        // A statement broken by the edits never reaches validation and is not counted.
        if (!statement) continue;
        check_statement(*statement, text, tally);
        if (HasFailure()) break;
    }
    EXPECT_GT(tally.accepted, 100u);
    EXPECT_GT(tally.rejected, 30u);
}

// Builds the nested texts below; a count of zero or less gives an empty string.
std::string repeated(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The deepest trees the parser accepts are validated on a small stack without exhausting it.
TEST(SemanticRandom, DeepTreesValidateOnASmallStack) {
    // Openers and closers must be repeated equally often to stay balanced. Two levels of the list
    // comprehension give "[x IN [[x IN [n] | x]] | x]". The sum has no closers: its depth comes
    // from 990 chained additions.
    std::vector<std::string> texts = {
        "MATCH (n) RETURN " + repeated("1 + ", 990) + "n.x AS v",
        "MATCH (n) RETURN " + repeated("[x IN [", 80) + "n" + repeated("] | x]", 80) + " AS v",
        "MATCH (n) RETURN " + repeated("reduce(s = 0, x IN [", 60) + "1" + repeated("] | s + x)", 60) + " AS v",
        "MATCH (n) RETURN " + repeated("CASE WHEN n.a THEN ", 120) + "1" + repeated(" END", 120) + " AS v",
        repeated("MATCH (n) CALL { WITH n ", 40) + "RETURN n AS m" + repeated(" } RETURN m", 40),
        "MATCH (n) " + repeated("FOREACH (x IN [1] | ", 60) + "SET n.v = x" + repeated(")", 60),
    };
    std::size_t validated = 0;
    for (const std::string& text : texts) {
        auto statement = parse_query(text);
        if (!statement) {
            // Beyond the parser's limits: a syntax error, which is what bounds validation too.
            EXPECT_EQ(statement.error().category(), CypherErrorCategory::Syntax) << text.substr(0, 60);
            continue;
        }
        bool ok = false;
        std::string message;
        // Parsing has already happened on the normal stack, so this measures validation alone. The
        // outcome leaves through captured variables, and the message is copied because the result
        // it belongs to ends with the lambda.
        on_small_stack([&] {
            auto result = validate_statement(*statement);
            ok = result.has_value();
            if (!ok) message = result.error().message();
        });
        EXPECT_TRUE(ok) << text.substr(0, 60) << " -> " << message;
        ++validated;
    }
    // A text the parser refused was skipped without being counted, so it fails here. The repeat
    // counts above therefore have to stay within what the parser accepts, or a case would stop
    // testing validation unnoticed.
    EXPECT_EQ(validated, texts.size());
}

}  // namespace
}  // namespace pelmanor
