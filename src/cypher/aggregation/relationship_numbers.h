#pragma once
// One property of every relationship as numbers, by relationship id, read in one pass over the relationship
// records on the worker pool, for aggregates of a relationship's property over many paths: the pass reads
// the records in id order, where reading them as the paths meet them would fetch a record from anywhere in
// memory for every path.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

class RelationshipNumbers {
  public:
    // What a relationship holds under the key.
    enum class Kind : std::uint8_t {
        Other,    // a value of another kind, or a relationship beyond the column: read it as usual
        Absent,   // no value: the property is Null
        Integer,  // integer(e)
        Float,    // real(e)
    };

    // The column of `key` over the view's relationships; none where the view has no edge tables to read in
    // id order, or ids past 32 bits.
    static CypherResult<std::optional<RelationshipNumbers>> fill(const GraphView& graph, std::string_view key);

    [[gnu::always_inline]] Kind kind(std::uint64_t edge) const {
        return edge < size_ ? static_cast<Kind>(kinds_[edge]) : Kind::Other;
    }
    std::int64_t integer(std::uint64_t edge) const { return static_cast<std::int64_t>(bits_[edge]); }
    double real(std::uint64_t edge) const {
        double d;
        static_assert(sizeof d == sizeof bits_[0]);
        __builtin_memcpy(&d, &bits_[edge], sizeof d);
        return d;
    }
    // Whether some relationship holds a float under the key.
    bool has_floats() const { return floats_; }
    // Starts fetching what kind() and the value read for the relationship.
    void prefetch(std::uint64_t edge) const {
        if (edge < size_) {
            __builtin_prefetch(&kinds_[edge]);
            __builtin_prefetch(&bits_[edge]);
        }
    }

  private:
    std::size_t size_ = 0;
    bool floats_ = false;
    std::shared_ptr<std::uint8_t[]> kinds_;
    std::shared_ptr<std::uint64_t[]> bits_;
};

}  // namespace pelmanor
