#pragma once
// A session over a fresh in-memory graph with one open write transaction, and statements run through it
// rendered as text: each row as "[a, b]" in display text, an error as "error: <text>".

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/graph/graph.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/session/session.h"
#include "cypher/value/value_text.h"

namespace pelmanor::session_test {

// The statement's rows, preceded by the plan's display text when it has one (EXPLAIN / PROFILE).
inline std::string run_text(WriteTransaction& tx, std::string_view text) {
    auto rs = run_query(tx, text);
    if (!rs) return "error: " + rs.error().to_string();
    std::string out;
    if (rs->plan) out += display_value(*rs->plan);
    for (const auto& row : rs->rows) {
        out += "[";
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? ", " : "") + display_value(row[i]);
        out += "]";
    }
    return out;
}

struct SessionFixture : ::testing::Test {
    SharedGraphState state{Graph()};
    std::unique_ptr<WriteTransaction> tx = WriteTransaction::begin(state);

    std::string run(std::string_view text) { return run_text(*tx, text); }
};

}  // namespace pelmanor::session_test
