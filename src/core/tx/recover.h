#pragma once
// Opening a database's write side: replaying the committed batches of the logical log that the last
// checkpoint does not cover, then attaching the log so that commits append after the last good one.

#include <cstdint>
#include <memory>
#include <string>

#include "core/graph/core_error.h"
#include "core/graph/fulltext/fulltext_analyzer.h"
#include "core/storage/rlog/recovery.h"
#include "core/tx/log_op.h"
#include "core/tx/shared_state.h"

namespace pelmanor {

class Graph;
class WriteTransaction;

// Reads the log beside `data_path`, replays every committed batch whose Commit record lies above
// `checkpoint_lsn` on `graph` (one transaction per batch, logging nothing, its written nodes and edges
// checked against the constraints at the end of the batch), and returns the shared state with the log
// attached. A batch that cannot be applied fails with WalRecoveryFailed
// "rlog replay: segment {}, LSN {}: {what}: {cause}", naming the segment, the record and its kind.
// The state is on the heap and must not move while a transaction is open.
// Any error of reading, replaying or preparing the log fails recovery; the graph is then released.
CoreResult<std::unique_ptr<SharedGraphState>> recover(const std::string& data_path, Graph graph,
                                                      std::uint64_t checkpoint_lsn,
                                                      RlogOpenOptions options = {});

// The read step of recover on its own: reads the log beside `data_path` as recover does (each Op payload
// checked), changing no file, so that it can run beside the load of the data file.
CoreResult<RlogRecovery> read_log_for_replay(const std::string& data_path, std::uint64_t checkpoint_lsn);

// The rest of recover, given what read_log_for_replay read: replays and attaches the log.
CoreResult<std::unique_ptr<SharedGraphState>> recover_from_read(RlogRecovery recovery, Graph graph,
                                                                RlogOpenOptions options = {});

// Applies one logged operation through the transaction's own operation, after check_log_op_text
// (its failure becomes SerializationError "rlog replay: ... is not valid UTF-8").
//
// Schema operations whose effect is already there are passed over: a create whose name is already
// registered in its kind's registry, and a drop whose name is not registered. Such a record can be
// met when the schema change reached a checkpoint before the record did, and failing on it would
// leave the database unopenable for a state it already has. Every other error fails: an unknown
// constraint code (SerializationError "rlog replay: unknown constraint kind {}"), an unknown
// similarity or analyzer name, and every error of a data operation.
CoreResult<void> replay_log_op(WriteTransaction& tx, const LogOp& op);

// Names as the log stores them, ASCII case-insensitive: "cosine", "dot", "dotproduct" (0),
// "euclidean", "l2" (1). None for any other name. Analyzer names go through parse_fulltext_analyzer.
std::optional<VectorSimilarity> parse_vector_similarity(std::string_view name);

}  // namespace pelmanor
