/*
 * Answers what columns a procedure returns and whether it may write, by asking three sources in a
 * fixed order: the entries registered on the current thread, the signature tables, then the
 * process-wide libraries. An earlier source hides the later ones for the same name.
 */
#include "cypher/catalog/registry.h"

#include <absl/container/flat_hash_map.h>

#include "core/graph/id_hash.h"
#include "cypher/catalog/libraries.h"
#include "cypher/catalog/signatures.h"

namespace pelmanor {

namespace {

// One map per thread, so no lock is needed, but an entry registered on one thread is not found
// from another.
absl::flat_hash_map<std::string, ProcedureEntry>& thread_registry() {
    thread_local absl::flat_hash_map<std::string, ProcedureEntry> registry;
    return registry;
}

}  // namespace

std::string_view procedure_type_name(ProcedureTypeCode code) {
    switch (code) {
        case ProcedureTypeCode::String: return "STRING";
        case ProcedureTypeCode::Integer: return "INTEGER";
        case ProcedureTypeCode::Float: return "FLOAT";
        case ProcedureTypeCode::Number: return "NUMBER";
    }
    return "ANY";
}

// Returns a copy, because a pointer into the map would not survive a later insertion or removal.
std::optional<ProcedureEntry> lookup_procedure(std::string_view name) {
    const auto& registry = thread_registry();
    auto it = registry.find(absl_view(name));
    if (it == registry.end()) return std::nullopt;
    return it->second;
}

void register_procedure(std::string name, ProcedureEntry entry) {
    thread_registry().insert_or_assign(std::move(name), std::move(entry));
}

bool unregister_procedure(std::string_view name) {
    auto& registry = thread_registry();
    auto it = registry.find(absl_view(name));
    if (it == registry.end()) return false;
    registry.erase(it);
    return true;
}

std::optional<std::vector<std::string>> procedure_output_columns(std::string_view name) {
    if (auto entry = lookup_procedure(name)) {
        // An entry with no outputs gives an empty list, which differs from the nullopt of an
        // unknown procedure.
        std::vector<std::string> out;
        out.reserve(entry->outputs.size());
        for (const auto& [column, type] : entry->outputs) out.push_back(column);
        return out;
    }
    if (auto columns = procedure_yield_columns(name)) return std::vector<std::string>(columns->begin(), columns->end());
    if (const ProcedureLibrary* library = find_procedure_library(name); library && library->output_columns)
        return library->output_columns(name);
    return std::nullopt;
}

bool procedure_may_write(std::string_view name) {
    // A procedure registered on this thread counts as read-only, whatever the later sources would
    // say of its name.
    if (lookup_procedure(name)) return false;
    if (auto mode = procedure_mode(name)) return *mode == ProcedureMode::Write || *mode == ProcedureMode::Schema;
    if (const ProcedureLibrary* library = find_procedure_library(name); library && library->may_write)
        if (auto writes = library->may_write(name)) return *writes;
    // With no answer from any source, the call is assumed to write, so an unknown procedure is
    // never taken for read-only.
    return true;
}

}  // namespace pelmanor
