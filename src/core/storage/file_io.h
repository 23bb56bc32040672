#pragma once
// The small POSIX file layer under every storage and log file: whole-buffer positioned I/O, syncs,
// advisory locks and directory operations, each reporting a CoreError. Every descriptor is opened
// close-on-exec. A process-wide fault injector lets tests make the n-th operation of a kind fail.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/graph/core_error.h"

namespace pelmanor {

class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // flags are O_* flags; O_CLOEXEC is always added. New files get `mode` before the umask. Unless
    // O_DIRECTORY is given, only a regular file is accepted, and the open never blocks (a FIFO).
    static CoreResult<File> open(const std::string& path, int flags, mode_t mode = 0666);

    bool is_open() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }

    // Reads exactly n bytes at off; meeting the end first fails with "failed to fill whole buffer".
    CoreResult<void> read_exact_at(void* buf, std::size_t n, std::uint64_t off) const;
    // Reads up to n bytes at off; returns how many were read (fewer only at the end of the file).
    CoreResult<std::size_t> read_at(void* buf, std::size_t n, std::uint64_t off) const;
    // Writes all n bytes at off; a write that makes no progress fails with "failed to write whole buffer".
    CoreResult<void> write_all_at(const void* buf, std::size_t n, std::uint64_t off);

    // Writes the buffers one after another from off on, as one write_all_at of their concatenation
    // would, with as few system calls as the system allows (each counts as one Write operation).
    CoreResult<void> write_all_at(std::span<const std::span<const std::uint8_t>> bufs, std::uint64_t off);
    // Asks the system to start writing [off, off + len) back to the device now, without waiting for it,
    // so that a later sync finds less to do. Advisory: nothing is reported.
    void start_writeback(std::uint64_t off, std::uint64_t len) noexcept;
    // Asks the system to read [off, off + len) into the page cache in the background, for a range that
    // will be read soon. Advisory: nothing is reported.
    void start_readahead(std::uint64_t off, std::uint64_t len) noexcept;

    // Turns writing past the page cache (O_DIRECT) on or off for this descriptor. While it is on, every
    // buffer, offset and length of a write must be aligned to the device's block (4096 bytes serve);
    // Io (EINVAL) where the file system does not offer it.
    CoreResult<void> set_direct(bool on);

    CoreResult<void> sync();      // fsync
    CoreResult<void> datasync();  // fdatasync
    CoreResult<void> truncate(std::uint64_t size);
    // Reserves disk blocks up to `size` (file grows, zero-filled); falls back to ftruncate where the
    // file system cannot reserve.
    CoreResult<void> allocate(std::uint64_t size);
    CoreResult<std::uint64_t> size() const;

    // flock(LOCK_EX | LOCK_NB). Returns false when another holder has the lock.
    CoreResult<bool> try_lock_exclusive();
    CoreResult<void> unlock();

    // Device and inode of the open file, to check it is still the one at its path.
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const Identity&) const = default;
    };
    CoreResult<Identity> identity() const;

    CoreResult<void> close();

  private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Identity of whatever is at a path now; NodeNotFound-free: a missing path is an Io error (ENOENT).
CoreResult<File::Identity> path_identity(const std::string& path);
CoreResult<bool> path_exists(const std::string& path);
// Length of the file at a path (following links); a missing path is an Io error (ENOENT).
CoreResult<std::uint64_t> path_size(const std::string& path);
CoreResult<void> rename_path(const std::string& from, const std::string& to);
// Removes a file; a missing file is not an error.
CoreResult<void> remove_file(const std::string& path);
// fsync of a directory, so a create, rename or unlink inside it is durable.
CoreResult<void> sync_dir(const std::string& dir);
// The names (not paths) of the entries of a directory, without "." and "..", in directory order.
CoreResult<std::vector<std::string>> list_dir(const std::string& dir);
// The directory part of a path ("." for a bare name).
std::string parent_dir(const std::string& path);
// The last component of a path.
std::string file_name(const std::string& path);
// Nothing, or a regular file, is at the path (not followed when it is a link); anything else is an Io
// error naming what is there.
CoreResult<void> check_regular_if_present(const std::string& path);

// The kind of file a mode that is not a regular file's names: "a directory", "a FIFO", "a character
// device", "a block device", "a socket" or "a symbolic link".
const char* file_kind(mode_t mode);
// The absolute path of the file a path names: relative to the current directory, with every symbolic
// link resolved, also one at the last component that points to a file not created yet.
CoreResult<std::string> resolve_path(const std::string& path);
// An absolute, lexically normalised form of the path (relative to the current directory).
CoreResult<std::string> absolute_path(const std::string& path);

namespace fault {

enum class Op : std::uint8_t { Open, Read, Write, Sync, Truncate, Rename, Remove, Count_ };

// Makes the n-th (1-based) future operation of this kind fail with errno `err`. For Write and Read an
// `err` of 0 makes the call transfer nothing instead (a short write or read).
void fail_nth(Op op, std::uint64_t n, int err = 5 /* EIO */);
// Removes every armed fault and zeroes the counters.
void clear();
// How many operations of this kind ran since the last clear.
std::uint64_t count(Op op);

}  // namespace fault

}  // namespace pelmanor
