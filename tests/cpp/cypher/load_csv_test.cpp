// LOAD CSV end to end: local files in a temporary folder, file:// URLs, and HTTP(S) against a small
// server on 127.0.0.1 run by the test; plus the CSV reader on its own for its edge cases.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "cypher/csv/csv_reader.h"
#include "cypher/csv/http_fetch.h"
#include "cypher/exec/deadline.h"
#include <fmt/core.h>
#include "exec_test_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;
namespace fs = std::filesystem;

class LoadCsvFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pelmanor_load_csv_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    Strings q(const std::string& text) { return run_cypher(text, g_); }

    fs::path dir_;
    Graph g_;
};

TEST_F(LoadCsvFiles, DocumentsToRows) {
    struct Case {
        std::string content;
        std::string clause;  // between the source and RETURN
        Strings rows;
    };
    const std::vector<Case> cases = {
        {"a,,b\n", "AS r", {R"(["a", "", "b"])"}},
        {"x,y\n1,2\n3,4\n", "AS r", {R"(["x", "y"])", R"(["1", "2"])", R"(["3", "4"])"}},
        // Quoted fields hold delimiters, doubled quotes and line breaks; CRLF ends lines.
        {"\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"\r\nlast,row\r\n", "AS r",
         {"[\"a,b\", \"say \"hi\"\", \"two\nlines\"]", R"(["last", "row"])"}},
        // Empty lines are skipped; a missing final newline is fine; a BOM is skipped.
        {"\xEF\xBB\xBF" "a\n\n\r\nb", "AS r", {R"(["a"])", R"(["b"])"}},
        {"a;b\nc,d;e\n", "AS r FIELDTERMINATOR ';'", {R"(["a", "b"])", R"(["c,d", "e"])"}},
        {"a\tb\n", "AS r FIELDTERMINATOR '\\t'", {R"(["a", "b"])"}},
        {"x,y\n1,2,3\n4\n", "WITH HEADERS AS r", {R"({2: "3", x: "1", y: "2"})", R"({x: "4"})"}},
        {"x,x\n1,2\n", "WITH HEADERS AS r", {R"({x: "2"})"}},
        {"x,y\n", "WITH HEADERS AS r", {}},
        {"", "AS r", {}},
        {"", "WITH HEADERS AS r", {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string path = write("doc" + std::to_string(i) + ".csv", c.content);
        const bool headers = c.clause.starts_with("WITH HEADERS");
        const std::string text = std::string("LOAD CSV ") + (headers ? "WITH HEADERS " : "") + "FROM '" + path +
                                 "' " + (headers ? c.clause.substr(13) : c.clause) + " RETURN r";
        EXPECT_EQ(q(text), c.rows) << text;
    }
}

TEST_F(LoadCsvFiles, FileAndLineNumberPerRow) {
    const std::string a = write("a.csv", "h\n\"multi\nline\"\nsecond\n");
    const std::string b = write("b.csv", "only\n");
    // file:// URLs are plain paths: file() shows the path without the prefix.
    EXPECT_EQ(q("LOAD CSV WITH HEADERS FROM 'file://" + a + "' AS r RETURN r.h, linenumber(), file()"),
              (Strings{"\"multi\nline\" 1 \"" + a + "\"", "\"second\" 2 \"" + a + "\""}));
    // Two input rows read their sources one after the other, each counted from 1.
    EXPECT_EQ(q("UNWIND ['" + a + "', '" + b + "'] AS f LOAD CSV FROM f AS r RETURN r[0], linenumber(), file() = f"),
              (Strings{"\"h\" 1 true", "\"multi\nline\" 2 true", "\"second\" 3 true", "\"only\" 1 true"}));
    // Outside LOAD CSV both answer null.
    EXPECT_EQ(q("RETURN linenumber(), file()"), (Strings{"null null"}));
}

TEST_F(LoadCsvFiles, ErrorTexts) {
    const std::string missing = (dir_ / "missing.csv").string();
    EXPECT_EQ(q("LOAD CSV FROM '" + missing + "' AS r RETURN r"),
              (Strings{"error: runtime error: LOAD CSV: cannot open '" + missing + "': No such file or directory"}));
    EXPECT_EQ(q("LOAD CSV FROM 'file://' AS r RETURN r"),
              (Strings{"error: runtime error: LOAD CSV: cannot open '': No such file or directory"}));
    EXPECT_EQ(q("LOAD CSV FROM null AS r RETURN r"),
              (Strings{"error: type error: LOAD CSV FROM expects a string path, got NULL"}));
    EXPECT_EQ(q("LOAD CSV FROM 42 AS r RETURN r"),
              (Strings{"error: type error: LOAD CSV FROM expects a string path, got INTEGER"}));
    const std::string open_quote = write("open.csv", "a\n\"never closed\nb\n");
    EXPECT_EQ(q("LOAD CSV FROM '" + open_quote + "' AS r RETURN r"),
              (Strings{"error: runtime error: LOAD CSV: error reading row: quoted field starting on line 2 is "
                       "never closed"}));
    const std::string bad_utf8 = write("bad.csv", "ok\nx\xFFy\n");
    EXPECT_EQ(q("LOAD CSV FROM '" + bad_utf8 + "' AS r RETURN r"),
              (Strings{"error: runtime error: LOAD CSV: error reading row: invalid UTF-8 in field 1 of the "
                       "record on line 2"}));
    const std::string bad_header = write("badh.csv", "\xC3(\n1\n");
    EXPECT_EQ(q("LOAD CSV WITH HEADERS FROM '" + bad_header + "' AS r RETURN r"),
              (Strings{"error: runtime error: LOAD CSV: error reading headers: invalid UTF-8 in field 1 of the "
                       "record on line 1"}));
}

TEST_F(LoadCsvFiles, RowsAreReadLazily) {
    // The malformed record comes after the rows a LIMIT asks for, so it is never read.
    const std::string path = write("tail.csv", "1\n2\n3\n\"broken\n");
    EXPECT_EQ(q("LOAD CSV FROM '" + path + "' AS r RETURN r[0] LIMIT 2"), (Strings{"\"1\"", "\"2\""}));
    EXPECT_EQ(q("LOAD CSV FROM '" + path + "' AS r RETURN count(*)")[0].substr(0, 6), "error:");
}

TEST_F(LoadCsvFiles, RowsFeedWrites) {
    const std::string path = write("people.csv", "name,age\nAda,36\nBob,41\n");
    EXPECT_EQ(q("LOAD CSV WITH HEADERS FROM '" + path +
                "' AS r CREATE (:P {name: r.name, age: toInteger(r.age)})"),
              Strings{});
    EXPECT_EQ(q("MATCH (p:P) RETURN p.name, p.age ORDER BY p.age"), (Strings{"\"Ada\" 36", "\"Bob\" 41"}));
}

// ---- the reader on its own ----

std::expected<std::vector<CsvRecord>, std::string> read_all(std::string text, char delimiter = ',',
                                                            std::size_t cap = kCsvMaxRecordBytes) {
    CsvTextSource source(std::move(text));
    CsvReader reader(source, delimiter, cap);
    std::vector<CsvRecord> out;
    for (;;) {
        auto r = reader.next_record();
        if (!r) return std::unexpected(r.error());
        if (!*r) return out;
        out.push_back(std::move(**r));
    }
}

TEST(LoadCsvReader, FieldsAcrossBufferBoundaries) {
    // Fields and quoted runs longer than the reader's buffer, with quotes placed across its edges.
    const std::string big(kCsvBufferBytes * 2 + 7, 'x');
    std::string quoted = std::string(kCsvBufferBytes - 1, 'q') + "\"\"" + std::string(10, 'q');
    auto rows = read_all(big + ",\"" + quoted + "\"\r\n1,2\n");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0][0], big);
    EXPECT_EQ((*rows)[0][1], std::string(kCsvBufferBytes - 1, 'q') + "\"" + std::string(10, 'q'));
    EXPECT_EQ((*rows)[1], (CsvRecord{"1", "2"}));
}

TEST(LoadCsvReader, HostileInputEndsInAnError) {
    // A line without an end, or a quote never closed, stops at the record cap instead of growing.
    auto endless = read_all(std::string(5000, 'z'), ',', 1024);
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error(), "record starting on line 1 is longer than 1024 bytes");
    auto open = read_all("ok\n\"" + std::string(5000, 'z'), ',', 1024);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(), "record starting on line 2 is longer than 1024 bytes");
    // A BOM that is cut short is data, not skipped.
    auto partial = read_all("\xEF\xBB" "a\n");
    EXPECT_FALSE(partial);  // the two bytes alone are not valid UTF-8
}

TEST(LoadCsvReader, RedactsUserInfo) {
    EXPECT_EQ(redact_url_credentials("https://user:secret@host:8080/a@b.csv"), "https://***@host:8080/a@b.csv");
    EXPECT_EQ(redact_url_credentials("http://host/x.csv"), "http://host/x.csv");
    EXPECT_EQ(redact_url_credentials("http://tok@host"), "http://***@host");
    EXPECT_EQ(redact_url_credentials("/plain/path@x.csv"), "/plain/path@x.csv");
}


// ---- HTTP ----

std::string gzip(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A one-connection-at-a-time HTTP/1.0 server on 127.0.0.1 with a few fixed routes.
class TinyHttpServer {
  public:
    TinyHttpServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listen_fd_, 8), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TinyHttpServer() {
        stop_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
    }
    std::string url(std::string_view path, std::string_view user_info = "") const {
        std::string u = "http://";
        if (!user_info.empty()) u += std::string(user_info) + "@";
        return u + "127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::string last_user_agent() {
        std::lock_guard lock(mutex_);
        return user_agent_;
    }

  private:
    static void send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    static std::string response(std::string_view status, std::string_view body, std::string_view extra = "") {
        return fmt::format("HTTP/1.0 {}\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n{}", status, body.size(),
                           extra, body);
    }
    void serve() {
        while (!stop_) {
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            handle(fd, request);
            ::close(fd);
        }
    }
    void handle(int fd, const std::string& request) {
        const auto path_start = request.find(' ') + 1;
        const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
        if (auto at = request.find("User-Agent: "); at != std::string::npos) {
            std::lock_guard lock(mutex_);
            user_agent_ = request.substr(at + 12, request.find("\r\n", at) - at - 12);
        }
        if (path == "/ok.csv") {
            send_all(fd, response("200 OK", "a,b\n1,2\n"));
        } else if (path == "/gzip.csv") {
            send_all(fd, response("200 OK", gzip("z\n1\n2\n3\n"), "Content-Encoding: gzip\r\n"));
        } else if (path == "/redirect") {
            send_all(fd, response("302 Found", "", "Location: /ok.csv\r\n"));
        } else if (path == "/to-file") {
            send_all(fd, response("302 Found", "", "Location: file:///etc/passwd\r\n"));
        } else if (path == "/declared-big") {
            // Announces a body over the cap; the client refuses before reading it.
            send_all(fd, "HTTP/1.0 200 OK\r\nContent-Length: 10485761\r\nConnection: close\r\n\r\n");
        } else if (path == "/streamed-big") {
            // No length announced: the body simply runs past the cap.
            send_all(fd, "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n");
            const std::string chunk(64 * 1024, 'x');
            for (int i = 0; i < 170 && !stop_; ++i) send_all(fd, chunk);
        } else if (path == "/truncated.csv") {
            send_all(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\na\n");
        } else if (path == "/latin1.csv") {
            send_all(fd, response("200 OK", "caf\xE9\n"));
        } else if (path == "/slow") {
            for (int i = 0; i < 30 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            send_all(fd, response("200 OK", "late\n"));
        } else {
            send_all(fd, response("404 Not Found", "nothing here"));
        }
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string user_agent_;
};

class LoadCsvHttp : public ::testing::Test {
  protected:
    // The local server must be reached directly even where the environment names a proxy.
    static void SetUpTestSuite() {
        ::setenv("no_proxy", "127.0.0.1", 1);
        ::setenv("NO_PROXY", "127.0.0.1", 1);
    }
    Strings q(const std::string& text) { return run_cypher(text, g_); }
    TinyHttpServer server_;
    Graph g_;
};

TEST_F(LoadCsvHttp, FetchesDocuments) {
    EXPECT_EQ(q("LOAD CSV WITH HEADERS FROM '" + server_.url("/ok.csv") + "' AS r RETURN r.a, r.b, linenumber()"),
              (Strings{R"("1" "2" 1)"}));
    EXPECT_EQ(server_.last_user_agent(), "pelmanor-load-csv");
    EXPECT_EQ(q("LOAD CSV FROM '" + server_.url("/gzip.csv") + "' AS r RETURN r[0]"),
              (Strings{R"("z")", R"("1")", R"("2")", R"("3")"}));
    // A redirect is followed, and file() names the URL that was asked for.
    EXPECT_EQ(q("LOAD CSV FROM '" + server_.url("/redirect") + "' AS r RETURN r, file()"),
              (Strings{R"(["a", "b"] ")" + server_.url("/redirect") + "\"",
                       R"(["1", "2"] ")" + server_.url("/redirect") + "\""}));
}

// Inside a CALL body the same fetch runs once per outer row, with the same rows and error texts.
TEST_F(LoadCsvHttp, FetchesInsideCallBodies) {
    const std::string ok = server_.url("/ok.csv");
    EXPECT_EQ(q("UNWIND [1, 2] AS i CALL { LOAD CSV WITH HEADERS FROM '" + ok + "' AS r RETURN r.a AS a } RETURN i, a"),
              (Strings{R"(1 "1")", R"(2 "1")"}));
    EXPECT_EQ(q("UNWIND [1] AS i CALL { LOAD CSV FROM '" + server_.url("/missing", "ann:s3cret") +
                "' AS r RETURN r } RETURN r"),
              (Strings{"error: runtime error: LOAD CSV: cannot fetch '" + server_.url("/missing", "***") +
                       "': HTTP status 404"}));
}

TEST_F(LoadCsvHttp, ErrorTextsWithCredentialsMasked) {
    const std::string prefix = "error: runtime error: LOAD CSV: ";
    EXPECT_EQ(q("LOAD CSV FROM '" + server_.url("/missing") + "' AS r RETURN r"),
              (Strings{prefix + "cannot fetch '" + server_.url("/missing") + "': HTTP status 404"}));
    EXPECT_EQ(q("LOAD CSV FROM '" + server_.url("/missing", "ann:s3cret") + "' AS r RETURN r"),
              (Strings{prefix + "cannot fetch '" + server_.url("/missing", "***") + "': HTTP status 404"}));
    const std::string limit = "response body is larger than 10485760 bytes";
    EXPECT_EQ(q("LOAD CSV FROM '" + server_.url("/declared-big", "tok") + "' AS r RETURN r"),
              (Strings{prefix + "cannot read '" + server_.url("/declared-big", "***") + "': " + limit}));
    EXPECT_EQ(q("LOAD CSV FROM '" + server_.url("/streamed-big") + "' AS r RETURN r"),
              (Strings{prefix + "cannot read '" + server_.url("/streamed-big") + "': " + limit}));
    EXPECT_EQ(q("LOAD CSV FROM '" + server_.url("/latin1.csv") + "' AS r RETURN r"),
              (Strings{prefix + "cannot read '" + server_.url("/latin1.csv") + "': response body is not valid UTF-8"}));
    const Strings truncated = q("LOAD CSV FROM '" + server_.url("/truncated.csv") + "' AS r RETURN r");
    ASSERT_EQ(truncated.size(), 1u);
    EXPECT_TRUE(truncated[0].starts_with(prefix + "cannot read '" + server_.url("/truncated.csv") + "': "))
        << truncated[0];
    // A redirect may not leave HTTP(S).
    const Strings to_file = q("LOAD CSV FROM '" + server_.url("/to-file") + "' AS r RETURN r");
    ASSERT_EQ(to_file.size(), 1u);
    EXPECT_TRUE(to_file[0].starts_with(prefix + "cannot fetch '" + server_.url("/to-file") + "': ")) << to_file[0];
    // Nothing listens on a closed port: the client's own message, still without the secret.
    int closed_port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        closed_port = ntohs(addr.sin_port);
        ::close(fd);
    }
    const std::string refused_url = "http://ann:s3cret@127.0.0.1:" + std::to_string(closed_port) + "/x.csv";
    const Strings refused = q("LOAD CSV FROM '" + refused_url + "' AS r RETURN r");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].starts_with(prefix + "cannot fetch 'http://***@127.0.0.1:")) << refused[0];
    EXPECT_EQ(refused[0].find("s3cret"), std::string::npos) << refused[0];
}

TEST_F(LoadCsvHttp, StatementDeadlineBoundsTheFetch) {
    set_query_deadline(0, 300'000'000);
    const Strings rows = q("LOAD CSV FROM '" + server_.url("/slow") + "' AS r RETURN r");
    clear_query_deadline();
    EXPECT_EQ(rows, (Strings{std::string("error: runtime error: ") + kQueryTimeoutMessage}));
}

TEST_F(LoadCsvHttp, SlowServerTimesOut) {
    HttpFetchOptions options;
    options.timeout_ms = 300;
    auto body = http_fetch_text(server_.url("/slow"), options);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().stage, HttpFetchStage::Request);
    EXPECT_NE(body.error().message.find("imed out"), std::string::npos) << body.error().message;
}

}  // namespace
}  // namespace pelmanor
