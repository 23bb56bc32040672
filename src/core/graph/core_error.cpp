/*
 * Builds CoreError values and renders them as text. Each factory sets the kind and just the
 * payload fields that kind needs, through three small helpers, and message later reads the same
 * fields back by switching on the kind. The fields are shared between kinds, so id may be a node,
 * a page, a size or a limit; a factory and its case in message must therefore be changed together.
 * No text is formatted until message is called.
 */
#include "core/graph/core_error.h"

#include <fmt/format.h>

#include <cstring>

#include "core/util/utf8.h"

namespace pelmanor {

// The form in which message shows node ids: 7 becomes node#7.
std::string node_text(NodeId id) {
    return fmt::format("node#{}", id);
}
std::string edge_text(EdgeId id) {
    return fmt::format("edge#{}", id);
}

namespace {

// Below 1 GiB a byte count is shown in MB with one decimal, from 1 GiB on in GB with two.
std::string memory_text(std::uint64_t bytes) {
    // The bound is 1 GiB less one byte. 1572864 bytes give "1.5 MB" and 1610612736 give "1.50 GB",
    // while the bound itself rounds up to "1024.0 MB". The cast comes before the division, which
    // would otherwise drop the fraction.
    if (bytes <= 1073741823ULL) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
    return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1073741824.0);
}

std::string os_error_text(int err) {
    // Has to live until the text is formatted, because msg may point into it; the returned string
    // is a copy of its own.
    char buf[256];
    // GNU strerror_r returns the message, which may or may not live in buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", msg, err);
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without a text.
std::string CoreError::message() const {
    using K = CoreErrorKind;
    switch (kind) {
        case K::NodeNotFound: return fmt::format("node {} not found", node_text(id));
        case K::EdgeNotFound: return fmt::format("edge {} not found", edge_text(id));
        case K::NodeHasEdges: return fmt::format("node {} still has edges attached", node_text(id));
        case K::LabelAlreadyPresent:
            return fmt::format("node {} already has label \"{}\"", node_text(id), text);
        case K::LabelNotPresent:
            return fmt::format("node {} does not have label \"{}\"", node_text(id), text);
        case K::SourceNodeNotFound: return fmt::format("source node {} not found", node_text(id));
        case K::TargetNodeNotFound: return fmt::format("target node {} not found", node_text(id));
        case K::Io:
            // Three forms, chosen by which fields are set. io_message leaves os_error at 0 and
            // shows its text alone; io_errno(2) leaves the text empty and shows the system's
            // description followed by "(os error 2)". The factories here set one or the other, so
            // the combined form needs a caller that fills in both fields. A default-constructed
            // CoreError also lands in the first case, with an empty text.
            if (os_error == 0) return fmt::format("I/O error: {}", text);
            if (text.empty()) return fmt::format("I/O error: {}", os_error_text(os_error));
            return fmt::format("I/O error: {}: {}", text, os_error_text(os_error));
        case K::InvalidFormat: return fmt::format("invalid format: {}", text);
        case K::UnsupportedVersion: return fmt::format("unsupported format version: {}", a32);
        case K::PageChecksumMismatch:
            // Checksums are padded to eight hex digits, so 0x1f is shown as 0x0000001f and both
            // values line up.
            return fmt::format("checksum mismatch on page {}: expected 0x{:08x}, got 0x{:08x}", id, a32, b32);
        case K::HeaderChecksumMismatch: return "file header checksum mismatch";
        case K::PageFull: return fmt::format("page {} is full", id);
        case K::PageNotFound: return fmt::format("page {} not found", id);
        case K::SerializationError: return fmt::format("serialization error: {}", text);
        case K::DecompressionError: return fmt::format("decompression error: {}", text);
        case K::DatabaseLocked: return fmt::format("database is locked: {}", text);
        case K::RecordTooLarge:
            // Here id carries the record size, not an identifier.
            return fmt::format("record too large: {} bytes exceeds page capacity of {} bytes", id, second);
        // The page number sits in second, unlike in the other page errors, which keep it in id.
        case K::SlotTombstoned: return fmt::format("slot {} on page {} is tombstoned", a32, second);
        case K::WalCorrupted: return fmt::format("WAL corrupted: {}", text);
        case K::WalRecoveryFailed: return fmt::format("WAL recovery failed: {}", text);
        case K::IndexError: return fmt::format("index error: {}", text);
        case K::ConstraintError: return fmt::format("constraint error: {}", text);
        case K::ConstraintViolation: return fmt::format("constraint violation: {}", text);
        case K::ReadOnlyTransaction: return "read-only transaction";
        case K::TransactionFinished: return "transaction already finished";
        case K::WriteConflict: return fmt::format("write conflict on {}", text);
        case K::TooManyReaders: return fmt::format("too many concurrent readers (max {})", id);
        case K::MemoryLimitExceeded:
            // Each amount picks its own unit, so a message may set MB against GB.
            return fmt::format("memory limit exceeded: using {}, limit is {}", memory_text(id),
                               memory_text(second));
    }
    // Reached only when kind holds a number outside the enumerators, for instance after a cast
    // from an integer.
    return "unknown error";
}

namespace {

// Fields not set here keep their defaults of zero or empty; factories with more to store add it to
// the returned value.
CoreError of_id(CoreErrorKind k, std::uint64_t id) {
    CoreError e;
    e.kind = k;
    e.id = id;
    return e;
}

// Takes the text by value and moves it in, so a caller that passes a temporary pays for no copy.
CoreError of_text(CoreErrorKind k, std::string text) {
    CoreError e;
    e.kind = k;
    e.text = std::move(text);
    return e;
}

CoreError of_kind(CoreErrorKind k) {
    CoreError e;
    e.kind = k;
    return e;
}

}  // namespace

using K = CoreErrorKind;

CoreError CoreError::node_not_found(NodeId n) {
    return of_id(K::NodeNotFound, n);
}
CoreError CoreError::edge_not_found(EdgeId n) {
    return of_id(K::EdgeNotFound, n);
}
CoreError CoreError::node_has_edges(NodeId n) {
    return of_id(K::NodeHasEdges, n);
}
CoreError CoreError::label_already_present(NodeId n, std::string label) {
    // Needs both payloads: of_text stores the label, and the node id is added afterwards.
    auto e = of_text(K::LabelAlreadyPresent, std::move(label));
    e.id = n;
    return e;
}
CoreError CoreError::label_not_present(NodeId n, std::string label) {
    auto e = of_text(K::LabelNotPresent, std::move(label));
    e.id = n;
    return e;
}
CoreError CoreError::source_node_not_found(NodeId n) {
    return of_id(K::SourceNodeNotFound, n);
}
CoreError CoreError::target_node_not_found(NodeId n) {
    return of_id(K::TargetNodeNotFound, n);
}
CoreError CoreError::io_errno(int err) {
    // Expects a nonzero errno, since message takes 0 to mean that the text speaks for itself.
    auto e = of_kind(K::Io);
    e.os_error = err;
    return e;
}
CoreError CoreError::io_message(std::string msg) {
    return of_text(K::Io, std::move(msg));
}
CoreError CoreError::invalid_format(std::string msg) {
    return of_text(K::InvalidFormat, std::move(msg));
}
CoreError CoreError::unsupported_version(std::uint32_t version) {
    auto e = of_kind(K::UnsupportedVersion);
    // The version goes into a32, so id stays 0 for this kind.
    e.a32 = version;
    return e;
}
// Both checksums have the same type, so swapping them compiles and merely yields a misleading
// message: expected goes to a32, actual to b32.
CoreError CoreError::page_checksum_mismatch(std::uint64_t page, std::uint32_t expected,
                                            std::uint32_t actual) {
    auto e = of_id(K::PageChecksumMismatch, page);
    e.a32 = expected;
    e.b32 = actual;
    return e;
}
CoreError CoreError::header_checksum_mismatch() {
    return of_kind(K::HeaderChecksumMismatch);
}
CoreError CoreError::page_full(std::uint64_t page) {
    return of_id(K::PageFull, page);
}
CoreError CoreError::page_not_found(std::uint64_t page) {
    return of_id(K::PageNotFound, page);
}
CoreError CoreError::serialization(std::string msg) {
    return of_text(K::SerializationError, std::move(msg));
}
CoreError CoreError::decompression(std::string msg) {
    return of_text(K::DecompressionError, std::move(msg));
}
CoreError CoreError::database_locked(std::string path) {
    // A POSIX path is a string of bytes that need not be UTF-8, so it passes through lossy_utf8
    // before it becomes message text.
    return of_text(K::DatabaseLocked, lossy_utf8(path));
}
// Size first, then capacity: record_too_large(9000, 8000) reads "record too large: 9000 bytes
// exceeds page capacity of 8000 bytes".
CoreError CoreError::record_too_large(std::uint64_t size, std::uint64_t capacity) {
    auto e = of_id(K::RecordTooLarge, size);
    e.second = capacity;
    return e;
}
CoreError CoreError::slot_tombstoned(std::uint16_t slot, std::uint64_t page) {
    // Starts from of_kind, as id is not used: slot_tombstoned(3, 12) puts 3 in a32 and 12 in
    // second, giving "slot 3 on page 12 is tombstoned".
    auto e = of_kind(K::SlotTombstoned);
    e.a32 = slot;
    e.second = page;
    return e;
}
CoreError CoreError::wal_corrupted(std::string msg) {
    return of_text(K::WalCorrupted, std::move(msg));
}
CoreError CoreError::wal_recovery_failed(std::string msg) {
    return of_text(K::WalRecoveryFailed, std::move(msg));
}
CoreError CoreError::index_error(std::string msg) {
    return of_text(K::IndexError, std::move(msg));
}
CoreError CoreError::constraint_error(std::string msg) {
    return of_text(K::ConstraintError, std::move(msg));
}
// The constraint checks end here with a finished sentence; message puts "constraint violation: "
// in front, so the text should not carry that prefix itself.
CoreError CoreError::constraint_violation(std::string msg) {
    return of_text(K::ConstraintViolation, std::move(msg));
}
CoreError CoreError::read_only_transaction() {
    return of_kind(K::ReadOnlyTransaction);
}
CoreError CoreError::transaction_finished() {
    return of_kind(K::TransactionFinished);
}
// The argument completes the phrase "write conflict on", so it should name the thing in conflict.
CoreError CoreError::write_conflict(std::string what) {
    return of_text(K::WriteConflict, std::move(what));
}
// The maximum travels in id, as this kind refers to no entity.
CoreError CoreError::too_many_readers(std::uint64_t max) {
    return of_id(K::TooManyReaders, max);
}
// Both amounts are in bytes; message does the conversion to MB or GB.
CoreError CoreError::memory_limit_exceeded(std::uint64_t in_use, std::uint64_t limit) {
    auto e = of_id(K::MemoryLimitExceeded, in_use);
    e.second = limit;
    return e;
}

}  // namespace pelmanor
