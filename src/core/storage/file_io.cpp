/*
 * Wraps POSIX file calls so that each failure comes back as a CoreError carrying the errno or a
 * message. Opening, reading, writing, syncing, resizing, renaming and removing first pass through
 * fault::hit, which counts the operation and can put an armed failure in place of the system call.
 * The transfer loops then carry on after partial transfers and interrupted calls until the request
 * is met, the file ends or an error stops them. A File owns its descriptor and gives it up on
 * move, while the path functions work on names and hold nothing open afterwards. The fault
 * counters are shared by the whole process, whichever File or path is used.
 */
#include "core/storage/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

namespace pelmanor {

namespace fault {
namespace {

// Count_ comes after the last real operation, so its value is the number of kinds and sizes the
// arrays below.
constexpr int kOps = static_cast<int>(Op::Count_);
std::atomic<std::uint64_t> g_count[kOps];
// Holds an absolute value of g_count, not a distance from now.
std::atomic<std::uint64_t> g_fail_at[kOps];  // 0: nothing armed
std::atomic<int> g_errno[kOps];

}  // namespace

// Arms one fault per kind; a second call for the same kind replaces the first. With 7 operations
// already counted, n = 2 arms number 9: the next operation passes and the one after it fails.
void fail_nth(Op op, std::uint64_t n, int err) {
    const int i = static_cast<int>(op);
    g_errno[i] = err;
    // Stored after the errno, so an operation that meets the armed number finds the errno that
    // belongs to it.
    g_fail_at[i] = g_count[i].load() + n;
}

void clear() {
    for (int i = 0; i < kOps; ++i) {
        g_count[i] = 0;
        g_fail_at[i] = 0;
        g_errno[i] = 0;
    }
}

std::uint64_t count(Op op) {
    return g_count[static_cast<int>(op)].load();
}

// Counts one operation; returns -1 when it may proceed, otherwise the injected errno (0: no progress).
static int hit(Op op) {
    const int i = static_cast<int>(op);
    // The atomic increment gives concurrent callers different numbers, so one of them at most
    // matches the armed one. Attempts are counted, including retries after EINTR and the attempt
    // that is made to fail.
    const std::uint64_t n = ++g_count[i];
    const std::uint64_t at = g_fail_at[i].load();
    if (at != 0 && n == at) {
        g_fail_at[i] = 0;
        return g_errno[i].load();
    }
    // Errno values are positive and 0 already means no progress, so -1 is free to mean go ahead;
    // callers test for e >= 0.
    return -1;
}

}  // namespace fault

namespace {

CoreError injected(int err) {
    return CoreError::io_errno(err);
}

}  // namespace

// The result of this close is lost; a caller that needs to know about it calls close() first,
// which leaves -1 here.
File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& other) noexcept {
    // Without this test a self-move would close the descriptor and then forget it.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

namespace {

CoreError not_regular(const std::string& path, mode_t mode) {
    return CoreError::io_message(fmt::format("{} is {}, not a regular file", path, file_kind(mode)));
}

}  // namespace

CoreResult<File> File::open(const std::string& path, int flags, mode_t mode) {
    // An open cannot be partly done, so an injected 0 is turned into EIO; the other operations
    // that move no data do the same.
    if (int e = fault::hit(fault::Op::Open); e >= 0) return core_fail(injected(e == 0 ? EIO : e));
    // Everything but a directory is opened without blocking and checked to be a regular file: a FIFO
    // or device at a database's path would otherwise hang the open or be read and overwritten.
    const bool directory = (flags & O_DIRECTORY) != 0;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | (directory ? 0 : O_NONBLOCK), mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return core_fail(CoreError::io_errno(errno));
    // From here the File owns the descriptor, so each early return below closes it.
    File file(fd);
    if (directory) return file;
    struct stat st {};
    // Checks the opened descriptor rather than the path, so the answer holds for this very file
    // even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0) return core_fail(CoreError::io_errno(errno));
    if (!S_ISREG(st.st_mode)) return core_fail(not_regular(path, st.st_mode));
    // O_NONBLOCK was needed for the open alone; it is taken off again unless the caller asked for
    // it.
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return core_fail(CoreError::io_errno(errno));
    return file;
}

CoreResult<void> check_regular_if_present(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOTDIR means a leading component is no directory, so nothing can exist at the path
        // either.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return core_fail(CoreError::io_errno(errno));
    }
    if (!S_ISREG(st.st_mode)) return core_fail(not_regular(path, st.st_mode));
    return {};
}

// The directory must exist, the last component need not. In /data, with db a link to ../store/x,
// "db" becomes /data/db, then /data/../store/x; realpath turns the directory into /store and the
// result is /store/x.
CoreResult<std::string> resolve_path(const std::string& path) {
    if (path.empty()) return core_fail(CoreError::io_errno(ENOENT));
    std::string p = path;
    if (p.front() != '/') {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec);
        if (ec) return core_fail(CoreError::io_errno(ec.value()));
        p = cwd.string() + "/" + p;
    }
    // Links at the last component are followed by hand, so that a link to a file that does not exist
    // yet still names where the file will be.
    for (int hops = 0;; ++hops) {
        struct stat st {};
        // A failed lstat ends the walk as a missing file does; trouble in the directory part is
        // then reported by realpath below.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        // Up to 40 links are followed and the 41st fails, which ends a cycle of links.
        if (hops == 40) return core_fail(CoreError::io_errno(ELOOP));
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0) return core_fail(CoreError::io_errno(errno));
        // readlink writes no terminating zero, so its count sets the length.
        target.resize(static_cast<std::size_t>(n));
        // A relative target counts from the directory holding the link, not from the current
        // directory.
        p = target.starts_with('/') ? target : parent_dir(p) + "/" + target;
    }
    // p is absolute by now, so a slash is found. For "/x" it is at 0 and the directory would come
    // out empty, hence the special case.
    const std::size_t slash = p.rfind('/');
    const std::string dir = slash == 0 ? "/" : p.substr(0, slash);
    const std::string name = p.substr(slash + 1);
    char* real = ::realpath(dir.c_str(), nullptr);
    if (real == nullptr) return core_fail(CoreError::io_errno(errno));
    std::string out = real;
    ::free(real);
    if (out != "/") out += '/';
    return out + name;
}

// Each pread counts as one Read operation, so a fault can strike in the middle of a long read. An
// injected 0 acts like the end of the file and returns what was read so far.
CoreResult<std::size_t> File::read_at(void* buf, std::size_t n, std::uint64_t off) const {
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        if (int e = fault::hit(fault::Op::Read); e >= 0) {
            if (e == 0) return done;
            return core_fail(injected(e));
        }
        // Requests are cut to 1 GiB, below what Linux moves in one call; 2.5 GiB takes at least
        // three rounds.
        const std::size_t chunk = std::min<std::size_t>(n - done, 1u << 30);
        const ssize_t r = ::pread(fd_, p + done, chunk, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return core_fail(CoreError::io_errno(errno));
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

CoreResult<void> File::read_exact_at(void* buf, std::size_t n, std::uint64_t off) const {
    auto got = read_at(buf, n, off);
    if (!got) return core_fail(std::move(got.error()));
    // The buffer may have been partly filled by then.
    if (*got != n) return core_fail(CoreError::io_message("failed to fill whole buffer"));
    return {};
}

// On failure, the bytes written by earlier rounds stay in the file.
CoreResult<void> File::write_all_at(const void* buf, std::size_t n, std::uint64_t off) {
    const auto* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t w;
        if (int e = fault::hit(fault::Op::Write); e >= 0) {
            if (e != 0) return core_fail(injected(e));
            w = 0;
        } else {
            const std::size_t chunk = std::min<std::size_t>(n - done, 1u << 30);
            w = ::pwrite(fd_, p + done, chunk, static_cast<off_t>(off + done));
        }
        if (w < 0) {
            if (errno == EINTR) continue;
            return core_fail(CoreError::io_errno(errno));
        }
        // Retrying a write that moves nothing could loop forever, so it is an error. An injected 0
        // ends up here too.
        if (w == 0) return core_fail(CoreError::io_message("failed to write whole buffer"));
        done += static_cast<std::size_t>(w);
    }
    return {};
}

// Rebuilds the vector on each round from next and skip. With buffers of 100, 0 and 50 bytes and a
// write of 120, the first two are passed, skip becomes 20 in the third, and the next round sends
// its last 30 bytes at off + 120.
CoreResult<void> File::write_all_at(std::span<const std::span<const std::uint8_t>> bufs, std::uint64_t off) {
    constexpr std::size_t kMaxIov = IOV_MAX < 1024 ? IOV_MAX : 1024;
    iovec iov[kMaxIov];
    std::size_t next = 0;     // the first buffer not yet wholly written
    std::size_t skip = 0;     // bytes of it already written
    while (next < bufs.size()) {
        std::size_t n = 0;
        std::size_t bytes = 0;
        // The size is tested before a buffer is added, so the last one may carry the total past 1
        // GiB; the short-write handling below copes with that.
        for (std::size_t i = next; i < bufs.size() && n < kMaxIov && bytes < (std::size_t{1} << 30); ++i) {
            const std::size_t from = i == next ? skip : 0;
            if (bufs[i].size() == from) continue;
            // iovec has no const form; pwritev only reads from the buffer.
            iov[n].iov_base = const_cast<std::uint8_t*>(bufs[i].data() + from);
            iov[n].iov_len = bufs[i].size() - from;
            bytes += iov[n].iov_len;
            ++n;
        }
        // Nothing but empty buffers was left, so the work is done; a call with no bytes would
        // return 0 and be taken for a failure.
        if (n == 0) break;
        ssize_t w;
        if (int e = fault::hit(fault::Op::Write); e >= 0) {
            if (e != 0) return core_fail(injected(e));
            w = 0;
        } else {
            w = ::pwritev(fd_, iov, static_cast<int>(n), static_cast<off_t>(off));
        }
        if (w < 0) {
            if (errno == EINTR) continue;
            return core_fail(CoreError::io_errno(errno));
        }
        if (w == 0) return core_fail(CoreError::io_message("failed to write whole buffer"));
        off += static_cast<std::uint64_t>(w);
        // Step over what was written, buffer by buffer.
        auto left = static_cast<std::size_t>(w);
        while (next < bufs.size()) {
            const std::size_t rest = bufs[next].size() - skip;
            // A buffer finished exactly, or an empty one, falls through to the next, so skip stays
            // below the size of the buffer at next.
            if (left < rest) {
                skip += left;
                break;
            }
            left -= rest;
            ++next;
            skip = 0;
        }
    }
    return {};
}

void File::start_writeback(std::uint64_t off, std::uint64_t len) noexcept {
    // A length of 0 would mean up to the end of the file to the system call, not nothing. The
    // other tests keep the values within the signed off_t.
    if (len == 0 || off > static_cast<std::uint64_t>(LLONG_MAX) || len > static_cast<std::uint64_t>(LLONG_MAX))
        return;
    (void)::sync_file_range(fd_, static_cast<off_t>(off), static_cast<off_t>(len), SYNC_FILE_RANGE_WRITE);
}

void File::start_readahead(std::uint64_t off, std::uint64_t len) noexcept {
    if (len == 0 || off > static_cast<std::uint64_t>(LLONG_MAX) || len > static_cast<std::uint64_t>(LLONG_MAX))
        return;
    (void)::posix_fadvise(fd_, static_cast<off_t>(off), static_cast<off_t>(len), POSIX_FADV_WILLNEED);
}

// An error is returned without another try.
CoreResult<void> File::sync() {
    if (int e = fault::hit(fault::Op::Sync); e >= 0) return core_fail(injected(e == 0 ? EIO : e));
    if (::fsync(fd_) != 0) return core_fail(CoreError::io_errno(errno));
    return {};
}

// Shares the Sync counter with sync(), so a fault armed for Sync strikes whichever of the two
// comes first.
CoreResult<void> File::datasync() {
    if (int e = fault::hit(fault::Op::Sync); e >= 0) return core_fail(injected(e == 0 ? EIO : e));
    if (::fdatasync(fd_) != 0) return core_fail(CoreError::io_errno(errno));
    return {};
}

CoreResult<void> File::set_direct(bool on) {
    // Reads the current flags first, because F_SETFL replaces the whole set.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return core_fail(CoreError::io_errno(errno));
    if (::fcntl(fd_, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) != 0)
        return core_fail(CoreError::io_errno(errno));
    return {};
}

CoreResult<void> File::truncate(std::uint64_t size) {
    if (int e = fault::hit(fault::Op::Truncate); e >= 0) return core_fail(injected(e == 0 ? EIO : e));
    if (size > static_cast<std::uint64_t>(LLONG_MAX)) return core_fail(CoreError::io_errno(EFBIG));
    int r;
    do {
        r = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    if (r != 0) return core_fail(CoreError::io_errno(errno));
    return {};
}

// Counts as a Truncate operation and does not shrink the file: asking for 4 MiB on an 8 MiB file
// leaves 8 MiB.
CoreResult<void> File::allocate(std::uint64_t size) {
    if (int e = fault::hit(fault::Op::Truncate); e >= 0) return core_fail(injected(e == 0 ? EIO : e));
    if (size > static_cast<std::uint64_t>(LLONG_MAX)) return core_fail(CoreError::io_errno(EFBIG));
    const int r = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
    if (r == 0) return {};
    // posix_fallocate returns the error number instead of setting errno. EINVAL also comes back
    // for a size of 0, which then succeeds through the size check below.
    if (r != EOPNOTSUPP && r != EINVAL) return core_fail(CoreError::io_errno(r));
    auto cur = this->size();
    if (!cur) return core_fail(std::move(cur.error()));
    if (*cur >= size) return {};
    // Reached only when the file is shorter, since ftruncate would otherwise cut data off. The new
    // part has no blocks reserved, so later writes can still run out of space.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return core_fail(CoreError::io_errno(errno));
    return {};
}

CoreResult<std::uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return core_fail(CoreError::io_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

// A flock lock belongs to the open file description: a second open of the same file conflicts even
// within one process, while a forked child shares the lock.
CoreResult<bool> File::try_lock_exclusive() {
    int r;
    do {
        r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    return core_fail(CoreError::io_errno(errno));
}

CoreResult<void> File::unlock() {
    if (::flock(fd_, LOCK_UN) != 0) return core_fail(CoreError::io_errno(errno));
    return {};
}

CoreResult<File::Identity> File::identity() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return core_fail(CoreError::io_errno(errno));
    return Identity{st.st_dev, st.st_ino};
}

CoreResult<void> File::close() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    // Cleared before closing, so neither the destructor nor a second call closes a number the
    // system may have handed out again. For the same reason EINTR is not retried: Linux has
    // released the descriptor by then.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return core_fail(CoreError::io_errno(errno));
    return {};
}

CoreResult<File::Identity> path_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return core_fail(CoreError::io_errno(errno));
    return File::Identity{st.st_dev, st.st_ino};
}

// stat follows links, so a link whose target is missing counts as absent, unlike in
// check_regular_if_present.
CoreResult<bool> path_exists(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return core_fail(CoreError::io_errno(errno));
}

CoreResult<std::uint64_t> path_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return core_fail(CoreError::io_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

// Replaces an existing file at `to` in one step; the change of name survives a crash for certain
// only after sync_dir on the directory.
CoreResult<void> rename_path(const std::string& from, const std::string& to) {
    if (int e = fault::hit(fault::Op::Rename); e >= 0) return core_fail(injected(e == 0 ? EIO : e));
    if (::rename(from.c_str(), to.c_str()) != 0) return core_fail(CoreError::io_errno(errno));
    return {};
}

CoreResult<void> remove_file(const std::string& path) {
    if (int e = fault::hit(fault::Op::Remove); e >= 0) return core_fail(injected(e == 0 ? EIO : e));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core_fail(CoreError::io_errno(errno));
    return {};
}

// Goes through File, so it counts as one Open and one Sync operation and can be made to fail at
// either.
CoreResult<void> sync_dir(const std::string& dir) {
    auto f = File::open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
    if (!f) return core_fail(std::move(f.error()));
    return f->sync();
}

CoreResult<std::vector<std::string>> list_dir(const std::string& dir) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return core_fail(CoreError::io_errno(errno));
    std::vector<std::string> names;
    // readdir returns null both at the end and on error, and only errno tells them apart, so it is
    // zeroed before each call.
    errno = 0;
    while (struct dirent* ent = ::readdir(d)) {
        const std::string name = ent->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    // Saved first because closedir may change errno.
    const int err = errno;
    ::closedir(d);
    if (err != 0) return core_fail(CoreError::io_errno(err));
    return names;
}

std::string parent_dir(const std::string& path) {
    const auto p = std::filesystem::path(path).parent_path();
    return p.empty() ? std::string(".") : p.string();
}

std::string file_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Works on the text alone: "a/../b" loses "a/.." even if a is a link, where resolve_path would
// follow it. The file need not exist.
CoreResult<std::string> absolute_path(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return core_fail(CoreError::io_errno(ec.value()));
    return abs.lexically_normal().string();
}

}  // namespace pelmanor
