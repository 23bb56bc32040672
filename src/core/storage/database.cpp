// Opening and closing a database.
#include "core/storage/database.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/parallel_invoke.h>

#include <future>
#include <optional>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/file_names.h"
#include "core/storage/load.h"
#include "core/storage/page.h"
#include "core/storage/page_log.h"
#include "core/storage/owned_files.h"
#include "core/util/fork_guard.h"
#include "core/util/thread_locals.h"
#include "core/storage/open_trace.h"
#include "core/storage/rlog/recovery.h"
#include "core/tx/recover.h"
#include "core/tx/shared_state.h"

namespace pelmanor {

namespace {

// Another process may delete the lock file between our open and our flock (its close), leaving us with
// a lock on a file no longer at the path; this many attempts cover any realistic race.
constexpr int kLockAttempts = 100;

CoreResult<File> take_lock(const std::string& data_path, const std::string& given_path) {
    const std::string path = lock_path(data_path);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // Never truncated (it holds nothing) and never followed through a planted link.
        auto file = File::open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
        if (!file) return core_fail(std::move(file.error()));
        auto locked = file->try_lock_exclusive();
        if (!locked || !*locked) {
            // Several data paths can share one lock file (inventory.db and inventory.v2): naming it shows
            // which open holds this one.
            return core_fail(CoreError::database_locked(
                fmt::format("{} (lock file {} is held by another open database)", given_path, path)));
        }
        auto mine = file->identity();
        if (!mine) return core_fail(std::move(mine.error()));
        auto at_path = path_identity(path);
        if (at_path && *at_path == *mine) return std::move(*file);
        // The file we locked was removed or replaced meanwhile: its lock guards nothing. Try again.
    }
    return core_fail(CoreError::io_message(fmt::format("lock file {} keeps being replaced", path)));
}

}  // namespace

CoreResult<File> lock_data_file(const std::string& data_path, const std::string& given_path) {
    auto file = File::open(data_path, O_RDONLY | O_NOFOLLOW);
    if (!file) return core_fail(std::move(file.error()));
    auto locked = file->try_lock_exclusive();
    if (!locked) return core_fail(std::move(locked.error()));
    if (!*locked) {
        return core_fail(CoreError::database_locked(fmt::format(
            "{} (its data file {} is open under another name, a hard link)", given_path, data_path)));
    }
    return std::move(*file);
}

CoreResult<std::unique_ptr<SharedGraphState>> recover_with_replay(const std::string& data_path, Graph graph,
                                                                  std::uint64_t checkpoint_lsn) {
    return recover(data_path, std::move(graph), checkpoint_lsn);
}

namespace {

// recover_with_replay with the log already read.
CoreResult<std::unique_ptr<SharedGraphState>> recover_from_read_log(CoreResult<RlogRecovery> read, Graph graph) {
    if (!read) return core_fail(std::move(read.error()));
    return recover_from_read(std::move(*read), std::move(graph));
}

}  // namespace

CoreResult<std::unique_ptr<SharedGraphState>> recover_without_replay(const std::string& data_path,
                                                                     Graph graph,
                                                                     std::uint64_t checkpoint_lsn) {
    auto recovery = read_rlog_for_recovery(data_path, checkpoint_lsn);
    if (!recovery) return core_fail(std::move(recovery.error()));
    if (!recovery->read.batches.empty()) {
        return core_fail(CoreError::wal_recovery_failed(
            fmt::format("the log holds {} committed transaction(s) after the checkpoint, which cannot be "
                        "replayed here; opening without them would lose them",
                        recovery->read.batches.size())));
    }
    auto log = open_rlog_for_append(*recovery);
    if (!log) return core_fail(std::move(log.error()));
    auto state = std::make_unique<SharedGraphState>(std::move(graph));
    state->rlog = std::move(*log);
    return state;
}

namespace {

// The checkpoint LSN of the data file's header, read on its own; nothing when it cannot be read (the load
// then reports why).
std::optional<std::uint64_t> header_checkpoint_lsn(const std::string& path) {
    auto file = File::open(path, O_RDONLY);
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> bytes(HEADER_SIZE);
    if (!file->read_exact_at(bytes.data(), bytes.size(), 0)) return std::nullopt;
    auto header = FileHeader::read(bytes);
    if (!header) return std::nullopt;
    return header->checkpoint_lsn;
}

// A failure of the system that gives only its reason names the database it was opening; a missing
// folder is said plainly.
CoreError naming_database(const std::string& given_path, CoreError e) {
    if (e.kind != CoreErrorKind::Io || e.os_error == 0 || !e.text.empty()) return e;
    if (e.os_error == ENOENT) {
        std::string folder = parent_dir(given_path);
        if (folder.empty()) folder = ".";
        if (!path_exists(folder).value_or(true)) {
            return CoreError::io_message(
                fmt::format("cannot open the database {}: the folder {} does not exist", given_path, folder));
        }
    }
    e.text = fmt::format("cannot open the database {}", given_path);
    return e;
}

// A file that is there and does not begin as every database file does is refused by name before
// anything is read from it as a database.
CoreResult<void> check_database_magic(const std::string& path, const std::string& given_path) {
    auto file = File::open(path, O_RDONLY);
    if (!file) return core_fail(std::move(file.error()));
    std::uint8_t head[kDatabaseMagicSize] = {};
    auto read = file->read_at(head, sizeof head, 0);
    if (!read) return core_fail(std::move(read.error()));
    if (*read == sizeof head && has_database_magic(head)) return {};
    return core_fail(CoreError::invalid_format(fmt::format(
        "{} is not a pelmanor database (a database file begins with PMDB; this one begins with [{}])",
        given_path, fmt::join(std::span<const std::uint8_t>(head, *read), ", "))));
}

}  // namespace

CoreResult<std::unique_ptr<Database>> Database::open(const std::string& given_path, RecoverFn recover) {
    auto db = open_unnamed(given_path, std::move(recover));
    if (!db) return core_fail(naming_database(given_path, std::move(db.error())));
    return db;
}

CoreResult<std::unique_ptr<Database>> Database::open_unnamed(const std::string& given_path, RecoverFn recover) {
    install_fork_guard();
    prepare_pool_thread_locals();
    OpenTrace::start();
    // The ordinary recovery reads the logical log beside the load of the data file (the read changes no
    // file); a recovery given by the caller runs after the load as a whole.
    const bool read_log_ahead = recover == nullptr;
    if (recover == nullptr) recover = recover_with_replay;
    // The database is its real file: every side file is named after the absolute path with links
    // resolved, so a later change of directory or a second name for the file changes nothing.
    auto resolved = resolve_path(given_path);
    if (!resolved) return core_fail(std::move(resolved.error()));
    const std::string path = std::move(*resolved);
    // Checked before anything is created beside them; the opens below check again without blocking.
    if (auto r = check_regular_if_present(path); !r) return core_fail(std::move(r.error()));
    if (auto r = check_regular_if_present(page_log_path(path)); !r) return core_fail(std::move(r.error()));

    std::unique_ptr<Database> db(new Database());
    db->closed_ = true;  // nothing to close until the open is complete
    db->path_ = path;
    db->owner_pid_ = ::getpid();

    auto lock = take_lock(path, given_path);
    if (!lock) return core_fail(std::move(lock.error()));
    db->lock_ = std::move(*lock);

    // A failed open leaves no lock file behind for the next opener (who may lack the right to replace
    // it); it goes while the lock is still held.
    auto fail = [&](CoreError e) -> CoreResult<std::unique_ptr<Database>> {
        db->release_lock_file();
        return core_fail(std::move(e));
    };

    // Another name of the same file (a hard link) has a lock file of its own; the lock on the data file
    // itself keeps a second open out.
    auto exists = path_exists(path);
    if (!exists) return fail(std::move(exists.error()));
    if (*exists) {
        auto data_lock = lock_data_file(path, given_path);
        if (!data_lock) return fail(std::move(data_lock.error()));
        db->data_lock_ = std::move(*data_lock);
    }

    // Leftovers of an interrupted full rewrite (the temporary sibling and its own page log) are never used.
    (void)remove_file(temp_path(path));
    (void)remove_file(page_log_path(temp_path(path)));
    if (auto r = replay_page_log(path); !r) return fail(std::move(r.error()));
    OpenTrace::mark("lock and page log");

    std::uint64_t size = 0;
    if (*exists) {
        auto s = path_size(path);
        if (!s) return fail(std::move(s.error()));
        size = *s;
    }

    if (size != 0) {
        if (auto r = check_database_magic(path, given_path); !r) return fail(std::move(r.error()));
        // Started after the page log's replay, which may rewrite the header; waited for on every way out.
        std::future<CoreResult<RlogRecovery>> log_read;
        std::uint64_t ahead_lsn = 0;  // the checkpoint the log is read from, when log_read is valid
        if (read_log_ahead) {
            if (const auto at = header_checkpoint_lsn(path)) {
                ahead_lsn = *at;
                log_read = start_async([&path, lsn = ahead_lsn] { return read_log_for_replay(path, lsn); });
            }
        }
        auto loaded = load_sections(path);
        if (!loaded) {
            if (log_read.valid()) log_read.wait();  // done with the log before the lock goes
            return fail(std::move(loaded.error()));
        }
        const std::uint64_t lsn = loaded->page_manager.header().checkpoint_lsn;
        auto state = log_read.valid() && ahead_lsn == lsn
                         ? recover_from_read_log(log_read.get(), std::move(loaded->graph))
                         : recover(path, std::move(loaded->graph), lsn);
        if (!state) return fail(std::move(state.error()));
        OpenTrace::mark("log replay");
        db->state_ = std::move(*state);
        db->seq_floor_ = loaded->page_manager.running_seq();
        db->pm_.emplace(std::move(loaded->page_manager));
        // The graph holds its own copy of every record now: the file's pages need not stay resident.
        db->pm_->release_mapped_pages();
        OpenTrace::mark("mapped pages released");
        db->node_locations_ = std::move(loaded->node_locations);
        db->edge_locations_ = std::move(loaded->edge_locations);
        db->locations_on_file_ = loaded->locations_on_file;
        db->page_spans_ = std::move(loaded->pages.spans);
        if (!loaded->pages.node_room.empty()) db->node_hint_.seed(std::move(loaded->pages.node_room));
        if (!loaded->pages.edge_room.empty()) db->edge_hint_.seed(std::move(loaded->pages.edge_room));
        db->aux_ = std::move(loaded->aux);
    } else {
        // An empty or missing data file beside a log whose beginning a checkpoint has taken is damage:
        // what the checkpoint wrote is gone, and starting afresh would lose it without a word.
        // Damage the log itself holds is reported first: the log is read (and changed in no way) before
        // the refusal.
        auto base = rlog_first_base_lsn(path);
        if (!base) return fail(std::move(base.error()));
        if (*base && **base > 0) {
            if (auto read = read_rlog_for_recovery(path, 0); !read) return fail(std::move(read.error()));
            return fail(CoreError::io_message(fmt::format(
                "{} is {}, but its log starts at LSN {}, after a checkpoint that only the data file "
                "holds: refusing to open it as a new database",
                path, *exists ? "empty" : "missing", **base)));
        }
        auto state = recover(path, Graph(), 0);
        if (!state) return fail(std::move(state.error()));
        db->state_ = std::move(*state);
    }
    db->closed_ = false;
    register_open_database(db->path_);
    return db;
}

bool Database::owned_by_this_process() const noexcept {
    return owner_pid_ == ::getpid();
}

CoreResult<void> Database::check_owner() const {
    if (owned_by_this_process()) return {};
    return core_fail(CoreError::io_message(
        fmt::format("{} was opened by process {}: process {} (a forked child) cannot write it; open the "
                    "database in the process that uses it",
                    path_, owner_pid_, ::getpid())));
}

void Database::release_lock_file() {
    // Deleted while the lock is still held, so no other opener can lock this file after we let go of it.
    // Without memory for its name the file stays (an open takes over a lock file nobody holds); the
    // locks are released all the same.
    try {
        (void)remove_file(lock_path(path_));
    } catch (const std::bad_alloc&) {
    }
    (void)data_lock_.close();
    (void)lock_.unlock();
    (void)lock_.close();
}

Database::~Database() {
    close();
    // A large graph, its record locations and the pages are freed side by side on the pool; one after
    // the other when the pool cannot take the work (memory for its tasks or threads ran out).
    const auto graph_part = [&] {
        if (!state_) return;
        state_->graph.release_for_destruction();
        // The rest of the graph (its indexes, change sets and names) and of the shared state goes
        // too, before the memory is handed back below.
        state_.reset();
    };
    try {
        tbb::parallel_invoke(graph_part, [&] { node_locations_ = LocationMap(); },
                             [&] { edge_locations_ = LocationMap(); }, [&] { pm_.reset(); });
    } catch (const std::exception&) {
        // Whatever the pool released is gone already (a released directory is empty); the rest goes here.
        state_.reset();
        node_locations_ = LocationMap();
        edge_locations_ = LocationMap();
        pm_.reset();
    }
    // The graph's millions of small blocks went back to the allocator's free lists (in the arenas of the
    // threads that made them); hand the emptied pages to the system, or a graph opened next would
    // come on top of the old one's memory.
    (void)::malloc_trim(0);
}

Graph& Database::graph() noexcept {
    return state_->graph;
}

const Graph& Database::graph() const noexcept {
    return state_->graph;
}

bool Database::has_unsaved_changes() const {
    const Graph& g = state_->graph;
    if (!g.dirty_nodes().empty() || !g.dirty_edges().empty() || !g.deleted_nodes().empty() ||
        !g.deleted_edges().empty() || g.schema_changed()) {
        return true;
    }
    // Without an open data file nothing of a non-empty graph is known to be saved.
    return !pm_ && (g.node_count() != 0 || g.edge_count() != 0);
}

void Database::close() {
    if (closed_) return;
    closed_ = true;
    unregister_open_database(path_);
    // In a forked child the files and the locks are the parent's: closing the descriptors is all that
    // may happen here (an unlock would release the lock the parent still shares).
    if (!owned_by_this_process()) return;
    if (state_ && has_unsaved_changes()) {
        // Dropped with any failure, memory running out as well: what was committed is in the log.
        try {
            (void)checkpoint();
        } catch (const std::exception&) {
        }
    }
    release_lock_file();
}

}  // namespace pelmanor
