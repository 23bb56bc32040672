/*
 * Keeps a process-wide list of open data files and answers whether a path belongs to one of them.
 * One mutex guards the list, and a lookup holds it while it also compares file identities on disk.
 */
#include "core/storage/owned_files.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/storage/file_io.h"
#include "core/storage/file_names.h"

namespace pelmanor {

namespace {

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& open_data_paths() {
    static std::vector<std::string> paths;
    return paths;
}

// Tests names before identities, so a file that does not exist yet is still recognised. For
// "/d/a.db", the path "/d/a.db.rlog.7" matches by its prefix alone.
bool owned_by(const std::string& data_path, const std::string& path) {
    const std::string named[] = {data_path, lock_path(data_path), temp_path(data_path), page_log_path(data_path),
                                 page_log_path(temp_path(data_path))};
    // Log segments lie beside the data file as "{name}.rlog.{number}".
    if (parent_dir(path) == parent_dir(data_path) && file_name(path).starts_with(file_name(data_path) + ".rlog."))
        return true;
    auto identity = path_identity(path);
    for (const std::string& own : named) {
        if (own == path) return true;
        // Without an identity for the path, only the names can be compared.
        if (!identity) continue;
        auto own_identity = path_identity(own);
        if (own_identity && *own_identity == *identity) return true;
    }
    return false;
}

}  // namespace

void register_open_database(const std::string& data_path) {
    std::lock_guard lock(registry_mutex());
    open_data_paths().push_back(data_path);
}

void unregister_open_database(const std::string& data_path) {
    std::lock_guard lock(registry_mutex());
    auto& paths = open_data_paths();
    // Erases a single entry, so a path registered twice stays owned until it is unregistered
    // twice. An unknown path is ignored.
    if (auto it = std::find(paths.begin(), paths.end(), data_path); it != paths.end()) paths.erase(it);
}

bool path_owned_by_open_database(const std::string& resolved_path) {
    std::lock_guard lock(registry_mutex());
    for (const std::string& data_path : open_data_paths())
        if (owned_by(data_path, resolved_path)) return true;
    return false;
}

}  // namespace pelmanor
