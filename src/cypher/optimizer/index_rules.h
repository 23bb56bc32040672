#pragma once
// Rules that replace a node scan and its filter by a direct access: a property-index seek or range scan, a
// node-id seek or id range, and a relationship-type scan for a typed hop from every node. Each takes one
// plan node and returns the node to put in its place; a node it cannot rewrite without changing the
// query's rows comes back unchanged.

#include "cypher/planner/catalog.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Filter(n.p = c) over a labelled node scan becomes NodeIndexScan when the catalog lists (label, p);
// Filter(n.p < c) and its siblings become NodeIndexRangeScan, read as `property op value`. The constant
// side is a literal or a parameter. A conjunction of equalities covering every part of a composite index
// of the label, each with a String or Boolean literal, puts a seek of that index (the first such index
// in byte order of its joined name) under the unchanged Filter.
Plan rule_index_seek_equality(Plan plan, const IndexCatalog& catalog);

// Filter(id(n) = v) over a node scan of n becomes NodeByIdSeek (the scan's label kept); v is an Integer
// literal or a parameter.
Plan rule_node_by_id_seek(Plan plan);

// Filter(id(n) < v), <=, >, >= over a node scan of n becomes NodeByIdRangeScan [lower, upper); v is an
// Integer literal.
Plan rule_node_by_id_range(Plan plan);

// A single typed hop (no earlier relationships in the pattern) from an unlabelled scan of its start
// becomes EdgeTypeScan.
Plan rule_edge_type_scan(Plan plan);

// Filter(P) over CartesianProduct(outer, labelled scan of m) becomes NodeIndexLookupJoin over the outer
// input when a conjunct of P equates an indexed property of m with an expression of the outer input's
// variables; the other conjuncts stay in a Filter above the join. The right input is tried as the lookup
// side first, then the left.
Plan rule_index_lookup_join(Plan plan, const IndexCatalog& catalog);

// Filter(P) over one anonymous hop from a labelled scan, (n:Ln)-[]-(m), where P checks a label Lm on m and
// holds a disjunction n.p = x OR m.q = y over two indexed pairs (x and y constants), becomes the union of a
// seek of n expanded forward and a seek of m expanded backward. The second branch drops the rows the first
// produced (n.p = x true) and keeps those where that comparison is false or null.
Plan rule_index_scan_filter(Plan plan, const IndexCatalog& catalog);

}  // namespace pelmanor
