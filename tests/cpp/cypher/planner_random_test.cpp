// Random MATCH queries, planned and checked for what every plan must satisfy: each node reads only names
// that the rows below it (or, inside an optional part, the outer rows) carry; expansions keep clear of
// relationships the rows already hold; copies are equal to their source.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "cypher/planner/names.h"
#include "cypher/planner/plan_dump.h"
#include "cypher/planner/plan_vars.h"
#include "planner_test_util.h"

namespace pelmanor {
namespace {

// The variables an expression reads from its row: collect_expr_variables without the names that
// quantifiers and list comprehensions bind themselves.
void free_variables(const Expr& e, NameSet& out) {
    // The list of a quantifier is evaluated outside its scope, so its names count as read
    // directly. Only the predicate can see the quantifier's variable: any(x IN xs WHERE x > k)
    // reads xs and k.
    if (const auto* q = e.as<Expr::QuantifierExpr>()) {
        free_variables(*q->list_expr, out);
        // Collected separately because out may already hold the same name from an outer use, and
        // removing the variable from out would lose that real read.
        NameSet inner;
        free_variables(*q->predicate, inner);
        for (const std::string& n : inner)
            if (n != q->variable) out.insert(n);
        return;
    }
    if (const auto* b = e.as<Expr::BinaryOp>()) {
        free_variables(*b->left, out);
        free_variables(*b->right, out);
        return;
    }
    // A chained comparison such as a < b < c keeps a in first and the later operands in the links,
    // so the links have to be walked as well.
    if (const auto* c = e.as<Expr::Comparison>()) {
        free_variables(*c->first, out);
        for (const auto& link : c->chain) free_variables(link.second, out);
        return;
    }
    if (const auto* f = e.as<Expr::FunctionCall>()) {
        for (const Expr& a : f->args) free_variables(a, out);
        return;
    }
    if (const auto* in = e.as<Expr::In>()) {
        free_variables(*in->element, out);
        free_variables(*in->list, out);
        return;
    }
    // Kinds without a branch above are handed over whole. A kind whose operands can hold a
    // quantifier needs its own branch, since free_variables does not descend past this call.
    collect_expr_variables(e, out);
}

// Starts from the outer names, because inside an optional part a node may also read what the outer
// row carries. Works on a copy, so the caller's set stays as it was.
NameSet outputs(const Plan& p, const NameSet& outer) {
    NameSet out = outer;
    plan_output_variables(p, out);
    return out;
}

void expect_subset(const NameSet& used, const NameSet& available, const std::string& what,
                   const std::string& query) {
    for (const std::string& n : used)
        EXPECT_TRUE(available.contains(n)) << what << " reads unbound " << n << " in " << query;
}

// Walks the plan from the root and compares what a node reads with what its input provides. The
// outer set is empty at the top and grows only on entering an optional part.
void check_plan(const Plan& plan, const NameSet& outer, const std::string& query) {
    const std::string kind(plan_kind_name(plan));
    if (const auto* e = plan.as<Plan::Expand>()) {
        NameSet below = outputs(*e->input, outer);
        EXPECT_TRUE(below.contains(e->from)) << kind << " from " << e->from << " in " << query;
        // These are the relationships the expansion must not walk again. Listing its own would
        // make no sense, and one that is missing from the rows below could not be compared.
        for (const std::string& r : e->earlier_rels) {
            EXPECT_NE(r, e->rel) << query;
            EXPECT_TRUE(below.contains(r)) << "earlier relationship " << r << " unbound in " << query;
        }
    } else if (const auto* f = plan.as<Plan::Filter>()) {
        NameSet used;
        free_variables(f->predicate, used);
        expect_subset(used, outputs(*f->input, outer), "Filter " + expr_dump(f->predicate), query);
    } else if (const auto* b = plan.as<Plan::BindPath>()) {
        // Nodes and relationships share one set because only their presence below matters here,
        // not their order in the path.
        NameSet used;
        for (const auto& n : b->nodes) used.insert(n);
        for (const auto& r : b->rels) used.insert(r);
        expect_subset(used, outputs(*b->input, outer), "BindPath", query);
    } else if (const auto* s = plan.as<Plan::ShortestPath>()) {
        NameSet below = outputs(*s->input, outer);
        EXPECT_TRUE(below.contains(s->from) && below.contains(s->to)) << query;
    } else if (const auto* o = plan.as<Plan::OptionalExpand>()) {
        check_plan(*o->input, outer, query);
        // The inner plan runs once per outer row, so everything the input produces counts as
        // available to it.
        check_plan(*o->inner, outputs(*o->input, outer), query);
        // Both children are done. Falling through to the loop below would check the inner plan
        // again without the input's names and report bound names as unbound.
        return;
    }
    for (const Plan* child : plan.children()) check_plan(*child, outer, query);
}

// Builds MATCH queries from a seeded generator. The names in clause_rels_ last for one clause,
// those in used_rels_ and declared_ for one query, so query() must clear them at the right
// moments.
class QueryMaker {
  public:
    explicit QueryMaker(unsigned seed) : rng_(seed) {}

    std::string query() {
        used_rels_.clear();
        declared_.clear();
        std::string q;
        int clauses = pick(1, 3);
        for (int i = 0; i < clauses; ++i) {
            // The first clause is always a plain MATCH; each later one is optional in one case out
            // of four.
            std::string c = (i > 0 && pick(0, 3) == 0) ? "OPTIONAL MATCH " : "MATCH ";
            clause_rels_.clear();
            int parts = pick(1, 3);
            for (int p = 0; p < parts; ++p) c += (p > 0 ? ", " : "") + part();
            if (pick(0, 3) == 0) c += " WHERE @.x > 1";
            // References are filled in only after the whole clause is written, so a property may
            // refer to a node that stands further right in the same clause, but not to one from a
            // later clause.
            q += resolve_references(c) + " ";
        }
        return q + (pick(0, 1) == 0 ? "RETURN *" : "RETURN count(*) AS c");
    }

    // Each @ names a node variable the query declares (up to the end of the clause), or becomes a literal.
    std::string resolve_references(std::string text) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
            std::string name = "1";
            if (!declared_.empty()) {
                std::vector<std::string> names(declared_.begin(), declared_.end());
                // Sorted so that the choice depends only on the random number and not on the order
                // in which the set is iterated.
                std::sort(names.begin(), names.end());
                name = names[static_cast<std::size_t>(pick(0, static_cast<int>(names.size()) - 1))];
            }
            std::size_t end = at + 1;
            // With no node variable declared, the property access goes too: @.x > 1 becomes 1 > 1,
            // not 1.x > 1.
            if (name == "1" && text.compare(end, 2, ".x") == 0) end += 2;
            text.replace(at, end - at, name);
        }
        return text;
    }

  private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Only five names, a to e, so variables often repeat and the planner has to join or recheck
    // them.
    std::string node_var_any() { return std::string(1, static_cast<char>('a' + pick(0, 4))); }

    std::string node() {
        std::string n = "(";
        if (pick(0, 4) > 0) {
            std::string v = node_var_any();
            declared_.insert(v);
            n += v;
        }
        if (pick(0, 2) == 0) n += pick(0, 1) ? ":A" : ":B";
        // Values 0 and 1 out of six add a property, so about a third of the nodes have one, half
        // of those with a reference.
        int props = pick(0, 5);
        if (props == 0) n += " {k: 1}";
        if (props == 1) n += " {k: @.x}";
        return n + ")";
    }

    std::string rel() {
        std::string r = "[";
        // Drawn before the name, because the name's bookkeeping and the *1..2 suffix must agree on
        // it.
        bool var_length = pick(0, 3) == 0;
        // A relationship variable is used once per MATCH, and a list one only once at all.
        if (pick(0, 2) > 0) {
            std::string name = std::string(1, static_cast<char>('r' + pick(0, 3)));
            if (!clause_rels_.contains(name) && !used_rels_.contains(name + (var_length ? "*" : "")) &&
                !used_rels_.contains(name + (var_length ? "" : "*"))) {
                clause_rels_.insert(name);
                used_rels_.insert(name + (var_length ? "*" : ""));
                r += name;
            }
        }
        if (pick(0, 1) == 0) r += ":T";
        if (var_length) r += "*1..2";
        if (pick(0, 5) == 0) r += " {w: 2}";
        r += "]";
        switch (pick(0, 2)) {
            case 0: return "-" + r + "->";
            case 1: return "<-" + r + "-";
            default: return "-" + r + "-";
        }
    }

    std::string part() {
        if (pick(0, 7) == 0) {
            // A shortest path with a labelled start, so it always has something to scan.
            std::string start = node_var_any();
            std::string end = node_var_any();
            declared_.insert(start);
            declared_.insert(end);
            return "sp" + std::to_string(path_counter_++) + " = shortestPath((" + start + ":A)-[:T*1..3]-(" +
                   end + "))";
        }
        std::string p;
        if (pick(0, 5) == 0) p += "p" + std::to_string(path_counter_++) + " = ";
        p += node();
        int hops = pick(0, 3);
        for (int h = 0; h < hops; ++h) p += rel() + node();
        return p;
    }

    std::mt19937 rng_;
    NameSet clause_rels_;
    NameSet used_rels_;
    NameSet declared_;
    // Not reset between queries, so no path variable name is ever used twice.
    int path_counter_ = 0;
};

TEST(PlannerRandom, PlansReadOnlyBoundNamesAndCopyExactly) {
    // The fixed seed makes a failing query come up again on the next run with the same standard
    // library.
    QueryMaker maker(20261213);
    int planned = 0;
    for (int i = 0; i < 1500; ++i) {
        std::string query = maker.query();
        auto statement = parse_query(query);
        ASSERT_TRUE(statement.has_value()) << query << ": " << statement.error().to_string();
        IndexCatalog catalog;
        // Every other query is planned with an index on A.k, matching the label and key that
        // node() generates, so plans with and without an index are both checked.
        if (i % 2 == 0) catalog.insert("A", "k");
        auto plan = plan_statement(*statement, catalog);
        ASSERT_TRUE(plan.has_value()) << query << ": " << plan.error().to_string();
        ++planned;
        check_plan(*plan, NameSet(), query);
        // The copy is compared through its dump, so a difference shows up in the test output as
        // readable plan text.
        Plan copy = plan_clone(*plan);
        EXPECT_EQ(plan_dump(copy), plan_dump(*plan)) << query;
        // EXPECT failures do not stop the loop by themselves. Leaving after the first failing
        // query keeps the output down to that one.
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(planned, 1500);
}

}  // namespace
}  // namespace pelmanor
