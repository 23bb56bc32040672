#pragma once
// The streaming one-hop expansion: for each input row, one output row per relationship of the row's `from`
// node in the plan's direction and types, with the relationship in `rel` and the other end in `to`. A row
// whose `to` already holds a node keeps only the relationships joining the two. Relationships bound in the
// uniqueness variables are never produced again, and a Null start node yields no rows.
//
// Input rows are read ahead in small batches (never under a limit hint), and while their start nodes lie
// scattered the adjacency of those nodes is requested from memory together; the rows, errors and end of the
// input are still taken up in input order, so the output is the same as pulling one input row at a time.
// Output rows are written straight into the consumer's batch; the last row of an input row takes over the
// input row's cells instead of a copy.
//
// Fused with filters, the expansion tests each candidate in place in the input row and copies only the rows
// that pass every predicate, tested in the given order (the innermost filter first), with the answers,
// Nulls and errors of the filters stacked over the plain expansion (see FusedFilter for the conjuncts it
// answers from the graph without evaluating them).
//
// Counting, the expansion hands on each input row once with the number of its accepted candidates in place
// of the rows themselves: the count goes into the `rel` cell as an integer and `to` is left as it came, and
// a row without candidates is dropped. It serves a consumer that reads neither cell and weighs each row by
// the count (see the aggregation's weighted rows); the candidates meet the same tests as above.
//
// A row whose `to` is bound finds the relationships joining its two nodes in an index of the bound end
// node's relationships (see JoiningIndex), kept while consecutive rows close on the same node. Given the
// expansion right above it that closes on a node the input rows already hold (`closing`, starting from
// this expansion's `to`), the expansion passes on only the candidates that node's index joins: the others
// would yield nothing above. They are dropped after the filters, so the filters still meet every candidate.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/id_hash.h"
#include "cypher/exec/operator.h"
#include "cypher/operators/fused_filter.h"
#include "cypher/operators/joining_index.h"
#include "cypher/operators/slots.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class ExpandOp final : public Operator {
  public:
    enum class Output : std::uint8_t { Rows, Counts };
    ExpandOp(OperatorPtr child, const Plan::Expand& plan, std::vector<const Expr*> predicates = {},
             const Plan::Expand* closing = nullptr, Output output = Output::Rows)
        : child_(std::move(child)), plan_(plan), filter_(std::move(predicates)),
          closing_(output == Output::Counts ? nullptr : closing), counting_(output == Output::Counts) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) override;
    void set_limit_hint(std::uint64_t n) override { limit_hint_ = n; }

  private:
    // A run of candidates: a stretch of one adjacency list (or of the relationships joining two bound nodes)
    // seen from the start node in one direction: outgoing entries have the start node as their source,
    // incoming ones as their target. A typed run passes only the entries of its type.
    struct Run {
        const AdjacencyEntry* begin = nullptr;
        const AdjacencyEntry* end = nullptr;
        bool outgoing = true;
        bool typed = false;
        InternId type = 0;
        bool whole_list = false;  // begin is the start of the start node's own list in the run's direction
    };

    CypherResult<void> init(const Frame& frame);
    // Runs the expansion until `max` rows are accepted, the end or an error, handing each accepted candidate
    // to emit(last, entry, run), which builds the row from the current input row (`last`: the input
    // row has no further candidates, so its cells may be taken over). True when more rows may follow.
    // Whether the candidate passes the row's type, self-loop and uniqueness tests, the fused filters and the
    // closing hop's join.
    CypherResult<bool> accepts(const Run& run, const AdjacencyEntry& e, GraphView& graph, const Frame& frame);
    // Makes the next input row current and loads its candidates, checking the deadline when the low bits
    // of `tick` are all zero; false at the end of the input.
    CypherResult<bool> take_up_input(GraphView& graph, const Frame& frame, std::uint64_t tick);
    // The counting form of next_batch.
    CypherResult<bool> count_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max);
    template <typename Emit>
    CypherResult<bool> produce(GraphView& graph, const Frame& frame, std::size_t max, Emit&& emit);
    // Makes the next input row current, from the rows read ahead; refills them from the input when they
    // are used up. False at the end of the input.
    CypherResult<bool> next_input(GraphView& graph, const Frame& frame);
    // Starts fetching the adjacency of the start nodes of the rows read ahead.
    void prefetch_ahead(const GraphView& graph) const;
    // Sets up the candidates of a new input row; false when the row yields nothing (a Null start node).
    CypherResult<bool> load_candidates(const Row& row, GraphView& graph);
    // The relationships of the start node in the plan's direction and types, read in place from the
    // adjacency lists.
    CypherResult<void> load_adjacency(NodeId start, GraphView& graph);
    // The relationships joining the start node and the bound end node, less the bound ones: from the end
    // node's index, or (with the joins switched off) read from the graph.
    CypherResult<void> load_joining(NodeId start, NodeId end, GraphView& graph);
    CypherResult<void> load_joining_from_graph(NodeId start, NodeId end, GraphView& graph);
    // Cuts joining_ into runs of one direction each.
    void add_joining_runs();
    void add_run(std::span<const AdjacencyEntry> list, bool outgoing, std::optional<InternId> type,
                 bool whole_list = false);
    // Writes the candidate's relationship (with its place in the list, for a run over a whole list) and end
    // node into the two cells.
    void write_expansion(Slot& rel, Slot& to, const AdjacencyEntry& e, const Run& run) const;
    Row& current() noexcept { return in_[in_position_ - 1]; }
    // Asks the filters again whether they pass every candidate (filter_live_), as the graph may have changed.
    void refresh_filter_live(const GraphView& graph);

    OperatorPtr child_;
    const Plan::Expand& plan_;
    FusedFilter filter_;
    // Whether the candidates are tested by filter_ (not while it passes every candidate), as asked at the
    // last pull of output or of input.
    bool filter_live_ = true;
    std::optional<std::uint64_t> limit_hint_;
    bool initialised_ = false;
    bool unique_resolved_ = false;  // slots_.unique, filled when the first input row arrives
    ExpandSlots slots_;
    std::vector<std::string> types_;                  // the plan's type names without repeats, in plan order
    std::vector<std::optional<InternId>> type_ids_;   // their interned ids, once found
    // The current row's candidates, in output order. The runs over adjacency lists point into the graph's
    // own lists: those stay put while the rows of one statement are read, since no operator changes the
    // graph while an input below it still streams (writing operators drain their input first).
    std::vector<Run> runs_;
    std::size_t run_ = 0;
    const AdjacencyEntry* cursor_ = nullptr;  // the next candidate of runs_[run_]
    std::vector<AdjacencyEntry> joining_;     // the candidates of a row whose end node is bound
    std::vector<std::uint8_t> joining_outgoing_;  // and whether each leaves the start node
    NodeId start_ = 0;
    EdgeIdSet seen_;   // self-loops already produced for the current row
    EdgeIdSet bound_;  // relationships bound in the current row's uniqueness slots
    std::uint64_t emitted_ = 0;
    // Input rows read ahead; the current row is the last one taken up. An error or the end of the input that
    // stopped the reading waits until the rows before it are expanded.
    RowBlock in_;
    std::size_t in_position_ = 0;
    std::optional<CypherError> ahead_error_;
    bool input_done_ = false;
    std::uint32_t scatter_ = 0;  // how far the recent start nodes lay apart (see next_input)
    // The relationships of a bound end node, for rows whose `to` is bound.
    std::optional<JoiningIndex> joining_index_;
    // The expansion above that closes on a node of the input rows, the slot of that node, its index, and
    // whether the current row holds a node there (only then are candidates dropped).
    const Plan::Expand* closing_ = nullptr;
    std::size_t closing_end_slot_ = 0;
    std::optional<JoiningIndex> closing_index_;
    bool closing_active_ = false;
    bool counting_ = false;
    std::uint64_t counted_inputs_ = 0;  // input rows counted so far
};

// When Expand reads input rows ahead and requests their adjacency together: reading always and requesting
// while the start nodes lie scattered (the default), never (one input row at a time), or always. The
// answers are the same in every mode; tests compare them.
enum class ExpandReadAhead : std::uint8_t { WhenScattered, Never, Always };
void set_expand_read_ahead(ExpandReadAhead mode) noexcept;

// Whether expansions that close on a bound node join through the bound node's index (the default; see
// JoiningIndex), or read the relationships between the two nodes from the graph row by row, with every
// candidate of the expansion below passed on. The answers are the same either way; tests compare them.
void set_expand_join(bool on) noexcept;
bool expand_join_enabled() noexcept;

// The candidates of one input row of a single-hop expansion, in the order the expansion lists them: the
// relationships joining the start node and an already bound end node (without the bound ones), or the
// start node's adjacency records of each of `types` (the plan's types without repeats, see
// distinct_expand_types). `bound` receives the relationships bound in the row's uniqueness slots; a
// self-loop may be listed twice under both directions and is to be taken once. False when the start node is
// Null (the row yields nothing).
CypherResult<bool> expansion_candidates(std::span<const Slot> row, const Plan::Expand& plan, const ExpandSlots& slots,
                                        std::span<const std::string> types, GraphView& graph, EdgeIdSet& bound,
                                        std::vector<AdjacentEdgeRecord>& out);

// The conjuncts of a chain of ANDs, left to right.
std::vector<const Expr*> and_conjuncts(const Expr& e);

// The label of a test `__has_label(variable, 'label')` on the variable; none for anything else.
std::optional<std::string> label_test_on(const Expr& e, const std::string& variable);

// The labels of the conjuncts `__has_label(variable, 'label')` that lead the predicate (a chain of ANDs), in
// order; `only`, when given, tells whether every conjunct was one.
std::vector<std::string> leading_label_tests(const Expr& predicate, const std::string& variable,
                                             bool* only = nullptr);

// The plan's relationship types in plan order, each once: a type named twice would list each relationship
// twice.
std::vector<std::string> distinct_expand_types(const Plan::Expand& plan);

}  // namespace pelmanor
