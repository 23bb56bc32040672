#include "core/graph/chunk_slab.h"

#include <sys/mman.h>

#include <atomic>
#include <new>

namespace pelmanor::chunk_slab {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;

struct Header {
    std::atomic<std::uint32_t> users;
    std::size_t length;  // of the whole mapping
};
static_assert(sizeof(Header) <= kFirstOffset);

}  // namespace

unsigned char* make(std::size_t bytes, std::uint32_t users) noexcept {
    const std::size_t length = (kFirstOffset + bytes + kSmallPage - 1) / kSmallPage * kSmallPage;
    // Mapped a huge page longer and trimmed to a huge-page boundary in front. The end is left at the
    // last small page used: a huge page there would be resident whole for the few bytes of it in use.
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* const start = static_cast<unsigned char*>(raw);
    const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
    if (head != 0) ::munmap(start, head);
    ::munmap(start + head + length, kHugePage - head);
    unsigned char* const slab = start + head;
    (void)::madvise(slab, length, MADV_HUGEPAGE);
    ::new (static_cast<void*>(slab)) Header{{users}, length};
    return slab;
}

void release(unsigned char* slab) noexcept {
    auto* header = std::launder(reinterpret_cast<Header*>(slab));
    if (header->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::size_t length = header->length;
    header->~Header();
    ::munmap(slab, length);
}

}  // namespace pelmanor::chunk_slab
