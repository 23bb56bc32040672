#pragma once
// The binding's narrow view of the engine: what the Python classes ask of the storage engine, the
// write transactions and the query session. The classes call nothing else of the engine, so this
// header and engine_link.cpp are the one place where the two meet.
//
// Threads: `EngineDatabase::begin` and `EngineDatabase::begin_bulk` run WITHOUT the interpreter
// lock (so the Python thread holding the writer can finish while another waits); they must not
// touch Python objects. Everything else runs with the interpreter lock held.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/property_value.h"
#include "python/py_ref.h"

namespace pelmanor::python {

// An engine failure as Python sees it: the error's display text, raised as PelmanorError.
struct LinkError {
    std::string message;
    // The failure is a Python exception that is already set (raised while converting result values, or
    // by a signal handler that interrupted the statement).
    bool python_error = false;
    // Memory ran out: raised as MemoryError with the message.
    bool out_of_memory = false;
};
template <typename T>
using LinkResult = std::expected<T, LinkError>;

enum class Dialect : std::uint8_t { Cypher, Gql };

// The statistics counters of one statement, in the order of the keys of QueryResult.stats.
inline constexpr int kStatementCounterCount = 11;

// Rows of Python values stored one after another, row i being values[ends[i - 1], ends[i]) (from 0 for
// the first): a result of a million rows takes two arrays instead of a million small ones.
struct PyRows {
    std::vector<PyRef> values;
    std::vector<std::size_t> ends;

    std::size_t size() const noexcept { return ends.size(); }
    bool empty() const noexcept { return ends.empty(); }
    std::span<const PyRef> row(std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::span<const PyRef>(values.data() + begin, ends[i] - begin);
    }
    // Closes the row whose values were appended since the last one.
    void end_row() { ends.push_back(values.size()); }
    void push_row(std::vector<PyRef> row) {
        for (PyRef& v : row) values.push_back(std::move(v));
        end_row();
    }
};

// What one statement gives back. The rows are converted to Python objects while the transaction
// is still locked, in column order.
// A value of the engine handed to Python only when asked for: a new reference, or null with the
// exception set (RecursionError for one nested deeper than the interpreter allows).
class DeferredPyValue {
  public:
    virtual ~DeferredPyValue() = default;
    virtual PyRef to_python() const = 0;
};

struct StatementResult {
    std::vector<std::string> columns;
    PyRows rows;
    // The rendered plan of EXPLAIN and PROFILE (with each operator's rows and time for PROFILE), as
    // nested dicts when asked for; null for any other statement.
    std::unique_ptr<DeferredPyValue> plan;
    std::array<std::int64_t, kStatementCounterCount> counters{};
};

// One write transaction; it holds the graph's writer lock until it is committed, rolled back or
// dropped. Dropping an unfinished one rolls it back; that may happen on any thread.
class EngineTransaction {
  public:
    virtual ~EngineTransaction() = default;
    // `params` null: a Cypher statement runs without parameters and a GQL program with an empty map.
    // A failed statement leaves nothing behind and the transaction open: that covers running out of
    // memory and a signal handler that raised while the statement ran (the interpreter's pending signals
    // are looked at during the statement's deadline checks, and at the conversion of its rows).
    virtual LinkResult<StatementResult> execute(const std::string& text, const PropertyValue::Map* params,
                                                Dialect dialect) = 0;
    // Makes the transaction durable. On failure it has been rolled back. Either way it is finished.
    virtual LinkResult<void> commit() = 0;
    virtual void rollback() = 0;
};

// One bulk write session: direct writes into the in-memory graph under the writer lock, which is
// released when the session is dropped (on any thread). Writes are not logged, so the engine must
// see to it that no later logged transaction depends on bulk data a crash would lose.
class EngineBulkSession {
  public:
    virtual ~EngineBulkSession() = default;
    // The properties come encoded in a builder, which the call may reorder and fill in. A record that would
    // break a constraint of the database fails its call with the constraint's error, nothing of it stored.
    virtual LinkResult<std::int64_t> create_node(std::span<const std::string_view> labels,
                                                 CompactPropsBuilder& properties) = 0;
    virtual LinkResult<std::int64_t> create_edge(std::int64_t source, std::int64_t target,
                                                 std::string_view edge_type,
                                                 CompactPropsBuilder& properties) = 0;
    virtual LinkResult<void> create_index(const std::string& name, const std::string& label,
                                          const std::string& property) = 0;
    virtual LinkResult<void> create_edge_index(const std::string& name, const std::string& edge_type,
                                               const std::optional<std::string>& property) = 0;
    virtual LinkResult<void> drop_edge_index(const std::string& name) = 0;
    // Writes what the session created to the data file (a checkpoint taken while the writer lock is
    // still held). On failure the session stays open.
    virtual LinkResult<void> make_durable() = 0;
};

// One open database. Dropping it closes it: a checkpoint when it is writable with unsaved changes
// (its error dropped), then the file lock is released and the lock file deleted. It is never
// dropped while a transaction or bulk session of it exists or is being begun.
class EngineDatabase {
  public:
    virtual ~EngineDatabase() = default;
    // Waits up to `wait` for the writer lock, then starts a write transaction; a null transaction when
    // the lock is still taken (the caller runs the interpreter's signal handlers and calls again). Runs
    // without the interpreter lock.
    virtual LinkResult<std::unique_ptr<EngineTransaction>> begin(std::chrono::milliseconds wait) = 0;
    // Waits up to `wait` for the writer lock and keeps it for the session; a null session when the
    // lock is still taken. Runs without the interpreter lock.
    virtual LinkResult<std::unique_ptr<EngineBulkSession>> begin_bulk(std::chrono::milliseconds wait) = 0;
    virtual LinkResult<void> checkpoint() = 0;
    // Writable, with changes that are not in the data file yet.
    virtual bool needs_checkpoint() const = 0;
    // Writable, with bulk-loaded data that is neither in the data file nor in the log: a close that
    // cannot save it keeps the database open rather than lose it.
    virtual bool holds_unsaved_bulk() const { return false; }
};

// Opens, or creates, the database at `path`.
LinkResult<std::unique_ptr<EngineDatabase>> open_engine_database(const std::string& path);

}  // namespace pelmanor::python
