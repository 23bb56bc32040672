#include "cypher/operators/node_filter.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <numeric>
#include <span>

#include "cypher/value/value_store.h"

#include "core/graph/derived_data.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/property_column.h"
#include "cypher/eval/text_column.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/pipeline_tuning.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/slots.h"
#include "cypher/subquery/anchored_exists.h"

namespace pelmanor {

namespace {

thread_local bool integer_path_on = true;
thread_local std::uint64_t integer_path_rows = 0;
thread_local bool text_path_on = true;
thread_local std::uint64_t text_path_rows = 0;

std::optional<std::int64_t> integer_literal(const Expr& e) {
    const auto* lit = e.as<Literal>();
    if (lit == nullptr || lit->kind != LiteralKind::Integer) return std::nullopt;
    return lit->int_value;
}

bool compares(std::uint8_t op, std::int64_t x, std::int64_t y) {
    return compare_numbers(x, static_cast<ComparisonKind>(op), y);
}

}  // namespace

void set_filter_integer_path(bool enabled) noexcept { integer_path_on = enabled; }
bool filter_integer_path_enabled() noexcept { return integer_path_on; }
std::uint64_t filter_integer_path_rows() noexcept { return integer_path_rows; }
void count_filter_integer_path_rows(std::uint64_t rows) noexcept { integer_path_rows += rows; }

bool IntegerConjunction::reads_only(std::size_t slot) const noexcept {
    for (const Read& r : reads)
        if (r.slot != slot) return false;
    return true;
}

bool IntegerConjunction::holds(std::span<const std::int64_t> values) const noexcept {
    for (const Test& t : tests)
        if (!compares(t.op, values[t.read], t.value)) return false;
    return true;
}

namespace {

// keep[i] &= (v[i] op y) over the block, with the comparison chosen once.
template <typename Op>
void keep_where(const std::int64_t* v, std::size_t n, std::int64_t y, std::uint8_t* keep, Op op) noexcept {
    for (std::size_t i = 0; i < n; ++i) keep[i] &= static_cast<std::uint8_t>(op(v[i], y));
}

}  // namespace

void IntegerConjunction::holds_each(std::span<const std::int64_t* const> values, std::size_t n,
                                    std::uint8_t* keep) const noexcept {
    for (const Test& t : tests) {
        const std::int64_t* v = values[t.read];
        switch (static_cast<ComparisonKind>(t.op)) {
            case ComparisonKind::Eq: keep_where(v, n, t.value, keep, std::equal_to<>()); break;
            case ComparisonKind::Neq: keep_where(v, n, t.value, keep, std::not_equal_to<>()); break;
            case ComparisonKind::Lt: keep_where(v, n, t.value, keep, std::less<>()); break;
            case ComparisonKind::Lte: keep_where(v, n, t.value, keep, std::less_equal<>()); break;
            case ComparisonKind::Gt: keep_where(v, n, t.value, keep, std::greater<>()); break;
            case ComparisonKind::Gte: keep_where(v, n, t.value, keep, std::greater_equal<>()); break;
        }
    }
}

std::optional<bool> IntegerConjunction::test_record(const CompactProps& properties,
                                                    std::span<std::int64_t> values) const noexcept {
    for (std::size_t r = 0; r < reads.size(); ++r) {
        if (properties.find_int(reads[r].key, values[r]) != CompactProps::IntLookup::Int) return std::nullopt;
    }
    return holds(values);
}

void set_filter_text_path(bool enabled) noexcept { text_path_on = enabled; }
bool filter_text_path_enabled() noexcept { return text_path_on; }
std::uint64_t filter_text_path_rows() noexcept { return text_path_rows; }

std::optional<bool> TextTest::test_record(const CompactProps& properties) const noexcept {
    std::string_view text;
    switch (properties.find_text(key, text)) {
        case CompactProps::IntLookup::Absent: return false;
        case CompactProps::IntLookup::Other: return std::nullopt;
        case CompactProps::IntLookup::Int: break;
    }
    if (stored_text_may_be_temporal(text)) return std::nullopt;
    return test_text(text);
}

std::optional<bool> TextTest::test_text(std::string_view text) const noexcept {
    if (compare) return (text == part) == (*compare == ComparisonKind::Eq);
    switch (op) {
        case StringOpKind::StartsWith: return text.starts_with(part);
        case StringOpKind::EndsWith: return text.ends_with(part);
        case StringOpKind::Contains: return text.find(part) != std::string_view::npos;
        case StringOpKind::Regex: break;
    }
    return std::nullopt;
}

TextTest text_test(const Expr& predicate, const GraphView& graph, const Frame& frame) {
    TextTest out;
    if (!text_path_on) return out;
    // An equality or inequality with a string literal on either side.
    if (const auto* cmp = predicate.as<Expr::Comparison>(); cmp != nullptr && cmp->chain.size() == 1) {
        const ComparisonKind op = cmp->chain[0].first;
        if (op != ComparisonKind::Eq && op != ComparisonKind::Neq) return out;
        const Expr* sides[2] = {&*cmp->first, &cmp->chain[0].second};
        for (int s = 0; s < 2; ++s) {
            const auto* lit = sides[1 - s]->as<Literal>();
            if (lit == nullptr || lit->kind != LiteralKind::String) continue;
            const std::optional<NodePropertyRead> read = node_property_read(*sides[s], graph, frame);
            if (!read) continue;
            out.slot = read->slot;
            out.key = read->key;
            out.compare = op;
            out.part = lit->string_value;
            out.usable = true;
            return out;
        }
        return out;
    }
    const auto* s = predicate.as<Expr::StringOp>();
    if (!text_path_on || s == nullptr || s->op == StringOpKind::Regex) return out;
    const auto* lit = s->right->as<Literal>();
    if (lit == nullptr || lit->kind != LiteralKind::String) return out;
    const std::optional<NodePropertyRead> read = node_property_read(*s->left, graph, frame);
    if (!read) return out;
    out.slot = read->slot;
    out.key = read->key;
    out.op = s->op;
    out.part = lit->string_value;
    out.usable = true;
    return out;
}

IntegerConjunction integer_conjunction(const Expr& predicate, const GraphView& graph, const Frame& frame) {
    IntegerConjunction out;
    if (!integer_path_on) return out;
    for (const Expr* part : and_conjuncts(predicate)) {
        const auto* cmp = part->as<Expr::Comparison>();
        std::optional<NodePropertyRead> read;
        std::optional<std::int64_t> value;
        ComparisonKind op{};
        if (cmp != nullptr && cmp->chain.size() == 1) {
            op = cmp->chain[0].first;
            const Expr& right = cmp->chain[0].second;
            if ((read = node_property_read(*cmp->first, graph, frame)) && (value = integer_literal(right))) {
            } else if ((read = node_property_read(right, graph, frame)) && (value = integer_literal(*cmp->first))) {
                op = mirrored(op);
            } else {
                read.reset();
            }
        }
        if (!read || !value) return IntegerConjunction{};
        std::size_t index = 0;
        while (index < out.reads.size() && (out.reads[index].slot != read->slot || out.reads[index].key != read->key))
            ++index;
        if (index == out.reads.size()) out.reads.push_back(IntegerConjunction::Read{read->slot, read->key});
        out.tests.push_back(IntegerConjunction::Test{index, static_cast<std::uint8_t>(op), *value});
    }
    return out;
}

namespace {

// In-place verdicts worked out on the worker pool ahead of the filter's walk, one byte per node.
constexpr std::uint8_t kDrop = 0, kKeep = 1, kUndecided = 2;
// Below this many nodes the walk decides in place as it goes.
constexpr std::size_t kParallelVerdictNodes = 32768;
// Pieces of the verdict pass: about 64 of them, each of 2048 to 16384 nodes, so that a small scan still
// spreads over every worker.
std::size_t verdict_grain(std::size_t nodes) { return std::clamp<std::size_t>(nodes / 64, 2048, 16384); }

// A decider's answer that leaves the rest of its piece undecided (see decide_on_pool).
constexpr std::uint8_t kGiveUp = 3;

// Runs piece(begin, end) over pieces of [0, n) on the worker pool (of at least `grain` each, by default
// verdict_grain's), each under the statement's limits; the pieces not yet started once the deadline has
// passed are left. Fails only with the deadline.
template <class Piece>
CypherResult<void> pieces_on_pool(std::size_t n, Piece&& piece, std::size_t grain = 0) {
    const StatementLimits limits = statement_limits();
    std::atomic<bool> stop{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain != 0 ? grain : verdict_grain(n)),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const WorkerLimitsScope scope(limits);
                          if (stop.load(std::memory_order_relaxed) || !check_query_deadline()) {
                              stop.store(true, std::memory_order_relaxed);
                              return;
                          }
                          piece(range.begin(), range.end());
                      });
    return check_query_deadline();
}

// Verdicts on every node of the list, worked out on the worker pool into `verdicts` (one byte per node,
// kUndecided where there is none). `make_decider` is called once per piece on its worker and gives the
// piece's decider: node id and record in, kKeep, kDrop, kUndecided, or kGiveUp to leave the rest of the
// piece undecided. Fails only with the deadline.
template <class MakeDecider>
CypherResult<void> decide_on_pool(std::span<const NodeId> ids, const DenseIdMap<NodeRecord>& records,
                                  std::vector<std::uint8_t>& verdicts, MakeDecider&& make_decider) {
    verdicts.assign(ids.size(), kUndecided);
    return pieces_on_pool(ids.size(), [&](std::size_t begin, std::size_t end) {
        auto decide = make_decider();
        for (std::size_t i = begin; i != end; ++i) {
            if (i + kNodePrefetchDistance < end)
                prefetch_node_properties(records, ids[i + kNodePrefetchDistance], ids[i + kNodePrefetchDistance / 2]);
            const NodeRecord* record = records.get(ids[i]);
            if (record == nullptr) continue;
            const std::uint8_t verdict = decide(ids[i], *record);
            if (verdict == kGiveUp) break;
            verdicts[i] = verdict;
        }
    });
}

// The verdicts of the integer comparisons on every node of the list, from the nodes' columns of the keys
// the graph keeps (laid out now where it keeps none yet), on the worker pool: a node whose cell holds no
// integer stays undecided. False, with nothing decided, where a column cannot be had.
CypherResult<bool> decide_by_columns(std::span<const NodeId> ids, const IntegerConjunction& integers,
                                     const GraphView& graph, std::vector<std::uint8_t>& verdicts) {
    std::vector<std::shared_ptr<const PropertyColumn>> columns;
    const DerivedData* derived = graph.derived_data();
    if (derived == nullptr || ids.size() < kColumnMinIds) return false;
    for (const IntegerConjunction::Read& read : integers.reads) {
        columns.push_back(PropertyColumn::kept_for_nodes(graph, read.key, true));
        if (columns.back() == nullptr || columns.back()->stamp() != derived->stamp()) return false;
    }
    verdicts.assign(ids.size(), kUndecided);
    // A block of nodes at a time: each column is read for the whole block, then each test runs over it.
    constexpr std::size_t kBlock = 1024;
    PELMANOR_CHECK(pieces_on_pool(ids.size(), [&](std::size_t begin, std::size_t end) {
        const std::size_t reads = columns.size();
        std::vector<std::int64_t> values(reads * kBlock);
        std::vector<std::uint8_t> held(reads * kBlock);
        std::vector<const std::int64_t*> by_read(reads);
        for (std::size_t r = 0; r < reads; ++r) by_read[r] = values.data() + r * kBlock;
        std::array<std::uint8_t, kBlock> keep{};
        for (std::size_t from = begin; from < end; from += kBlock) {
            const std::size_t n = std::min(kBlock, end - from);
            const std::span<const std::uint64_t> block = ids.subspan(from, n);
            for (std::size_t r = 0; r < reads; ++r)
                columns[r]->read_ints(block, values.data() + r * kBlock, held.data() + r * kBlock);
            std::fill_n(keep.begin(), n, std::uint8_t{1});
            integers.holds_each(by_read, n, keep.data());
            // A node with a read the column does not hold as an integer stays undecided.
            for (std::size_t i = 0; i < n; ++i) {
                std::uint8_t all = 1;
                for (std::size_t r = 0; r < reads; ++r) all &= held[r * kBlock + i];
                verdicts[from + i] = all != 0 ? (keep[i] != 0 ? kKeep : kDrop) : kUndecided;
            }
        }
    }));
    return true;
}

// The verdicts of the string test on every node of the list from the nodes' text column of its key (laid
// out now where the graph keeps none yet): the test runs once per distinct text, and each node reads its
// text's verdict on the worker pool. False, with nothing decided, where there is no column.
CypherResult<bool> decide_by_text_column(std::span<const NodeId> ids, const TextTest& test, const GraphView& graph,
                                         std::vector<std::uint8_t>& verdicts) {
    const DerivedData* derived = graph.derived_data();
    if (derived == nullptr || ids.size() < kColumnMinIds) return false;
    const std::shared_ptr<const TextColumn> column = TextColumn::kept_for_nodes(graph, test.key);
    if (column == nullptr || column->stamp() != derived->stamp()) return false;
    std::vector<std::uint8_t> by_number(column->size(), kUndecided);
    by_number[TextColumn::kAbsent] = kDrop;
    for (std::uint32_t t = 2; t < column->size(); ++t) {
        if (const std::optional<bool> verdict = test.test_text(column->text(t))) by_number[t] = *verdict ? kKeep : kDrop;
    }
    verdicts.assign(ids.size(), kUndecided);
    PELMANOR_CHECK(pieces_on_pool(ids.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) verdicts[i] = by_number[column->number(ids[i])];
    }));
    return true;
}

// The nodes of the list kept by their verdicts, in list order, where every node is decided: gathered on
// the worker pool, each stretch of the list counting its kept nodes and then writing them after those of
// the stretches before it.
CypherResult<void> gather_kept(std::vector<NodeId>& ids, const std::vector<std::uint8_t>& verdicts) {
    constexpr std::size_t kStretch = std::size_t{1} << 15;
    const std::size_t n = ids.size();
    const std::size_t stretches = (n + kStretch - 1) / kStretch;
    std::vector<std::size_t> starts(stretches + 1, 0);
    PELMANOR_CHECK(pieces_on_pool(stretches, [&](std::size_t begin, std::size_t end) {
        for (std::size_t s = begin; s < end; ++s) {
            const std::size_t last = std::min(n, (s + 1) * kStretch);
            std::size_t kept = 0;
            for (std::size_t i = s * kStretch; i < last; ++i) kept += verdicts[i] == kKeep;
            starts[s + 1] = kept;
        }
    }, 1));
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    std::vector<NodeId> kept(starts.back());
    PELMANOR_CHECK(pieces_on_pool(stretches, [&](std::size_t begin, std::size_t end) {
        for (std::size_t s = begin; s < end; ++s) {
            const std::size_t last = std::min(n, (s + 1) * kStretch);
            NodeId* out = kept.data() + starts[s];
            // With a branch: a write past the stretch's last kept node would land in the next stretch's.
            for (std::size_t i = s * kStretch; i < last; ++i)
                if (verdicts[i] == kKeep) *out++ = ids[i];
        }
    }, 1));
    ids = std::move(kept);
    return {};
}

}  // namespace

CypherResult<void> filter_node_ids(std::vector<NodeId>& ids, std::size_t slot, CompiledPredicate& predicate,
                                   const GraphView& graph, const Frame& frame, std::optional<std::size_t> max_kept) {
    const DenseIdMap<NodeRecord>* records = graph.node_records();
    Row row = row_acquire(frame.width());
    const std::size_t n = ids.size();
    // The records are read from the graph's table when it has one: the integer comparisons and the string
    // tests decide a node on its record in place, and the predicate reads the record it is handed instead
    // of looking it up.
    const IntegerConjunction integers =
        records != nullptr ? integer_conjunction(predicate.expr(), graph, frame) : IntegerConjunction{};
    const bool direct = !integers.empty() && integers.reads_only(slot);
    const TextTest text = records != nullptr && !direct ? text_test(predicate.expr(), graph, frame) : TextTest{};
    const bool direct_text = text.usable && text.slot == slot;
    // The verdict on a record in place, or none where the predicate decides.
    const auto in_place = [&](const NodeRecord& record, std::span<std::int64_t> values) -> std::optional<bool> {
        if (direct) return integers.test_record(record.properties, values);
        if (direct_text) return text.test_record(record.properties);
        return std::nullopt;
    };
    // Without a cap, many nodes are decided on the worker pool first; the walk below then only runs the
    // predicate on the undecided ones, in order, so its errors come as they would.
    std::vector<std::uint8_t> verdicts;
    // Any other predicate that runs compiled, and that the workers may run, is decided there too: a node
    // whose run fails stays undecided (as does the rest of its piece), so the walk meets the first error in
    // list order again, as it would without the pass. Switched off with the pool's runs of reads.
    const ExprProgram* program = direct || direct_text || records == nullptr ? nullptr : predicate.program(frame);
    const PipelineTuning tuning = program != nullptr ? pipeline_tuning() : PipelineTuning{};
    const bool program_pass = program != nullptr && tuning.enabled && !max_kept &&
                              n >= tuning.min_seeds.value_or(kParallelVerdictNodes) &&
                              expr_program_min_width(*program) <= frame.width() &&
                              expr_program_runs_on_workers(*program);
    if (program_pass) {
        auto ok = decide_on_pool(ids, *records, verdicts, [&] {
            return [&, cells = std::vector<Slot>(frame.width()), keys = ExprKeyCache{}](
                       NodeId id, const NodeRecord& record) mutable {
                cells[slot].set_node_ref(id);
                keys.record = &record;
                keys.record_id = id;
                auto keep = run_expr_program(*program, cells, graph, keys);
                if (!keep) return kGiveUp;
                return *keep ? kKeep : kDrop;
            };
        });
        if (!ok) return cypher_fail(std::move(ok.error()));
    } else if ((direct || direct_text) && !max_kept && n >= kParallelVerdictNodes) {
        // A kept column decides every node at once; otherwise each record is read in place on the pool.
        PELMANOR_TRY(by_column, direct ? decide_by_columns(ids, integers, graph, verdicts)
                                       : decide_by_text_column(ids, text, graph, verdicts));
        auto ok = by_column ? CypherResult<void>{} : decide_on_pool(ids, *records, verdicts, [&] {
            return [&, values = std::vector<std::int64_t>(integers.reads.size())](
                       NodeId, const NodeRecord& record) mutable {
                const std::optional<bool> verdict = in_place(record, values);
                if (!verdict) return kUndecided;
                return *verdict ? kKeep : kDrop;
            };
        });
        if (!ok) return cypher_fail(std::move(ok.error()));
    }
    if (!verdicts.empty() && std::find(verdicts.begin(), verdicts.end(), kUndecided) == verdicts.end()) {
        PELMANOR_CHECK(gather_kept(ids, verdicts));
        if (direct) count_filter_integer_path_rows(n);
        if (direct_text) text_path_rows += n;
        return {};
    }
    std::vector<std::int64_t> values(integers.reads.size());
    std::uint64_t decided = 0;
    const auto count_decided = [&] {
        if (direct) count_filter_integer_path_rows(decided);
        if (direct_text) text_path_rows += decided;
    };
    ExprKeyCache& keys = predicate.keys();
    // A predicate the anchored walk answers from the scanned node has the walk's first reads asked for a
    // few nodes ahead.
    AnchoredReadAhead ahead;
    if (records != nullptr) ahead.prepare(predicate.expr(), frame);
    const bool walk_ahead = ahead.anchor_slot() == slot;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n && (!max_kept || kept < *max_kept); ++i) {
        if (i > 0 && i % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) {
                count_decided();
                return cypher_fail(std::move(ok.error()));
            }
        }
        const NodeId id = ids[i];
        if (!verdicts.empty() && verdicts[i] != kUndecided) {
            // Kept without a branch on the verdict: the slot written is this id's own or one already read.
            ++decided;
            ids[kept] = id;
            kept += verdicts[i] == kKeep;
            continue;
        }
        if (records == nullptr) {
            if (i + kNodePrefetchDistance < n) graph.prefetch_node(ids[i + kNodePrefetchDistance]);
            row[slot] = Slot::node_ref(id);
            auto keep = predicate.holds(row, graph, frame);
            if (!keep) return cypher_fail(std::move(keep.error()));
            if (*keep) ids[kept++] = id;
            continue;
        }
        if (i + kNodePrefetchDistance < n)
            prefetch_node_properties(*records, ids[i + kNodePrefetchDistance], ids[i + kNodePrefetchDistance / 2]);
        if (walk_ahead && i + kAnchoredReadAheadRows < n) ahead.touch(graph, ids[i + kAnchoredReadAheadRows]);
        const NodeRecord* record = records->get(id);
        if (verdicts.empty() && record != nullptr) {
            if (const std::optional<bool> verdict = in_place(*record, values)) {
                ++decided;
                if (*verdict) ids[kept++] = id;
                continue;
            }
        }
        row[slot].set_node_ref(id);
        keys.record = record;
        keys.record_id = id;
        auto keep = predicate.holds(row, graph, frame);
        keys.record = nullptr;
        if (!keep) {
            count_decided();
            return cypher_fail(std::move(keep.error()));
        }
        if (*keep) ids[kept++] = id;
    }
    count_decided();
    ids.resize(kept);
    return {};
}

}  // namespace pelmanor
