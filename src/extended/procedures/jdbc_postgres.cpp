// The PostgreSQL source of apoc.load.jdbc over libpq: the URL checked against the options the loader
// accepts, one connection per call, the statement prepared, described (it must take no parameters) and run,
// and every value converted by its column's declared type. Connecting and every wait on the server watch the
// statement's deadline and interruption; a statement ended that way is cancelled on the server too. Failures
// are reported by kind only: neither the server's message nor the connection text (and so never a password)
// reaches the error.
#include <libpq-fe.h>

#include <fmt/format.h>

#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/util/utf8.h"
#include "cypher/exec/deadline.h"
#include "cypher/text_case.h"
#include "extended/procedures/load_jdbc.h"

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

// An integer option's value: an optional sign and decimal digits that fit an int, with blanks around them
// allowed; nothing for any other text.
std::optional<int> integer_option(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
    int number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// The words an option with a fixed set of values accepts, and the integers an integer option accepts.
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
    if (key == "connect_timeout" || key == "tcp_user_timeout" || key == "keepalives" || key == "keepalives_idle" ||
        key == "keepalives_interval" || key == "keepalives_retries")
        return integer_option(value).has_value();
    if (key == "port") {
        // One port per host, separated by commas; an empty one takes the default.
        for (std::size_t at = 0; at <= value.size();) {
            const std::size_t comma = std::min(value.find(',', at), value.size());
            const std::string_view port = value.substr(at, comma - at);
            if (!port.empty()) {
                const auto number = integer_option(port);
                if (!number || *number < 1 || *number > 65535) return false;
            }
            at = comma + 1;
        }
        return true;
    }
    return true;
}

std::string os_user_name() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &entry, buf, sizeof buf, &found) == 0 && found != nullptr) return found->pw_name;
    return {};
}

// The kind of failure libpq's connection message describes.
std::string_view connect_failure_kind(std::string_view message) {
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
    if (result != nullptr && PQresultErrorField(result, PG_DIAG_SQLSTATE) != nullptr) return "db error";
    if (PQstatus(conn) == CONNECTION_BAD) return "error communicating with the server";
    return "db error";
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

enum class ColumnKind : std::uint8_t { Null, Bool, Bytes, Integer, Float, Text };

// Types by their fixed catalogue numbers.
ColumnKind kind_of_oid(Oid oid) {
    switch (oid) {
        case 16: return ColumnKind::Bool;
        case 17: return ColumnKind::Bytes;
        case 20:
        case 21:
        case 23: return ColumnKind::Integer;
        case 700:
        case 701: return ColumnKind::Float;
        case 19:
        case 25:
        case 705:
        case 1042:
        case 1043: return ColumnKind::Text;
        default: return ColumnKind::Null;
    }
}

Value convert(ColumnKind kind, const char* text, int length) {
    const std::string_view cell(text, static_cast<std::size_t>(length));
    switch (kind) {
        case ColumnKind::Bool: return Value::boolean(cell == "t");
        case ColumnKind::Integer: {
            std::int64_t v = 0;
            const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
            if (ec != std::errc{} || end != cell.data() + cell.size()) return Value();
            return Value::integer(v);
        }
        case ColumnKind::Float: {
            double v = 0;
            const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
            if (ec != std::errc{} || end != cell.data() + cell.size()) return Value();
            return Value::floating(v);
        }
        case ColumnKind::Text:
            if (!is_valid_utf8(cell)) return Value();
            return Value::string(std::string(cell));
        case ColumnKind::Bytes: {
            std::size_t size = 0;
            unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
            if (raw == nullptr) return Value();
            Value out = Value::bytes(Value::Bytes(raw, raw + size));
            PQfreemem(raw);
            return out;
        }
        case ColumnKind::Null: break;
    }
    return Value();
}

// A path that names no file (its parent is not a folder), for the files libpq would otherwise look for in the
// home folder of the user running the host program: password file, client certificate and key, root
// certificate and revocation lists.
constexpr const char* kNoFile = "/dev/null/none";

// libpq fills each option a connection leaves unset from a PG* environment variable, and through PGSERVICE
// from service files. Options with a neutral value are pinned per connection; a few have none (password,
// service, host address, required peer, GSS library, highest TLS version), so the PG* entries of the
// environment are hidden while libpq reads its settings, which happens only when a connection starts. The
// hiding swaps single pointers of the environment array in place, never adding or removing an entry (so the
// array is never reallocated), under a lock of its own, and puts every entry back before the lock is
// released: a thread reading the environment meanwhile sees a placeholder name, never a torn entry.
class HiddenLibpqEnvironment {
  public:
    HiddenLibpqEnvironment() : lock_(mutex()) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "PG", 2) != 0) continue;
            hidden_.push_back(*entry);
            *entry = placeholder();
        }
    }
    ~HiddenLibpqEnvironment() {
        // Found again by the placeholder, in order, in case the array moved meanwhile.
        std::size_t next = 0;
        for (char** entry = environ; entry != nullptr && *entry != nullptr && next < hidden_.size(); ++entry)
            if (*entry == placeholder()) *entry = hidden_[next++];
    }
    HiddenLibpqEnvironment(const HiddenLibpqEnvironment&) = delete;
    HiddenLibpqEnvironment& operator=(const HiddenLibpqEnvironment&) = delete;

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static char* placeholder() {
        static char text[] = "PELMANOR_HIDDEN_SETTING=";
        return text;
    }
    std::lock_guard<std::mutex> lock_;
    std::vector<char*> hidden_;
};

// How long one wait on the server's socket lasts before the statement's limits are checked again.
constexpr int kWaitSliceMs = 50;

using Clock = std::chrono::steady_clock;

// Waits until the connection's socket can be read (or written), checking the statement's deadline and
// interruption between short slices. False when `until` came first.
CypherResult<bool> wait_for_socket(PGconn* conn, bool for_write, std::optional<Clock::time_point> until) {
    for (;;) {
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        int slice = kWaitSliceMs;
        if (until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
            if (left <= 0) return false;
            slice = static_cast<int>(std::min<long long>(slice, left));
        }
        const int fd = PQsocket(conn);
        if (fd < 0) return cypher_fail(client_error("error communicating with the server"));
        pollfd watched{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&watched, 1, slice);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return cypher_fail(client_error("error communicating with the server"));
    }
}

// Asks the server to stop the connection's running statement. The request travels on a connection of its
// own, sent from a thread of its own so that a server that does not answer never holds the statement up (sent
// on this thread when no thread can be started).
void* send_cancel(void* request) {
    auto* cancel = static_cast<PGcancel*>(request);
    char message[256];
    PQcancel(cancel, message, sizeof message);
    PQfreeCancel(cancel);
    return nullptr;
}

void cancel_on_server(PGconn* conn) {
    PGcancel* cancel = PQgetCancel(conn);
    if (cancel == nullptr) return;
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_create(&thread, &attributes, send_cancel, cancel) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) send_cancel(cancel);
}

bool failed(const PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE;
}

// The statement sent last on the connection, carried to its end: its result (the first failure when there is
// one). When the statement's deadline or interruption ends the wait, the server is asked to cancel it.
CypherResult<Result> finish_on_server(PGconn* conn, bool sent) {
    if (!sent) return cypher_fail(client_error(result_failure_kind(conn, nullptr)));
    for (;;) {
        const int pending = PQflush(conn);
        if (pending == 0) break;
        if (pending < 0) return cypher_fail(client_error("error communicating with the server"));
        auto ready = wait_for_socket(conn, true, std::nullopt);
        if (!ready) {
            cancel_on_server(conn);
            return cypher_fail(std::move(ready.error()));
        }
    }
    Result kept;
    for (;;) {
        while (PQisBusy(conn) != 0) {
            auto ready = wait_for_socket(conn, false, std::nullopt);
            if (!ready) {
                cancel_on_server(conn);
                return cypher_fail(std::move(ready.error()));
            }
            if (PQconsumeInput(conn) == 0) return cypher_fail(client_error("error communicating with the server"));
        }
        Result next(PQgetResult(conn));
        if (next == nullptr) break;
        if (kept == nullptr || !failed(kept.get())) kept = std::move(next);
    }
    if (kept == nullptr) return cypher_fail(client_error(result_failure_kind(conn, nullptr)));
    return kept;
}

// The connection's time limit: libpq's rules for connect_timeout (none when 0 or less, at least two seconds),
// for each host the URL names.
std::optional<Clock::time_point> connect_deadline(std::string_view timeout, std::string_view hosts) {
    const std::optional<int> given = integer_option(timeout);
    if (!given || *given <= 0) return std::nullopt;
    const int seconds = std::max(*given, 2);
    const auto count = 1 + std::count(hosts.begin(), hosts.end(), ',');
    return Clock::now() + std::chrono::seconds(seconds) * count;
}

// Types that extensions add have numbers of their own in every database: their names decide.
CypherResult<ColumnKind> kind_of_type_name(PGconn* conn, Oid oid) {
    const std::string number = std::to_string(oid);
    const char* values[1] = {number.c_str()};
    const char* query = "SELECT typname FROM pg_catalog.pg_type WHERE oid = $1::oid";
    auto r = finish_on_server(conn, PQsendQueryParams(conn, query, 1, nullptr, values, nullptr, nullptr, 0) == 1);
    if (!r) return cypher_fail(std::move(r.error()));
    if (PQresultStatus(r->get()) != PGRES_TUPLES_OK || PQntuples(r->get()) != 1) return ColumnKind::Null;
    const std::string_view name = PQgetvalue(r->get(), 0, 0);
    if (name == "citext" || name == "ltree" || name == "lquery" || name == "ltxtquery")
        return ColumnKind::Text;
    return ColumnKind::Null;
}

}  // namespace

CypherResult<std::vector<Value>> load_postgres_rows(const std::string& url, std::string_view statement) {
    char* parse_error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(url.c_str(), &parse_error);
    if (parse_error != nullptr) PQfreemem(parse_error);
    if (parsed == nullptr) return cypher_fail(client_error("invalid connection string"));
    // Every setting comes from the URL. What it leaves out takes libpq's built-in default, never a PG*
    // environment variable, a service file, or a file in the host user's home folder.
    std::vector<std::string> keys, values;
    std::string user, hosts, timeout = "10";
    bool has_host = false, has_dbname = false, valid = true;
    for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
        const std::string_view key = o->keyword;
        if (o->val != nullptr) {
            if (!accepted_key(key) || !accepted_value(key, o->val)) valid = false;
            if ((key == "host" || key == "hostaddr") && o->val[0] != '\0') {
                has_host = true;
                hosts = o->val;
            }
            if (key == "user") user = o->val;
            if (key == "connect_timeout") timeout = o->val;
            has_dbname |= key == "dbname";
            if (key == "user" || key == "connect_timeout") continue;
            keys.emplace_back(key);
            values.emplace_back(o->val);
        } else if (key == "passfile" || key == "sslcert" || key == "sslkey" || key == "sslrootcert" ||
                   key == "sslcrl" || key == "sslcrldir") {
            keys.emplace_back(key);
            values.emplace_back(kNoFile);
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
    if (user.empty()) user = os_user_name();
    keys.emplace_back("user");
    values.emplace_back(user);
    if (!has_dbname) {
        keys.emplace_back("dbname");
        values.emplace_back(user);
    }
    keys.emplace_back("connect_timeout");
    values.emplace_back(timeout);
    keys.emplace_back("client_encoding");
    values.emplace_back("UTF8");
    std::vector<const char*> key_ptrs, value_ptrs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        key_ptrs.push_back(keys[i].c_str());
        value_ptrs.push_back(values[i].c_str());
    }
    key_ptrs.push_back(nullptr);
    value_ptrs.push_back(nullptr);

    // The connection is made step by step, so that the statement's deadline and interruption reach it.
    PGconn* conn = nullptr;
    {
        HiddenLibpqEnvironment hidden;
        conn = PQconnectStartParams(key_ptrs.data(), value_ptrs.data(), 0);
    }
    struct Finish {
        PGconn* conn;
        ~Finish() { PQfinish(conn); }
    } finish{conn};
    if (conn == nullptr) return cypher_fail(client_error("error connecting to server"));
    const std::optional<Clock::time_point> give_up = connect_deadline(timeout, hosts);
    for (PostgresPollingStatusType step = PGRES_POLLING_WRITING; step != PGRES_POLLING_OK;) {
        if (step == PGRES_POLLING_FAILED || PQstatus(conn) == CONNECTION_BAD)
            return cypher_fail(client_error(connect_failure_kind(PQerrorMessage(conn))));
        auto ready = wait_for_socket(conn, step == PGRES_POLLING_WRITING, give_up);
        if (!ready) return cypher_fail(std::move(ready.error()));
        if (!*ready) return cypher_fail(client_error("error connecting to server"));
        step = PQconnectPoll(conn);
    }
    if (PQsetnonblocking(conn, 1) != 0) return cypher_fail(client_error("error communicating with the server"));

    const std::string text(statement);
    auto prepared = finish_on_server(conn, PQsendPrepare(conn, "", text.c_str(), 0, nullptr) == 1);
    if (!prepared) return cypher_fail(std::move(prepared.error()));
    if (PQresultStatus(prepared->get()) != PGRES_COMMAND_OK)
        return cypher_fail(client_error(result_failure_kind(conn, prepared->get())));
    auto described = finish_on_server(conn, PQsendDescribePrepared(conn, "") == 1);
    if (!described) return cypher_fail(std::move(described.error()));
    if (PQresultStatus(described->get()) != PGRES_COMMAND_OK)
        return cypher_fail(client_error(result_failure_kind(conn, described->get())));
    if (const int needed = PQnparams(described->get()); needed != 0)
        return cypher_fail(client_error(fmt::format("expected {} parameters but got 0", needed)));
    auto ran = finish_on_server(conn, PQsendQueryPrepared(conn, "", 0, nullptr, nullptr, nullptr, 0) == 1);
    if (!ran) return cypher_fail(std::move(ran.error()));
    const Result result = std::move(*ran);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return cypher_fail(client_error(result_failure_kind(conn, result.get())));
    const int columns = PQnfields(result.get());
    std::vector<std::string> names;
    std::vector<ColumnKind> kinds;
    for (int c = 0; c < columns; ++c) {
        names.push_back(lossy_utf8(PQfname(result.get(), c)));
        const Oid oid = PQftype(result.get(), c);
        ColumnKind kind = kind_of_oid(oid);
        if (kind == ColumnKind::Null && oid >= 16384) {
            auto named = kind_of_type_name(conn, oid);
            if (!named) return cypher_fail(std::move(named.error()));
            kind = *named;
        }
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
            Value v = PQgetisnull(result.get(), r, c)
                          ? Value()
                          : convert(kinds[i], PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c));
            map.insert(names[i], std::move(v));
        }
        rows.push_back(Value::map(std::move(map)));
        if ((r + 1) % static_cast<int>(kDeadlineCheckRows) == 0)
            if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
    }
    return rows;
}

}  // namespace pelmanor
