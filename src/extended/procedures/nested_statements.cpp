/*
 * Runs Cypher text handed over as procedure arguments and turns its result rows into the
 * procedure's own rows. For each input row, the procedures pick the text (given directly, chosen
 * by conditions, or cut from a script), read the params argument into bindings and run the text
 * against the caller's graph. Each result row then comes back as one Map in a column. An
 * evaluation or statement error is passed to the caller in place of the rows. The deadline changed
 * for a time-boxed run is state of the thread, so it has to be restored afterwards.
 */
#include "extended/procedures/nested_statements.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "cypher/exec/deadline.h"
#include "cypher/parser/lexer.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/session/session.h"
#include "cypher/temporal/decimal_text.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// One record per result row, the row's Map under the column.
std::vector<ProcedureRecord> records_of(const ResultSet& result, std::string_view column) {
    std::vector<ProcedureRecord> records;
    records.reserve(result.rows.size());
    for (std::size_t i = 0; i < result.rows.size(); ++i)
        records.push_back(ProcedureRecord{{std::string(column), result_row_map(result, i)}});
    return records;
}

// Runs the text with the params argument at `params_index` and gives one record per result row.
CypherResult<std::vector<ProcedureRecord>> run_text(const ProcedureInvocation& call, std::string_view text,
                                                     std::size_t params_index, const Row& row) {
    // The params are evaluated before the statement starts, so an error in them means nothing has
    // run.
    auto params = params_argument(call, params_index, row);
    if (!params) return cypher_fail(std::move(params.error()));
    auto result = run_nested_statement(call.graph, text, std::move(*params));
    if (!result) return cypher_fail(std::move(result.error()));
    return records_of(*result, "value");
}

// Far beyond any statement; keeps the clock arithmetic in range.
constexpr std::int64_t kLongestTimeboxMs = 1'000'000'000'000;

bool blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// Replaces the thread's deadline by the earlier of it and now + the limit, and puts the caller's back when
// the object goes, so a time box never outlives the one around it.
class TimeboxScope {
  public:
    // If the caller's deadline is 2 seconds away, a box of 5000 ms keeps the 2 seconds, while a
    // box of 1000 ms shortens them to 1. With no deadline in force, the box's own is installed.
    explicit TimeboxScope(std::int64_t milliseconds) : saved_(query_deadline()) {
        const auto own = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        install_query_deadline(saved_ && *saved_ < own ? *saved_ : own);
    }
    // The saved value is put back even when it is empty, which removes the box's deadline where
    // the caller had none.
    ~TimeboxScope() { install_query_deadline(saved_); }
    // A copy would put the saved deadline back a second time, possibly after another one had been
    // installed.
    TimeboxScope(const TimeboxScope&) = delete;
    TimeboxScope& operator=(const TimeboxScope&) = delete;

  private:
    QueryDeadline saved_;
};

}  // namespace

// Anything other than a Map, including an absent value or a Null, means no parameters and is not
// an error.
Bindings map_value_to_bindings(const std::optional<Value>& params) {
    Bindings out;
    if (!params || !params->is(ValueKind::Map)) return out;
    const Value::Map& map = params->as_map();
    out.reserve(map.size());
    for (const auto& [key, value] : map) out.insert_or_assign(key, value);
    return out;
}

// Leaving the argument out gives empty bindings, whereas an argument that is present but fails to
// evaluate returns its error.
CypherResult<Bindings> params_argument(const ProcedureInvocation& call, std::size_t index, const Row& row) {
    if (!call.args || index >= call.args->size()) return Bindings{};
    auto value = procedure_argument_value(call, index, row);
    if (!value) return cypher_fail(std::move(value.error()));
    return map_value_to_bindings(std::optional<Value>(std::move(*value)));
}

// The row index must be below the number of rows, as it is not checked. Every column gets an
// entry: a row shorter than the column list is filled up with default values instead of being read
// past its end.
Value result_row_map(const ResultSet& result, std::size_t row) {
    const std::vector<Value>& values = result.rows[row];
    std::vector<Value::Map::Entry> entries;
    entries.reserve(result.columns.size());
    for (std::size_t c = 0; c < result.columns.size(); ++c)
        entries.emplace_back(result.columns[c], c < values.size() ? values[c] : Value());
    return Value::map(Value::Map::from_entries(std::move(entries)));
}

// The script is cut at semicolon tokens, not at characters, so a semicolon inside a string literal
// stays in its statement. For "RETURN 1; ; RETURN ';'" the pieces are "RETURN 1" and "RETURN ';'".
// A script that cannot be tokenized gives the error and no pieces.
CypherResult<std::vector<std::string>> split_statements(std::string_view script) {
    auto tokens = tokenize(script);
    if (!tokens) return cypher_fail(std::move(tokens.error()));
    std::vector<std::string> pieces;
    std::uint64_t start = 0;
    bool has_token = false;
    for (const SpannedToken& t : *tokens) {
        const bool end = t.token.kind == TokenKind::Eof;
        if (end || t.token.kind == TokenKind::Semicolon) {
            // A stretch without tokens, such as between two semicolons or after the last one,
            // yields no piece. The end token closes the final statement, so a trailing semicolon
            // is optional.
            if (has_token) pieces.emplace_back(trim_unicode_space(script.substr(start, t.start - start)));
            start = t.end;
            has_token = false;
            if (end) break;
            continue;
        }
        has_token = true;
    }
    return pieces;
}

CypherResult<std::vector<Row>> apoc_cypher_run(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto statement = procedure_argument_value(call, 0, row);
        if (!statement) return cypher_fail(std::move(statement.error()));
        // A statement that is not a String is an error here, unlike in apoc_cypher_run_many and
        // apoc_cypher_run_single, which give no rows for it.
        if (!statement->is(ValueKind::String))
            return cypher_fail(CypherError::type(
                fmt::format("statement must be a STRING, got {}", value_type_name(*statement))));
        return run_text(call, statement->as_string(), 1, row);
    });
}

CypherResult<std::vector<Row>> apoc_when(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto condition = procedure_argument_value(call, 0, row);
        if (!condition) return cypher_fail(std::move(condition.error()));
        // Only a true Bool holds; a Null or a value of another kind takes the else branch without
        // an error.
        const bool holds = condition->is(ValueKind::Bool) && condition->as_bool();
        Value statement = Value::string("");
        // Only the chosen branch's argument is evaluated, so an error in the other one does not
        // surface. When the condition does not hold and no else argument was given, the statement
        // stays empty and the row yields nothing.
        if (holds || (call.args && call.args->size() >= 3)) {
            auto chosen = procedure_argument_value(call, holds ? 1 : 2, row);
            if (!chosen) return cypher_fail(std::move(chosen.error()));
            statement = std::move(*chosen);
        }
        if (!statement.is(ValueKind::String))
            return cypher_fail(CypherError::type("apoc.when branch queries must be STRINGs"));
        // Returning here also leaves the params argument unevaluated.
        if (blank(statement.as_string())) return std::vector<ProcedureRecord>{};
        return run_text(call, statement.as_string(), 3, row);
    });
}

CypherResult<std::vector<Row>> apoc_case(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto conditionals = procedure_argument_value(call, 0, row);
        if (!conditionals) return cypher_fail(std::move(conditionals.error()));
        std::optional<std::string> statement;
        bool decided = false;
        if (conditionals->is(ValueKind::List)) {
            const auto& list = conditionals->as_list();
            // The list is read as condition and statement in turn. For [false, "A", true, "B",
            // true, "C"] index 0 is passed over, index 2 decides for "B", and the loop ends before
            // "C" is looked at.
            for (std::size_t i = 0; i < list.size() && !decided; i += 2) {
                if (!list[i].is(ValueKind::Bool) || !list[i].as_bool()) continue;
                decided = true;
                // The bounds check covers a list of odd length, whose last condition has no
                // statement after it. In that case, or when the next item is not a String, the
                // statement stays unset and the else argument below is consulted.
                if (i + 1 < list.size() && list[i + 1].is(ValueKind::String))
                    statement = std::string(list[i + 1].as_string());
            }
        }
        // The else argument is evaluated only when the list supplied no statement, so its errors
        // are not seen otherwise.
        if (!statement && call.args && call.args->size() >= 2) {
            auto otherwise = procedure_argument_value(call, 1, row);
            if (!otherwise) return cypher_fail(std::move(otherwise.error()));
            if (otherwise->is(ValueKind::String)) statement = std::string(otherwise->as_string());
        }
        if (!statement || blank(*statement)) return std::vector<ProcedureRecord>{};
        return run_text(call, *statement, 2, row);
    });
}

CypherResult<std::vector<Row>> apoc_cypher_run_many(const ProcedureInvocation& call) {
    const bool read_only = ascii_lower(call.name).ends_with("readonly");
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto script = procedure_argument_value(call, 0, row);
        if (!script) return cypher_fail(std::move(script.error()));
        if (!script->is(ValueKind::String)) return records;
        auto params = params_argument(call, 1, row);
        if (!params) return cypher_fail(std::move(params.error()));
        // Splitting tokenizes the whole script, so a lexical error near its end is reported before
        // the first statement runs.
        auto pieces = split_statements(script->as_string());
        if (!pieces) return cypher_fail(std::move(pieces.error()));

        // A read-only script is checked whole before any of it runs; nothing it runs can change the schema
        // the plans were made against.
        std::vector<PreparedNestedStatement> prepared;
        if (read_only) {
            prepared.reserve(pieces->size());
            for (std::size_t i = 0; i < pieces->size(); ++i) {
                auto statement = prepare_nested_statement(call.graph, (*pieces)[i]);
                if (!statement) return cypher_fail(std::move(statement.error()));
                // The message numbers statements from 1, counting only the pieces kept by the
                // split: in "RETURN 1;; CREATE ()" the CREATE is statement 2.
                if (statement->may_write())
                    return cypher_fail(CypherError::semantic(
                        fmt::format("apoc.cypher.runManyReadOnly: statement {} is not read-only", i + 1)));
                prepared.push_back(std::move(*statement));
            }
        }
        // The counter sits outside the loop over statements, so numbering runs on across them: a
        // statement with two rows followed by one with a single row gives 0, 1 and 2. It starts
        // again at 0 for the next input row.
        std::int64_t counter = 0;
        for (std::size_t i = 0; i < pieces->size(); ++i) {
            // The prepared list is filled only in read-only mode, with one entry per piece in the
            // same order, so the index fits both. The params are not moved here, as every later
            // statement needs them too.
            auto result = read_only ? prepared[i].run(call.graph, *params)
                                    : run_nested_statement(call.graph, (*pieces)[i], *params);
            // The first failing statement ends the loop, and the records gathered from earlier
            // ones are not returned.
            if (!result) return cypher_fail(std::move(result.error()));
            for (std::size_t r = 0; r < result->rows.size(); ++r)
                records.push_back(ProcedureRecord{{"row", Value::integer(counter++)},
                                                  {"result", result_row_map(*result, r)}});
        }
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_cypher_run_single(const ProcedureInvocation& call) {
    const bool timeboxed = ascii_lower(call.name).ends_with("runtimeboxed");
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto statement = procedure_argument_value(call, 0, row);
        if (!statement) return cypher_fail(std::move(statement.error()));
        if (!statement->is(ValueKind::String)) return std::vector<ProcedureRecord>{};
        auto params = params_argument(call, 1, row);
        if (!params) return cypher_fail(std::move(params.error()));
        std::optional<std::int64_t> limit;
        if (timeboxed && call.args->size() >= 3) {
            auto given = procedure_argument_value(call, 2, row);
            if (!given) return cypher_fail(std::move(given.error()));
            // A limit of 0 or -5 becomes 1 ms, and one above the longest is cut to it. A limit
            // that is not an Integer leaves the run without a box of its own.
            if (given->is(ValueKind::Integer))
                limit = std::clamp<std::int64_t>(given->as_int(), 1, kLongestTimeboxMs);
        }
        // The box is opened after all the arguments have been evaluated, so its time covers the
        // statement alone. The optional stays empty without a limit, and the thread's deadline is
        // then untouched.
        std::optional<TimeboxScope> timebox;
        if (limit) timebox.emplace(*limit);
        auto result = run_nested_statement(call.graph, statement->as_string(), std::move(*params));
        // The caller's deadline is back in force before the result is checked or turned into
        // records, on failure as well as on success.
        timebox.reset();
        if (!result) return cypher_fail(std::move(result.error()));
        return records_of(*result, "value");
    });
}

}  // namespace pelmanor
