/*
 * Lays out columns of node texts, keeps them beside the graph and reads them. Control enters
 * through TextNumberReader::number, which counts reads, looks for a kept column with
 * kept_for_nodes, and has one laid out once this reader or the readers together have read enough.
 * The layout numbers fixed ranges of ids in parallel, merges their texts on one thread, renumbers
 * in parallel, then narrows and keeps the result. A kept column is handed out as const, so readers
 * share it without a lock. Its stamp ties it to one state of the graph, and number drops it when
 * the stamps differ.
 */
#include "cypher/eval/text_column.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/graph/dense_id_map.h"
#include "core/graph/derived_data.h"
#include "core/graph/records.h"
#include "cypher/eval/property_column.h"
#include "cypher/value/value_store.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace pelmanor {

namespace {

std::atomic<bool> number_reads{true};
std::atomic<std::uint64_t> columns_taken{0};
// One text column is laid out at a time (see kept_for_nodes).
std::mutex text_layout;
// The ids of one piece of a column laid out side by side.
constexpr std::uint64_t kLayoutPieceIds = std::uint64_t{1} << 16;

}  // namespace

void set_text_number_reads(bool enabled) noexcept { number_reads.store(enabled, std::memory_order_relaxed); }
bool text_number_reads_enabled() noexcept { return number_reads.load(std::memory_order_relaxed); }
std::uint64_t text_columns_taken() noexcept { return columns_taken.load(std::memory_order_relaxed); }

std::shared_ptr<const TextColumn> TextColumn::kept_for_nodes(const GraphView& graph, InternId key, bool lay_out) {
    DerivedData* const derived = graph.derived_data();
    const DenseIdMap<NodeRecord>* const records = graph.node_records();
    if (derived == nullptr || records == nullptr) return nullptr;
    const std::string name = fmt::format("node text column {}", key);
    if (std::shared_ptr<const void> found = derived->find(name)) {
        auto kept = std::static_pointer_cast<const TextColumn>(std::move(found));
        // A kept column with numbered_ false is the mark left by refuse: the texts were too many,
        // so the caller gets none and nothing is counted again.
        return kept->numbered_ ? kept : nullptr;
    }
    if (!lay_out) return nullptr;
    // A busy lock is not waited for: the caller gets null at once and reads the records instead.
    std::unique_lock lock(text_layout, std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;
    // Another reader may have kept it while this one waited for the lock.
    if (std::shared_ptr<const void> found = derived->find(name)) {
        auto kept = std::static_pointer_cast<const TextColumn>(std::move(found));
        return kept->numbered_ ? kept : nullptr;
    }
    auto column = std::make_shared<TextColumn>();
    column->stamp_ = derived->stamp();
    const std::uint64_t n = graph.next_node_id();
    // Ids start as kOther, so the walk below writes nothing for deleted nodes, values of other
    // kinds and texts that may be temporal.
    column->numbers_.assign(n, kOther);
    // Pieces of fixed size are numbered side by side, each from 2 in the order its texts first appear; the
    // pieces' texts are then given the column's numbers in id order, so every text gets the number it would
    // get from one walk over all ids, whatever threads did the work.
    struct Piece {
        std::vector<std::string_view> texts;  // by the piece's own number - 2
        std::vector<std::uint32_t> numbers;   // the column's number of each
    };
    // Rounds up so that the last, shorter piece counts too: 100000 ids make 2 pieces, the second
    // covering ids 65536 to 99999.
    const std::uint64_t pieces = (n + kLayoutPieceIds - 1) / kLayoutPieceIds;
    std::vector<Piece> laid(pieces);
    std::atomic<bool> too_many{false};
    // This thread holds text_layout while it waits for the loop. Isolation keeps it from picking
    // up an outside task meanwhile, which could come back here and try to lock the mutex its own
    // thread already holds.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::uint64_t{0}, pieces, [&](std::uint64_t p) {
            // Each piece has its own map and writes only its own range of numbers_, so the workers
            // need no lock.
            absl::flat_hash_map<std::string_view, std::uint32_t> numbers;
            Piece& piece = laid[p];
            const NodeId last = std::min<std::uint64_t>(n, (p + 1) * kLayoutPieceIds);
            for (NodeId id = p * kLayoutPieceIds; id < last; ++id) {
                const NodeRecord* record = records->get(id);
                if (record == nullptr) continue;
                std::string_view text;
                switch (record->properties.find_text(key, text)) {
                    case CompactProps::IntLookup::Absent: column->numbers_[id] = kAbsent; continue;
                    case CompactProps::IntLookup::Other: continue;
                    case CompactProps::IntLookup::Int: break;
                }
                if (stored_text_may_be_temporal(text)) continue;
                // The views point into the record store, which does not change while the column is laid out.
                auto [it, added] = numbers.try_emplace(text, static_cast<std::uint32_t>(piece.texts.size() + 2));
                if (added) {
                    piece.texts.push_back(text);
                    if (piece.texts.size() > kMaxTexts) {
                        // A piece with more than kMaxTexts distinct texts proves that the whole
                        // column has too many. Only this piece ends early; the others run on, and
                        // the flag is read after the loop.
                        too_many.store(true, std::memory_order_relaxed);
                        return;
                    }
                }
                // This is the piece's own number for now, meaningless outside the piece until the
                // second loop replaces it.
                column->numbers_[id] = it->second;
            }
        });
    });
    // Keeps an empty column marked as not numbered under the same name, so later calls stop at the
    // lookup until the graph changes.
    auto refuse = [&] {
        auto refused = std::make_shared<TextColumn>();
        refused->numbered_ = false;
        refused->stamp_ = column->stamp_;
        derived->keep(name, refused, sizeof(TextColumn), refused->stamp_);
        return nullptr;
    };
    if (too_many.load(std::memory_order_relaxed)) return refuse();
    absl::flat_hash_map<std::string_view, std::uint32_t> numbers;
    for (Piece& piece : laid) {
        piece.numbers.reserve(piece.texts.size());
        for (std::string_view text : piece.texts) {
            auto [it, added] = numbers.try_emplace(text, static_cast<std::uint32_t>(column->texts_.size() + 2));
            if (added) {
                // Tested before the text is added: 65536 distinct texts are accepted, and the next
                // new one refuses the column.
                if (column->texts_.size() == kMaxTexts) return refuse();
                column->texts_.emplace_back(text);
            }
            // Also runs for texts an earlier piece brought in. If piece 0 has texts a, b and piece
            // 1 has b, c, the column numbers them 2, 3, 4 and piece 1 gets the list 3, 4.
            piece.numbers.push_back(it->second);
        }
    }
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::uint64_t{0}, pieces, [&](std::uint64_t p) {
            const std::vector<std::uint32_t>& to = laid[p].numbers;
            const NodeId last = std::min<std::uint64_t>(n, (p + 1) * kLayoutPieceIds);
            for (NodeId id = p * kLayoutPieceIds; id < last; ++id) {
                std::uint32_t& number = column->numbers_[id];
                // kAbsent and kOther mean the same in each piece and stay. With the list 3, 4 a
                // piece's number 2 becomes to[0], which is 3.
                if (number >= 2) number = to[number - 2];
            }
        });
    });
    column->size_ = n;
    // Must come before keep: readers may share the column from then on, and the size passed to
    // keep uses the final width_.
    column->narrow_numbers();
    derived->keep(name, column, n * column->width_ + column->texts_.size() * 32, column->stamp_);
    return column;
}

void TextColumn::narrow_numbers() {
    auto copy = [&](auto& to) {
        to.resize(numbers_.size());
        std::copy(numbers_.begin(), numbers_.end(), to.begin());
        numbers_ = {};
        width_ = sizeof(to[0]);
    };
    // size() includes the two numbers that are not texts. With 254 texts it is 256 and the highest
    // number is 255, which fits one byte; 255 texts need two bytes. Above 65534 texts the numbers
    // stay in numbers_ at four bytes.
    if (size() <= std::numeric_limits<std::uint8_t>::max() + 1u) {
        copy(narrow8_);
    } else if (size() <= std::numeric_limits<std::uint16_t>::max() + 1u) {
        copy(narrow16_);
    }
}

TextNumberReader& TextNumberReader::operator=(const TextNumberReader& other) {
    if (this == &other) return *this;
    // Must run before column_ is replaced, because it adds the old reads only while no column is
    // held.
    add_left_reads();
    column_ = other.column_;
    reads_ = 0;
    return *this;
}

TextNumberReader::TextNumberReader(TextNumberReader&& other) noexcept
    : column_(std::move(other.column_)), reads_(other.reads_), key_(other.key_), ids_(other.ids_),
      stamp_(other.stamp_) {
    // The reads now belong to the new reader; left here, the destructor of the old one would add
    // them a second time.
    other.reads_ = 0;
}

TextNumberReader& TextNumberReader::operator=(TextNumberReader&& other) noexcept {
    if (this == &other) return *this;
    add_left_reads();
    column_ = std::move(other.column_);
    reads_ = other.reads_;
    key_ = other.key_;
    ids_ = other.ids_;
    stamp_ = other.stamp_;
    other.reads_ = 0;
    return *this;
}

void TextNumberReader::add_left_reads() noexcept {
    // The reads before the first counted with it; the steps already added.
    const std::uint32_t left = reads_ < kColumnAfterReads ? reads_ % kColumnDemandStep : 0;
    // The first read was added alone, so one is taken off the rest. With a step of 64 and 150
    // reads, all below kColumnAfterReads, 1 + 64 + 64 were added while reading and 22 - 1 = 21 are
    // added here, 150 in all.
    if (column_ == nullptr && ids_ != 0 && left > 1) add_column_demand(key_, ids_, stamp_, left - 1, ColumnLayout::NodeTexts);
    reads_ = 0;
}

std::optional<std::uint32_t> TextNumberReader::number(NodeId node, InternId key, const GraphView& graph) {
    if (column_ == nullptr) {
        const std::uint32_t read = ++reads_;
        if (graph.next_node_id() < kColumnMinIds || !text_number_reads_enabled()) return std::nullopt;
        const DerivedData* derived = graph.derived_data();
        // The first read counts itself and learns whether the readers before went over the mark; the
        // others count a step at a time.
        ColumnDemand shared = ColumnDemand::Below;
        if (derived != nullptr && (read == 1 || (read < kColumnAfterReads && read % kColumnDemandStep == 0))) {
            if (read == 1) {
                key_ = key;
                ids_ = graph.next_node_id();
                stamp_ = derived->stamp();
            }
            shared = add_column_demand(key_, ids_, stamp_, read == 1 ? 1 : kColumnDemandStep, ColumnLayout::NodeTexts);
        }
        // Most reads stop here without a lookup. The first read looks for a kept column, and so do
        // the later repeated looks, but neither lays one out unless the shared tally is over its
        // mark.
        const bool ask = read == 1 || read == kColumnAfterReads || shared != ColumnDemand::Below ||
                         (read > kColumnAfterReads && read % kColumnLookAgainReads == 0);
        if (!ask) return std::nullopt;
        column_ = TextColumn::kept_for_nodes(graph, key, read == kColumnAfterReads || shared != ColumnDemand::Below);
        if (column_ == nullptr) return std::nullopt;
        columns_taken.fetch_add(1, std::memory_order_relaxed);
    }
    const DerivedData* derived = graph.derived_data();
    // Checked on each call, as the graph may have changed since the column was taken. reads_ keeps
    // its count after the drop, so the next call goes on from there.
    if (derived == nullptr || derived->stamp() != column_->stamp()) {
        column_.reset();
        return std::nullopt;
    }
    const std::uint32_t n = column_->number(node);
    // Only kOther sends the caller to the record; kAbsent is returned as an answer.
    if (n == TextColumn::kOther) return std::nullopt;
    return n;
}

}  // namespace pelmanor
