/*
 * Checks a table of data paths against the lock, temporary and page log names derived from each.
 */
#include <gtest/gtest.h>

#include "core/storage/file_names.h"

namespace pelmanor {
namespace {

struct NameCase {
    const char* data;
    const char* lock;
    const char* tmp;
    const char* wal;
};

TEST(FileNames, SideFilesFollowTheDataPath) {
    // Lock and temporary names replace the last extension with .pmdb before their suffix, so a.b.c
    // gives a.b.pmdb.lock; the log name appends .wal to the whole path, giving a.b.c.wal. A
    // leading dot starts no extension, and dots in directory names don't count.
    const NameCase cases[] = {
        {"graph.pmdb", "graph.pmdb.lock", "graph.pmdb.tmp", "graph.pmdb.wal"},
        {"graph", "graph.pmdb.lock", "graph.pmdb.tmp", "graph.wal"},
        {"graph.db", "graph.pmdb.lock", "graph.pmdb.tmp", "graph.db.wal"},
        {".graph", ".graph.pmdb.lock", ".graph.pmdb.tmp", ".graph.wal"},
        {"a.b.c", "a.b.pmdb.lock", "a.b.pmdb.tmp", "a.b.c.wal"},
        {"/data/x.y/graph", "/data/x.y/graph.pmdb.lock", "/data/x.y/graph.pmdb.tmp", "/data/x.y/graph.wal"},
        {"dir.d/g.pmdb", "dir.d/g.pmdb.lock", "dir.d/g.pmdb.tmp", "dir.d/g.pmdb.wal"},
        {"..", "..", "..", "...wal"},
        {"a/..", "a/..", "a/..", "a/...wal"},
    };
    for (const auto& c : cases) {
        // Failed expectations don't stop the loop, so the trace tells which row failed.
        SCOPED_TRACE(c.data);
        EXPECT_EQ(lock_path(c.data), c.lock);
        EXPECT_EQ(temp_path(c.data), c.tmp);
        EXPECT_EQ(page_log_path(c.data), c.wal);
    }
}

}  // namespace
}  // namespace pelmanor
