#pragma once
// An owning pointer with value semantics: copying a Box copies the boxed value (deep copy), so syntax-tree
// types that hold boxed children get deep copies from their default copy operations. Allocation, copy and
// release are defined next to each boxed type, so a Box of a type that is only declared can be a member.

#include <utility>

namespace pelmanor {

template <typename T>
T* box_new(T&& value);
template <typename T>
T* box_clone(const T& value);
template <typename T>
void box_delete(T* p) noexcept;

template <typename T>
class Box {
  public:
    Box(T&& value) : p_(box_new<T>(std::move(value))) {}  // NOLINT: boxing is implicit, like in the tree
    Box(const Box& other) : p_(other.p_ ? box_clone<T>(*other.p_) : nullptr) {}
    Box(Box&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Box& operator=(const Box& other) {
        if (this != &other) {
            Box copy(other);
            std::swap(p_, copy.p_);
        }
        return *this;
    }
    Box& operator=(Box&& other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Box() { box_delete<T>(p_); }

    T& operator*() const { return *p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

  private:
    T* p_;
};

}  // namespace pelmanor
