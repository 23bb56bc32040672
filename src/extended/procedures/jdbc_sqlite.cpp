// The SQLite source of apoc.load.jdbc: the file opened read-only in the process, one statement prepared,
// every row converted by the storage class of each value.
#include <sqlite3.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/storage/file_io.h"
#include "core/util/utf8.h"
#include "cypher/exec/deadline.h"
#include "extended/procedures/load_jdbc.h"

namespace pelmanor {

namespace {

CypherError sqlite_error(std::string_view message) {
    return CypherError::runtime(fmt::format("apoc.load.jdbc: {}", message));
}

// Asked by SQLite every few thousand steps of its machine: a statement past its deadline or interrupted is
// abandoned.
int on_progress(void*) { return query_stop_requested() || !check_query_deadline() ? 1 : 0; }

std::string text_of(const unsigned char* text, int size) {
    const std::string_view bytes(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return lossy_utf8(bytes);
}

Value column_value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: return Value::integer(sqlite3_column_int64(stmt, i));
        case SQLITE_FLOAT: return Value::floating(sqlite3_column_double(stmt, i));
        case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_column_text(stmt, i);
            return Value::string(text_of(text, sqlite3_column_bytes(stmt, i)));
        }
        case SQLITE_BLOB: {
            const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
            const int size = sqlite3_column_bytes(stmt, i);
            return Value::bytes(Value::Bytes(blob, blob + size));
        }
        default: return Value();
    }
}

// The text with each %XX escape of a URI replaced by its byte.
std::string percent_decoded(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The file a source names: the path, or the path of a file: URI (without its query, escapes decoded);
// none for an in-memory database.
std::optional<std::string> named_file(std::string_view source) {
    if (source.empty() || source == ":memory:") return std::nullopt;
    if (!source.starts_with("file:")) return std::string(source);
    source.remove_prefix(5);
    source = source.substr(0, source.find_first_of("?#"));
    if (source.starts_with("//")) {
        source.remove_prefix(2);
        const std::size_t slash = source.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        source.remove_prefix(slash);
    }
    if (source.empty() || source == ":memory:") return std::nullopt;
    return percent_decoded(source);
}

}  // namespace

CypherResult<std::vector<Value>> load_sqlite_rows(const std::string& path, std::string_view statement) {
    // SQLite would open the file that the part before a NUL names.
    if (path.find('\0') != std::string::npos)
        return cypher_fail(sqlite_error("unable to open database file: the path contains a NUL character"));
    // Only a regular file is read, as by every other file reader: the open of a FIFO would block for good
    // and a device would be read as a database. The link is followed, as SQLite follows it.
    if (const auto file = named_file(path)) {
        struct stat st {};
        if (::stat(file->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return cypher_fail(sqlite_error(fmt::format("unable to open database file: {} is {}, not a regular file",
                                                        path, file_kind(st.st_mode))));
    }
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
    if (sqlite3_libversion_number() >= 3037000) flags |= SQLITE_OPEN_EXRESCODE;
#endif
    const int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    struct Close {
        sqlite3*& db;
        ~Close() { sqlite3_close_v2(db); }
    } close{db};
    if (opened != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        return cypher_fail(
            sqlite_error(fmt::format("{}: {}", redact_connection_echo(message, path), redact_connection_text(path))));
    }
    if (sqlite3_libversion_number() < 3037000) sqlite3_extended_result_codes(db, 1);
    // Reading only: no writes (query_only), no schema tricks (defensive), no other files (no ATTACH), no
    // extension libraries.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    if (sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK)
        return cypher_fail(sqlite_error(sqlite3_errmsg(db)));
    sqlite3_busy_timeout(db, 5000);
    sqlite3_progress_handler(db, 10000, &on_progress, nullptr);

    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, statement.data(), static_cast<int>(statement.size()), 0, &stmt, nullptr) != SQLITE_OK)
        return cypher_fail(sqlite_error(sqlite3_errmsg(db)));
    struct Finalize {
        sqlite3_stmt* stmt;
        ~Finalize() { sqlite3_finalize(stmt); }
    } finalize{stmt};
    // Only blank text or a comment: nothing to run.
    if (stmt == nullptr) return std::vector<Value>{};
    const int columns = sqlite3_column_count(stmt);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        names.push_back(name == nullptr ? std::string() : lossy_utf8(name));
    }
    if (const int needed = sqlite3_bind_parameter_count(stmt); needed != 0)
        return cypher_fail(
            sqlite_error(fmt::format("Wrong number of parameters passed to query. Got 0, needed {}", needed)));
    std::vector<Value> rows;
    for (std::uint64_t n = 1;; ++n) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            if (rc == SQLITE_INTERRUPT) {
                if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
            }
            return cypher_fail(sqlite_error(sqlite3_errmsg(db)));
        }
        Value::Map map;
        map.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) map.insert(names[static_cast<std::size_t>(i)], column_value(stmt, i));
        rows.push_back(Value::map(std::move(map)));
        if (n % kDeadlineCheckRows == 0)
            if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
    }
    if (sqlite3_reset(stmt) != SQLITE_OK) return cypher_fail(sqlite_error(sqlite3_errmsg(db)));
    return rows;
}

}  // namespace pelmanor
