/*
 * Exports a graph selection or a statement's rows as Arrow data, and turns Arrow files back into
 * rows. For an export, the last part of the call's name picks the data and a ".stream." part picks
 * between returning bytes and writing a file; both routes use one helper that finds the data and
 * then hands a writer to a callback owning the sink. For a load, each file is checked and stored
 * beside a copy of its input row, and a cursor over files, batches and rows keeps its place
 * between pulls. The non-streaming load drains that same stream.
 */
#include "extended/procedures/arrow_procedures.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "cypher/exec/deadline.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/session/session.h"
#include "cypher/text_case.h"
#include "extended/procedures/export_import.h"
#include "extended/procedures/local_files.h"
#include "interchange/export/arrow_export.h"

namespace pelmanor {

namespace {

// A value that is not a Map, a missing key and an entry that is not a List all give an empty list,
// so a graph argument with no "relationships" entry is accepted and contributes none.
std::vector<Value> list_member(const Value& map, std::string_view key) {
    if (!map.is(ValueKind::Map)) return {};
    const Value* v = map.as_map().find(key);
    return v != nullptr && v->is(ValueKind::List) ? v->as_list() : std::vector<Value>{};
}

// The export of one input row into the sink; nothing when a String argument the row needs is not one.
// The entities or the statement's rows are found before the first byte is written.
CypherResult<std::optional<ExportOutput>> arrow_output(const ProcedureInvocation& call, const Row& row,
                                                       std::string_view scope, std::size_t scope_arg,
                                                       const std::function<CypherResult<ExportOutput>(const ExportWriter&)>& run) {
    // This scope reads no argument, so it returns before `scope_arg` is used.
    if (scope == "all") {
        const ExportEntities entities = collect_all_ids(call.graph);
        return run([&](ExportSink& sink) { return export_arrow(call.graph, entities, sink); });
    }
    // The index is 0 for the stream form and 1 for the file form, where argument 0 is the target.
    auto arg = procedure_argument_value(call, scope_arg, row);
    if (!arg) return cypher_fail(std::move(arg.error()));
    if (scope == "graph") {
        const ExportEntities entities =
            entity_ids_from_values(list_member(*arg, "nodes"), list_member(*arg, "relationships"));
        return run([&](ExportSink& sink) { return export_arrow(call.graph, entities, sink); });
    }
    // Any scope other than "all" and "graph" is treated as a statement. The empty optional is a
    // success that means "no record for this row", which callers must tell apart from a failure.
    if (!arg->is(ValueKind::String)) return std::optional<ExportOutput>{};
    // A statement that fails returns before `run` is called, so the target is not touched.
    auto result = run_nested_statement(call.graph, arg->as_string(), {});
    if (!result) return cypher_fail(std::move(result.error()));
    // The writer holds `result` by reference, so `run` has to call it before returning and must
    // not keep it.
    return run([&](ExportSink& sink) { return export_arrow_rows(*result, sink); });
}

// The rows of apoc.load.arrow: one per row of every batch of every file, file after file in input row order.
// Each is a copy of its file's input row with each target of the column `value` holding the row's map (one
// boxed map shared by them) and any other target Null. No map is built when nothing reads it.
class ArrowLoadRows final : public ProcedureRowStream {
  public:
    explicit ArrowLoadRows(const OutputBinding& binding) {
        for (const auto& target : binding.targets()) {
            // Slots count from 0: a highest target slot of 6 needs rows at least 7 cells wide.
            least_width_ = std::max(least_width_, target.slot + 1);
            (target.column == "value" ? value_slots_ : other_slots_).push_back(target.slot);
        }
    }

    // Reads and checks the file; nothing is kept when it is damaged.
    std::expected<void, std::string> add_file(const Row& input, std::string bytes) {
        // The string is put on the heap before the check because the checked file points into its
        // characters. Growing `sources_` moves each Source, and a short string held by value would
        // take its characters to a new address.
        auto held = std::make_unique<std::string>(std::move(bytes));
        auto file = check_arrow_file(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(held->data()), held->size()));
        if (!file) return std::unexpected(std::move(file.error()));
        sources_.push_back(Source{Row(input), std::max(input.size(), least_width_), std::move(held), std::move(*file)});
        return {};
    }

    // Appends at most `max` rows, crossing batch and file borders when needed. The result tells
    // whether sources remain, not whether rows were added: when `max` runs out exactly on the last
    // row it is still true, and the following call adds nothing and returns false.
    bool next_rows(RowBlock& out, std::size_t max) override {
        while (max > 0 && source_ < sources_.size()) {
            const Source& source = sources_[source_];
            // Tested before a batch is fetched, so a file with no batches is stepped over and
            // `batch_` stays in range.
            if (batch_ == source.file.batches()) {
                ++source_;
                batch_ = 0;
                continue;
            }
            const ArrowBatchRows& batch = source.file.batch(batch_);
            // With 10 rows in the batch, `row_` at 7 and `max` 5, `end` is 10 and `max` drops to
            // 2, which the next batch may fill. An empty batch gives `end` equal to `row_` and is
            // passed at once.
            const std::size_t end = row_ + std::min(max, batch.rows() - row_);
            max -= end - row_;
            for (; row_ < end; ++row_) add_row(out, source, batch, row_);
            if (row_ == batch.rows()) {
                ++batch_;
                row_ = 0;
            }
        }
        return source_ < sources_.size();
    }

  private:
    // One checked file with the row it came from. `file` is declared after `bytes` and so is
    // destroyed first, while the characters it points into still exist.
    struct Source {
        Row input;
        std::size_t width;
        std::unique_ptr<std::string> bytes;  // on the heap: the checked batches point into it
        ArrowFileRows file;
    };

    void add_row(RowBlock& out, const Source& source, const ArrowBatchRows& batch, std::size_t r) const {
        std::vector<Slot>& cells = out.push_copy(source.input.slots()).cells();
        // Input rows may be narrower than the highest target slot; widening here makes the indexed
        // writes below valid.
        cells.resize(source.width);
        // Cleared explicitly, since the copied input row may already hold something in these
        // slots.
        for (std::size_t slot : other_slots_) cells[slot] = Slot();
        if (value_slots_.empty()) return;
        Slot map = value_to_slot(Value::map(batch.row(r)));
        // The copies are made first because the last step moves `map` away: three targets take two
        // copies and one move.
        for (std::size_t k = 1; k < value_slots_.size(); ++k) cells[value_slots_[k]] = map;
        cells[value_slots_.front()] = std::move(map);
    }

    std::vector<std::size_t> value_slots_;
    std::vector<std::size_t> other_slots_;
    std::size_t least_width_ = 0;
    std::vector<Source> sources_;
    // The next row to hand out.
    std::size_t source_ = 0;
    // Both positions are relative to the level above, so each goes back to 0 when that level
    // advances.
    std::size_t batch_ = 0;
    std::size_t row_ = 0;
};

}  // namespace

CypherResult<std::vector<Row>> apoc_export_arrow(const ProcedureInvocation& call) {
    const std::string lower = ascii_lower(call.name);
    const bool stream = lower.find(".stream.") != std::string::npos;
    // "apoc.export.arrow.stream.query" gives "query"; the name was lowercased first, so its case
    // does not matter.
    const std::string scope = lower.substr(lower.rfind('.') + 1);
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        const auto started = std::chrono::steady_clock::now();
        std::vector<ProcedureRecord> out;
        if (stream) {
            // Declared outside the callback because the sink lives only inside it. On a failed
            // write the bytes are dropped with the error.
            std::string bytes;
            auto output = arrow_output(call, row, scope, 0, [&](const ExportWriter& write) -> CypherResult<ExportOutput> {
                ExportSink sink;
                auto written = write(sink);
                bytes = sink.take();
                return written;
            });
            if (!output) return cypher_fail(std::move(output.error()));
            // The outer test catches a failure; this one catches a row skipped for an unusable
            // argument.
            if (!*output) return out;
            out.emplace_back();
            out.back().emplace_back("value", Value::bytes(Value::Bytes(bytes.begin(), bytes.end())));
            return out;
        }
        auto file = procedure_argument_value(call, 0, row);
        if (!file) return cypher_fail(std::move(file.error()));
        // Checked before the data is looked for, so a row without a String target runs no
        // statement.
        if (!file->is(ValueKind::String)) return out;
        auto output = arrow_output(call, row, scope, 1, [&](const ExportWriter& write) {
            return export_to_file(file->as_string(), write);
        });
        if (!output) return cypher_fail(std::move(output.error()));
        if (!*output) return out;
        out.push_back(export_summary_record({*file, "database", "arrow", std::move(**output), Value()}, started));
        return out;
    });
}

// A failure on any input row fails the whole call before a row is handed out. The contents of all
// the files stay in memory together for as long as the stream lives.
CypherResult<std::unique_ptr<ProcedureRowStream>> apoc_load_arrow_stream(const ProcedureInvocation& call) {
    auto rows = std::make_unique<ArrowLoadRows>(OutputBinding::of(call));
    for (const Row& input : call.input_rows) {
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        auto source = procedure_argument_value(call, 0, input);
        if (!source) return cypher_fail(std::move(source.error()));
        // A Null or other non-String argument adds no source, so that input row yields no output
        // rows.
        if (!source->is(ValueKind::String)) continue;
        const auto path = local_file_path(source->as_string());
        if (!path) return cypher_fail(CypherError::semantic("apoc.load.arrow: local files only"));
        auto bytes = read_local_file(*path);
        if (!bytes)
            return cypher_fail(CypherError::runtime(fmt::format(
                "cannot open '{}': {}", shown_local_path(source->as_string(), *path), bytes.error())));
        if (auto added = rows->add_file(input, std::move(*bytes)); !added)
            return cypher_fail(CypherError::runtime(fmt::format("arrow: {}", added.error())));
    }
    return std::unique_ptr<ProcedureRowStream>(std::move(rows));
}

CypherResult<std::vector<Row>> apoc_load_arrow(const ProcedureInvocation& call) {
    auto stream = apoc_load_arrow_stream(call);
    if (!stream) return cypher_fail(std::move(stream.error()));
    return drain_row_stream(**stream);
}

}  // namespace pelmanor
