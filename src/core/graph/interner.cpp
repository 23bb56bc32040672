#include "core/graph/interner.h"

#include <algorithm>

#include "core/storage/archive.h"
#include "core/storage/catalog.h"
#include "core/storage/page.h"
#include "core/storage/section_record.h"

namespace pelmanor {

namespace {

// Room kept on the catalog page for the index, constraint and other definition sections.
constexpr std::size_t kDefinitionReserve = 2048;

constexpr std::size_t align(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// Bytes a name takes outside its fixed-size field in the stored section (short names live inline).
constexpr std::size_t outline_size(std::string_view name) {
    return name.size() > kStoredStringSize ? name.size() : 0;
}

// The stored size of the section without compression: the long names, the fixed fields, the root (the
// name list and the two id counters) and the record's flag byte.
constexpr std::size_t plain_section_size(std::size_t outline, std::size_t count) {
    return 1 + align(align(outline, 4) + kStoredStringSize * count, 8) + 24;
}

}  // namespace

std::size_t name_section_capacity() noexcept {
    return kMaxRecordSize - (kCatalogSlotCount - 1) * kSlotEntrySize - kDefinitionReserve;
}

InternId Interner::intern(std::string_view name) {
    if (auto it = ids_.find(absl::string_view(name.data(), name.size())); it != ids_.end()) return it->second;
    const auto id = static_cast<InternId>(names_.size());
    names_.emplace_back(name);
    ids_.emplace(std::string(name), id);
    outline_bytes_ += outline_size(name);
    return id;
}

CoreResult<InternId> Interner::intern_checked(std::string_view name) {
    if (auto known = lookup(name)) return *known;
    if (auto ok = check_room(std::span(&name, 1)); !ok) return core_fail(std::move(ok.error()));
    return intern(name);
}

CoreResult<void> Interner::check_room(std::span<const std::string_view> names) const {
    const std::size_t capacity = name_section_capacity();
    std::vector<std::string_view> fresh;
    absl::flat_hash_set<std::string_view> seen;  // hashed: a call may bring very many names
    std::size_t outline = outline_bytes_;
    for (std::string_view name : names) {
        if (lookup(name) || !seen.insert(name).second) continue;
        // Bounds the work below; such a name could only fit by compression of its own repetitions.
        if (name.size() > capacity) return core_fail(CoreError::record_too_large(name.size(), capacity));
        fresh.push_back(name);
        outline += outline_size(name);
    }
    if (fresh.empty()) return {};
    // The plain size is an estimate; it decides alone only well below the limit.
    const std::size_t plain = plain_section_size(outline, names_.size() + fresh.size());
    if (plain + plain / 8 + 256 <= capacity) return {};

    // Near the limit the section as a checkpoint would store it (compressed when that is smaller)
    // decides.
    std::vector<std::string> all = names_;
    all.insert(all.end(), fresh.begin(), fresh.end());
    // The checkpoint stores the real id counters where this measure has zeros; their 16 bytes may
    // compress worse, so the measure keeps room for them to be stored as they are.
    constexpr std::size_t kCounterSlack = 64;
    auto archive = serialize_interner_section(all, 0, 0);
    if (!archive) return core_fail(CoreError::record_too_large(plain, capacity));
    const std::size_t stored = SectionRecord::encode(*archive).size() + kCounterSlack;
    if (stored > capacity) return core_fail(CoreError::record_too_large(stored, capacity));
    return {};
}

std::optional<InternId> Interner::lookup(std::string_view name) const {
    if (auto it = ids_.find(absl::string_view(name.data(), name.size())); it != ids_.end()) return it->second;
    return std::nullopt;
}

std::vector<std::string> PropertyKeyRegistry::sorted_names(const Interner& interner) const {
    std::vector<std::string> out;
    out.reserve(ids_.size());
    for (InternId id : ids_) {
        if (id < interner.len()) out.push_back(interner.name(id));
    }
    // std::string compares as unsigned bytes, so upper case sorts before lower case.
    std::stable_sort(out.begin(), out.end());
    return out;
}

}  // namespace pelmanor
