#pragma once
// Filtering a list of scanned nodes by one predicate on the scan variable: the predicate runs compiled when
// the compiler takes it, and the records of the nodes a few places ahead are fetched into the cache while
// the current one is tested. The answers, errors included, are those of testing node after node.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/dense_id_map.h"
#include "core/graph/graph_view.h"
#include "core/graph/records.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/row.h"

namespace pelmanor {

// How many nodes ahead of the tested one a scan asks for records.
inline constexpr std::size_t kNodePrefetchDistance = 16;

// Asks for the record of node `ahead` and for the property bytes of node `near` (whose record an earlier
// call asked for), so that a walk reading one property of each node in turn finds both in the cache.
inline void prefetch_node_properties(const DenseIdMap<NodeRecord>& records, NodeId ahead, NodeId near) noexcept {
    records.prefetch(ahead);
    if (const NodeRecord* record = records.get(near)) __builtin_prefetch(record->properties.bytes.data());
}

// Switches the integer comparisons of node filters on or off on the calling thread (on by default), so
// that tests can compare the two ways.
void set_filter_integer_path(bool enabled) noexcept;
bool filter_integer_path_enabled() noexcept;
// Nodes the integer comparisons have decided on the calling thread so far.
std::uint64_t filter_integer_path_rows() noexcept;
void count_filter_integer_path_rows(std::uint64_t rows) noexcept;

// A predicate that is a conjunction of comparisons between a node variable's property and an integer
// literal (n.age >= 30 AND n.age < 40), taken apart once per frame. A node whose compared properties are
// all integers is decided on the stored integers directly; a node where one is absent or of another kind
// goes to the general evaluator, so the answer is the same either way.
struct IntegerConjunction {
    struct Read {
        std::size_t slot = 0;
        InternId key = 0;
    };
    // One conjunct: the value of read `read` compared with `value`, the property on the left.
    struct Test {
        std::size_t read = 0;
        std::uint8_t op = 0;  // a ComparisonKind
        std::int64_t value = 0;
    };
    std::vector<Read> reads;  // each (slot, key) once
    std::vector<Test> tests;  // empty: the predicate has another shape

    bool empty() const noexcept { return tests.empty(); }
    // Whether every read is of the node in `slot`.
    bool reads_only(std::size_t slot) const noexcept;
    // The conjunction over the values read, one per read.
    bool holds(std::span<const std::int64_t> values) const noexcept;
    // holds over a block of n nodes at once: values[r][i] is read r of node i; keep[i] is cleared where
    // node i fails a test (and left as it is where it passes every one).
    void holds_each(std::span<const std::int64_t* const> values, std::size_t n, std::uint8_t* keep) const noexcept;
    // The verdict on the record of the node every read reads, its integers read in place into `values`
    // (one cell per read); nothing when one of them is absent or not an integer.
    std::optional<bool> test_record(const CompactProps& properties, std::span<std::int64_t> values) const noexcept;
};

// A predicate that is one string test of a node variable's property against a string literal
// (n.name CONTAINS 'son', STARTS WITH, ENDS WITH, =, <>), decided on the text as the record stores it: a
// String by the test, an absent key as Null (the node is dropped), anything else by the general evaluator.
struct TextTest {
    std::size_t slot = 0;
    InternId key = 0;
    StringOpKind op = StringOpKind::Contains;
    // Set for an equality (Eq) or inequality (Neq), which then stands in for `op`.
    std::optional<ComparisonKind> compare;
    std::string part;
    bool usable = false;

    // The verdict on the record of the node the test reads; nothing where the general evaluator decides.
    std::optional<bool> test_record(const CompactProps& properties) const noexcept;
    // The verdict on a plain stored text (not one that may stand for a temporal value).
    std::optional<bool> test_text(std::string_view text) const noexcept;
};

// The predicate's string test for the frame; unusable when it has another shape, when the key was never
// interned, or while the text tests are switched off.
TextTest text_test(const Expr& predicate, const GraphView& graph, const Frame& frame);

// Switches the in-place string tests of node filters on or off on the calling thread (on by default).
void set_filter_text_path(bool enabled) noexcept;
bool filter_text_path_enabled() noexcept;
// Nodes the string tests have decided on the calling thread so far.
std::uint64_t filter_text_path_rows() noexcept;

// The predicate's integer comparisons for the frame; empty when it has another shape, when a key was never
// interned, or while the integer comparisons are switched off.
IntegerConjunction integer_conjunction(const Expr& predicate, const GraphView& graph, const Frame& frame);

// Keeps, in order, the ids whose node passes the predicate with the node bound in `slot` of a row of the
// frame's width (all other cells Null), stopping once `max_kept` ids are kept. The first error of the
// predicate, in list order, fails the whole filter. The query deadline is checked every kDeadlineCheckRows
// nodes. On a view with a record table each record is read from it directly: the integer comparisons
// decide a node in place, and the predicate reads the record it is handed.
CypherResult<void> filter_node_ids(std::vector<NodeId>& ids, std::size_t slot, CompiledPredicate& predicate,
                                   const GraphView& graph, const Frame& frame,
                                   std::optional<std::size_t> max_kept = std::nullopt);

}  // namespace pelmanor
