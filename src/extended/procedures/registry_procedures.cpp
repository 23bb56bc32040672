/*
 * Serves the procedures that read and change the process's trigger, job and static-value
 * registries, and adds two that stand apart: deleting the graph's contents and turning log lines
 * into rows. A typical body takes its String arguments first, gives no records when one is of
 * another kind, then calls the registry and turns the answer into records. Calls that change a
 * registry run inside one registry frame, so an error in a later row also takes back what earlier
 * rows did. Values bound for a registry are detached from the graph before they are stored. A
 * submitted job runs its statement inside the call itself, on the same thread, with a depth count
 * to stop endless nesting.
 */
#include "extended/procedures/registry_procedures.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/util/registry_journal.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/result_set.h"
#include "cypher/parser/parser.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/session/session.h"
#include "cypher/text_case.h"
#include "cypher/triggers/job_registry.h"
#include "cypher/triggers/log_ring.h"
#include "cypher/triggers/trigger_registry.h"
#include "cypher/value/materialize.h"
#include "cypher/value/static_store.h"
#include "cypher/writes/checked_writes.h"
#include "extended/procedures/local_files.h"

namespace pelmanor {

namespace {

using Records = std::vector<ProcedureRecord>;

// Statements a job runs may submit jobs themselves; each such run nests inside the one before.
constexpr int kMaxJobDepth = 64;
// Counts the job statements now running on this thread. It can be per thread because
// apoc_periodic_submit runs the nested statement in its own call, so the whole chain of nested
// jobs shares one stack.
thread_local int job_depth = 0;

// Log files with at least this many lines have their rows built on the worker pool.
constexpr std::size_t kParallelLines = 65536;

// The newer trigger names take a database name first.
bool takes_database_first(std::string_view name) {
    // The dot is part of the suffix and case is ignored: apoc.trigger.install matches,
    // apoc.trigger.add does not. Callers use the answer as an index shift of 1 or 0 for the
    // arguments that follow.
    for (std::string_view suffix : {".install", ".drop", ".stop", ".start"})
        if (name.size() >= suffix.size() && ascii_iequals(name.substr(name.size() - suffix.size()), suffix))
            return true;
    return false;
}

// Callers pass the word with its leading dot, so the whole last part of the name has to match. The
// size test comes first because substr with a start past the end would throw.
bool ends_with_word(std::string_view name, std::string_view word) {
    return name.size() >= word.size() && ascii_iequals(name.substr(name.size() - word.size()), word);
}

// Takes copies, so the record stays valid after the trigger is moved into the registry or dropped.
ProcedureRecord trigger_record(const Trigger& t) {
    return {{"name", Value::string(t.name)},         {"query", Value::string(t.query)},
            {"selector", Value::map(t.selector)},    {"params", Value::map(t.params)},
            {"installed", Value::boolean(true)},     {"paused", Value::boolean(t.paused)}};
}

Records trigger_records(const std::vector<Trigger>& triggers) {
    Records records;
    records.reserve(triggers.size());
    for (const Trigger& t : triggers) records.push_back(trigger_record(t));
    return records;
}

// done() and cancelled() are asked at the moment the record is built, so a caller that changes the
// job has to do that first.
ProcedureRecord job_record(const ScheduledJob& job) {
    return {{"name", Value::string(job.name)},
            {"delay", Value::integer(job.delay)},
            {"rate", Value::integer(job.rate)},
            {"done", Value::boolean(job.done())},
            {"cancelled", Value::boolean(job.cancelled())}};
}

// Every input row with every record.
std::vector<Row> rows_for_every_input(const ProcedureInvocation& call, const Records& records) {
    return records_to_rows(records, OutputBinding::of(call), call.input_rows);
}

// The String argument at the index; nothing (and no error) for any other kind.
CypherResult<std::optional<std::string>> string_argument(const ProcedureInvocation& call, std::size_t index,
                                                         const Row& row) {
    // There are three outcomes, and callers need two tests in this order: a failed result is an
    // error to pass on, an empty optional means the argument was not a String, and otherwise the
    // text is there. Reading the optional before the first test would read a result that holds an
    // error.
    auto v = procedure_argument_value(call, index, row);
    if (!v) return cypher_fail(std::move(v.error()));
    if (!v->is(ValueKind::String)) return std::optional<std::string>();
    return std::optional<std::string>(v->as_string());
}

// run_procedure_per_row for a call that changes a registry. A failed call changes no registry: the
// registries record each change in the thread's journal, and the call's frame takes back what it changed
// (with what the statements it ran changed) when it fails; a call that succeeds leaves its changes to the
// statement around it, which may still fail.
CypherResult<std::vector<Row>> change_registry_per_row(const ProcedureInvocation& call, ProcedureBody body) {
    // The frame goes around the whole run and not around one row: if the third input row fails,
    // the changes of the first two are taken back as well.
    return with_registry_frame([&] { return run_procedure_per_row(call, body); });
}

}  // namespace

CypherResult<std::vector<Row>> apoc_trigger_add(const ProcedureInvocation& call) {
    // Shift for the database argument. With k = 0 name, query, selector and config are arguments 0
    // to 3; with k = 1 they are 1 to 4, and argument 0 is left unread.
    const std::size_t k = takes_database_first(call.name) ? 1 : 0;
    return change_registry_per_row(call, [&](const Row& row) -> CypherResult<Records> {
        auto name = string_argument(call, k, row);
        if (!name) return cypher_fail(std::move(name.error()));
        if (!*name) return Records{};
        auto query = string_argument(call, k + 1, row);
        if (!query) return cypher_fail(std::move(query.error()));
        if (!*query) return Records{};

        // Starts unpaused with empty maps; these stay empty when the optional arguments below are
        // absent or not maps. The name and query are moved out here, so later steps must read them
        // from the trigger.
        Trigger trigger{std::move(**name), std::move(**query), {}, {}, false};
        // The registry outlives the statement and serves every database: nodes and relationships in the
        // maps are kept as values, never as references into this database.
        if (auto selector = optional_argument_value(call.args, call.frame, k + 2, row, call.graph);
            selector && selector->is(ValueKind::Map))
            trigger.selector = detach_value(*selector, call.graph).as_map();
        // Only the params entry of the config is used, and only when it is a map; other keys are
        // ignored without an error.
        if (auto config = optional_argument_value(call.args, call.frame, k + 3, row, call.graph);
            config && config->is(ValueKind::Map)) {
            if (const Value* params = config->as_map().find("params"); params && params->is(ValueKind::Map))
                trigger.params = detach_value(*params, call.graph).as_map();
        }
        // Parsed only to reject a bad statement before it reaches the registry. The parse result
        // is dropped and the trigger keeps the text.
        if (auto parsed = parse_query(trigger.query); !parsed) return cypher_fail(std::move(parsed.error()));

        // The record has to be built before the next line moves the trigger away.
        Records records{trigger_record(trigger)};
        trigger_registry().upsert(std::move(trigger));
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_trigger_remove(const ProcedureInvocation& call) {
    const std::size_t k = takes_database_first(call.name) ? 1 : 0;
    return change_registry_per_row(call, [&](const Row& row) -> CypherResult<Records> {
        auto name = string_argument(call, k, row);
        if (!name) return cypher_fail(std::move(name.error()));
        if (!*name) return Records{};
        // The registry hands back the trigger it removed, which supplies the output record. An
        // unknown name gives no record and is not an error.
        auto removed = trigger_registry().remove(**name);
        if (!removed) return Records{};
        return Records{trigger_record(*removed)};
    });
}

CypherResult<std::vector<Row>> apoc_trigger_remove_all(const ProcedureInvocation& call) {
    // Runs once per call, not once per row: with a body per row the first row would take all the
    // triggers and the later rows would find none. Here every input row is paired with the same
    // full list.
    return with_registry_frame([&]() -> CypherResult<std::vector<Row>> {
        return rows_for_every_input(call, trigger_records(trigger_registry().take_all()));
    });
}

CypherResult<std::vector<Row>> apoc_trigger_list(const ProcedureInvocation& call) {
    // One snapshot serves all input rows, so they show the same triggers; with no input rows it is
    // not taken at all.
    if (call.input_rows.empty()) return std::vector<Row>{};
    return rows_for_every_input(call, trigger_records(trigger_registry().snapshot()));
}

CypherResult<std::vector<Row>> apoc_trigger_set_paused(const ProcedureInvocation& call) {
    const std::size_t k = takes_database_first(call.name) ? 1 : 0;
    // Any other name this is called under, such as .resume or .start, means false and so unpauses
    // the trigger.
    const bool pause = ends_with_word(call.name, ".pause") || ends_with_word(call.name, ".stop");
    return change_registry_per_row(call, [&](const Row& row) -> CypherResult<Records> {
        auto name = string_argument(call, k, row);
        if (!name) return cypher_fail(std::move(name.error()));
        if (!*name) return Records{};
        auto changed = trigger_registry().set_paused(**name, pause);
        if (!changed) return Records{};
        return Records{trigger_record(*changed)};
    });
}

CypherResult<std::vector<Row>> apoc_periodic_submit(const ProcedureInvocation& call) {
    // For a plain submit both flags are false, the third argument is not read, and delay and rate
    // stay 0.
    const bool repeat = ends_with_word(call.name, ".repeat");
    const bool countdown = ends_with_word(call.name, ".countdown");
    return change_registry_per_row(call, [&](const Row& row) -> CypherResult<Records> {
        auto name = string_argument(call, 0, row);
        if (!name) return cypher_fail(std::move(name.error()));
        if (!*name) return Records{};
        auto query = string_argument(call, 1, row);
        if (!query) return cypher_fail(std::move(query.error()));
        if (!*query) return Records{};
        // Checked before the job is registered, so a statement that does not parse leaves no trace
        // in the job registry.
        if (auto parsed = parse_query(**query); !parsed) return cypher_fail(std::move(parsed.error()));

        std::int64_t delay = 0;
        std::int64_t rate = 0;
        if (repeat || countdown) {
            auto third = procedure_argument_value(call, 2, row);
            if (!third) return cypher_fail(std::move(third.error()));
            // Anything but an Integer counts as 0. A repeat then gets at least 1 (0 gives rate 1,
            // 5 gives 5) and a countdown at least 0 (-5 gives delay 0). The numbers are only
            // recorded with the job; the statement below runs at once either way.
            const std::int64_t given = third->is(ValueKind::Integer) ? third->as_int() : 0;
            if (repeat) rate = given >= 1 ? given : 1;
            if (countdown) delay = given > 0 ? given : 0;
        }
        // Tested before registering, so a refused job replaces nothing. Depths 0 to 63 pass, which
        // allows 64 statements inside one another; the next one fails.
        if (job_depth >= kMaxJobDepth)
            return cypher_fail(CypherError::runtime(
                fmt::format("nested statements are too deep (limit {})", kMaxJobDepth)));

        // A job whose statement fails (or whose call fails later) was never done: it leaves the registry
        // and the job it replaced comes back.
        const JobRegistration registration = job_registry_register(std::move(**name), delay, rate);
        // Raised just around the nested run and lowered before the result is looked at, so the
        // failing return below also leaves the count balanced.
        ++job_depth;
        auto ran = run_nested_statement(call.graph, **query, Bindings{});
        --job_depth;
        if (!ran) return cypher_fail(std::move(ran.error()));
        // Must come before job_record, which reads the job's state as it is then.
        finish_job(registration.job);
        return Records{job_record(registration.job)};
    });
}

CypherResult<std::vector<Row>> apoc_periodic_list(const ProcedureInvocation& call) {
    // Cancelling changes the registry and needs the frame; listing only reads and goes without it.
    if (ends_with_word(call.name, ".cancel")) {
        return change_registry_per_row(call, [&](const Row& row) -> CypherResult<Records> {
            auto name = string_argument(call, 0, row);
            if (!name) return cypher_fail(std::move(name.error()));
            if (!*name) return Records{};
            auto cancelled = job_registry_cancel(**name);
            if (!cancelled) return Records{};
            return Records{job_record(*cancelled)};
        });
    }
    return run_procedure_per_row(call, [&](const Row&) -> CypherResult<Records> {
        Records records;
        // Taken anew for each input row, unlike the trigger list.
        for (const ScheduledJob& job : job_registry_snapshot()) records.push_back(job_record(job));
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_periodic_truncate(const ProcedureInvocation& call) {
    GraphView& graph = call.graph;
    // Relationships go before nodes, so each one is deleted and counted on its own instead of
    // disappearing with a node.
    for (const std::string& type : graph.edge_types()) {
        for (EdgeId id : graph.edges_with_type(type)) {
            // Charged before the delete, so a refused charge ends the call with this relationship
            // still in place.
            if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
            // Counted only when the delete reports that it removed something, which keeps the
            // statistics equal to the real changes.
            if (delete_edge_write(graph, id)) statistics_add(StatCounter::RelationshipsDeleted);
        }
    }
    for (NodeId id : graph.node_ids()) {
        if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
        if (delete_node_write(graph, id, true)) statistics_add(StatCounter::NodesDeleted);
    }
    return pass_input_rows(call);
}

CypherResult<std::vector<Row>> apoc_static_get_procedure(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<Records> {
        auto key = string_argument(call, 0, row);
        if (!key) return cypher_fail(std::move(key.error()));
        if (!*key) return Records{};
        // An unknown key still gives one record, holding a default Value; only a key that is not a
        // String gives none.
        return Records{{{"value", apoc_static_get(**key).value_or(Value())}}};
    });
}

CypherResult<std::vector<Row>> apoc_static_set(const ProcedureInvocation& call) {
    return change_registry_per_row(call, [&](const Row& row) -> CypherResult<Records> {
        auto key = string_argument(call, 0, row);
        if (!key) return cypher_fail(std::move(key.error()));
        if (!*key) return Records{};
        auto value = procedure_argument_value(call, 1, row);
        if (!value) return cypher_fail(std::move(value.error()));
        // Kept for every database of the process: as a value, never as a reference into this one.
        Value previous = static_store_set(**key, detach_value(*value, call.graph)).value_or(Value());
        // The record shows what the key held before, not the new value. If two rows set the same
        // key to 1 and then 2, the second record shows 1.
        return Records{{{"value", std::move(previous)}}};
    });
}

CypherResult<std::vector<Row>> apoc_static_list(const ProcedureInvocation& call) {
    // The prefix is optional: an argument that is absent or not a String is no error and leaves
    // the prefix as initialised.
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<Records> {
        std::string prefix;
        if (auto given = optional_argument_value(call.args, call.frame, 0, row, call.graph);
            given && given->is(ValueKind::String))
            prefix = given->as_string();
        Records records;
        for (auto& [key, value] : static_store_list(prefix))
            records.push_back({{"key", Value::string(std::move(key))}, {"value", std::move(value)}});
        return records;
    });
}

// For each input row, picks a source (a regular file, or else the in-memory log ring), drops the
// leading lines that last excludes, and writes one output row per remaining line straight into the
// result vector.
CypherResult<std::vector<Row>> apoc_log_stream(const ProcedureInvocation& call) {
    // Files run to millions of lines: rows are written straight from the lines, only the bound columns.
    enum class Column { LineNo, Line, Path, Other };
    // The column names are compared once per call and kept as an enum with the output slot, so the
    // loop over lines does no string comparison.
    struct Target {
        Column column;
        std::size_t slot;
    };
    std::vector<Target> targets;
    const OutputBinding binding = OutputBinding::of(call);
    for (const auto& t : binding.targets())
        targets.push_back({t.column == "lineNo" ? Column::LineNo
                           : t.column == "line" ? Column::Line
                           : t.column == "path" ? Column::Path
                                                : Column::Other,
                           t.slot});
    std::vector<Row> out;
    for (const Row& row : call.input_rows) {
        // Checked once per input row, before its source is read, not for each line.
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        auto source = string_argument(call, 0, row);
        if (!source) return cypher_fail(std::move(source.error()));
        if (!*source) continue;
        // No value means keep all lines, which differs from 0, meaning keep none. Negative numbers
        // are raised to 0.
        std::optional<std::int64_t> keep_last;
        if (auto config = optional_argument_value(call.args, call.frame, 1, row, call.graph);
            config && config->is(ValueKind::Map)) {
            if (const Value* last = config->as_map().find("last"); last && last->is(ValueKind::Integer))
                keep_last = std::max<std::int64_t>(last->as_int(), 0);
        }
        std::string_view path = **source;
        if (path.starts_with("file://")) path.remove_prefix(7);

        // text and ring own the characters that lines points into, so they are declared outside
        // the branches and must stay unchanged until the rows are filled.
        std::string text;
        std::vector<std::string> ring;
        std::vector<std::string_view> lines;
        // With an error code the file test does not throw: a path that cannot be examined counts
        // as not a regular file and leads to the log ring.
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(path), ec)) {
            auto read = read_local_text_file(path);
            if (!read) return cypher_fail(log_read_error(path, read.error()));
            text = std::move(*read);
            lines = split_lines(text);
        } else {
            ring = log_ring_snapshot();
            lines.assign(ring.begin(), ring.end());
        }
        // With 10 lines, last = 3 skips 7, last = 0 skips all 10, and last = 20 skips none. The
        // test also keeps the subtraction from wrapping below zero.
        const std::size_t skip = keep_last && static_cast<std::uint64_t>(*keep_last) < lines.size()
                                     ? lines.size() - static_cast<std::size_t>(*keep_last)
                                     : 0;
        // The result is grown once, before any filling. Each line then has its own row, at base
        // plus its position after the skip, so parallel chunks never write the same row or make
        // the vector reallocate.
        const std::size_t base = out.size();
        out.resize(base + (lines.size() - skip));
        auto fill = [&](std::size_t begin, std::size_t end) {
            // i counts from 0 in the whole source, and lineNo reports it unshifted: 10 lines with
            // last = 3 give the numbers 7, 8 and 9, stored at base, base + 1 and base + 2.
            for (std::size_t i = begin; i < end; ++i) {
                Row& emitted = out[base + (i - skip)];
                emitted = row_from_slots(row.slots());
                for (const Target& t : targets) {
                    // The input row may have fewer cells than the output slot needs, so it is
                    // widened before the value is set.
                    if (t.slot >= emitted.size()) emitted.cells().resize(t.slot + 1);
                    Value v;
                    // A column of another name still has its slot written, with a default Value.
                    switch (t.column) {
                        case Column::LineNo: v = Value::integer(static_cast<std::int64_t>(i)); break;
                        case Column::Line: v = Value::string(std::string(lines[i])); break;
                        case Column::Path: v = Value::string(**source); break;
                        case Column::Other: break;
                    }
                    emitted.set(t.slot, value_to_slot(std::move(v)));
                }
            }
        };
        // The lines left after the skip decide, not the file's length: a file of 100000 lines with
        // last = 10 is filled on this thread, while exactly 65536 remaining lines go to the pool.
        if (lines.size() - skip < kParallelLines) {
            fill(skip, lines.size());
        } else {
            // The grain of 16384 lines keeps the pool from cutting the work into pieces too small
            // to be worth scheduling. The call returns only when all pieces are done, so the views
            // and captured references stay valid throughout.
            tbb::parallel_for(tbb::blocked_range<std::size_t>(skip, lines.size(), kParallelLines / 4),
                              [&](const tbb::blocked_range<std::size_t>& r) { fill(r.begin(), r.end()); });
        }
    }
    return out;
}

}  // namespace pelmanor
