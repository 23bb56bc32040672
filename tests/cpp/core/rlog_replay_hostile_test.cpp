// Opening a database whose log segments were written by hand: each case writes segment bytes whose
// checksums all hold, then opens. Either the database opens and comes back unchanged through a
// checkpoint and a reopen, or the open fails with a message that names the place and no file changes.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "core/storage/file_io.h"
#include "core/storage/rlog/segment.h"
#include "core/storage/snapshot.h"
#include "core/tx/log_op.h"
#include "database_test_util.h"
#include "rlog_segment_builder.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using rlog_test::SegmentBuilder;
using Strings = std::vector<std::string>;

// Every case uses this one database name in a directory of its own. The builders derive their
// segment names from it, so the open has to use the same name to find the hand-written log.
constexpr const char* kDb = "db.pmdb";

// Shortens the commonest operation in the cases. The id is explicit because a log record carries
// the id it creates, and replay takes it from there.
logop::CreateNode node(NodeId id, Strings labels, PropertyList props = {}) {
    return logop::CreateNode{id, std::move(labels), std::move(props)};
}

// Everything a reopen must bring back: records, names and every index and constraint definition.
std::string state_text(const Graph& g) {
    std::string out = testing::dump_graph(g, false);
    const CatalogContents c = GraphSnapshot::capture(g).catalog;
    std::vector<std::string> defs;
    for (const auto& d : c.property_indexes) defs.push_back("index " + d.name + " " + d.label + " " + d.key);
    for (const auto& d : c.edge_indexes) defs.push_back("edge-index " + d.name + " " + d.label + " " + d.key);
    for (const auto& d : c.constraints) {
        defs.push_back("constraint " + d.name + " " + d.target + " " + d.keys + " " + d.kind);
    }
    // Sorted so that the comparison depends on which definitions exist, and not on the order in
    // which a catalog happens to list them.
    std::sort(defs.begin(), defs.end());
    for (const auto& d : defs) out += d + "\n";
    return out;
}

// The files of the directory and their bytes, the lock file aside.
std::map<std::string, std::vector<std::uint8_t>> files_of(const std::string& dir) {
    // Keyed by file name, so two snapshots compare equal whatever order the directory lists its
    // entries in. A file added, removed, resized or rewritten makes them differ.
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // A lock file that appears or goes away between two snapshots must not count as a change.
        if (name.ends_with(".lock")) continue;
        out[name] = rlog_test::file_bytes(e.path().string());
    }
    return out;
}

// One scenario for the first test. The string that `write` returns selects the path: a non-empty
// one means the open must fail and `check` is never called, an empty one means open, check,
// checkpoint, reopen and check again. Since `check` runs on both graphs, it may only ask for what
// survives a checkpoint.
struct Case {
    std::string name;
    // Writes the segments into the directory; returns a part of the message the open must fail with,
    // or nothing when the database must open.
    std::function<std::string(const std::string& dir)> write;
    // For a database that opens: what its graph must hold.
    std::function<void(const Graph&)> check = nullptr;
};

// Gives the standard name for a segment number. Cases that write under a name of their own use the
// path returned by `write` instead, because this one would not match it.
std::string seg_path(const std::string& dir, std::uint64_t n) {
    return rlog_segment_path(dir, kDb, n);
}

// The start of a replay error: the segment, the LSN of the record, and what failed there.
std::string replay_error(const std::string& dir, std::uint64_t segment, std::uint64_t lsn,
                         std::string_view what) {
    // `what` may be just the front part of the reason, because the test searches for this text
    // inside the message. Segment and LSN are spelled out in full, so an error that blames another
    // record fails the case.
    return fmt::format("WAL recovery failed: rlog replay: segment {}, LSN {}: {}", seg_path(dir, segment),
                       lsn, what);
}

// Ends right after the LSN. The caller adds ": " and the reader's account, which also keeps LSN 12
// from matching a message about LSN 120.
std::string damaged(const std::string& dir, std::uint64_t segment, std::uint64_t lsn) {
    return fmt::format("rlog: refusing to open — segment {} holds a damaged record at LSN {}",
                       seg_path(dir, segment), lsn);
}

// Ends in a colon and a space, so that the caller can append the reason directly.
std::string out_of_place(const std::string& path) {
    return fmt::format("rlog: refusing to open — segment {} is out of place in the log: ", path);
}

// A name of `n` letters that no compression makes much shorter.
std::string incompressible(std::size_t n) {
    // The letters come from a fixed xorshift sequence, so each run and each call with the same `n`
    // gives the same name. 26 equally likely letters carry about 4.7 bits each, so 20000 of them
    // need some 11750 bytes even when packed perfectly.
    std::string out(n, 'a');
    // The seed must not be zero: shifting and xoring zero gives zero again, and the name would
    // become a run of 'a'.
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (char& ch : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Stays within 'a' to 'z', which is valid UTF-8, so a case using such a name fails for its
        // size and not for its encoding.
        ch = static_cast<char>('a' + x % 26);
    }
    return out;
}

// A one-op batch whose single string field is given as raw (invalid UTF-8) bytes somewhere.
const std::string kBadUtf8 = std::string("ok\xC3\x28", 4);

// Only builds the list; no file is written until the test calls a case's `write` with a fresh
// directory. The functions therefore outlive this call, and those made in loops capture copies of
// their loop variables. The usual way to chain segments is to base each one on the `next_lsn()` of
// the one before.
std::vector<Case> cases() {
    std::vector<Case> c;

    // ---- segment order and continuity ----
    c.push_back({"names of other widths are read in number order",
                 [](const std::string& dir) {
                     // As text, ".rlog.10" sorts before ".rlog.9". Segment 10 begins where 9 ends,
                     // so reading by name would meet a segment that does not continue the log;
                     // only numeric order opens.
                     SegmentBuilder s9(9, 0);
                     s9.batch({node(0, {"A"})});
                     SegmentBuilder s10(10, s9.next_lsn());
                     s10.batch({node(1, {"B"})});
                     s9.write(dir, kDb, std::string(kDb) + ".rlog.9");
                     s10.write(dir, kDb, std::string(kDb) + ".rlog.10");
                     return std::string();
                 },
                 [](const Graph& g) {
                     EXPECT_EQ(g.nodes_with_label("A"), std::vector<NodeId>{0});
                     EXPECT_EQ(g.nodes_with_label("B"), std::vector<NodeId>{1});
                 }});
    c.push_back({"a later segment that starts before the earlier one ends", [](const std::string& dir) {
                     // Each segment is sound by itself. By number, segment 0 comes first and ends
                     // above LSN 100000, so segment 1 with base 0 steps backwards. The later
                     // segment is the one blamed.
                     SegmentBuilder s0(0, 100000);
                     s0.batch({node(0, {"A"})});
                     SegmentBuilder s1(1, 0);
                     s1.batch({node(1, {"B"})});
                     s0.write(dir, kDb);
                     const std::string p1 = s1.write(dir, kDb);
                     return out_of_place(p1) +
                            fmt::format("its base LSN 0 does not continue {}, whose log ends at LSN {}",
                                        seg_path(dir, 0), s0.next_lsn());
                 }});
    c.push_back({"two segments with one base LSN", [](const std::string& dir) {
                     SegmentBuilder s0(0, 0);
                     s0.batch({node(0, {"A"})});
                     // Segment 0 already holds a batch and so ends above LSN 0, which makes a
                     // second base of 0 an overlap.
                     SegmentBuilder s1(1, 0);
                     s1.batch({node(1, {"B"})});
                     s0.write(dir, kDb);
                     // The segment is written while the expected message is being built: `write`
                     // puts the file in place and returns its path.
                     return out_of_place(s1.write(dir, kDb)) + "its base LSN 0 does not continue";
                 }});
    c.push_back({"a gap between segments above the checkpoint", [](const std::string& dir) {
                     SegmentBuilder s0(0, 0);
                     s0.batch({node(0, {"A"})});
                     // Leaves 8 LSNs that no segment holds. There is no data file here whose
                     // checkpoint could cover them, so the hole would mean lost history.
                     SegmentBuilder s1(1, s0.next_lsn() + 8);
                     s1.batch({node(1, {"B"})});
                     s0.write(dir, kDb);
                     return out_of_place(s1.write(dir, kDb)) +
                            fmt::format("its base LSN {} does not continue", s0.next_lsn() + 8);
                 }});
    c.push_back({"a header whose number is not its name's", [](const std::string& dir) {
                     // The header says 3 and the file name says 0. The base LSN and the batch are
                     // in order, which leaves the number as the only thing to object to.
                     SegmentBuilder s(3, 0);
                     s.batch({node(0, {"A"})});
                     return out_of_place(s.write(dir, kDb, std::string(kDb) + ".rlog.0000000000")) +
                            "its header carries segment number 3";
                 }});
    c.push_back({"two names of one number", [](const std::string& dir) {
                     SegmentBuilder a(5, 0);
                     a.batch({node(0, {"A"})});
                     // Continues `a` exactly, so the LSNs are in order and the shared number is
                     // the only fault. "0000000005" and "5" are different file names that read as
                     // the same number.
                     SegmentBuilder b(5, a.next_lsn());
                     b.batch({node(1, {"B"})});
                     a.write(dir, kDb, std::string(kDb) + ".rlog.0000000005");
                     const std::string pb = b.write(dir, kDb, std::string(kDb) + ".rlog.5");
                     return out_of_place(pb) + "it carries the same segment number as";
                 }});
    c.push_back({"a batch whose LSNs would wrap", [](const std::string& dir) {
                     // From this base, 64 more bytes reach the largest 64-bit value. An operation
                     // record and its commit need more than that, so the LSN after the batch would
                     // start again from near zero.
                     SegmentBuilder s(0, UINT64_MAX - 64);
                     s.batch({node(0, {"A"})});
                     return out_of_place(s.write(dir, kDb)) +
                            fmt::format("its base LSN {} leaves room for 64 data bytes before LSNs wrap",
                                        UINT64_MAX - 64);
                 }});
    // A log this high only follows a checkpoint, so without the data file that checkpoint wrote it is
    // refused once it reads well.
    c.push_back({"a segment based just below the last LSN, its batches below it",
                 [](const std::string& dir) {
                     // 10000 bytes of room are enough for both small batches, so no LSN wraps
                     // here, unlike the case with 64 bytes. That takes the open past the segment
                     // checks to the missing data file.
                     SegmentBuilder s(0, UINT64_MAX - 10000);
                     s.batch({node(0, {"A"})});
                     s.batch({node(1, {"B"})});
                     s.write(dir, kDb);
                     return fmt::format("{}/{} is missing, but its log starts at LSN {}", dir, kDb,
                                        UINT64_MAX - 10000);
                 }});

    // ---- whole records that cannot be used are damage, not a torn end ----
    // Each record stands between two committed batches (or after one); its checksum holds.
    struct RecordCase {
        const char* name;
        // A plain byte and not the enum, so that a case can write values the reader does not know.
        // In the table, 1 is an operation and 2 a commit.
        std::uint8_t kind;
        std::vector<std::uint8_t> payload;
        std::optional<std::uint64_t> lsn;  // what the LSN field says, when not the record's place
        std::string text;                  // the reader's account; "{}" is the record's LSN
        // Handed to the builder as the segment's capacity. The record that exceeds the payload
        // limit sets its own, since it has to fit whole into the segment.
        std::uint64_t capacity = kRlogMinSegmentSize;
    };
    // Serves two purposes: filler where the kind byte is already refused, and, under kind 1, a
    // payload that fails to decode as an operation.
    const std::vector<std::uint8_t> junk(88, 0xEE);
    // Each row has one fault. In the wrong-LSN row the header says 8, while the record really sits
    // after a whole batch and so further on. In the last row the payload is 16777216 + 8 =
    // 16777224 bytes, and 18 MiB of capacity leaves room for it and the two batches around it.
    const std::vector<RecordCase> records = {
        {"of an unknown kind", 7, junk, std::nullopt,
         "InvalidHeader(\"invalid format: rlog: bad record kind 7\")"},
        {"of kind zero", 0, junk, std::nullopt, "InvalidHeader(\"invalid format: rlog: bad record kind 0\")"},
        {"at the wrong LSN", 1, *encode_log_op(node(1, {"B"})), 8,
         "InvalidHeader(\"lsn mismatch: header=8 expected={}\")"},
        {"of an operation that does not decode", 1, junk, std::nullopt,
         "InvalidHeader(\"serialization error: rlog: decode op:"},
        {"of a commit of the wrong length", 2, std::vector<std::uint8_t>(20, 0), std::nullopt,
         "InvalidHeader(\"COMMIT payload len 20 != 28\")"},
        {"longer than a record may be", 1, std::vector<std::uint8_t>(kRlogMaxPayload + 8, 0), std::nullopt,
         "InvalidHeader(\"invalid format: rlog: payload_len 16777224 exceeds max 16777216\")", 18u << 20},
    };
    for (const RecordCase& r : records) {
        const std::string name = std::string("a whole record ") + r.name + " before a committed batch";
        // `r` is captured by value because the table is gone by the time the case runs.
        c.push_back({name, [r](const std::string& dir) {
                         SegmentBuilder s(0, 0, r.capacity);
                         s.batch({node(0, {"A"})});
                         // `record` returns the LSN of the place where the record stands, also
                         // when its LSN field is told to say something else. The message must name
                         // the place, not the field.
                         const std::uint64_t at = s.record(r.kind, r.payload, r.lsn);
                         // The committed batch behind the bad record is what stopping there would
                         // lose: opening with node 0 alone would silently drop node 1.
                         s.batch({node(1, {"B"})});
                         s.write(dir, kDb);
                         // Rows without "{}" ignore the extra argument. The text is used as a
                         // format string, so a literal brace in a row would have to be doubled.
                         return damaged(dir, 0, at) + ": " + fmt::format(fmt::runtime(r.text), at);
                     }});
    }
    c.push_back({"a torn last record is the end of the log",
                 [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     s.batch({node(0, {"A"})});
                     // The record has the right LSN and its full length but no commit after it,
                     // and one bit of its last byte is flipped. The open must succeed with node 0
                     // alone, as after a write that was cut short.
                     auto payload = encode_log_op(node(1, {"B"}));
                     std::vector<std::uint8_t> rec;
                     (void)write_rlog_record(rec, RlogRecordKind::Op, s.next_lsn(), *payload);
                     rec.back() ^= 0x40;  // the checksum no longer holds
                     s.raw(rec);
                     s.write(dir, kDb);
                     return std::string();
                 },
                 [](const Graph& g) { EXPECT_EQ(g.node_ids(), std::vector<NodeId>{0}); }});

    // ---- replay validates like the loader and a live write ----
    struct TextCase {
        const char* name;
        LogOp op;
        // What follows the segment and LSN in the message. It starts with the name of the
        // operation, then says which part of it was refused.
        const char* what;
    };
    // The bad bytes are "ok", 0xC3, 0x28. 0xC3 opens a two-byte UTF-8 sequence and must be
    // followed by a byte from 0x80 to 0xBF, which 0x28 is not. The rows put this text in each
    // place where an operation can carry one: a value, inside a list, as a map key, as a label, as
    // a property key and as a schema name.
    const std::vector<TextCase> texts = {
        {"a string value that is not UTF-8", node(0, {"A"}, {{"s", PV(kBadUtf8)}}),
         "CreateNode: serialization error: rlog replay: property `s` holds a string value that is not valid "
         "UTF-8"},
        {"a list element that is not UTF-8", node(0, {"A"}, {{"l", PV(PV::List{PV(1), PV(kBadUtf8)})}}),
         "CreateNode: serialization error: rlog replay: property `l` holds a list element: a string value"},
        {"a map key that is not UTF-8", node(0, {"A"}, {{"m", PV(PV::Map{{kBadUtf8, PV(1)}})}}),
         "CreateNode: serialization error: rlog replay: property `m` holds a map key"},
        {"a label that is not UTF-8", node(0, {kBadUtf8}),
         "CreateNode: serialization error: rlog replay: a label is not valid UTF-8"},
        {"a property key that is not UTF-8", node(0, {"A"}, {{kBadUtf8, PV(1)}}),
         "CreateNode: serialization error: rlog replay: a property key is not valid UTF-8"},
        {"an index name that is not UTF-8", logop::CreateIndex{kBadUtf8, "A", "k"},
         "CreateIndex: serialization error: rlog replay: a schema name is not valid UTF-8"},
    };
    for (const TextCase& t : texts) {
        c.push_back({t.name, [t](const std::string& dir) {
                         SegmentBuilder s(0, 0);
                         // Moves the failing operation away from the start of the segment, so a
                         // message that gave the segment's base LSN in place of the record's would
                         // not match.
                         s.batch({node(7, {"Before"})});
                         // `batch` returns the LSN of its first record, which for a batch of one
                         // operation is the record that replay must name.
                         const std::uint64_t at = s.batch({t.op});
                         s.write(dir, kDb);
                         return replay_error(dir, 0, at, t.what);
                     }});
    }
    c.push_back({"a node id beyond the id range", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     // 2^32 = 4294967296, the first value that does not fit in 32 bits.
                     const std::uint64_t at = s.batch({node(std::uint64_t{1} << 32, {"A"})});
                     s.write(dir, kDb);
                     return replay_error(dir, 0, at, "CreateNode: ") + "invalid format: node id 4294967296 is out of range";
                 }});
    c.push_back({"a node created twice", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     s.batch({node(3, {"A"})});
                     // The two creations are in separate committed batches, so the clash is with a
                     // node already in the graph. The different label makes no difference: the id
                     // decides.
                     const std::uint64_t at = s.batch({node(3, {"B"})});
                     s.write(dir, kDb);
                     return replay_error(dir, 0, at, "CreateNode: ") + "invalid format: node node#3 already exists";
                 }});
    c.push_back({"one new node with 250000 distinct labels", [](const std::string& dir) {
                     Strings labels;
                     // Zero padding gives "L000000" to "L249999", all distinct and 7 bytes long.
                     // No label is large by itself; it is the number of them that makes the node
                     // too large.
                     for (int i = 0; i < 250000; ++i) labels.push_back(fmt::format("L{:06}", i));
                     // The label text alone takes 250000 * 7 = 1750000 bytes, so the segment gets
                     // 4 MiB. The record stays under the 16 MiB payload limit, which means the log
                     // reads well and the refusal comes from replaying the node.
                     SegmentBuilder s(0, 0, 4u << 20);
                     const std::uint64_t at = s.batch({node(0, labels)});
                     s.write(dir, kDb);
                     return replay_error(dir, 0, at, "CreateNode: ") + "record too large";
                 }});
    c.push_back({"a 20 KB label", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     // One repeated letter would compress to almost nothing, yet the label is
                     // still refused, in contrast to the index name of repeated letters further
                     // down.
                     const std::uint64_t at = s.batch({node(0, {std::string(20000, 'x')})});
                     s.write(dir, kDb);
                     return replay_error(dir, 0, at, "CreateNode: ") + "record too large";
                 }});
    c.push_back({"a 20 KB property key", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     const std::uint64_t at = s.batch({node(0, {"A"}, {{std::string(20000, 'k'), PV(1)}})});
                     s.write(dir, kDb);
                     return replay_error(dir, 0, at, "CreateNode: ") + "record too large";
                 }});
    c.push_back({"a 20 KB index name that compresses into the catalog page",
                 [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     // A run of one letter shrinks enough to be stored, so this name must be
                     // accepted. The check looks it up in full after both opens, which would
                     // expose a name cut short on the way to disk.
                     s.batch({logop::CreateIndex{std::string(20000, 'i'), "A", "k"}});
                     s.write(dir, kDb);
                     return std::string();
                 },
                 [](const Graph& g) {
                     EXPECT_TRUE(g.property_indexes().find_by_name(std::string(20000, 'i')));
                 }});
    c.push_back({"a 20 KB index name", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     // As long as the accepted name above but without its repetition, so
                     // compression cannot make it fit. Replay has to refuse it at this record and
                     // not leave it for a later checkpoint to fail on.
                     const std::uint64_t at = s.batch({logop::CreateIndex{incompressible(20000), "A", "k"}});
                     s.write(dir, kDb);
                     return replay_error(dir, 0, at, "CreateIndex: ") + "record too large";
                 }});
    c.push_back({"a 20 KB constraint name", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     const std::uint64_t at = s.batch(
                         {logop::CreateConstraint{incompressible(20000), "A", "k", kExistsConstraintCode}});
                     s.write(dir, kDb);
                     return replay_error(dir, 0, at, "CreateConstraint: ") + "record too large";
                 }});
    // The string is both part of the case's name and the operation name expected in the error, so
    // it has to match what replay prints. The lambda copies both parts of the pair because the
    // list lives only as long as the loop.
    for (const auto& [kind, op] : std::vector<std::pair<std::string, LogOp>>{
             {"CreateVectorIndex",
              logop::CreateVectorIndex{incompressible(20000), "A", "v", 3, "cosine", {0, 0, 0, 0}, 0}},
             {"CreateFulltextIndex", logop::CreateFulltextIndex{incompressible(20000), {"A"}, {"t"}, "standard"}},
             {"CreatePointIndex", logop::CreatePointIndex{incompressible(20000), "A", "p"}},
             {"CreateTextIndex", logop::CreateTextIndex{incompressible(20000), "A", "t"}},
         }) {
        c.push_back({"a 20 KB name of a " + kind, [kind, op](const std::string& dir) {
                         SegmentBuilder s(0, 0);
                         s.batch({node(0, {"A"})});
                         const std::uint64_t at = s.batch({op});
                         s.write(dir, kDb);
                         return replay_error(dir, 0, at, kind + ": ") + "record too large";
                     }});
    }
    c.push_back({"a 20 KB relationship type", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     // The relationship runs from node 0 to itself, so this node has to exist
                     // first; otherwise the missing endpoint could be reported in place of the
                     // long type name.
                     s.batch({node(0, {"A"})});
                     const std::uint64_t at = s.batch({logop::CreateEdge{0, 0, 0, incompressible(20000), {}}});
                     s.write(dir, kDb);
                     return replay_error(dir, 0, at, "CreateEdge: ") + "record too large";
                 }});
    c.push_back({"nodes that break a unique constraint", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     s.batch({logop::CreateConstraint{"u", "Person", "email", kUniqueConstraintCode}});
                     s.batch({node(0, {"Person"}, {{"email", PV("a@x")}})});
                     s.batch({node(1, {"Person"}, {{"email", PV("b@x")}})});
                     s.batch({logop::SetNodeProperties{1, {{"email", PV("a@x")}}}});
                     // Constraints are judged when the transaction commits, so the error carries
                     // the LSN of the commit record and says "transaction" where other cases name
                     // an operation. The commit is the last record of the batch, hence the next
                     // free LSN minus its size. The conflict arises from the update in that batch:
                     // node 1 takes the email that node 0 already holds, and the message names
                     // node 0.
                     const std::uint64_t commit = s.next_lsn() - kRlogCommitRecordSize;
                     s.write(dir, kDb);
                     return replay_error(dir, 0, commit, "transaction: ") +
                            "constraint violation: node(0) already exists with label `Person` and property "
                            "`email`";
                 }});
    c.push_back({"a node that breaks an existence constraint", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     s.batch({logop::CreateConstraint{"e", "Person", "name", kExistsConstraintCode}});
                     s.batch({node(0, {"Person"}, {{"name", PV("n")}}), logop::AddLabel{0, "Other"}});
                     // Node 1 is created outside the constraint and only comes under it through
                     // the added label. Checking nodes just at creation would miss this. Node 0 in
                     // the batch before has the property and passes.
                     s.batch({node(1, {"Other"}), logop::AddLabel{1, "Person"}});
                     const std::uint64_t commit = s.next_lsn() - kRlogCommitRecordSize;
                     s.write(dir, kDb);
                     return replay_error(dir, 0, commit, "transaction: ") +
                            "constraint violation: node(1) with label `Person` must have property `name`";
                 }});
    c.push_back({"a relationship that breaks a type constraint", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     // Constraint codes are built by adding up: an offset for relationships, a
                     // base for property types, then the type itself, here the one reported as
                     // INTEGER.
                     const std::uint8_t integer_on_edges =
                         kEdgeConstraintCodeOffset + kPropertyTypeConstraintCodeBase + 1;
                     s.batch({logop::CreateConstraint{"t", "R", "w", integer_on_edges}});
                     // 1.5 is a floating-point value, so it breaks the INTEGER rule on `w`. The
                     // node needs no label, as it only serves as both ends of the relationship.
                     s.batch({node(0, {}), logop::CreateEdge{0, 0, 0, "R", {{"w", PV(1.5)}}}});
                     const std::uint64_t commit = s.next_lsn() - kRlogCommitRecordSize;
                     s.write(dir, kDb);
                     return replay_error(dir, 0, commit, "transaction: ") +
                            "constraint violation: relationship(0) property `R.w` is not of type `INTEGER`";
                 }});
    c.push_back({"a batch that passes through a violation and ends within the constraints",
                 [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     s.batch({logop::CreateConstraint{"u", "Person", "email", kUniqueConstraintCode}});
                     // After the second operation both nodes hold "a"; the third changes node 1 to
                     // "b" before the commit. A check after each operation would refuse a log that
                     // a valid transaction wrote, so only the state at the commit may count.
                     s.batch({node(0, {"Person"}, {{"email", PV("a")}}),
                              node(1, {"Person"}, {{"email", PV("a")}}),
                              logop::SetNodeProperties{1, {{"email", PV("b")}}}});
                     s.write(dir, kDb);
                     return std::string();
                 },
                 [](const Graph& g) {
                     EXPECT_EQ(*g.node_property(1, "email"), PV("b"));
                     EXPECT_TRUE(g.constraints().contains("u"));
                 }});

    // ---- schema that would drift across a reopen ----
    c.push_back({"a relationship index with an empty key name", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     // An explicit string gives the index a key, if an empty one, whereas
                     // `std::nullopt` in the history case below means an index with no key at all.
                     // The two must not be confused, so the first is refused.
                     const std::uint64_t at = s.batch({logop::CreateEdgeIndex{"ei", "R", std::string()}});
                     s.write(dir, kDb);
                     return replay_error(dir, 0, at, "CreateEdgeIndex: ") +
                            "index error: an index key name cannot be empty";
                 }});
    c.push_back({"a constraint's backing index dropped on its own", [](const std::string& dir) {
                     SegmentBuilder s(0, 0);
                     s.batch({logop::CreateConstraint{"u", "Person", "email", kUniqueConstraintCode}});
                     // A unique constraint brings its own index, named "__constraint_" plus the
                     // constraint's name. Dropping that index alone would leave a constraint with
                     // nothing to back it.
                     const std::uint64_t at = s.batch({logop::DropIndex{"__constraint_u"}});
                     s.write(dir, kDb);
                     return replay_error(dir, 0, at, "DropIndex: ") +
                            "index error: index '__constraint_u' backs constraint 'u' and is dropped only "
                            "with it";
                 }});

    // ---- replay errors name the segment and the LSN ----
    c.push_back({"an operation on a missing node, in a later segment", [](const std::string& dir) {
                     SegmentBuilder s0(0, 0);
                     s0.batch({node(0, {"A"})});
                     SegmentBuilder s1(1, s0.next_lsn());
                     s1.batch({node(1, {"B"})});
                     // The first operation succeeds on a node from segment 0, which shows that the
                     // graph carries over between segments. The second one fails, so the message
                     // must name segment 1.
                     const std::uint64_t at = s1.batch({logop::AddLabel{0, "C"}, logop::DeleteNode{5}});
                     s0.write(dir, kDb);
                     s1.write(dir, kDb);
                     // 112 is the size of the AddLabel record that stands before the failing
                     // DeleteNode. Changing that operation, or the record layout, may change this
                     // number.
                     return replay_error(dir, 1, at + 112, "DeleteNode: ") + "node node#5 not found";
                 }});

    // ---- a full history ----
    c.push_back({"a history over three segments with schema, edges and every value kind",
                 [](const std::string& dir) {
                     SegmentBuilder s0(0, 0);
                     // The schema comes first, so the nodes and relationships that follow must be
                     // entered in existing indexes and checked against an existing constraint.
                     s0.batch({logop::CreateConstraint{"u", "Person", "email", kUniqueConstraintCode},
                               logop::CreateIndex{"by_age", "Person", "age"},
                               logop::CreateEdgeIndex{"by_w", "R", std::string("w")},
                               logop::CreateEdgeIndex{"all_r", "R", std::nullopt}});
                     PropertyList every;
                     // Gives node 2 a property for each kind of value the helper makes, so that
                     // all of them pass through the log, the checkpoint and the reopen.
                     for (const auto& [k, v] : testing::every_kind(3)) every.emplace_back(k, v);
                     s0.batch({node(0, {"Person"}, {{"email", PV("a")}, {"age", PV(30)}}),
                               node(1, {"Person", "Admin"}, {{"email", PV("b")}}),
                               node(2, {"Thing"}, every)});
                     SegmentBuilder s1(1, s0.next_lsn());
                     s1.batch({logop::CreateEdge{0, 0, 1, "R", {{"w", PV(2)}}},
                               logop::CreateEdge{1, 1, 2, "R", {}},
                               logop::SetNodeProperties{2, {{"x", PV("y")}}}});
                     SegmentBuilder s2(2, s1.next_lsn());
                     // The existence constraint on `x` holds only because segment 1 set that
                     // property on node 2, the one Thing. Skipping or reordering segments would
                     // make this commit fail.
                     s2.batch({logop::RemoveLabel{1, "Admin"}, logop::DeleteEdge{1},
                               logop::CreateConstraint{"k", "Thing", "x", kExistsConstraintCode}});
                     s0.write(dir, kDb);
                     s1.write(dir, kDb);
                     s2.write(dir, kDb);
                     return std::string();
                 },
                 [](const Graph& g) {
                     // Three nodes were created and none deleted. Of relationships 0 and 1, the
                     // second was deleted in the last segment. The constraints are `u` from the
                     // first segment and `k` from the last.
                     EXPECT_EQ(g.node_count(), 3u);
                     EXPECT_EQ(g.edge_count(), 1u);
                     EXPECT_EQ(g.constraints().size(), 2u);
                     EXPECT_TRUE(g.property_indexes().find_by_name("__constraint_u"));
                     EXPECT_EQ(*g.node_property(2, "x"), PV("y"));
                 }});
    return c;
}

// A failed ASSERT leaves the whole test, so the cases after it do not run, while a failed EXPECT
// lets the loop go on. The trace tells which case a failure belongs to.
TEST(RlogReplayHostile, EachSegmentSetOpensUnchangedOrFailsWithoutChangingAFile) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        rlog_test::ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir / kDb;
        const std::string expected_error = c.write(dir.path());
        // Taken after the case wrote its segments and before the open, so any difference later on
        // is the open's doing.
        const auto before = files_of(dir.path());

        auto db = Database::open(path);
        if (!expected_error.empty()) {
            ASSERT_FALSE(db) << "opened, expected: " << expected_error;
            EXPECT_NE(db.error().message().find(expected_error), std::string::npos)
                << db.error().message() << "\nexpected to find: " << expected_error;
            EXPECT_TRUE(files_of(dir.path()) == before) << "a failed open changed a file";
            continue;
        }
        ASSERT_TRUE(db) << db.error().message();
        // A case that expects a failure has no check, and neither need one that opens, so the
        // empty function must not be called.
        if (c.check) c.check((*db)->graph());
        // Recorded before the checkpoint, so that it describes what replay alone produced. The
        // reopen must then give the same text.
        const std::string opened = state_text((*db)->graph());
        ASSERT_TRUE((*db)->checkpoint());
        // The checkpoint covers the whole log: only the segment being appended to is left.
        auto segments = list_rlog_segments(dir.path(), kDb);
        ASSERT_TRUE(segments);
        EXPECT_EQ(segments->size(), 1u);
        // Resets the pointer held in the result, which destroys the database. The first instance
        // must be gone before the same path is opened again.
        db->reset();

        auto reopened = Database::open(path);
        ASSERT_TRUE(reopened) << reopened.error().message();
        // The log's history was folded into the data file by the checkpoint, so this compares the
        // graph as replayed with the graph as loaded.
        EXPECT_EQ(state_text((*reopened)->graph()), opened);
        if (c.check) c.check((*reopened)->graph());
    }
}

// A data file emptied to nothing, or deleted, beside a log whose beginning a checkpoint took: what the
// checkpoint wrote is gone, so the open fails naming the file, and changes no file. A log that still starts
// at LSN 0 holds the whole history, and an empty or missing data file beside it opens with that history.
TEST(RlogReplayHostile, EmptyOrMissingDataFileBesideALogThatStartsAfterACheckpoint) {
    // Six combinations: the data file empty or missing, each with a log that starts at LSN 0,
    // shortly after it, and close to the last LSN.
    for (const bool missing : {false, true})
    for (const std::uint64_t base : {std::uint64_t{0}, std::uint64_t{4096}, UINT64_MAX - 10000}) {
        SCOPED_TRACE(fmt::format("base {}, data file {}", base, missing ? "missing" : "empty"));
        rlog_test::ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir / kDb;
        if (!missing) {
            ASSERT_TRUE(File::open(path, O_RDWR | O_CREAT));
        }
        // The segment number is 3 throughout, also with base 0, where the open succeeds. So it is
        // the base LSN, not a number above 0, that tells whether the beginning of the log is gone.
        SegmentBuilder s(3, base);
        s.batch({node(0, {"A"})});
        s.write(dir.path(), kDb);
        // Includes the empty data file where there is one. Where it is missing, a failed open that
        // created it would show up as an extra entry.
        const auto before = files_of(dir.path());

        auto db = Database::open(path);
        if (base == 0) {
            ASSERT_TRUE(db) << db.error().message();
            EXPECT_EQ((*db)->graph().node_count(), 1u);
            continue;
        }
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().kind, CoreErrorKind::Io) << db.error().message();
        // With an empty file and base 4096 the message must read "<path> is empty, but its log
        // starts at LSN 4096". The word tells the two situations apart.
        EXPECT_NE(db.error().message().find(fmt::format("{} is {}, but its log starts at LSN {}", path,
                                                        missing ? "missing" : "empty", base)),
                  std::string::npos)
            << db.error().message();
        EXPECT_TRUE(files_of(dir.path()) == before) << "a failed open changed a file";
    }
}

}  // namespace
}  // namespace pelmanor
