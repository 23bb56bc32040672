#pragma once
// Runs a compiled predicate (expr_program.h) against one row. The answers are the tree-walking evaluator's
// for the same expression: values, nulls, three-valued logic and error texts alike.

#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/types.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/expr_program.h"
#include "cypher/eval/text_column.h"
#include "cypher/exec/row.h"

namespace pelmanor {

class GraphView;
class DerivedData;
class CompactProps;
class PropertyColumn;
class Interner;
struct NodeRecord;

// Where a relationship, read through a cell that tells where its expansion read it, lies in the columns
// laid out in adjacency order: the same place in every key's column of one direction laid out at one state
// of the graph, since they share the lists' layout. Reads of several properties of one relationship (a
// key, a filter, an argument) find the place once: kept for the view, the state number, the direction and
// the relationship with its list entry; ~0 where the list no longer holds the relationship there.
// The node's list and its cells are kept with it: the rows of one node's list (the paths that differ in
// their last hop) come one after another, and each then finds its place from them without looking up the
// list or its start again.
struct ListedPlace {
    const GraphView* graph = nullptr;
    std::uint64_t stamp = 0;
    std::uint64_t edge = ~std::uint64_t{0};
    std::uint64_t node = 0;
    std::uint64_t index = 0;
    bool outgoing = false;
    std::uint64_t position = ~std::uint64_t{0};
    std::span<const AdjacencyEntry> list;
    std::uint64_t cells_begin = ~std::uint64_t{0};
    std::uint64_t cells_end = ~std::uint64_t{0};
};

// The stored properties several programs read over the same rows (the grouping keys and the arguments of
// one aggregation), each read once: per row cell and key, the value of the node or relationship read last,
// with the graph's state number at the read. A read of the same entity's property through the same cell,
// by any of the programs sharing it, while the graph is unchanged takes that value instead of reading the
// graph again: the key and argument that both read a relationship's weight read it once, and a node the
// rows keep (the middle node of paths that differ in their last hop) has its property read once for all of
// them. Owned by the caller, used by one thread at a time.
struct SharedPropertyReads {
    struct Entry {
        std::uint16_t slot = 0;
        bool edge = false;
        InternId key = 0;
        std::uint64_t entity = ~std::uint64_t{0};
        std::uint64_t stamp = 0;
        Value value;
    };
    std::vector<Entry> entries;
    // The place of the relationship read last in the columns laid out in adjacency order (see ListedPlace),
    // shared by the programs as the values are.
    ListedPlace place;

    // The entry of the cell and key, made (holding no entity) where there is none yet.
    Entry& entry(std::uint16_t slot, bool edge, InternId key) {
        for (Entry& e : entries)
            if (e.slot == slot && e.key == key && e.edge == edge) return e;
        entries.push_back(Entry{slot, edge, key, ~std::uint64_t{0}, 0, Value()});
        return entries.back();
    }
};

// The interner ids of a program's property keys, looked up once per graph interner instead of per row.
// Keys not interned yet are looked up again on every read, since a write may intern them at any time.
// Owned by the caller (one per thread that runs the program); the program itself is never modified.
struct ExprKeyCache {
    const Interner* interner = nullptr;
    std::vector<std::optional<InternId>> ids;
    // The record of node `record_id` as the graph holds it now, when the caller already has it in hand:
    // that node's properties are read from it instead of being looked up.
    const NodeRecord* record = nullptr;
    NodeId record_id = 0;
    // The same for relationship `edge_record_id`: its property block as the graph holds it now (an empty
    // block for a relationship stored without one).
    const CompactProps* edge_properties = nullptr;
    EdgeId edge_record_id = 0;
    // Per key: the nodes' and the relationships' column of the property once this reader has read the key
    // often enough, with the reads so far (see PropertyColumn).
    std::vector<std::shared_ptr<const PropertyColumn>> node_columns;
    std::vector<std::uint32_t> node_reads;
    std::vector<std::shared_ptr<const PropertyColumn>> edge_columns;
    std::vector<std::uint32_t> edge_reads;
    // Per key, outgoing and incoming: the relationships' columns of the property laid out in adjacency
    // order, read for a relationship whose cell tells where its expansion read it (Slot::list_entry).
    std::vector<std::shared_ptr<const PropertyColumn>> list_columns[2];
    std::vector<std::uint32_t> list_reads[2];
    // The place last found in them, where no shared reads keep one for all the programs over the rows.
    ListedPlace listed_place;
    // Per key: the values last read from records (what no column answers) for the nodes and for the
    // relationships, with the entity read and the graph's state number at the read. Consecutive rows often
    // hold the same entity (the outer hops of a path, a node met by many relationships), whose stored
    // property is then decoded once; any change of the graph makes them stale.
    struct RecordRead {
        std::uint64_t entity = ~std::uint64_t{0};
        std::uint64_t stamp = 0;
        Value value;
    };
    std::vector<std::array<RecordRead, 2>> node_record_reads;
    std::vector<std::array<RecordRead, 2>> edge_record_reads;
    // Per key: the reader of the nodes' numbered texts. Per test of a node's text against a literal (by
    // its program and the place of its code): its answer per text number, worked out at the first node
    // with that text (0 before, then 1 false, 2 true, 3 Null), for the column of the graph's state `stamp`.
    std::vector<TextNumberReader> text_readers;
    struct TextAnswers {
        const ExprProgram* program = nullptr;
        std::size_t pc = 0;
        std::uint64_t stamp = 0;
        std::vector<std::uint8_t> by_number;
    };
    std::vector<TextAnswers> text_answers;
    // Likewise per chain of string functions of a node's text (by program and the place of its code): the
    // chain's value per text number met, worked out at the first node with that text. A map, since a
    // reader may meet few of many texts.
    struct TextValues {
        const ExprProgram* program = nullptr;
        std::size_t pc = 0;
        std::uint64_t stamp = 0;
        absl::flat_hash_map<std::uint32_t, Value> by_number;
        std::uint32_t texts = 0;  // the numbers of the column they were worked out for
    };
    std::vector<TextValues> text_values;
    // Reads shared with other programs over the same rows, where the caller gives them, and the reads
    // (cell, key index) of this program that go through them: those that another read site among the
    // sharing programs makes too. A read made at one site alone gains nothing from a shared copy.
    SharedPropertyReads* shared = nullptr;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> shared_at;
    // While a program runs: the graph it runs over (the key ids above are fitted to it) and, once asked,
    // the graph's derived data, which the run cannot change.
    const GraphView* run_graph = nullptr;
    const DerivedData* run_derived = nullptr;
    bool run_derived_known = false;
};

// The two-valued answer: the truth of the program's result (a Bool its value, Null false, any other
// value true). An empty program answers false. The row must be as wide as the compiling frame.
CypherResult<bool> run_expr_program(const ExprProgram& program, std::span<const Slot> cells, const GraphView& graph);
CypherResult<bool> run_expr_program(const ExprProgram& program, std::span<const Slot> cells, const GraphView& graph,
                                    ExprKeyCache& keys);

// The three-valued answer: no answer for Null (and for an empty program), a Bool its value, any other
// value true.
CypherResult<std::optional<bool>> run_expr_program_tristate(const ExprProgram& program, std::span<const Slot> cells,
                                                            const GraphView& graph);
CypherResult<std::optional<bool>> run_expr_program_tristate(const ExprProgram& program, std::span<const Slot> cells,
                                                            const GraphView& graph, ExprKeyCache& keys);

// The result value itself (Null for an empty program), for tests and callers that need more than truth.
CypherResult<Value> run_expr_program_value(const ExprProgram& program, std::span<const Slot> cells,
                                           const GraphView& graph, ExprKeyCache& keys);

// The smallest row width the program can read: one past its highest slot operand (0 without slots).
std::size_t expr_program_min_width(const ExprProgram& program) noexcept;

// The slots whose node records the program reads (properties, labels), each once, so that callers may ask
// for those records ahead of the rows they test.
std::vector<std::size_t> expr_program_node_slots(const ExprProgram& program);

// Switches compiled predicates on or off for every thread, pool workers included (on by default). Off, every
// operator that would run a compiled predicate walks the expression instead; the answers are the same either
// way.
void set_compiled_predicates(bool enabled) noexcept;
bool compiled_predicates_enabled() noexcept;

// Switches the runs of compiled programs over blocks of rows (CompiledPredicate::evaluate_rows) on or off
// for every thread (on by default). Off, each row runs the program by itself; the answers are the same.
void set_block_programs(bool enabled) noexcept;
bool block_programs_enabled() noexcept;

// An expression as an operator keeps it (a predicate, or a value it reads per row): compiled against the
// frame on first use, falling back to the tree walk when compilation declines, when compiled predicates
// are switched off, or for a row narrower than the compiling frame. A program that may not run on a pool
// worker (expr_program_runs_on_workers) is left to the tree walk where `for_workers` is asked for.
class CompiledPredicate {
  public:
    explicit CompiledPredicate(const Expr& expr, bool for_workers = false)
        : expr_(&expr), for_workers_(for_workers) {}

    // Whether the row passes: Null and false drop it.
    CypherResult<bool> holds(const Row& row, const GraphView& graph, const Frame& frame);
    // The predicate's truth on the row: none for Null, else whether its value counts as true.
    CypherResult<std::optional<bool>> truth(const Row& row, const GraphView& graph, const Frame& frame);
    // The expression's value on the row.
    CypherResult<Value> evaluate(const Row& row, const GraphView& graph, const Frame& frame);
    // The expression's value on each of the rows, assigned over out[i * stride]: what evaluate answers row
    // by row, with the program's set-up made once for the block. Stops at the first row that fails, with
    // its error; the rows before it have their values. The rows must not change the graph between them
    // (they are read, not written, while the block runs).
    CypherResult<void> evaluate_rows(std::span<const Row> rows, const GraphView& graph, const Frame& frame,
                                     Value* out, std::size_t stride = 1);
    // The same, with a code per row in codes[i * stride]. A row whose value the block run holds as a plain
    // value with a code gets the code and nothing in out: its value is block_value(i), while the block's
    // lanes last (until the next run of the program). Any other row gets kNoCode and its value in out.
    // Within one epoch (code_epoch) a code stands for one value: an integer, a boolean, Null, a text
    // literal of the program or a text by its number in the column it was read from. Two codes may stand
    // for one value (a literal and the same text read from a column); floats have none.
    CypherResult<void> evaluate_rows(std::span<const Row> rows, const GraphView& graph, const Frame& frame,
                                     Value* out, std::size_t stride, std::uint64_t* codes);
    static constexpr std::uint64_t kNoCode = 0;
    // Whether a code stands for a text (which costs work in proportion to its length).
    static constexpr bool code_of_text(std::uint64_t code) noexcept { return code >> 61 >= 4; }
    // Row i's value and work units (a text's length in eights) from the lanes of the last block run, for
    // a row that got a code.
    Value block_value(std::size_t i) const;
    std::uint64_t block_work_units(std::size_t i) const;
    // Moves on whenever a text column behind the codes of texts changes, after which earlier codes of texts
    // stand for nothing.
    std::uint64_t code_epoch() const noexcept { return code_epoch_; }
    // Whether the expression runs compiled (after the first use).
    bool compiled() const noexcept { return program_.has_value(); }
    // Compiles against the frame unless tried before; the program, or none when the tree walk answers
    // (declined or compiled predicates switched off).
    const ExprProgram* program(const Frame& frame);
    ExprKeyCache& keys() noexcept { return keys_; }
    // Shares the stored properties the predicates read among them through `reads` (null: none): each
    // property of a cell that more than one of their read sites reads. Compiles them against the frame.
    static void share_reads(std::span<CompiledPredicate* const> predicates, SharedPropertyReads* reads,
                            const Frame& frame);
    const Expr& expr() const noexcept { return *expr_; }

  private:
    friend class BlockReadAhead;

    // A program that compares one stored property of a cell with a number literal (`r.weight > 0.7`,
    // `3 <= n.age`) or with a stored property of another cell (`r2.since >= r1.since`): answered straight
    // from the columns the reader holds, without a run of the program.
    struct PropertyTest {
        std::uint16_t slot = 0;
        std::uint16_t key = 0;  // property-key index of the program
        ExprOpcode op = ExprOpcode::Eq;  // with this property on the left
        bool against_property = false;  // the right side: the property other_key of other_slot, else the literal
        std::uint16_t other_slot = 0;
        std::uint16_t other_key = 0;
        bool integer = false;  // the literal's kind: integer, else float
        std::int64_t i = 0;
        double f = 0;
    };
    static std::optional<PropertyTest> property_test_of(const ExprProgram& program);
    // The program's value on each row without a run per row (see run_block in the source); none where
    // the program cannot run that way. Rows it cannot answer are listed in block_rows_.
    bool run_block(std::span<const Row> rows, const GraphView& graph, Value* out, std::size_t stride,
                   std::uint64_t* codes);
    // The value of one row by the row's own run, as evaluate_rows answers it without blocks.
    CypherResult<Value> block_row_value(const Row& row, const GraphView& graph, const Frame& frame);
    // The truth of the property test on the row where the held columns answer it on plain numbers (two
    // integers, or two unequal floats neither NaN); none sends the row through the program, which answers
    // alike.
    std::optional<bool> quick_truth(const Row& row, const GraphView& graph);

    const Expr* expr_;
    bool for_workers_ = false;
    bool tried_ = false;
    std::optional<ExprProgram> program_;
    std::size_t min_width_ = 0;
    std::optional<PropertyTest> property_test_;
    ExprKeyCache keys_;
    // The value stack of the runs, kept from row to row: entries are assigned over, never built anew.
    std::array<Value, kExprStackSize> stack_;
    // Runs over blocks: whether the program takes them (-1 not asked yet, 0 no, 1 yes), the blocks where
    // most rows were left to their own runs (the program stops taking blocks after a few), the stack's
    // height before each instruction, and the lanes of the block run (a value's kind, bits and text per
    // row and height; per row the instruction it waits for and whether it is left to its own run).
    std::int8_t block_form_ = -1;
    std::uint8_t block_misses_ = 0;
    std::uint16_t block_waits_ = 0;  // blocks where most rows waited for a column
    static constexpr std::uint16_t kMaxWaitingBlocks = 1024;
    std::vector<std::uint8_t> block_heights_;
    std::vector<std::uint8_t> lane_kind_;
    std::vector<std::int64_t> lane_bits_;
    std::vector<std::string_view> lane_text_;
    std::vector<std::uint16_t> lane_resume_;
    std::vector<std::uint8_t> lane_alone_;
    std::vector<std::uint32_t> block_rows_;
    // Per property key of the program, the text column (and its state) whose numbers its codes of texts
    // are; a change moves the epoch on.
    std::vector<std::pair<const void*, std::uint64_t>> code_texts_;
    std::uint64_t code_epoch_ = 0;
};

// Fetches into the cache what the column reads of several programs over the same rows will meet, a block
// of rows at a time before the rows are evaluated: the cells of the nodes' columns and numbered texts, of
// the relationships' columns by id, and of those laid out in adjacency order, whose cells are found from
// their list's start (fetched in a first pass over the block, the cells in a second). A row's reads then
// meet the cache instead of one miss after another, each behind the evaluation of the row before: the
// passes hold nothing but the fetches, so their misses overlap. A hint that never changes an answer.
class BlockReadAhead {
  public:
    // Notes the columns the predicates hold now. A reader takes its columns as it reads them, and another
    // after the graph changes: asked again for every block.
    void gather(std::span<CompiledPredicate* const> predicates);
    void run(std::span<const Row> rows) const noexcept;

  private:
    enum class Reads : std::uint8_t { NodeColumn, NodeText, EdgeById, OutgoingList, IncomingList };
    struct Target {
        std::uint16_t slot = 0;
        Reads reads = Reads::NodeColumn;
        const void* source = nullptr;  // the PropertyColumn, or the TextNumberReader for NodeText
        bool fetch_starts = false;     // the first list read of its slot and starts: fetches the starts
    };
    void add(std::uint16_t slot, Reads reads, const void* source);

    std::vector<Target> targets_;
};

}  // namespace pelmanor
