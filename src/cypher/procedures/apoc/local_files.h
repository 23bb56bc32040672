#pragma once
// The local files of the file-reading and file-writing procedures. A source text that contains "://" must
// begin with "file://", which is removed; any other URL is refused by the caller with its own message. A text
// without "://" is a path as it stands, relative ones resolved against the working directory.
//
// Reading takes a regular file only (a directory, FIFO or device is refused without blocking) and hands back
// its whole content, which must be UTF-8. A failure is described in the platform's words: the system's text
// followed by " (os error N)", "stream did not contain valid UTF-8", or what else stands at the path.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pelmanor {

// The path a source text names, or nothing when it is a URL of another scheme than file.
std::optional<std::string_view> local_file_path(std::string_view source);

// The whole text of the file at the path, or the description of the failure.
std::expected<std::string, std::string> read_local_text_file(std::string_view path);

}  // namespace pelmanor
