#pragma once
// Mappings: a read-only, shared mapping of a whole file from offset 0, and blocks of anonymous memory;
// each released when its object goes away.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/graph/core_error.h"

namespace pelmanor {

class File;

class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps `length` bytes of the open file. A length of 0 gives an empty mapping. With `populate` every
    // page is mapped at once (one call instead of a fault per page), for a file that is read whole.
    static CoreResult<MappedFile> map(const File& file, std::uint64_t length, bool populate = false);

    std::span<const std::uint8_t> bytes() const noexcept { return {base_, length_}; }
    std::size_t size() const noexcept { return length_; }

    // Lets the system take back the resident pages of the mapping: the contents stay as they are (a later
    // read faults the page in again from the file), only this process's resident set shrinks. For a
    // mapping that was read whole once and is read again only here and there.
    void release_resident() const noexcept;
    // The same for the pages of [at, at + length), a range of this mapping aligned to the system's page
    // size (anything else is ignored).
    void release_resident(const std::uint8_t* at, std::size_t length) const noexcept;

  private:
    const std::uint8_t* base_ = nullptr;
    std::size_t length_ = 0;
};

// A block of anonymous memory in a mapping of its own, asked for in huge pages (advice only: without
// them it works the same), for large arrays filled at once: filling takes few page faults, and the
// block goes back to the system in one call. The memory starts zeroed.
class BulkMemory {
  public:
    BulkMemory() = default;
    ~BulkMemory();
    BulkMemory(BulkMemory&& other) noexcept;
    BulkMemory& operator=(BulkMemory&& other) noexcept;
    BulkMemory(const BulkMemory&) = delete;
    BulkMemory& operator=(const BulkMemory&) = delete;

    // Io when the memory cannot be had. 0 bytes give an empty block.
    static CoreResult<BulkMemory> make(std::size_t bytes);

    void* data() const noexcept { return base_; }
    std::size_t size() const noexcept { return length_; }

  private:
    void* base_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace pelmanor
