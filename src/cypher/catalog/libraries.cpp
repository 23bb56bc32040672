/*
 * Keeps two process-wide tables, one for procedure libraries and one for function libraries, and
 * answers name lookups from them. A change runs under the table's mutex: it copies the current
 * entries, edits the copy and publishes it through an atomic pointer. Lookups load that pointer
 * and scan the entries in order, so the sort order kept on insertion decides which library wins a
 * name.
 */
#include "cypher/catalog/libraries.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace pelmanor {

namespace {

// The entries of one kind, in precedence order. A change builds a new snapshot and publishes it; the old
// snapshots are kept, so an entry a reader found stays valid while registration goes on elsewhere.
template <class Library>
class LibraryTable {
  public:
    // The acquire load pairs with the release store in publish, so a reader that sees the new
    // pointer also sees the finished vector behind it. The span stays usable after later changes
    // because snapshots_ still owns that vector.
    std::span<const Library> entries() const noexcept {
        const std::vector<Library>* current = current_.load(std::memory_order_acquire);
        if (current == nullptr) return {};
        return *current;
    }

    void put(Library library) {
        std::lock_guard lock(mutex_);
        std::vector<Library> next = copy();
        auto same = find(next, library.name);
        // Only an unchanged precedence may keep its position; with a new one the old entry is
        // removed and inserted afresh, or the list would no longer be sorted.
        if (same != next.end() && same->precedence == library.precedence) {
            *same = std::move(library);
        } else {
            if (same != next.end()) next.erase(same);
            // upper_bound lands after entries of equal precedence, which keeps registration order
            // among them: with precedences 1, 2, 2, 3 a new 2 goes in at index 3. The search must
            // follow the erase, which invalidates iterators.
            auto at = std::upper_bound(next.begin(), next.end(), library.precedence,
                                       [](int precedence, const Library& e) { return precedence < e.precedence; });
            next.insert(at, std::move(library));
        }
        publish(std::move(next));
    }

    bool remove(std::string_view name) {
        std::lock_guard lock(mutex_);
        std::vector<Library> next = copy();
        auto same = find(next, name);
        // Leaves without publishing, so a miss adds no snapshot.
        if (same == next.end()) return false;
        next.erase(same);
        publish(std::move(next));
        return true;
    }

  private:
    // A relaxed load is enough because both callers hold mutex_, which already orders them after
    // the previous publish.
    std::vector<Library> copy() const {
        const std::vector<Library>* current = current_.load(std::memory_order_relaxed);
        return current == nullptr ? std::vector<Library>{} : *current;
    }

    static typename std::vector<Library>::iterator find(std::vector<Library>& entries, std::string_view name) {
        return std::find_if(entries.begin(), entries.end(), [&](const Library& e) { return e.name == name; });
    }

    // Call with mutex_ held. The snapshot is stored before its address is published, and the
    // unique_ptr keeps that address fixed when snapshots_ reallocates. Each change retains one
    // more full copy, so memory grows with the number of changes.
    void publish(std::vector<Library> next) {
        snapshots_.push_back(std::make_unique<const std::vector<Library>>(std::move(next)));
        current_.store(snapshots_.back().get(), std::memory_order_release);
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<const std::vector<Library>>> snapshots_;
    std::atomic<const std::vector<Library>*> current_{nullptr};
};

LibraryTable<ProcedureLibrary>& procedure_libraries() {
    // Built on the first call, so a registration made during static initialization of another
    // source file still finds a constructed table.
    static LibraryTable<ProcedureLibrary> table;
    return table;
}

LibraryTable<FunctionLibrary>& function_libraries() {
    static LibraryTable<FunctionLibrary> table;
    return table;
}

}  // namespace

void register_procedure_library(ProcedureLibrary library) { procedure_libraries().put(std::move(library)); }

void register_function_library(FunctionLibrary library) { function_libraries().put(std::move(library)); }

bool unregister_procedure_library(std::string_view name) { return procedure_libraries().remove(name); }

bool unregister_function_library(std::string_view name) { return function_libraries().remove(name); }

const ProcedureLibrary* find_procedure_library(std::string_view procedure) {
    for (const ProcedureLibrary& library : procedure_libraries().entries())
        if (library.answers != nullptr && library.answers(procedure)) return &library;
    return nullptr;
}

const FunctionLibrary* find_function_library(std::string_view name) {
    // Precedence decides, not prefix length: an earlier library with prefix "a" takes "ab.x" from
    // a later one with prefix "ab.".
    for (const FunctionLibrary& library : function_libraries().entries())
        if (name.starts_with(library.prefix)) return &library;
    return nullptr;
}

std::size_t procedure_library_count() { return procedure_libraries().entries().size(); }

std::size_t function_library_count() { return function_libraries().entries().size(); }

}  // namespace pelmanor
