#pragma once
// The one error type of the graph store, the storage engine and the transactions.

#include <cstdint>
#include <expected>
#include <string>

#include "core/graph/types.h"

namespace pelmanor {

// The numbers are part of the interface: other layers wrap a CoreError without renumbering it.
enum class CoreErrorKind : std::uint8_t {
    NodeNotFound = 0,
    EdgeNotFound = 1,
    NodeHasEdges = 2,
    LabelAlreadyPresent = 3,
    LabelNotPresent = 4,
    SourceNodeNotFound = 5,
    TargetNodeNotFound = 6,
    Io = 7,
    InvalidFormat = 8,
    UnsupportedVersion = 9,
    PageChecksumMismatch = 10,
    HeaderChecksumMismatch = 11,
    PageFull = 12,
    PageNotFound = 13,
    SerializationError = 14,
    DecompressionError = 15,
    DatabaseLocked = 16,
    RecordTooLarge = 17,
    SlotTombstoned = 18,
    WalCorrupted = 19,
    WalRecoveryFailed = 20,
    IndexError = 21,
    ConstraintError = 22,
    ConstraintViolation = 23,
    ReadOnlyTransaction = 24,
    TransactionFinished = 25,
    WriteConflict = 26,
    TooManyReaders = 27,
    MemoryLimitExceeded = 28,
};

inline constexpr int kCoreErrorKindCount = 29;

// A flat payload: each kind uses the fields its message needs.
//   id      NodeId / EdgeId / page number / record size / bytes in use / maximum readers
//   second  page capacity / limit / page number of SlotTombstoned
//   a32,b32 expected and actual checksum, slot index, version
//   text    label, message, path or description
//   os_error errno of an Io error (0 when the error carries a message of its own; with a text, the
//            text says what was being done and the errno why it failed)
class CoreError {
  public:
    CoreErrorKind kind = CoreErrorKind::Io;
    std::uint64_t id = 0;
    std::uint64_t second = 0;
    std::uint32_t a32 = 0;
    std::uint32_t b32 = 0;
    int os_error = 0;
    std::string text;

    std::string message() const;

    static CoreError node_not_found(NodeId n);
    static CoreError edge_not_found(EdgeId e);
    static CoreError node_has_edges(NodeId n);
    static CoreError label_already_present(NodeId n, std::string label);
    static CoreError label_not_present(NodeId n, std::string label);
    static CoreError source_node_not_found(NodeId n);
    static CoreError target_node_not_found(NodeId n);
    // An operating-system error, shown with its description and number.
    static CoreError io_errno(int err);
    // An I/O error that carries a message of its own (e.g. "failed to write whole buffer").
    static CoreError io_message(std::string msg);
    static CoreError invalid_format(std::string msg);
    static CoreError unsupported_version(std::uint32_t version);
    static CoreError page_checksum_mismatch(std::uint64_t page, std::uint32_t expected, std::uint32_t actual);
    static CoreError header_checksum_mismatch();
    static CoreError page_full(std::uint64_t page);
    static CoreError page_not_found(std::uint64_t page);
    static CoreError serialization(std::string msg);
    static CoreError decompression(std::string msg);
    static CoreError database_locked(std::string path);
    static CoreError record_too_large(std::uint64_t size, std::uint64_t capacity);
    static CoreError slot_tombstoned(std::uint16_t slot, std::uint64_t page);
    static CoreError wal_corrupted(std::string msg);
    static CoreError wal_recovery_failed(std::string msg);
    static CoreError index_error(std::string msg);
    static CoreError constraint_error(std::string msg);
    static CoreError constraint_violation(std::string msg);
    static CoreError read_only_transaction();
    static CoreError transaction_finished();
    static CoreError write_conflict(std::string what);
    static CoreError too_many_readers(std::uint64_t max);
    static CoreError memory_limit_exceeded(std::uint64_t in_use, std::uint64_t limit);
};

template <typename T>
using CoreResult = std::expected<T, CoreError>;

// Shorthand for the error side of a CoreResult.
inline std::unexpected<CoreError> core_fail(CoreError e) {
    return std::unexpected<CoreError>(std::move(e));
}

}  // namespace pelmanor
