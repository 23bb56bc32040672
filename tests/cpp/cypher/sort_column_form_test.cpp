// Full sorts of a node scan handed out in column form (the Python binding's way to take a million rows):
// every cell, its kind, the order and the ties must be those the rows of the same statement have, across
// mixed kinds, parts and column blocks, writes and rolled-back statements in the transaction; other shapes
// and kinds the columns do not carry answer in rows; the welcome is used by one statement only; and the
// statement stops where its checks ask the interruption probe.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "cypher/exec/deadline.h"
#include "cypher/operators/sort.h"
#include "cypher/plan/column_form.h"
#include "cypher/value/value_text.h"
#include "interrupt_test_util.h"
#include "session_test_util.h"
#include "sort_test_util.h"

namespace pelmanor {
namespace {

// A cell as kind and display text, so that 1 and '1' differ.
std::string cell_text(const Value& v) {
    return std::string(value_type_name(v)) + ":" + display_value(v);
}

std::vector<std::string> row_texts(const ResultSet& rs) {
    std::vector<std::string> out;
    for (const auto& row : rs.rows) {
        std::string line;
        for (const Value& v : row) line += cell_text(v) + " | ";
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> column_texts(const ResultColumns& form) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < form.rows; ++r) {
        std::string line;
        for (const ResultColumn& column : form.columns) {
            Value v;
            switch (column.cells[r]) {
                case ResultColumn::Cell::Null: break;
                case ResultColumn::Cell::Integer: v = Value::integer(column.words[r]); break;
                case ResultColumn::Cell::String: v = Value::string(std::string(column.text(r))); break;
                case ResultColumn::Cell::Float: v = Value::floating(std::bit_cast<double>(column.words[r])); break;
                case ResultColumn::Cell::Boolean: v = Value::boolean(column.words[r] != 0); break;
            }
            line += cell_text(v) + " | ";
        }
        out.push_back(line);
    }
    return out;
}

struct ColumnFormSort : ::testing::Test {
    std::unique_ptr<SharedGraphState> state;
    std::unique_ptr<WriteTransaction> tx;

    void open(Graph g) {
        tx.reset();
        state = std::make_unique<SharedGraphState>(std::move(g));
        tx = WriteTransaction::begin(*state);
    }

    ResultSet run(const std::string& query, bool columns_welcome) {
        std::optional<ColumnFormScope> scope;
        if (columns_welcome) scope.emplace();
        auto rs = run_query(*tx, query);
        EXPECT_TRUE(rs) << query << ": " << rs.error().to_string();
        return rs ? std::move(*rs) : ResultSet{};
    }

    // Runs the query in column form, in rows and in rows through the general sort; true when the columns
    // answered (they must then hold the rows' cells in the rows' order under the same column names). The
    // rows the sort makes from the node list answer as the general ones too.
    bool agrees(const std::string& query) {
        const auto answers = sort_column_answers();
        const ResultSet columns = run(query, true);
        const auto scan_sorts = sort_of_scan_answers();
        const ResultSet fast_rows = run(query, false);
        const bool from_scan = sort_of_scan_answers() != scan_sorts;
        const ResultSet rows = [&] {
            const sort_test::GeneralSort general;
            return run(query, false);
        }();
        EXPECT_FALSE(rows.column_form.has_value());
        EXPECT_EQ(row_texts(fast_rows), row_texts(rows)) << query;
        // Every sort by two keys or more that the columns answer makes its rows from the node list as well
        // (one key may be left to the integer pairs).
        const bool one_key = query.find(',', query.find("ORDER BY")) == std::string::npos;
        if (columns.column_form && !one_key) {
            EXPECT_TRUE(from_scan) << query;
        }
        EXPECT_EQ(columns.columns, rows.columns) << query;
        if (!columns.column_form) {
            EXPECT_EQ(sort_column_answers(), answers) << query;
            EXPECT_EQ(row_texts(columns), row_texts(rows)) << query;
            return false;
        }
        EXPECT_EQ(sort_column_answers(), answers + 1) << query;
        EXPECT_TRUE(columns.rows.empty());
        EXPECT_EQ(columns.column_form->rows, rows.rows.size());
        EXPECT_EQ(column_texts(*columns.column_form), row_texts(rows)) << query;
        return true;
    }
};

TEST_F(ColumnFormSort, AgreesWithTheRowsAcrossKindsPartsAndBlocks) {
    const int chunk = static_cast<int>(kKeyArrayChunk);
    for (const int nodes : {200, chunk + 1, 2 * chunk + 777}) {
        Graph g;
        sort_test::fill(g, nodes, 23 + static_cast<std::uint64_t>(nodes), false);
        open(std::move(g));
        for (const std::string order : {"n.a, n.i", "n.a DESC", "n.b, n.a DESC", "n.c, n.a, n.b DESC", "n.t, n.a",
                                        "n.t DESC, n.c DESC"}) {
            // Columns that are sort keys (integers, short and long texts, absent) and columns that are not.
            for (const std::string items : {"n.i, n.a, n.b, n.t", "n.b AS x, n.f, n.c", "n.missing, n.i"}) {
                // A column left to the rows is left so at any size.
                if (nodes > chunk && items.find("missing") != std::string::npos) continue;
                const std::string query = "MATCH (n:V) RETURN " + items + " ORDER BY " + order;
                SCOPED_TRACE(query + " over " + std::to_string(nodes));
                // A key never stored anywhere is not interned: such a column is left to the rows.
                EXPECT_EQ(agrees(query), items.find("missing") == std::string::npos);
            }
        }
        // Without a label every node is scanned.
        EXPECT_TRUE(agrees("MATCH (n) RETURN n.a, n.i ORDER BY n.c DESC, n.a"));
        // With the key array switched off the statement answers in rows, in the same order.
        {
            sort_test::GeneralSort general;
            EXPECT_FALSE(agrees("MATCH (n:V) RETURN n.i, n.a ORDER BY n.a, n.b"));
        }
    }
}

TEST_F(ColumnFormSort, OtherShapesAndKindsAnswerInRows) {
    Graph g;
    sort_test::fill(g, 3000, 5, true);  // node 1500's b is a float
    open(std::move(g));
    for (const std::string query : {
             "MATCH (n:V) RETURN n.i, n.b ORDER BY n.a, n.i",    // a float in a column: answers in columns
             "MATCH (n:V) RETURN n.i ORDER BY n.b, n.i",         // a float in a key
             "MATCH (n:V) RETURN n.i ORDER BY n.f, n.i",         // floats and booleans in a key
             "MATCH (n:V) RETURN n.i, n.a ORDER BY n.a LIMIT 5",
             "MATCH (n:V) RETURN n.i, n.a ORDER BY n.a SKIP 3",
             "MATCH (n:V) RETURN DISTINCT n.a ORDER BY n.a",
             "MATCH (n:V) RETURN n, n.a ORDER BY n.a",
             "MATCH (n:V) RETURN n.i + 1 AS j ORDER BY n.a, n.i",
             "MATCH (n:V) RETURN n.i ORDER BY n.i % 7, n.i",
             "MATCH (n:V) RETURN n.i ORDER BY n.a, n.i",  // answers in columns: the one that does
             "MATCH (n:V) WHERE n.c > 1 RETURN n.i ORDER BY n.a, n.i",
             "MATCH (n:V) RETURN n.i AS i, n.a AS a ORDER BY a, i",
             "MATCH (n:V) WITH n ORDER BY n.a, n.i RETURN n.i, n.a",
             "MATCH (n:V) WITH n AS m ORDER BY m.a, m.i RETURN m.i, m.a",
             "MATCH (n:V) WITH n, 1 AS one ORDER BY n.a, n.i RETURN n.i, n.a",
             "MATCH (n:V) WITH n ORDER BY n.a, n.i WHERE n.c > 0 RETURN n.i, n.a",
             "MATCH (n:V)-[]->(m) RETURN n.i ORDER BY n.a",
             "MATCH (n:Nothing) RETURN n.i ORDER BY n.i",
         }) {
        SCOPED_TRACE(query);
        const bool answered = agrees(query);
        const bool expected = query == std::string("MATCH (n:V) RETURN n.i ORDER BY n.a, n.i") ||
                              query == std::string("MATCH (n:V) RETURN n.i, n.b ORDER BY n.a, n.i") ||
                              query == std::string("MATCH (n:V) RETURN n.i AS i, n.a AS a ORDER BY a, i") ||
                              query == std::string("MATCH (n:V) WITH n ORDER BY n.a, n.i RETURN n.i, n.a");
        EXPECT_EQ(answered, expected);
    }
    // Fewer nodes than the property paths of the sort take answer in rows too.
    Graph small;
    sort_test::fill(small, static_cast<int>(kSortPropertyPathRows), 9, false);
    open(std::move(small));
    EXPECT_FALSE(agrees("MATCH (n:V) RETURN n.i, n.a ORDER BY n.a, n.i"));
}

TEST_F(ColumnFormSort, SeesTheTransactionsWritesAndRollbacks) {
    Graph g;
    sort_test::fill(g, 5000, 77, false);
    open(std::move(g));
    const std::string query = "MATCH (n:V) RETURN n.i, n.a, n.b ORDER BY n.a DESC, n.b, n.i";
    EXPECT_TRUE(agrees(query));
    run("MATCH (n:V) WHERE n.i % 10 = 0 SET n.a = 'set-in-tx-' + toString(n.i)", false);
    run("MATCH (n:V) WHERE n.i % 10 = 1 REMOVE n.a", false);
    run("MATCH (n:V) WHERE n.i % 10 = 2 DETACH DELETE n", false);
    run("UNWIND range(1, 300) AS k CREATE (:V {a: k % 17, b: 'new', i: 100000 + k})", false);
    EXPECT_TRUE(agrees(query));
    // A failing statement takes its writes back with it.
    auto failed = run_query(*tx, "MATCH (n:V) WHERE n.i % 10 = 3 SET n.a = 'undone' WITH n RETURN 1 / 0");
    EXPECT_FALSE(failed);
    EXPECT_EQ(run("MATCH (n:V) WHERE n.a = 'undone' RETURN count(*)", false).rows.at(0).at(0).as_int(), 0);
    EXPECT_TRUE(agrees(query));
    const ResultSet rs = run(query, true);
    ASSERT_TRUE(rs.column_form.has_value());
    EXPECT_EQ(rs.column_form->rows, 5000U - 500U + 300U);
}

TEST_F(ColumnFormSort, TheWelcomeServesOneStatement) {
    Graph g;
    sort_test::fill(g, 1000, 3, false);
    open(std::move(g));
    const std::string query = "MATCH (n:V) RETURN n.a, n.i ORDER BY n.a, n.i";
    const ColumnFormScope scope;
    auto first = run_query(*tx, query);
    auto second = run_query(*tx, query);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->column_form.has_value());
    EXPECT_FALSE(second->column_form.has_value());
    EXPECT_EQ(column_texts(*first->column_form), row_texts(*second));
    // A statement that answers in rows uses the welcome up too: the sorts nested in it answer in rows.
    {
        const ColumnFormScope again;
        auto nested = run_query(*tx, "CALL { " + query + " } RETURN count(*) AS c");
        ASSERT_TRUE(nested);
        EXPECT_FALSE(nested->column_form.has_value());
        EXPECT_EQ(nested->rows.at(0).at(0).as_int(), 1000);
    }
}

using interrupt_test::counting_probe;
using interrupt_test::g_answer_from;
using interrupt_test::g_foreign_calls;
using interrupt_test::g_probe_calls;
using interrupt_test::g_statement_thread;

TEST_F(ColumnFormSort, StopsAtItsChecksOnTheStatementsThread) {
    Graph g;
    sort_test::fill(g, 4 * static_cast<int>(kKeyArrayChunk) + 5, 41, false);
    open(std::move(g));
    const std::string query = "MATCH (n:V) RETURN n.i, n.a ORDER BY n.a, n.i";
    const auto interrupted = [&](int answer_from) {
        g_probe_calls = 0;
        g_foreign_calls = 0;
        g_answer_from = answer_from;
        g_statement_thread = std::this_thread::get_id();
        const InterruptScope interruption(&counting_probe);
        const ColumnFormScope scope;
        auto rs = run_query(*tx, query);
        return rs ? std::string(rs->column_form ? "columns" : "rows") : rs.error().to_string();
    };
    EXPECT_EQ(interrupted(std::numeric_limits<int>::max()), "columns");
    // After the reads, the sorted parts, each of the three merges, the columns and their texts' offsets;
    // parts the statement's thread takes on the worker pool may ask it more often.
    constexpr int kChecks = 7;
    EXPECT_GE(g_probe_calls.load(), kChecks);
    EXPECT_EQ(g_foreign_calls.load(), 0);
    for (int at = 1; at <= kChecks; ++at) {
        EXPECT_EQ(interrupted(at), "runtime error: statement interrupted") << at;
        EXPECT_EQ(g_foreign_calls.load(), 0);
    }
    EXPECT_EQ(interrupted(std::numeric_limits<int>::max()), "columns");
}

}  // namespace
}  // namespace pelmanor
