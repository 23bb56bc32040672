#pragma once
// The per-thread registry of table-driven procedures: a name with declared parameters, declared output
// columns and a stored table of result rows.
// Each thread has its own registry, created empty on first use; the system itself registers nothing, so
// callers decide from the built-in signature table unless an embedding or a test registers entries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/exec/row.h"

namespace pelmanor {

// Declared type of a parameter or output column.
enum class ProcedureTypeCode : std::uint8_t { String = 0, Integer = 1, Float = 2, Number = 3 };

// "STRING", "INTEGER", "FLOAT", "NUMBER"; "ANY" for a code outside the four.
std::string_view procedure_type_name(ProcedureTypeCode code);

struct ProcedureEntry {
    std::string text;  // a descriptive text kept with the entry
    std::vector<std::pair<std::string, ProcedureTypeCode>> parameters;  // in call order
    std::vector<std::pair<std::string, ProcedureTypeCode>> outputs;     // in output order
    std::vector<Bindings> rows;  // the stored result table: parameter and output names to values
};

// A copy of the calling thread's entry of that name (compared byte for byte), or nothing.
std::optional<ProcedureEntry> lookup_procedure(std::string_view name);

// Adds or replaces the calling thread's entry of that name.
void register_procedure(std::string name, ProcedureEntry entry);
// Removes the calling thread's entry of that name; false when there was none.
bool unregister_procedure(std::string_view name);

// The declared output columns of a procedure, in order: those of the calling thread's registered entry,
// else those of the built-in signature table, else those the library that owns the name declares (see
// cypher/catalog/libraries.h); nothing for any other name.
std::optional<std::vector<std::string>> procedure_output_columns(std::string_view name);

// Whether a call of the procedure may write to the database or change its schema, by its mode: a registered
// entry answers its stored table and writes nothing; a procedure of the built-in table writes when its mode is
// Write or Schema; otherwise the library that owns the name says. A name no one answers for counts as writing.
bool procedure_may_write(std::string_view name);

}  // namespace pelmanor
