#include "extended/procedures/local_files.h"

#include <fcntl.h>

#include <fmt/format.h>

#include <unistd.h>

#include <tbb/parallel_for.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "core/storage/file_io.h"
#include "core/storage/owned_files.h"
#include "core/util/utf8.h"
#include "core/util/zero_block.h"

namespace pelmanor {

namespace {

constexpr std::string_view kFileScheme = "file://";

std::string platform_text(const CoreError& error) {
    if (error.os_error == 0) return error.text;
    char buf[256];
    // GNU strerror_r returns the message, which may or may not live in buf.
    const char* msg = strerror_r(error.os_error, buf, sizeof buf);
    return fmt::format("{} (os error {})", msg, error.os_error);
}

// The name of a new file beside the target: the target's name with a suffix unique to this process and
// write. A long name gives up as many of its last bytes (whole UTF-8 characters) as the suffix takes, so
// the temporary name is never longer than the target's and fits wherever that one does.
std::string temporary_sibling(std::string_view target) {
    static std::atomic<std::uint64_t> sequence{0};
    const std::string suffix = fmt::format(".{}-{}.partial", ::getpid(), sequence.fetch_add(1));
    const std::size_t slash = target.rfind('/');
    const std::size_t base_at = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t keep = target.size() - base_at;
    if (keep > suffix.size()) {
        keep -= suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(target[base_at + keep]) & 0xC0) == 0x80) --keep;
    }
    return fmt::format("{}{}", target.substr(0, base_at + keep), suffix);
}

}  // namespace

std::optional<std::string_view> local_file_path(std::string_view source) {
    if (source.find("://") == std::string_view::npos) return source;
    if (!source.starts_with(kFileScheme)) return std::nullopt;
    return source.substr(kFileScheme.size());
}

std::expected<void, std::string> write_local_file(std::string_view path, std::string_view content) {
    auto writer = LocalFileWriter::open(path);
    if (!writer) return std::unexpected(std::move(writer.error()));
    if (auto r = writer->append(content); !r) return r;
    return writer->commit();
}

std::expected<LocalFileWriter, std::string> LocalFileWriter::open(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected("the path contains a NUL character");
    auto resolved = resolve_path(std::string(path));
    if (!resolved) return std::unexpected(platform_text(resolved.error()));
    if (path_owned_by_open_database(*resolved)) return std::unexpected("the file belongs to an open database");
    if (auto regular = check_regular_if_present(*resolved); !regular)
        return std::unexpected(platform_text(regular.error()));
    std::string temp = temporary_sibling(*resolved);
    auto file = File::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (!file) return std::unexpected(platform_text(file.error()));
    return LocalFileWriter(std::move(*resolved), std::move(temp), std::move(*file));
}

LocalFileWriter::LocalFileWriter(LocalFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      file_(std::move(other.file_)),
      size_(other.size_),
      done_(other.done_) {
    other.done_ = true;
}

LocalFileWriter::~LocalFileWriter() { discard(); }

void LocalFileWriter::discard() {
    if (done_) return;
    done_ = true;
    (void)file_.close();
    (void)remove_file(temp_);
}

std::expected<void, std::string> LocalFileWriter::append(std::string_view piece) {
    if (done_) return std::unexpected("the file is already closed");
    if (auto r = file_.write_all_at(piece.data(), piece.size(), size_); !r) {
        discard();
        return std::unexpected(platform_text(r.error()));
    }
    // Writing back as the pieces come puts the file on the disk without waiting for it.
    file_.start_writeback(size_, piece.size());
    size_ += piece.size();
    return {};
}

std::expected<void, std::string> LocalFileWriter::append_all(std::span<const std::span<const std::uint8_t>> pieces) {
    if (done_) return std::unexpected("the file is already closed");
    using Piece = std::span<const std::uint8_t>;
    std::uint64_t total = 0;
    for (const auto& piece : pieces) total += piece.size();
    const std::uint64_t end = size_ + total;
    // Everything past size_ is the file's end, so a page left unwritten there reads zeros: the pages that
    // pieces of the zero block cover whole are left out (a run of at least kLeastHole bytes), and the
    // pieces around them written in one gathered write per stretch. The last byte is always written, so
    // the file ends where the pieces do.
    std::vector<Piece> run;       // the stretch being gathered, written from run_at on
    std::vector<Piece> zeros;     // the pieces of the zero block met since the last other piece
    std::uint64_t run_at = size_;
    std::uint64_t at = size_;     // where the next piece goes
    std::uint64_t zeros_at = 0;
    auto write_run = [&]() -> CoreResult<void> {
        if (run.empty()) return {};
        auto r = file_.write_all_at(run, run_at);
        run.clear();
        return r;
    };
    auto end_zeros = [&]() -> CoreResult<void> {
        if (zeros.empty()) return {};
        const std::uint64_t hole_at = (zeros_at + kPage - 1) / kPage * kPage;
        const std::uint64_t last = at == end ? at - 1 : at;  // the hole ends at or before it
        const std::uint64_t hole_end = last / kPage * kPage;
        if (hole_end > hole_at && hole_end - hole_at >= kLeastHole) {
            if (hole_at > zeros_at) run.emplace_back(zero_block(), hole_at - zeros_at);
            if (auto r = write_run(); !r) return r;
            run_at = hole_end;
            if (at > hole_end) run.emplace_back(zero_block(), at - hole_end);
        } else {
            run.insert(run.end(), zeros.begin(), zeros.end());
        }
        zeros.clear();
        return {};
    };
    for (const Piece& piece : pieces) {
        if (piece.empty()) continue;
        if (in_zero_block(piece)) {
            if (zeros.empty()) zeros_at = at;
            zeros.push_back(piece);
        } else {
            if (auto r = end_zeros(); !r) return fail_append(r.error());
            run.push_back(piece);
        }
        at += piece.size();
    }
    if (auto r = end_zeros(); !r) return fail_append(r.error());
    if (auto r = write_run(); !r) return fail_append(r.error());
    file_.start_writeback(size_, total);
    size_ = end;
    return {};
}

std::expected<void, std::string> LocalFileWriter::fail_append(const CoreError& error) {
    discard();
    return std::unexpected(platform_text(error));
}

std::expected<void, std::string> LocalFileWriter::rewind() {
    if (done_) return std::unexpected("the file is already closed");
    if (auto r = file_.truncate(0); !r) {
        discard();
        return std::unexpected(platform_text(r.error()));
    }
    size_ = 0;
    return {};
}

std::expected<void, std::string> LocalFileWriter::commit() {
    if (done_) return std::unexpected("the file is already closed");
    auto fail = [&](const CoreError& error) -> std::expected<void, std::string> {
        discard();
        return std::unexpected(platform_text(error));
    };
    // An export is a copy of what the database holds, so it is not flushed to the disk before it is
    // renamed into place (as other writers of these formats leave their files): the rename still makes the
    // whole file appear at once for every reader, and the write-back started with each piece puts it on the
    // disk soon after. Waiting for the disk here would cost more than writing the file.
    if (auto r = file_.close(); !r) return fail(r.error());
    if (auto r = rename_path(temp_, target_); !r) return fail(r.error());
    done_ = true;
    return {};
}

namespace {

// A large file is read, and checked to be text, a piece at a time on the pool.
constexpr std::size_t kReadPiece = std::size_t{8} << 20;

// Whether the bytes are UTF-8, a long text checked in pieces on the pool: each piece is cut before a byte
// that starts a character (at most three bytes on), so that every piece is whole characters exactly when
// the text is, and the text is valid exactly when every piece is.
bool valid_utf8_text(std::string_view text) {
    if (text.size() < 2 * kReadPiece) return is_valid_utf8(text);
    std::vector<std::size_t> cuts{0};
    for (std::size_t at = kReadPiece; at < text.size(); at += kReadPiece) {
        std::size_t cut = at;
        while (cut < text.size() && cut - at < 3 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) ++cut;
        cuts.push_back(cut);
    }
    cuts.push_back(text.size());
    std::atomic<bool> valid{true};
    tbb::parallel_for(std::size_t{0}, cuts.size() - 1, [&](std::size_t k) {
        if (valid.load(std::memory_order_relaxed) && !is_valid_utf8(text.substr(cuts[k], cuts[k + 1] - cuts[k])))
            valid.store(false, std::memory_order_relaxed);
    });
    return valid.load();
}

}  // namespace

std::expected<std::string, std::string> read_local_text_file(std::string_view path) {
    auto text = read_local_file(path);
    if (!text) return text;
    if (!valid_utf8_text(*text)) return std::unexpected("stream did not contain valid UTF-8");
    return text;
}

std::expected<LocalTextBlocks, std::string> LocalTextBlocks::open(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected("the path contains a NUL character");
    auto file = File::open(std::string(path), O_RDONLY);
    if (!file) return std::unexpected(platform_text(file.error()));
    return LocalTextBlocks(std::move(*file));
}

std::expected<std::string, std::string> LocalTextBlocks::next() {
    // The carried bytes hold no line end: only what is read after them is searched for one.
    std::string block = std::move(carry_);
    carry_ = {};
    while (!ended_) {
        const std::size_t had = block.size();
        std::size_t got = 0;
        std::optional<CoreError> failed;
        block.resize_and_overwrite(had + kBlock, [&](char* room, std::size_t) {
            auto read = file_.read_at(room + had, kBlock, offset_);
            if (!read) failed = std::move(read.error());
            else got = *read;
            return had + got;
        });
        if (failed) return std::unexpected(platform_text(*failed));
        offset_ += got;
        if (got == 0) {
            ended_ = true;
            break;
        }
        if (const void* end = ::memrchr(block.data() + had, '\n', got); end != nullptr) {
            // The bytes after the last line end begin the next block (a line end never falls inside a
            // character, so both sides are whole characters when the text is).
            const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(end) - block.data()) + 1;
            carry_.assign(block, cut);
            block.resize(cut);
            break;
        }
    }
    if (!is_valid_utf8(block)) return std::unexpected("stream did not contain valid UTF-8");
    return block;
}

std::expected<std::string, std::string> read_local_file(std::string_view path) {
    // The system would read the file that the part before a NUL names.
    if (path.find('\0') != std::string_view::npos) return std::unexpected("the path contains a NUL character");
    auto file = File::open(std::string(path), O_RDONLY);
    if (!file) return std::unexpected(platform_text(file.error()));
    auto size = file->size();
    if (!size) return std::unexpected(platform_text(size.error()));
    std::string text;
    std::size_t filled = 0;
    std::optional<std::string> failed;
    // The text takes the file's bytes as they are read into it, with no zero fill first (a file of
    // hundreds of megabytes would be written twice); what is not filled is cut off. A large file is read
    // in pieces on the pool, and what it gives is what reading from the start would: the pieces up to the
    // first that failed or came short.
    text.resize_and_overwrite(*size, [&](char* room, std::size_t count) {
        const std::size_t pieces = count < 2 * kReadPiece ? 1 : (count + kReadPiece - 1) / kReadPiece;
        const std::size_t piece_size = pieces == 1 ? count : kReadPiece;
        struct Piece {
            std::size_t got = 0;
            std::optional<std::string> failed;
        };
        std::vector<Piece> read(pieces);
        const auto read_piece = [&](std::size_t k) {
            const std::size_t start = k * piece_size;
            const std::size_t end = std::min(count, start + piece_size);
            Piece& piece = read[k];
            while (start + piece.got < end) {
                auto got = file->read_at(room + start + piece.got, end - start - piece.got, start + piece.got);
                if (!got) {
                    piece.failed = platform_text(got.error());
                    return;
                }
                if (*got == 0) return;
                piece.got += *got;
            }
        };
        if (pieces == 1) read_piece(0);
        else tbb::parallel_for(std::size_t{0}, pieces, read_piece);
        for (std::size_t k = 0; k < pieces; ++k) {
            filled += read[k].got;
            if (read[k].failed) failed = std::move(read[k].failed);
            if (failed || filled != std::min(count, (k + 1) * piece_size)) break;
        }
        return filled;
    });
    if (failed) return std::unexpected(std::move(*failed));
    // The file may have grown since its size was taken: read on until the system reports its end.
    while (filled == text.size()) {
        char more[65536];
        auto got = file->read_at(more, sizeof more, filled);
        if (!got) return std::unexpected(platform_text(got.error()));
        if (*got == 0) break;
        text.append(more, *got);
        filled += *got;
    }
    return text;
}

}  // namespace pelmanor
