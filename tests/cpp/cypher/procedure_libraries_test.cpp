// The registry of procedure and function libraries: which registered library owns a name, precedence
// between libraries that answer the same name, replacing an entry by registering under its name again, and
// the owners the program's own libraries give the names they share.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/catalog/libraries.h"
#include "cypher/catalog/registry.h"
#include "system/libraries.h"

namespace pelmanor {
namespace {

// Builds small fake libraries that answer names under one test prefix, registers them beside the
// program's own, and checks which library the lookups return. The fixture tests all work on the
// same registry, so their entries use two fixed names that TearDown removes. The ProgramLibraries
// tests add no fakes: they check the counts, owners, columns and write modes of the libraries the
// program registers itself, and so depend on that cleanup.
constexpr std::string_view kTestPrefix = "zztest.";

// Looks at the prefix only, so two fake libraries both claim "zztest.proc" and the registry has to
// choose between them.
bool answers_test_names(std::string_view procedure) { return procedure.starts_with(kTestPrefix); }

// Succeeds with an empty result. The tests here ask about owners, columns and modes and never
// invoke a procedure.
CypherResult<std::vector<Row>> no_rows(const ProcedureInvocation&) { return std::vector<Row>{}; }

// Ignores the name asked for. It differs from second_columns in its one column, so the list a
// lookup returns shows which library answered.
std::optional<std::vector<std::string>> first_columns(std::string_view) {
    return std::vector<std::string>{"first"};
}
std::optional<std::vector<std::string>> second_columns(std::string_view) {
    return std::vector<std::string>{"second"};
}
// Paired with reads to tell two libraries apart by mode. A true is also what a call gets when
// nobody answers, so false is the more telling result.
std::optional<bool> writes(std::string_view) { return true; }
std::optional<bool> reads(std::string_view) { return false; }

// A null columns or may_write pointer makes a library that owns its names but gives no answer to
// that question.
ProcedureLibrary test_library(std::string name, int precedence,
                              std::optional<std::vector<std::string>> (*columns)(std::string_view),
                              std::optional<bool> (*may_write)(std::string_view)) {
    ProcedureLibrary library;
    library.name = std::move(name);
    library.precedence = precedence;
    library.answers = answers_test_names;
    library.run = no_rows;
    library.output_columns = columns;
    library.may_write = may_write;
    return library;
}

// Function libraries claim names by a plain prefix string, where the procedure libraries above use
// a callback.
FunctionLibrary test_functions(std::string name, std::string prefix, int precedence) {
    FunctionLibrary library;
    library.name = std::move(name);
    library.prefix = std::move(prefix);
    library.precedence = precedence;
    library.label = "a test library";
    return library;
}

// Which library owns each name of the table (none for a null owner).
template <class Library>
void expect_owners(const Library* (*find)(std::string_view),
                   const std::vector<std::pair<std::string_view, const char*>>& cases) {
    for (const auto& [name, owner] : cases) {
        const Library* library = find(name);
        if (owner == nullptr) {
            EXPECT_EQ(library, nullptr) << name;
        } else {
            // A failed ASSERT returns from this helper only: the null pointer is not read, the
            // remaining rows are skipped, and the calling test carries on.
            ASSERT_NE(library, nullptr) << name;
            EXPECT_EQ(library->name, owner) << name;
        }
    }
}

// Each test leaves the registry as it found it: the program's libraries and nothing else.
class ProcedureLibraries : public ::testing::Test {
  protected:
    void TearDown() override {
        // Both names are removed from both registries whichever of them the test used; removing an
        // absent one is harmless. TearDown also runs after a failed ASSERT, so a broken test does
        // not disturb the counts checked further down.
        for (const char* name : {"zztest-first", "zztest-second"}) {
            unregister_procedure_library(name);
            unregister_function_library(name);
        }
    }
};

TEST_F(ProcedureLibraries, TheLowerPrecedenceAnswersWhateverTheOrderOfRegistration) {
    // Precedence 2 goes in before 1, so a lookup that followed registration order would return
    // zztest-second and fail.
    register_procedure_library(test_library("zztest-second", 2, second_columns, reads));
    register_procedure_library(test_library("zztest-first", 1, first_columns, writes));

    const ProcedureLibrary* owner = find_procedure_library("zztest.proc");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->name, "zztest-first");
    EXPECT_EQ(procedure_output_columns("zztest.proc"), std::vector<std::string>{"first"});
    EXPECT_TRUE(procedure_may_write("zztest.proc"));

    ASSERT_TRUE(unregister_procedure_library("zztest-first"));
    // Looked up afresh, because the earlier pointer was to the entry just removed. The library at
    // 2 was hidden, not displaced, and now answers for owner, columns and mode alike.
    owner = find_procedure_library("zztest.proc");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->name, "zztest-second");
    EXPECT_EQ(procedure_output_columns("zztest.proc"), std::vector<std::string>{"second"});
    EXPECT_FALSE(procedure_may_write("zztest.proc"));
}

TEST_F(ProcedureLibraries, EqualPrecedenceKeepsTheOrderOfRegistration) {
    // Both have precedence 5, so only the order of these two calls decides.
    register_procedure_library(test_library("zztest-first", 5, first_columns, writes));
    register_procedure_library(test_library("zztest-second", 5, second_columns, reads));
    ASSERT_NE(find_procedure_library("zztest.proc"), nullptr);
    EXPECT_EQ(find_procedure_library("zztest.proc")->name, "zztest-first");
}

TEST_F(ProcedureLibraries, AnOwnerWithoutAnAnswerLeavesTheDefaults) {
    // The owner declares neither columns nor a mode: no columns, and the call counts as writing, even though
    // a library behind it would answer.
    register_procedure_library(test_library("zztest-first", 1, nullptr, nullptr));
    register_procedure_library(test_library("zztest-second", 2, second_columns, reads));
    // Falling through to the library at 2 would give {"second"} here and false on the next line.
    EXPECT_EQ(procedure_output_columns("zztest.proc"), std::nullopt);
    EXPECT_TRUE(procedure_may_write("zztest.proc"));
}

TEST_F(ProcedureLibraries, RegisteringUnderTheSameNameReplacesTheEntry) {
    // Counted relative to the start, since the program's own libraries may already be in the
    // registry.
    const std::size_t before = procedure_library_count();
    register_procedure_library(test_library("zztest-first", 1, first_columns, writes));
    // Same name and same precedence: the count grows by 1, not 2, and the later columns take
    // effect.
    register_procedure_library(test_library("zztest-first", 1, second_columns, reads));
    EXPECT_EQ(procedure_library_count(), before + 1);
    EXPECT_EQ(procedure_output_columns("zztest.proc"), std::vector<std::string>{"second"});

    // A new precedence moves the entry: behind the other library now, not beside its old place.
    register_procedure_library(test_library("zztest-second", 2, first_columns, writes));
    // zztest-first moves from 1 to 3 while zztest-second sits at 2, so the owner changes. Had the
    // entry kept its old place, or left a copy there, zztest-first would still win.
    register_procedure_library(test_library("zztest-first", 3, second_columns, reads));
    EXPECT_EQ(procedure_library_count(), before + 2);
    EXPECT_EQ(find_procedure_library("zztest.proc")->name, "zztest-second");

    EXPECT_TRUE(unregister_procedure_library("zztest-first"));
    // The second removal finds nothing, which shows that three registrations under this name left
    // a single entry.
    EXPECT_FALSE(unregister_procedure_library("zztest-first"));
}

TEST_F(ProcedureLibraries, AFunctionLibraryOwnsTheNamesUnderItsPrefix) {
    register_function_library(test_functions("zztest-second", "zztest.", 2));
    register_function_library(test_functions("zztest-first", "zztest.fn.", 1));
    // "zztest.fn.one" lies under both prefixes and goes to precedence 1; "zztest.other" lies under
    // the wider one only. "zztest" lacks the dot, so it matches neither.
    expect_owners(find_function_library, {
                                              {"zztest.fn.one", "zztest-first"},
                                              {"zztest.other", "zztest-second"},
                                              {"zztest", nullptr},
                                              {"abs", nullptr},
                                          });
}

TEST(ProgramLibraries, RegisteringAgainChangesNothing) {
    // Read before register_libraries is called here, so the totals of 3 and 2 below hold only if
    // the program's libraries are already registered when this test starts.
    const std::size_t procedures = procedure_library_count();
    const std::size_t functions = function_library_count();
    register_libraries();
    register_libraries();
    EXPECT_EQ(procedure_library_count(), procedures);
    EXPECT_EQ(function_library_count(), functions);
    EXPECT_EQ(procedures, 3u);
    EXPECT_EQ(functions, 2u);
}

TEST(ProgramLibraries, OwnersOfTheNamesTheyShare) {
    // The signature table lists extended procedures too; those calls are the extended library's.
    expect_owners(find_procedure_library, {
                                               {"apoc.atomic.add", "extended"},
                                               {"apoc.no.such", "extended"},
                                               {"db.labels", "database"},
                                               {"db.create.setVectorProperty", "database"},
                                               {"db.index.vector.createNodeIndex", "database"},
                                               {"db.index.fulltext.queryNodes", "database"},
                                               {"dbms.components", "database"},
                                               {"gds.pageRank.stream", "algorithms"},
                                               {"pelmanor.ml.pipeline.exists", "algorithms"},
                                               {"pelmanor.ml", "algorithms"},
                                               {"pelmanor.pageRank.write", "algorithms"},
                                               {"db.no.such", nullptr},
                                               {"Apoc.load.arrow", nullptr},
                                           });

    // After the lower-case "apoc." the rest of the name may be in any case, both for finding the
    // owner and for the streams check.
    const ProcedureLibrary* extended = find_procedure_library("apoc.LOAD.Arrow");
    ASSERT_NE(extended, nullptr);
    ASSERT_NE(extended->streams, nullptr);
    EXPECT_TRUE(extended->streams("apoc.LOAD.Arrow"));
    // Streaming is decided for each procedure, not for the library as a whole.
    EXPECT_FALSE(extended->streams("apoc.load.json"));

    // "apocx.coll.sum" begins with the letters of apoc but not with "apoc.", so it has no owner.
    expect_owners(find_function_library,
                  {{"apoc.coll.sum", "extended"}, {"gds.util.nan", "algorithms"}, {"apocx.coll.sum", nullptr}});
}

TEST(ProgramLibraries, ColumnsAndModesOfTheLibraries) {
    // The signature table has no entry for these two names, so their columns must come from
    // elsewhere.
    for (std::string_view query : {"db.index.vector.queryNodes", "db.index.fulltext.queryNodes"}) {
        EXPECT_EQ(procedure_output_columns(query), (std::vector<std::string>{"node", "score"})) << query;
        EXPECT_FALSE(procedure_may_write(query)) << query;
    }
    EXPECT_EQ(procedure_output_columns("db.no.such"), std::nullopt);

    // An algorithm or pipeline procedure writes when a part of its name is a write mode, in any case.
    const std::vector<std::pair<std::string_view, bool>> modes = {
        {"pelmanor.pageRank.stream", false}, {"pelmanor.pageRank.Write", true},
        {"gds.graph.drop", false},           {"gds.pageRank.writeX", true},
        {"pelmanor.ml.x.write", true},       {"gds.writer", true},
        {"db.no.such", true},
    };
    // "writeX" and "writer" count as writing, so the match is not limited to a part that is
    // exactly "write". "db.no.such" is true for another reason: it has no owner, and an unanswered
    // mode counts as writing.
    for (const auto& [name, may_write] : modes) EXPECT_EQ(procedure_may_write(name), may_write) << name;
}

}  // namespace
}  // namespace pelmanor
