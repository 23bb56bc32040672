#include "cypher/plan/pipeline_par.h"

#include <absl/functional/function_ref.h>
#include <absl/hash/hash.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>

#include "cypher/aggregation/aggregate_rows.h"
#include "cypher/aggregation/counted_hop.h"
#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/aggregation/expand_aggregation.h"
#include "cypher/aggregation/node_batch_aggregation.h"
#include "cypher/aggregation/pure_expr.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/integer_constant.h"
#include "cypher/eval/property_column.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/chunk_sizing.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/key_value.h"
#include "cypher/exec/morsel_cell.h"
#include "cypher/exec/morsel_graph_view.h"
#include "cypher/exec/query_context.h"
#include "cypher/exec/query_state.h"
#include "cypher/exec/regex_cache.h"
#include "cypher/exec/seed_row.h"
#include "cypher/operators/node_index_range_scan.h"
#include "cypher/operators/seeded_rows.h"
#include "cypher/operators/sort.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/parser/ast_walk.h"
#include "cypher/parser/parse_util.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_vars.h"
#include "cypher/semantic/aggregate_detect.h"
#include "cypher/subquery/plan_cache.h"
#include "cypher/plan/profile.h"

namespace pelmanor {

namespace {

// ---- process-wide state ----

std::atomic<std::uint64_t> g_runs{0};
std::atomic<std::uint64_t> g_chunks{0};
std::atomic<std::uint64_t> g_ordered_chunks{0};
std::atomic<std::uint64_t> g_aggregated_chunks{0};
std::atomic<std::uint64_t> g_group_slice_chunks{0};
std::atomic<std::uint64_t> g_anchored_runs{0};
std::atomic<std::uint64_t> g_in_flight{0};
std::atomic<bool> g_small_busy{false};

// The chunks cut before any reported its rows hold this many seeds; later ones are sized by the rows per
// seed of those done (see ChunkSizer), between a few seeds and the morsel size.
constexpr std::uint64_t kFirstChunkSeeds = 1024;
constexpr std::uint64_t kLeastChunkSeeds = 16;
// The work a chunk aims at, in rows (each seed counts as one more): many against the work of setting a
// chunk up and merging its rows, and enough for a reader of a property in every row to read it as often as
// laying out the property's column takes (a chunk's readers are its own: reads spread thin over many
// small chunks would leave the column waiting); few against a run's rows.
constexpr std::uint64_t kChunkTargetWork = 2 * std::uint64_t{kColumnAfterReads};
// The most seeds in a chunk that sorts its own rows under a limit.
constexpr std::uint64_t kOrderedMorselSeeds = 8192;
// How many chunks per pool thread may run ahead of the reader.
constexpr std::uint64_t kChunksPerThread = 4;
// The rows a chunk hands on at a time (a multiple of the rows between deadline checks), and how many such
// batches per pool thread may wait for the reader in all. Beyond them a chunk's task waits for the reader
// before it goes on, so the rows held ahead of the reader stay bounded whatever the number of paths.
constexpr std::uint64_t kChunkBatchRows = kDeadlineCheckRows;
constexpr std::uint64_t kWaitingBatchesPerThread = 2;

std::uint64_t morsel_seeds_for_depth(std::uint64_t depth) {
    if (depth < 2) return 65536;
    if (depth == 2) return 16384;
    if (depth == 3) return 4096;
    return 2048;
}

// Raised for the lifetime of a run; `previous` is the count of runs that were in flight before it.
class InFlightGuard {
  public:
    InFlightGuard() : previous_(g_in_flight.fetch_add(1, std::memory_order_acq_rel)) {}
    ~InFlightGuard() { g_in_flight.fetch_sub(1, std::memory_order_acq_rel); }
    InFlightGuard(const InFlightGuard&) = delete;
    InFlightGuard& operator=(const InFlightGuard&) = delete;
    std::uint64_t previous() const { return previous_; }

  private:
    std::uint64_t previous_;
};

// Takes the one-at-a-time flag of small runs when `wanted`; a guard that did not get it says so.
class SmallRunGuard {
  public:
    explicit SmallRunGuard(bool wanted) {
        if (!wanted) return;
        bool expected = false;
        held_ = g_small_busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
        refused_ = !held_;
    }
    ~SmallRunGuard() {
        if (held_) g_small_busy.store(false, std::memory_order_release);
    }
    SmallRunGuard(const SmallRunGuard&) = delete;
    SmallRunGuard& operator=(const SmallRunGuard&) = delete;
    bool refused() const { return refused_; }

  private:
    bool held_ = false;
    bool refused_ = false;
};

// ---- eligibility ----

bool has_full_subquery(const Expr& e) {
    bool found = false;
    // The walk only reads: the visitor never replaces a node.
    for_each_expr(const_cast<Expr&>(e), [&](Expr& x) {
        const ExprKind k = x.kind();
        found = found || k == ExprKind::FullExistentialSubquery || k == ExprKind::CollectSubquery;
    });
    return found;
}

bool items_have_full_subquery(const std::vector<ProjectionItem>& items) {
    return std::any_of(items.begin(), items.end(),
                       [](const ProjectionItem& i) { return has_full_subquery(i.expr); });
}

// Whether an inner plan run once per row (the one of OPTIONAL MATCH) may run on a worker: made of scans,
// expansions, filters, projections and binds only, with no full subquery in its expressions.
bool inner_plan_for_workers(const Plan& p) {
    bool ok = true;
    switch (p.kind()) {
        case PlanKind::AllNodesScan:
        case PlanKind::EmptyRow:
        case PlanKind::ContextSeed:
        case PlanKind::SeededRows:
        case PlanKind::ExpandAll:
        case PlanKind::ExpandInto:
        case PlanKind::ExpandBoth:
        case PlanKind::BindPath:
        case PlanKind::BindPathEndpoints:
        case PlanKind::BindEdgeEndpoints:
        case PlanKind::BindVarLists:
        case PlanKind::BindQppGroups:
            break;
        case PlanKind::DistinctExpand: {
            const auto& d = *p.as<Plan::DistinctExpand>();
            ok = !d.target_filter || !has_full_subquery(*d.target_filter);
            break;
        }
        case PlanKind::Filter:
            ok = !has_full_subquery(p.as<Plan::Filter>()->predicate);
            break;
        case PlanKind::Projection: {
            const auto& pr = *p.as<Plan::Projection>();
            ok = !items_have_full_subquery(pr.columns) && (!pr.filter || !has_full_subquery(*pr.filter));
            break;
        }
        case PlanKind::NodeIndexScan:
            ok = !has_full_subquery(p.as<Plan::NodeIndexScan>()->value);
            break;
        case PlanKind::NodeByIdSeek:
            ok = !has_full_subquery(p.as<Plan::NodeByIdSeek>()->id_expr);
            break;
        default:
            return false;
    }
    p.for_each_child([&](const PlanBox& child) { ok = ok && inner_plan_for_workers(*child); });
    return ok;
}

// Whether an expression is read without computing anything: a variable or a variable's property.
bool read_straight(const Expr& e) {
    if (e.kind() == ExprKind::Variable) return true;
    const auto* prop = e.as<Expr::Property>();
    return prop != nullptr && prop->base->kind() == ExprKind::Variable;
}

// Whether every key of the aggregation and the first argument of every aggregate call in its items are
// read straight (or the call reads none), and every call is one the kernel keeps a state for (count, sum,
// avg, min, max, collect). With `computed_arguments`, an argument may also be any expression that reads
// nothing but its cells (the kernel runs it compiled).
bool reads_straight(const Plan::EagerAggregation& agg, bool computed_arguments) {
    if (!std::all_of(agg.keys.begin(), agg.keys.end(), [](const ProjectionItem& k) { return read_straight(k.expr); }))
        return false;
    bool ok = true;
    for (const ProjectionItem& item : agg.aggregations) {
        // The walk only reads: the visitor never replaces a node.
        for_each_expr(const_cast<Expr&>(item.expr), [&](Expr& x) {
            const auto* call = x.as<Expr::FunctionCall>();
            if (call == nullptr || !is_aggregate_function(call->name)) return;
            const std::string_view name = call->name;
            ok = ok && (name == "count" || name == "sum" || name == "avg" || name == "min" || name == "max" ||
                        name == "collect");
            if (!call->args.empty())
                ok = ok && (read_straight(call->args[0]) || (computed_arguments && is_pure(call->args[0])));
        });
    }
    return ok;
}

// Whether the node passes each input row on as rows of its own, independently of the other rows, so
// that running it over consecutive slices of its input and concatenating gives its whole output. Bodies
// of full subqueries may call procedures registered on the statement's thread only, so expressions that
// hold them keep the node off the workers. `depth` grows by the hops the node adds.
bool row_by_row(const Plan& p, std::uint64_t& depth) {
    switch (p.kind()) {
        case PlanKind::Filter:
            return !has_full_subquery(p.as<Plan::Filter>()->predicate);
        case PlanKind::Projection: {
            const auto& pr = *p.as<Plan::Projection>();
            if (pr.distinct || items_have_full_subquery(pr.columns)) return false;
            return !pr.filter || !has_full_subquery(*pr.filter);
        }
        case PlanKind::ExpandAll:
        case PlanKind::ExpandInto:
        case PlanKind::ExpandBoth: {
            const auto& e = *p.as<Plan::Expand>();
            depth += e.range ? std::max<std::uint64_t>(1, e.range->second.value_or(4)) : 1;
            return true;
        }
        case PlanKind::DistinctExpand: {
            const auto& d = *p.as<Plan::DistinctExpand>();
            if (d.global_dedup) return false;
            depth += std::max<std::uint64_t>(1, d.max_hops);
            return !d.target_filter || !has_full_subquery(*d.target_filter);
        }
        case PlanKind::Unwind:
            return !has_full_subquery(p.as<Plan::Unwind>()->list);
        case PlanKind::BindPath:
        case PlanKind::BindPathEndpoints:
        case PlanKind::BindEdgeEndpoints:
        case PlanKind::BindVarLists:
        case PlanKind::BindQppGroups:
            return true;
        case PlanKind::OptionalExpand:
            depth += 1;
            return inner_plan_for_workers(*p.as<Plan::OptionalExpand>()->inner);
        default:
            return false;
    }
}

// ---- the feed: chunks run ahead of the reader ----

struct AggregatedSource;

// What every chunk of one run reads; set up once on the statement's thread.
struct RunContext {
    const Plan* plan_root = nullptr;  // the statement's plan (for the names in scope of subquery bodies)
    const Plan* chain = nullptr;
    const Frame* frame = nullptr;
    const MorselGraphView* view = nullptr;
    std::span<const NodeId> seeds;
    std::uint64_t threads = 1;
    std::uint64_t morsel = 65536;
    std::optional<std::uint64_t> fixed_chunk;
    std::optional<std::uint64_t> row_cap;  // a chunk never needs more rows than this
    // The fused scan's LIMIT and DISTINCT over the whole stream.
    std::optional<std::uint64_t> feed_limit;
    bool feed_distinct = false;
    QueryParameters parameters;
    StatementLimits limits;
    std::optional<std::int64_t> clock;
    std::uint8_t path_mode = 0;
    const Row* seed_row = nullptr;
    // An ORDER BY right above the chain under a LIMIT: each chunk hands on only its first `chunk_keep`
    // rows in that order (see chunk_top_order).
    const std::vector<SortItem>* chunk_order = nullptr;
    std::uint64_t chunk_keep = 0;
    // An aggregation right above the chain whose every call merges exactly: each chunk aggregates its own
    // rows into a table of groups, and the reader merges the tables in chunk order.
    const Plan::EagerAggregation* aggregate = nullptr;
    // Its groups are the start nodes of the chunks' rows: no two chunks make groups with equal keys.
    bool aggregate_by_start = false;
    // Where the chain's last hop, counted instead of expanded, leaves each row's weight for the aggregation.
    std::optional<std::size_t> aggregate_weight_slot;
    // A further aggregation over the aggregation's groups, when every key of the aggregation is a function
    // of the start node alone: each chunk then finishes its groups as its start nodes go by and aggregates
    // them at once into a table of the further aggregation (see anchored_aggregation). The start node's
    // slot, and whether the keys may be equal for two start nodes (the chunks then note their hashes).
    const AggregatedSource* anchored_upper = nullptr;
    std::size_t anchor_slot = 0;
    bool anchored_keys_may_repeat = false;
    // What the statement's threads share of its subquery scope (memos kept for the whole run).
    std::shared_ptr<SubqueryPlanScope::Shared> statement_shared;
};

// The statement's per-thread state on the thread that runs a chunk, for the duration of the chunk; the
// thread's own state comes back afterwards (a chunk may run on the statement's thread itself).
class ChunkThreadState {
  public:
    explicit ChunkThreadState(const RunContext& ctx)
        : parameters_(current_query_parameters()),
          limits_(ctx.limits),
          clock_(statement_clock_reading()),
          path_mode_(query_path_mode()),
          morsel_(take_morsel()),
          seed_(ctx.seed_row) {
        set_query_parameters(ctx.parameters);
        install_statement_clock(ctx.clock);
        set_query_path_mode(ctx.path_mode);
        plans_.emplace(ctx.statement_shared);
        root_.emplace(ctx.plan_root);
    }
    ~ChunkThreadState() {
        root_.reset();
        plans_.reset();
        // Pool threads run no statement of their own that would trim their compiled patterns.
        regex_cache_trim();
        set_morsel(std::move(morsel_));
        set_query_path_mode(path_mode_);
        install_statement_clock(clock_);
        set_query_parameters(std::move(parameters_));
    }
    ChunkThreadState(const ChunkThreadState&) = delete;
    ChunkThreadState& operator=(const ChunkThreadState&) = delete;

  private:
    QueryParameters parameters_;
    WorkerLimitsScope limits_;
    std::optional<std::int64_t> clock_;
    std::uint8_t path_mode_;
    std::optional<std::vector<NodeId>> morsel_;
    ScopedSeedRow seed_;
    std::optional<SubqueryPlanScope> plans_;
    std::optional<ScopedPlanRoot> root_;
};

// Empties the thread's morsel cell when the chunk ends, whether its scan took the morsel or not.
struct MorselCellReset {
    ~MorselCellReset() { (void)take_morsel(); }
};

// A chunk's rows, pulled from its operator tree a batch at a time, so that a chunk whose start nodes have
// many paths never holds them all. It reads the seeds of the thread's morsel cell on the first pull and
// empties the cell then.
class ChunkRows {
  public:
    ChunkRows(const RunContext& ctx, std::span<const NodeId> seeds)
        : ctx_(ctx), left_(ctx.row_cap.value_or(std::numeric_limits<std::uint64_t>::max())),
          outer_morsel_(take_morsel()) {
        set_morsel(std::vector<NodeId>(seeds.begin(), seeds.end()));
        if (ctx.aggregate_weight_slot) op_ = build_counting_operator(*ctx.chain);
        if (op_ == nullptr) op_ = build_operator(*ctx.chain);
        if (ctx.row_cap) op_->set_limit_hint(*ctx.row_cap);
    }

    // The next batch (empty only at the end); ended() is true once the last batch was handed out.
    CypherResult<std::vector<Row>> next() {
        const std::uint64_t want = std::min<std::uint64_t>(kChunkBatchRows, left_);
        RowBlock block;
        // The view is shared read-only; the operators take it by non-const reference only for their
        // signature, and every change through it is refused.
        GraphView& view = const_cast<MorselGraphView&>(*ctx_.view);
        auto ok = pull_rows(*op_, view, *ctx_.frame, block, [](RowBlock&) {},
                            PullOptions{.cap = want, .check_deadline = true});
        if (!pulled_) {
            pulled_ = true;
            (void)take_morsel();
            if (outer_morsel_) set_morsel(std::move(*outer_morsel_));
        }
        if (!ok) return cypher_fail(std::move(ok.error()));
        // Fewer rows than asked for: the tree has no more.
        ended_ = block.size() < want || block.size() == left_;
        left_ -= block.size();
        made_ += block.size();
        return block.take_rows();
    }
    // At most `max` further rows appended to `block` straight from the tree, for a consumer that takes the
    // rows a block at a time and checks the deadline itself: the rows are written into the consumer's
    // buffers while what they were made from is still in the cache, not gathered into a batch of their own
    // first. True when more may follow.
    CypherResult<bool> pull_into(RowBlock& block, std::size_t max) {
        const std::uint64_t want = std::min<std::uint64_t>(max, left_);
        if (want == 0) {
            ended_ = true;
            return false;
        }
        GraphView& view = const_cast<MorselGraphView&>(*ctx_.view);
        const std::size_t before = block.size();
        auto more = op_->next_batch(view, *ctx_.frame, block, static_cast<std::size_t>(want));
        if (!pulled_) {
            pulled_ = true;
            (void)take_morsel();
            if (outer_morsel_) set_morsel(std::move(*outer_morsel_));
        }
        if (!more) return cypher_fail(std::move(more.error()));
        left_ -= block.size() - before;
        made_ += block.size() - before;
        ended_ = !*more || left_ == 0;
        return !ended_;
    }
    bool ended() const { return ended_; }
    // The rows the tree made so far.
    std::uint64_t made() const { return made_; }

  private:
    const RunContext& ctx_;
    OperatorPtr op_;
    std::uint64_t left_;
    std::uint64_t made_ = 0;
    // What the thread's morsel cell held before (a chunk of an enclosing run, not yet taken), put back
    // after the first pull.
    std::optional<std::vector<NodeId>> outer_morsel_;
    bool pulled_ = false;
    bool ended_ = false;
};

// The rows of a chunk as an operator, for an aggregation that pulls them; ends early once `stop` is set.
class ChunkRowsOp final : public Operator {
  public:
    ChunkRowsOp(ChunkRows& rows, const std::atomic<bool>& stop) : rows_(rows), stop_(stop) {}
    NextRow next(GraphView&, const Frame&) override {
        while (position_ >= batch_.size()) {
            if (ended_ || stop_.load(std::memory_order_acquire)) return std::optional<Row>{};
            auto batch = rows_.next();
            if (!batch) return cypher_fail(std::move(batch.error()));
            batch_ = std::move(*batch);
            position_ = 0;
            ended_ = rows_.ended();
        }
        return std::optional<Row>(std::move(batch_[position_++]));
    }
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) override {
        // Rows a pull of one row at a time staged go first, one by one.
        if (position_ < batch_.size()) return Operator::next_batch(graph, frame, batch, max);
        if (ended_ || rows_.ended() || stop_.load(std::memory_order_acquire)) return false;
        return rows_.pull_into(batch, max);
    }

  private:
    ChunkRows& rows_;
    const std::atomic<bool>& stop_;
    std::vector<Row> batch_;
    std::size_t position_ = 0;
    bool ended_ = false;
};

// Runs a chunk whose rows an aggregation takes: its own table of the chunk's groups, with the keys and
// arguments evaluated on the thread that makes the rows. A table cut short by `stop` is incomplete.
// The further aggregation's table over the groups `lower` finishes from the chunk's rows (see
// RunContext::anchored_upper).
CypherResult<std::unique_ptr<PartialAggregation>> anchored_aggregation(const RunContext& ctx, PartialAggregation& lower,
                                                                       Operator& rows,
                                                                       std::vector<std::uint64_t>& key_hashes);

// With an anchored further aggregation, the table is the further aggregation's over the chunk's groups,
// and the hashes of the groups' keys go to `key_hashes` where they may repeat. `made` counts the rows the
// chain made.
CypherResult<std::unique_ptr<PartialAggregation>> run_chunk_aggregate(const RunContext& ctx,
                                                                      std::span<const NodeId> seeds,
                                                                      const std::atomic<bool>& stop,
                                                                      std::vector<std::uint64_t>& key_hashes,
                                                                      std::uint64_t& made) {
    ChunkThreadState state(ctx);
    if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
    MorselCellReset reset;
    auto table = make_partial_aggregation(ctx.aggregate->keys, ctx.aggregate->aggregations, *ctx.frame,
                                          ctx.aggregate_weight_slot);
    if (!table) return cypher_fail(unreachable_error("a chunk aggregation that cannot stream"));
    ChunkRows rows(ctx, seeds);
    ChunkRowsOp op(rows, stop);
    auto& view = const_cast<MorselGraphView&>(*ctx.view);
    if (ctx.anchored_upper != nullptr) {
        PELMANOR_TRY(upper, anchored_aggregation(ctx, *table, op, key_hashes));
        made = rows.made();
        g_aggregated_chunks.fetch_add(1, std::memory_order_relaxed);
        return upper;
    }
    PELMANOR_CHECK(table->consume(op, view, *ctx.frame));
    made = rows.made();
    g_aggregated_chunks.fetch_add(1, std::memory_order_relaxed);
    return table;
}

// The rows of an operator, counted as they pass; the hints of the consumer go through to it.
class CountedRowsOp final : public Operator {
  public:
    CountedRowsOp(OperatorPtr input, std::uint64_t& count) : input_(std::move(input)), count_(count) {}
    NextRow next(GraphView& graph, const Frame& frame) override {
        NextRow row = input_->next(graph, frame);
        if (row && *row) ++count_;
        return row;
    }
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) override {
        const std::size_t before = batch.size();
        auto more = input_->next_batch(graph, frame, batch, max);
        count_ += batch.size() - before;
        return more;
    }
    void set_limit_hint(std::uint64_t n) override { input_->set_limit_hint(n); }
    void set_order_hint(const std::vector<SortItem>& items, std::uint64_t keep) override {
        input_->set_order_hint(items, keep);
    }

  private:
    OperatorPtr input_;
    std::uint64_t& count_;
};

// Takes a chunk's full batch of rows; false when the run stops, and the chunk then ends early.
using BatchSink = absl::FunctionRef<bool(std::vector<Row>&&)>;

// Runs a chunk on a pool thread: its rows go to the sink a batch at a time, and the last ones are the
// answer. A chunk that sorts its rows under a limit answers all its kept rows at the end. `made` counts
// the rows the chain made.
CypherResult<std::vector<Row>> run_chunk(const RunContext& ctx, std::span<const NodeId> seeds, BatchSink sink,
                                         std::uint64_t& made) {
    ChunkThreadState state(ctx);
    if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
    MorselCellReset reset;
    if (ctx.chunk_order != nullptr) {
        set_morsel(std::vector<NodeId>(seeds.begin(), seeds.end()));
        auto op = std::make_unique<CountedRowsOp>(build_operator(*ctx.chain), made);
        auto sort = std::make_unique<SortOp>(std::move(op), *ctx.chunk_order);
        sort->set_limit_hint(ctx.chunk_keep);
        g_ordered_chunks.fetch_add(1, std::memory_order_relaxed);
        return drain_operator(*sort, const_cast<MorselGraphView&>(*ctx.view), *ctx.frame);
    }
    ChunkRows rows(ctx, seeds);
    for (;;) {
        auto batch = rows.next();
        made = rows.made();
        if (!batch || rows.ended()) return batch;
        if (!sink(std::move(*batch))) return std::vector<Row>{};
    }
}

// The chain's rows in seed order. The seeds are cut into chunks in order as threads take them, each
// sized by the rows per seed of the chunks done so far (see ChunkSizer); pool tasks run the chunks a
// bounded distance ahead of the reader, which takes the chunks' rows strictly in order. A chunk run by a
// pool task hands its rows on a batch at a time and waits while the batches not yet taken fill the run's
// allowance, so the rows held for the reader stay bounded whatever the number of paths. The reader runs a
// chunk itself, pulling a batch whenever it needs rows, when no task has taken it yet (so the run never
// waits for a pool thread that is busy elsewhere). Chunks that sort their own rows under a limit hand them
// on whole; while the reader waits for one of those another thread runs, it takes and runs later ones.
class PipelineFeed {
    static constexpr std::chrono::milliseconds kStopPollInterval{20};

  public:
    explicit PipelineFeed(const RunContext& ctx) : ctx_(ctx), sizer_(size_limits(ctx)) {
        lookahead_ = std::max<std::uint64_t>(1, ctx.threads * kChunksPerThread);
        batch_allowance_ = std::max<std::uint64_t>(1, ctx.threads * kWaitingBatchesPerThread);
    }

    ~PipelineFeed() {
        // Chunks not started yet are skipped; the running ones stop at their next batch and finish
        // before the state goes.
        stop();
        tasks_.wait();
    }

    PipelineFeed(const PipelineFeed&) = delete;
    PipelineFeed& operator=(const PipelineFeed&) = delete;

    NextRow next() {
        if (ctx_.feed_distinct && !whole_) {
            // De-duplication needs every row first.
            auto all = drain();
            if (!all) return cypher_fail(std::move(all.error()));
            rows_ = std::move(*all);
            position_ = 0;
            whole_ = true;
        }
        if (ctx_.feed_limit && delivered_ >= *ctx_.feed_limit) return std::optional<Row>{};
        while (position_ >= rows_.size()) {
            if (whole_) return std::optional<Row>{};
            auto rows = next_rows();
            if (!rows) return cypher_fail(std::move(rows.error()));
            if (!*rows) return std::optional<Row>{};
            rows_ = std::move(**rows);
            position_ = 0;
        }
        ++delivered_;
        return std::optional<Row>(std::move(rows_[position_++]));
    }

    // The aggregation's table over every chunk's rows: the chunks' tables merged in chunk order, each as
    // soon as the chunks before it are in.
    CypherResult<std::unique_ptr<PartialAggregation>> aggregate() {
        std::unique_ptr<PartialAggregation> total;
        for (;;) {
            // The reader runs the next chunk when nobody has taken it, and while another thread still runs
            // it, later chunks it takes itself.
            const auto [at, taken] = reader_slot();
            if (at == nullptr) break;
            issue_tasks();
            Slot& slot = *at;
            if (taken) run_slot(slot);
            run_later_while_running(slot);
            wait_done(slot);
            if (!slot.table) return cypher_fail(run_failure());
            key_hashes_.insert(key_hashes_.end(), slot.key_hashes.begin(), slot.key_hashes.end());
            slot.key_hashes = {};
            if (!total) {
                total = std::move(slot.table);
            } else {
                if (ctx_.aggregate_by_start && ctx_.anchored_upper == nullptr) {
                    total->append(*slot.table);
                } else {
                    total->merge(*slot.table);
                }
                slot.table.reset();
            }
            move_on();
        }
        return total;
    }

    // Every row, when nothing was pulled yet.
    CypherResult<std::vector<Row>> drain() {
        std::vector<Row> all;
        for (;;) {
            if (ctx_.feed_limit && all.size() >= *ctx_.feed_limit) break;
            auto rows = next_rows();
            if (!rows) return cypher_fail(std::move(rows.error()));
            if (!*rows) break;
            if (all.empty()) {
                all = std::move(**rows);
            } else {
                all.insert(all.end(), std::make_move_iterator((*rows)->begin()),
                           std::make_move_iterator((*rows)->end()));
            }
        }
        if (ctx_.feed_limit && all.size() > *ctx_.feed_limit) all.resize(*ctx_.feed_limit);
        if (ctx_.feed_distinct) {
            auto distinct = distinct_rows(std::move(all));
            if (!distinct) return distinct;
            all = std::move(*distinct);
        }
        return all;
    }

  private:
    enum : int { kRunning = 1, kDone = 2 };
    struct Slot {
        // The chunk's place in the run and its seeds.
        std::size_t index = 0;
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::atomic<int> state{kRunning};
        // Full batches the task handed on and the reader has not taken yet, in order.
        std::deque<std::vector<Row>> batches;
        std::optional<CypherResult<std::vector<Row>>> result;  // the last rows; none: skipped after a failure
        std::unique_ptr<PartialAggregation> table;  // an aggregating chunk's groups; null: failed or skipped
        std::vector<std::uint64_t> key_hashes;      // the hashes of its anchored groups' keys
    };

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_.store(true, std::memory_order_release);
        }
        taken_.notify_all();
    }

    static ChunkSizeLimits size_limits(const RunContext& ctx) {
        // Few seeds are shared among all threads from the start.
        const std::uint64_t shares = std::max<std::uint64_t>(1, ctx.threads * kChunksPerThread);
        const std::uint64_t share = std::max<std::uint64_t>(1, ctx.seeds.size() / shares);
        ChunkSizeLimits limits;
        limits.first = std::min({kFirstChunkSeeds, ctx.morsel, share});
        limits.least = std::min(kLeastChunkSeeds, limits.first);
        limits.most = ctx.morsel;
        limits.threads = ctx.threads;
        limits.target_work = kChunkTargetWork;
        return limits;
    }

    // Under the mutex: cuts the next chunk off the seeds not cut yet, for the caller to run, when it lies
    // within the lookahead of the reader (the reader's own next chunk always does); null otherwise.
    Slot* cut_locked() {
        const std::uint64_t n = ctx_.seeds.size();
        const std::uint64_t from = next_seed_.load(std::memory_order_relaxed);
        if (from >= n || cut_ >= reading_ + lookahead_) return nullptr;
        const std::uint64_t left = n - from;
        const std::uint64_t size =
            ctx_.fixed_chunk ? std::clamp<std::uint64_t>(*ctx_.fixed_chunk, 1, left) : sizer_.next(left);
        Slot& slot = slots_.emplace_back();
        slot.index = cut_++;
        slot.from = from;
        slot.to = from + size;
        next_seed_.store(slot.to, std::memory_order_relaxed);
        return &slot;
    }

    // The chunk at `consumed_` for the reader, and whether the reader cut it just now (it then runs it);
    // null when every chunk was read.
    std::pair<Slot*, bool> reader_slot() {
        std::lock_guard lock(mutex_);
        if (consumed_ < cut_) return {&slots_[consumed_ - first_kept_], false};
        Slot* slot = cut_locked();
        if (slot != nullptr) ++issued_;
        return {slot, true};
    }

    // Pool tasks for the chunks within the lookahead of the reader (each cuts and runs the next chunk). A
    // chunk the reader cuts itself takes the place of a task.
    void issue_tasks() {
        const std::size_t limit = consumed_ + lookahead_;
        for (; issued_ < limit && next_seed_.load(std::memory_order_relaxed) < ctx_.seeds.size(); ++issued_)
            tasks_.run([this] { run_next(); });
    }

    // A pool task: cuts the next chunk and runs it, unless none is left within the lookahead (or the reader
    // is the bottleneck: it then runs the chunks itself).
    void run_next() {
        if (ctx_.chunk_order == nullptr && reader_bound_.load(std::memory_order_acquire)) return;
        Slot* slot = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (stop_.load(std::memory_order_acquire)) return;
            slot = cut_locked();
        }
        if (slot != nullptr) run_slot(*slot);
    }

    // While another thread still runs `slot`, the reader cuts and runs later chunks instead of waiting idle.
    void run_later_while_running(const Slot& slot) {
        while (slot.state.load(std::memory_order_acquire) != kDone) {
            Slot* later = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (stop_.load(std::memory_order_acquire)) return;
                later = cut_locked();
            }
            if (later == nullptr) return;
            ++issued_;
            run_slot(*later);
        }
    }

    // Runs the chunk this thread cut, whole, and reports its rows to the sizer.
    void run_slot(Slot& slot) {
        const std::size_t i = slot.index;
        std::uint64_t made = 0;
        if (ctx_.aggregate != nullptr) {
            run_aggregating(slot, made);
        } else if (!stop_.load(std::memory_order_acquire)) {
            const std::uint64_t from = slot.from;
            const std::uint64_t to = slot.to;
            // Waits while the batches waiting for the reader use up the run's allowance (the chunk the
            // reader is at keeps one batch ahead of it whatever the others hold), then hands this one on.
            bool cut_short = false;
            auto sink = [&](std::vector<Row>&& rows) {
                std::unique_lock lock(mutex_);
                auto may_go_on = [&] {
                    if (stop_.load(std::memory_order_acquire)) return true;
                    if (i == reading_) return slot.batches.empty();
                    return waiting_batches_ < batch_allowance_;
                };
                if (!may_go_on()) {
                    reader_bound_.store(true, std::memory_order_release);
                    taken_.wait(lock, may_go_on);
                }
                if (stop_.load(std::memory_order_acquire)) {
                    cut_short = true;
                    return false;
                }
                slot.batches.push_back(std::move(rows));
                ++waiting_batches_;
                lock.unlock();
                done_.notify_all();
                return true;
            };
            // No exception may leave a pool task (the reader waits for the slot): a chunk that runs out
            // of memory stops the run, and the reader reports it.
            try {
                slot.result = run_chunk(ctx_, ctx_.seeds.subspan(from, to - from), sink, made);
                g_chunks.fetch_add(1, std::memory_order_relaxed);
                if (!*slot.result) record_failure(slot.result->error());
                // A chunk the stop cut short answers nothing: its rows are incomplete.
                if (cut_short) slot.result.reset();
            } catch (const std::bad_alloc&) {
                slot.result.reset();
                out_of_memory_.store(true, std::memory_order_release);
                stop();
            }
        }
        {
            std::lock_guard lock(mutex_);
            sizer_.record(slot.to - slot.from, made + (slot.to - slot.from));
            slot.state.store(kDone, std::memory_order_release);
        }
        done_.notify_all();
    }

    // The chunk's table of groups into its slot (none when it failed or the run stopped).
    void run_aggregating(Slot& slot, std::uint64_t& made) {
        if (stop_.load(std::memory_order_acquire)) return;
        try {
            auto table = run_chunk_aggregate(ctx_, ctx_.seeds.subspan(slot.from, slot.to - slot.from), stop_,
                                             slot.key_hashes, made);
            g_chunks.fetch_add(1, std::memory_order_relaxed);
            if (!table) {
                record_failure(table.error());
            } else if (!stop_.load(std::memory_order_acquire)) {
                slot.table = std::move(*table);
            }
        } catch (const std::bad_alloc&) {
            slot.table.reset();
            out_of_memory_.store(true, std::memory_order_release);
            stop();
        }
    }

    void record_failure(const CypherError& e) {
        {
            std::lock_guard lock(mutex_);
            // A failure other than the statement's stops (time-out, interruption, memory) wins over them:
            // the run is then repeated serially.
            if (!failure_ || (is_statement_stop(*failure_) && !is_statement_stop(e))) failure_ = e;
            stop_.store(true, std::memory_order_release);
        }
        taken_.notify_all();
    }

    // The reader is done with the chunk at `consumed_`: the next one may hand on its batches.
    void move_on() {
        {
            std::lock_guard lock(mutex_);
            reading_ = ++consumed_;
            slots_.pop_front();
            ++first_kept_;
        }
        taken_.notify_all();
    }

    CypherError run_failure() {
        std::lock_guard lock(mutex_);
        if (!failure_) return CypherError::runtime(kQueryOutOfMemoryMessage);
        return *failure_;
    }

    // Waits until the slot has a batch or its chunk is done. The wait looks for an interruption now and
    // then: the workers carry the statement's stop flag, and only this thread may raise it.
    void wait_done(const Slot& slot) {
        for (;;) {
            std::unique_lock lock(mutex_);
            if (done_.wait_for(lock, kStopPollInterval, [&] {
                    return !slot.batches.empty() || slot.state.load(std::memory_order_acquire) == kDone;
                }))
                return;
            lock.unlock();
            (void)query_stop_requested();
        }
    }

    // The next rows in seed order (a batch, or a chunk's last rows), never empty; none after the last
    // chunk.
    CypherResult<std::optional<std::vector<Row>>> next_rows() {
        for (;;) {
            if (own_) {
                if (!reader_bound_.load(std::memory_order_acquire)) issue_tasks();
                auto rows = own_->next();
                if (!rows) return cypher_fail(std::move(rows.error()));
                if (own_->ended()) {
                    own_.reset();
                    g_chunks.fetch_add(1, std::memory_order_relaxed);
                    move_on();
                }
                if (!rows->empty()) return std::optional<std::vector<Row>>(std::move(*rows));
                continue;
            }
            // The reader's chunk first: one it cuts itself takes the place of a task.
            const auto [at, taken] = reader_slot();
            if (at == nullptr) break;
            if (!reader_bound_.load(std::memory_order_acquire)) issue_tasks();
            Slot& slot = *at;
            if (taken && ctx_.chunk_order == nullptr) {
                // Nobody took it: this thread runs it, in its own statement state, as far as it reads.
                own_.emplace(ctx_, ctx_.seeds.subspan(slot.from, slot.to - slot.from));
                continue;
            }
            if (ctx_.chunk_order != nullptr) {
                if (taken) run_slot(slot);
                // While another thread still runs it, this thread runs later chunks instead of waiting idle;
                // their rows wait in their slots.
                run_later_while_running(slot);
            }
            wait_done(slot);
            std::vector<Row> rows;
            {
                std::unique_lock lock(mutex_);
                if (!slot.batches.empty()) {
                    rows = std::move(slot.batches.front());
                    slot.batches.pop_front();
                    --waiting_batches_;
                    lock.unlock();
                    taken_.notify_all();
                    return std::optional<std::vector<Row>>(std::move(rows));
                }
            }
            if (!slot.result || !*slot.result) return cypher_fail(run_failure());
            rows = std::move(**slot.result);
            slot.result.reset();
            move_on();
            if (!rows.empty()) return std::optional<std::vector<Row>>(std::move(rows));
        }
        return std::optional<std::vector<Row>>{};
    }

    const RunContext& ctx_;
    std::uint64_t lookahead_ = 1;
    // The reader's: the pool tasks issued, and the chunks it is done with.
    std::size_t issued_ = 0;
    std::size_t consumed_ = 0;
    // Under the mutex: the sizes of the chunks, the chunks cut so far and the seeds they hold (read without
    // the mutex only to see whether seeds are left), the chunks not read yet from `first_kept_` on (a
    // deque: a slot stays where it is while later ones are cut), the chunk the reader takes rows from
    // (`consumed_`), and the batches waiting in the slots against the most that may wait.
    ChunkSizer sizer_;
    std::size_t cut_ = 0;
    std::atomic<std::uint64_t> next_seed_{0};
    std::deque<Slot> slots_;
    std::size_t first_kept_ = 0;
    std::size_t reading_ = 0;
    std::uint64_t waiting_batches_ = 0;
    std::uint64_t batch_allowance_ = 1;
    // The chunk this thread runs itself, if any (always the one at `consumed_`).
    std::optional<ChunkRows> own_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> out_of_memory_{false};
    // Set once a task had to wait for the reader to take rows: the reader cannot keep up with the pool,
    // and handing rows across threads then only adds to its work, so the chunks nobody has started yet
    // are left to the reader, which runs each on its own thread as it reads it.
    std::atomic<bool> reader_bound_{false};
    std::mutex mutex_;
    // Signalled when a chunk ends or hands on a batch (the reader waits), and when the reader takes a
    // batch or the run stops (the tasks wait).
    std::condition_variable done_;
    std::condition_variable taken_;
    std::optional<CypherError> failure_;
    tbb::task_group tasks_;

    std::vector<Row> rows_;
    std::size_t position_ = 0;
    std::uint64_t delivered_ = 0;
    bool whole_ = false;
    // The hashes of the keys of every chunk's anchored groups, once aggregate() is done.
    std::vector<std::uint64_t> key_hashes_;

  public:
    std::vector<std::uint64_t>& key_hashes() { return key_hashes_; }
};

// The stand-in leaf of the plan copy run above the chain: it points at the run's feed.
class FeedBatch final : public SeededRowBatch {
  public:
    explicit FeedBatch(PipelineFeed* feed) : feed_(feed) {}
    // A copy points at the same feed: both would hand out the one stream of rows.
    std::unique_ptr<SeededRowBatch> clone() const override { return std::make_unique<FeedBatch>(feed_); }
    std::size_t size() const override { return 0; }
    PipelineFeed* feed() const { return feed_; }

  private:
    PipelineFeed* feed_;
};

class FeedOp final : public Operator {
  public:
    explicit FeedOp(PipelineFeed& feed) : feed_(feed) {}
    NextRow next(GraphView&, const Frame&) override { return feed_.next(); }

  private:
    PipelineFeed& feed_;
};

// The rows of one chunk of an aggregation over an aggregation's rows: the stand-in leaf of the chunk's
// plan copy, whose operator hands each row out once, moved. The rows lie in the caller's vector, a slice of
// it per chunk.
class SliceBatch final : public SeededRowBatch {
  public:
    explicit SliceBatch(std::span<Row> rows) : rows_(rows) {}
    // A copy points at the same rows: both would hand out the one slice.
    std::unique_ptr<SeededRowBatch> clone() const override { return std::make_unique<SliceBatch>(rows_); }
    std::size_t size() const override { return rows_.size(); }
    std::span<Row> rows() const { return rows_; }

  private:
    std::span<Row> rows_;
};

class SliceOp final : public Operator {
  public:
    explicit SliceOp(std::span<Row> rows) : rows_(rows) {}
    NextRow next(GraphView&, const Frame&) override {
        if (position_ >= rows_.size()) return std::optional<Row>{};
        return std::optional<Row>(std::move(rows_[position_++]));
    }
    CypherResult<bool> next_batch(GraphView&, const Frame&, RowBlock& batch, std::size_t max) override {
        for (std::size_t n = 0; n < max && position_ < rows_.size(); ++n) batch.push_swap(rows_[position_++]);
        return position_ < rows_.size();
    }

  private:
    std::span<Row> rows_;
    std::size_t position_ = 0;
};

// The rows of one chunk of an aggregation over groups kept as groups (see GroupRowSource): the stand-in
// leaf of the chunk's plan copy, whose operator makes the rows of its range of groups as they are pulled.
class GroupSliceBatch final : public SeededRowBatch {
  public:
    GroupSliceBatch(const GroupRowSource* groups, std::size_t from, std::size_t to)
        : groups_(groups), from_(from), to_(to) {}
    std::unique_ptr<SeededRowBatch> clone() const override { return std::make_unique<GroupSliceBatch>(groups_, from_, to_); }
    std::size_t size() const override { return to_ - from_; }
    const GroupRowSource* groups() const { return groups_; }
    std::size_t from() const { return from_; }
    std::size_t to() const { return to_; }

  private:
    const GroupRowSource* groups_;
    std::size_t from_;
    std::size_t to_;
};

class GroupSliceOp final : public Operator {
  public:
    explicit GroupSliceOp(const GroupSliceBatch& slice)
        : writer_(slice.groups()->writer()), position_(slice.from()), end_(slice.to()) {}
    NextRow next(GraphView& graph, const Frame& frame) override {
        RowBlock one;
        PELMANOR_TRY(more, next_batch(graph, frame, one, 1));
        (void)more;
        if (one.size() == 0) return std::optional<Row>{};
        return std::optional<Row>(std::move(one.take_rows().front()));
    }
    CypherResult<bool> next_batch(GraphView&, const Frame&, RowBlock& batch, std::size_t max) override {
        const std::size_t to = position_ + std::min(max, end_ - position_);
        PELMANOR_CHECK(writer_->write(position_, to, batch));
        position_ = to;
        return position_ < end_;
    }

  private:
    std::unique_ptr<GroupRowWriter> writer_;
    std::size_t position_;
    std::size_t end_;
};

// ---- seeds ----

std::optional<std::vector<NodeId>> chain_seeds(const Plan& source, GraphView& graph, const Frame& frame) {
    if (const auto* scan = source.as<Plan::AllNodesScan>())
        return scan->label ? graph.nodes_with_label(*scan->label) : graph.node_ids();
    if (const auto* fused = source.as<Plan::ScanFilterProject>())
        return fused->label ? graph.nodes_with_label(*fused->label) : graph.node_ids();
    const auto* range = source.as<Plan::NodeIndexRangeScan>();
    if (range == nullptr) return std::nullopt;
    // A failing bound is left to the serial run, which reports it where it would.
    auto values = range_bound_values(*range, graph, frame);
    if (!values) return std::nullopt;
    auto ids = index_range_ids(graph, *range, values->value, values->other ? &*values->other : nullptr);
    if (!ids) return std::nullopt;
    return std::move(*ids);
}

// The row cap of a chunk: the count of a LIMIT directly above the chain.
std::optional<std::uint64_t> chain_row_cap(const Plan& plan, std::size_t top_nodes, GraphView& graph) {
    if (top_nodes == 0) return std::nullopt;
    const Plan* p = &plan;
    for (std::size_t i = 0; i + 1 < top_nodes; ++i) p = p->input_slot()->get();
    const auto* limit = p->as<Plan::Limit>();
    if (limit == nullptr) return std::nullopt;
    auto count = eval_row_count(limit->count, graph, "LIMIT");
    if (!count) return std::nullopt;
    return *count;
}

// Whether a sort key gives the same value every time it is evaluated on the same row: no function calls
// (which could draw random numbers) and no subqueries.
bool repeatable_key(const Expr& e) {
    bool ok = true;
    // The walk only reads: the visitor never replaces a node.
    for_each_expr(const_cast<Expr&>(e), [&](Expr& x) {
        switch (x.kind()) {
            case ExprKind::Literal:
            case ExprKind::Variable:
            case ExprKind::Parameter:
            case ExprKind::Property:
            case ExprKind::BinaryOp:
            case ExprKind::UnaryOp:
            case ExprKind::Comparison:
            case ExprKind::IsNull:
            case ExprKind::IsNotNull:
            case ExprKind::StringOp:
            case ExprKind::ListIndex:
            case ExprKind::ListLiteral:
            case ExprKind::MapLiteral:
            case ExprKind::Case:
                break;
            default:
                ok = false;
        }
    });
    return ok;
}

// An ORDER BY right above the chain whose rows only a LIMIT (after an optional SKIP) takes: the sort items
// and how many rows the limit can reach. A chunk then needs to hand on only its first rows in that order:
// every row among the first k overall is among the first k of its own chunk, the chunks' rows come in seed
// order and each chunk's in sorted order (ties in chunk order), so the stable sort above the chain orders
// the fewer rows into the same first k.
std::optional<std::pair<const std::vector<SortItem>*, std::uint64_t>> chunk_top_order(const Plan& plan,
                                                                                     std::size_t top_nodes,
                                                                                     GraphView& graph) {
    if (top_nodes < 2) return std::nullopt;
    std::vector<const Plan*> above;  // root first, down to the node right above the chain
    const Plan* p = &plan;
    for (std::size_t i = 0; i < top_nodes; ++i) {
        above.push_back(p);
        if (i + 1 < top_nodes) p = p->input_slot()->get();
    }
    const auto* sort = above.back()->as<Plan::Sort>();
    if (sort == nullptr) return std::nullopt;
    for (const SortItem& item : sort->items)
        if (!repeatable_key(item.expr)) return std::nullopt;
    std::size_t at = above.size() - 2;
    std::uint64_t skipped = 0;
    if (const auto* skip = above[at]->as<Plan::Skip>()) {
        auto count = eval_row_count(skip->count, graph, "SKIP");
        if (!count || at == 0) return std::nullopt;
        skipped = *count;
        --at;
    }
    const auto* limit = above[at]->as<Plan::Limit>();
    if (limit == nullptr) return std::nullopt;
    auto count = eval_row_count(limit->count, graph, "LIMIT");
    if (!count || *count > std::numeric_limits<std::uint64_t>::max() - skipped) return std::nullopt;
    return std::pair{&sort->items, *count + skipped};
}

// The copy of the plan with the node `above` nodes below the root (through their inputs) replaced by
// rows: those of the feed in place of the chain, or an aggregation's rows in place of the aggregation.
Plan plan_over_rows(const Plan& plan, std::size_t above, std::unique_ptr<SeededRowBatch> rows) {
    Plan copy = plan_clone(plan);
    Plan* p = &copy;
    for (std::size_t i = 0; i + 1 < above; ++i) p = p->input_slot()->get();
    PlanBox* slot = p->input_slot();
    // The rows carry the replaced node's names: a subquery expression above still finds them in scope,
    // Null ones included.
    NameSet names;
    plan_output_variables(**slot, names);
    (void)take_child(*slot);
    Plan::SeededRows fed{SeededRowsHolder(std::move(rows)), {}};
    fed.carries.assign(names.begin(), names.end());
    *slot = PlanBox(Plan(std::move(fed)));
    return copy;
}

// The aggregation right above the chain when its chunks can aggregate on their own and be merged: it
// would stream its input (the statement's fast paths on, every call one of count, sum, avg, min, max
// without DISTINCT or count(DISTINCT x)), and its keys and arguments may be evaluated on a worker.
const Plan::EagerAggregation* chunk_aggregation(const Plan& plan, const PipelineSplit& split, const Frame& frame) {
    if (split.top_nodes == 0 || split.source_limit || split.source_distinct) return nullptr;
    if (!aggregation_fast_paths_enabled()) return nullptr;
    const Plan* p = &plan;
    for (std::size_t i = 0; i + 1 < split.top_nodes; ++i) p = p->input_slot()->get();
    const auto* agg = p->as<Plan::EagerAggregation>();
    if (agg == nullptr || items_have_full_subquery(agg->keys) || items_have_full_subquery(agg->aggregations))
        return nullptr;
    return aggregates_stream(agg->aggregations, frame) ? agg : nullptr;
}

// Whether the aggregation's one key is the node the source scan gives, each once, under expansions and
// filters alone (which bind no other node to its name): each chunk's seeds then make groups of their own.
bool aggregates_by_start(const Plan::EagerAggregation& agg, const PipelineSplit& split) {
    const auto* scan = split.source->as<Plan::AllNodesScan>();
    const auto* key = agg.keys.size() == 1 ? agg.keys[0].expr.as<Expr::Variable>() : nullptr;
    if (scan == nullptr || key == nullptr || key->name != scan->variable) return false;
    for (const Plan* p = split.chain; p != split.source; p = p->input_slot()->get()) {
        const auto* expand = p->as<Plan::Expand>();
        if (expand != nullptr && expand->to == scan->variable) return false;  // back into the start
        if (expand == nullptr && !p->is<Plan::Filter>()) return false;
    }
    return true;
}

// What the workers of a run install of the statement's state.
void take_statement_state(RunContext& ctx) {
    ctx.parameters = current_query_parameters();
    ctx.limits = statement_limits();
    // Fix the statement's instant now, so that every worker sees the same one.
    (void)statement_time_nanos();
    ctx.clock = statement_clock_reading();
    ctx.path_mode = query_path_mode();
    ctx.seed_row = current_seed_row();
    ctx.statement_shared = statement_shared_part();
}

// An aggregation over the rows of an aggregation below it (WITH ... aggregates ... then aggregates again),
// through row-by-row nodes alone: `depth` is the number of nodes above the upper aggregation, `below` the
// number from the upper aggregation's input down to the lower aggregation.
struct AggregatedSource {
    const Plan* upper_node = nullptr;
    const Plan::EagerAggregation* upper = nullptr;
    std::size_t depth = 0;
    const Plan* source = nullptr;
    std::size_t below = 0;
};

std::optional<AggregatedSource> find_aggregated_source(const Plan& plan, const Frame& frame) {
    if (!aggregation_fast_paths_enabled() || plan_may_write_anywhere(plan)) return std::nullopt;
    std::size_t depth = 0;
    const Plan* p = &plan;
    while (!p->is<Plan::EagerAggregation>()) {
        const PlanBox* input = p->input_slot();
        if (input == nullptr) return std::nullopt;
        p = input->get();
        ++depth;
    }
    AggregatedSource found;
    found.upper_node = p;
    found.upper = p->as<Plan::EagerAggregation>();
    found.depth = depth;
    if (items_have_full_subquery(found.upper->keys) || items_have_full_subquery(found.upper->aggregations) ||
        !aggregates_stream(found.upper->aggregations, frame))
        return std::nullopt;
    const Plan* q = found.upper->input.get();
    for (std::uint64_t hops = 0; !q->is<Plan::EagerAggregation>(); ++found.below) {
        if (!row_by_row(*q, hops)) return std::nullopt;
        q = q->input_slot()->get();
    }
    found.source = q;
    return found;
}

// The groups a chunk finishes at a time, as its start nodes go by.
constexpr std::size_t kAnchoredGroupBatch = 1024;

CypherResult<std::unique_ptr<PartialAggregation>> anchored_aggregation(const RunContext& ctx, PartialAggregation& lower,
                                                                       Operator& rows,
                                                                       std::vector<std::uint64_t>& key_hashes) {
    const AggregatedSource& shape = *ctx.anchored_upper;
    const Frame& frame = *ctx.frame;
    auto& view = const_cast<MorselGraphView&>(*ctx.view);
    auto upper = make_partial_aggregation(shape.upper->keys, shape.upper->aggregations, frame);
    if (!upper) return cypher_fail(unreachable_error("a chunk aggregation that cannot stream"));
    // Each batch of finished groups runs through the nodes between the two aggregations, in a plan copy
    // of its own, into the further table.
    auto sink = [&](std::vector<Row>&& groups) -> CypherResult<void> {
        const Plan copy = plan_over_rows(*shape.upper_node, shape.below + 1, std::make_unique<SliceBatch>(std::span<Row>(groups)));
        OperatorPtr op = build_operator(*copy.as<Plan::EagerAggregation>()->input);
        return upper->consume(*op, view, frame);
    };
    const PartialAggregation::AnchoredFlush flush{.anchor_slot = ctx.anchor_slot,
                                                  .batch = kAnchoredGroupBatch,
                                                  .sink = sink,
                                                  .key_hashes = ctx.anchored_keys_may_repeat ? &key_hashes : nullptr};
    PELMANOR_CHECK(lower.consume_by_anchor(rows, view, frame, flush));
    return upper;
}

// Whether the keys of the aggregation right above the chain are functions of the start node alone, and
// each start node's rows come together: the source scans nodes in id order and the chain only expands
// (never binding the start node's name anew) and filters. The start node's slot, and whether the keys
// may be equal for two start nodes (any key but the start node itself).
std::optional<std::pair<std::size_t, bool>> anchored_keys(const Plan::EagerAggregation& agg, const PipelineSplit& split,
                                                          const Frame& frame) {
    const auto* scan = split.source->as<Plan::AllNodesScan>();
    if (scan == nullptr || agg.keys.empty()) return std::nullopt;
    for (const Plan* p = split.chain; p != split.source; p = p->input_slot()->get())
        if (!p->is<Plan::Expand>() && !p->is<Plan::Filter>()) return std::nullopt;
    std::vector<const Expr*> keys;
    for (const ProjectionItem& k : agg.keys) keys.push_back(&k.expr);
    if (sole_variable_of_pure(keys) != scan->variable) return std::nullopt;
    const std::optional<std::size_t> slot = frame_slot_of(frame, scan->variable);
    if (!slot) return std::nullopt;
    const auto* key = agg.keys.size() == 1 ? agg.keys[0].expr.as<Expr::Variable>() : nullptr;
    return std::pair{*slot, key == nullptr || key->name != scan->variable};
}

// Whether two of the hashes are equal.
bool any_hash_repeats(std::vector<std::uint64_t>& hashes) {
    tbb::parallel_sort(hashes.begin(), hashes.end());
    return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

// The plan's rows given the rows of the node `above` nodes below its root.
CypherResult<std::vector<Row>> rows_above(const Plan& plan, std::size_t above, std::vector<Row> rows,
                                          GraphView& graph, const Frame& frame) {
    Plan rest = plan_over_rows(plan, above, std::make_unique<RowBatch>(std::move(rows)));
    ScopedPlanRoot root(&rest);
    OperatorPtr op = build_operator(rest);
    return drain_operator(*op, graph, frame);
}

// The fewest rows of the lower aggregation in a chunk of the upper one's run on the pool, and the fewest
// rows worth a run.
constexpr std::size_t kAggregatedChunkRows = 4096;
constexpr std::size_t kAggregatedMinRows = 10000;

// The plan's rows given the rows of the lower aggregation of `shape`: cut into chunks in order, each run
// through the nodes between the two aggregations and aggregated into a table of its own on the pool, the
// tables merged in chunk order, and the rest of the plan run over the groups. The answer is the serial
// run's (groups in the order of their first rows, the first of equal extremes kept, sums exact); a chunk
// that fails leaves the whole plan to the serial run.
// With `groups`, the lower aggregation's rows are those groups' (and `rows` is empty): each chunk makes
// the rows of its own range of groups as it reads them.
CypherResult<std::vector<Row>> run_over_aggregated_rows(const Plan& plan, const AggregatedSource& shape,
                                                        std::vector<Row> rows, GraphView& graph, const Frame& frame,
                                                        const PipelineTuning& tuning, bool in_parallel_run = false,
                                                        std::unique_ptr<GroupRowSource> groups = nullptr) {
    // The rest over the rows at hand.
    auto rest_over = [&](std::vector<Row> in, std::size_t above) {
        return rows_above(plan, above, std::move(in), graph, frame);
    };
    const std::size_t above_source = shape.depth + 1 + shape.below;
    const std::size_t lower_rows = groups ? groups->size() : rows.size();
    const std::uint64_t threads = std::max<std::uint64_t>(
        1, tuning.threads.value_or(static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency())));
    // Within a parallel run whose chunks are done (its own guard still up) the pool is free again.
    InFlightGuard in_flight;
    if (lower_rows < tuning.min_seeds.value_or(kAggregatedMinRows) || threads < 2 ||
        in_flight.previous() - (in_parallel_run ? 1 : 0) >= threads / 2) {
        if (groups) {
            // The groups' rows here, all of them; a failure leaves the error to the serial run.
            RowBlock block;
            auto made = groups->writer()->write(0, lower_rows, block);
            if (!made) return is_statement_stop(made.error()) ? cypher_fail(std::move(made.error())) : collect_plan_rows(plan, graph, frame);
            rows = block.take_rows();
        }
        return rest_over(std::move(rows), above_source);
    }

    // A few chunks per thread, each of at least kAggregatedChunkRows rows.
    const std::size_t per_chunk = std::max<std::size_t>(
        1, tuning.chunk_seeds.value_or(std::max<std::size_t>(kAggregatedChunkRows, lower_rows / (threads * kChunksPerThread))));
    const std::size_t chunks = (lower_rows + per_chunk - 1) / per_chunk;
    // A chunk's rows are a slice of the lower aggregation's, read in place, or made from its range of groups.
    const auto slice = [&](std::size_t c) -> std::unique_ptr<SeededRowBatch> {
        const std::size_t from = c * per_chunk;
        const std::size_t to = std::min(lower_rows, from + per_chunk);
        if (groups) return std::make_unique<GroupSliceBatch>(groups.get(), from, to);
        return std::make_unique<SliceBatch>(std::span<Row>(rows).subspan(from, to - from));
    };
    g_runs.fetch_add(1, std::memory_order_relaxed);
    MorselGraphView view(graph);
    RunContext ctx;
    ctx.plan_root = &plan;
    ctx.frame = &frame;
    ctx.view = &view;
    ctx.threads = threads;
    take_statement_state(ctx);
    const Plan::EagerAggregation& upper = *shape.upper;
    std::vector<std::unique_ptr<PartialAggregation>> tables(chunks);
    std::vector<std::optional<CypherError>> failures(chunks);
    std::atomic<bool> failed{false};
    auto run_chunk = [&](std::size_t c) {
        if (failed.load(std::memory_order_acquire)) return;
        ChunkThreadState state(ctx);
        auto ok = [&]() -> CypherResult<void> {
            PELMANOR_CHECK(check_query_deadline());
            // The nodes between the two aggregations over this chunk's rows, in a plan copy of its own.
            const Plan copy = plan_over_rows(*shape.upper_node, shape.below + 1, slice(c));
            OperatorPtr op = build_operator(*copy.as<Plan::EagerAggregation>()->input);
            auto table = make_partial_aggregation(upper.keys, upper.aggregations, frame);
            if (!table) return cypher_fail(unreachable_error("a chunk aggregation that cannot stream"));
            PELMANOR_CHECK(table->consume(*op, view, frame));
            if (groups) g_group_slice_chunks.fetch_add(1, std::memory_order_relaxed);
            tables[c] = std::move(table);
            g_chunks.fetch_add(1, std::memory_order_relaxed);
            g_aggregated_chunks.fetch_add(1, std::memory_order_relaxed);
            return {};
        }();
        if (!ok) {
            failures[c] = std::move(ok.error());
            failed.store(true, std::memory_order_release);
        }
    };
    tbb::task_group tasks;
    for (std::size_t c = 1; c < chunks; ++c) tasks.run([&, c] { run_chunk(c); });
    run_chunk(0);
    tasks.wait();
    for (std::optional<CypherError>& f : failures) {
        if (f && is_statement_stop(*f)) return cypher_fail(std::move(*f));
    }
    // Any other failure: the serial run gives the error where one thread meets it first.
    if (failed.load(std::memory_order_acquire)) return collect_plan_rows(plan, graph, frame);
    std::unique_ptr<PartialAggregation> total = std::move(tables[0]);
    for (std::size_t c = 1; c < chunks; ++c) {
        total->merge(*tables[c]);
        tables[c].reset();
    }
    groups.reset();
    PELMANOR_TRY(upper_groups, total->finish(graph, frame));
    total.reset();
    count_streamed_aggregation();
    if (shape.depth == 0) return upper_groups;
    return rest_over(std::move(upper_groups), shape.depth);
}

// The plan's rows.
// `anchored` lets the chunks finish the groups of an aggregation as their start nodes go by (see
// RunContext::anchored_upper).
CypherResult<std::vector<Row>> run_parallel(const Plan& plan, const PipelineSplit& split, GraphView& graph,
                                            const Frame& frame, std::span<const NodeId> seeds,
                                            std::uint64_t threads, const PipelineTuning& tuning,
                                            bool anchored = true) {
    MorselGraphView view(graph);
    RunContext ctx;
    ctx.plan_root = &plan;
    ctx.chain = split.chain;
    ctx.frame = &frame;
    ctx.view = &view;
    ctx.seeds = seeds;
    ctx.threads = threads;
    ctx.morsel = morsel_seeds_for_depth(split.expand_depth);
    ctx.fixed_chunk = tuning.chunk_seeds;
    ctx.row_cap = split.source_limit ? split.source_limit : chain_row_cap(plan, split.top_nodes, graph);
    ctx.feed_limit = split.source_limit;
    if (!split.source_limit && !split.source_distinct) {
        if (auto top = chunk_top_order(plan, split.top_nodes, graph)) {
            ctx.chunk_order = top->first;
            ctx.chunk_keep = top->second;
            // A chunk reads its rows' sort keys right after making them: small chunks find them still in
            // cache, and hand on few rows each.
            ctx.morsel = std::min(ctx.morsel, kOrderedMorselSeeds);
        }
    }
    ctx.feed_distinct = split.source_distinct;
    ctx.aggregate = chunk_aggregation(plan, split, frame);
    ctx.aggregate_by_start = ctx.aggregate != nullptr && aggregates_by_start(*ctx.aggregate, split);
    if (ctx.aggregate != nullptr) ctx.aggregate_weight_slot = counted_hop_weight_slot(*ctx.aggregate, frame);
    std::optional<AggregatedSource> upper_shape;
    if (ctx.aggregate != nullptr && split.top_nodes > 1 && anchored) {
        upper_shape = find_aggregated_source(plan, frame);
        const auto keys = anchored_keys(*ctx.aggregate, split, frame);
        if (upper_shape && keys && upper_shape->source->as<Plan::EagerAggregation>() == ctx.aggregate) {
            ctx.anchored_upper = &*upper_shape;
            ctx.anchor_slot = keys->first;
            ctx.anchored_keys_may_repeat = keys->second;
        }
    }
    take_statement_state(ctx);

    std::optional<PipelineFeed> feed_holder;
    PipelineFeed& feed = feed_holder.emplace(ctx);
    std::unique_ptr<SeededRowBatch> rows;
    std::size_t above_rows = split.top_nodes;
    if (ctx.anchored_upper != nullptr) {
        auto table = feed.aggregate();
        // Groups of equal keys from two start nodes are one group: the further aggregation is then
        // answered over the groups as a whole (the feed's tasks done first).
        const bool refused = !table && is_anchored_groups_refusal(table.error());
        if (refused || (table && ctx.anchored_keys_may_repeat && any_hash_repeats(feed.key_hashes()))) {
            table = {};
            feed_holder.reset();
            return run_parallel(plan, split, graph, frame, seeds, threads, tuning, false);
        }
        if (!table) return cypher_fail(std::move(table.error()));
        PELMANOR_TRY(groups, (*table)->finish(graph, frame));
        table->reset();
        count_streamed_aggregation();
        g_anchored_runs.fetch_add(1, std::memory_order_relaxed);
        const std::size_t depth = upper_shape->depth;
        if (depth == 0) return groups;
        return rows_above(plan, depth, std::move(groups), graph, frame);
    }
    if (ctx.aggregate != nullptr) {
        PELMANOR_TRY(table, feed.aggregate());
        PELMANOR_TRY(groups, table->finish(graph, frame));
        table.reset();  // the rows hold the groups now
        count_streamed_aggregation();
        if (split.top_nodes == 1) return groups;
        // A further aggregation over these groups aggregates them in chunks too.
        if (const auto shape = find_aggregated_source(plan, frame);
            shape && shape->source->as<Plan::EagerAggregation>() == ctx.aggregate)
            return run_over_aggregated_rows(plan, *shape, std::move(groups), graph, frame, tuning, true);
        rows = std::make_unique<RowBatch>(std::move(groups));
        --above_rows;
    } else if (split.top_nodes == 0) {
        PELMANOR_TRY(all, feed.drain());
        return all;
    } else {
        rows = std::make_unique<FeedBatch>(&feed);
    }
    Plan above = plan_over_rows(plan, above_rows, std::move(rows));
    ScopedPlanRoot root(&above);
    OperatorPtr op = build_operator(above);
    PELMANOR_TRY(out, drain_operator(*op, graph, frame));
    return out;
}

}  // namespace

// ---- eligibility ----

std::optional<PipelineSplit> find_pipeline_split(const Plan& plan) {
    // The nodes from the root down to the source, through the input of each.
    std::vector<const Plan*> path;
    const Plan* p = &plan;
    for (;;) {
        path.push_back(p);
        if (p->is<Plan::AllNodesScan>() || p->is<Plan::NodeIndexRangeScan>()) break;
        if (p->is<Plan::ScanFilterProject>()) break;
        const PlanBox* input = p->input_slot();
        if (input == nullptr) return std::nullopt;
        p = input->get();
    }
    if (const auto* range = path.back()->as<Plan::NodeIndexRangeScan>()) {
        if (has_full_subquery(range->value)) return std::nullopt;
        if (range->other_value && has_full_subquery(*range->other_value)) return std::nullopt;
    }
    PipelineSplit split;
    bool fused_works = false;
    if (const auto* fused = path.back()->as<Plan::ScanFilterProject>()) {
        // Its LIMIT comes before its DISTINCT: chunks cannot take both apart.
        if (fused->limit && fused->distinct) return std::nullopt;
        if (fused->filter && has_full_subquery(*fused->filter)) return std::nullopt;
        if (items_have_full_subquery(fused->columns)) return std::nullopt;
        split.source_limit = fused->limit;
        split.source_distinct = fused->distinct;
        fused_works = fused->filter.has_value() ||
                      std::any_of(fused->columns.begin(), fused->columns.end(),
                                  [](const ProjectionItem& i) {
                                      return i.expr.kind() != ExprKind::Variable;
                                  });
    }
    // The chain: the longest run of row-by-row nodes right above the source (none above a fused scan
    // that limits or de-duplicates: its rows are final only after the merge).
    std::size_t first = path.size() - 1;
    std::uint64_t depth = 0;
    const bool source_merges = split.source_limit || split.source_distinct;
    while (first > 0 && !source_merges) {
        std::uint64_t d = depth;
        if (!row_by_row(*path[first - 1], d)) break;
        depth = d;
        --first;
    }
    // A chain that only scans and names what it scanned gains nothing from the pool.
    const auto chain_begin = path.begin() + static_cast<std::ptrdiff_t>(first);
    const bool works = std::any_of(chain_begin, path.end() - 1, [](const Plan* q) {
        const auto* pr = q->as<Plan::Projection>();
        if (pr == nullptr || pr->filter) return true;
        return std::any_of(pr->columns.begin(), pr->columns.end(),
                           [](const ProjectionItem& i) { return i.expr.kind() != ExprKind::Variable; });
    });
    // An aggregation right above the chain whose calls stream aggregates in the chunks: the chunks then
    // evaluate its keys and arguments, work enough for the pool.
    const auto* above = first > 0 ? path[first - 1]->as<Plan::EagerAggregation>() : nullptr;
    const bool chunks_aggregate = above != nullptr && aggregation_fast_paths_enabled() &&
                                  aggregates_stream(above->aggregations, Frame{});
    if (!(works || fused_works || chunks_aggregate) || plan_may_write_anywhere(plan)) return std::nullopt;
    // An aggregation right over a scan under at most one filter whose keys and calls the node property
    // columns answer reads them itself (on the pool where it can), faster than from rows.
    const bool over_scan = path.back()->is<Plan::AllNodesScan>() && path.size() - first <= 2 &&
                           (path.size() - first == 1 || path[first]->is<Plan::Filter>());
    if (first > 0 && over_scan && aggregation_fast_paths_enabled()) {
        const auto* agg = path[first - 1]->as<Plan::EagerAggregation>();
        if (agg != nullptr && node_property_aggregation_shape(*agg)) return std::nullopt;
    }
    // An aggregation the expand-aggregation kernel answers faster is answered without a row per
    // relationship, which beats feeding it rows from the pool, where its keys and arguments are read
    // straight from the graph, or over one hop computed by its compiled programs. Keys computed, and
    // arguments computed over more hops, are evaluated on the pool, compiled, in the chunks (measured
    // faster there); and where the kernel would run on one thread (DISTINCT sums, averages and lists, or a
    // filter it cannot share out), the pool's rows are faster.
    if (first > 0 && aggregation_fast_paths_enabled() && expand_aggregation_enabled()) {
        const auto* agg = path[first - 1]->as<Plan::EagerAggregation>();
        if (agg != nullptr && expand_aggregate_shape(*agg) && reads_straight(*agg, depth <= 1) &&
            expand_aggregate_preferred(*agg))
            return std::nullopt;
    }
    split.top_nodes = first;
    split.chain = path[first];
    split.source = path.back();
    split.expand_depth = depth;
    return split;
}

// ---- running ----

CypherResult<std::vector<Row>> run_plan_rows(const Plan& plan, GraphView& graph, const Frame& frame) {
    const PipelineTuning tuning = pipeline_tuning();
    auto serial = [&] { return collect_plan_rows(plan, graph, frame); };
    // A profiled run stays on this thread, where its operators are counted.
    if (!tuning.enabled || profiling_active()) return serial();
    const auto split = find_pipeline_split(plan);
    if (!split) {
        // An aggregation over an aggregation's rows: the lower one's rows as any plan's, the upper one in
        // chunks of them.
        const std::optional<AggregatedSource> shape = find_aggregated_source(plan, frame);
        if (!shape) return serial();
        // A lower aggregation that runs here on its own may keep its groups for the chunks to make their
        // rows (see GroupRowSource).
        const auto* lower = shape->source->as<Plan::EagerAggregation>();
        if (!find_pipeline_split(*shape->source) && !find_aggregated_source(*shape->source, frame)) {
            std::unique_ptr<GroupRowSource> groups;
            PELMANOR_TRY(rows, answer_aggregation(*lower, graph, frame, std::nullopt, &groups));
            return run_over_aggregated_rows(plan, *shape, std::move(rows), graph, frame, tuning, false, std::move(groups));
        }
        PELMANOR_TRY(rows, run_plan_rows(*shape->source, graph, frame));
        return run_over_aggregated_rows(plan, *shape, std::move(rows), graph, frame, tuning);
    }
    auto seeds = chain_seeds(*split->source, graph, frame);
    if (!seeds) return serial();
    const std::uint64_t n = seeds->size();
    const std::uint64_t threshold =
        tuning.min_seeds.value_or(split->expand_depth >= 2 ? kDeepPipelineMinSeeds : kPipelineMinSeeds);
    if (n == 0 || n < threshold) return serial();
    const std::uint64_t threads = std::max<std::uint64_t>(
        1, tuning.threads.value_or(static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency())));

    CypherResult<std::vector<Row>> rows;
    {
        SmallRunGuard small(n < kPipelineMinSeeds);
        if (small.refused()) return serial();
        InFlightGuard in_flight;
        // One thread, or nested runs beyond half the pool: the pool has no room, run here.
        if (in_flight.previous() >= threads / 2) return serial();
        g_runs.fetch_add(1, std::memory_order_relaxed);
        rows = run_parallel(plan, *split, graph, frame, *seeds, threads, tuning);
    }
    if (rows || is_statement_stop(rows.error())) return rows;
    // The serial run gives the error where a single thread meets it first (or no error at all, when
    // the failing row lay beyond what the statement needed).
    return serial();
}

OperatorPtr build_pipeline_feed_operator(const Plan::SeededRows& node) {
    if (const auto* slice = dynamic_cast<const SliceBatch*>(node.rows.get())) return std::make_unique<SliceOp>(slice->rows());
    if (const auto* slice = dynamic_cast<const GroupSliceBatch*>(node.rows.get())) return std::make_unique<GroupSliceOp>(*slice);
    const auto* batch = dynamic_cast<const FeedBatch*>(node.rows.get());
    if (batch == nullptr || batch->feed() == nullptr) return nullptr;
    return std::make_unique<FeedOp>(*batch->feed());
}

// ---- tuning and tallies ----


std::uint64_t parallel_pipeline_runs() {
    return g_runs.load(std::memory_order_relaxed);
}

std::uint64_t parallel_pipeline_chunks() {
    return g_chunks.load(std::memory_order_relaxed);
}

std::uint64_t parallel_pipeline_ordered_chunks() {
    return g_ordered_chunks.load(std::memory_order_relaxed);
}

std::uint64_t parallel_pipeline_aggregated_chunks() {
    return g_aggregated_chunks.load(std::memory_order_relaxed);
}

std::uint64_t parallel_pipeline_group_slice_chunks() {
    return g_group_slice_chunks.load(std::memory_order_relaxed);
}

std::uint64_t parallel_pipeline_anchored_runs() {
    return g_anchored_runs.load(std::memory_order_relaxed);
}

std::uint64_t pipelines_in_flight() {
    return g_in_flight.load(std::memory_order_acquire);
}

bool small_pipeline_busy() {
    return g_small_busy.load(std::memory_order_acquire);
}

}  // namespace pelmanor
