#pragma once
// Sums weighted entries per key: entries are added in walk order and come out sorted by key, the
// weights of one key added in the order they were met. Reused from item to item by one worker.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pelmanor {

class EntryMerger {
  public:
    void clear() {
        keys_.clear();
        weights_.clear();
    }

    void add(std::uint32_t key, double weight) {
        keys_.push_back(key);
        weights_.push_back(weight);
    }

    // Appends one (key, summed weight) per distinct key, in ascending key order.
    void merge_into(std::vector<std::uint32_t>& out_keys, std::vector<double>& out_weights) {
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
    std::vector<std::uint32_t> keys_;
    std::vector<double> weights_;
    std::vector<std::uint64_t> order_;
};

}  // namespace pelmanor
