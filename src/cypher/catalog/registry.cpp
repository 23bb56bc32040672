#include "cypher/catalog/registry.h"

#include <absl/container/flat_hash_map.h>

#include "core/graph/id_hash.h"
#include "algorithms/runtime/registry.h"
#include "algorithms/ml/ml_procedures.h"
#include "algorithms/procedures/gds_mappings.h"
#include "cypher/catalog/signatures.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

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
        std::vector<std::string> out;
        out.reserve(entry->outputs.size());
        for (const auto& [column, type] : entry->outputs) out.push_back(column);
        return out;
    }
    if (auto columns = procedure_yield_columns(name)) return std::vector<std::string>(columns->begin(), columns->end());
    if (name.starts_with("pelmanor.ml.")) return ml_procedure_columns(name);
    if (name.starts_with("gds.")) return gds_procedure_columns(name);
    if (auto columns = algorithm_procedure_columns(name))
        return std::vector<std::string>(columns->begin(), columns->end());
    // The two index queries are not in the table; their columns are fixed.
    if (name == "db.index.vector.queryNodes" || name == "db.index.fulltext.queryNodes")
        return std::vector<std::string>{"node", "score"};
    return std::nullopt;
}

bool procedure_may_write(std::string_view name) {
    if (lookup_procedure(name)) return false;
    if (auto mode = procedure_mode(name)) return *mode == ProcedureMode::Write || *mode == ProcedureMode::Schema;
    if (name == "db.index.vector.queryNodes" || name == "db.index.fulltext.queryNodes") return false;
    if (name.starts_with("gds.") || name.starts_with("pelmanor.")) {
        // Each dot-separated part after the namespace, compared without regard to ASCII case.
        for (std::size_t at = name.find('.'); at != std::string_view::npos;) {
            const std::size_t next = name.find('.', at + 1);
            const std::string_view part = name.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
            if (part.size() >= 5 && ascii_lower(part.substr(0, 5)) == "write") return true;
            at = next;
        }
        return false;
    }
    return true;
}

}  // namespace pelmanor
