#include "cypher/procedures/apoc/local_files.h"

#include <fcntl.h>

#include <fmt/format.h>

#include <cstring>

#include "core/storage/file_io.h"
#include "core/util/utf8.h"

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

}  // namespace

std::optional<std::string_view> local_file_path(std::string_view source) {
    if (source.find("://") == std::string_view::npos) return source;
    if (!source.starts_with(kFileScheme)) return std::nullopt;
    return source.substr(kFileScheme.size());
}

std::expected<std::string, std::string> read_local_text_file(std::string_view path) {
    // The system would read the file that the part before a NUL names.
    if (path.find('\0') != std::string_view::npos) return std::unexpected("the path contains a NUL character");
    auto file = File::open(std::string(path), O_RDONLY);
    if (!file) return std::unexpected(platform_text(file.error()));
    auto size = file->size();
    if (!size) return std::unexpected(platform_text(size.error()));
    std::string text(*size, '\0');
    std::size_t filled = 0;
    // The file may grow or shrink while it is read: read until the system reports its end.
    for (;;) {
        if (filled < text.size()) {
            auto got = file->read_at(text.data() + filled, text.size() - filled, filled);
            if (!got) return std::unexpected(platform_text(got.error()));
            if (*got == 0) break;
            filled += *got;
            continue;
        }
        char more[65536];
        auto got = file->read_at(more, sizeof more, filled);
        if (!got) return std::unexpected(platform_text(got.error()));
        if (*got == 0) break;
        text.append(more, *got);
        filled += *got;
    }
    text.resize(filled);
    if (!is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
    return text;
}

}  // namespace pelmanor
