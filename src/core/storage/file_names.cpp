/*
 * Derives companion paths from the text alone, never touching the file system.
 */
#include "core/storage/file_names.h"

namespace pelmanor {

std::string with_extension(std::string_view path, std::string_view ext) {
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(start);
    if (name.empty() || name == "." || name == "..") return std::string(path);
    std::string out(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        out += '.';
    } else {
        // `dot` counts from `start`: in "a.b/x.db", 4 + 1 + 1 keeps "a.b/x.", so the directory's
        // dot is untouched.
        out.resize(start + dot + 1);
    }
    out += ext;
    return out;
}

std::string lock_path(std::string_view data_path) {
    return with_extension(data_path, "pmdb.lock");
}
std::string temp_path(std::string_view data_path) {
    return with_extension(data_path, "pmdb.tmp");
}
// Appending keeps "x.db" and "x.dat" apart here, though both share the lock path "x.pmdb.lock".
std::string page_log_path(std::string_view data_path) {
    return std::string(data_path) + ".wal";
}

}  // namespace pelmanor
