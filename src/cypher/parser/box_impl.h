#pragma once
// The allocation, copy and release of boxed values. A source that defines a syntax tree includes this and
// instantiates them for each boxed type with PELMANOR_BOXED.

#include <utility>

#include "cypher/parser/box.h"

namespace pelmanor {

template <typename T>
T* box_new(T&& value) {
    return new T(std::move(value));
}
template <typename T>
T* box_clone(const T& value) {
    return new T(value);
}
template <typename T>
void box_delete(T* p) noexcept {
    delete p;
}

}  // namespace pelmanor

#define PELMANOR_BOXED(T)               \
    template T* box_new<T>(T &&);       \
    template T* box_clone<T>(const T&); \
    template void box_delete<T>(T*) noexcept;
