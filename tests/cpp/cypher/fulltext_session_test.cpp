// Full-text indexes through the session: the DDL with its analyzer option, SHOW INDEXES, DROP INDEX, a
// failed statement whose index entries go with it, and the graph's search entry point seeing what the
// statements wrote.
#include <gtest/gtest.h>

#include "session_test_util.h"

namespace pelmanor {
namespace {

struct FulltextSession : session_test::SessionFixture {
    std::string hits(std::string_view index, std::string_view query) {
        auto found = tx->fulltext_search(index, query, 10);
        if (!found) return "no index";
        std::string out;
        for (const auto& [node, score] : *found) {
            auto title = run("MATCH (n) WHERE id(n) = " + std::to_string(node) + " RETURN n.title");
            out += title;
        }
        return out;
    }
};

TEST_F(FulltextSession, DdlListingSearchAndFailedStatements) {
    run("CREATE (:Book {title: 'The quick brown fox'}), (:Book {title: 'Lazy dogs'}), "
        "(:Film {title: 'Running foxes', tags: ['animated', 'family']}), (:Song {title: 'fox song'})");
    EXPECT_EQ(run("CREATE FULLTEXT INDEX media FOR (n:Book|Film) ON EACH [n.title, n.tags] "
                  "OPTIONS {indexConfig: {`fulltext.analyzer`: 'english'}}"),
              "");
    EXPECT_EQ(run("CREATE FULLTEXT INDEX plain FOR (n:Song) ON EACH [n.title] "
                  "OPTIONS {indexConfig: {`fulltext.analyzer`: 'Standard-No-Stop-Words'}}"),
              "");
    const std::string bad = run("CREATE FULLTEXT INDEX other FOR (n:Song) ON EACH [n.title] "
                                "OPTIONS {indexConfig: {`fulltext.analyzer`: 'snowball'}}");
    EXPECT_NE(bad.find("unknown fulltext analyzer 'snowball'"), std::string::npos) << bad;
    const std::string again = run("CREATE FULLTEXT INDEX media FOR (n:Song) ON EACH [n.title]");
    EXPECT_NE(again.find("fulltext index 'media' already exists"), std::string::npos) << again;
    EXPECT_EQ(run("CREATE FULLTEXT INDEX media IF NOT EXISTS FOR (n:Song) ON EACH [n.title]"), "");

    const std::string listed = run("SHOW INDEXES");
    EXPECT_NE(listed.find("\"media\", \"FULLTEXT\""), std::string::npos) << listed;
    const auto listing = tx->fulltext_indexes();
    ASSERT_EQ(listing.size(), 2u);
    for (const auto& d : listing) EXPECT_EQ(d.analyzer, d.name == "media" ? "english" : "standard");

    EXPECT_EQ(hits("media", "fox"), R"(["The quick brown fox"]["Running foxes"])");
    EXPECT_EQ(hits("media", "+run* animated"), R"(["Running foxes"])");
    EXPECT_EQ(hits("plain", "fox"), R"(["fox song"])");
    EXPECT_EQ(hits("missing", "fox"), "no index");

    // Writes reach the index; a statement that fails takes its node and entries back.
    run("MATCH (n:Book {title: 'Lazy dogs'}) SET n.title = 'Lazy foxes'");
    const std::string failed = run("CREATE (:Book {title: 'fox fox fox'}) WITH 1 AS one RETURN 1 / 0");
    EXPECT_NE(failed.find("division by zero"), std::string::npos) << failed;
    // The shorter text scores higher.
    EXPECT_EQ(hits("media", "fox -quick"), R"(["Lazy foxes"]["Running foxes"])");

    EXPECT_EQ(run("DROP INDEX media"), "");
    EXPECT_EQ(hits("media", "fox"), "no index");
    EXPECT_EQ(hits("plain", "fox"), R"(["fox song"])");
}

}  // namespace
}  // namespace pelmanor
