#pragma once
// The companion files of a database, all named after the data file's path P (used exactly as given).
//   lock file          P with its extension replaced by "pmdb.lock"
//   temporary sibling  P with its extension replaced by "pmdb.tmp"
//   page log           P followed by ".wal"

#include <string>
#include <string_view>

namespace pelmanor {

// Replaces the extension of the last path component (the text after its last dot, when that dot is not
// the component's first character) by `ext`, or appends "." + ext when there is none. A path whose last
// component is not a file name ("", ".", "..", or a trailing '/') comes back unchanged.
std::string with_extension(std::string_view path, std::string_view ext);

std::string lock_path(std::string_view data_path);
std::string temp_path(std::string_view data_path);
std::string page_log_path(std::string_view data_path);

}  // namespace pelmanor
