// A database is its real file: relative paths, symbolic links and hard links all reach the same lock,
// special files are refused without blocking, a failed open leaves no lock file, and a forked child
// never writes the parent's files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "core/storage/file_io.h"
#include "core/storage/file_names.h"
#include "core/storage/rlog/segment.h"
#include "database_test_util.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using testing::build_state_a;
using testing::dump_graph;
using testing::ScratchDir;
namespace fs = std::filesystem;

std::unique_ptr<Database> open_ok(const std::string& path) {
    auto db = Database::open(path);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    return db ? std::move(*db) : nullptr;
}

// Restores the working directory at the end of a test that changes it.
class CwdGuard {
  public:
    CwdGuard() : saved_(fs::current_path()) {}
    ~CwdGuard() { fs::current_path(saved_); }

  private:
    fs::path saved_;
};

TEST(OpenIdentity, ChangingDirectoryAfterOpenKeepsEveryFileBesideTheDataFile) {
    ScratchDir dir;
    CwdGuard cwd;
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b"));
    fs::current_path(dir.file("a"));
    std::string expected;
    {
        auto db = open_ok("g.pmdb");
        ASSERT_TRUE(db);
        EXPECT_EQ(db->path(), dir.file("a/g.pmdb"));
        fs::current_path(dir.file("b"));
        build_state_a(db->graph(), 10);
        ASSERT_TRUE(db->checkpoint());
        expected = dump_graph(db->graph());
    }
    EXPECT_TRUE(fs::is_empty(dir.file("b")));
    EXPECT_FALSE(testing::exists(dir.file("a/g.pmdb.lock")));
    auto db = open_ok(dir.file("a/g.pmdb"));
    ASSERT_TRUE(db);
    EXPECT_EQ(dump_graph(db->graph()), expected);
}

TEST(OpenIdentity, SymbolicLinksReachTheLockOfTheRealFile) {
    ScratchDir dir;
    const std::string real = dir.file("real.pmdb");
    fs::create_directories(dir.file("elsewhere"));
    // A link made before the file exists names where it will be.
    fs::create_symlink(real, dir.file("elsewhere/link.pmdb"));
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("dirlink"));
    {
        auto db = open_ok(dir.file("dirlink/link.pmdb"));
        ASSERT_TRUE(db);
        EXPECT_EQ(db->path(), real);
        build_state_a(db->graph(), 5);
        ASSERT_TRUE(db->checkpoint());
        for (const std::string& other : {real, dir.file("elsewhere/link.pmdb")}) {
            auto second = Database::open(other);
            ASSERT_FALSE(second) << other;
            EXPECT_EQ(second.error().kind, CoreErrorKind::DatabaseLocked);
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir.file("elsewhere/link.pmdb")));
    EXPECT_TRUE(fs::is_regular_file(real));
    EXPECT_FALSE(testing::exists(dir.file("elsewhere/link.pmdb.lock")));
    EXPECT_FALSE(testing::exists(lock_path(real)));
}

TEST(OpenIdentity, AHardLinkOfAnOpenDataFileIsRefusedAndLeavesNoLockFile) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    const std::string other = dir.file("other.db");
    {
        auto db = open_ok(path);
        build_state_a(db->graph(), 5);
    }
    fs::create_hard_link(path, other);
    {
        auto db = open_ok(path);
        ASSERT_TRUE(db);
        auto second = Database::open(other);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, CoreErrorKind::DatabaseLocked);
        EXPECT_NE(second.error().message().find("hard link"), std::string::npos) << second.error().message();
        EXPECT_FALSE(testing::exists(lock_path(other)));
        // The new file of a full rewrite is locked before it takes the name.
        db->drop_page_manager_for_rewrite();
        db->graph().create_node(std::vector<std::string>{"After"}, {});
        ASSERT_TRUE(db->checkpoint());
        fs::remove(other);
        fs::create_hard_link(path, other);
        EXPECT_EQ(Database::open(other).error().kind, CoreErrorKind::DatabaseLocked);
    }
    // Closed, the other name opens the same data.
    auto db = open_ok(other);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->graph().node_count(), 6u);
}

TEST(OpenIdentity, SpecialFilesAreRefusedWithoutBlockingAndWithoutALockFile) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    // Data file, page log and log segment, each replaced by a FIFO in turn, and a directory.
    const std::string segment = rlog_segment_path(dir.file(""), "g.pmdb", 1);
    struct Case {
        std::string at;
        bool fifo;
        const char* says;
    };
    const Case cases[] = {{path, true, "a FIFO"},
                          {page_log_path(path), true, "a FIFO"},
                          {segment, true, "a FIFO"},
                          {path, false, "a directory"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(c.at.c_str(), 0600), 0);
        } else {
            fs::create_directory(c.at);
        }
        // A hang here would stop the test run: the open must not wait for a writer of the FIFO.
        auto r = Database::open(path);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(c.at + " is " + c.says), std::string::npos) << r.error().message();
        EXPECT_FALSE(testing::exists(lock_path(path)));
        fs::remove(c.at);
    }
    // A link to a device resolves to the device and is refused before anything is created.
    fs::create_symlink("/dev/null", dir.file("null.pmdb"));
    auto r = Database::open(dir.file("null.pmdb"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("a character device"), std::string::npos) << r.error().message();
    EXPECT_FALSE(testing::exists("/dev/null.pmdb.lock"));
}

TEST(OpenIdentity, AFailedOpenRemovesItsLockFile) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    testing::write_file(path, testing::random_bytes(8192, 5));  // bad magic
    auto r = Database::open(path);
    ASSERT_FALSE(r);
    EXPECT_FALSE(testing::exists(lock_path(path)));
}

TEST(OpenIdentity, AForkedChildReleasesOnlyMemory) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    auto db = open_ok(path);
    ASSERT_TRUE(db);
    build_state_a(db->graph(), 8);
    ASSERT_TRUE(db->checkpoint());
    db->graph().create_node(std::vector<std::string>{"Unsaved"}, {});
    const auto before = testing::read_file(path);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child may not checkpoint; dropping its copy closes nothing of the parent's.
        const bool refused = !db->checkpoint();
        db.reset();
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(testing::exists(lock_path(path)));
    EXPECT_EQ(testing::read_file(path), before);
    EXPECT_EQ(Database::open(path).error().kind, CoreErrorKind::DatabaseLocked);
    ASSERT_TRUE(db->checkpoint());
    db.reset();
    auto reopened = open_ok(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->graph().node_count(), 9u);
}

}  // namespace
}  // namespace pelmanor
