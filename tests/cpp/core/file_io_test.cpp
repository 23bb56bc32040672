/*
 * Checks the file layer against real files in a fresh temporary directory per test: reads and
 * writes at offsets, gathered writes, locks, and the path and directory helpers. Failures are
 * provoked through the fault namespace, which counts operations by kind and makes a chosen one
 * fail. That state belongs to no File object, so the fixture clears it before and after each test.
 * Results convert to bool, with the value behind * and the failure behind error().
 */
#include "core/storage/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelmanor {
namespace {

class FileIoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/pelmanor-fileio-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fault::clear();
    }
    void TearDown() override {
        fault::clear();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string dir_;
};

TEST_F(FileIoTest, WholeBufferReadsAndWrites) {
    auto f = File::open(dir_ + "/a", O_RDWR | O_CREAT | O_EXCL);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_TRUE(f->write_all_at("hello", 5, 3));
    // Five bytes written at offset 3 end at 8.
    EXPECT_EQ(*f->size(), 8u);
    char buf[5];
    ASSERT_TRUE(f->read_exact_at(buf, 5, 3));
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Five bytes from offset 4 would end at 9, one past the end, so the exact read fails, while
    // the plain read_at below returns the two bytes left from offset 6.
    auto short_read = f->read_exact_at(buf, 5, 4);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().message(), "I/O error: failed to fill whole buffer");
    EXPECT_EQ(*f->read_at(buf, 5, 6), 2u);
    // Descriptors never leak into child processes.
    EXPECT_TRUE(::fcntl(f->fd(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(FileIoTest, InjectedFaults) {
    auto f = File::open(dir_ + "/b", O_RDWR | O_CREAT);
    ASSERT_TRUE(f);
    // The count starts with the writes that follow: "x" is the first and passes, "y" is the second
    // and fails, and "z" passes because the fault fires once. With errno 0 the failure reads as a
    // short write.
    fault::fail_nth(fault::Op::Write, 2, 0);
    EXPECT_TRUE(f->write_all_at("x", 1, 0));
    auto w = f->write_all_at("y", 1, 1);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "I/O error: failed to write whole buffer");
    EXPECT_TRUE(f->write_all_at("z", 1, 1));

    fault::fail_nth(fault::Op::Sync, 1, ENOSPC);
    auto s = f->datasync();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().os_error, ENOSPC);
    EXPECT_TRUE(f->sync());
    // The failed datasync counts too, so one failure and one success make two.
    EXPECT_EQ(fault::count(fault::Op::Sync), 2u);
}

// Many buffers, empty ones among them and more than one system call takes, land one after another as
// their concatenation would; an injected failure of any of the calls fails the whole write.
TEST_F(FileIoTest, GatheredWritesLandAsTheirConcatenation) {
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<std::uint8_t> whole;
    for (std::size_t i = 0; i < 2500; ++i) {
        data.emplace_back(i % 7 == 0 ? 0 : (i * 37) % 900 + 1, static_cast<std::uint8_t>(i));
        whole.insert(whole.end(), data.back().begin(), data.back().end());
    }
    std::vector<std::span<const std::uint8_t>> bufs(data.begin(), data.end());
    auto f = File::open(dir_ + "/g", O_RDWR | O_CREAT);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all_at(bufs, 100));
    // 2500 buffers need three calls, and so would the 2142 left without the empty ones.
    EXPECT_GE(fault::count(fault::Op::Write), 3u);  // at most 1024 buffers a call
    std::vector<std::uint8_t> back(whole.size());
    ASSERT_TRUE(f->read_exact_at(back.data(), back.size(), 100));
    EXPECT_EQ(back, whole);
    f->start_writeback(0, whole.size() + 100);
    EXPECT_TRUE(f->sync());

    for (int err : {0, EIO}) {
        fault::clear();
        fault::fail_nth(fault::Op::Write, 2, err);
        auto w = f->write_all_at(bufs, 0);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().message(),
                  err == 0 ? "I/O error: failed to write whole buffer" : CoreError::io_errno(EIO).message());
    }
}

TEST_F(FileIoTest, LocksAndDirectories) {
    const std::string lock = dir_ + "/db.pmdb.lock";
    // Each open gets its own lock ownership, so two handles in one process exclude each other.
    auto a = File::open(lock, O_RDWR | O_CREAT);
    auto b = File::open(lock, O_RDWR | O_CREAT);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a->try_lock_exclusive());
    EXPECT_FALSE(*b->try_lock_exclusive());
    ASSERT_TRUE(a->unlock());
    EXPECT_TRUE(*b->try_lock_exclusive());
    EXPECT_EQ(*a->identity(), *path_identity(lock));

    ASSERT_TRUE(rename_path(lock, dir_ + "/moved"));
    EXPECT_FALSE(*path_exists(lock));
    auto names = list_dir(dir_);
    ASSERT_TRUE(names);
    // The listing holds bare names, without the directory prefix or the "." and ".." entries.
    EXPECT_EQ(*names, std::vector<std::string>{"moved"});
    EXPECT_TRUE(remove_file(dir_ + "/moved"));
    EXPECT_TRUE(remove_file(dir_ + "/moved"));  // already gone: still fine
    EXPECT_TRUE(sync_dir(dir_));
    EXPECT_FALSE(list_dir(dir_ + "/missing"));

    EXPECT_EQ(parent_dir("db.pmdb"), ".");
    EXPECT_EQ(parent_dir("/a/b/db.pmdb"), "/a/b");
    EXPECT_EQ(file_name("/a/b/db.pmdb"), "db.pmdb");
    EXPECT_EQ(absolute_path("/a/./b/../c").value(), "/a/c");
}

}  // namespace
}  // namespace pelmanor
