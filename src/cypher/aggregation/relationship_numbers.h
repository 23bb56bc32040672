#pragma once
// One property of every relationship as numbers, for aggregates of a relationship's property over many
// paths. The values are read in one pass over the relationship records in id order, on the worker pool,
// and then laid out in the order of the nodes' adjacency lists in one direction: node n's list there has its
// values at [offset(n), offset(n) + its length). A loop over start nodes in id order that reads their lists
// then reads the values front to back, where reading each relationship's record as the paths meet it would
// fetch it from anywhere in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/storage/mmap.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// Arithmetic over the numbers of a few relationship columns laid out alike, in postfix order: each step
// pushes an input column's value or a constant, or combines the top one or two values.
struct NumberFormula {
    enum class Op : std::uint8_t { Load, Integer, Float, Add, Sub, Mul, Div, Mod, Neg };
    struct Step {
        Op op = Op::Integer;
        std::size_t input = 0;  // Load: which input column
        std::int64_t integer = 0;
        double real = 0;
    };
    std::vector<Step> steps;

    // A text that tells formulas apart, for keeping a derived column beside the graph.
    std::string describe(std::span<const std::string> input_keys) const;
};

class RelationshipNumbers {
  public:
    // What a relationship holds under the key.
    enum class Kind : std::uint8_t {
        Other,    // a value of another kind: read it as usual
        Absent,   // no value: the property is Null
        Integer,  // integer(at)
        Float,    // real(at)
    };

    // The column of `key` laid out along every node's outgoing (or incoming) list; none where the view has
    // no edge tables to read in id order, or ids past 32 bits.
    static CypherResult<std::optional<RelationshipNumbers>> fill(const GraphView& graph, std::string_view key,
                                                                 bool outgoing);
    // The column fill lays out, kept beside the graph while it does not change, so that the next query over
    // every node finds it laid out (see DerivedData); null where fill answers none.
    static CypherResult<std::shared_ptr<const RelationshipNumbers>> kept(const GraphView& graph,
                                                                         std::string_view key, bool outgoing);
    // The same for the lists of `starts` alone, each relationship's record read where a list names it:
    // for a run over a part of the nodes, whose lists name a part of the relationships. Every other node's
    // list is laid out as empty.
    static CypherResult<std::optional<RelationshipNumbers>> fill_for(const GraphView& graph, std::string_view key,
                                                                     bool outgoing, std::span<const NodeId> starts);

    // The column of `formula` over the `inputs` (laid out along the same lists, as fill or fill_for lays
    // out one direction), each place worked out as the expression evaluator works it out: Null where an
    // operand is Null, an integer step on integers, a float step once a float is met. A place where an
    // input holds a value of another kind, or where a step needs the evaluator's other rules (an integer
    // overflow, a division by zero, the least integer divided by -1) is Other, so that it is read the usual
    // way, which reports the error. None where the inputs are not laid out alike.
    static CypherResult<std::optional<RelationshipNumbers>> derive(const NumberFormula& formula,
                                                                   std::span<const RelationshipNumbers* const> inputs);
    // The same, kept beside the graph while it does not change under `name` (see kept).
    static CypherResult<std::shared_ptr<const RelationshipNumbers>> kept_derived(
        const GraphView& graph, const std::string& name, const NumberFormula& formula,
        std::span<const RelationshipNumbers* const> inputs);

    // Where node n's list has its values, when it has the length `length` the column was laid out with (the
    // list is then the one laid out); none otherwise.
    std::optional<std::size_t> list_at(std::uint64_t node, std::size_t length) const {
        if (node + 1 >= offsets_.size() || offsets_[node + 1] - offsets_[node] != length) return std::nullopt;
        return offsets_[node];
    }
    [[gnu::always_inline]] Kind kind(std::size_t at) const {
        return kinds_ != nullptr ? static_cast<Kind>(kinds_[at]) : only_;
    }
    std::int64_t integer(std::size_t at) const { return static_cast<std::int64_t>(bits_[at]); }
    double real(std::size_t at) const {
        double d;
        static_assert(sizeof d == sizeof(std::uint64_t));
        __builtin_memcpy(&d, &bits_[at], sizeof d);
        return d;
    }
    // The kind every relationship holds, where all hold one of Integer or Float.
    std::optional<Kind> only_kind() const {
        if (kinds_ != nullptr) return std::nullopt;
        return only_;
    }

  private:
    // The column `make` answers, kept beside the graph under `name` while the graph does not change.
    static CypherResult<std::shared_ptr<const RelationshipNumbers>> kept_under(
        const GraphView& graph, const std::string& name,
        const std::function<CypherResult<std::optional<RelationshipNumbers>>()>& make);
    // Takes the lists' values as laid out, and their kinds where the lists hold more than one kind.
    void take_lists(const std::uint8_t* kinds, const std::uint64_t* bits, unsigned seen);
    // The memory the column takes.
    std::size_t bytes() const;
    // Sets only_ from the kinds the lists hold, a bit for each.
    void note_kinds(unsigned seen);

    std::vector<std::uint64_t> offsets_;  // per node id, and one past the last
    // The kinds along the lists; none where every relationship holds a value of one kind, only_.
    BulkMemory kinds_memory_;
    const std::uint8_t* kinds_ = nullptr;
    Kind only_ = Kind::Other;
    BulkMemory bits_memory_;
    const std::uint64_t* bits_ = nullptr;
};

}  // namespace pelmanor
