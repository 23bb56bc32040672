// The write transaction's life: begin, commit, abort, the drop, rollback, before-images and versions.
#include "core/tx/transaction.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <span>
#include <type_traits>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "core/graph/compact_props.h"
#include "core/graph/constraint_check.h"
#include "core/storage/rlog/rlog.h"
#include "core/util/crc32.h"

namespace pelmanor {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// Whether `id` lies in one of the ranges, which ascend by id.
template <typename Ranges>
bool in_ranges(const Ranges& ranges, std::uint64_t id) {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), id,
                                  [](std::uint64_t v, const auto& range) { return v < range.first; });
    if (after == ranges.begin()) return false;
    const auto& range = *std::prev(after);
    return id - range.first < range.count;
}

// Adds the ids of the ranges to `ids` (ascending, each once), keeping them ascending and each once.
template <typename Ranges>
void add_range_ids(std::vector<std::uint64_t>& ids, const Ranges& ranges) {
    if (ranges.empty()) return;
    const std::size_t before = ids.size();
    for (const auto& range : ranges) {
        for (std::uint64_t k = 0; k < range.count; ++k) ids.push_back(range.first + k);
    }
    std::inplace_merge(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(before), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

WriteTransaction::WriteTransaction(SharedGraphState& state, std::unique_lock<WriterLock> lock)
    : writer_lock_(std::move(lock)),
      state_(state),
      commit_time_cell_(std::make_shared<std::uint64_t>(kUncommitted)) {}

std::unique_ptr<WriteTransaction> WriteTransaction::begin(SharedGraphState& state) {
    return begin_locked(state, std::unique_lock<WriterLock>(state.writer_mutex));
}

std::unique_ptr<WriteTransaction> WriteTransaction::begin_locked(SharedGraphState& state,
                                                                 std::unique_lock<WriterLock> lock) {
    state.writer_thread.store(std::this_thread::get_id());
    std::unique_ptr<WriteTransaction> tx(new WriteTransaction(state, std::move(lock)));
    tx->start_ts_ = state.clock.tick();
    tx->no_version_ = state.version_tracking == 0;
    tx->no_log_ = state.rlog == nullptr;
    return tx;
}

WriteTransaction::~WriteTransaction() {
    if (!finished_) {
        rollback();
        finished_ = true;
    }
    release_writer();
}

void WriteTransaction::release_writer() {
    if (!writer_lock_.owns_lock()) return;
    state_.writer_thread.store(std::thread::id());
    writer_lock_.unlock();
}

bool WriteTransaction::held_by_current_thread(const SharedGraphState& state) {
    return state.writer_thread.load() == std::this_thread::get_id();
}

CoreResult<void> WriteTransaction::check_open() const {
    if (finished_) return core_fail(CoreError::transaction_finished());
    return {};
}

void WriteTransaction::reserve_change_room(std::size_t entries, std::size_t undo_entries) {
    auto grow = [](auto& list, std::size_t more) {
        if (list.capacity() - list.size() >= more) return;
        list.reserve(std::max(list.size() + more, list.capacity() * 2));
    };
    grow(undo_log_, undo_entries);
    if (!no_log_) grow(op_list_, entries);
}

void WriteTransaction::expect_creations(std::uint64_t nodes, std::uint64_t edges) {
    if (finished_) return;
    const std::size_t entries = nodes + edges;
    undo_log_.reserve(undo_log_.size() + entries);
    if (!no_log_) op_list_.reserve(op_list_.size() + entries);
}

void WriteTransaction::push_op(LogOp op) {
    if (!no_log_) op_list_.push_back(std::move(op));
}

void WriteTransaction::abort() {
    if (finished_) return;
    rollback();
    finished_ = true;
    release_writer();
}

CoreError WriteTransaction::fail_commit(CoreError error) {
    rollback();
    finished_ = true;
    op_list_.clear();
    node_ranges_.clear();
    edge_ranges_.clear();
    kept_node_creations_.clear();
    kept_edge_creations_.clear();
    release_writer();
    return error;
}

// ---- creation ranges ----------------------------------------------------------------------------------

WriteTransaction::CreatedRange* WriteTransaction::open_created_range(bool edges) {
    if (no_log_ || finished_) return nullptr;
    std::vector<CreatedRange>& ranges = edges ? edge_ranges_ : node_ranges_;
    const std::uint64_t first = edges ? state_.graph.next_edge_id() : state_.graph.next_node_id();
    if (!ranges.empty() && ranges.back().first + ranges.back().count > first) return nullptr;
    const std::size_t order = node_ranges_.size() + edge_ranges_.size();
    return &ranges.emplace_back(CreatedRange{first, 0, op_list_.size(), order});
}

void WriteTransaction::keep_node_creation(NodeId id) {
    if (node_ranges_.empty() || !in_ranges(node_ranges_, id) || kept_node_creations_.contains(id)) return;
    auto op = range_node_op(id);
    if (op) kept_node_creations_.emplace(id, std::get<logop::CreateNode>(std::move(*op)));
}

void WriteTransaction::keep_edge_creation(EdgeId id) {
    if (edge_ranges_.empty() || !in_ranges(edge_ranges_, id) || kept_edge_creations_.contains(id)) return;
    auto op = range_edge_op(id);
    if (op) kept_edge_creations_.emplace(id, std::get<logop::CreateEdge>(std::move(*op)));
}

CoreResult<LogOp> WriteTransaction::range_node_op(NodeId id) const {
    if (auto kept = kept_node_creations_.find(id); kept != kept_node_creations_.end()) return LogOp(kept->second);
    const Graph& g = state_.graph;
    auto it = g.node_map().find(id);
    if (it == g.node_map().end()) return core_fail(CoreError::node_not_found(id));
    logop::CreateNode op{id, {}, named_properties(it->second.properties, g.interner())};
    op.labels.reserve(it->second.labels.size());
    for (const InternId label : it->second.labels) op.labels.push_back(g.interner().name(label));
    return LogOp(std::move(op));
}

CoreResult<LogOp> WriteTransaction::range_edge_op(EdgeId id) const {
    if (auto kept = kept_edge_creations_.find(id); kept != kept_edge_creations_.end()) return LogOp(kept->second);
    const Graph& g = state_.graph;
    auto e = g.edge(id);
    if (!e) return core_fail(std::move(e.error()));
    const EdgeRecord& rec = e->get();
    return LogOp(logop::CreateEdge{id, rec.source, rec.target, g.interner().name(rec.edge_type),
                                   named_properties(rec.properties, g.interner())});
}

template <typename F, typename R>
CoreResult<void> WriteTransaction::for_each_logged_step(F&& f, R&& range_step) {
    std::size_t next_node = 0;
    std::size_t next_edge = 0;
    // The ranges that come before op_list_[index], in the order they were opened. Ranges of a kind that
    // follow on from each other, with nothing logged between them, are handed on as one (a bulk caller
    // opens one per batch of a few thousand elements).
    auto ranges_before = [&](std::size_t index) -> CoreResult<void> {
        for (;;) {
            const bool node = next_node < node_ranges_.size() && node_ranges_[next_node].op_index <= index;
            const bool edge = next_edge < edge_ranges_.size() && edge_ranges_[next_edge].op_index <= index;
            if (!node && !edge) return {};
            const bool nodes = node && (!edge || node_ranges_[next_node].order < edge_ranges_[next_edge].order);
            const std::vector<CreatedRange>& mine = nodes ? node_ranges_ : edge_ranges_;
            const std::vector<CreatedRange>& other = nodes ? edge_ranges_ : node_ranges_;
            std::size_t& at = nodes ? next_node : next_edge;
            const std::size_t other_at = nodes ? next_edge : next_node;
            CreatedRange range = mine[at++];
            while (at < mine.size()) {
                const CreatedRange& more = mine[at];
                const bool other_between = other_at < other.size() && other[other_at].order < more.order;
                if (more.op_index != range.op_index || more.first != range.first + range.count || other_between)
                    break;
                range.count += more.count;
                ++at;
            }
            if (auto ok = range_step(range, nodes); !ok) return ok;
        }
    };
    for (std::size_t i = 0; i < op_list_.size(); ++i) {
        if (auto ok = ranges_before(i); !ok) return ok;
        if (auto ok = f(op_list_[i], false); !ok) return ok;
    }
    return ranges_before(op_list_.size());
}

template <typename F>
CoreResult<void> WriteTransaction::for_each_logged_op(F&& f) {
    return for_each_logged_step(f, [&](const CreatedRange& range, bool nodes) -> CoreResult<void> {
        for (std::uint64_t k = 0; k < range.count; ++k) {
            auto op = nodes ? range_node_op(range.first + k) : range_edge_op(range.first + k);
            if (!op) return core_fail(std::move(op.error()));
            if (auto ok = f(*op, true); !ok) return ok;
        }
        return {};
    });
}

namespace {

// The creation records of a run of consecutive range elements: their payloads, then the same framed as Op
// records of the log with their checksums, and the first failure among them (the records before it are
// kept).
struct EncodedOps {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> ends;
    std::optional<CoreError> error;
    std::uint64_t framed_size = 0;  // of the records before the failure
    std::vector<std::uint8_t> framed;
    std::uint32_t framed_crc = 0;

    void clear() {
        bytes.clear();
        ends.clear();
        error.reset();
        framed_size = 0;
    }
    // Frames the payloads as Op records from LSN `lsn` on.
    void frame(std::uint64_t lsn) {
        framed.resize(framed_size);
        std::uint8_t* out = framed.data();
        std::size_t begin = 0;
        for (const std::size_t end : ends) {
            const std::span<const std::uint8_t> payload(bytes.data() + begin, end - begin);
            frame_rlog_record(out, RlogRecordKind::Op, lsn, payload);
            const std::uint64_t size = rlog_record_size(payload.size());
            out += size;
            lsn += size;
            begin = end;
        }
        framed_crc = crc32_ieee(framed);
    }
};

}  // namespace

CoreResult<void> WriteTransaction::log_range(RlogBatchBuilder& batch, const CreatedRange& range, bool nodes) const {
    // A range element's creation, as a payload of the log.
    auto encode_one = [&](std::uint64_t id) -> CoreResult<std::span<const std::uint8_t>> {
        auto op = nodes ? range_node_op(id) : range_edge_op(id);
        if (!op) return core_fail(std::move(op.error()));
        if (auto ok = check_log_op_text(*op); !ok)
            return core_fail(CoreError::serialization("commit: " + ok.error().text));
        return encode_log_op_view(*op);
    };
    constexpr std::uint64_t kPiece = 1024;
    constexpr std::uint64_t kWindow = 64 * kPiece;
    if (range.count <= kPiece) {
        for (std::uint64_t k = 0; k < range.count; ++k) {
            auto payload = encode_one(range.first + k);
            if (!payload) return core_fail(std::move(payload.error()));
            if (auto added = batch.add_op(*payload); !added) return added;
        }
        return {};
    }
    // Two windows of pieces: the pool encodes and frames one while this thread adds the other's records to
    // the batch. A window's records start where the one before ends, which is known once that one is
    // encoded, so each piece is framed with its records' LSNs and checksums where it was encoded.
    struct Window {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        std::uint64_t lsn = 0;   // of the window's first record
        std::uint64_t size = 0;  // of its records before the first failure
        std::vector<EncodedOps> pieces;
    };
    Window windows[2];
    const auto encode = [&](Window& w) {
        const std::size_t count = static_cast<std::size_t>((w.count + kPiece - 1) / kPiece);
        if (w.pieces.size() < count) w.pieces.resize(count);
        tbb::parallel_for(std::size_t{0}, count, [&](std::size_t p) {
            EncodedOps& piece = w.pieces[p];
            piece.clear();
            const std::uint64_t from = w.first + p * kPiece;
            const std::uint64_t end = std::min(w.first + w.count, from + kPiece);
            for (std::uint64_t id = from; id < end; ++id) {
                auto payload = encode_one(id);
                if (!payload) {
                    piece.error = std::move(payload.error());
                    return;
                }
                if (payload->size() > kRlogMaxPayload) {
                    piece.error = rlog_payload_too_long(payload->size());
                    return;
                }
                piece.bytes.insert(piece.bytes.end(), payload->begin(), payload->end());
                piece.ends.push_back(piece.bytes.size());
                piece.framed_size += rlog_record_size(payload->size());
            }
        });
        // The pieces' first LSNs; nothing after a failure is added, so nothing after it is framed.
        std::vector<std::uint64_t> starts(count);
        std::size_t framed = 0;
        w.size = 0;
        while (framed < count) {
            starts[framed] = w.lsn + w.size;
            w.size += w.pieces[framed].framed_size;
            if (w.pieces[framed++].error) break;
        }
        tbb::parallel_for(std::size_t{0}, framed, [&](std::size_t p) { w.pieces[p].frame(starts[p]); });
    };
    const auto add = [&](Window& w) -> CoreResult<void> {
        if (batch.next_lsn() != w.lsn) {
            return core_fail(CoreError::invalid_format(fmt::format(
                "commit: creation records framed from LSN {}, but the batch is at {}", w.lsn, batch.next_lsn())));
        }
        const std::size_t count = static_cast<std::size_t>((w.count + kPiece - 1) / kPiece);
        for (std::size_t p = 0; p < count; ++p) {
            EncodedOps& piece = w.pieces[p];
            if (auto added = batch.add_framed(std::move(piece.framed), piece.framed_crc); !added) return added;
            piece.framed = {};
            if (piece.error) return core_fail(*piece.error);
        }
        return {};
    };
    std::uint64_t next = range.first;
    const std::uint64_t stop = range.first + range.count;
    auto take = [&](Window& w, std::uint64_t lsn) {
        w.first = next;
        w.count = std::min(kWindow, stop - next);
        w.lsn = lsn;
        next += w.count;
    };
    int cur = 0;
    take(windows[cur], batch.next_lsn());
    encode(windows[cur]);
    for (;;) {
        Window& ahead = windows[1 - cur];
        take(ahead, windows[cur].lsn + windows[cur].size);
        tbb::task_group group;
        if (ahead.count != 0) group.run([&] { encode(ahead); });
        auto added = add(windows[cur]);
        group.wait();
        if (!added) return added;
        if (ahead.count == 0) return {};
        cur = 1 - cur;
    }
}

CoreResult<std::vector<LogOp>> WriteTransaction::logged_ops() {
    std::vector<LogOp> out;
    auto done = for_each_logged_op([&](LogOp& op, bool) -> CoreResult<void> {
        out.push_back(op);
        return {};
    });
    if (!done) return core_fail(std::move(done.error()));
    return out;
}

CoreResult<HybridTimestamp> WriteTransaction::commit() {
    if (auto open = check_open(); !open) return core_fail(std::move(open.error()));
    end_creation_run();
    if (state_.undo_incomplete.load()) {
        return core_fail(fail_commit(CoreError::io_message(kUndoIncompleteMessage)));
    }
    const HybridTimestamp ts = state_.clock.tick();
    const std::uint64_t packed = ts.packed();
    const std::shared_ptr<Rlog> log = state_.rlog;

    // What a logged transaction wrote must be valid text and satisfy the constraints, as replay checks
    // it again at the next open: a commit that would log otherwise fails (and rolls back) instead of
    // leaving the database unopenable.
    const bool logs = !no_log_ && log != nullptr &&
                      (!op_list_.empty() || !node_ranges_.empty() || !edge_ranges_.empty());
    if (logs) {
        // The creations of the batches are read from the graph as they are logged; their texts are checked
        // there, before any of them reaches the log.
        for (const LogOp& op : op_list_) {
            if (auto ok = check_log_op_text(op); !ok) {
                return core_fail(fail_commit(CoreError::serialization("commit: " + ok.error().text)));
            }
        }
        // Without constraints there is nothing to check them against (and a bulk load's ids are many).
        if (!state_.graph.constraints().empty()) {
            WrittenEntities written = written_entities(op_list_);
            add_range_ids(written.nodes, node_ranges_);
            add_range_ids(written.edges, edge_ranges_);
            if (auto ok = check_written_entities(state_.graph, written.nodes, written.edges); !ok) {
                return core_fail(fail_commit(std::move(ok.error())));
            }
        }
    }

    std::optional<RlogAppendResult> appended;
    if (logs) {
        // Each operation is encoded straight into the batch (no payload of its own) and let go of at once.
        auto result = log->append_built(
            [&](RlogBatchBuilder& batch) -> CoreResult<void> {
                return for_each_logged_step(
                    [&](LogOp& op, bool) -> CoreResult<void> {
                        auto payload = encode_log_op_view(op);
                        if (!payload) return core_fail(std::move(payload.error()));
                        if (auto added = batch.add_op(*payload); !added) return added;
                        op = logop::DeleteNode{};
                        return {};
                    },
                    [&](const CreatedRange& range, bool nodes) { return log_range(batch, range, nodes); });
            },
            packed);
        op_list_ = {};
        node_ranges_ = {};
        edge_ranges_ = {};
        kept_node_creations_ = {};
        kept_edge_creations_ = {};
        if (!result) return core_fail(fail_commit(std::move(result.error())));
        appended = *result;
    }

    // Publish the commit time.
    state_.last_commit_ts.store(packed);
    finished_ = true;
    if (!no_version_) {
        *commit_time_cell_ = packed;
        auto chunks =
            std::make_shared<std::vector<std::unique_ptr<VersionArena::Chunk>>>(arena_.take_chunks());
        if (!chunks->empty()) {
            state_.retained_versions.push_back(std::move(chunks));
            state_.retained_versions.push_back(commit_time_cell_);
        }
        commit_time_cell_ = std::make_shared<std::uint64_t>(kUncommitted);
    }
    release_writer();

    if (appended) {
        if (auto durable = log->wait_durable(appended->end_lsn); !durable) {
            return core_fail(std::move(durable.error()));
        }
    }
    return ts;
}

// ---- before-images and versions ----------------------------------------------------------------------

void WriteTransaction::save_node_undo(NodeId id) {
    keep_node_creation(id);
    if (created_nodes_.contains(id) || undo_saved_nodes_.contains(id)) return;
    const auto& nodes = state_.graph.node_map();
    auto it = nodes.find(id);
    if (it == nodes.end()) return;
    undo_log_.push_back(undo::NodeChanged{id, it->second.properties, it->second.labels});
    undo_saved_nodes_.insert(id);
}

void WriteTransaction::save_edge_undo(EdgeId id) {
    keep_edge_creation(id);
    if (created_edges_.contains(id) || undo_saved_edges_.contains(id)) return;
    const Graph& g = state_.graph;
    if (auto it = g.full_edge_map().find(id); it != g.full_edge_map().end()) {
        undo_log_.push_back(undo::EdgeChanged{id, it->second.properties, true});
    } else if (g.compact_edge_map().contains(id)) {
        undo_log_.push_back(undo::EdgeChanged{id, CompactProps{}, false});
    } else {
        return;
    }
    undo_saved_edges_.insert(id);
}

void WriteTransaction::record_node_version(NodeId id, VersionChange change) {
    if (no_version_) return;
    VersionRecord*& newest = state_.graph.node_versions()[id];
    newest = arena_.push(VersionRecord{std::move(change), commit_time_cell_.get(), newest, mutation_count_});
}

void WriteTransaction::record_edge_version(EdgeId id, VersionChange change) {
    if (no_version_) return;
    VersionRecord*& newest = state_.graph.edge_versions()[id];
    newest = arena_.push(VersionRecord{std::move(change), commit_time_cell_.get(), newest, mutation_count_});
}

void WriteTransaction::unlink_versions(std::span<const UndoEntry> entries, std::uint32_t from_mutation) {
    const std::uint64_t* mine = commit_time_cell_.get();
    // Walks the entity's version chain and unlinks this transaction's records from `from_mutation` on; an
    // entity named by several entries is simply found clean the second time. Erasing allocates nothing.
    auto unlink = [mine, from_mutation](VersionMap& map, std::uint64_t id) {
        if (map.empty()) return;
        auto it = map.find(id);
        if (it == map.end()) return;
        VersionRecord** link = &it->second;
        while (*link != nullptr) {
            if ((*link)->commit_time == mine && (*link)->mutation_count >= from_mutation) {
                *link = (*link)->older;
            } else {
                link = &(*link)->older;
            }
        }
        if (it->second == nullptr) map.erase(it);
    };
    VersionMap& nodes = state_.graph.node_versions();
    VersionMap& edges = state_.graph.edge_versions();
    for (const UndoEntry& e : entries) {
        std::visit(Overloaded{
                       [&](const undo::NodeCreated& n) { unlink(nodes, n.id); },
                       [&](const undo::NodeChanged& n) { unlink(nodes, n.id); },
                       [&](const undo::NodeDeleted& n) { unlink(nodes, n.id); },
                       [&](const undo::EdgeCreated& n) { unlink(edges, n.id); },
                       [&](const undo::EdgeChanged& n) { unlink(edges, n.id); },
                       [&](const undo::EdgeDeleted& n) { unlink(edges, n.id); },
                       [&](const undo::NodesCreated& n) {
                           for (std::uint64_t i = 0; i < n.count; ++i) unlink(nodes, n.first + i);
                       },
                       [&](const undo::EdgesCreated& n) {
                           for (std::uint64_t i = 0; i < n.count; ++i) unlink(edges, n.first + i);
                       },
                       [](const auto&) {},
                   },
                   e);
    }
}

// ---- rollback ----------------------------------------------------------------------------------------

void WriteTransaction::rollback() {
    rollback_to(StatementMark{});
}

WriteTransaction::StatementMark WriteTransaction::mark_statement() {
    // From here on every entity gets a before-image of its own at its first change, also one this
    // transaction created earlier, so that a rollback to the mark can put it back as it stands now.
    created_nodes_.clear();
    created_edges_.clear();
    undo_saved_nodes_.clear();
    undo_saved_edges_.clear();
    return StatementMark{undo_log_.size(), op_list_.size(), mutation_count_, node_ranges_.size(),
                         edge_ranges_.size()};
}

void WriteTransaction::rollback_to(StatementMark mark) {
    if (mark.undo_size > undo_log_.size()) mark.undo_size = undo_log_.size();
    if (mark.op_size > op_list_.size()) mark.op_size = op_list_.size();
    // Deleting the edges folds gathered entries first; the run itself ends here (a fold that runs out of
    // memory leaves entries out, which the deletes below do not need).
    try {
        end_creation_run();
    } catch (const std::bad_alloc&) {
    }
    WriterWindow window(state_);
    Graph& g = state_.graph;
    // The entries are undone where they lie: a rollback may run when memory has run out, and a copy of
    // the log's tail would be the largest allocation it makes.
    const std::span<UndoEntry> entries(undo_log_.begin() + static_cast<std::ptrdiff_t>(mark.undo_size),
                                       undo_log_.end());

    const bool versions = !g.node_versions().empty() || !g.edge_versions().empty();

    // Each entry is undone on its own. Undoing may allocate (a restored record goes back into its maps).
    // An entry that memory running out stops part way is not tried again (it may have given up its saved
    // state already): the graph may then hold changes never committed, so the shared state is marked and
    // nothing writes the graph to disk any more. The other entries are undone all the same; nothing is
    // thrown.
    auto undo_one = [&](UndoEntry& entry) {
        std::visit(Overloaded{
                       [&](undo::NodeCreated& e) { (void)g.delete_node(e.id); },
                       [&](undo::NodeChanged& e) {
                           if (g.has_node(e.id))
                               g.restore_node(e.id, std::move(e.labels), std::move(e.properties));
                       },
                       [&](undo::NodeDeleted& e) {
                           if (!g.has_node(e.id))
                               g.restore_node(e.id, std::move(e.labels), std::move(e.properties));
                       },
                       [&](undo::EdgeCreated& e) { (void)g.delete_edge(e.id); },
                       [&](undo::NodesCreated& e) {
                           for (std::uint64_t i = e.count; i-- > 0;) (void)g.delete_node(e.first + i);
                       },
                       [&](undo::EdgesCreated& e) {
                           for (std::uint64_t i = e.count; i-- > 0;) (void)g.delete_edge(e.first + i);
                       },
                       [&](undo::EdgeChanged& e) {
                           g.restore_edge_properties(e.id, std::move(e.properties), e.full);
                       },
                       [&](undo::EdgeDeleted& e) {
                           g.restore_edge(e.id, e.source, e.target, e.edge_type, std::move(e.properties),
                                          e.full, e.places);
                       },
                       [&](undo::IndexCreated& e) { (void)g.drop_index(e.name); },
                       [&](std::unique_ptr<undo::IndexDropped>& boxed) {
                           const undo::IndexDropped& e = *boxed;
                           if (e.keys.size() == 1) {
                               (void)g.create_index(e.name, e.label, e.keys.front());
                           } else {
                               (void)g.create_composite_index(e.name, e.label, e.keys, false);
                           }
                       },
                       [&](undo::ConstraintCreated& e) { (void)g.drop_constraint(e.name); },
                       [&](std::unique_ptr<undo::ConstraintDropped>& e) {
                           (void)g.add_constraint(std::move(e->definition));
                       },
                       [&](undo::EdgeIndexCreated& e) { (void)g.drop_edge_index(e.name); },
                       [&](std::unique_ptr<undo::EdgeIndexDropped>& boxed) {
                           const undo::EdgeIndexDropped& e = *boxed;
                           if (e.property && is_composite_key_text(*e.property)) {
                               (void)g.create_composite_index(e.name, e.edge_type,
                                                              split_composite_keys(*e.property), true);
                           } else {
                               (void)g.create_edge_index(
                                   e.name, e.edge_type,
                                   e.property ? std::optional<std::string_view>(*e.property) : std::nullopt);
                           }
                       },
                       [&](undo::SecondaryIndexCreated& e) {
                           switch (e.kind) {
                               case undo::SecondaryKind::Vector: (void)g.drop_vector_index(e.name); break;
                               case undo::SecondaryKind::Fulltext: (void)g.drop_fulltext_index(e.name); break;
                               case undo::SecondaryKind::Point: (void)g.drop_point_index(e.name); break;
                               case undo::SecondaryKind::Text: (void)g.drop_text_index(e.name); break;
                           }
                       },
                       [&](std::unique_ptr<undo::SecondaryIndexDropped>& boxed) {
                           const undo::SecondaryIndexDropped& e = *boxed;
                           if (e.kind == undo::SecondaryKind::Fulltext) {
                               (void)g.create_fulltext_index(e.name, e.labels, e.keys, e.analyzer);
                               return;
                           }
                           if (e.labels.empty() || e.keys.empty()) return;
                           switch (e.kind) {
                               case undo::SecondaryKind::Vector:
                                   (void)g.create_vector_index(e.name, e.labels[0], e.keys[0], e.dimensions,
                                                               e.similarity, e.params);
                                   break;
                               case undo::SecondaryKind::Point:
                                   (void)g.create_point_index(e.name, e.labels[0], e.keys[0]);
                                   break;
                               case undo::SecondaryKind::Text:
                                   (void)g.create_text_index(e.name, e.labels[0], e.keys[0]);
                                   break;
                               case undo::SecondaryKind::Fulltext: break;
                           }
                       },
                   },
                   entry);
    };
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        try {
            undo_one(*it);
        } catch (const std::bad_alloc&) {
            state_.undo_incomplete.store(true);
        }
    }

    if (versions) unlink_versions(entries, mark.mutation_count);
    undo_log_.resize(mark.undo_size);

    // The graph is as it was at the mark: the operations queued since describe nothing any more, and
    // every entity may be saved again by a later change.
    op_list_.resize(mark.op_size);
    if (mark.node_range_count < node_ranges_.size()) node_ranges_.resize(mark.node_range_count);
    if (mark.edge_range_count < edge_ranges_.size()) edge_ranges_.resize(mark.edge_range_count);
    // A kept creation of an element the rollback took away would name an id made again later.
    std::erase_if(kept_node_creations_, [&](const auto& kept) { return !in_ranges(node_ranges_, kept.first); });
    std::erase_if(kept_edge_creations_, [&](const auto& kept) { return !in_ranges(edge_ranges_, kept.first); });
    created_nodes_.clear();
    created_edges_.clear();
    undo_saved_nodes_.clear();
    undo_saved_edges_.clear();
}

}  // namespace pelmanor
