/*
 * Produces random Cypher expressions paired with the debug tree expected for each, plus ways to
 * damage query text and to run code on a limited stack. ExprGenerator assembles text and tree side
 * by side from the same random choices, recursing from expr through operand and binary down to
 * leaf. Its draws come from one seeded engine, so the same seed and the same sequence of calls
 * repeat the same expressions. mutate_text instead advances an engine owned by the caller and
 * edits the string in place, while on_small_stack blocks until its thread has finished.
 */
#pragma once
// Shared by the parser's randomized tests and the randomized checks of the stages that read the syntax tree:
// random Cypher expressions with the tree the parser must build for each, random edits of query texts, and
// a thread with a small stack for deep inputs.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace pelmanor {

// A generated expression: its text and the debug rendering the parser must produce for it.
struct Gen {
    std::string text;
    std::string tree;
};

class ExprGenerator {
  public:
    explicit ExprGenerator(std::uint64_t seed) : rng_(seed) {}

    // The depth is a budget: nested calls get one less, and at zero or below only a leaf is
    // possible, which bounds the recursion. With depth 1, case 2 takes operand(0), say null, and
    // gives the text NOT (null) with the tree UnaryOp(Not, Literal(Null)).
    Gen expr(int depth) {
        if (depth <= 0) return leaf();
        // Cases 0 and 1 both build a binary operator, giving that form two chances in twelve
        // against one for the others.
        switch (pick(12)) {
            case 0: return binary(depth);
            case 1: return binary(depth);
            case 2: {
                Gen e = operand(depth - 1);
                return {"NOT " + e.text, "UnaryOp(Not, " + e.tree + ")"};
            }
            case 3: {
                Gen e = operand(depth - 1);
                return {"-" + e.text, "UnaryOp(Neg, " + e.tree + ")"};
            }
            case 4: {
                Gen a = operand(depth - 1), b = operand(depth - 1);
                const char* ops[][2] = {{"=", "Eq"},   {"<>", "Neq"}, {"<", "Lt"},
                                        {"<=", "Lte"}, {">", "Gt"},   {">=", "Gte"}};
                // Both operands are in parentheses, so a nested comparison cannot join this one as
                // a chain, and the tree's list holds exactly one pair.
                auto& op = ops[pick(6)];
                return {a.text + " " + op[0] + " " + b.text,
                        "Comparison(" + a.tree + ", [(" + op[1] + ", " + b.tree + ")])"};
            }
            case 5: {
                Gen base = operand(depth - 1);
                std::string key = name();
                // The text keeps the backticks of a quoted name while the tree gets the bare form,
                // so both must come from the same drawn key.
                return {base.text + "." + key, "Property(" + base.tree + ", \"" + bare(key) + "\")"};
            }
            case 6: {
                static const char* fns[] = {"f", "toUpper", "coalesce", "SIZE", "my_fn2"};
                std::string fn = fns[pick(5)];
                // Zero arguments are possible and give f() with an empty args list. Arguments need
                // no parentheses because commas and the closing bracket delimit them.
                int n = pick(3);
                std::string text = fn + "(", args;
                for (int i = 0; i < n; ++i) {
                    Gen a = expr(depth - 1);
                    text += (i ? ", " : "") + a.text;
                    args += (i ? ", " : "") + a.tree;
                }
                std::string lower = fn;
                // The expected tree holds function names in lower case: SIZE becomes size and
                // toUpper becomes toupper. The inner cast is needed because std::tolower is
                // undefined for negative char values other than EOF.
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return {text + ")",
                        "FunctionCall { name: \"" + lower + "\", args: [" + args + "], distinct: false }"};
            }
            case 7: {
                int n = pick(3);
                std::string text = "[", items;
                for (int i = 0; i < n; ++i) {
                    Gen a = expr(depth - 1);
                    text += (i ? ", " : "") + a.text;
                    items += (i ? ", " : "") + a.tree;
                }
                return {text + "]", "ListLiteral([" + items + "])"};
            }
            case 8: {
                int n = pick(3);
                std::string text = "{", items;
                for (int i = 0; i < n; ++i) {
                    // Keys are drawn independently, so one map can repeat a key; the expected tree
                    // then lists both entries in text order.
                    std::string k = name();
                    Gen a = expr(depth - 1);
                    text += (i ? ", " : "") + k + ": " + a.text;
                    // The explicit std::string starts the concatenation, since two string literals
                    // cannot be added as pointers.
                    items += std::string(i ? ", " : "") + "(\"" + bare(k) + "\", " + a.tree + ")";
                }
                return {text + "}", "MapLiteral([" + items + "])"};
            }
            case 9: {
                Gen a = operand(depth - 1);
                return {a.text + " IS NULL", "IsNull(" + a.tree + ")"};
            }
            case 10: {
                Gen a = operand(depth - 1), b = operand(depth - 1);
                return {a.text + " IN " + b.text, "In(" + a.tree + ", " + b.tree + ")"};
            }
            default: {
                // Condition and result stay without parentheses because the keywords enclose them,
                // and a nested CASE brings its own END.
                Gen c = expr(depth - 1), r = expr(depth - 1);
                return {"CASE WHEN " + c.text + " THEN " + r.text + " END",
                        "Case { operand: None, whens: [(" + c.tree + ", " + r.tree + ")], else_expr: None }"};
            }
        }
    }

  private:
    // Gives 0 to n - 1, so n must be positive. Callers pass the length of their table as a
    // literal, which has to change together with the table.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

    std::string name() {
        static const char* names[] = {"a", "b", "n", "x1", "_y", "Person", "count_", "`odd name`", "`MATCH`"};
        std::string n = names[pick(9)];
        return n;
    }

    // A name as the tree holds it: backticks removed.
    static std::string bare(const std::string& n) { return n.front() == '`' ? n.substr(1, n.size() - 2) : n; }

    // Leaves: variables, parameters, literals; names in backticks render without them.
    Gen leaf() {
        switch (pick(6)) {
            case 0: {
                std::string n = name();
                return {n, "Variable(\"" + bare(n) + "\")"};
            }
            case 1: {
                std::string n = "p" + std::to_string(pick(10));
                return {"$" + n, "Parameter(\"" + n + "\")"};
            }
            case 2: {
                // Shifting by two leaves at most 62 bits, so the value fits a signed 64-bit
                // integer and is never negative. A minus sign in the text would belong to the
                // UnaryOp(Neg) form, not to a literal.
                auto v = static_cast<std::int64_t>(rng_() >> 2);
                return {std::to_string(v), "Literal(Integer(" + std::to_string(v) + "))"};
            }
            // The doubled quote in the text stands for a single one in the expected string.
            case 3: return {"'it''s'", "Literal(String(\"it's\"))"};
            case 4: return {"2.5", "Literal(Float(2.5))"};
            default: return {"null", "Literal(Null)"};
        }
    }

    // Operands of prefix and postfix forms are parenthesised, so the generated text is unambiguous.
    Gen operand(int depth) {
        // The parentheses change only the text, as the expected tree has no node for them. Without
        // them, a sum used as the left side of a product would regroup by precedence and no longer
        // match its tree.
        Gen e = expr(depth);
        return {"(" + e.text + ")", e.tree};
    }

    Gen binary(int depth) {
        Gen a = operand(depth - 1), b = operand(depth - 1);
        const char* ops[][2] = {{"+", "Add"}, {"-", "Sub"},     {"*", "Mul"},   {"/", "Div"}, {"%", "Mod"},
                                {"^", "Pow"}, {"||", "Concat"}, {"AND", "And"}, {"OR", "Or"}, {"XOR", "Xor"}};
        auto& op = ops[pick(10)];
        return {a.text + " " + op[0] + " " + b.text,
                "BinaryOp(" + a.tree + ", " + op[1] + ", " + b.tree + ")"};
    }

    // Adding, removing or reordering a draw changes what follows it for a given seed.
    std::mt19937_64 rng_;
};

// One to four random edits: a fragment inserted, a few bytes erased, or a random byte inserted.
template <std::size_t N>
void mutate_text(std::string& text, std::mt19937_64& rng, const char* const (&fragments)[N],
                 unsigned max_erase) {
    int edits = 1 + static_cast<int>(rng() % 4);
    // Erasing can empty the text, and the loop then stops, because size() - 1 below would wrap
    // around. Text that is empty on entry stays empty.
    for (int k = 0; k < edits && !text.empty(); ++k) {
        // The position may equal the size, so insertions can append. Erasing clamps it to the last
        // byte: for abc and position 3, an insertion goes after c and an erase removes c.
        std::size_t at = rng() % (text.size() + 1);
        switch (rng() % 3) {
            case 0: text.insert(at, fragments[rng() % N]); break;
            // max_erase must not be zero, as it is a divisor. A count running past the end is cut
            // short by std::string.
            case 1: text.erase(std::min(at, text.size() - 1), 1 + rng() % max_erase); break;
            // Any byte value can come up, including zero and bytes that break a UTF-8 sequence.
            default: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
        }
    }
}

// Runs the function on a thread with a small stack, as an embedding application's worker thread might have.
inline void on_small_stack(std::function<void()> fn) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t kStack = 16u << 20;  // instrumented frames are several times larger
#else
    // This is 2 MiB, against 16 MiB in the branch above.
    constexpr std::size_t kStack = 2u << 20;
#endif
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_t thread;
    // Having no captures, the lambda converts to the plain function pointer pthreads wants, and
    // the callable travels through the void argument. Nothing here catches exceptions, so the
    // callable must not let one escape.
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    // The thread receives the address of the local fn, which stays valid only because the join
    // below waits. If creation fails, the assertion returns before joining a thread that was never
    // started.
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Whole statements covering every statement form.
inline constexpr const char* kStatementCorpus[] = {
    "EXPLAIN MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS c ORDER BY c DESC LIMIT 3 WHERE c > 1 "
    "RETURN a.name AS name, c",
    "CYPHER 25 MERGE (n:L {id: $id}) ON CREATE SET n.created = timestamp(), n += $props ON MATCH SET n:Seen "
    "REMOVE n.tmp, n:Old DETACH DELETE n",
    "UNWIND $rows AS row CALL (row) { CREATE (x:X {v: row.v}) } IN TRANSACTIONS OF 100 ROWS ON ERROR "
    "CONTINUE "
    "REPORT STATUS AS s RETURN s",
    "LOAD CSV WITH HEADERS FROM 'file:///a.csv' AS r FIELDTERMINATOR ';' FOREACH (x IN r.tags | "
    "MERGE (:Tag {name: x})) FILTER r.ok LET k = r.key RETURN k",
    "CALL db.index.vector.queryNodes('idx', 5, $v) YIELD node AS n, score WHERE score > 0.5 RETURN n",
    "MATCH (n) WHEN n.age >= 18 THEN { RETURN n.name AS name } WHEN n.age < 0 THEN RETURN 'x' AS name "
    "ELSE RETURN 'minor' AS name",
    "RETURN 1 AS x NEXT MATCH (m) WHERE m.v = x RETURN m UNION ALL MATCH (m:Z) RETURN m",
    "CREATE CONSTRAINT c IF NOT EXISTS FOR (n:L) REQUIRE (n.a, n.b) IS NODE KEY",
    "CREATE VECTOR INDEX v IF NOT EXISTS FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 8, "
    "'vector.similarity_function': 'cosine'}}",
    "CREATE FULLTEXT INDEX f FOR (n:A|B) ON EACH [n.t, n.b] OPTIONS {indexConfig: {'fulltext.analyzer': "
    "'simple'}}",
    "SHOW INDEXES YIELD name, type AS t WHERE t = 'RANGE' ORDER BY name SKIP 1 LIMIT 2 RETURN name",
    "PROFILE USE g.h MATCH (n) RETURN apoc.cypher.runFirstColumnSingle('MATCH (m) RETURN count(m)', {}) AS c",
    "CREATE INDEX FOR ()-[r:R]-() ON (r.a, r.b);",
    "DROP INDEX $i IF EXISTS",
    "ANALYZE GRAPH LABEL A, B",
};

}  // namespace pelmanor
