// The built-in procedure signature table: exact, case-sensitive lookup of names and their YIELD columns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/catalog/signatures.h"

namespace pelmanor {
namespace {

// Checks the signature table from three sides: chosen names with their expected columns, near
// misses that must not be found, and a walk over the full name list that ties the spellings and
// totals together. This helper copies the columns into strings so that they compare with plain
// vectors. An unknown name is reported as a failure before the empty list is returned, so it
// cannot pass for a procedure that yields nothing.
std::vector<std::string> columns_of(std::string_view name) {
    auto cols = procedure_yield_columns(name);
    EXPECT_TRUE(cols) << name;
    if (!cols) return {};
    return {cols->begin(), cols->end()};
}

TEST(ProcedureSignatures, KnownNamesGiveTheirColumnsInOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(columns_of("db.info"), (V{"id", "name", "creationDate"}));
    // A procedure without columns is present in the table with an empty list, which differs from
    // being absent.
    EXPECT_EQ(columns_of("db.index.fulltext.awaitEventuallyConsistentIndexRefresh"), V{});
    EXPECT_EQ(columns_of("db.propertyKeys"), V{"propertyKey"});
    EXPECT_EQ(columns_of("db.awaitIndexes"), V{});
    EXPECT_EQ(columns_of("apoc.create.setProperty"), V{"node"});
    // The all-lower-case spelling is found as well as the capitalised one; other mixtures of case
    // are not, as the next test shows.
    EXPECT_EQ(columns_of("apoc.create.setproperty"), V{"node"});
    V export_columns{"file", "source", "format", "nodes", "relationships", "properties",
                     "time", "rows",   "batchSize", "batches", "done",     "data"};
    EXPECT_EQ(columns_of("apoc.export.csv.all"), export_columns);
    EXPECT_EQ(columns_of("apoc.import.json"), export_columns);
    EXPECT_EQ(columns_of("apoc.coll.elements"),
              (V{"_1", "_2", "_3", "_4", "_5", "_6", "_7", "_8", "_9", "_10", "elements"}));
    EXPECT_EQ(columns_of("apoc.trigger.removeall"),
              (V{"name", "query", "selector", "params", "installed", "paused"}));
    EXPECT_EQ(columns_of("dbms.listConnections"), (V{"connectionId", "connectTime", "connector", "username",
                                                     "userAgent", "serverAddress", "clientAddress"}));
    EXPECT_EQ(columns_of("apoc.when"), V{"value"});
}

TEST(ProcedureSignatures, UnknownFormsAreAbsent) {
    // Each name is close to a plausible one: wrong case, a stray space, or a character or dot too
    // many or too few. "db.propertykeys" is absent because only apoc names have a lower-case form.
    for (const char* name : {"DB.INFO", "Apoc.create.setProperty", "ApOc.CREATE.SETPROPERTY", "db.propertykeys",
                             "db.labels ", " db.labels", "db.index.vector.queryNodes", "db.index.fulltext.queryNodes",
                             "gds.pageRank.stream", "pelmanor.pageRank.stream", "db.inf", "apoc.algo.cover2",
                             "apoc.algo.cove", "apoc.when.", "", "db.info.db.info.db.info.db.info.db.info.db.info.db.in"})
        EXPECT_FALSE(procedure_yield_columns(name)) << name;
    // 6 and 56 bytes: outside the lengths of any name.
    EXPECT_FALSE(procedure_yield_columns("db.inf"));
    // The name itself has 55 bytes and is found in the test above; the added "x" makes 56.
    EXPECT_FALSE(procedure_yield_columns(std::string("db.index.fulltext.awaitEventuallyConsistentIndexRefresh") + "x"));
}

TEST(ProcedureSignatures, EveryFormIsFoundAndCapitalisedApocNamesHaveTheirLowerCaseForm) {
    auto names = procedure_signature_names();
    EXPECT_EQ(names.size(), 314u);
    std::size_t db = 0, dbms = 0, apoc = 0, lower_forms = 0;
    for (std::string_view name : names) {
        auto cols = procedure_yield_columns(name);
        ASSERT_TRUE(cols) << name;
        std::string lower(name);
        // The cast to unsigned char matters because std::tolower is undefined for negative values
        // other than EOF.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name.starts_with("dbms.")) ++dbms;
        else if (name.starts_with("db.")) ++db;
        else if (name.starts_with("apoc.")) ++apoc;
        if (lower != name) {
            auto lower_cols = procedure_yield_columns(lower);
            if (name.starts_with("apoc.")) {
                ASSERT_TRUE(lower_cols) << lower;
                // Compares addresses, not contents: both spellings must point to the same stored
                // columns, so the two cannot drift apart.
                EXPECT_EQ(lower_cols->data(), cols->data()) << name;
                ++lower_forms;
            } else {
                EXPECT_FALSE(lower_cols) << lower;
            }
        }
    }
    EXPECT_EQ(lower_forms, 74u);
    EXPECT_EQ(db, 30u);
    EXPECT_EQ(dbms, 9u);
    // The 201 include the 74 capitalised names, whose lower-case forms are listed separately,
    // giving 275. With 30 and 9 that makes the 314 above, so no name falls outside the three
    // prefixes.
    EXPECT_EQ(apoc, 201u + 74u);
}

}  // namespace
}  // namespace pelmanor
