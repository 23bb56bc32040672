#pragma once
// The byte string of a property block. Most records carry a few small properties, so a string of up to
// 20 bytes lives inside the object itself; a longer one moves to a heap buffer. The object is 22 bytes
// with byte alignment, so a block with its entry count takes 24 bytes and a record holding one stays
// small (a std::vector alone would take 24 bytes and a heap block even for one byte).
//
// Layout of the 22 bytes: inline, bytes 0-19 hold the data, byte 20 the length and byte 21 is 0; on the
// heap, bytes 0-7 hold the buffer's address, 8-11 the length, 12-15 the capacity and byte 21 is 1.
//
// The interface is the subset of a vector's that the store uses; iterators are plain pointers and are
// invalidated by every change of the length or the capacity.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace pelmanor {

class PropBytes {
  public:
    using value_type = std::uint8_t;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::uint8_t&;
    using const_reference = const std::uint8_t&;
    using pointer = std::uint8_t*;
    using const_pointer = const std::uint8_t*;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    static constexpr std::size_t kInline = 20;
    // Lengths are held in 32 bits; a block is bounded far below this by the page it must fit.
    static constexpr std::size_t kMaxSize = 0xFFFFFFFFu;

    PropBytes() noexcept { std::memset(raw_, 0, sizeof raw_); }
    template <typename It, typename = std::enable_if_t<!std::is_integral_v<It>>>
    PropBytes(It first, It last) : PropBytes() {
        assign(first, last);
    }
    PropBytes(std::initializer_list<std::uint8_t> init) : PropBytes() { assign(init.begin(), init.end()); }
    PropBytes(std::size_t n, std::uint8_t value) : PropBytes() { resize(n, value); }
    PropBytes(const PropBytes& other) : PropBytes() { assign(other.begin(), other.end()); }
    PropBytes(PropBytes&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        std::memset(other.raw_, 0, sizeof raw_);
    }
    PropBytes& operator=(const PropBytes& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    PropBytes& operator=(PropBytes&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(raw_, other.raw_, sizeof raw_);
            std::memset(other.raw_, 0, sizeof raw_);
        }
        return *this;
    }
    ~PropBytes() { release(); }

    bool on_heap() const noexcept { return raw_[kFlag] != 0; }
    std::size_t size() const noexcept { return on_heap() ? load_u32(kHeapSize) : raw_[kInlineSize]; }
    bool empty() const noexcept { return size() == 0; }
    std::size_t capacity() const noexcept { return on_heap() ? load_u32(kHeapCap) : kInline; }
    std::size_t max_size() const noexcept { return kMaxSize; }

    std::uint8_t* data() noexcept { return on_heap() ? heap_ptr() : raw_; }
    const std::uint8_t* data() const noexcept { return on_heap() ? heap_ptr() : raw_; }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size(); }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    std::uint8_t& operator[](std::size_t i) noexcept { return data()[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data()[i]; }
    std::uint8_t& back() noexcept { return data()[size() - 1]; }
    const std::uint8_t& back() const noexcept { return data()[size() - 1]; }

    void clear() noexcept { set_size(0); }

    void reserve(std::size_t n) {
        if (n > capacity()) grow_to(n);
    }

    void resize(std::size_t n, std::uint8_t value = 0) {
        const std::size_t old = size();
        if (n > old) {
            make_room(n);
            std::memset(data() + old, value, n - old);
        }
        set_size(n);
    }

    void push_back(std::uint8_t b) {
        const std::size_t n = size();
        make_room(n + 1);
        data()[n] = b;
        set_size(n + 1);
    }

    template <typename It, typename = std::enable_if_t<!std::is_integral_v<It>>>
    void assign(It first, It last) {
        const auto n = static_cast<std::size_t>(std::distance(first, last));
        if (n > capacity()) {
            // An exact fit: blocks are mostly built whole and rarely grow afterwards.
            release();
            std::memset(raw_, 0, sizeof raw_);
            if (n > kInline) adopt(allocate(n), 0, n);
        }
        std::copy(first, last, data());
        set_size(n);
    }

    // Inserts [first, last) before pos; returns where the first inserted byte now is.
    template <typename It, typename = std::enable_if_t<!std::is_integral_v<It>>>
    iterator insert(const_iterator pos, It first, It last) {
        if constexpr (std::is_pointer_v<It>) {
            // Bytes of this very string would move with a new buffer: insert a copy of them instead.
            if (first != last && std::less_equal<const void*>()(begin(), first) &&
                std::less<const void*>()(first, end())) {
                const PropBytes copy(first, last);
                return insert(pos, copy.begin(), copy.end());
            }
        }
        const auto at = static_cast<std::size_t>(pos - begin());
        const auto n = static_cast<std::size_t>(std::distance(first, last));
        const std::size_t old = size();
        make_room(old + n);
        std::uint8_t* p = data();
        std::memmove(p + at + n, p + at, old - at);
        std::copy(first, last, p + at);
        set_size(old + n);
        return p + at;
    }
    iterator insert(const_iterator pos, std::uint8_t b) { return insert(pos, &b, &b + 1); }

    // Removes [first, last); returns where the byte after them now is.
    iterator erase(const_iterator first, const_iterator last) noexcept {
        std::uint8_t* p = data();
        const auto at = static_cast<std::size_t>(first - p);
        const auto n = static_cast<std::size_t>(last - first);
        const std::size_t old = size();
        std::memmove(p + at, p + at + n, old - at - n);
        set_size(old - n);
        return p + at;
    }
    iterator erase(const_iterator pos) noexcept { return erase(pos, pos + 1); }

    // Gives back spare room: a string that fits inline moves back into the object.
    void shrink_to_fit() {
        if (!on_heap() || load_u32(kHeapCap) == load_u32(kHeapSize)) return;
        PropBytes exact(begin(), end());
        *this = std::move(exact);
    }

    void swap(PropBytes& other) noexcept {
        unsigned char tmp[sizeof raw_];
        std::memcpy(tmp, raw_, sizeof raw_);
        std::memcpy(raw_, other.raw_, sizeof raw_);
        std::memcpy(other.raw_, tmp, sizeof raw_);
    }

    friend bool operator==(const PropBytes& a, const PropBytes& b) noexcept {
        const std::size_t n = a.size();
        return n == b.size() && (n == 0 || std::memcmp(a.data(), b.data(), n) == 0);
    }

  private:
    static constexpr std::size_t kInlineSize = 20;
    static constexpr std::size_t kFlag = 21;
    static constexpr std::size_t kHeapSize = 8;
    static constexpr std::size_t kHeapCap = 12;

    std::uint32_t load_u32(std::size_t at) const noexcept {
        std::uint32_t v;
        std::memcpy(&v, raw_ + at, 4);
        return v;
    }
    void store_u32(std::size_t at, std::size_t v) noexcept {
        const auto w = static_cast<std::uint32_t>(v);
        std::memcpy(raw_ + at, &w, 4);
    }
    std::uint8_t* heap_ptr() const noexcept {
        std::uint8_t* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    void set_size(std::size_t n) noexcept {
        if (on_heap()) {
            store_u32(kHeapSize, n);
        } else {
            raw_[kInlineSize] = static_cast<unsigned char>(n);
        }
    }
    static std::uint8_t* allocate(std::size_t n) {
        if (n > kMaxSize) std::abort();  // no block comes near: one must fit a page
        return static_cast<std::uint8_t*>(::operator new(n));
    }
    // Takes the buffer as the bytes' home, `size` of them in use.
    void adopt(std::uint8_t* p, std::size_t size, std::size_t cap) noexcept {
        std::memcpy(raw_, &p, sizeof p);
        store_u32(kHeapSize, size);
        store_u32(kHeapCap, cap);
        raw_[kFlag] = 1;
    }
    void release() noexcept {
        if (on_heap()) ::operator delete(heap_ptr());
    }
    void grow_to(std::size_t cap) {
        const std::size_t n = size();
        std::uint8_t* p = allocate(cap);
        if (n != 0) std::memcpy(p, data(), n);
        release();
        adopt(p, n, cap);
    }
    // Room for n bytes; growing by half again so appends one at a time stay cheap.
    void make_room(std::size_t n) {
        const std::size_t cap = capacity();
        if (n <= cap) return;
        grow_to(std::min<std::size_t>(kMaxSize, std::max({n, cap + cap / 2, std::size_t{32}})));
    }

    unsigned char raw_[22];
};

inline void swap(PropBytes& a, PropBytes& b) noexcept { a.swap(b); }

static_assert(sizeof(PropBytes) == 22 && alignof(PropBytes) == 1);

}  // namespace pelmanor
