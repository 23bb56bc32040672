/*
 * Turns a tree of plan nodes into a tree of operators, choosing by node kind and, for filters,
 * limits and single-hop expansions, also by the shape of the plan below. build_operator is the
 * recursive entry: it has build_unprofiled pick the operator and passes the result through
 * profile_operator. Some operators are handed their input already built, while others receive the
 * plan node and deal with the input themselves. build_filter and build_expand_input call each
 * other, so that predicates move into the hop beneath them and a hop can learn of the one above
 * it. Operators refer back to plan nodes, so the plan has to outlive them.
 */
#include "cypher/exec/build_operator.h"
#include "cypher/optimizer/plan_inspection.h"

#include <algorithm>

#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/operators/all_nodes_scan.h"
#include "cypher/plan/profile.h"
#include "cypher/operators/analyze_graph.h"
#include "cypher/operators/bind_edge_endpoints.h"
#include "cypher/operators/bind_path.h"
#include "cypher/operators/bind_path_endpoints.h"
#include "cypher/operators/bind_qpp_groups.h"
#include "cypher/operators/bind_var_lists.h"
#include "cypher/operators/call_in_transactions.h"
#include "cypher/operators/call_procedure.h"
#include "cypher/operators/call_subquery.h"
#include "cypher/operators/cartesian_product.h"
#include "cypher/operators/context_seed.h"
#include "cypher/operators/create_constraint.h"
#include "cypher/operators/create_edge_index.h"
#include "cypher/operators/create_fulltext_index.h"
#include "cypher/operators/create_index.h"
#include "cypher/operators/create_node.h"
#include "cypher/operators/create_point_index.h"
#include "cypher/operators/create_relationship.h"
#include "cypher/operators/create_text_index.h"
#include "cypher/operators/create_vector_index.h"
#include "cypher/operators/delete.h"
#include "cypher/operators/distinct_expand.h"
#include "cypher/operators/drop_constraint.h"
#include "cypher/operators/drop_edge_index.h"
#include "cypher/operators/drop_index.h"
#include "cypher/operators/edge_type_scan.h"
#include "cypher/operators/empty_row.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/expand_batched.h"
#include "cypher/operators/filter.h"
#include "cypher/operators/for_each.h"
#include "cypher/operators/hash_join.h"
#include "cypher/operators/limit.h"
#include "cypher/operators/limited_expand.h"
#include "cypher/operators/load_csv.h"
#include "cypher/operators/merge.h"
#include "cypher/operators/node_by_id_range_scan.h"
#include "cypher/operators/node_by_id_seek.h"
#include "cypher/operators/node_index_lookup_join.h"
#include "cypher/operators/node_index_range_scan.h"
#include "cypher/operators/node_index_scan.h"
#include "cypher/operators/node_point_index_scan.h"
#include "cypher/operators/node_text_index_scan.h"
#include "cypher/operators/optional_expand.h"
#include "cypher/operators/projection.h"
#include "cypher/operators/remove.h"
#include "cypher/operators/scan_filter_project.h"
#include "cypher/operators/seeded_rows.h"
#include "cypher/operators/set_property.h"
#include "cypher/operators/shortest_path.h"
#include "cypher/operators/show_constraints.h"
#include "cypher/operators/show_functions.h"
#include "cypher/operators/show_indexes.h"
#include "cypher/operators/show_procedures.h"
#include "cypher/operators/show_settings.h"
#include "cypher/operators/show_transactions.h"
#include "cypher/operators/skip.h"
#include "cypher/operators/sort.h"
#include "cypher/operators/union.h"
#include "cypher/operators/unwind.h"
#include "cypher/operators/vector_search.h"
#include "cypher/operators/weighted_shortest_path.h"
#include "cypher/plan/pipeline_par.h"

namespace pelmanor {

namespace {

// Recognizes only the literal `false` itself. An expression that merely evaluates to false, such
// as `1 = 0`, is not a Literal node and takes the ordinary filter path, as does a literal of
// another kind, because bool_value is read only once the kind is known to be Bool.
bool is_literal_false(const Expr& e) {
    const Literal* lit = e.as<Literal>();
    return lit != nullptr && lit->kind == LiteralKind::Bool && !lit->bool_value;
}

// Declared ahead of its definition because build_filter and build_expand_input recurse into each
// other: a filter may sit on a hop whose own input is again a filter on a hop.
OperatorPtr build_expand_input(const Plan& plan);

// `closing`: the expansion right above, which closes on a node the input rows already hold.
OperatorPtr build_filter(const Plan::Filter& f, const Plan::Expand* closing = nullptr) {
    // A constant-false filter skips its input, unless the input writes: writes always run.
    if (is_literal_false(f.predicate) && !plan_may_write_anywhere(*f.input)) return std::make_unique<EmptySource>();
    // A filter over a single-hop expansion, directly or through at most two further filters, is fused with
    // it: candidates are tested before they are copied.
    if (auto chain = collect_filter_chain(*f.input)) {
        // The chain's expansion may be a single hop or a variable-length one. Only the single hop
        // takes predicates into its operator; with a range set, control falls through to a
        // separate FilterOp over the normally built input.
        const auto& e = *chain->expand->as<Plan::Expand>();
        if (!e.range) {
            // The chain lists its predicates nearest the top first, so they are reversed to run
            // from the expansion upwards, with this filter's own predicate last. For filter A over
            // B over C over the hop, the chain holds {B, C} and the operator receives {C, B, A}. A
            // predicate is thus still tested after those that stood below it in the plan.
            std::vector<const Expr*> predicates(chain->predicates.rbegin(), chain->predicates.rend());
            predicates.push_back(&f.predicate);
            return std::make_unique<ExpandOp>(build_expand_input(*chain->expand), e, std::move(predicates),
                                              closing != nullptr && closing->from == e.to ? closing : nullptr);
        }
    }
    // Right over a node scan, the filter scans itself and builds rows only for the nodes that pass.
    if (const auto* scan = f.input->as<Plan::AllNodesScan>()) return std::make_unique<FilterOp>(*scan, f.predicate);
    // General case: the input is built on its own and each row is tested above it. Longer filter
    // stacks also arrive here; the input filter then goes through build_operator and gets its own
    // chance to fuse with an expansion further down.
    return std::make_unique<FilterOp>(build_operator(*f.input), f.predicate);
}

// Picks one of three limit operators, and the order of the tests matters. The write check comes
// first because the other two may stop pulling before the input is exhausted, which would leave
// some of the writes undone.
OperatorPtr build_limit(const Plan& plan, const Plan::Limit& l) {
    // Writes anywhere below, also below expansions and inner plans, run in full before the first n rows are
    // kept.
    if (plan_may_write_anywhere(*l.input))
        return std::make_unique<LimitBufferedOp>(plan);
    // A limit over a chain of expansions walks the chain depth first and stops at the count.
    if (limit_fused_expansion_enabled() && expand_chain_steps(*l.input))
        return std::make_unique<LimitedExpandOp>(plan);
    // Everything else takes the plain streaming limit. That includes a limit over one single hop,
    // since expand_chain_steps reports a chain only from two hops up: a limit over hop over hop
    // over scan is fused, a limit over hop over scan is not.
    return std::make_unique<LimitOp>(build_operator(*l.input), l.count);
}

// The input of a single-hop expansion. The single-hop expansion below it (directly or through filters
// fused with it) that binds its start node learns of it: where the rows already hold this one's end node,
// that one passes on only the candidates joined to it.
OperatorPtr build_expand_input(const Plan& plan) {
    // The plan passed in must be an Expand node, as the result of as() is dereferenced unchecked.
    // The callers ensure it: they come from the expansion cases of the dispatch or pass the
    // expansion found by collect_filter_chain.
    const auto& e = *plan.as<Plan::Expand>();
    // A hop from a node back to itself is left out: its end node is the very one the hop below has
    // just bound, so the rows beneath cannot hold it beforehand. Variable-length expansions are
    // left out as well.
    if (!e.range && e.to != e.from) {
        const Plan& input = *e.input;
        // For a hop b to c directly over a hop a to b, the lower one ends where the upper one
        // starts, so it receives the upper one as its closing expansion. The recursive call does
        // the same for the lower hop's own input, which links a longer run of hops pair by pair.
        if (const auto* inner = input.as<Plan::Expand>(); inner != nullptr && !inner->range && inner->to == e.from)
            return std::make_unique<ExpandOp>(build_expand_input(input), *inner, std::vector<const Expr*>{}, &e);
        // With filters in between, the expansion underneath is not known yet. The upper hop is
        // passed along, and build_filter drops it unless the hop it finds really ends at this
        // one's start node.
        if (const auto* f = input.as<Plan::Filter>()) return build_filter(*f, &e);
    }
    // No hop below to inform, so the input is built like any other node. Returning here also ends
    // the recursion through a chain of hops.
    return build_operator(*e.input);
}

}  // namespace

namespace {

// Needed before its definition because the two functions call each other: build_operator wraps
// what this one returns, and this one calls build_operator for the inputs of a node.
OperatorPtr build_unprofiled(const Plan& plan);

}  // namespace

// Recursive calls for inputs come back through here too, so an input built this way is passed to
// profile_operator with its own plan node and not only the root.
OperatorPtr build_operator(const Plan& plan) {
    return profile_operator(plan, build_unprofiled(plan));
}

// Builds the expansion in its counting output mode, or returns nullptr when the plan has another
// shape. Accepted are a single-hop expansion and a filter that reaches one directly or through at
// most two more filters. A null result means only that this shortcut does not apply, so the caller
// must check for it before use.
OperatorPtr build_counting_operator(const Plan& plan) {
    const Plan* hop = &plan;
    std::vector<const Expr*> predicates;
    if (const auto* f = plan.as<Plan::Filter>()) {
        const auto chain = collect_filter_chain(*f->input);
        if (!chain) return nullptr;
        hop = chain->expand;
        // Same order as in build_filter: the predicate nearest the expansion comes first and the
        // top filter's last. Without a filter the list stays empty and the expansion counts
        // unfiltered.
        predicates.assign(chain->predicates.rbegin(), chain->predicates.rend());
        predicates.push_back(&f->predicate);
    }
    // When the plan is not a filter, hop is still the plan itself and may be of any kind, hence
    // the null test. After a filter chain it is an expansion, but possibly a variable-length one,
    // which is refused too.
    const auto* e = hop->as<Plan::Expand>();
    if (e == nullptr || e->range) return nullptr;
    // Profiled under the plan node that was passed in, so for a filter over a hop the fused
    // operator is attributed to the filter. No closing expansion is given, as nothing above is
    // known here.
    return profile_operator(plan, std::make_unique<ExpandOp>(build_expand_input(*hop), *e, std::move(predicates),
                                                             nullptr, ExpandOp::Output::Counts));
}

namespace {

// One case per plan kind, without a default, so that a compiler with switch warnings on can point
// out a newly added kind. Each case relies on as() matching the kind just tested and dereferences
// the result directly.
OperatorPtr build_unprofiled(const Plan& plan) {
    switch (plan.kind()) {
        case PlanKind::AllNodesScan:
            return std::make_unique<AllNodesScanOp>(*plan.as<Plan::AllNodesScan>());
        case PlanKind::ExpandAll:
        case PlanKind::ExpandInto:
        case PlanKind::ExpandBoth: {
            const auto& e = *plan.as<Plan::Expand>();
            // The three expansion kinds share one plan struct, and the range decides between them
            // and not the kind. A variable-length expansion has its input built plainly, since
            // only single hops exchange the closing hint.
            if (e.range) return std::make_unique<ExpandBatchedOp>(build_operator(*e.input), e);
            return std::make_unique<ExpandOp>(build_expand_input(plan), e);
        }
        case PlanKind::Filter:
            return build_filter(*plan.as<Plan::Filter>());
        case PlanKind::Projection:
            return std::make_unique<ProjectionOp>(build_operator(*plan.as<Plan::Projection>()->input),
                                                *plan.as<Plan::Projection>());
        case PlanKind::Limit:
            return build_limit(plan, *plan.as<Plan::Limit>());
        // No check for writes as in build_limit: skipping drops leading rows but does not end the
        // input early.
        case PlanKind::Skip: {
            const auto& s = *plan.as<Plan::Skip>();
            return std::make_unique<SkipOp>(build_operator(*s.input), s.count);
        }
        case PlanKind::EmptyRow:
            return std::make_unique<EmptyRowOp>();
        case PlanKind::CreateNode:
            // The writing operators get the plan node and no built input, which leaves them in
            // charge of when their input is built and drained.
            return std::make_unique<CreateNodeOp>(plan, *plan.as<Plan::CreateNode>());
        case PlanKind::CreateRelationship:
            return std::make_unique<CreateRelationshipOp>(plan, *plan.as<Plan::CreateRelationship>());
        case PlanKind::ForEach:
            return std::make_unique<ForEachOp>(plan, *plan.as<Plan::ForEach>());
        case PlanKind::SeededRows:
            // The pipeline feed is tried first; a null result means it does not apply to these
            // rows, and the ordinary seeded source is used.
            if (auto feed = build_pipeline_feed_operator(*plan.as<Plan::SeededRows>())) return feed;
            return std::make_unique<SeededRowsOp>(*plan.as<Plan::SeededRows>());
        case PlanKind::ContextSeed:
            return std::make_unique<ContextSeedOp>();
        case PlanKind::ShowIndexes:
            return std::make_unique<ShowIndexesOp>();
        case PlanKind::ShowConstraints:
            return std::make_unique<ShowConstraintsOp>();
        case PlanKind::ShowSettings:
            return std::make_unique<ShowSettingsOp>();
        case PlanKind::ShowTransactions:
            return std::make_unique<ShowTransactionsOp>();
        case PlanKind::ShowFunctions:
            return std::make_unique<ShowFunctionsOp>();
        case PlanKind::ShowProcedures:
            return std::make_unique<ShowProceduresOp>();
        case PlanKind::Merge:
            return std::make_unique<MergeOp>(plan, *plan.as<Plan::Merge>());
        case PlanKind::CreateIndex:
            return std::make_unique<CreateIndexOp>(*plan.as<Plan::CreateIndex>());
        case PlanKind::CreateVectorIndex:
            return std::make_unique<CreateVectorIndexOp>(*plan.as<Plan::CreateVectorIndex>());
        case PlanKind::CreateFulltextIndex:
            return std::make_unique<CreateFulltextIndexOp>(*plan.as<Plan::CreateFulltextIndex>());
        case PlanKind::CreatePointIndex:
            return std::make_unique<CreatePointIndexOp>(*plan.as<Plan::CreatePointIndex>());
        case PlanKind::CreateTextIndex:
            return std::make_unique<CreateTextIndexOp>(*plan.as<Plan::CreateTextIndex>());
        case PlanKind::DropIndex:
            return std::make_unique<DropIndexOp>(*plan.as<Plan::DropIndex>());
        case PlanKind::AnalyzeGraph:
            return std::make_unique<AnalyzeGraphOp>(*plan.as<Plan::AnalyzeGraph>());
        case PlanKind::CreateConstraint:
            return std::make_unique<CreateConstraintOp>(*plan.as<Plan::CreateConstraint>());
        case PlanKind::DropConstraint:
            return std::make_unique<DropConstraintOp>(*plan.as<Plan::DropConstraint>());
        case PlanKind::CreateEdgeIndex:
            return std::make_unique<CreateEdgeIndexOp>(*plan.as<Plan::CreateEdgeIndex>());
        case PlanKind::DropEdgeIndex:
            return std::make_unique<DropEdgeIndexOp>(*plan.as<Plan::DropEdgeIndex>());
        case PlanKind::SetProperty:
            return std::make_unique<SetPropertyOp>(plan, *plan.as<Plan::SetProperty>());
        case PlanKind::Remove:
            return std::make_unique<RemoveOp>(plan, *plan.as<Plan::Remove>());
        case PlanKind::Delete:
            return std::make_unique<DeleteOp>(plan, *plan.as<Plan::Delete>());
        case PlanKind::ShortestPath:
            return std::make_unique<ShortestPathOp>(*plan.as<Plan::ShortestPath>());
        case PlanKind::WeightedShortestPath:
            return std::make_unique<WeightedShortestPathOp>(plan);
        case PlanKind::DistinctExpand:
            return std::make_unique<DistinctExpandOp>(plan);
        case PlanKind::EagerAggregation:
            return std::make_unique<EagerAggregationOp>(plan);
        case PlanKind::Sort: {
            const auto& s = *plan.as<Plan::Sort>();
            // Besides the built operator, the sort also receives a pointer to the input's plan
            // node, which is one more reason the plan must stay alive.
            return std::make_unique<SortOp>(build_operator(*s.input), s.items, &*s.input);
        }
        case PlanKind::Unwind: {
            const auto& u = *plan.as<Plan::Unwind>();
            return std::make_unique<UnwindOp>(build_operator(*u.input), u);
        }
        case PlanKind::VectorSearch: {
            const auto& v = *plan.as<Plan::VectorSearch>();
            return std::make_unique<VectorSearchOp>(build_operator(*v.input), v);
        }
        case PlanKind::LoadCsv: {
            const auto& l = *plan.as<Plan::LoadCsv>();
            return std::make_unique<LoadCsvOp>(build_operator(*l.input), l);
        }
        case PlanKind::Union:
            return std::make_unique<UnionOp>(plan);
        case PlanKind::CartesianProduct:
            return std::make_unique<CartesianProductOp>(plan);
        case PlanKind::HashJoin:
            return std::make_unique<HashJoinOp>(plan);
        case PlanKind::ScanFilterProject:
            return std::make_unique<ScanFilterProjectOp>(plan);
        case PlanKind::OptionalExpand:
            return std::make_unique<OptionalExpandOp>(plan);
        case PlanKind::BindPath:
            return std::make_unique<BindPathOp>(plan);
        case PlanKind::BindVarLists:
            return std::make_unique<BindVarListsOp>(plan);
        case PlanKind::BindQppGroups:
            return std::make_unique<BindQppGroupsOp>(plan);
        case PlanKind::BindEdgeEndpoints:
            return std::make_unique<BindEdgeEndpointsOp>(plan);
        case PlanKind::BindPathEndpoints:
            return std::make_unique<BindPathEndpointsOp>(plan);
        case PlanKind::NodeIndexScan:
            return std::make_unique<NodeIndexScanOp>(*plan.as<Plan::NodeIndexScan>());
        case PlanKind::NodeIndexRangeScan:
            return std::make_unique<NodeIndexRangeScanOp>(*plan.as<Plan::NodeIndexRangeScan>());
        case PlanKind::NodeTextIndexScan:
            return std::make_unique<NodeTextIndexScanOp>(*plan.as<Plan::NodeTextIndexScan>());
        case PlanKind::NodePointIndexScan:
            return std::make_unique<NodePointIndexScanOp>(*plan.as<Plan::NodePointIndexScan>());
        case PlanKind::NodeIndexLookupJoin: {
            const auto& j = *plan.as<Plan::NodeIndexLookupJoin>();
            return std::make_unique<NodeIndexLookupJoinOp>(build_operator(*j.input), j);
        }
        case PlanKind::NodeByIdSeek:
            return std::make_unique<NodeByIdSeekOp>(*plan.as<Plan::NodeByIdSeek>());
        case PlanKind::NodeByIdRangeScan:
            return std::make_unique<NodeByIdRangeScanOp>(*plan.as<Plan::NodeByIdRangeScan>());
        case PlanKind::EdgeTypeScan:
            return std::make_unique<EdgeTypeScanOp>(*plan.as<Plan::EdgeTypeScan>());
        // Only the outer input is built here; the operator takes the rest from the plan node it is
        // given.
        case PlanKind::CallSubquery: {
            const auto& c = *plan.as<Plan::CallSubquery>();
            return std::make_unique<CallSubqueryOp>(build_operator(*c.input), c);
        }
        case PlanKind::CallInTransactions:
            return std::make_unique<CallInTransactionsOp>(plan);
        case PlanKind::ProcedureCall:
            return std::make_unique<CallProcedureOp>(plan, *plan.as<Plan::ProcedureCall>());
    }
    // Reached only by a kind value that matches no case. The error is carried by an operator, so
    // building itself still returns normally and callers need no failure path.
    return std::make_unique<FailingOperator>(unreachable_error(plan_kind_name(plan)));
}

}  // namespace

}  // namespace pelmanor
