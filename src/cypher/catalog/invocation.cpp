#include "cypher/catalog/invocation.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <limits>

#include "core/util/thread_heap.h"

namespace pelmanor {

namespace {

constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();
// Fewer records than this are converted on the calling thread: handing them out costs more than it saves.
constexpr std::size_t kParallelMinimum = 4096;
// What the allocator adds to each block it hands out, for the estimate of the rows' memory.
constexpr std::size_t kAllocationOverhead = 16;
// Targets beyond this many per call are rare; their positions are then looked up without the fixed buffer.
constexpr std::size_t kInlineTargets = 16;

void store(Row& row, std::size_t slot, Value v) {
    if (slot >= row.size()) row.cells().resize(slot + 1);
    row.set(slot, value_to_slot(std::move(v)));
}

// The position of the first column of that name in the record, trying the expected position first (records
// of one call nearly always share their layout).
std::size_t column_position(const ProcedureRecord& record, std::string_view column, std::size_t expected) {
    if (expected < record.size() && record[expected].first == column) {
        // The expected position holds the name; an earlier column of the same name would still come first.
        for (std::size_t i = 0; i < expected; ++i)
            if (record[i].first == column) return i;
        return expected;
    }
    for (std::size_t i = 0; i < record.size(); ++i)
        if (record[i].first == column) return i;
    return kAbsent;
}

// Expected positions of the targets' columns, taken from a record of the call.
std::vector<std::size_t> expected_positions(const OutputBinding& binding, const ProcedureRecord* sample) {
    std::vector<std::size_t> out;
    out.reserve(binding.targets().size());
    for (const auto& target : binding.targets())
        out.push_back(sample == nullptr ? kAbsent : column_position(*sample, target.column, kAbsent));
    return out;
}

// The cells of one output row: a copy of the input row, widened to the highest target slot.
std::size_t row_width(const OutputBinding& binding, const Row& input) {
    std::size_t width = input.size();
    for (const auto& target : binding.targets()) width = std::max(width, target.slot + 1);
    return width;
}

Row copy_row(const Row& input, const ProcedureRecord& record, const OutputBinding& binding,
             std::span<const std::size_t> expected) {
    Row row = row_from_slots(input.slots());
    const auto targets = binding.targets();
    for (std::size_t t = 0; t < targets.size(); ++t) {
        const std::size_t at = column_position(record, targets[t].column, expected[t]);
        store(row, targets[t].slot, at == kAbsent ? Value() : record[at].second);
    }
    return row;
}

// An empty row made a copy of the input row, `width` cells wide.
void start_row(Row& row, const Row& input, std::size_t width) {
    std::vector<Slot>& cells = row.cells();
    cells = row_pool_take();
    cells.reserve(width);
    cells.assign(input.begin(), input.end());
    cells.resize(width);
}

// Fills the empty row in place: a copy of the input row, `width` cells wide, with each target's value moved
// out of the record, except for a column that a later target reads too, which is copied.
void fill_row(Row& row, const Row& input, std::size_t width, ProcedureRecord& record, const OutputBinding& binding,
              std::span<const std::size_t> expected) {
    start_row(row, input, width);
    const auto targets = binding.targets();
    std::size_t inline_positions[kInlineTargets];
    std::vector<std::size_t> spilled;
    std::size_t* positions = inline_positions;
    if (targets.size() > kInlineTargets) {
        spilled.resize(targets.size());
        positions = spilled.data();
    }
    for (std::size_t t = 0; t < targets.size(); ++t)
        positions[t] = column_position(record, targets[t].column, expected[t]);
    for (std::size_t t = 0; t < targets.size(); ++t) {
        const std::size_t at = positions[t];
        if (at == kAbsent) {
            store(row, targets[t].slot, Value());
            continue;
        }
        const bool read_again = std::find(positions + t + 1, positions + targets.size(), at) !=
                                positions + targets.size();
        store(row, targets[t].slot, read_again ? record[at].second : std::move(record[at].second));
    }
}

}  // namespace

OutputBinding OutputBinding::of(const ProcedureInvocation& call) {
    return of(call.yield_items, call.unyielded_columns, call.frame);
}

OutputBinding OutputBinding::of(std::span<const std::pair<std::string, std::string>> yield_items,
                                std::span<const std::string> unyielded_columns, const Frame& frame) {
    OutputBinding b;
    if (!yield_items.empty()) {
        for (const auto& [column, alias] : yield_items)
            if (auto slot = frame_slot_of(frame, alias)) b.targets_.push_back(Target{column, *slot});
        return b;
    }
    for (const std::string& column : unyielded_columns)
        if (auto slot = frame_slot_of(frame, column)) b.targets_.push_back(Target{column, *slot});
    return b;
}

bool OutputBinding::reads(std::string_view column) const noexcept {
    return std::any_of(targets_.begin(), targets_.end(), [&](const Target& t) { return t.column == column; });
}

void append_record_rows(const Row& input, std::span<const ProcedureRecord> records, const OutputBinding& binding,
                        std::vector<Row>& out) {
    const auto expected = expected_positions(binding, records.empty() ? nullptr : &records.front());
    out.reserve(out.size() + records.size());
    for (const ProcedureRecord& record : records) out.push_back(copy_row(input, record, binding, expected));
}

namespace {

// Appends n rows to `out`, each `width` cells wide, filled by fill(i, row) for i in [0, n), on the calling
// thread or, with `parallel`, on the shared worker pool (split recursively, a few pieces per worker), each
// piece filling its own range of the output. Either way row i is the output's row base + i.
template <typename Fill>
void fill_rows(std::vector<Row>& out, std::size_t n, std::size_t width, bool parallel, const Fill& fill) {
    const std::size_t base = out.size();
    const auto workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    if (!parallel || n < kParallelMinimum || workers == 1) {
        out.resize(base + n);
        for (std::size_t i = 0; i < n; ++i) fill(i, out[base + i]);
        return;
    }
    // About eight pieces per worker; the partitioner halves ranges until they reach that size.
    const std::size_t grain = std::max<std::size_t>(1, n / (workers * 8));
    const tbb::blocked_range<std::size_t> all(0, n, grain);
    // The row handles of a large call go to fresh memory: its pages are mapped on the workers, each a part,
    // so that the one-thread resize below only writes them instead of faulting them in one by one.
    out.reserve(base + n);
    auto* handles = reinterpret_cast<std::byte*>(out.data() + base);
    tbb::parallel_for(
        all,
        [&](const tbb::blocked_range<std::size_t>& r) {
            populate_pages(handles + r.begin() * sizeof(Row), (r.end() - r.begin()) * sizeof(Row));
        },
        tbb::simple_partitioner());
    out.resize(base + n);
    // Each worker first grows its heap to hold a quarter more than its even share of the rows' cells, so that
    // a first large call does not grow the workers' heaps a few pages at a time under one process-wide lock.
    const std::size_t share = (n / workers + n / (workers * 4)) * (width * sizeof(Slot) + kAllocationOverhead);
    tbb::parallel_for(
        all,
        [&](const tbb::blocked_range<std::size_t>& r) {
            prepare_thread_heap(share);
            for (std::size_t i = r.begin(); i < r.end(); ++i) fill(i, out[base + i]);
        },
        tbb::simple_partitioner());
}

}  // namespace

void append_record_rows(const Row& input, std::vector<ProcedureRecord>&& records, const OutputBinding& binding,
                        std::vector<Row>& out, bool parallel) {
    const auto expected = expected_positions(binding, records.empty() ? nullptr : &records.front());
    const std::size_t width = row_width(binding, input);
    fill_rows(out, records.size(), width, parallel, [&](std::size_t i, Row& row) {
        fill_row(row, input, width, records[i], binding, expected);
    });
}

void append_column_rows(const Row& input, ProcedureColumns&& records, const OutputBinding& binding,
                        std::vector<Row>& out, bool parallel) {
    // Per target, in writing order: the per-record values it takes (moved, unless a later target reads
    // the same column, then copied), or the one cell every row gets a copy of (a shared value, or Null
    // for a column no record has).
    struct Source {
        std::size_t slot = 0;
        std::vector<Value>* values = nullptr;
        bool copy = false;
        Slot cell;
    };
    const auto targets = binding.targets();
    std::vector<RecordColumn*> columns;
    for (const auto& target : targets) columns.push_back(records.find(target.column));
    std::vector<Source> sources(targets.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
        Source& source = sources[t];
        source.slot = targets[t].slot;
        RecordColumn* column = columns[t];
        if (column == nullptr) continue;
        if (column->shared) {
            source.cell = value_to_slot(*column->shared);
            continue;
        }
        source.values = &column->values;
        source.copy = std::find(columns.begin() + static_cast<std::ptrdiff_t>(t) + 1, columns.end(), column) !=
                      columns.end();
    }
    const std::size_t width = row_width(binding, input);
    fill_rows(out, records.records, width, parallel, [&](std::size_t i, Row& row) {
        start_row(row, input, width);
        for (Source& source : sources) {
            if (source.values == nullptr) {
                row.set(source.slot, source.cell);
            } else {
                Value& v = (*source.values)[i];
                row.set(source.slot, value_to_slot(source.copy ? Value(v) : std::move(v)));
            }
        }
    });
}

std::vector<Row> records_to_rows(std::span<const ProcedureRecord> records, const OutputBinding& binding,
                                 std::span<const Row> input_rows) {
    std::vector<Row> out;
    out.reserve(records.size() * input_rows.size());
    for (const Row& input : input_rows) append_record_rows(input, records, binding, out);
    return out;
}

}  // namespace pelmanor
