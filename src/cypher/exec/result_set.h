#pragma once
// The outcome of one statement, and the per-thread statistics counters its statistics are read from.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

// The eleven counters, in their fixed order.
enum class StatCounter : std::uint8_t {
    NodesCreated,
    NodesDeleted,
    RelationshipsCreated,
    RelationshipsDeleted,
    PropertiesSet,
    LabelsAdded,
    LabelsRemoved,
    IndexesAdded,
    IndexesRemoved,
    ConstraintsAdded,
    ConstraintsRemoved,
};
inline constexpr std::size_t kStatCounterCount = 11;

// The names of the counters in counter order; they are also the keys Python sees.
inline constexpr std::array<std::string_view, kStatCounterCount> kStatCounterNames = {
    "nodes_created",  "nodes_deleted",  "relationships_created", "relationships_deleted",
    "properties_set", "labels_added",   "labels_removed",        "indexes_added",
    "indexes_removed", "constraints_added", "constraints_removed",
};

struct QueryStatistics {
    std::array<std::uint64_t, kStatCounterCount> counters{};

    std::uint64_t get(StatCounter c) const { return counters[static_cast<std::size_t>(c)]; }
    bool any() const {
        for (std::uint64_t c : counters)
            if (c != 0) return true;
        return false;
    }
    friend bool operator==(const QueryStatistics&, const QueryStatistics&) = default;
};

enum class QueryType : std::uint8_t { ReadOnly = 0, Write = 1, ReadWrite = 2, Schema = 3 };

// Rows in column form, for callers that take them so (the Python binding): each column holds one cell per
// row, Null, an Integer, a String, a Float or a Boolean, the texts' bytes side by side in one buffer. A
// million rows take a few arrays instead of a million rows of values.
struct ResultColumn {
    enum class Cell : std::uint8_t { Null, Integer, String, Float, Boolean };
    std::vector<Cell> cells;
    // Per row: an Integer's value, a String's first byte in `bytes`, a Float's bits (std::bit_cast) or a
    // Boolean's 0 or 1.
    std::vector<std::int64_t> words;
    // Per row: a String's length in bytes.
    std::vector<std::uint32_t> lengths;
    std::string bytes;

    std::string_view text(std::size_t row) const {
        return std::string_view(bytes).substr(static_cast<std::size_t>(words[row]), lengths[row]);
    }
};
struct ResultColumns {
    std::size_t rows = 0;
    std::vector<ResultColumn> columns;  // in the order of ResultSet::columns
};

struct ResultSet {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;  // values in column order
    // Set instead of `rows` only where the caller asked for column form (ColumnFormScope) and the statement
    // could answer so; `rows` is then empty.
    std::optional<ResultColumns> column_form;
    std::optional<Value> plan;             // the rendered plan of EXPLAIN and PROFILE
    QueryStatistics statistics;
    QueryType query_type = QueryType::ReadOnly;
};

// The calling thread's counters. A thread that never counted reads eleven zeros.
void statistics_zero();
void statistics_add(StatCounter counter, std::uint64_t amount = 1);
QueryStatistics statistics_read();
// Puts back counters read earlier: a statement or batch that is undone takes its counts with it.
void statistics_restore(const QueryStatistics& saved);

}  // namespace pelmanor
