#pragma once
// The allocator of the arrays of absl's hash tables and the nodes of its ordered trees. They allocate
// raw storage of this one kind through the standard allocator; this specialization draws it through
// `allocate_table_array`, which does not fail while the memory reserve lasts. Every translation unit of
// the engine sees it first (the build includes this header ahead of each source), so every table's
// growth goes through it. Storage from it is freed as the standard allocator frees it.

#include <absl/container/internal/container_memory.h>

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "core/util/memory_reserve.h"

namespace std {

template <std::size_t Alignment>
class allocator<absl::container_internal::AlignedType<Alignment>> {
  public:
    using value_type = absl::container_internal::AlignedType<Alignment>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    constexpr allocator() noexcept = default;
    template <typename U>
    constexpr allocator(const allocator<U>&) noexcept {}

    value_type* allocate(std::size_t n) {
        return static_cast<value_type*>(pelmanor::allocate_table_array(n * sizeof(value_type), alignof(value_type)));
    }

    void deallocate(value_type* p, std::size_t n) noexcept {
        if constexpr (alignof(value_type) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
            ::operator delete(p, n * sizeof(value_type), std::align_val_t{alignof(value_type)});
        } else {
            ::operator delete(p, n * sizeof(value_type));
        }
    }

    friend constexpr bool operator==(const allocator&, const allocator&) noexcept { return true; }
};

}  // namespace std
