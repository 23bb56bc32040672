/*
 * Loads the built-in film graph through a nested statement on the caller's graph view and reports
 * what that run added. Statement counters are read before and after the script, and their growth
 * becomes three fields of a single summary record, next to the elapsed time and some fixed fields.
 * That record is then turned into output rows through the call's output binding and input rows.
 * The order matters: the first snapshot has to precede the script and the second has to follow it.
 */
#include "extended/procedures/example_data.h"

#include <chrono>
#include <span>
#include <utility>

#include "cypher/exec/result_set.h"
#include "cypher/session/session.h"

namespace pelmanor {

namespace {

// The data set is made up, but shaped like the examples a public film database gives.
constexpr std::string_view kSource = "example movie database from themoviedb.org";
// Pins the text at 42 characters, without a terminator, so an edit to the wording stops the build
// until this number is changed with it.
static_assert(kSource.size() == 42);

// Gives the growth of one counter between two snapshots, in the signed type the integer values
// take. With 5 nodes created before the script and 174 after it, the result is 169, the script's
// 38 films plus 131 people. The arguments must be passed earlier snapshot first.
std::int64_t grown(const QueryStatistics& before, const QueryStatistics& after, StatCounter counter) {
    return static_cast<std::int64_t>(after.get(counter) - before.get(counter));
}

}  // namespace

// The script runs here, outside any loop over the input rows, so ten input rows still add one copy
// of the data. The work goes through call.graph, the view the calling statement itself uses.
CypherResult<std::vector<Row>> apoc_example_movies(const ProcedureInvocation& call) {
    const auto started = std::chrono::steady_clock::now();
    // Held as a value, so it keeps the totals from before the script while the running counters
    // move on. Without this baseline, nodes the calling statement had created earlier would be
    // reported as part of the data set.
    const QueryStatistics before = statistics_read();
    auto ran = run_nested_statement(call.graph, example_movies_script(), Bindings{});
    // Leaves before any record is built, so a failed run yields the script's own error and no
    // partial counts.
    if (!ran) return cypher_fail(std::move(ran.error()));
    const QueryStatistics after = statistics_read();
    // The steady clock never runs backwards, so a change of the system time cannot make this
    // negative. The cast drops fractions: a run of 0.9 ms is reported as 0.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Only the three counters and the time are measured; the other fields are the same on every
    // successful call. The file field is just a label, since the script is taken from memory and
    // no file is opened here.
    const ProcedureRecord record = {
        {"file", Value::string("movies.cypher")},
        {"source", Value::string(std::string(kSource))},
        {"format", Value::string("cypher")},
        {"nodes", Value::integer(grown(before, after, StatCounter::NodesCreated))},
        {"relationships", Value::integer(grown(before, after, StatCounter::RelationshipsCreated))},
        {"properties", Value::integer(grown(before, after, StatCounter::PropertiesSet))},
        {"time", Value::integer(static_cast<std::int64_t>(elapsed.count()))},
        {"rows", Value::integer(0)},
        {"batchSize", Value::integer(-1)},
        {"batches", Value::integer(0)},
        {"done", Value::boolean(true)},
        {"data", Value()},
    };
    // The span covers the one local record without copying it, so it is valid only while this
    // function runs; the rows have to be built before the return.
    return records_to_rows(std::span(&record, 1), OutputBinding::of(call), call.input_rows);
}

}  // namespace pelmanor
