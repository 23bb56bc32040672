/*
 * Runs a procedure CALL and hands out its rows, either pulled from an open stream or taken from a
 * buffer filled in one go. Both pull methods first go through ensure_started, which on the first
 * pull drains the whole input and picks one of the two sources. They share the stream state and
 * the buffer position, so single and batch pulls continue from the same place.
 */
#include "cypher/operators/call_procedure.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/catalog/libraries.h"
#include "cypher/catalog/registry.h"
#include "cypher/exec/drain.h"
#include "cypher/writes/checked_writes.h"

namespace pelmanor {

namespace {

// A table procedure registered on the calling thread: its stored rows, once per input row.
std::vector<Row> registered_rows(const ProcedureEntry& entry, const ProcedureInvocation& call) {
    std::vector<ProcedureRecord> records;
    records.reserve(entry.rows.size());
    for (const Bindings& stored : entry.rows) {
        ProcedureRecord record;
        for (const auto& [column, type] : entry.outputs) {
            auto it = stored.find(column);
            // A column the stored row lacks becomes Null, so each record has every declared output
            // in declared order.
            record.emplace_back(column, it == stored.end() ? Value() : it->second);
        }
        records.push_back(std::move(record));
    }
    return records_to_rows(records, OutputBinding::of(call), call.input_rows);
}

}  // namespace

CypherResult<void> CallProcedureOp::ensure_started(GraphView& graph, const Frame& frame) {
    // Either source being set means the procedure has started, which keeps later pulls from
    // running it again.
    if (buffer_ || stream_) return {};
    auto input = collect_plan_rows(*call_.input, graph, frame);
    if (!input) return cypher_fail(std::move(input.error()));
    const std::string_view name = call_.procedure;
    if (const ProcedureLibrary* library = find_procedure_library(name);
        library != nullptr && library->streams != nullptr && library->streams(name)) {
        const ProcedureInvocation invocation{name,   call_.arguments, call_.yields, call_.unyielded_columns,
                                             *input, graph,           frame};
        auto stream = library->open_stream(invocation);
        if (!stream) return cypher_fail(std::move(stream.error()));
        stream_ = std::move(*stream);
        return {};
    }
    // What the procedure wrote is checked against the constraints before its rows are handed on: a
    // violation fails the call, and with it the statement, which is undone.
    WriteCheckScope checks;
    auto rows = compute(*input, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    if (auto ok = checks.finish(graph); !ok) return ok;
    // Set even when there are no rows: an empty buffer still counts as started, and the pulls read
    // it without a further check.
    buffer_ = std::move(*rows);
    return {};
}

NextRow CallProcedureOp::next(GraphView& graph, const Frame& frame) {
    if (auto ok = ensure_started(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    if (stream_) {
        // A stream may answer no row and still have more, so it is asked until a row arrives or it
        // ends. A row that comes with the final answer is still returned, and the next pull then
        // gives none.
        RowBlock one;
        while (stream_more_ && one.empty()) stream_more_ = stream_->next_rows(one, 1);
        if (one.empty()) return std::optional<Row>{};
        return std::optional<Row>(std::move(one[0]));
    }
    if (position_ < buffer_->size()) return std::optional<Row>(std::move((*buffer_)[position_++]));
    return std::optional<Row>{};
}

// Returns whether another pull is needed. With 5 buffered rows and max 2, the pulls give 2, 2 and
// 1 rows and answer true, true, false.
CypherResult<bool> CallProcedureOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch,
                                               std::size_t max) {
    if (auto ok = ensure_started(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    if (stream_) {
        if (stream_more_) stream_more_ = stream_->next_rows(batch, max);
        return stream_more_;
    }
    // Capping max by the rows left, before adding, keeps the end within the buffer and the sum
    // from overflowing for a huge max.
    const std::size_t end = position_ + std::min(max, buffer_->size() - position_);
    for (; position_ < end; ++position_) batch.push(std::move((*buffer_)[position_]));
    return position_ < buffer_->size();
}

CypherResult<std::vector<Row>> CallProcedureOp::compute(std::vector<Row>& input, GraphView& graph,
                                                        const Frame& frame) {
    const std::string_view name = call_.procedure;
    const ProcedureInvocation invocation{name,  call_.arguments, call_.yields, call_.unyielded_columns,
                                         input, graph,          frame};

    // The library that owns the name runs it; a table procedure registered on the calling thread comes only
    // after every library.
    if (const ProcedureLibrary* library = find_procedure_library(name)) return library->run(invocation);
    // Reached only when no library claims the name, so a registered procedure cannot replace a
    // library one.
    if (auto entry = lookup_procedure(name)) return registered_rows(*entry, invocation);
    return cypher_fail(CypherError::semantic(fmt::format("ProcedureNotFound: procedure {} not found", name)));
}

}  // namespace pelmanor
