/*
 * Pins down the observable behaviour of the core error and value types: message wording, numeric
 * codes, debug text, equality and copying. The message and debug-text tests walk a table that
 * pairs a constructed value with its exact expected string, so a change in wording or number
 * formatting shows up as a failing row. The remaining tests build small values inline and check
 * one rule per line. No state is shared between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/graph/core_error.h"
#include "core/graph/property_value.h"

namespace pelmanor {
namespace {

struct MessageCase {
    CoreError error;
    const char* text;
};

TEST(CoreError, EveryKindHasItsMessage) {
    // Rows with numbers fix the formatting as well as the wording. A checksum of 0 is padded to
    // eight hex digits, and the byte 0xff, which is not valid UTF-8, comes out as the replacement
    // character EF BF BD. In the memory rows, 1073741823 bytes is one short of 1024 MB and rounds
    // to "1024.0 MB", while 5 * 1073741824 + 536870912 bytes gives "5.50 GB".
    const MessageCase cases[] = {
        {CoreError::node_not_found(5), "node node#5 not found"},
        {CoreError::edge_not_found(12), "edge edge#12 not found"},
        {CoreError::node_has_edges(3), "node node#3 still has edges attached"},
        {CoreError::label_already_present(1, "Person"), "node node#1 already has label \"Person\""},
        {CoreError::label_not_present(2, "Person"), "node node#2 does not have label \"Person\""},
        {CoreError::source_node_not_found(7), "source node node#7 not found"},
        {CoreError::target_node_not_found(8), "target node node#8 not found"},
        {CoreError::io_errno(2), "I/O error: No such file or directory (os error 2)"},
        {[] {
             // Text set on an errno-based error becomes a prefix to the system's description; the
             // row above it leaves the text alone and gets no prefix.
             CoreError e = CoreError::io_errno(13);
             e.text = "cannot open the database /srv/g.pmdb";
             return e;
         }(),
         "I/O error: cannot open the database /srv/g.pmdb: Permission denied (os error 13)"},
        {CoreError::io_message("failed to write whole buffer"), "I/O error: failed to write whole buffer"},
        {CoreError::invalid_format("bad magic"), "invalid format: bad magic"},
        {CoreError::unsupported_version(9), "unsupported format version: 9"},
        {CoreError::page_checksum_mismatch(17, 0, 0xDEADBEEF),
         "checksum mismatch on page 17: expected 0x00000000, got 0xdeadbeef"},
        {CoreError::header_checksum_mismatch(), "file header checksum mismatch"},
        {CoreError::page_full(4), "page 4 is full"},
        {CoreError::page_not_found(0), "page 0 not found"},
        {CoreError::serialization("x"), "serialization error: x"},
        {CoreError::decompression("y"), "decompression error: y"},
        {CoreError::database_locked("/tmp/a.pmdb.lock"), "database is locked: /tmp/a.pmdb.lock"},
        {CoreError::database_locked("/tmp/\xff.lock"), "database is locked: /tmp/\xEF\xBF\xBD.lock"},
        {CoreError::record_too_large(20000, 16316),
         "record too large: 20000 bytes exceeds page capacity of 16316 bytes"},
        {CoreError::slot_tombstoned(3, 9), "slot 3 on page 9 is tombstoned"},
        {CoreError::wal_corrupted("torn"), "WAL corrupted: torn"},
        {CoreError::wal_recovery_failed("gone"), "WAL recovery failed: gone"},
        {CoreError::index_error("i"), "index error: i"},
        {CoreError::constraint_error("c"), "constraint error: c"},
        {CoreError::constraint_violation("v"), "constraint violation: v"},
        {CoreError::read_only_transaction(), "read-only transaction"},
        {CoreError::transaction_finished(), "transaction already finished"},
        {CoreError::write_conflict("node#1"), "write conflict on node#1"},
        {CoreError::too_many_readers(64), "too many concurrent readers (max 64)"},
        {CoreError::memory_limit_exceeded(1073741823ULL, 1073741824ULL),
         "memory limit exceeded: using 1024.0 MB, limit is 1.00 GB"},
        {CoreError::memory_limit_exceeded(0, 5ULL * 1073741824ULL + 536870912ULL),
         "memory limit exceeded: using 0.0 MB, limit is 5.50 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// Checks the first kind, one in the middle and the last against the count: kinds run from 0 to 28,
// so the count is 29. Inserting or reordering kinds shifts these numbers and fails here.
TEST(CoreError, KindNumbersAreStable) {
    EXPECT_EQ(static_cast<int>(CoreError::node_not_found(1).kind), 0);
    EXPECT_EQ(static_cast<int>(CoreError::io_errno(1).kind), 7);
    EXPECT_EQ(static_cast<int>(CoreError::memory_limit_exceeded(1, 1).kind), 28);
    EXPECT_EQ(kCoreErrorKindCount, 29);
}

// An out-of-range byte such as 7 falls back to Both instead of being reported as an error.
TEST(Direction, UnknownBytesReadAsBoth) {
    EXPECT_EQ(direction_from_byte(0), Direction::Outgoing);
    EXPECT_EQ(direction_from_byte(1), Direction::Incoming);
    EXPECT_EQ(direction_from_byte(2), Direction::Both);
    EXPECT_EQ(direction_from_byte(7), Direction::Both);
}

TEST(PropertyValue, DebugText) {
    using PV = PropertyValue;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The float rows sit on both sides of the switch to exponent form: 1e15 is written out in full
    // but 1e16 is not, and 0.0001 stays decimal while 1e-5 does not. Whole floats keep ".0", which
    // tells them apart from integers. The map is built with "b" first yet prints "a" first, so
    // output follows key order, not insertion order.
    const std::pair<PV, const char*> cases[] = {
        {PV(), "Null"},
        {PV(true), "Bool(true)"},
        {PV(std::int64_t{-5}), "Int(-5)"},
        {PV(1.0), "Float(1.0)"},
        {PV(1.5), "Float(1.5)"},
        {PV(-0.0), "Float(-0.0)"},
        {PV(0.1), "Float(0.1)"},
        {PV(1e16), "Float(1e16)"},
        {PV(1e15), "Float(1000000000000000.0)"},
        {PV(1e-5), "Float(1e-5)"},
        {PV(0.0001), "Float(0.0001)"},
        {PV(nan), "Float(NaN)"},
        {PV(inf), "Float(inf)"},
        {PV(-inf), "Float(-inf)"},
        {PV("a\"b\\c\n\x01"), "String(\"a\\\"b\\\\c\\n\\u{1}\")"},
        {PV(PV::Bytes{1, 2, 255}), "Bytes([1, 2, 255])"},
        {PV(PV::List{PV(1), PV()}), "List([Int(1), Null])"},
        {PV(PV::Map{{"b", PV(2)}, {"a", PV("x")}}), "Map({\"a\": String(\"x\"), \"b\": Int(2)})"},
        {PV::date_time(17), "DateTime(17)"},
        {PV::duration(17), "Duration(17)"},
        {PV(Point2D{1.0, 2.0, 4326}), "Point2D { x: 1.0, y: 2.0, srid: 4326 }"},
        {PV(Point3D{1.0, 2.0, 3.0, 4979}), "Point3D { x: 1.0, y: 2.0, z: 3.0, srid: 4979 }"},
        {PV(PV::Vector{1.0f, 2.5f, 0.1f}), "Vector([1.0, 2.5, 0.1])"},
        {PV(PV::List{}), "List([])"},
    };
    // Comparing text rather than values lets the NaN row pass, since NaN is unequal to itself.
    for (const auto& [v, text] : cases) EXPECT_EQ(v.fmt_debug(), text);
}

TEST(PropertyValue, Equality) {
    using PV = PropertyValue;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(PV(), PV());
    // Equality does not convert between types: integer 1 and float 1.0 differ, as do a date-time
    // and a duration that both hold 1.
    EXPECT_NE(PV(1), PV(1.0));
    EXPECT_NE(PV(nan), PV(nan));
    // NaN's inequality carries through containers, so a list holding one differs even from its own
    // copy. Equality therefore cannot be used to confirm that such a value was copied faithfully.
    PV list(PV::List{PV(1), PV(nan)});
    PV copy = list;
    EXPECT_NE(list, copy);
    EXPECT_EQ(PV(0.0), PV(-0.0));
    EXPECT_NE(PV::date_time(1), PV::duration(1));
    EXPECT_NE(PV(Point2D{1, 2, 0}), PV(Point2D{1, 2, 4326}));
    EXPECT_EQ(PV(PV::Vector{1.0f}), PV(PV::Vector{1.0f}));
    EXPECT_NE(PV(PV::Map{{"a", PV(1)}}), PV(PV::Map{{"a", PV(1)}, {"b", PV(2)}}));
}

TEST(PropertyValue, CopyIsDeep) {
    using PV = PropertyValue;
    PV outer(PV::List{PV(PV::List{PV(1)})});
    PV copy = outer;
    // The change is made two levels down because a copy that duplicated just the outer list would
    // still share the inner one, and the original's inner size would then become 2 as well.
    copy.mut_list()[0].mut_list().push_back(PV(2));
    EXPECT_EQ(outer.as_list()[0].as_list().size(), 1u);
    EXPECT_EQ(copy.as_list()[0].as_list().size(), 2u);
    // Depth counts nested lists: the outer and inner list give 2, and the integer inside adds
    // nothing.
    EXPECT_EQ(outer.depth(), 2);
}

}  // namespace
}  // namespace pelmanor
