#pragma once
// The filters fused into a one-hop expansion. Each candidate (a relationship and the node it leads to) is
// tested in place in the input row, filter after filter (the innermost first), with exactly the answer the
// filters would give stacked over the plain expansion: the same rows, the same Null handling and the same
// errors.
//
// A filter's conjuncts are taken left to right as AND evaluates them: the first false conjunct rejects the
// row and the later ones are not evaluated; a Null one rejects it too, but only after the later ones have
// been evaluated (one of them may still fail). Conjuncts of a few shapes are answered from the graph
// without evaluating the expression:
// - `__has_label(to, 'L')`: the label of the new node;
// - `v.k IN [strings]`, `NOT v.k IN [strings]` and `v.k = 's1' OR v.k = 's2' ...`, on the new relationship
//   or the new node (cells the expansion writes, so always entities): the stored property is compared with
//   the set of strings. A missing property reads as Null, so IN rejects it and NOT IN rejects it too, as
//   `NOT (null IN [...])` is Null; against an empty list IN is false and NOT IN true whatever the property.
//   On the relationship, when every type of the expansion has an edge index on the key, membership comes
//   from the index as a bitset over relationship ids; the property is then read only where membership
//   alone does not settle the answer.
// Every other conjunct is evaluated, by its compiled program where it compiles (and compiled predicates are
// on), else by the tree walk; a filter without any answered conjunct is evaluated whole the same way.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/row.h"
#include "cypher/operators/edge_index_bitset.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class FusedFilter {
  public:
    FusedFilter() = default;
    // The filters' predicates, innermost first; they must outlive the filter.
    explicit FusedFilter(std::vector<const Expr*> predicates) : predicates_(std::move(predicates)) {}

    bool empty() const { return predicates_.empty(); }

    // Sorts the conjuncts into the tests above; done once, before the first candidate (it reads the current
    // parameters and the graph's names and indexes).
    void prepare(const Plan::Expand& plan, const GraphView& graph);

    // Whether the row, holding the candidate relationship `edge` and its end node `to` in the expansion's
    // cells, passes every filter; the first error met is returned.
    CypherResult<bool> accepts(const Row& row, EdgeId edge, NodeId to, const GraphView& graph, const Frame& frame);

    // Whether every candidate passes untested: each filter is labels alone, every one carried by every
    // node of the graph as it stands. Asked again whenever the graph may have changed: at each pull of
    // output, and after each pull of input (which may run writes below the expansion).
    bool passes_every_candidate(const GraphView& graph);

    // How many conjuncts are answered without evaluation (for tests).
    std::size_t answered_conjuncts() const;

  private:
    enum class Kind : std::uint8_t { Expression, Label, In, NotIn, OrEquals };
    struct Conjunct {
        Kind kind = Kind::Expression;
        const Expr* expr = nullptr;
        std::optional<InternId> label;  // Label: none while the name has never been used
        std::string label_name;
        // Label: whether every node carries it, and the graph's state number that answer belongs to (0:
        // never asked).
        bool every_node = false;
        std::uint64_t every_node_stamp = 0;
        bool on_relationship = false;   // string sets: the relationship's property, else the node's
        std::string key;
        std::vector<std::string> values;  // sorted, distinct
        std::optional<EdgeIdBitset> members;
        // The (type, key) ids of the edge indexes behind `members` and their change stamps when it was
        // built: writes of the running statement (below, or above through a subquery run per row) change
        // them, and the set is then built again.
        std::vector<std::pair<InternId, InternId>> member_indexes;
        std::vector<std::uint64_t> member_stamps;
        bool evaluation_follows = false;  // a later conjunct of the same filter is evaluated
        std::optional<CompiledPredicate> compiled;  // Expression
    };
    // Whether every node of the graph carries the label of the Label conjunct, asked once per state of the
    // graph; false where the view cannot tell when the graph changes.
    static bool every_node_carries(Conjunct& c, const GraphView& graph);
    struct Predicate {
        CompiledPredicate whole;
        std::vector<Conjunct> conjuncts;  // empty: evaluate `whole`
    };
    enum class Truth : std::uint8_t { False, Null, True };

    CypherResult<Truth> test(Conjunct& c, const Row& row, EdgeId edge, NodeId to, const GraphView& graph,
                             const Frame& frame) const;
    static CypherResult<Truth> evaluate(Conjunct& c, const Row& row, const GraphView& graph, const Frame& frame);
    CypherResult<Truth> test_strings(Conjunct& c, EdgeId edge, NodeId to, const GraphView& graph) const;
    // Builds the conjunct's membership set from the edge indexes, when they answer, with their stamps.
    void load_members(Conjunct& c, const GraphView& graph) const;
    static bool members_current(const Conjunct& c, const GraphView& graph);

    std::vector<const Expr*> predicates_;
    std::vector<std::string> types_;  // the expansion's types, each once
    std::vector<Predicate> prepared_;
};

}  // namespace pelmanor
