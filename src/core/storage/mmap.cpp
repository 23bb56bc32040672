/*
 * Wraps mmap in two move-only owners: one for a read-only view of a file, one for private zeroed
 * memory. The factory functions return either an error or an object holding base and length
 * together. A null base stands for the empty state throughout, so destructors, moves and the
 * whole-mapping release test it before calling the system.
 */
#include "core/storage/mmap.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/storage/file_io.h"

namespace pelmanor {

MappedFile::~MappedFile() {
    if (base_ != nullptr) ::munmap(const_cast<std::uint8_t*>(base_), length_);
}

// The source is left null and zero, so its destructor does not unmap the range a second time.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), length_(std::exchange(other.length_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // On self-assignment, the unmap below would destroy the very mapping that is to be kept.
    if (this != &other) {
        if (base_ != nullptr) ::munmap(const_cast<std::uint8_t*>(base_), length_);
        base_ = std::exchange(other.base_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

CoreResult<MappedFile> MappedFile::map(const File& file, std::uint64_t length, bool populate) {
    // Keeping the length within PTRDIFF_MAX lets release_resident subtract pointers into the
    // mapping without overflow.
    if (length > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
        return core_fail(CoreError::io_message("memory map length overflows isize"));
    }
    MappedFile m;
    // mmap rejects a zero length with EINVAL, so an empty file has to succeed before the call.
    if (length == 0) return m;
    void* p = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED | (populate ? MAP_POPULATE : 0),
                     file.fd(), 0);
    if (p == MAP_FAILED) return core_fail(CoreError::io_errno(errno));
    m.base_ = static_cast<const std::uint8_t*>(p);
    m.length_ = static_cast<std::size_t>(length);
    return m;
}

void MappedFile::release_resident() const noexcept {
    // The mapping is shared and read-only, so nothing of it lives only in this process: dropping its pages
    // loses nothing.
    if (base_ != nullptr) (void)::madvise(const_cast<std::uint8_t*>(base_), length_, MADV_DONTNEED);
}

void MappedFile::release_resident(const std::uint8_t* at, std::size_t length) const noexcept {
    // Subtracting from length_ avoids an overflowing at + length: with 8192 bytes mapped and a
    // length of 4096, the offset may be at most 4096.
    if (at < base_ || length > length_ || at - base_ > static_cast<std::ptrdiff_t>(length_ - length)) return;
    (void)::madvise(const_cast<std::uint8_t*>(at), length, MADV_DONTNEED);
}

BulkMemory::~BulkMemory() {
    if (base_ != nullptr) ::munmap(base_, length_);
}

BulkMemory::BulkMemory(BulkMemory&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), length_(std::exchange(other.length_, 0)) {}

BulkMemory& BulkMemory::operator=(BulkMemory&& other) noexcept {
    if (this != &other) {
        if (base_ != nullptr) ::munmap(base_, length_);
        base_ = std::exchange(other.base_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

CoreResult<BulkMemory> BulkMemory::make(std::size_t bytes) {
    BulkMemory m;
    // Zero bytes would make mmap fail, so the block stays empty, with a null data pointer.
    if (bytes == 0) return m;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return core_fail(CoreError::io_errno(errno));
    (void)::madvise(p, bytes, MADV_HUGEPAGE);
    m.base_ = p;
    m.length_ = bytes;
    return m;
}

}  // namespace pelmanor
