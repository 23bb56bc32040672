#pragma once
// The example data set: a small, fixed, fictional world of films and the people who made them, created by
// one built-in Cypher script run inside the caller's transaction.

#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// The script: one statement of CREATE clauses only (every node under a variable of its own, relationships
// between the variables), creating 38 Movie and 131 Person nodes and 250 relationships with 558 property
// values in all. It checks for nothing, so each run adds another copy.
std::string_view example_movies_script();

// apoc.example.movies: runs the script once per call, also when there are no input rows, and gives each
// input row the same summary of what it created (counter differences, so earlier writes of the statement do
// not count). A failure of the script is the call's failure, unchanged.
CypherResult<std::vector<Row>> apoc_example_movies(const ProcedureInvocation& call);

}  // namespace pelmanor
