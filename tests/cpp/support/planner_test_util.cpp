// The plan-shape helpers of the planner tests.

#include "planner_test_util.h"

#include <regex>

namespace pelmanor::planner_test {

std::string renumber_generated(const std::string& text) {
    // Group 1 keeps the prefix and group 2 the digits. A generated name whose prefix is not listed
    // here keeps its raw number, which changes with the process-wide counter.
    static const std::regex re(
        R"((__(?:anon_create_|anon_rel_|anon_|merge_|hop_|qpp_src_|qpp_dst_|qpp_hop_|recheck_\w*?_))(\d+)\b)");
    // The map is ordered by number, so walking it gives the ranks, and all prefixes share one
    // ranking: __anon_7, __hop_12, __anon_7 become __anon_#1, __hop_#2, __anon_#1.
    std::map<unsigned long long, int> rank;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        rank[std::stoull((*it)[2].str())] = 0;
    int next = 1;
    for (auto& [number, r] : rank) r = next++;
    std::string out;
    // Marks the end of the text already copied; the piece after the final match is appended below,
    // so text without a match comes back unchanged.
    auto last = text.cbegin();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        out.append(last, (*it)[0].first);
        out += (*it)[1].str() + "#" + std::to_string(rank[std::stoull((*it)[2].str())]);
        last = (*it)[0].second;
    }
    out.append(last, text.cend());
    return out;
}

CypherResult<Plan> plan_text_query(std::string_view query, const IndexCatalog& catalog) {
    auto statement = parse_query(query);
    if (!statement) return cypher_fail(statement.error());
    return plan_statement(*statement, catalog);
}

std::string plan_shape(std::string_view query, const IndexCatalog& catalog) {
    auto plan = plan_text_query(query, catalog);
    if (!plan) return "error: " + plan.error().to_string();
    return renumber_generated(plan_dump(*plan));
}

void expect_shapes(const std::vector<ShapeCase>& cases, const IndexCatalog& catalog) {
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the query is printed to tell
    // which one failed.
    for (const ShapeCase& c : cases) EXPECT_EQ(plan_shape(c.query, catalog), c.shape) << c.query;
}

}  // namespace pelmanor::planner_test
