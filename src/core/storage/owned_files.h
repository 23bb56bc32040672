#pragma once
// The files the open databases of this process own, so that a writer of user files (exports) never
// overwrites one: the data file, its lock file, temporary sibling and page logs, and the segments of its
// logical log. Databases enter on open and leave on close.

#include <string>
#include <string_view>

namespace pelmanor {

// `data_path` is the resolved absolute path of the data file.
void register_open_database(const std::string& data_path);
void unregister_open_database(const std::string& data_path);

// Whether the path (resolved: absolute, links followed) names a file an open database owns, by name or,
// when something is there, by device and inode.
bool path_owned_by_open_database(const std::string& resolved_path);

}  // namespace pelmanor
