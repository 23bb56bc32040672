#include "cypher/operators/expand.h"

#include <algorithm>
#include <atomic>

#include "core/graph/interner.h"
#include "cypher/eval/property_column.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/slots.h"
#include "cypher/parser/parse_util.h"

namespace pelmanor {

CypherResult<void> ExpandOp::init(const Frame& frame) {
    auto slots = expand_endpoint_slots(frame, plan_);
    if (!slots) return cypher_fail(std::move(slots.error()));
    slots_ = std::move(*slots);
    types_ = distinct_expand_types(plan_);
    type_ids_.assign(types_.size(), std::nullopt);
    if (!expand_join_enabled()) closing_ = nullptr;
    else joining_index_.emplace(plan_.direction, types_);
    if (closing_ != nullptr) {
        // The closing hop must start where this one ends, and close on a node this one does not write.
        auto end = required_slot(frame, closing_->to);
        if (closing_->from == plan_.to && end && *end != slots_.to && *end != slots_.rel) {
            closing_end_slot_ = *end;
            closing_index_.emplace(closing_->direction, distinct_expand_types(*closing_));
        } else {
            closing_ = nullptr;
        }
    }
    initialised_ = true;
    return {};
}

namespace {

// The node an expansion's end slot already holds: a node reference, or a boxed Node or NodeRef. Anything
// else, Null included, leaves the end to be bound by the expansion.
std::optional<NodeId> bound_end_node(const Slot& to) {
    if (to.tag() == SlotTag::NodeRef) return to.as_node_ref();
    if (to.tag() == SlotTag::Boxed) return to.boxed_value().node_id();
    return std::nullopt;
}

}  // namespace

CypherResult<bool> expansion_candidates(std::span<const Slot> row, const Plan::Expand& plan, const ExpandSlots& slots,
                                        std::span<const std::string> types, GraphView& graph, EdgeIdSet& bound,
                                        std::vector<AdjacentEdgeRecord>& out) {
    out.clear();
    auto start = row_node_id(row, slots.from);
    if (!start) {
        if (row[slots.from].is_null()) return false;
        return cypher_fail(std::move(start.error()));
    }
    bound = row_bound_edge_ids(row, slots.unique);

    if (const std::optional<NodeId> end = bound_end_node(row[slots.to])) {
        const std::optional<InternIdSet> filter = resolve_type_filter(graph, plan.types);
        auto ids = graph.edges_between(*start, *end, plan.direction, filter ? &*filter : nullptr);
        if (!ids) return cypher_fail(CypherError(std::move(ids.error())));
        for (EdgeId id : *ids) {
            if (bound.contains(id)) continue;
            auto record = graph.edge(id);
            if (!record) return cypher_fail(CypherError(std::move(record.error())));
            out.push_back(AdjacentEdgeRecord{id, *end, (*record)->source, (*record)->target, (*record)->edge_type});
        }
        return true;
    }
    if (types.empty()) {
        if (auto ok = append_adjacent_records(graph, *start, plan.direction, std::nullopt, out); !ok)
            return cypher_fail(std::move(ok.error()));
        return true;
    }
    const Interner& interner = graph.interner();
    for (const std::string& t : types) {
        // A type never interned matches nothing, but the start node must still exist.
        const auto id = interner.lookup(t);
        if (!id) {
            if (auto degree = graph.degree(*start, plan.direction); !degree)
                return cypher_fail(CypherError(std::move(degree.error())));
            continue;
        }
        if (auto ok = append_adjacent_records(graph, *start, plan.direction, *id, out); !ok)
            return cypher_fail(std::move(ok.error()));
    }
    return true;
}

std::vector<std::string> distinct_expand_types(const Plan::Expand& plan) {
    std::vector<std::string> types;
    for (const std::string& t : plan.types)
        if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
    return types;
}

namespace {

// Input rows read ahead at a time: enough to overlap the memory latency of their adjacency lists, few
// enough to stay in the cache.
constexpr std::size_t kReadAheadRows = 32;
// The start nodes count as scattered once this many more of them jumped far from the one before than
// stayed near it (within kNearIds ids), counted up to kScatterCap.
constexpr std::uint32_t kScatteredAt = 4;
constexpr std::uint32_t kScatterCap = 8;
constexpr NodeId kNearIds = 64;
// Cache lines requested per adjacency list.
constexpr std::size_t kPrefetchLines = 4;

std::atomic<ExpandReadAhead> g_read_ahead{ExpandReadAhead::WhenScattered};
std::atomic<bool> g_expand_join{true};

void prefetch_list(std::span<const AdjacencyEntry> list) {
    const char* p = reinterpret_cast<const char*>(list.data());
    const char* end = reinterpret_cast<const char*>(list.data() + list.size());
    for (std::size_t line = 0; line < kPrefetchLines && p < end; ++line, p += 64) __builtin_prefetch(p);
}

}  // namespace

CypherResult<bool> ExpandOp::load_candidates(const Row& row, GraphView& graph) {
    if (!seen_.empty()) seen_.clear();
    runs_.clear();
    run_ = 0;
    cursor_ = nullptr;
    const Slot& from = row[slots_.from];
    NodeId start = 0;
    if (from.tag() == SlotTag::NodeRef) [[likely]] {
        start = from.as_node_ref();
    } else {
        auto id = row_node_id(row.slots(), slots_.from);
        if (!id) {
            if (from.is_null()) return false;
            return cypher_fail(std::move(id.error()));
        }
        start = *id;
    }
    const bool far = start > start_ + kNearIds || start + kNearIds < start_;
    scatter_ = far ? std::min(scatter_ + 1, kScatterCap) : (scatter_ > 0 ? scatter_ - 1 : 0);
    start_ = start;
    if (!slots_.unique.empty()) collect_bound_edge_ids(row.slots(), slots_.unique, bound_);

    closing_active_ = false;
    if (closing_ != nullptr) {
        if (const std::optional<NodeId> closes_on = bound_end_node(row[closing_end_slot_])) {
            closing_index_->load(graph, *closes_on);
            closing_active_ = true;
        }
    }
    const std::optional<NodeId> end = bound_end_node(row[slots_.to]);
    auto loaded = end ? load_joining(start_, *end, graph) : load_adjacency(start_, graph);
    if (!loaded) return cypher_fail(std::move(loaded.error()));
    if (!runs_.empty()) cursor_ = runs_.front().begin;
    return true;
}

void ExpandOp::add_run(std::span<const AdjacencyEntry> list, bool outgoing, std::optional<InternId> type,
                       bool whole_list) {
    if (list.empty()) return;
    runs_.push_back(
        Run{list.data(), list.data() + list.size(), outgoing, type.has_value(), type.value_or(0), whole_list});
}

CypherResult<void> ExpandOp::load_adjacency(NodeId start, GraphView& graph) {
    const Direction dir = plan_.direction;
    std::span<const AdjacencyEntry> out;
    std::span<const AdjacencyEntry> in;
    if (dir != Direction::Incoming) out = graph.out_adjacency(start);
    if (dir != Direction::Outgoing) in = graph.in_adjacency(start);
    if (out.empty() && in.empty()) {
        // A deleted node keeps no relationships, so only a node without any this way may be missing: the
        // degree read fails for it.
        if (auto degree = graph.degree(start, dir); !degree) return cypher_fail(CypherError(std::move(degree.error())));
        return {};
    }
    if (types_.empty()) {
        add_run(out, true, std::nullopt, true);
        add_run(in, false, std::nullopt, true);
        return {};
    }
    for (std::size_t i = 0; i < types_.size(); ++i) {
        // An interned id never changes; a name not interned yet may be by the time the next row comes.
        if (!type_ids_[i]) type_ids_[i] = graph.interner().lookup(types_[i]);
        if (!type_ids_[i]) continue;
        add_run(out, true, type_ids_[i], true);
        add_run(in, false, type_ids_[i], true);
    }
    return {};
}

CypherResult<void> ExpandOp::load_joining(NodeId start, NodeId end, GraphView& graph) {
    joining_.clear();
    if (!joining_index_) return load_joining_from_graph(start, end, graph);
    joining_index_->load(graph, end);
    const std::span<const JoiningIndex::Joined> joined = joining_index_->between(start);
    if (joined.empty()) {
        // A start node that no longer exists fails the degree read.
        if (auto degree = graph.degree(start, plan_.direction); !degree)
            return cypher_fail(CypherError(std::move(degree.error())));
        return {};
    }
    // Each relationship's direction as seen from the start node; the runs are cut once the entries stand.
    std::vector<std::uint8_t>& outgoing = joining_outgoing_;
    outgoing.clear();
    for (const JoiningIndex::Joined& j : joined) {
        if (!bound_.empty() && bound_.contains(j.entry.edge)) continue;
        joining_.push_back(j.entry);
        outgoing.push_back(j.outgoing);
    }
    add_joining_runs();
    return {};
}

CypherResult<void> ExpandOp::load_joining_from_graph(NodeId start, NodeId end, GraphView& graph) {
    const std::optional<InternIdSet> filter = resolve_type_filter(graph, plan_.types);
    auto ids = graph.edges_between(start, end, plan_.direction, filter ? &*filter : nullptr);
    if (!ids) return cypher_fail(CypherError(std::move(ids.error())));
    std::vector<std::uint8_t>& outgoing = joining_outgoing_;
    outgoing.clear();
    for (EdgeId id : *ids) {
        if (bound_.contains(id)) continue;
        auto record = graph.edge(id);
        if (!record) return cypher_fail(CypherError(std::move(record.error())));
        // Adjacency lists hold 32-bit ids, so the relationships they answer fit an entry.
        joining_.push_back(AdjacencyEntry{static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(end),
                                          (*record)->edge_type});
        outgoing.push_back((*record)->source == start);
    }
    add_joining_runs();
    return {};
}

void ExpandOp::add_joining_runs() {
    const std::vector<std::uint8_t>& outgoing = joining_outgoing_;
    for (std::size_t i = 0; i < joining_.size();) {
        std::size_t j = i + 1;
        while (j < joining_.size() && outgoing[j] == outgoing[i]) ++j;
        add_run(std::span<const AdjacencyEntry>(joining_.data() + i, j - i), outgoing[i], std::nullopt);
        i = j;
    }
}

inline void ExpandOp::write_expansion(Slot& rel, Slot& to, const AdjacencyEntry& e, const Run& run) const {
    const NodeId other = e.neighbor;
    const NodeId source = run.outgoing ? start_ : other;
    const NodeId target = run.outgoing ? other : start_;
    // A run over the start node's own list tells where in it the relationship stands.
    if (run.whole_list)
        rel.set_edge_ref(e.edge, e.edge_type, source, target,
                         Slot::ListEntry{static_cast<std::uint64_t>(&e - run.begin), run.outgoing});
    else
        rel.set_edge_ref(e.edge, e.edge_type, source, target);
    to.set_node_ref(other);
}

namespace {

void split_conjuncts(const Expr& e, std::vector<const Expr*>& out) {
    if (const auto* b = e.as<Expr::BinaryOp>(); b != nullptr && b->op == BinaryOpKind::And) {
        split_conjuncts(*b->left, out);
        split_conjuncts(*b->right, out);
        return;
    }
    out.push_back(&e);
}

}  // namespace

std::vector<const Expr*> and_conjuncts(const Expr& e) {
    std::vector<const Expr*> out;
    split_conjuncts(e, out);
    return out;
}

std::optional<std::string> label_test_on(const Expr& e, const std::string& variable) {
    const auto* call = e.as<Expr::FunctionCall>();
    if (call == nullptr || call->name != "__has_label" || call->args.size() != 2) return std::nullopt;
    const auto* var = call->args[0].as<Expr::Variable>();
    const auto* label = call->args[1].as<Literal>();
    if (var == nullptr || var->name != variable || label == nullptr || label->kind != LiteralKind::String)
        return std::nullopt;
    return label->string_value;
}

std::vector<std::string> leading_label_tests(const Expr& predicate, const std::string& variable, bool* only) {
    std::vector<const Expr*> conjuncts;
    split_conjuncts(predicate, conjuncts);
    std::vector<std::string> labels;
    for (const Expr* c : conjuncts) {
        auto label = label_test_on(*c, variable);
        if (!label) break;
        labels.push_back(std::move(*label));
    }
    if (only != nullptr) *only = labels.size() == conjuncts.size();
    return labels;
}

void ExpandOp::prefetch_ahead(const GraphView& graph) const {
    const Direction dir = plan_.direction;
    for (std::size_t i = in_position_; i < in_.size(); ++i) {
        const Slot& from = in_[i][slots_.from];
        if (from.tag() != SlotTag::NodeRef) continue;
        if (dir != Direction::Incoming) prefetch_list(graph.out_adjacency(from.as_node_ref()));
        if (dir != Direction::Outgoing) prefetch_list(graph.in_adjacency(from.as_node_ref()));
    }
}

void set_expand_read_ahead(ExpandReadAhead mode) noexcept {
    g_read_ahead.store(mode, std::memory_order_relaxed);
}

void set_expand_join(bool on) noexcept { g_expand_join.store(on, std::memory_order_relaxed); }

bool expand_join_enabled() noexcept { return g_expand_join.load(std::memory_order_relaxed); }

CypherResult<bool> ExpandOp::next_input(GraphView& graph, const Frame& frame) {
    if (in_position_ < in_.size()) {
        ++in_position_;
        return true;
    }
    in_.clear();
    in_position_ = 0;
    const ExpandReadAhead mode = g_read_ahead.load(std::memory_order_relaxed);
    // Under a limit hint the input is pulled no further than the rows it asks for need.
    const std::size_t want = mode == ExpandReadAhead::Never || limit_hint_ ? 1 : kReadAheadRows;
    while (in_.empty()) {
        if (ahead_error_) {
            CypherError error = std::move(*ahead_error_);
            ahead_error_.reset();
            return cypher_fail(std::move(error));
        }
        if (input_done_) return false;
        auto more = child_->next_batch(graph, frame, in_, want);
        if (!more) {
            ahead_error_ = std::move(more.error());
        } else if (!*more) {
            input_done_ = true;
        }
    }
    if (!unique_resolved_) {
        slots_.unique = expand_unique_slots(frame, plan_);
        unique_resolved_ = true;
    }
    // Requesting the lists ahead pays off only when the start nodes lie scattered, so that the lists are far
    // apart in memory.
    const bool prefetch =
        mode == ExpandReadAhead::Always || (mode == ExpandReadAhead::WhenScattered && scatter_ >= kScatteredAt);
    if (prefetch && in_.size() > 1) {
        // A passed deadline fails before the graph is touched, as it would at the first of these rows.
        if ((emitted_ & (kDeadlineCheckRows - 1)) == 0) {
            if (auto ok = check_query_deadline(); !ok) {
                in_.clear();
                return cypher_fail(std::move(ok.error()));
            }
        }
        prefetch_ahead(graph);
    }
    in_position_ = 1;
    return true;
}

void ExpandOp::refresh_filter_live(const GraphView& graph) {
    filter_live_ = !filter_.empty() && !filter_.passes_every_candidate(graph);
}

inline CypherResult<bool> ExpandOp::accepts(const Run& run, const AdjacencyEntry& e, GraphView& graph,
                                            const Frame& frame) {
    if (run.typed && e.edge_type != run.type) return false;
    // Only a self-loop can be listed twice for one row (once each way under Both).
    if (e.neighbor == start_ && !seen_.insert(e.edge).second) return false;
    if (!bound_.empty() && bound_.contains(e.edge)) return false;
    if (filter_live_) {
        // The candidate is tested in place in the input row; only accepted rows are copied.
        write_expansion(current()[slots_.rel], current()[slots_.to], e, run);
        PELMANOR_TRY(passed, filter_.accepts(current(), e.edge, e.neighbor, graph, frame));
        if (!passed) return false;
    }
    return !closing_active_ || closing_index_->joins(e.neighbor);
}

template <typename Emit>
CypherResult<bool> ExpandOp::produce(GraphView& graph, const Frame& frame, std::size_t max, Emit&& emit) {
    if (!initialised_) {
        if (auto ok = init(frame); !ok) return cypher_fail(std::move(ok.error()));
        filter_.prepare(plan_, graph);
    }
    refresh_filter_live(graph);
    std::size_t room = max;
    for (;;) {
        // The limit hint, once reached, ends the output for good: emitted never decreases.
        if (limit_hint_ && emitted_ >= *limit_hint_) return false;
        while (run_ < runs_.size()) {
            const Run& run = runs_[run_];
            const bool last_run = run_ + 1 == runs_.size();
            const AdjacencyEntry* p = cursor_;
            while (p != run.end) {
                if (room == 0) {
                    cursor_ = p;
                    return true;
                }
                const AdjacencyEntry& e = *p++;
                auto accepted = accepts(run, e, graph, frame);
                if (!accepted) {
                    cursor_ = p;
                    return cypher_fail(std::move(accepted.error()));
                }
                if (!*accepted) continue;
                ++emitted_;
                --room;
                emit(last_run && p == run.end, e, run);
                if (limit_hint_ && emitted_ >= *limit_hint_) {
                    cursor_ = p;
                    return false;
                }
            }
            if (++run_ < runs_.size()) cursor_ = runs_[run_].begin;
        }
        if (room == 0) return true;
        PELMANOR_TRY(more, take_up_input(graph, frame, emitted_));
        if (!more) return false;
    }
}

CypherResult<bool> ExpandOp::take_up_input(GraphView& graph, const Frame& frame, std::uint64_t tick) {
    auto input = next_input(graph, frame);
    if (!input) return cypher_fail(std::move(input.error()));
    if (!*input) return false;
    if ((tick & (kDeadlineCheckRows - 1)) == 0) {
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
    }
    // Pulling the input may have run writes below (a label taken from a node, say).
    refresh_filter_live(graph);
    auto loaded = load_candidates(current(), graph);
    if (!loaded) return cypher_fail(std::move(loaded.error()));
    // The input row and its candidates are charged as work, whether or not any of them comes out.
    std::uint64_t candidates = 1;
    for (const Run& run : runs_) candidates += static_cast<std::uint64_t>(run.end - run.begin);
    if (auto ok = charge_work(candidates); !ok) return cypher_fail(std::move(ok.error()));
    return true;
}

CypherResult<bool> ExpandOp::count_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) {
    if (!initialised_) {
        if (auto ok = init(frame); !ok) return cypher_fail(std::move(ok.error()));
        filter_.prepare(plan_, graph);
    }
    refresh_filter_live(graph);
    for (std::size_t out = 0; out < max;) {
        PELMANOR_TRY(more, take_up_input(graph, frame, counted_inputs_++));
        if (!more) return false;
        // The filters write each candidate into the row's cells: `to` is put back before the row goes on.
        const Slot to = current()[slots_.to];
        std::int64_t count = 0;
        for (const Run& run : runs_) {
            for (const AdjacencyEntry* p = run.begin; p != run.end; ++p) {
                PELMANOR_TRY(accepted, accepts(run, *p, graph, frame));
                if (accepted) ++count;
            }
        }
        runs_.clear();
        if (count == 0) continue;
        emitted_ += static_cast<std::uint64_t>(count);
        Row& row = batch.push_swap(current());
        row[slots_.to] = to;
        row[slots_.rel] = Slot::integer(count);
        ++out;
    }
    return true;
}

NextRow ExpandOp::next(GraphView& graph, const Frame& frame) {
    if (counting_) {
        RowBlock one;
        NextRow result(std::in_place);
        auto more = count_batch(graph, frame, one, 1);
        if (!more) return cypher_fail(std::move(more.error()));
        if (!one.empty()) result->emplace(std::move(one.rows()[0]));
        return result;
    }
    // Built in place in the result: every move of a freshly written row buffer costs a reload.
    NextRow result(std::in_place);
    auto more = produce(graph, frame, 1, [&](bool last, const AdjacencyEntry& e, const Run& run) {
        // The last candidate takes the input row itself instead of a copy.
        Row& out = last ? result->emplace(std::move(current())) : result->emplace(Row::copy_of, current().slots());
        write_expansion(out[slots_.rel], out[slots_.to], e, run);
    });
    if (!more) result = cypher_fail(std::move(more.error()));
    return result;
}

CypherResult<bool> ExpandOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) {
    if (counting_) return count_batch(graph, frame, batch, max);
    return produce(graph, frame, max, [&](bool last, const AdjacencyEntry& e, const Run& run) {
        // A copy of the input row (or, for the last candidate, the input row itself) with the expansion
        // written into the copy: cells just written are not read back.
        Row& in = current();
        Row& out = last ? batch.push_swap(in) : batch.push_copy(in.slots());
        write_expansion(out[slots_.rel], out[slots_.to], e, run);
    });
}

}  // namespace pelmanor
