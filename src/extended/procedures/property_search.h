#pragma once
// apoc.search.node / nodeAll / nodeReduced / nodeAllReduced / multiSearchReduced (label-property map,
// operator, value): the nodes of the map's labels whose listed properties compare with the value. The map
// gives per label one property name or a List of them (other elements by their display text), walked in
// label order. The operator, lower-cased, is one of "exact" and "=" (equality), ">" and "<" (the total
// order of values), "contains", "starts with" and "ends with" (Strings only); a non-String operator is
// "exact", any other text matches nothing. Under the any-rule a node matches when one property passes,
// under the all-rule (names holding "nodeall") when every listed one does; each node is returned once. The
// full forms yield the node; the reduced forms (names holding "reduced") yield id, labels and the map of
// the properties that passed.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_search(const ProcedureInvocation& call);

}  // namespace pelmanor
