#include "core/graph/adjacency.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>

#include "core/graph/id_hash.h"

namespace pelmanor {

struct AdjacencyArrays::Overflow {
    absl::flat_hash_map<std::uint32_t, std::vector<AdjacencyEntry>, IdHash> lists;
};

AdjacencyArrays::AdjacencyArrays() = default;
AdjacencyArrays::~AdjacencyArrays() = default;
AdjacencyArrays::AdjacencyArrays(AdjacencyArrays&&) noexcept = default;
AdjacencyArrays& AdjacencyArrays::operator=(AdjacencyArrays&&) noexcept = default;

std::vector<AdjacencyEntry>* AdjacencyArrays::overflow_list(std::uint64_t node) {
    if (!overflow_) return nullptr;
    auto it = overflow_->lists.find(static_cast<std::uint32_t>(node));
    return it == overflow_->lists.end() ? nullptr : &it->second;
}

const std::vector<AdjacencyEntry>* AdjacencyArrays::overflow_list(std::uint64_t node) const {
    if (!overflow_) return nullptr;
    auto it = overflow_->lists.find(static_cast<std::uint32_t>(node));
    return it == overflow_->lists.end() ? nullptr : &it->second;
}

std::span<const AdjacencyEntry> AdjacencyArrays::entries(std::uint64_t node) const {
    if (const auto* list = overflow_list(node)) return {list->data(), list->size()};
    if (node < spans_.size()) {
        const AdjacencySpan s = spans_[node];
        return {entries_.data() + s.offset, s.length};
    }
    return {};
}

std::uint64_t AdjacencyArrays::len(std::uint64_t node) const {
    if (const auto* list = overflow_list(node)) return list->size();
    if (node < spans_.size()) return spans_[node].length;
    return 0;
}

bool AdjacencyArrays::has_overflow(std::uint64_t node) const {
    return overflow_list(node) != nullptr;
}

std::size_t AdjacencyArrays::overflow_list_count() const {
    return overflow_ ? overflow_->lists.size() : 0;
}

std::size_t AdjacencyArrays::memory_bytes() const {
    std::size_t bytes =
        spans_.capacity() * sizeof(AdjacencySpan) + entries_.capacity() * sizeof(AdjacencyEntry);
    if (overflow_) {
        bytes +=
            overflow_->lists.capacity() * (sizeof(std::pair<std::uint32_t, std::vector<AdjacencyEntry>>) + 1);
        for (const auto& [node, list] : overflow_->lists) bytes += list.capacity() * sizeof(AdjacencyEntry);
    }
    return bytes;
}

std::vector<AdjacencyEntry>& AdjacencyArrays::ensure_overflow_list(std::uint64_t node) {
    if (!overflow_) overflow_ = std::make_unique<Overflow>();
    auto [it, inserted] = overflow_->lists.try_emplace(static_cast<std::uint32_t>(node));
    if (inserted && node < spans_.size()) {
        const AdjacencySpan s = spans_[node];
        it->second.assign(entries_.begin() + s.offset, entries_.begin() + s.offset + s.length);
    }
    return it->second;
}

void AdjacencyArrays::ensure_overflow(std::uint64_t node) {
    ensure_overflow_list(node);
}

void AdjacencyArrays::add_entry(std::uint64_t node, AdjacencyEntry entry) {
    ensure_overflow_list(node).push_back(entry);
}

void AdjacencyArrays::remove_entry(std::uint64_t node, std::uint32_t edge) {
    remove_entries_if(node, [edge](std::uint32_t e) { return e == edge; });
}

void AdjacencyArrays::clear_node(std::uint64_t node) {
    if (node < spans_.size() && spans_[node].length != 0) {
        if (!overflow_) overflow_ = std::make_unique<Overflow>();
        // An empty list shadows the dense span from now on; release any memory the old list held.
        std::vector<AdjacencyEntry>().swap(overflow_->lists[static_cast<std::uint32_t>(node)]);
        return;
    }
    if (overflow_) overflow_->lists.erase(static_cast<std::uint32_t>(node));
}

AdjacencyArrays AdjacencyArrays::build_one(std::span<const AdjacencyEdge> edges, std::uint64_t node_count,
                                           bool outgoing) {
    AdjacencyArrays out;
    const auto key_of = [outgoing](const AdjacencyEdge& e) { return outgoing ? e.source : e.target; };
    std::vector<std::uint32_t> counters(node_count, 0);
    for (const AdjacencyEdge& e : edges) {
        const std::uint64_t k = key_of(e);
        if (k < node_count) ++counters[k];
    }
    out.spans_.resize(node_count);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < node_count; ++i) {
        out.spans_[i] = AdjacencySpan{static_cast<std::uint32_t>(total), counters[i]};
        total += counters[i];
    }
    out.entries_.resize(total);
    std::fill(counters.begin(), counters.end(), 0);
    for (const AdjacencyEdge& e : edges) {
        const std::uint64_t k = key_of(e);
        if (k >= node_count) continue;
        const std::uint64_t pos = static_cast<std::uint64_t>(out.spans_[k].offset) + counters[k]++;
        const NodeId other = outgoing ? e.target : e.source;
        out.entries_[pos] =
            AdjacencyEntry{static_cast<std::uint32_t>(e.id), static_cast<std::uint32_t>(other), e.edge_type};
    }
    return out;
}

std::pair<AdjacencyArrays, AdjacencyArrays> AdjacencyArrays::rebuild_parallel(
    std::span<const AdjacencyEdge> edges, std::uint64_t node_count) {
    AdjacencyArrays out_arrays;
    AdjacencyArrays in_arrays;
    tbb::parallel_invoke([&] { out_arrays = build_one(edges, node_count, true); },
                         [&] { in_arrays = build_one(edges, node_count, false); });
    return {std::move(out_arrays), std::move(in_arrays)};
}

}  // namespace pelmanor
