#pragma once
// Parallel runs of read-only plans over many start nodes.
//
// A plan whose lowest part is a chain of row-by-row operators (filters, expansions, plain projections,
// UNWIND, OPTIONAL MATCH, path and endpoint binds) over a scan of all nodes, of a label or of an index
// range (or a fused scan-filter-projection) is split in two. The chain runs on the shared worker pool in
// chunks of start nodes: every chunk builds its own operator tree over its seeds and reads the graph
// through a MorselGraphView. The rows of the chunks, concatenated in start-node order, are exactly the
// rows the chain yields on one thread. Under an ORDER BY that only a LIMIT reads, a chunk sorts its own rows
// and hands on only as many as the limit can reach. Whatever sits above the chain (ORDER BY, DISTINCT, LIMIT, SKIP,
// aggregation, ...) runs on the statement's thread over that row stream with its ordinary operators, so
// it answers what a serial run answers.
//
// An aggregation right above the chain that would stream its input (counts, count(DISTINCT x), sums,
// averages, min and max) runs in the chunks instead: each chunk aggregates its own rows into a table of
// groups as it makes them, and the statement's thread merges the tables in chunk order into the table a
// serial run builds (groups in the order of their first rows, the first of equal extremes kept, the
// first failure of a call kept; sums and averages are exact, so they merge in any order).
//
// An aggregation over the rows of another aggregation below it (through filters and projections only)
// aggregates them in chunks too: the lower one's rows are made as any plan's, cut into chunks in order,
// each chunk's rows are aggregated on the pool into a table of their own, and the tables are merged in
// chunk order. A lower aggregation answered on its own by the expand-aggregation kernel hands on its
// groups rather than their rows: each chunk makes the rows of its range of groups as it reads them, into
// buffers it reuses, so that no row is made, moved or dropped one by one on the statement's thread.
//
// The chunks run on the pool a bounded distance ahead of the part above, which takes their rows strictly
// in start-node order: a LIMIT stops the run early. A chunk hands its rows on in batches and waits while
// the batches not yet taken fill an allowance per thread, so the rows held for the part above stay bounded
// however many rows a start node has (paths of a variable-length pattern). Once a chunk had to wait, the
// part above is the bottleneck and the chunks not yet started run on the statement's thread as it reads
// them. The chunks are cut in order as threads take them: the first ones small, each later one sized by
// the rows per start node of the chunks done so far (start nodes with many rows come in small chunks),
// at most a morsel size that shrinks with the number of expansions on the chain.
//
// Every worker installs the statement's parameters, deadline, clock and path mode for its chunk and puts
// its own back afterwards. A failing chunk stops the run; a run that failed with anything but the time-out
// is run again on the statement's thread, so every error is the one the serial run gives (reads have no
// effects, so running them twice changes nothing). Plans with writes, small start sets and nested runs
// beyond half the pool run serially.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/operator.h"
#include "cypher/exec/pipeline_tuning.h"
#include "cypher/exec/row.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Start sets smaller than these run serially: the first for chains with fewer than two expansions, the
// second for deeper ones. Runs below the first threshold go parallel only one at a time.
inline constexpr std::uint64_t kPipelineMinSeeds = 10000;
inline constexpr std::uint64_t kDeepPipelineMinSeeds = 32;

// Where a plan splits into the part run on the pool and the part run above it.
struct PipelineSplit {
    // The number of plan nodes above the chain (0: the chain is the whole plan).
    std::size_t top_nodes = 0;
    // The chain's top node and its source scan (AllNodesScan, NodeIndexRangeScan, or a fused
    // ScanFilterProject, which then makes up the whole chain).
    const Plan* chain = nullptr;
    const Plan* source = nullptr;
    // A fused scan's own LIMIT and DISTINCT, applied again to the concatenated rows of its chunks.
    std::optional<std::uint64_t> source_limit;
    bool source_distinct = false;
    // The most hops a chain row is away from its start node (a var-length or multi-hop DISTINCT
    // expansion counts its maximum).
    std::uint64_t expand_depth = 0;
};

// The split of a plan that may run in parallel, or none.
std::optional<PipelineSplit> find_pipeline_split(const Plan& plan);

// The plan's rows, in the order a serial run gives them: on the pool when the plan qualifies, else by
// building and draining its operator tree on the calling thread over `graph`.
CypherResult<std::vector<Row>> run_plan_rows(const Plan& plan, GraphView& graph, const Frame& frame);

// When the node is the stand-in for a parallel chain inside the plan copy run above it, the operator that
// hands out the chain's rows; else null.
OperatorPtr build_pipeline_feed_operator(const Plan::SeededRows& node);

// Process-wide tallies: runs that went to the pool, chunks run, chunks that handed on only their first
// rows in the order of an ORDER BY under a LIMIT, chunks that aggregated their own rows, and the runs now
// in flight (all runs release their
// counts and flags on every way out).
std::uint64_t parallel_pipeline_runs();
std::uint64_t parallel_pipeline_chunks();
std::uint64_t parallel_pipeline_ordered_chunks();
std::uint64_t parallel_pipeline_aggregated_chunks();
// Chunks of an aggregation over an aggregation's groups that made the rows of their range of groups
// themselves (see GroupRowSource).
std::uint64_t parallel_pipeline_group_slice_chunks();
// Runs whose chunks finished the groups of an aggregation as their start nodes went by and aggregated them
// further at once.
std::uint64_t parallel_pipeline_anchored_runs();
std::uint64_t pipelines_in_flight();
bool small_pipeline_busy();

}  // namespace pelmanor
