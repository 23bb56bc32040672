#pragma once
// One property of every node laid out by node id, for reads that meet the same nodes again and again (the
// far ends of many relationships): a kind byte and eight bytes of value per node instead of a seek through
// the node's record. Integers, floats and booleans are held; any other value, a node past the column and a
// deleted node are left to the record. The column is kept beside the graph (DerivedData) until the graph
// changes, and a reader that holds one checks the graph's state number before every read.

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/types.h"
#include "cypher/value/value.h"

namespace pelmanor {

class NodePropertyColumn {
  public:
    enum class Kind : std::uint8_t { Absent, Integer, Float, Bool, Other };

    // The column of `key` kept beside the graph, else (with `lay_out`) laid out now and kept; null where
    // there is none or the view keeps no node records or nothing derived.
    static std::shared_ptr<const NodePropertyColumn> kept(const GraphView& graph, InternId key, bool lay_out);

    // The property of the node as the record holds it, or none where it must be read from the record.
    std::optional<Value> read(NodeId node) const {
        if (node >= kinds_.size()) return std::nullopt;
        const std::int64_t bits = bits_[node];
        switch (kinds_[node]) {
            case Kind::Absent: return Value();
            case Kind::Integer: return Value::integer(bits);
            case Kind::Float: return Value::floating(std::bit_cast<double>(bits));
            case Kind::Bool: return Value::boolean(bits != 0);
            case Kind::Other: break;
        }
        return std::nullopt;
    }

    // The graph's state number the column was laid out from.
    std::uint64_t stamp() const noexcept { return stamp_; }

  private:
    std::vector<Kind> kinds_;
    std::vector<std::int64_t> bits_;
    std::uint64_t stamp_ = 0;
};

// Reads of one key through one reader before it lays out the key's column (it takes a column already
// kept at its first read), and the fewest node ids worth a column.
inline constexpr std::uint32_t kNodeColumnAfterReads = 1u << 16;
inline constexpr std::uint64_t kNodeColumnMinNodes = 1u << 16;

}  // namespace pelmanor
