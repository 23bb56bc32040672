#pragma once
// Sums weighted entries per key: entries are added in walk order and come out sorted by key, the
// weights of one key added in the order they were met. Reused from item to item by one worker. With a
// key bound of at most kDenseKeys the sums sit in one slot per key and only the distinct keys are
// sorted; otherwise (or when that table cannot be had) every entry is kept and sorted. Both give the
// same sums bit for bit.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algorithms/runtime/algo_error.h"

namespace pelmanor {

class EntryMerger {
  public:
    static constexpr std::uint32_t kDenseKeys = std::uint32_t{1} << 21;

    // Keys are below `bound`.
    explicit EntryMerger(std::uint32_t bound = 0) {
        if (bound == 0 || bound > kDenseKeys) return;
        auto sums = allocate_algorithm_buffer<double>(bound, 0.0, "entry sums");
        auto seen = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "entry keys");
        if (!sums || !seen) return;
        sums_ = std::move(*sums);
        seen_ = std::move(*seen);
        dense_ = true;
    }

    void clear() {
        if (dense_) {
            for (std::uint32_t key : keys_) {
                sums_[key] = 0.0;
                seen_[key] = 0;
            }
        }
        keys_.clear();
        weights_.clear();
    }

    void add(std::uint32_t key, double weight) {
        if (dense_) {
            if (!seen_[key]) {
                seen_[key] = 1;
                keys_.push_back(key);
            }
            sums_[key] += weight;
            return;
        }
        keys_.push_back(key);
        weights_.push_back(weight);
    }

    // Appends one (key, summed weight) per distinct key, in ascending key order.
    void merge_into(std::vector<std::uint32_t>& out_keys, std::vector<double>& out_weights) {
        if (dense_) {
            std::sort(keys_.begin(), keys_.end());
            for (std::uint32_t key : keys_) {
                out_keys.push_back(key);
                out_weights.push_back(sums_[key]);
            }
            return;
        }
        const std::size_t n = keys_.size();
        if (n == 0) return;
        // Sorting (key, position) pairs keeps the walk order inside each key.
        order_.resize(n);
        for (std::size_t i = 0; i < n; ++i) order_[i] = (std::uint64_t{keys_[i]} << 32) | i;
        if (n < (std::uint64_t{1} << 32)) {
            std::sort(order_.begin(), order_.end());
        } else {
            for (std::size_t i = 0; i < n; ++i) order_[i] = i;
            std::stable_sort(order_.begin(), order_.end(),
                             [&](std::uint64_t a, std::uint64_t b) { return keys_[a] < keys_[b]; });
        }
        const bool packed = n < (std::uint64_t{1} << 32);
        auto position = [&](std::uint64_t o) -> std::size_t { return packed ? (o & 0xffffffffu) : o; };
        std::size_t i = 0;
        while (i < n) {
            const std::uint32_t key = keys_[position(order_[i])];
            double sum = 0.0;
            for (; i < n && keys_[position(order_[i])] == key; ++i) sum += weights_[position(order_[i])];
            out_keys.push_back(key);
            out_weights.push_back(sum);
        }
    }

  private:
    bool dense_ = false;
    std::vector<double> sums_;
    std::vector<std::uint8_t> seen_;
    std::vector<std::uint32_t> keys_;
    std::vector<double> weights_;
    std::vector<std::uint64_t> order_;
};

}  // namespace pelmanor
