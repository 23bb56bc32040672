#include "interchange/export/arrow_export.h"

#include "interchange/export/arrow_cells.h"

#include <fmt/format.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <absl/container/flat_hash_map.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "core/graph/property_kinds.h"
#include "cypher/exec/deadline.h"
#include "cypher/plan/pipeline_par.h"
#include "cypher/value/json_writer.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// Bytes of encoded batches an export aims to hold at once.
constexpr std::size_t kArrowBatchesHeld = std::size_t{256} << 20;

// Entities per chunk of the key scan, and sampled entities per chunk of the sample's scan.
constexpr std::size_t kScanChunk = std::size_t{1} << 14;
constexpr std::size_t kSampleChunk = std::size_t{1} << 9;

// Entities of a batch whose keys make the guess of an export's columns.
constexpr std::size_t kGuessSamplesPerBatch = 64;

// The workers an export of `entities` rows may use: one below a few batches' worth, or when parallel runs
// are off.
std::size_t arrow_export_threads(std::size_t entities) {
    const PipelineTuning tuning = pipeline_tuning();
    if (!tuning.enabled || entities < 2 * kScanChunk) return 1;
    const std::uint64_t threads =
        tuning.threads.value_or(static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()));
    return static_cast<std::size_t>(std::max<std::uint64_t>(threads, 1));
}

// What the key scan of some entities found: their property keys in first-met order, each key's column
// type and text bytes, the rows, and the text of the labels and types.
struct KeyScan {
    static constexpr std::size_t kNone = ~std::size_t{0};
    std::vector<InternId> keys;
    std::vector<std::size_t> position;  // by key id
    std::vector<ArrowTypeScan> scans;
    // The kind each column's scan saw last (seeing it again adds nothing); kNoKind before the first.
    static constexpr auto kNoKind = static_cast<PropertyKind>(0xFF);
    std::vector<PropertyKind> last_kind;
    std::vector<std::size_t> text_bytes;
    std::size_t rows = 0;
    std::size_t label_bytes = 0;
    std::size_t type_bytes = 0;

    std::size_t column_of(InternId key) {
        if (key >= position.size()) position.resize(static_cast<std::size_t>(key) + 1, kNone);
        if (position[key] == kNone) {
            position[key] = keys.size();
            keys.push_back(key);
            scans.emplace_back();
            last_kind.push_back(kNoKind);
            text_bytes.push_back(0);
        }
        return position[key];
    }

    // The findings of the entities that follow these.
    void join(const KeyScan& later) {
        for (std::size_t k = 0; k < later.keys.size(); ++k) {
            const std::size_t at = column_of(later.keys[k]);
            scans[at].join(later.scans[k]);
            text_bytes[at] += later.text_bytes[k];
        }
        rows += later.rows;
        label_bytes += later.label_bytes;
        type_bytes += later.type_bytes;
    }
};

// A value other than a plain scalar or text read in place: through its stored value (a damaged one is a null).
[[gnu::noinline]] bool append_stored_value(ArrowColumn& column, const PropertyCellCursor& cursor) {
    if (auto value = cursor.value()) return append_arrow_value(column, *value);
    column.append_null();
    return true;
}

// A cell read in place, into its column; false when it does not fit the column's type. The scalars and
// plain texts go straight from the block, anything else through its stored value. Inline: a bulk export
// makes one call per cell.
[[gnu::always_inline]] inline bool append_cell(ArrowColumn& column, const PropertyCell& cell,
                                               const PropertyCellCursor& cursor) {
    switch (column.type()) {
        case ArrowType::Int64:
            if (cell.kind != PropertyKind::Int) break;
            column.append_int(cell.i);
            return true;
        case ArrowType::Float64:
            if (cell.kind == PropertyKind::Int) column.append_float(static_cast<double>(cell.i));
            else if (cell.kind == PropertyKind::Float) column.append_float(cell.d);
            else break;
            return true;
        case ArrowType::Boolean:
            if (cell.kind != PropertyKind::Bool) break;
            column.append_bool(cell.b);
            return true;
        case ArrowType::Utf8:
            // Almost every text fails the temporal test at its first byte, which is looked at here.
            if (cell.kind != PropertyKind::String ||
                (!cell.text.empty() && cell.text.front() == '_' && stored_text_may_be_temporal(cell.text)))
                break;
            column.append_text(cell.text);
            return true;
        default:
            if (cell.kind == PropertyKind::String) return append_arrow_text(column, cell.text);
            break;
    }
    return append_stored_value(column, cursor);
}

CypherResult<ExportOutput> finish(std::span<const ArrowColumn> columns, std::size_t rows, ExportOutput out,
                                  ExportSink& sink) {
    auto written = write_arrow_file(columns, rows, [&](std::string_view piece) { sink.put(piece); });
    if (!written) return cypher_fail(CypherError::runtime(fmt::format("arrow: {}", written.error())));
    return out;
}

}  // namespace

ArrowColumn arrow_column_from_values(std::string name, const std::vector<std::optional<PropertyValue>>& cells) {
    ArrowTypeScan scan;
    for (const auto& cell : cells)
        if (cell) scan.add(*cell);
    ArrowColumn column = scan.column(std::move(name));
    column.reserve(cells.size());
    for (const auto& cell : cells) {
        // The scan saw every cell: each fits the column's type.
        if (cell) append_arrow_value(column, *cell);
        else column.append_null();
    }
    return column;
}

CypherResult<ExportOutput> export_arrow(const GraphView& graph, const ExportEntities& entities, ExportSink& sink,
                                        std::size_t batch_rows) {
    batch_rows = std::max<std::size_t>(batch_rows, 1);
    const ExportRecordReader reader(graph);
    const std::size_t node_count = entities.nodes.size();
    const std::size_t total = node_count + entities.relationships.size();
    const StatementLimits limits = statement_limits();
    std::atomic<bool> halted{false};  // a worker saw the statement stop
    // The statement's own error once a worker saw it stop (its flag stays raised, its deadline passed).
    auto stop_error = [] {
        if (auto ok = check_query_deadline(); !ok) return std::move(ok.error());
        return CypherError::runtime("arrow: the export was stopped");
    };
    const std::size_t threads = arrow_export_threads(total);
    // The workers of the key scan, the runs and the release of their memory.
    std::optional<tbb::task_arena> arena;
    if (threads > 1) arena.emplace(static_cast<int>(threads));

    // The property keys in first-met order of every `step`-th entity (of all at 1), each key's column type,
    // and the text each column holds. Chunks of the entities are scanned apart (at once when there are threads
    // for it) and their findings joined in chunk order, which gives the keys in the order one walk would meet
    // them.
    auto scan_keys = [&](std::size_t step) -> CypherResult<KeyScan> {
        const std::size_t chunk_size = (step > 1 ? kSampleChunk : kScanChunk) * step;
        const std::size_t chunks = (total + chunk_size - 1) / chunk_size;
        std::vector<KeyScan> chunk_scans(chunks);
        auto scan_chunk = [&](std::size_t c) {
            WorkerLimitsScope scope(limits);
            KeyScan& out = chunk_scans[c];
            std::uint64_t seen = 0;
            PropertyCell cell;
            auto scan = [&](const CompactProps& block) {
                PropertyCellCursor cursor(block);
                while (cursor.next(cell)) {
                    const std::size_t k = out.column_of(cell.key);
                    // Texts that may be temporal, and lists, are seen value by value; plain kinds once.
                    if (cell.kind == PropertyKind::String && stored_text_may_be_temporal(cell.text)) {
                        out.scans[k].add_text(cell.text);
                    } else if (cell.kind == PropertyKind::List) {
                        if (auto value = cursor.value()) out.scans[k].add(*value);
                    } else if (out.last_kind[k] != cell.kind) {
                        out.scans[k].add(cell.kind);
                        out.last_kind[k] = cell.kind;
                    }
                    out.text_bytes[k] += cell.text.size();
                }
                ++out.rows;
            };
            const std::size_t end = std::min(total, (c + 1) * chunk_size);
            for (std::size_t i = c * chunk_size; i < end; i += step) {
                if (export_stopped(seen) || halted.load(std::memory_order_relaxed)) {
                    halted.store(true, std::memory_order_relaxed);
                    return;
                }
                if (i < node_count) {
                    const NodeRecord* node = reader.node(entities.nodes[i]);
                    if (node == nullptr) continue;
                    for (InternId label : node->labels) out.label_bytes += 1 + reader.name(label).size();
                    scan(node->properties);
                } else {
                    reader.with_edge(entities.relationships[i - node_count],
                                     [&](NodeId, NodeId, InternId type, const CompactProps& properties) {
                                         out.type_bytes += reader.name(type).size();
                                         scan(properties);
                                     });
                }
            }
        };
        if (arena && chunks > 1) {
            arena->execute([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const auto& range) {
                    for (std::size_t c = range.begin(); c < range.end(); ++c) scan_chunk(c);
                });
            });
        } else {
            for (std::size_t c = 0; c < chunks; ++c) scan_chunk(c);
        }
        if (halted.load()) return cypher_fail(stop_error());
        KeyScan found;
        for (const KeyScan& part : chunk_scans) found.join(part);
        return found;
    };

    // The file with the columns `found` gives. Checked, the columns are a guess: each run of entities notes
    // the keys it meets (in order) and whether every value fits its column's type, and the runs handed to
    // the file in order confirm that the entities' own columns are exactly these; nothing comes back when
    // they are not (the batches written so far are then of no use).
    auto write_with = [&](const KeyScan& found, bool checked) -> CypherResult<std::optional<ExportOutput>> {
        // The columns: the fixed five, then one per key.
        std::vector<ArrowColumn> shape;
        shape.reserve(5 + found.keys.size());
        shape.emplace_back("<id>", ArrowType::Int64);
        shape.emplace_back("labels", ArrowType::Utf8);
        shape.emplace_back("<source.id>", ArrowType::Int64);
        shape.emplace_back("<target.id>", ArrowType::Int64);
        shape.emplace_back("<type>", ArrowType::Utf8);
        for (std::size_t k = 0; k < found.keys.size(); ++k)
            shape.push_back(found.scans[k].column(reader.name(found.keys[k])));
        const std::size_t key_count = found.keys.size();
        const std::size_t first_rows = std::min(total, batch_rows);
        // Text room in proportion to the rows of a batch.
        const std::size_t rows = found.rows;
        auto text_share = [&](std::size_t bytes) {
            return rows == 0 ? 0 : bytes / rows * first_rows + bytes % rows * first_rows / rows;
        };
        std::vector<std::size_t> text_room(shape.size(), 0);
        text_room[1] = text_share(found.label_bytes);
        text_room[4] = text_share(found.type_bytes);
        for (std::size_t k = 0; k < key_count; ++k) text_room[5 + k] = text_share(found.text_bytes[k]);

        // Each run of batch_rows entities becomes a record batch (fewer rows when some entity is gone, and
        // more than one batch when its text grows large: a Utf8 column of a batch holds at most 2^31 - 1
        // bytes). Runs are filled and their batches' messages made on the workers, each batch in a set of
        // columns of its own, and handed to the file in run order as they come: the columns' buffers go to
        // the file as they are, in one gathered write per batch, and the set is kept for a later batch.
        ArrowFileWriter file(shape, [&](std::span<const ArrowPiece> pieces) { sink.put_pieces(pieces); });
        struct Batch {
            std::vector<ArrowColumn> columns;
            ArrowEncodedBatch encoded;
        };
        struct Filled {
            std::vector<Batch> batches;
            std::uint64_t nodes = 0;
            std::uint64_t relationships = 0;
            std::uint64_t properties = 0;
            std::string failure;
            // The columns of the keys the run met, in first-met order, and whether some value of the run
            // has a key without a column or does not fit its column's type.
            std::vector<std::size_t> met;
            bool misfit = false;
        };
        std::atomic<bool> misfit{false};  // the guessed columns are wrong: the runs stop
        // Sets of columns written out come back here for later batches: fresh memory of that size would be
        // mapped and cleared by the system every time. Once the last run has its set, the sets that come back
        // are no longer needed, and are let go as they come (on the workers, while the last batches are
        // written) with those still waiting here, instead of all at once at the end.
        std::mutex spare_lock;
        std::vector<Batch> spare;
        std::atomic<bool> draining{false};
        const std::size_t runs = (total + batch_rows - 1) / batch_rows;
        auto take_batch = [&] {
            {
                std::lock_guard guard(spare_lock);
                if (!spare.empty()) {
                    Batch b = std::move(spare.back());
                    spare.pop_back();
                    return b;
                }
            }
            Batch b;
            b.columns = shape;
            for (std::size_t c = 0; c < b.columns.size(); ++c) {
                b.columns[c].reserve(first_rows);
                b.columns[c].reserve_text(text_room[c]);
            }
            return b;
        };
        auto give_back = [&](Batch& b) {
            if (draining.load(std::memory_order_relaxed)) {
                Batch gone = std::move(b);
                std::vector<Batch> idle;
                std::lock_guard guard(spare_lock);
                idle.swap(spare);
                return;  // the lock is let go before the memory is
            }
            for (ArrowColumn& column : b.columns) column.clear();
            std::lock_guard guard(spare_lock);
            spare.push_back(std::move(b));
        };
        auto fill_run = [&](std::size_t run) {
            WorkerLimitsScope scope(limits);
            Filled out;
            std::vector<std::uint8_t> met(key_count, 0);
            // The set being filled: one at the start, and after each batch another when a row needs it.
            Batch batch = take_batch();
            bool holding = true;
            if (run + 1 == runs) draining.store(true, std::memory_order_relaxed);
            std::size_t row = 0;
            std::size_t batch_text = 0;
            auto end_batch = [&] {
                std::vector<ArrowColumn>& columns = batch.columns;
                for (std::size_t k = 1; k < columns.size(); ++k) columns[k].append_nulls(row - columns[k].rows());
                auto made = file.encode_batch(columns, row, batch.encoded);
                row = 0;
                batch_text = 0;
                if (!made) {
                    out.failure = std::move(made.error());
                    return false;
                }
                out.batches.push_back(std::move(batch));
                holding = false;
                return true;
            };
            // Each value goes into its column as the walk reads it; the first pair of a key counts (the type
            // is every pair's). What the walk needs is read into locals first, so that the loop over the
            // cells keeps it in registers instead of reaching it through the run's state for every cell.
            auto fill = [&](const CompactProps& block) __attribute__((always_inline)) {
                PropertyCellCursor cursor(block);
                PropertyCell cell;
                const std::size_t* const position = found.position.data();
                const std::size_t positions = found.position.size();
                ArrowColumn* const key_columns = batch.columns.data() + 5;
                std::uint8_t* const met_keys = met.data();
                const std::size_t at_row = row;
                std::size_t text = 0;
                std::uint64_t cells = 0;
                while (cursor.next(cell)) {
                    const std::size_t k = cell.key < positions ? position[cell.key] : KeyScan::kNone;
                    if (k == KeyScan::kNone) [[unlikely]] {
                        out.misfit = true;
                        break;
                    }
                    ArrowColumn& column = key_columns[k];
                    if (met_keys[k] == 0) [[unlikely]] {
                        met_keys[k] = 1;
                        out.met.push_back(k);
                    }
                    ++cells;
                    const std::size_t have = column.rows();
                    if (have > at_row) [[unlikely]] continue;
                    if (have < at_row) column.append_nulls(at_row - have);
                    text += cell.text.size();
                    if (!append_cell(column, cell, cursor)) [[unlikely]] {
                        // A guess is wrong; a type made from every value is a fault, never a silent null.
                        out.misfit = true;
                        if (!checked && out.failure.empty())
                            out.failure = fmt::format("a value of column {} does not fit its type", column.name());
                    }
                }
                out.properties += cells;
                batch_text += text;
            };
            // The nulls of the rows before this one that a column has not had yet.
            auto catch_up = [&](ArrowColumn& column) {
                if (column.rows() < row) column.append_nulls(row - column.rows());
            };
            // Label lists are short: compared in place, not through a call to memcmp for every node.
            auto same_labels = [](const LabelList& a, const LabelList& b) {
                if (a.size() != b.size()) return false;
                for (std::size_t k = 0; k < a.size(); ++k)
                    if (a[k] != b[k]) return false;
                return true;
            };
            std::string labels;
            // The labels text of the last label list seen: runs of nodes mostly carry the same labels.
            LabelList last_labels;
            bool labels_known = false;
            // The same for the type of the last relationship: runs of relationships mostly share one.
            std::string type_text;
            InternId last_type = 0;
            bool type_known = false;
            std::uint64_t seen = 0;
            ExportRecordReader::Ahead ahead;
            const std::size_t end = std::min(total, (run + 1) * batch_rows);
            for (std::size_t i = run * batch_rows; i < end; ++i) {
                if (export_stopped(seen) || halted.load(std::memory_order_relaxed)) {
                    halted.store(true, std::memory_order_relaxed);
                    break;
                }
                if (!holding) {
                    batch = take_batch();
                    holding = true;
                }
                reader.read_ahead(entities, i, ahead);
                std::vector<ArrowColumn>& columns = batch.columns;
                if (i < node_count) {
                    const NodeId id = entities.nodes[i];
                    const NodeRecord* node = reader.node_at(entities, i, ahead);
                    if (node == nullptr) continue;
                    columns[0].append_int(static_cast<std::int64_t>(id));
                    if (!labels_known || !same_labels(node->labels, last_labels)) {
                        labels.clear();
                        for (InternId label : node->labels) {
                            labels.push_back(':');
                            labels.append(reader.name(label));
                        }
                        last_labels = node->labels;
                        labels_known = true;
                    }
                    // The columns of relationships only get the nulls of a run of nodes at once, when a
                    // relationship or the batch's end comes (and the labels those of relationships).
                    catch_up(columns[1]);
                    columns[1].append_text(labels);
                    batch_text += labels.size();
                    fill(node->properties);
                    ++out.nodes;
                } else {
                    const EdgeId id = entities.relationships[i - node_count];
                    const bool present = reader.with_edge_at(
                        entities, i, ahead, [&](NodeId source, NodeId target, InternId edge_type, const CompactProps& properties) {
                            columns[0].append_int(static_cast<std::int64_t>(id));
                            catch_up(columns[2]);
                            columns[2].append_int(static_cast<std::int64_t>(source));
                            catch_up(columns[3]);
                            columns[3].append_int(static_cast<std::int64_t>(target));
                            if (!type_known || edge_type != last_type) {
                                type_text = reader.name(edge_type);
                                last_type = edge_type;
                                type_known = true;
                            }
                            catch_up(columns[4]);
                            columns[4].append_text(type_text);
                            batch_text += type_text.size();
                            fill(properties);
                        });
                    if (!present) continue;
                    ++out.relationships;
                }
                ++row;
                if (checked && out.misfit) {
                    misfit.store(true, std::memory_order_relaxed);
                    break;
                }
                if (batch_text >= kArrowBatchText && !end_batch()) break;
            }
            if (row > 0 && out.failure.empty() && !out.misfit) end_batch();
            if (holding) give_back(batch);
            return out;
        };

        ExportOutput out;
        std::string failure;
        std::atomic<bool> failed{false};  // failure is set or the guess is wrong (read by the stage that hands out runs)
        std::size_t batches = 0;
        // Checked: the key columns met so far in file order, and whether each was.
        std::size_t keys_met = 0;
        std::vector<std::uint8_t> met(key_count, 0);
        auto put_run = [&](Filled& filled) {
            if (checked && !failed.load()) {
                bool fits = !filled.misfit;
                for (std::size_t k : filled.met) {
                    if (met[k] != 0) continue;
                    if (k != keys_met) fits = false;
                    met[k] = 1;
                    ++keys_met;
                }
                if (!fits) {
                    misfit.store(true);
                    failed.store(true);
                }
            }
            if (failed.load()) return;
            for (const Batch& batch : filled.batches) file.put_batch(batch.encoded);
            batches += filled.batches.size();
            out.nodes += filled.nodes;
            out.relationships += filled.relationships;
            out.properties += filled.properties;
            if (!filled.failure.empty()) {
                failure = std::move(filled.failure);
                failed.store(true);
            }
        };
        // The sets of a run handed to the file (or not needed) go back, off the file's turn.
        auto release = [&](Filled& filled) {
            for (Batch& batch : filled.batches) give_back(batch);
            filled.batches.clear();
        };
        // Runs in flight at once: up to two per worker, fewer when batches are large (long texts), so that
        // the batches held at once stay near kArrowBatchesHeld bytes.
        std::size_t all_text = found.label_bytes + found.type_bytes;
        for (std::size_t bytes : found.text_bytes) all_text += bytes;
        const std::size_t row_bytes = (all_text + rows * 9 * shape.size()) / std::max<std::size_t>(rows, 1) + 1;
        const std::size_t batch_bytes = row_bytes * first_rows + 1;
        const std::size_t in_flight = std::clamp<std::size_t>(kArrowBatchesHeld / batch_bytes, 2, 2 * threads);
        if (arena && runs > 1) {
            std::size_t next_run = 0;
            arena->execute([&] {
                tbb::parallel_pipeline(
                    in_flight,
                    tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                                        [&](tbb::flow_control& control) -> std::size_t {
                                                            if (next_run == runs || halted.load() || failed.load() ||
                                                                misfit.load()) {
                                                                control.stop();
                                                                return 0;
                                                            }
                                                            return next_run++;
                                                        }) &
                        tbb::make_filter<std::size_t, std::shared_ptr<Filled>>(
                            tbb::filter_mode::parallel,
                            [&](std::size_t run) { return std::make_shared<Filled>(fill_run(run)); }) &
                        tbb::make_filter<std::shared_ptr<Filled>, std::shared_ptr<Filled>>(
                            tbb::filter_mode::serial_in_order,
                            [&](std::shared_ptr<Filled> filled) {
                                put_run(*filled);
                                return filled;
                            }) &
                        tbb::make_filter<std::shared_ptr<Filled>, void>(
                            tbb::filter_mode::parallel,
                            [&](const std::shared_ptr<Filled>& filled) { release(*filled); }));
            });
        } else {
            for (std::size_t run = 0; run < runs && !failed.load() && !halted.load() && !misfit.load(); ++run) {
                Filled filled = fill_run(run);
                put_run(filled);
                release(filled);
            }
        }
        if (halted.load()) return cypher_fail(stop_error());
        if (checked && (misfit.load() || keys_met != key_count)) return std::optional<ExportOutput>{};
        if (!failure.empty()) return cypher_fail(CypherError::runtime(fmt::format("arrow: {}", failure)));
        // A file without rows has a batch of none.
        if (batches == 0) {
            std::vector<ArrowColumn> columns = shape;
            if (auto written = file.write_batch(columns, 0); !written)
                return cypher_fail(CypherError::runtime(fmt::format("arrow: {}", written.error())));
        }
        file.finish();
        out.rows = out.nodes + out.relationships;
        return std::optional<ExportOutput>(std::move(out));
    };

    // The columns come from every entity's keys and values, and must be known before the first batch. Where
    // the sink can start again, they are guessed from a sample of the entities and the file is written at
    // once, the runs confirming the guess as they go (what one walk over the store costs); a wrong guess, as
    // when a key first turns up past the sample, starts the file again with the columns of all entities.
    const std::size_t step = std::max<std::size_t>(batch_rows / kGuessSamplesPerBatch, 1);
    if (step > 1 && total > step && sink.can_rewind()) {
        auto guess = scan_keys(step);
        if (!guess) return cypher_fail(std::move(guess.error()));
        auto written = write_with(*guess, true);
        if (!written) return cypher_fail(std::move(written.error()));
        if (*written) return std::move(**written);
        // A sink that fails here keeps its failure, which its owner reports; what follows writes nothing.
        (void)sink.rewind();
    }
    auto found = scan_keys(1);
    if (!found) return cypher_fail(std::move(found.error()));
    auto written = write_with(*found, false);
    if (!written) return cypher_fail(std::move(written.error()));
    return std::move(**written);
}

CypherResult<ExportOutput> export_arrow_rows(const ResultSet& result, ExportSink& sink) {
    std::vector<ArrowColumn> columns;
    const std::size_t rows = result.rows.size();
    for (std::size_t c = 0; c < result.columns.size(); ++c) {
        std::vector<std::optional<PropertyValue>> cells(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            if (c >= result.rows[r].size()) continue;
            const Value& v = result.rows[r][c];
            if (v.is(ValueKind::Null)) continue;
            if (auto stored = property_from_value(v)) {
                cells[r] = std::move(*stored);
            } else {
                std::string text;
                json_to_text(value_to_json(v), text);
                cells[r] = PropertyValue(std::move(text));
            }
        }
        columns.push_back(arrow_column_from_values(result.columns[c], cells));
    }
    ExportOutput out;
    out.rows = rows;
    return finish(columns, rows, std::move(out), sink);
}

}  // namespace pelmanor
