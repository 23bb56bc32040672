#pragma once
// The open database: the lock on its lock file, the shared graph state (the Graph, the writer mutex and
// the logical log), the data file's page manager and the record locations that let a checkpoint rewrite
// only what changed.
//
// Files, all named after the data path P: P itself (written by checkpoints only), the lock file, the
// temporary sibling of a full rewrite, the page log, and the logical log's segments.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/core_error.h"
#include "core/graph/dense_id_map.h"
#include "core/graph/id_hash.h"
#include "core/storage/file_io.h"
#include "core/storage/page_summary.h"
#include "core/storage/page_manager.h"

namespace pelmanor {

class Graph;
struct SharedGraphState;

// Where a node or edge record lies in the data file, in 8 bytes: a page number (below 2^48, which no
// file reaches: that is 4 EB of pages) and a slot.
struct RecordLocation {
    std::uint64_t page : 48 = 0;
    std::uint64_t slot : 16 = 0;
    bool operator==(const RecordLocation&) const = default;
};
static_assert(sizeof(RecordLocation) == 8);

// Record locations by id, addressed by the id like the graph's own record maps (ids are below 2^32): a
// location costs its 8 bytes and a bit, and entering ids in ascending order fills the map front to back.
class LocationMap : public DenseIdMap<RecordLocation> {
  public:
    friend bool operator==(const LocationMap& a, const LocationMap& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [id, loc] : a) {
            const RecordLocation* other = b.get(id);
            if (other == nullptr || !(*other == loc)) return false;
        }
        return true;
    }
};

// The recovery step of opening: takes the loaded graph and the data file's checkpoint LSN, replays the
// logical log's committed transactions after that LSN into it, and returns the shared state holding the
// graph and the open log.
using RecoverFn = CoreResult<std::unique_ptr<SharedGraphState>> (*)(const std::string& data_path, Graph graph,
                                                                    std::uint64_t checkpoint_lsn);

// The recovery step of an ordinary open: replays the committed transactions after the checkpoint and
// attaches the log (the transaction layer's recover).
CoreResult<std::unique_ptr<SharedGraphState>> recover_with_replay(const std::string& data_path, Graph graph,
                                                                  std::uint64_t checkpoint_lsn);

// Recovery without transaction replay: attaches the logical log for appending, and refuses to open when
// the log holds committed transactions after the checkpoint (they could not be applied, and opening
// without them would lose them).
CoreResult<std::unique_ptr<SharedGraphState>> recover_without_replay(const std::string& data_path,
                                                                     Graph graph,
                                                                     std::uint64_t checkpoint_lsn);

// The exclusive lock on a data file itself (covering all its names); DatabaseLocked when another open
// holds it.
CoreResult<File> lock_data_file(const std::string& data_path, const std::string& given_path);

class Database {
  public:
    // Takes the lock (never waiting for it), removes what an interrupted checkpoint left, replays a
    // complete page log, loads the data file when it exists and is not empty, then runs `recover`
    // (recover_with_replay when none is given).
    // A failure the system gives without a name names the path; a file that does not begin as a
    // database does is refused as not being one (InvalidFormat).
    static CoreResult<std::unique_ptr<Database>> open(const std::string& path, RecoverFn recover = nullptr);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

  private:
    static CoreResult<std::unique_ptr<Database>> open_unnamed(const std::string& path, RecoverFn recover);

  public:

    // Writes every change since the last checkpoint into the data file: incrementally through the page
    // log when the data file is open, else as a full rewrite through the temporary sibling. Holds the
    // writer mutex for its whole run, so it waits for an open write transaction. Memory running out
    // part way throws std::bad_alloc on to the caller with the database still usable: the next
    // checkpoint is then a full rewrite.
    CoreResult<void> checkpoint();
    // The same, for a caller that already holds the writer mutex (a bulk write session making its data
    // durable before it lets the writer go).
    CoreResult<void> checkpoint_locked();

    // The closing step (run once; the destructor runs it too): a checkpoint when there are unsaved
    // changes (its failure is dropped), then the lock file is deleted while the lock is still held, and
    // the lock released. In a process other than the one that opened the database (a forked child) it
    // releases nothing but memory: no checkpoint, no unlock, no file removed.
    void close();

    // Whether this process opened the database; checkpoints are refused in any other.
    bool owned_by_this_process() const noexcept;
    // Fails, naming both processes, when called in a process other than the one that opened it.
    CoreResult<void> check_owner() const;

    // Whether the graph holds anything a checkpoint would write.
    bool has_unsaved_changes() const;

    const std::string& path() const noexcept { return path_; }
    SharedGraphState& shared_state() noexcept { return *state_; }
    Graph& graph() noexcept;
    const Graph& graph() const noexcept;
    const PageManager* page_manager() const noexcept { return pm_ ? &*pm_ : nullptr; }
    // Where each record lies in the data file, as far as it is held here: after an open or a full rewrite
    // the maps are empty until read_locations() has read them from the file; a checkpoint that changes
    // records looks up the records it changes and keeps their new locations.
    const LocationMap& node_locations() const noexcept { return node_locations_; }
    const LocationMap& edge_locations() const noexcept { return edge_locations_; }
    // Fills the location maps from the data file's pages when an open or a full rewrite left them there.
    CoreResult<void> read_locations() const;
    // Enters into the location maps the records of these ids (each list ascending) that are in the data
    // file and not in the maps yet, reading only the pages whose span of ids holds one of them. Nothing
    // to do when the maps hold every location already.
    CoreResult<void> locate_records(std::span<const std::uint64_t> node_ids,
                                    std::span<const std::uint64_t> edge_ids) const;
    const std::vector<std::uint8_t>& aux_bytes() const noexcept { return aux_; }
    // Replaces the opaque auxiliary byte string; the next full rewrite stores it.
    void set_aux_bytes(std::vector<std::uint8_t> bytes) { aux_ = std::move(bytes); }
    // Drops the page manager, so the next checkpoint is a full rewrite.
    void drop_page_manager_for_rewrite() {
        pm_.reset();
        forget_page_room();
    }

  private:
    Database() = default;

    void release_lock_file();
    void forget_page_room() {
        node_hint_.clear();
        edge_hint_.clear();
    }
    CoreResult<void> checkpoint_incremental(std::uint64_t lsn);
    CoreResult<void> checkpoint_full(std::uint64_t lsn);

    mutable LocationMap node_locations_;
    mutable LocationMap edge_locations_;
    // The maps hold the locations of the records found or placed since the data file was loaded or
    // rewritten; every other record's location is to be read from the file, from the pages whose span in
    // page_spans_ holds its id.
    mutable bool locations_on_file_ = false;
    mutable PageIdSpans page_spans_;
    // The room of the data file's node and edge pages, kept while the same page manager serves the file.
    PlacementHint node_hint_;
    PlacementHint edge_hint_;
    std::unique_ptr<SharedGraphState> state_;
    std::optional<PageManager> pm_;
    std::string path_;
    std::vector<std::uint8_t> aux_;
    std::optional<std::uint64_t> current_node_page_;
    std::optional<std::uint64_t> current_edge_page_;
    File lock_;
    // A read-only descriptor of the data file holding an exclusive lock on the file itself, so the lock
    // also covers every other name (hard link) of it. Not open while there is no data file.
    File data_lock_;
    // The checkpoint sequence the data file reached; a full rewrite continues it.
    std::uint64_t seq_floor_ = 0;
    pid_t owner_pid_ = 0;
    bool closed_ = false;
};

}  // namespace pelmanor
