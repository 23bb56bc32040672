#pragma once
// A set of ids below 2^32, kept in ascending order, for the sets that hold a share of all ids: the
// change sets a checkpoint reads and the members of each label and edge type. Ids are cut into
// blocks of 65,536; a block holds its members as a sorted array of 16-bit offsets while it has few,
// and as a bitmap of 8 KiB once it has more than 4,096 (the size at which the bitmap is not larger).
// A store whose ids are dense so pays at most two bytes per member and usually one bit, against the
// twelve or more of a hash set, and an ascending walk needs no sort.
//
// Adding ids in ascending order (what a bulk load does) appends to the array; an id added out of order
// shifts at most 4,095 offsets. The interface follows the subset of the hash sets' interface the store
// uses; iteration goes in ascending id order.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

namespace pelmanor {

class DenseIdSet {
    static constexpr unsigned kBlockBits = 16;
    static constexpr std::uint64_t kBlockMask = (std::uint64_t{1} << kBlockBits) - 1;
    static constexpr std::size_t kBitmapWords = (std::size_t{1} << kBlockBits) / 64;
    // Past this many members a block's array would be larger than its bitmap.
    static constexpr std::size_t kArrayMax = kBitmapWords * 4;
    static constexpr std::uint64_t kIdLimit = std::uint64_t{1} << 32;

    struct Block {
        std::vector<std::uint16_t> array;  // sorted; used while `bits` is empty
        std::vector<std::uint64_t> bits;   // kBitmapWords words once the block went over kArrayMax
        std::uint32_t count = 0;

        bool is_bitmap() const noexcept { return !bits.empty(); }
        bool has(std::uint16_t v) const noexcept {
            if (is_bitmap()) return ((bits[v >> 6] >> (v & 63)) & 1) != 0;
            return std::binary_search(array.begin(), array.end(), v);
        }
        // The first member at or above v: its offset, or 65,536 when there is none.
        std::uint32_t next_from(std::uint32_t v) const noexcept {
            if (v > kBlockMask) return kBlockMask + 1;
            if (!is_bitmap()) {
                const auto it = std::lower_bound(array.begin(), array.end(), static_cast<std::uint16_t>(v));
                return it == array.end() ? kBlockMask + 1 : *it;
            }
            std::size_t w = v >> 6;
            std::uint64_t word = bits[w] & (~std::uint64_t{0} << (v & 63));
            for (;;) {
                if (word != 0) return static_cast<std::uint32_t>(w * 64 + std::countr_zero(word));
                if (++w == kBitmapWords) return kBlockMask + 1;
                word = bits[w];
            }
        }
    };

public:
    using value_type = std::uint64_t;
    using key_type = std::uint64_t;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using value_type = std::uint64_t;
        using reference = std::uint64_t;
        using pointer = const std::uint64_t*;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        const_iterator() = default;
        std::uint64_t operator*() const noexcept { return id_; }
        const_iterator& operator++() noexcept {
            id_ = set_->next_from(id_ + 1);
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
            return a.id_ == b.id_;
        }

    private:
        friend class DenseIdSet;
        const_iterator(const DenseIdSet* set, std::uint64_t id) noexcept : set_(set), id_(id) {}
        const DenseIdSet* set_ = nullptr;
        std::uint64_t id_ = kEnd;
    };
    using iterator = const_iterator;

    DenseIdSet() = default;
    DenseIdSet(std::initializer_list<std::uint64_t> ids) { insert(ids); }
    template <typename It>
    DenseIdSet(It first, It last) {
        insert(first, last);
    }
    DenseIdSet(const DenseIdSet&) = default;
    DenseIdSet& operator=(const DenseIdSet&) = default;
    DenseIdSet(DenseIdSet&& other) noexcept
        : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {
        other.blocks_.clear();
    }
    DenseIdSet& operator=(DenseIdSet&& other) noexcept {
        if (this != &other) {
            blocks_ = std::move(other.blocks_);
            other.blocks_.clear();
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    bool contains(std::uint64_t id) const noexcept {
        const std::uint64_t b = id >> kBlockBits;
        return b < blocks_.size() && blocks_[b].count != 0 &&
               blocks_[b].has(static_cast<std::uint16_t>(id & kBlockMask));
    }
    std::size_t count(std::uint64_t id) const noexcept { return contains(id) ? 1 : 0; }

    // Adds the id; false when it was a member already. Ids must be below 2^32 (the store refuses larger
    // ones before it records any change).
    bool insert(std::uint64_t id) {
        if (id >= kIdLimit) std::abort();
        const std::uint64_t b = id >> kBlockBits;
        if (b >= blocks_.size()) blocks_.resize(b + 1);
        Block& block = blocks_[b];
        const auto v = static_cast<std::uint16_t>(id & kBlockMask);
        if (block.is_bitmap()) {
            std::uint64_t& word = block.bits[v >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (v & 63);
            if ((word & bit) != 0) return false;
            word |= bit;
        } else if (block.array.empty() || block.array.back() < v) {
            if (block.array.size() == kArrayMax) {
                to_bitmap(block);
                block.bits[v >> 6] |= std::uint64_t{1} << (v & 63);
            } else {
                block.array.push_back(v);
            }
        } else {
            const auto it = std::lower_bound(block.array.begin(), block.array.end(), v);
            if (*it == v) return false;
            if (block.array.size() == kArrayMax) {
                to_bitmap(block);
                block.bits[v >> 6] |= std::uint64_t{1} << (v & 63);
            } else {
                block.array.insert(it, v);
            }
        }
        ++block.count;
        ++size_;
        return true;
    }
    template <typename It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(static_cast<std::uint64_t>(*first));
    }
    void insert(std::initializer_list<std::uint64_t> ids) { insert(ids.begin(), ids.end()); }

    // For a loader that has the members as a bitmap (bit i of word w is id 64 * w + i): prepare_blocks
    // empties the set and sizes its block table for the bitmap, fill_block(b, bitmap) takes block b's
    // members from it, and finish_blocks sets the size. Different blocks may be filled on different threads
    // at once. The set is then the one inserting the ids in ascending order and shrinking would give.
    static constexpr std::size_t kWordsPerBlock = kBitmapWords;
    void prepare_blocks(std::size_t bitmap_words) {
        if (std::uint64_t{bitmap_words} * 64 > kIdLimit) std::abort();
        blocks_.clear();
        blocks_.resize((bitmap_words + kBitmapWords - 1) / kBitmapWords);
        size_ = 0;
    }
    std::size_t block_count() const noexcept { return blocks_.size(); }
    void fill_block(std::size_t b, std::span<const std::uint64_t> bitmap) {
        const std::size_t first = b * kBitmapWords;
        if (first >= bitmap.size()) return;
        const std::span<const std::uint64_t> words = bitmap.subspan(first, std::min(kBitmapWords, bitmap.size() - first));
        std::uint32_t count = 0;
        for (std::uint64_t w : words) count += static_cast<std::uint32_t>(std::popcount(w));
        Block& block = blocks_[b];
        block = Block{};
        if (count == 0) return;
        block.count = count;
        if (count > kArrayMax) {
            block.bits.assign(kBitmapWords, 0);
            std::copy(words.begin(), words.end(), block.bits.begin());
            return;
        }
        block.array.reserve(count);
        for (std::size_t w = 0; w < words.size(); ++w) {
            for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
                block.array.push_back(static_cast<std::uint16_t>(w * 64 + static_cast<unsigned>(std::countr_zero(bits))));
        }
    }
    void finish_blocks() {
        size_ = 0;
        for (const Block& block : blocks_) size_ += block.count;
        while (!blocks_.empty() && blocks_.back().count == 0) blocks_.pop_back();
        blocks_.shrink_to_fit();
    }

    // Removes the id; 0 when it was not a member. A block that empties gives its memory back.
    std::size_t erase(std::uint64_t id) noexcept {
        const std::uint64_t b = id >> kBlockBits;
        if (b >= blocks_.size() || blocks_[b].count == 0) return 0;
        Block& block = blocks_[b];
        const auto v = static_cast<std::uint16_t>(id & kBlockMask);
        if (block.is_bitmap()) {
            std::uint64_t& word = block.bits[v >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (v & 63);
            if ((word & bit) == 0) return 0;
            word &= ~bit;
        } else {
            const auto it = std::lower_bound(block.array.begin(), block.array.end(), v);
            if (it == block.array.end() || *it != v) return 0;
            block.array.erase(it);
        }
        --size_;
        if (--block.count == 0) block = Block{};
        return 1;
    }

    void clear() noexcept {
        blocks_.clear();
        size_ = 0;
    }
    // Blocks are made as their ids arrive; nothing to size ahead.
    void reserve(std::size_t) noexcept {}
    // Gives back the spare room of the arrays and of the block table.
    void shrink_to_fit() {
        while (!blocks_.empty() && blocks_.back().count == 0) blocks_.pop_back();
        blocks_.shrink_to_fit();
        for (Block& block : blocks_) block.array.shrink_to_fit();
    }

    const_iterator begin() const noexcept { return const_iterator(this, next_from(0)); }
    const_iterator end() const noexcept { return const_iterator(this, kEnd); }

    // Calls f(id) for every member in ascending order.
    template <typename F>
    void for_each(F&& f) const {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const Block& block = blocks_[b];
            if (block.count == 0) continue;
            const std::uint64_t base = std::uint64_t{b} << kBlockBits;
            if (!block.is_bitmap()) {
                for (std::uint16_t v : block.array) f(base + v);
                continue;
            }
            for (std::size_t w = 0; w < kBitmapWords; ++w) {
                for (std::uint64_t bits = block.bits[w]; bits != 0; bits &= bits - 1)
                    f(base + w * 64 + static_cast<unsigned>(std::countr_zero(bits)));
            }
        }
    }

    // The members in ascending order.
    std::vector<std::uint64_t> to_vector() const {
        std::vector<std::uint64_t> out;
        out.reserve(size_);
        for_each([&](std::uint64_t id) { out.push_back(id); });
        return out;
    }

    // Bytes held by the set (block table, arrays and bitmaps), for measurements.
    std::size_t memory_bytes() const noexcept {
        std::size_t n = blocks_.capacity() * sizeof(Block);
        for (const Block& block : blocks_) {
            n += block.array.capacity() * sizeof(std::uint16_t) + block.bits.capacity() * sizeof(std::uint64_t);
        }
        return n;
    }

    friend bool operator==(const DenseIdSet& a, const DenseIdSet& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    static constexpr std::uint64_t kEnd = ~std::uint64_t{0};

    static void to_bitmap(Block& block) {
        block.bits.assign(kBitmapWords, 0);
        for (std::uint16_t v : block.array) block.bits[v >> 6] |= std::uint64_t{1} << (v & 63);
        std::vector<std::uint16_t>().swap(block.array);
    }

    // The smallest member at or above `from`; kEnd when there is none.
    std::uint64_t next_from(std::uint64_t from) const noexcept {
        for (std::uint64_t b = from >> kBlockBits; b < blocks_.size(); ++b) {
            const Block& block = blocks_[b];
            if (block.count != 0) {
                const std::uint32_t start = b == (from >> kBlockBits) ? static_cast<std::uint32_t>(from & kBlockMask) : 0;
                const std::uint32_t v = block.next_from(start);
                if (v <= kBlockMask) return (b << kBlockBits) + v;
            }
        }
        return kEnd;
    }

    std::vector<Block> blocks_;
    std::size_t size_ = 0;
};

}  // namespace pelmanor
