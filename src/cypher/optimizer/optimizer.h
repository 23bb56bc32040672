#pragma once
// The query optimizer's entry: a planned tree in, the rewritten tree out.
//
// A read-only plan goes through the fixed table of passes (filter folding and normalisation, pushdown,
// index rules, expansion reversal, join reordering when a CartesianProduct is present, hash joins,
// projection rewriting and scan fusion). A plan that changes the graph or the schema takes the spine
// path: only the subtree that reads below the chain of single-input writing nodes is optimized, and only
// by the first ten passes.

#include "cypher/planner/plan.h"

namespace pelmanor {

class GraphView;
class IndexCatalog;

// Never fails and has no effect besides its result; the graph and the catalog are only read (the graph
// for statistics and counts, the catalog for property-index existence).
Plan optimize_plan(Plan plan, GraphView& graph, const IndexCatalog& catalog);

// Whether the tree holds a node that changes the graph or the schema (CreateNode, CreateRelationship,
// SetProperty, Remove, Delete, Merge and the schema commands). ProcedureCall, LoadCsv, ForEach itself and
// the SHOW kinds do not count. Every child plan of every node is searched.
bool plan_has_writes(const Plan& plan);

// Whether the tree holds a CartesianProduct node anywhere.
bool plan_has_cartesian_product(const Plan& plan);

}  // namespace pelmanor
