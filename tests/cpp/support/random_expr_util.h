#pragma once
// Random expression texts for the differential tests of compiled predicates against the tree walk. They
// read the variables n, m (nodes or any value), r (a relationship), x, y, mp (any value), or only those
// the caller names, and the parameters $p, $q and $l; $missing is never given.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cypher/exec/query_state.h"

namespace pelmanor::query_diff {

// Random expressions of the kinds the compiler takes (and now and then one it declines), over operands of
// every scalar kind, lists, maps, nodes, relationships, parameters and nulls.
class RandomExpr {
  public:
    explicit RandomExpr(std::uint64_t seed) : rng_(seed) {}
    // Expressions over the given variables only.
    RandomExpr(std::uint64_t seed, std::vector<std::string> variables)
        : rng_(seed), variables_(std::move(variables)) {}

    std::string expr(int depth) {
        if (depth <= 0) return leaf();
        switch (pick(15)) {
            case 0: return "(" + expr(depth - 1) + " AND " + expr(depth - 1) + ")";
            case 1: return "(" + expr(depth - 1) + " OR " + expr(depth - 1) + ")";
            case 2: return "(NOT " + expr(depth - 1) + ")";
            case 3: {
                static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
                return "(" + expr(depth - 1) + " " + ops[pick(6)] + " " + expr(depth - 1) + ")";
            }
            case 4: {
                static const char* ops[] = {"+", "-", "*", "/", "%"};
                return "(" + expr(depth - 1) + " " + ops[pick(5)] + " " + expr(depth - 1) + ")";
            }
            case 5: return "(-" + expr(depth - 1) + ")";
            case 6: return "(" + expr(depth - 1) + " IN " + (pick(2) ? list() : expr(depth - 1)) + ")";
            case 7: return "(" + expr(depth - 1) + (pick(2) ? " IS NULL)" : " IS NOT NULL)");
            case 8: {
                static const char* ops[] = {"STARTS WITH", "ENDS WITH", "CONTAINS"};
                return "(" + expr(depth - 1) + " " + ops[pick(3)] + " " + expr(depth - 1) + ")";
            }
            case 9: return "(NOT " + property() + " IN " + string_list() + ")";
            case 10: return "(" + property() + " IN " + string_list() + ")";
            case 11: return pick(4) == 0 ? "(" + expr(depth - 1) + " ^ 2)" : expr(depth - 1);
            case 12: return call(depth - 1);
            case 13: return case_expr(depth - 1);
            default: return leaf();
        }
    }

  private:
    // A CASE, searched or simple (over a leaf or a property, or over any expression), with or without ELSE.
    std::string case_expr(int depth) {
        std::string out = "(CASE";
        if (pick(2)) {
            const int subject = pick(3);
            out += " " + (subject == 0 ? leaf() : subject == 1 ? property() : expr(depth));
        }
        const int whens = 1 + pick(3);
        for (int i = 0; i < whens; ++i) out += " WHEN " + expr(depth) + " THEN " + expr(depth);
        if (pick(2)) out += " ELSE " + expr(depth);
        return out + " END)";
    }

    // A call of the built-in library: string, number, conversion, list and null functions (most of which
    // fail on some argument kinds), and a few graph functions the compiler leaves to the tree walk.
    std::string call(int depth) {
        static const char* one[] = {"lower", "toUpper", "trim", "reverse", "size", "abs", "sign", "sqrt",
                                    "round", "floor", "toString", "toInteger", "toFloat", "toBoolean",
                                    "isNaN", "head", "last", "valueType", "char_length", "toStringOrNull", "labels", "id"};
        static const char* two[] = {"left", "right", "split", "coalesce", "nullif", "substring", "atan2",
                                    "round", "power"};
        static const char* three[] = {"replace", "substring", "coalesce", "range"};
        switch (pick(3)) {
            case 0: return std::string(one[pick(static_cast<int>(std::size(one)))]) + "(" + expr(depth) + ")";
            case 1:
                return std::string(two[pick(static_cast<int>(std::size(two)))]) + "(" + expr(depth) + ", " +
                       expr(depth) + ")";
            default:
                return std::string(three[pick(static_cast<int>(std::size(three)))]) + "(" + expr(depth) + ", " +
                       expr(depth) + ", " + expr(depth) + ")";
        }
    }

    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

    std::string property() {
        static const char* keys[] = {"k", "j", "w", "a", "nope"};
        const std::string base = variables_[static_cast<std::size_t>(pick(6)) % variables_.size()];
        return base + "." + keys[pick(5)];
    }

    std::string string_list() {
        static const char* lists[] = {"[]", "['a']", "['a', 'b', 'c']", "['x', 'b']"};
        return lists[pick(4)];
    }

    std::string list() {
        static const char* lists[] = {"[]", "[1, null]", "[1, 2.0, 'a']", "[[1], 'b']", "[null]", "[true, 0.5]"};
        return lists[pick(6)];
    }

    std::string leaf() {
        static const char* leaves[] = {
            "null", "true", "false", "0", "1", "-2", "9223372036854775807", "-9223372036854775807 - 1",
            "2.5", "0.0", "'a'", "'b'", "''", "x", "y", "n", "m", "r", "mp", "$p", "$q", "$l", "$missing",
            "[1, 'a']", "[]"};
        if (pick(2) == 0) return property();
        const std::string chosen = leaves[pick(static_cast<int>(std::size(leaves)))];
        const auto named = std::find(kDefaultVariables.begin(), kDefaultVariables.end(), chosen);
        if (named == kDefaultVariables.end()) return chosen;
        return variables_[static_cast<std::size_t>(named - kDefaultVariables.begin()) % variables_.size()];
    }

    static inline const std::vector<std::string> kDefaultVariables = {"n", "m", "r", "x", "y", "mp"};
    std::mt19937_64 rng_;
    std::vector<std::string> variables_ = kDefaultVariables;
};

// Gives the parameters the random expressions read ($p, $q, $l) for as long as it lives.
class RandomExprParams {
  public:
    RandomExprParams() {
        QueryParameters params;
        params.emplace("p", Value::integer(2));
        params.emplace("q", Value::string("a"));
        params.emplace("l", Value::list({Value::string("a"), Value::integer(1)}));
        set_query_parameters(std::move(params));
    }
    ~RandomExprParams() { clear_query_parameters(); }
    RandomExprParams(const RandomExprParams&) = delete;
    RandomExprParams& operator=(const RandomExprParams&) = delete;
};

}  // namespace pelmanor::query_diff
