#pragma once
// apoc.schema.assert brings the property indexes and unique node constraints in line with a requested set:
// what matches stays ("KEPT"), what is missing is created ("CREATED", named index_{label}_{keys} or
// constraint_{label}_{keys}) and, unless the third argument is false, every other property index and unique
// constraint is dropped ("DROPPED"). Its arguments are evaluated once per call, against a row of Nulls, and
// its work is done even without input rows; the records (index records, constraint records, dropped
// indexes in name order, dropped constraints in creation order) are repeated for every input row. Only a
// created index is counted. Indexes backing constraints, relationship indexes, other index kinds and other
// constraint kinds take no part.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_schema_assert(const ProcedureInvocation& call);

}  // namespace pelmanor
