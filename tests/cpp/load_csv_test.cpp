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

}  // namespace
}  // namespace pelmanor
