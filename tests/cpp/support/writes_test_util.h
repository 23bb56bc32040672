#pragma once
// Write statements run as Cypher text (parser, planner, execute_plan) against a graph view, with the
// statement's counters; and a text dump of a whole graph to compare graph states.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "cypher/exec/query_state.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "cypher/value/value_text.h"

namespace pelmanor::writes_test {

using Strings = std::vector<std::string>;

struct Outcome {
    Strings rows;            // cells joined by " ", nodes as n<id>, relationships as r<id>
    std::string error;       // the error's text form, empty on success
    std::string stats;       // the non-zero counters, "name=n" joined by " "
    std::vector<std::vector<Value>> values;
};

std::string cell_text(const Value& v);

std::string stats_text(const QueryStatistics& s);

// Runs one statement with zeroed counters (and the given parameters).
Outcome run(std::string_view text, GraphView& g, QueryParameters params = {});

// The rows of a read-back query, sorted.
Strings rows_sorted(std::string_view text, GraphView& g);

// Every node and relationship with labels, type, ends and properties, one line each, in id order.
Strings graph_dump(const GraphView& g);

}  // namespace pelmanor::writes_test
