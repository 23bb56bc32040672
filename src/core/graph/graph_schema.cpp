// The Graph's secondary-index operations over its registries.
//
// The registries exist from the start and are empty. The four secondary index kinds are created by their
// own unit; until it lands, creating one reports that the kind is not available yet and changes nothing,
// while drops, lookups and searches give the answers for "no such index".
#include <fmt/format.h>

#include "core/graph/graph.h"

namespace pelmanor {

namespace {

CoreError not_available(const char* what) {
    return CoreError::index_error(fmt::format("{} are not available yet", what));
}

template <typename T>
const T* registry_get(const NamedIndexRegistry<T>& reg, std::string_view name) {
    auto it = reg.find(absl_view(name));
    return it == reg.end() ? nullptr : it->second.get();
}

std::string name_or_empty(const Interner& interner, InternId id) {
    return id < interner.len() ? interner.name(id) : std::string();
}

}  // namespace

// ---- full-text indexes -------------------------------------------------------------------------------

CoreResult<void> Graph::create_fulltext_index(std::string_view, std::span<const std::string>,
                                              std::span<const std::string>, FulltextAnalyzer) {
    return core_fail(not_available("fulltext indexes"));
}

CoreResult<void> Graph::drop_fulltext_index(std::string_view name) {
    if (!fulltext_indexes_.contains(absl_view(name))) {
        return core_fail(CoreError::index_error(fmt::format("no such fulltext index: {}", name)));
    }
    return core_fail(not_available("fulltext indexes"));
}

bool Graph::has_fulltext_index(std::string_view name) const {
    return registry_get(fulltext_indexes_, name);
}

std::optional<ScoredIds> Graph::fulltext_search(std::string_view name, std::string_view,
                                                std::uint64_t) const {
    if (!has_fulltext_index(name)) return std::nullopt;
    return ScoredIds{};
}

std::vector<FulltextIndexDescriptor> Graph::fulltext_indexes() const {
    static constexpr const char* kAnalyzers[] = {"standard", "english", "keyword", "whitespace", "simple"};
    std::vector<FulltextIndexDescriptor> out;
    for (const auto& [name, index] : fulltext_indexes_) {
        FulltextIndexDescriptor d{
            index->name, {}, {}, index->analyzer < 5 ? kAnalyzers[index->analyzer] : ""};
        for (InternId l : index->labels) d.labels.push_back(name_or_empty(interner_, l));
        for (InternId k : index->keys) d.properties.push_back(name_or_empty(interner_, k));
        out.push_back(std::move(d));
    }
    return out;
}

// ---- point indexes -----------------------------------------------------------------------------------

CoreResult<void> Graph::create_point_index(std::string_view, std::string_view, std::string_view) {
    return core_fail(not_available("point indexes"));
}

CoreResult<void> Graph::drop_point_index(std::string_view name) {
    if (!point_indexes_.contains(absl_view(name))) {
        return core_fail(CoreError::index_error(fmt::format("no such point index: {}", name)));
    }
    return core_fail(not_available("point indexes"));
}

bool Graph::has_point_index(std::string_view name) const {
    return registry_get(point_indexes_, name);
}

bool Graph::has_point_index_for(std::string_view label, std::string_view key) const {
    const auto l = interner_.lookup(label);
    const auto k = interner_.lookup(key);
    return l && k && point_index_for_label_key(point_indexes_, *l, *k) != nullptr;
}

std::optional<std::vector<std::uint64_t>> Graph::point_index_within_bbox(std::string_view label,
                                                                         std::string_view key,
                                                                         const SpatialPoint&,
                                                                         const SpatialPoint&,
                                                                         std::uint64_t) const {
    if (!has_point_index_for(label, key)) return std::nullopt;
    return std::vector<std::uint64_t>{};
}

std::optional<ScoredIds> Graph::point_index_within_distance(std::string_view label, std::string_view key,
                                                            const SpatialPoint&, std::uint64_t,
                                                            double) const {
    if (!has_point_index_for(label, key)) return std::nullopt;
    return ScoredIds{};
}

std::optional<ScoredIds> Graph::point_index_nearest(std::string_view label, std::string_view key,
                                                    const SpatialPoint&, std::uint64_t, std::uint64_t) const {
    if (!has_point_index_for(label, key)) return std::nullopt;
    return ScoredIds{};
}

std::vector<IndexDescriptor> Graph::point_indexes() const {
    std::vector<IndexDescriptor> out;
    for (const auto& [name, index] : point_indexes_) {
        out.push_back(
            {index->name, name_or_empty(interner_, index->label), name_or_empty(interner_, index->key)});
    }
    return out;
}

// ---- text indexes ------------------------------------------------------------------------------------

CoreResult<void> Graph::create_text_index(std::string_view, std::string_view, std::string_view) {
    return core_fail(not_available("text indexes"));
}

CoreResult<void> Graph::drop_text_index(std::string_view name) {
    if (!text_indexes_.contains(absl_view(name))) {
        return core_fail(CoreError::index_error(fmt::format("no such text index: {}", name)));
    }
    return core_fail(not_available("text indexes"));
}

bool Graph::has_text_index(std::string_view name) const {
    return registry_get(text_indexes_, name);
}

bool Graph::has_text_index_for(std::string_view label, std::string_view key) const {
    const auto l = interner_.lookup(label);
    const auto k = interner_.lookup(key);
    return l && k && find_text_index_by_label_key(text_indexes_, *l, *k) != nullptr;
}

std::optional<std::vector<std::uint64_t>> Graph::text_search(std::string_view label, std::string_view key,
                                                             std::uint8_t, std::string_view) const {
    if (!has_text_index_for(label, key)) return std::nullopt;
    return std::vector<std::uint64_t>{};
}

std::vector<IndexDescriptor> Graph::text_indexes() const {
    std::vector<IndexDescriptor> out;
    for (const auto& [name, index] : text_indexes_) {
        out.push_back(
            {index->name, name_or_empty(interner_, index->label), name_or_empty(interner_, index->key)});
    }
    return out;
}

}  // namespace pelmanor
