/*
 * Answers a help search from two fixed lists of namespace patterns, without looking at what is
 * registered. For each input row apoc_help evaluates the search, lower-cases it and runs it over
 * both lists, and entry_record turns each match into a record. The two accessors hand out the same
 * lists, so they agree with what an empty search returns.
 */
#include "extended/procedures/help_catalogue.h"

#include <array>
#include <string>
#include <utility>

#include "cypher/procedures/procedure_frame.h"
#include "cypher/text/unicode_text.h"

namespace pelmanor {

namespace {

// The size is written out and has to follow the list: too many entries fail to compile, while too
// few leave empty patterns at the end, which an empty search would return as rows without a name.
constexpr std::array<std::string_view, 24> kFunctionPatterns = {
    "apoc.coll.*",  "apoc.text.*",   "apoc.map.*",      "apoc.convert.*", "apoc.date.*",    "apoc.number.*",
    "apoc.util.*",  "apoc.math.*",   "apoc.agg.*",      "apoc.node.*",    "apoc.nodes.*",   "apoc.rel.*",
    "apoc.path.*",  "apoc.meta.*",   "apoc.schema.*",   "apoc.temporal.*", "apoc.hashing.*", "apoc.scoring.*",
    "apoc.any.*",   "apoc.bitwise.*", "apoc.json.*",    "apoc.diff.*",    "apoc.data.*",    "apoc.create.*",
};

constexpr std::array<std::string_view, 23> kProcedurePatterns = {
    "apoc.create.*", "apoc.merge.*",  "apoc.refactor.*", "apoc.cypher.*",    "apoc.periodic.*", "apoc.path.*",
    "apoc.meta.*",   "apoc.graph.*",  "apoc.nodes.*",    "apoc.neighbors.*", "apoc.atomic.*",   "apoc.search.*",
    "apoc.lock.*",   "apoc.schema.*", "apoc.coll.*",     "apoc.load.json*",  "apoc.util.*",     "apoc.when",
    "apoc.case",     "apoc.help",     "apoc.stats.degrees", "apoc.math.regr", "apoc.algo.*",
};

constexpr std::string_view kCatalogueText = "Pelmanor extended procedure library";

// Only type and name differ between entries; the six other columns are constants.
ProcedureRecord entry_record(const char* type, std::string_view pattern) {
    return {{"type", Value::string(type)},
            {"name", Value::string(std::string(pattern))},
            {"text", Value::string(std::string(kCatalogueText))},
            {"signature", Value::string("")},
            {"roles", Value::list({})},
            {"writes", Value::boolean(false)},
            {"core", Value::boolean(true)},
            {"isDeprecated", Value::boolean(false)}};
}

}  // namespace

// The spans point into constant arrays with static storage, so they stay valid for the whole run.
std::span<const std::string_view> help_function_patterns() { return kFunctionPatterns; }
std::span<const std::string_view> help_procedure_patterns() { return kProcedurePatterns; }

CypherResult<std::vector<Row>> apoc_help(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto search = procedure_argument_value(call, 0, row);
        if (!search) return cypher_fail(std::move(search.error()));
        // The search is a plain substring, and "*" is no wildcard. "COLL" becomes "coll" and finds
        // "apoc.coll.*" once in each list, giving two records; "apoc.coll.max" finds nothing, as
        // no pattern contains it.
        const std::string text = search->is(ValueKind::String) ? full_lower(search->as_string()) : std::string();
        std::vector<ProcedureRecord> records;
        const auto add_matches = [&](const char* type, std::span<const std::string_view> patterns) {
            for (std::string_view pattern : patterns)
                if (text.empty() || full_lower(pattern).find(text) != std::string::npos)
                    records.push_back(entry_record(type, pattern));
        };
        add_matches("function", kFunctionPatterns);
        add_matches("procedure", kProcedurePatterns);
        return records;
    });
}

}  // namespace pelmanor
