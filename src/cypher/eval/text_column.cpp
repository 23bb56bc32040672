#include "cypher/eval/text_column.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "core/graph/dense_id_map.h"
#include "core/graph/derived_data.h"
#include "core/graph/records.h"
#include "cypher/eval/property_column.h"
#include "cypher/value/value_store.h"

#include <atomic>
#include <mutex>

namespace pelmanor {

namespace {

std::atomic<bool> number_reads{true};
std::atomic<std::uint64_t> columns_taken{0};
// One text column is laid out at a time (see kept_for_nodes).
std::mutex text_layout;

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
        return kept->numbered_ ? kept : nullptr;
    }
    if (!lay_out) return nullptr;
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
    column->numbers_.assign(n, kOther);
    absl::flat_hash_map<std::string_view, std::uint32_t> numbers;
    for (NodeId id = 0; id < n; ++id) {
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
        auto [it, added] = numbers.try_emplace(text, static_cast<std::uint32_t>(numbers.size() + 2));
        if (added && numbers.size() > kMaxTexts) {
            auto refused = std::make_shared<TextColumn>();
            refused->numbered_ = false;
            refused->stamp_ = column->stamp_;
            derived->keep(name, refused, sizeof(TextColumn), refused->stamp_);
            return nullptr;
        }
        column->numbers_[id] = it->second;
    }
    column->texts_.resize(numbers.size());
    for (const auto& [text, number] : numbers) column->texts_[number - 2] = std::string(text);
    derived->keep(name, column, column->numbers_.size() * sizeof(std::uint32_t) + numbers.size() * 32,
                  column->stamp_);
    return column;
}

std::optional<std::uint32_t> TextNumberReader::number(NodeId node, InternId key, const GraphView& graph) {
    if (column_ == nullptr) {
        const std::uint32_t read = ++reads_;
        const bool ask = read == 1 || read == kColumnAfterReads ||
                         (read > kColumnAfterReads && read % kColumnLookAgainReads == 0);
        if (!ask || graph.next_node_id() < kColumnMinIds || !text_number_reads_enabled()) return std::nullopt;
        column_ = TextColumn::kept_for_nodes(graph, key, read == kColumnAfterReads);
        if (column_ == nullptr) return std::nullopt;
        columns_taken.fetch_add(1, std::memory_order_relaxed);
    }
    const DerivedData* derived = graph.derived_data();
    if (derived == nullptr || derived->stamp() != column_->stamp()) {
        column_.reset();
        return std::nullopt;
    }
    const std::uint32_t n = column_->number(node);
    if (n == TextColumn::kOther) return std::nullopt;
    return n;
}

}  // namespace pelmanor
