/*
 * Rebuilds the in-memory state by applying the committed batches of the logical log to a graph
 * handed in by the caller. The log is read first, the graph is then wrapped in a SharedGraphState,
 * the batches are replayed in the order read, and the log is opened for appending last. A batch
 * runs in its own write transaction: its payloads are decoded and applied one by one, the result
 * is checked against the constraints, and then it is committed. Schema operations test by name
 * whether their effect is already there and then succeed without a change, while node and edge
 * operations go straight to the transaction. The first failure ends the recovery.
 */
#include "core/tx/recover.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "core/graph/constraint_check.h"
#include "core/graph/graph.h"
#include "core/tx/transaction.h"

namespace pelmanor {

namespace {

// Folds only A to Z, so the result does not depend on the locale, and bytes of non-ASCII
// characters must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    // Equal lengths also keep b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Wraps the failures replay_log_op finds itself; errors from the transaction's own calls are
// passed on unchanged.
CoreError replay_error(std::string text) {
    return CoreError::serialization(std::move(text));
}

// The kind of a constraint code with the edge offset taken off: 1 unique, 2 exists, 3 node key,
// 10 to 21 the property types.
std::optional<ConstraintKind> constraint_kind_from_code(std::uint8_t k) {
    if (k == kUniqueConstraintCode) return ConstraintKind::unique();
    if (k == kExistsConstraintCode) return ConstraintKind::exists();
    if (k == kNodeKeyConstraintCode) return ConstraintKind::node_key();
    // Code 10 gives type 0 and code 21 gives type 11; 0, 4 to 9 and anything from 22 up end in
    // nullopt. The cast relies on ConstraintPropertyType having the same order as the codes.
    if (k >= kPropertyTypeConstraintCodeBase && k <= kPropertyTypeConstraintCodeBase + 11) {
        return ConstraintKind::property_type(
            static_cast<ConstraintPropertyType>(k - kPropertyTypeConstraintCodeBase));
    }
    return std::nullopt;
}

PropertyValue::Map property_map(const PropertyList& list) {
    PropertyValue::Map map;
    // If a key occurs twice in the list, the later value wins.
    for (const auto& [key, value] : list) map.insert_or_assign(key, value);
    return map;
}

bool has_property_index(const Graph& g, std::string_view name) {
    return g.property_indexes().find_by_name(name) != nullptr;
}

bool has_edge_index(const Graph& g, std::string_view name) {
    return g.edge_indexes().names().contains(absl_view(name));
}

}  // namespace

// Several spellings share one code and ASCII case is ignored, so "Cosine" and "DOT" both give 0
// and "L2" gives 1. The whole name must match; a prefix or a surrounding space gives nullopt.
std::optional<VectorSimilarity> parse_vector_similarity(std::string_view name) {
    for (const char* n : {"cosine", "dot", "dotproduct"}) {
        if (ascii_iequals(name, n)) return VectorSimilarity{0};
    }
    for (const char* n : {"euclidean", "l2"}) {
        if (ascii_iequals(name, n)) return VectorSimilarity{1};
    }
    return std::nullopt;
}

// Applies one operation inside the caller's transaction and neither commits nor aborts it. After
// an error the caller has to end the transaction, as replay_batch does with abort.
CoreResult<void> replay_log_op(WriteTransaction& tx, const LogOp& op) {
    // Decoding does not check UTF-8, so bad text is caught here, before the operation has changed
    // anything.
    if (auto r = check_log_op_text(op); !r) {
        return core_fail(replay_error(fmt::format("rlog replay: {}", r.error().text)));
    }
    const Graph& g = tx.graph();
    return std::visit(
        [&](const auto& o) -> CoreResult<void> {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, logop::CreateNode>) {
                // The logged id is used again, so later operations find the same node: a
                // CreateEdge with source 7 needs the node that was logged as 7.
                return tx.create_node_with_id(o.id, o.labels, property_map(o.properties));
            } else if constexpr (std::is_same_v<T, logop::DeleteNode>) {
                return tx.delete_node(o.id);
            } else if constexpr (std::is_same_v<T, logop::AddLabel>) {
                return tx.add_label(o.id, o.label);
            } else if constexpr (std::is_same_v<T, logop::RemoveLabel>) {
                return tx.remove_label(o.id, o.label);
            } else if constexpr (std::is_same_v<T, logop::SetNodeProperties>) {
                return tx.set_node_properties(o.id, property_map(o.properties));
            } else if constexpr (std::is_same_v<T, logop::CreateEdge>) {
                return tx.create_edge_with_id(o.id, o.source, o.target, o.edge_type,
                                              property_map(o.properties));
            } else if constexpr (std::is_same_v<T, logop::DeleteEdge>) {
                return tx.delete_edge(o.id);
            } else if constexpr (std::is_same_v<T, logop::SetEdgeProperties>) {
                return tx.set_edge_properties(o.id, property_map(o.properties));
            } else if constexpr (std::is_same_v<T, logop::CreateIndex>) {
                // Only the name is compared, so an existing index of this name counts as done even
                // if its label or property differs.
                if (has_property_index(g, o.name)) return {};
                // A property of "a", U+001F, "b" becomes the keys a and b. The last argument is
                // false for an index on nodes; the CreateEdgeIndex branch passes true.
                if (is_composite_key_text(o.property)) {
                    return tx.create_composite_index(o.name, o.label, split_composite_keys(o.property),
                                                     false);
                }
                return tx.create_index(o.name, o.label, o.property);
            } else if constexpr (std::is_same_v<T, logop::DropIndex>) {
                if (!has_property_index(g, o.name)) return {};
                return tx.drop_index(o.name);
            } else if constexpr (std::is_same_v<T, logop::CreateConstraint>) {
                // Code 113 is an edge constraint with base code 13, which is property type 3; code
                // 13 is the same constraint on nodes.
                const bool on_edges = o.kind >= kEdgeConstraintCodeOffset;
                const auto kind =
                    constraint_kind_from_code(on_edges ? o.kind - kEdgeConstraintCodeOffset : o.kind);
                // Tested before the name lookup, so an unknown code fails even when a constraint
                // of that name exists.
                if (!kind)
                    return core_fail(
                        replay_error(fmt::format("rlog replay: unknown constraint kind {}", o.kind)));
                if (g.constraints().contains(o.name)) return {};
                // Must come before the single-key calls, which would take the joined text as one
                // property name. It serves nodes and edges alike through on_edges.
                if (is_composite_key_text(o.property)) {
                    return tx.create_composite_constraint(o.name, o.label, split_composite_keys(o.property),
                                                          *kind, on_edges);
                }
                if (on_edges) return tx.create_edge_constraint(o.name, o.label, o.property, *kind);
                return tx.create_node_constraint(o.name, o.label, o.property, *kind);
            } else if constexpr (std::is_same_v<T, logop::DropConstraint>) {
                if (!g.constraints().contains(o.name)) return {};
                return tx.drop_constraint(o.name);
            } else if constexpr (std::is_same_v<T, logop::CreateEdgeIndex>) {
                if (has_edge_index(g, o.name)) return {};
                if (o.property && is_composite_key_text(*o.property)) {
                    return tx.create_composite_index(o.name, o.edge_type, split_composite_keys(*o.property),
                                                     true);
                }
                // Without a property the index is on the edge type alone. The view points into the
                // operation, which outlives the call.
                return tx.create_edge_index(
                    o.name, o.edge_type,
                    o.property ? std::optional<std::string_view>(*o.property) : std::nullopt);
            } else if constexpr (std::is_same_v<T, logop::DropEdgeIndex>) {
                if (!has_edge_index(g, o.name)) return {};
                return tx.drop_edge_index(o.name);
            } else if constexpr (std::is_same_v<T, logop::CreateVectorIndex>) {
                const auto similarity = parse_vector_similarity(o.similarity);
                // As with constraint codes, an unknown name is an error even if the index is
                // already present.
                if (!similarity) {
                    return core_fail(
                        replay_error(fmt::format("rlog replay: unknown similarity '{}'", o.similarity)));
                }
                if (g.has_vector_index(o.name)) return {};
                VectorIndexParams params;
                for (std::size_t i = 0; i < 4; ++i) params.p[i] = o.parameters[i];
                // Any nonzero flag byte turns quantization on.
                params.quantization = o.flag != 0;
                return tx.create_vector_index(o.name, o.label, o.property, o.dimensions, *similarity, params);
            } else if constexpr (std::is_same_v<T, logop::DropVectorIndex>) {
                if (!g.has_vector_index(o.name)) return {};
                return tx.drop_vector_index(o.name);
            } else if constexpr (std::is_same_v<T, logop::CreateFulltextIndex>) {
                const auto analyzer = parse_fulltext_analyzer(o.analyzer);
                if (!analyzer) {
                    return core_fail(
                        replay_error(fmt::format("rlog replay: unknown fulltext analyzer '{}'", o.analyzer)));
                }
                if (g.has_fulltext_index(o.name)) return {};
                return tx.create_fulltext_index(o.name, o.labels, o.properties, *analyzer);
            } else if constexpr (std::is_same_v<T, logop::DropFulltextIndex>) {
                if (!g.has_fulltext_index(o.name)) return {};
                return tx.drop_fulltext_index(o.name);
            } else if constexpr (std::is_same_v<T, logop::CreatePointIndex>) {
                if (g.has_point_index(o.name)) return {};
                return tx.create_point_index(o.name, o.label, o.property);
            } else if constexpr (std::is_same_v<T, logop::DropPointIndex>) {
                if (!g.has_point_index(o.name)) return {};
                return tx.drop_point_index(o.name);
            } else if constexpr (std::is_same_v<T, logop::CreateTextIndex>) {
                if (g.has_text_index(o.name)) return {};
                return tx.create_text_index(o.name, o.label, o.property);
            } else {
                // A kind added to LogOp without a branch of its own stops the build here instead
                // of being replayed as DropTextIndex.
                static_assert(std::is_same_v<T, logop::DropTextIndex>);
                if (!g.has_text_index(o.name)) return {};
                return tx.drop_text_index(o.name);
            }
        },
        op);
}

namespace {

// A replay failure with the place in the log it comes from.
CoreError replay_failure(const CommittedBatch& batch, std::uint64_t lsn, std::string_view what,
                         const CoreError& cause) {
    // Gives texts such as "rlog replay: segment 3, LSN 120: CreateEdge: " followed by the cause;
    // `what` is the operation's kind or the stage that failed.
    return CoreError::wal_recovery_failed(
        fmt::format("rlog replay: segment {}, LSN {}: {}: {}", batch.segment, lsn, what, cause.message()));
}

// Applies one committed batch in its own transaction, then checks what it wrote against the
// constraints, as the writes that logged it were checked.
CoreResult<void> replay_batch(SharedGraphState& state, const CommittedBatch& batch) {
    auto tx = WriteTransaction::begin(state);
    // Set before the first operation is applied, because these operations come from the log and
    // must not be written to it again.
    tx->set_no_log();
    // Keeps the decoded operations, since the constraint check needs the whole batch.
    std::vector<LogOp> applied;
    applied.reserve(batch.ops.size());
    for (std::size_t i = 0; i < batch.ops.size(); ++i) {
        // With three operations but only two LSNs, a failure in the third is reported at the
        // commit's LSN.
        const std::uint64_t lsn = i < batch.op_lsns.size() ? batch.op_lsns[i] : batch.commit_lsn;
        auto op = decode_log_op(batch.ops[i]);
        if (!op) {
            tx->abort();
            return core_fail(replay_failure(batch, lsn, "operation", op.error()));
        }
        if (auto ok = replay_log_op(*tx, *op); !ok) {
            tx->abort();
            return core_fail(replay_failure(batch, lsn, log_op_kind_name(log_op_tag(*op)), ok.error()));
        }
        // Moved only here, because the failure text above still needs the operation's tag.
        applied.push_back(std::move(*op));
    }
    // The check runs once, on the state after the last operation, and while the transaction can
    // still be aborted. An id written several times is checked once: CreateNode 5 followed by
    // AddLabel 5 yields just node 5.
    const WrittenEntities written = written_entities(applied);
    if (auto ok = check_written_entities(tx->graph(), written.nodes, written.edges); !ok) {
        tx->abort();
        return core_fail(replay_failure(batch, batch.commit_lsn, "transaction", ok.error()));
    }
    if (auto committed = tx->commit(); !committed) {
        return core_fail(replay_failure(batch, batch.commit_lsn, "commit", committed.error()));
    }
    return {};
}

}  // namespace

CoreResult<RlogRecovery> read_log_for_replay(const std::string& data_path, std::uint64_t checkpoint_lsn) {
    // Handing over check_log_op_payload lets the reader test whether payloads decode while it
    // reads, before any replay starts.
    return read_rlog_for_recovery(data_path, checkpoint_lsn, check_log_op_payload);
}

// The graph must be the one loaded from the checkpoint that checkpoint_lsn belongs to, since the
// log is read relative to that position.
CoreResult<std::unique_ptr<SharedGraphState>> recover(const std::string& data_path, Graph graph,
                                                      std::uint64_t checkpoint_lsn, RlogOpenOptions options) {
    auto recovery = read_log_for_replay(data_path, checkpoint_lsn);
    if (!recovery) return core_fail(std::move(recovery.error()));
    return recover_from_read(std::move(*recovery), std::move(graph), options);
}

// The second half of recover, for a caller that already holds the result of read_log_for_replay.
// It takes over the graph, and on failure the partly replayed state is destroyed, so the caller
// never receives it.
CoreResult<std::unique_ptr<SharedGraphState>> recover_from_read(RlogRecovery recovery, Graph graph,
                                                                RlogOpenOptions options) {
    auto state = std::make_unique<SharedGraphState>(std::move(graph));
    // Order matters: a later batch may change or delete what an earlier one created.
    for (const CommittedBatch& batch : recovery.read.batches) {
        if (auto ok = replay_batch(*state, batch); !ok) return core_fail(std::move(ok.error()));
    }

    // Opened only after every batch has been replayed, so a failed replay returns before the log
    // is opened for appending.
    auto log = open_rlog_for_append(recovery, options);
    if (!log) return core_fail(std::move(log.error()));
    state->rlog = std::move(*log);
    return state;
}

}  // namespace pelmanor
