#pragma once
// OPTIONAL MATCH closed by an aggregation that only counts what it found, planned as the COUNT { } it
// equals: `OPTIONAL MATCH (a)-[:R]->(b) WHERE w RETURN a.k, count(b)` gives per row of the input the
// number of matches (a row with nothing found counts 0), so it is `RETURN a.k, sum(COUNT { MATCH
// (a)-[:R]->(b) WHERE w })`, which walks each input row's matches instead of making a row per match.

#include "cypher/parser/ast_query.h"
#include "cypher/planner/names.h"

namespace pelmanor {

// Folds the last OPTIONAL MATCH of `clauses` into the closing projection `items` where that is exact:
// every name the OPTIONAL MATCH binds afresh is used only as the argument of count(v) or count(v.key)
// (not DISTINCT), and every other aggregate is one that repeated input rows cannot change (min, max or
// a DISTINCT aggregate) over names bound before. `bound` holds the names bound before `clauses`;
// `order_by` and `where` are the projection's, which must not mention a fresh name. Answers whether it
// folded (the clause is then removed and the counts rewritten).
bool fold_optional_count(std::vector<Clause>& clauses, Projection& items, const NameSet& bound,
                         const std::vector<SortItem>* order_by, const Expr* where);

// Switches the fold on or off for the whole process (on by default); the answers are the same either way.
void set_optional_count_folding(bool enabled) noexcept;
bool optional_count_folding_enabled() noexcept;

}  // namespace pelmanor
