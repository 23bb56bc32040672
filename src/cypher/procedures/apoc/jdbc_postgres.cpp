// The PostgreSQL source of apoc.load.jdbc over libpq: the URL checked against the options the loader
// accepts, one connection per call, the statement prepared, described (it must take no parameters) and run,
// and every value converted by its column's declared type. Failures are reported by kind only: neither the
// server's message nor the connection text (and so never a password) reaches the error.
#include <libpq-fe.h>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <pwd.h>

#include "core/util/utf8.h"
#include "cypher/exec/deadline.h"
#include "cypher/procedures/apoc/load_jdbc.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

CypherError client_error(std::string_view kind) {
    return CypherError::runtime(fmt::format("apoc.load.jdbc: {}", kind));
}

// The option keys a URL may set.
constexpr std::array<std::string_view, 19> kAcceptedKeys = {
    "user", "password", "dbname", "options", "application_name", "sslmode", "sslnegotiation", "host",
    "hostaddr", "port", "connect_timeout", "tcp_user_timeout", "keepalives", "keepalives_idle",
    "keepalives_interval", "keepalives_retries", "target_session_attrs", "channel_binding",
    "load_balance_hosts"};

bool accepted_key(std::string_view key) {
    for (std::string_view k : kAcceptedKeys)
        if (k == key) return true;
    return false;
}

// The words an option with a fixed set of values accepts.
bool accepted_value(std::string_view key, std::string_view value) {
    auto one_of = [&](std::initializer_list<std::string_view> words) {
        for (std::string_view w : words)
            if (w == value) return true;
        return false;
    };
    if (key == "sslmode") return one_of({"disable", "prefer", "require"});
    if (key == "sslnegotiation") return one_of({"postgres", "direct"});
    if (key == "target_session_attrs") return one_of({"any", "read-write", "read-only"});
    if (key == "channel_binding") return one_of({"disable", "prefer", "require"});
    if (key == "load_balance_hosts") return one_of({"disable", "random"});
    // Options without a fixed word list, such as host or port, pass here whatever their text.
    return true;
}

// Looks up the effective user of the process. A failed lookup, a missing entry or one too large
// for the buffer gives an empty string. The name lies in buf, so it is copied into the result
// before buf goes away.
std::string os_user_name() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &entry, buf, sizeof buf, &found) == 0 && found != nullptr) return found->pw_name;
    return {};
}

// The kind of failure libpq's connection message describes.
std::string_view connect_failure_kind(std::string_view message) {
    // The first match wins, so the general server markers come last: a SCRAM failure that also
    // carries "FATAL:" is reported as an authentication error, not as a db error.
    if (message.find("SSL") != std::string_view::npos) return "error performing TLS handshake";
    if (message.find("SCRAM") != std::string_view::npos ||
        message.find("authentication method") != std::string_view::npos ||
        message.find("channel binding") != std::string_view::npos)
        return "authentication error";
    if (message.find("FATAL:") != std::string_view::npos || message.find("ERROR:") != std::string_view::npos)
        return "db error";
    return "error connecting to server";
}

// The failure of a statement's result: the server's own error, or the connection failing under it.
std::string_view result_failure_kind(PGconn* conn, const PGresult* result) {
    // An SQLSTATE is present only when the server itself reported the error; failures that libpq
    // raises have none, and then the state of the connection decides. The result may be null.
    if (result != nullptr && PQresultErrorField(result, PG_DIAG_SQLSTATE) != nullptr) return "db error";
    if (PQstatus(conn) == CONNECTION_BAD) return "error communicating with the server";
    return "db error";
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Null marks a column whose type is not converted: each of its cells becomes null, and the load
// still succeeds.
enum class Kind : std::uint8_t { Null, Bool, Bytes, Integer, Float, Text };

// Types by their fixed catalogue numbers.
Kind kind_of_oid(Oid oid) {
    switch (oid) {
        case 16: return Kind::Bool;
        case 17: return Kind::Bytes;
        case 20: case 21: case 23: return Kind::Integer;
        case 700: case 701: return Kind::Float;
        case 19: case 25: case 705: case 1042: case 1043: return Kind::Text;
        default: return Kind::Null;
    }
}

// Types that extensions add have numbers of their own in every database: their names decide.
Kind kind_of_type_name(PGconn* conn, Oid oid) {
    // The number travels as the text parameter $1 and the server casts it to oid. A failed lookup
    // is not reported; it gives Kind::Null, so the column reads as nulls.
    const std::string number = std::to_string(oid);
    const char* values[1] = {number.c_str()};
    Result r(PQexecParams(conn, "SELECT typname FROM pg_catalog.pg_type WHERE oid = $1::oid", 1, nullptr,
                          values, nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return Kind::Null;
    const std::string_view name = PQgetvalue(r.get(), 0, 0);
    if (name == "citext" || name == "ltree" || name == "lquery" || name == "ltxtquery") return Kind::Text;
    return Kind::Null;
}

// Expects cells in PostgreSQL's text format, where true is "t". Text that does not parse gives
// null instead of failing the load.
Value convert(Kind kind, const char* text, int length) {
    const std::string_view cell(text, static_cast<std::size_t>(length));
    switch (kind) {
        case Kind::Bool: return Value::boolean(cell == "t");
        case Kind::Integer: {
            std::int64_t v = 0;
            const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
            // The whole cell must be consumed and fit 64 bits: "42" gives 42, while "4x" stops
            // early and gives null, as does a number out of range.
            if (ec != std::errc{} || end != cell.data() + cell.size()) return Value();
            return Value::integer(v);
        }
        case Kind::Float: {
            double v = 0;
            const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
            if (ec != std::errc{} || end != cell.data() + cell.size()) return Value();
            return Value::floating(v);
        }
        case Kind::Text:
            if (!is_valid_utf8(cell)) return Value();
            return Value::string(std::string(cell));
        case Kind::Bytes: {
            std::size_t size = 0;
            // Decodes the text form of the bytes, so \x4142 becomes the two bytes 0x41 and 0x42.
            // libpq allocates the buffer, which is copied into the value and then has to be
            // released with PQfreemem.
            unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
            if (raw == nullptr) return Value();
            Value out = Value::bytes(Value::Bytes(raw, raw + size));
            PQfreemem(raw);
            return out;
        }
        case Kind::Null: break;
    }
    return Value();
}

}  // namespace

// Returns one map per row, keyed by column name. A statement that returns no rows, such as a plain
// UPDATE, gives an empty list. Once the connection is open, each early return closes it through
// the Finish guard, and the Result owners free what libpq returned.
CypherResult<std::vector<Value>> load_postgres_rows(const std::string& url, std::string_view statement) {
    char* parse_error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(url.c_str(), &parse_error);
    if (parse_error != nullptr) PQfreemem(parse_error);
    if (parsed == nullptr) return cypher_fail(client_error("invalid connection string"));
    // Every setting comes from the URL: the environment's PG* variables, service files and password files
    // are shut out by giving each option the loader does not take from the URL its built-in default.
    std::vector<std::string> keys, values;
    // A bad option only clears valid instead of returning from the loop, so that the option array
    // is freed in one place on both outcomes.
    bool has_host = false, has_user = false, has_timeout = false, valid = true;
    for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
        const std::string_view key = o->keyword;
        // PQconninfoParse fills in val only for options the URL itself names; defaults and
        // environment variables are not applied yet. That is what lets this branch tell the
        // caller's settings from the rest.
        if (o->val != nullptr) {
            if (!accepted_key(key) || !accepted_value(key, o->val)) valid = false;
            // An empty host does not count: "host=" leaves has_host false, and the call is refused
            // below instead of falling back to a default server.
            if ((key == "host" || key == "hostaddr") && o->val[0] != '\0') has_host = true;
            has_user |= key == "user";
            has_timeout |= key == "connect_timeout";
            keys.emplace_back(key);
            values.emplace_back(o->val);
        } else if (key == "passfile") {
            keys.emplace_back(key);
            // This file reads as empty, so no stored password can be found in it.
            values.emplace_back("/dev/null");
        } else if (key == "gssencmode") {
            keys.emplace_back(key);
            values.emplace_back("disable");
        } else if (o->compiled != nullptr && o->envvar != nullptr) {
            keys.emplace_back(key);
            values.emplace_back(o->compiled);
        }
    }
    PQconninfoFree(parsed);
    if (!valid) return cypher_fail(client_error("invalid connection string"));
    if (!has_host) return cypher_fail(client_error("invalid configuration"));
    // Left to itself, libpq would look at PGUSER before the system's user name, so the name is
    // supplied here.
    if (!has_user) {
        keys.emplace_back("user");
        values.emplace_back(os_user_name());
    }
    if (!has_timeout) {
        keys.emplace_back("connect_timeout");
        // The unit is seconds. Without a limit, an unresponsive host could hold the query for as
        // long as the system keeps trying.
        values.emplace_back("10");
    }
    // The URL cannot set this option, because it is not among the accepted keys. It makes the
    // server send text as UTF-8, which convert checks for.
    keys.emplace_back("client_encoding");
    values.emplace_back("UTF8");
    // The pointers are taken only once both vectors are complete: a later emplace_back could move
    // the strings and leave the pointers dangling. The two arrays run in parallel and end in a
    // null, as libpq requires.
    std::vector<const char*> key_ptrs, value_ptrs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        key_ptrs.push_back(keys[i].c_str());
        value_ptrs.push_back(values[i].c_str());
    }
    key_ptrs.push_back(nullptr);
    value_ptrs.push_back(nullptr);

    // The final 0 turns off the expansion of dbname. Otherwise a database name that looks like a
    // connection string would be parsed as one and could bring in options that were not checked
    // above.
    PGconn* conn = PQconnectdbParams(key_ptrs.data(), value_ptrs.data(), 0);
    struct Finish {
        PGconn* conn;
        ~Finish() { PQfinish(conn); }
    } finish{conn};
    if (conn == nullptr) return cypher_fail(client_error("error connecting to server"));
    if (PQstatus(conn) != CONNECTION_OK)
        return cypher_fail(client_error(connect_failure_kind(PQerrorMessage(conn))));

    // PQprepare needs a terminated string, which a string_view does not promise.
    const std::string text(statement);
    // Preparing admits a single statement, so text with two commands separated by a semicolon
    // fails here before either runs.
    Result prepared(PQprepare(conn, "", text.c_str(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
        return cypher_fail(client_error(result_failure_kind(conn, prepared.get())));
    Result described(PQdescribePrepared(conn, ""));
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK)
        return cypher_fail(client_error(result_failure_kind(conn, described.get())));
    // Checked before execution, so a statement containing $1 is refused without having run.
    if (const int needed = PQnparams(described.get()); needed != 0)
        return cypher_fail(client_error(fmt::format("expected {} parameters but got 0", needed)));
    // The last argument asks for results in text format, the form convert reads.
    Result result(PQexecPrepared(conn, "", 0, nullptr, nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return cypher_fail(client_error(result_failure_kind(conn, result.get())));
    const int columns = PQnfields(result.get());
    std::vector<std::string> names;
    std::vector<Kind> kinds;
    for (int c = 0; c < columns; ++c) {
        names.push_back(lossy_utf8(PQfname(result.get(), c)));
        const Oid oid = PQftype(result.get(), c);
        Kind kind = kind_of_oid(oid);
        // The lookup sends its own query over this connection and replaces the unnamed statement,
        // so it has to come after PQexecPrepared. The rows are not affected, since result already
        // holds them all.
        if (kind == Kind::Null && oid >= 16384) kind = kind_of_type_name(conn, oid);
        kinds.push_back(kind);
    }
    const int count = PQntuples(result.get());
    std::vector<Value> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        Value::Map map;
        map.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            const auto i = static_cast<std::size_t>(c);
            // PQgetvalue returns an empty string for an SQL null, so without this test a null text
            // cell would become "".
            Value v = PQgetisnull(result.get(), r, c)
                          ? Value()
                          : convert(kinds[i], PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c));
            map.insert(names[i], std::move(v));
        }
        rows.push_back(Value::map(std::move(map)));
        // The rows are already in memory, so this check bounds the conversion and not the server's
        // work. Passing the deadline discards the rows converted so far.
        if ((r + 1) % static_cast<int>(kDeadlineCheckRows) == 0)
            if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
    }
    return rows;
}

}  // namespace pelmanor
