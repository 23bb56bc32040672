/*
 * Runs a SQL query for each input row and joins its results to that row. The table name or query
 * text is first made into a statement, then the prefix of the URL picks the source that runs it,
 * and each map that comes back yields one output row. The redaction functions keep secrets out of
 * error texts: one rewrites the connection text itself, the other cleans a message that may quote
 * it, and both use the same key list and the same splitting of parameters.
 */
#include "extended/procedures/load_jdbc.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "cypher/csv/http_fetch.h"
#include "cypher/exec/deadline.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text/unicode_text.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

constexpr std::array<std::string_view, 9> kSecretKeys = {"password", "pass", "pwd", "token", "secret",
                                                         "key", "api_key", "apikey", "access_token"};

// The whole key must match, ASCII case aside: "PWD" counts, "keyword" does not.
bool secret_key(std::string_view key) {
    for (std::string_view secret : kSecretKeys)
        if (ascii_iequals(key, secret)) return true;
    return false;
}

// Calls visit with each "key=value" piece of a query text (split at '&') and whether it is the first.
template <class Visit>
void for_each_parameter(std::string_view rest, Visit&& visit) {
    // Empty pieces are visited too: "a=1&" gives "a=1" and then "", so a caller that puts '&'
    // before every piece but the first rebuilds the text exactly.
    for (bool first = true;; first = false) {
        const std::size_t amp = rest.find('&');
        visit(rest.substr(0, amp), first);
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
}

}  // namespace

std::string jdbc_statement(std::string_view statement_or_table) {
    const std::string head = ascii_lower(trim_text(statement_or_table, true, false, false).substr(0, 6));
    if (head == "select") return std::string(statement_or_table);
    std::string out = "SELECT * FROM ";
    std::size_t from = 0;
    // Each pass quotes one part: main.my"t becomes "main"."my""t". The dots stay outside the
    // quotes, so a schema and its table remain separate names.
    for (;;) {
        std::size_t dot = statement_or_table.find('.', from);
        const std::string_view part =
            statement_or_table.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        out += '"';
        for (char c : part) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
        if (dot == std::string_view::npos) break;
        out += '.';
        from = dot + 1;
    }
    return out;
}

std::string redact_connection_text(std::string_view text) {
    std::string url = redact_url_credentials(text);
    const std::size_t query = url.find('?');
    if (query == std::string::npos) return url;
    std::string out = url.substr(0, query + 1);
    for_each_parameter(std::string_view(url).substr(query + 1), [&](std::string_view pair, bool first) {
        if (!first) out += '&';
        const std::size_t eq = pair.find('=');
        // Only the value is masked: "?user=a&PWD=b" becomes "?user=a&PWD=***". A piece without '='
        // is copied as it stands.
        if (eq != std::string_view::npos && secret_key(pair.substr(0, eq))) {
            out += pair.substr(0, eq + 1);
            out += "***";
        } else {
            out += pair;
        }
    });
    return out;
}

std::string redact_connection_echo(std::string message, std::string_view text) {
    // The secrets to look for are taken from the text argument, so it must be the connection text
    // before redaction; a masked one would no longer hold them.
    message = scrub_secret(std::move(message), url_user_info(text));
    const std::size_t query = text.find('?');
    if (query == std::string_view::npos) return message;
    for_each_parameter(text.substr(query + 1), [&](std::string_view pair, bool) {
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && secret_key(pair.substr(0, eq)))
            message = scrub_secret(std::move(message), pair.substr(eq + 1));
    });
    return message;
}

CypherResult<std::vector<Value>> load_jdbc(std::string_view url, std::string_view statement) {
    if (url.starts_with("jdbc:sqlite:")) return load_sqlite_rows(std::string(url.substr(12)), statement);
    if (url.starts_with("sqlite:")) return load_sqlite_rows(std::string(url.substr(7)), statement);
    if (url.starts_with("jdbc:postgresql://"))
        return load_postgres_rows(fmt::format("postgresql://{}", url.substr(18)), statement);
    return cypher_fail(CypherError::semantic(
        fmt::format("apoc.load.jdbc: unsupported JDBC url `{}` \u2014 supported dialects: jdbc:sqlite:<path>, "
                    "jdbc:postgresql://<host>/<db>",
                    redact_connection_text(url))));
}

CypherResult<std::vector<Row>> apoc_load_jdbc(const ProcedureInvocation& call) {
    std::vector<Row> out;
    if (call.input_rows.empty()) return out;
    const std::optional<std::size_t> slot = yield_column_slot(call, "row");
    for (const Row& input : call.input_rows) {
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        auto url = procedure_argument_value(call, 0, input);
        if (!url) return cypher_fail(std::move(url.error()));
        // A row whose URL or statement is not a String, null included, yields no output row.
        if (!url->is(ValueKind::String)) continue;
        auto statement = procedure_argument_value(call, 1, input);
        if (!statement) return cypher_fail(std::move(statement.error()));
        if (!statement->is(ValueKind::String)) continue;
        // The query runs anew for every input row: 3 input rows and a 10-row result give 30 output
        // rows.
        auto maps = load_jdbc(url->as_string(), jdbc_statement(statement->as_string()));
        if (!maps) return cypher_fail(std::move(maps.error()));
        for (Value& map : *maps) {
            Row row = row_from_slots(input.slots());
            // Without a bound column the copies are still emitted, so the number of rows does not
            // depend on what is yielded.
            if (slot) {
                // The input row may be shorter than the slot requires: slot 4 on a row of 3 cells
                // grows it to 5 before the value is set.
                if (*slot >= row.size()) row.cells().resize(*slot + 1);
                row.set(*slot, value_to_slot(std::move(map)));
            }
            out.push_back(std::move(row));
        }
    }
    return out;
}

}  // namespace pelmanor
