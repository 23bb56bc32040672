#pragma once
// The local files of the file-reading and file-writing procedures. A source text that contains "://" must
// begin with "file://", which is removed; any other URL is refused by the caller with its own message. A text
// without "://" is a path as it stands, relative ones resolved against the working directory.
//
// Reading takes a regular file only (a directory, FIFO or device is refused without blocking) and hands back
// its whole content, which must be UTF-8. A failure is described in the platform's words: the system's text
// followed by " (os error N)", "stream did not contain valid UTF-8", or what else stands at the path.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/storage/file_io.h"

namespace pelmanor {

// The path a source text names, or nothing when it is a URL of another scheme than file.
std::optional<std::string_view> local_file_path(std::string_view source);

// Writes the content as the whole file at the path: into a new file beside it (created exclusively, mode
// 0666 before the umask) and renamed over the target, so a failed write leaves the old file whole and no
// partial one, and readers see the old file or the whole new one. The file is not flushed to the disk before
// the rename: after a crash of the machine (not of the process) soon after, it may be shorter. A symbolic link is written through to the file it names. Refused, leaving everything
// as it was: a path with a NUL, a target that is there but not a regular file, and a file an open database
// of this process owns.
std::expected<void, std::string> write_local_file(std::string_view path, std::string_view content);

// The same write in pieces, for content too large to hold whole: open() makes the new file beside the
// target (refusing what write_local_file refuses), append() adds the next piece, commit() renames it
// over the target. Until commit() succeeds the target stays as it was, and a writer dropped
// without a commit removes its new file.
class LocalFileWriter {
  public:
    static std::expected<LocalFileWriter, std::string> open(std::string_view path);

    LocalFileWriter(LocalFileWriter&& other) noexcept;
    LocalFileWriter& operator=(LocalFileWriter&&) = delete;
    LocalFileWriter(const LocalFileWriter&) = delete;
    LocalFileWriter& operator=(const LocalFileWriter&) = delete;
    ~LocalFileWriter();

    std::expected<void, std::string> append(std::string_view piece);
    // The pieces one after another, in gathered writes. Whole pages that pieces of the zero block cover
    // are left as a hole, which reads back as the zeros it stands for.
    std::expected<void, std::string> append_all(std::span<const std::span<const std::uint8_t>> pieces);
    // Drops what was appended: the new file is empty again, the target still untouched.
    std::expected<void, std::string> rewind();
    std::expected<void, std::string> commit();

  private:
    LocalFileWriter(std::string target, std::string temp, File file)
        : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)) {}
    void discard();
    std::expected<void, std::string> fail_append(const CoreError& error);

    static constexpr std::uint64_t kPage = 4096;
    // The least run of zeros left as a hole: a shorter one is written, as a hole costs the file a break
    // in its extents and the append one more write.
    static constexpr std::uint64_t kLeastHole = std::uint64_t{64} << 10;

    std::string target_;
    std::string temp_;
    File file_;
    std::uint64_t size_ = 0;
    bool done_ = false;  // committed or discarded: nothing left to remove
};

// The whole content of the file at the path as bytes, or the description of the failure.
std::expected<std::string, std::string> read_local_file(std::string_view path);

// The whole text of the file at the path, or the description of the failure.
std::expected<std::string, std::string> read_local_text_file(std::string_view path);

// The text of the file at the path a block of whole lines at a time, for files too large to hold whole: each
// block ends with a line end (the file's last one may not), holds at least one line, and is checked to be
// UTF-8 as read_local_text_file checks the whole text. Opening refuses what read_local_file refuses.
class LocalTextBlocks {
  public:
    // About this much is read for a block (a longer line makes a longer block).
    static constexpr std::size_t kBlock = std::size_t{8} << 20;

    static std::expected<LocalTextBlocks, std::string> open(std::string_view path);

    // The next block, or an empty text once the file has ended (read to the point where the system reports
    // its end, as read_local_file does).
    std::expected<std::string, std::string> next();

  private:
    explicit LocalTextBlocks(File file) : file_(std::move(file)) {}

    File file_;
    std::uint64_t offset_ = 0;
    std::string carry_;  // the start of a line that the block before did not end
    bool ended_ = false;
};

}  // namespace pelmanor
