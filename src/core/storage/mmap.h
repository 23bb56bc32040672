#pragma once
// A read-only, shared mapping of a whole file from offset 0, released when the object goes away.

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

    // Maps `length` bytes of the open file. A length of 0 gives an empty mapping.
    static CoreResult<MappedFile> map(const File& file, std::uint64_t length);

    std::span<const std::uint8_t> bytes() const noexcept { return {base_, length_}; }
    std::size_t size() const noexcept { return length_; }

  private:
    const std::uint8_t* base_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace pelmanor
