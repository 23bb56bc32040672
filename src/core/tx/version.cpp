/*
 * Appends version records to fixed-capacity chunks and returns pointers that later pushes leave
 * valid.
 */
#include "core/tx/version.h"

namespace pelmanor {

VersionRecord* VersionArena::push(VersionRecord record) {
    if (chunks_.empty() || chunks_.back()->size() == kChunkSize) {
        auto chunk = std::make_unique<Chunk>();
        // Without the full reservation, push_back could reallocate and leave pointers to earlier
        // records dangling.
        chunk->reserve(kChunkSize);
        chunks_.push_back(std::move(chunk));
    }
    Chunk& last = *chunks_.back();
    last.push_back(std::move(record));
    return &last.back();
}

std::size_t VersionArena::size() const noexcept {
    std::size_t n = 0;
    for (const auto& c : chunks_) n += c->size();
    return n;
}

}  // namespace pelmanor
