// Exports written in pieces: the sink that hands text on (and starts again), the local file that receives
// it and is put in place only when whole, Arrow columns whose null runs are appended at once, and the
// Arrow entity export whose columns are guessed from a sample and confirmed as the file is written.

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/util/zero_block.h"
#include "cypher/exec/pipeline_tuning.h"
#include "extended/procedures/local_files.h"
#include "interchange/export/arrow_export.h"
#include "interchange/export/arrow_ipc.h"
#include "interchange/export/export_entities.h"

namespace pelmanor {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ExportFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pelmanor_export_sink_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        return out;
    }

    fs::path dir_;
};

TEST_F(ExportFileTest, PiecesBecomeTheFileOnlyOnCommit) {
    const fs::path target = dir_ / "out.txt";
    std::ofstream(target) << "old content";
    {
        auto writer = LocalFileWriter::open(target.string());
        ASSERT_TRUE(writer) << writer.error();
        ASSERT_TRUE(writer->append("first "));
        ASSERT_TRUE(writer->append(""));
        ASSERT_TRUE(writer->append("second"));
        // Not committed yet: the target is the old file, the new one lies beside it.
        EXPECT_EQ(read_all(target), "old content");
        EXPECT_EQ(entries().size(), 2u);
        ASSERT_TRUE(writer->commit());
        EXPECT_FALSE(writer->append("late"));
        EXPECT_FALSE(writer->commit());
    }
    EXPECT_EQ(read_all(target), "first second");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportFileTest, DroppedWriterLeavesTheOldFileAndNoPartial) {
    const fs::path target = dir_ / "out.txt";
    std::ofstream(target) << "old content";
    {
        auto writer = LocalFileWriter::open(target.string());
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->append(std::string(3 << 20, 'x')));
        LocalFileWriter moved = std::move(*writer);  // the moved-from writer removes nothing
        ASSERT_TRUE(moved.append("y"));
    }
    EXPECT_EQ(read_all(target), "old content");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportFileTest, RewindDropsWhatWasWrittenAndKeepsTheTarget) {
    const fs::path target = dir_ / "out.txt";
    std::ofstream(target) << "old content";
    auto writer = LocalFileWriter::open(target.string());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->append(std::string(2 << 20, 'x')));
    ASSERT_TRUE(writer->rewind());
    EXPECT_EQ(read_all(target), "old content");
    ASSERT_TRUE(writer->append("short"));
    ASSERT_TRUE(writer->commit());
    EXPECT_EQ(read_all(target), "short");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
    EXPECT_FALSE(writer->rewind());
}

// Pieces of the zero block among other pieces, appended in one call or several: the file reads back as
// their concatenation (the zeros where the block's pieces stood) and ends where the last piece does, and a
// long enough run of zeros costs the file no disk blocks. A piece is data (d, bytes that are never zero) or
// zeros (z, a stretch of the block); a call of -1 ends an append.
TEST_F(ExportFileTest, ZeroBlockPiecesReadBackAsZerosAndLongRunsAsHoles) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, long>> pieces;
        std::size_t least_hole;  // bytes the file must have left out, at least
    };
    const Case cases[] = {
        {"zeros between data, unaligned", {{'d', 1000}, {'z', 300000}, {'d', 5000}}, 290000},
        {"zeros at the end", {{'d', 10}, {'z', 200000}}, 190000},
        {"zeros only", {{'z', 1 << 20}}, 1000000},
        {"a short run is written", {{'d', 100}, {'z', 60000}, {'d', 100}}, 0},
        {"a run over several pieces", {{'d', 7}, {'z', 100000}, {'z', 3}, {'z', 100000}, {'d', 9}}, 190000},
        {"after an earlier append", {{'d', 4097}, {'c', -1}, {'z', 500000}, {'d', 1}}, 490000},
        {"a page-aligned run of the least length", {{'d', 4096}, {'z', 65536}, {'d', 4096}}, 65536},
        {"runs in two appends", {{'z', 200000}, {'c', -1}, {'z', 200000}, {'d', 1}}, 380000},
        {"no zeros", {{'d', 70000}, {'d', 70000}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_ / "out.bin";
        auto writer = LocalFileWriter::open(target.string());
        ASSERT_TRUE(writer) << writer.error();
        std::vector<std::string> data;  // kept alive until written
        data.reserve(c.pieces.size());
        std::vector<std::span<const std::uint8_t>> call;
        std::string expected;
        std::size_t offset_in_block = 0;
        auto flush = [&] {
            ASSERT_TRUE(writer->append_all(call));
            call.clear();
        };
        for (const auto& [kind, n] : c.pieces) {
            const auto bytes = static_cast<std::size_t>(std::max(n, 0L));
            if (kind == 'c') {
                flush();
            } else if (kind == 'z') {
                // Any stretch of the block will do.
                offset_in_block = (offset_in_block + 4099) % (kZeroBlockSize - bytes + 1);
                call.emplace_back(zero_block() + offset_in_block, bytes);
                expected.append(bytes, '\0');
            } else {
                std::string piece(bytes, '\0');
                for (std::size_t i = 0; i < bytes; ++i) piece[i] = static_cast<char>(1 + (i * 31 + data.size()) % 255);
                data.push_back(std::move(piece));
                call.emplace_back(reinterpret_cast<const std::uint8_t*>(data.back().data()), bytes);
                expected.append(data.back());
            }
        }
        flush();
        ASSERT_TRUE(writer->commit());
        EXPECT_TRUE(read_all(target) == expected);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), expected.size());
        if (c.least_hole > 0) {
            EXPECT_LE(static_cast<std::size_t>(st.st_blocks) * 512, expected.size() - c.least_hole);
        }
        fs::remove(target);
    }
}

TEST_F(ExportFileTest, RefusedTargets) {
    EXPECT_FALSE(LocalFileWriter::open(dir_.string()));  // a directory
    EXPECT_FALSE(LocalFileWriter::open((dir_ / "missing" / "f.txt").string()));
    EXPECT_FALSE(LocalFileWriter::open(std::string("a\0b", 3)));
    EXPECT_EQ(entries().size(), 0u);
}

TEST(ExportSink, HandsOnWholePiecesInOrderAndStopsAtTheFirstFailure) {
    std::string drained;
    int calls = 0;
    ExportSink sink([&](std::string_view piece) -> std::expected<void, std::string> {
        ++calls;
        if (calls == 3) return std::unexpected("disk full");
        drained.append(piece);
        return {};
    });
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string record = "record " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 700), 'z');
        sink.text().append(record);
        expected.append(record);
        sink.step();
    }
    // A large piece goes on past the buffer.
    const std::string large(ExportSink::kPiece * 2, 'L');
    sink.put(large);
    expected.append(large);
    auto status = sink.finish();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "disk full");
    // Everything before the large piece was handed on in order (a full piece, then the rest when the large
    // piece came); the large piece failed, and nothing was handed on after it.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(drained, expected.substr(0, expected.size() - large.size()));
    sink.text().append("more");
    sink.put(large);
    EXPECT_FALSE(sink.finish());
    EXPECT_EQ(calls, 3);
}

// Pieces put together keep their order with the text around them: small ones join the buffer, large ones
// go on uncopied (at once through a drain that takes pieces, one by one through one that does not), and a
// failure stops everything after it.
TEST(ExportSink, PiecesKeepTheirOrder) {
    for (bool gathering : {false, true}) {
        SCOPED_TRACE(gathering ? "gathering drain" : "plain drain");
        std::string drained;
        int gathers = 0;
        bool fail = false;
        ExportSink::GatherDrain gather;
        if (gathering) {
            gather = [&](std::span<const std::span<const std::uint8_t>> pieces) -> std::expected<void, std::string> {
                ++gathers;
                if (fail) return std::unexpected("disk full");
                for (const auto& piece : pieces) drained.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                return {};
            };
        }
        ExportSink sink(
            [&](std::string_view piece) -> std::expected<void, std::string> {
                if (fail) return std::unexpected("disk full");
                drained.append(piece);
                return {};
            },
            gather);
        auto bytes = [](const std::string& s) {
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        };
        const std::string small_a(100, 'a');
        const std::string small_b(200, 'b');
        const std::string large(ExportSink::kPiece, 'L');
        std::string expected;
        sink.text().append("head");
        expected.append("head");
        const std::span<const std::uint8_t> smalls[] = {bytes(small_a), bytes(small_b)};
        sink.put_pieces(smalls);
        expected.append(small_a + small_b);
        const std::span<const std::uint8_t> mixed[] = {bytes(small_b), {}, bytes(large), bytes(small_a)};
        sink.put_pieces(mixed);
        expected.append(small_b + large + small_a);
        EXPECT_EQ(gathers, gathering ? 1 : 0);
        sink.text().append("tail");
        expected.append("tail");
        ASSERT_TRUE(sink.finish());
        EXPECT_EQ(drained, expected);
        fail = true;
        sink.put_pieces(mixed);
        EXPECT_FALSE(sink.finish());
        fail = false;
        sink.put_pieces(mixed);
        EXPECT_FALSE(sink.finish());
        EXPECT_EQ(drained, expected);
    }
}

TEST(ExportSink, WithoutADrainKeepsEverything) {
    ExportSink sink;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        sink.text().append(std::string(1000, static_cast<char>('a' + i % 26)));
        expected.append(std::string(1000, static_cast<char>('a' + i % 26)));
        sink.step();
    }
    sink.put(std::string(ExportSink::kPiece, 'P'));
    expected.append(std::string(ExportSink::kPiece, 'P'));
    EXPECT_TRUE(sink.finish());
    EXPECT_EQ(sink.take(), expected);
}

// A column filled with runs of nulls appended at once equals the one filled a null at a time, for each
// type and for runs that start and end anywhere in a bitmap byte.
TEST(ArrowColumn, NullRunsEqualSingleNulls) {
    const ArrowType types[] = {ArrowType::Int64,     ArrowType::Float64,  ArrowType::Boolean,
                               ArrowType::Utf8,      ArrowType::Date32,   ArrowType::Time64,
                               ArrowType::Timestamp, ArrowType::Duration, ArrowType::MonthDayNano,
                               ArrowType::List};
    auto make = [](ArrowType type) {
        return type == ArrowType::List ? ArrowColumn::list_of("c", ArrowColumn("item", ArrowType::Int64))
                                       : ArrowColumn("c", type);
    };
    for (ArrowType type : types) {
        for (std::size_t start = 0; start < 10; ++start) {
            for (std::size_t run : {0u, 1u, 3u, 7u, 8u, 9u, 17u}) {
                ArrowColumn bulk = make(type);
                ArrowColumn single = make(type);
                auto value = [&](ArrowColumn& c, std::size_t i) {
                    switch (type) {
                        case ArrowType::Int64: c.append_int(static_cast<std::int64_t>(i)); break;
                        case ArrowType::Float64: c.append_float(static_cast<double>(i) / 4); break;
                        case ArrowType::Boolean: c.append_bool(i % 2 == 1); break;
                        case ArrowType::Utf8: c.append_text(std::string(i % 4, 'x')); break;
                        case ArrowType::Date32: c.append_date(static_cast<std::int32_t>(i) - 5); break;
                        case ArrowType::MonthDayNano:
                            c.append_interval(static_cast<std::int32_t>(i), 2, static_cast<std::int64_t>(i) * 3);
                            break;
                        case ArrowType::List:
                            for (std::size_t k = 0; k < i % 3; ++k) c.item().append_int(static_cast<std::int64_t>(k));
                            c.end_list();
                            break;
                        default: c.append_int(static_cast<std::int64_t>(i) - 7); break;
                    }
                };
                for (std::size_t i = 0; i < start; ++i) {
                    value(bulk, i);
                    value(single, i);
                }
                bulk.append_nulls(run);
                for (std::size_t i = 0; i < run; ++i) single.append_null();
                value(bulk, 99);
                value(single, 99);
                SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << " start " << start
                                                << " run " << run);
                EXPECT_EQ(bulk.rows(), single.rows());
                EXPECT_EQ(bulk.null_count(), single.null_count());
                EXPECT_TRUE(std::ranges::equal(bulk.validity(), single.validity()));
                EXPECT_TRUE(std::ranges::equal(bulk.values(), single.values()));
                EXPECT_TRUE(std::ranges::equal(bulk.offsets(), single.offsets()));
                if (type == ArrowType::List) {
                    EXPECT_EQ(bulk.items().front().rows(), single.items().front().rows());
                    EXPECT_TRUE(std::ranges::equal(bulk.items().front().values(), single.items().front().values()));
                }
            }
        }
    }
}

// The entity export through three sinks: one that keeps everything (it can start again, so the columns are
// guessed), one that drains and can start again (guessed, a wrong guess rewinding what was drained), and one
// that drains and cannot (every entity scanned first). Batches of 256 rows: every fourth entity is sampled.
struct ArrowGuessOutput {
    std::string bytes;
    ExportOutput counts;
    int rewinds = 0;
};

std::vector<ArrowGuessOutput> arrow_guess_exports(const Graph& g, const ExportEntities& entities) {
    std::vector<ArrowGuessOutput> out;
    for (int how = 0; how < 3; ++how) {
        std::string drained;
        int rewinds = 0;
        auto drain = [&](std::string_view piece) -> std::expected<void, std::string> {
            drained.append(piece);
            return {};
        };
        ExportSink::Rewind rewind;
        if (how == 1) {
            rewind = [&]() -> std::expected<void, std::string> {
                ++rewinds;
                drained.clear();
                return {};
            };
        }
        ExportSink sink = how == 0 ? ExportSink() : ExportSink(drain, {}, rewind);
        auto written = export_arrow(g, entities, sink, 256);
        EXPECT_TRUE(written) << how;
        EXPECT_TRUE(sink.finish());
        if (how == 0) drained = sink.take();
        out.push_back({std::move(drained), written ? *written : ExportOutput{}, rewinds});
    }
    return out;
}

TEST(ArrowEntityExport, GuessedColumnsGiveTheScannedFile) {
    // 1200 nodes with texts long enough that the drain is handed batches before a late value shows the
    // guess wrong, and 300 relationships with keys of their own. Entity i of the export is node i, then
    // relationship i - 1200; the sample sees the entities at multiples of 4.
    auto base = [](Graph& g, const std::function<void(std::size_t, PropertyValue::Map&)>& vary) {
        const std::vector<std::string> labels{"P"};
        std::vector<NodeId> ids;
        for (std::size_t i = 0; i < 1200; ++i) {
            PropertyValue::Map props{{"n", PropertyValue(static_cast<std::int64_t>(i))},
                                     {"s", PropertyValue(std::string(2000, static_cast<char>('a' + i % 26)))}};
            vary(i, props);
            ids.push_back(*g.create_node(labels, props));
        }
        for (std::size_t j = 0; j < 300; ++j) {
            PropertyValue::Map props{{"w", PropertyValue(static_cast<double>(j) / 4)}};
            EXPECT_TRUE(g.create_edge(ids[j], ids[(j * 7) % 1200], j % 2 == 0 ? "K" : "L", props));
        }
    };
    auto at = [](std::size_t node, auto change) {
        return [node, change](std::size_t i, PropertyValue::Map& props) {
            if (i == node) change(props);
        };
    };
    struct Case {
        const char* name;
        std::function<void(std::size_t, PropertyValue::Map&)> vary;
        bool relationships_only = false;
    };
    const Case cases[] = {
        {"guess right", [](std::size_t, PropertyValue::Map&) {}},
        {"key first met late, unsampled", at(1001, [](auto& p) { p["late"] = PropertyValue(true); })},
        {"float after ints", at(1002, [](auto& p) { p["n"] = PropertyValue(2.5); })},
        {"text after ints", at(999, [](auto& p) { p["n"] = PropertyValue(std::string("nine")); })},
        {"int after bools",
         [](std::size_t i, PropertyValue::Map& p) { p["flag"] = i == 1003 ? PropertyValue(std::int64_t{7}) : PropertyValue(i % 2 == 0); }},
        {"list among ints", at(701, [](auto& p) {
             p["n"] = PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{1}), PropertyValue(std::int64_t{2})});
         })},
        // Node 1 meets b before node 4 meets a; the sample sees a (node 4) before b (node 8).
        {"first-met order past the sample",
         [](std::size_t i, PropertyValue::Map& p) {
             if (i == 1 || i == 8) p["b"] = PropertyValue(std::int64_t{1});
             if (i == 4) p["a"] = PropertyValue(std::int64_t{1});
         }},
        {"relationships only", [](std::size_t, PropertyValue::Map&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graph g;
        base(g, c.vary);
        ExportEntities entities = collect_all_ids(g);
        if (c.relationships_only) entities.nodes.clear();
        const auto outputs = arrow_guess_exports(g, entities);
        ASSERT_EQ(outputs.size(), 3u);
        EXPECT_TRUE(outputs[0].bytes == outputs[2].bytes);
        EXPECT_TRUE(outputs[1].bytes == outputs[2].bytes);
        // A wrong guess started the draining sink again once; a right one never.
        const bool right = std::string_view(c.name) == "guess right" || c.relationships_only;
        EXPECT_EQ(outputs[1].rewinds, right ? 0 : 1);
        const std::size_t rows = entities.nodes.size() + entities.relationships.size();
        for (const auto& o : outputs) {
            EXPECT_EQ(o.counts.rows, rows);
            EXPECT_EQ(o.counts.nodes, entities.nodes.size());
        }
        auto file = check_arrow_file(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(outputs[2].bytes.data()), outputs[2].bytes.size()));
        ASSERT_TRUE(file) << file.error();
        std::size_t read = 0;
        for (std::size_t b = 0; b < file->batches(); ++b) read += file->batch(b).rows();
        EXPECT_EQ(read, rows);
        EXPECT_EQ(file->batches(), (rows + 255) / 256);
    }
    // Nothing to export: one empty batch, the same through every sink.
    Graph empty;
    const auto outputs = arrow_guess_exports(empty, collect_all_ids(empty));
    EXPECT_TRUE(outputs[0].bytes == outputs[2].bytes);
    EXPECT_TRUE(outputs[1].bytes == outputs[2].bytes);
    auto file = check_arrow_file(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(outputs[2].bytes.data()), outputs[2].bytes.size()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->batches(), 1u);
    EXPECT_EQ(file->batch(0).rows(), 0u);
}

// The entity export on the pool: the file is the same byte for byte whatever the number of workers, in
// memory and through a local file (which starts again on a wrong guess and leaves runs of zeros as holes).
// 160 runs of 256 rows, so that sets of columns are reused, and let go while the last runs are written.
class ArrowPoolExportTest : public ExportFileTest {};

TEST_F(ArrowPoolExportTest, SameBytesAtAnyNumberOfWorkers) {
    struct Case {
        const char* name;
        std::size_t late_key_at;  // a node with a key no sampled entity has (every fourth is sampled); 0: none
        bool rewinds;
    };
    const Case cases[] = {{"guess right", 0, false}, {"key first met late, unsampled", 29001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graph g;
        const std::vector<std::string> labels{"P"};
        std::vector<NodeId> ids;
        for (std::size_t i = 0; i < 30000; ++i) {
            PropertyValue::Map props{{"n", PropertyValue(static_cast<std::int64_t>(i))}};
            if (i % 3 != 0) props["s"] = PropertyValue("text " + std::to_string(i));
            if (i < 100) props["early"] = PropertyValue(i % 2 == 0);  // then a column of nulls only
            if (c.late_key_at != 0 && i == c.late_key_at) props["late"] = PropertyValue(2.5);
            ids.push_back(*g.create_node(labels, props));
        }
        for (std::size_t j = 0; j < 10960; ++j) {
            PropertyValue::Map props;
            if (j % 5 != 0) props["w"] = PropertyValue(static_cast<double>(j) / 8);
            ASSERT_TRUE(g.create_edge(ids[j], ids[(j * 7919) % ids.size()], j % 2 == 0 ? "K" : "L", props));
        }
        const ExportEntities entities = collect_all_ids(g);
        ASSERT_EQ(entities.nodes.size() + entities.relationships.size(), 160u * 256);
        std::string reference;
        for (std::uint64_t workers : {1u, 2u, 8u}) {
            SCOPED_TRACE(testing::Message() << workers << " workers");
            PipelineTuning tuning;
            tuning.threads = workers;
            ScopedPipelineTuning scoped(tuning);
            ExportSink memory;
            auto in_memory = export_arrow(g, entities, memory, 256);
            ASSERT_TRUE(in_memory);
            ASSERT_TRUE(memory.finish());
            const std::string bytes = memory.take();
            if (reference.empty()) reference = bytes;
            EXPECT_TRUE(bytes == reference);
            EXPECT_EQ(in_memory->rows, 160u * 256);

            const fs::path target = dir_ / "out.arrow";
            auto file = LocalFileWriter::open(target.string());
            ASSERT_TRUE(file);
            int rewinds = 0;
            ExportSink sink([&](std::string_view piece) { return file->append(piece); },
                            [&](std::span<const std::span<const std::uint8_t>> pieces) { return file->append_all(pieces); },
                            [&] {
                                ++rewinds;
                                return file->rewind();
                            });
            ASSERT_TRUE(export_arrow(g, entities, sink, 256));
            ASSERT_TRUE(sink.finish());
            ASSERT_TRUE(file->commit());
            EXPECT_TRUE(read_all(target) == reference);
            EXPECT_EQ(rewinds, c.rewinds ? 1 : 0);
        }
        auto read = check_arrow_file(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(reference.data()), reference.size()));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->batches(), 160u);
        // A cell of each kind read back: the late key where it stands, the early one where it stood.
        EXPECT_EQ(read->batch(29001 / 256).row(29001 % 256).contains("late"), c.late_key_at != 0);
        EXPECT_TRUE(read->batch(0).row(4).contains("early"));
        EXPECT_FALSE(read->batch(1).row(4).contains("early"));
    }
}

}  // namespace
}  // namespace pelmanor
