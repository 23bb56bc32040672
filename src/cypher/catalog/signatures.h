#pragma once
// The fixed table of built-in procedures of the db., dbms. and apoc. namespaces and the YIELD columns
// each one produces, in output order. Algorithm procedures (gds., pelmanor.), the machine-learning
// pipeline procedures and the vector and full-text node queries are not in it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pelmanor {

// What a procedure may do to the database: read it only, write nodes, relationships, properties or the
// registries that act on writes, change the schema, or report on the system.
enum class ProcedureMode : std::uint8_t { Read, Write, Schema, Dbms };

// The ordered YIELD columns of the procedure, or nothing when the table does not know the name. The
// name is compared exactly as written (no case folding, no trimming); apoc. procedures whose names carry
// capitals are also known by their ASCII lower-case form. A known procedure may have no columns. The
// columns live in static storage. Allocates nothing.
std::optional<std::span<const std::string_view>> procedure_yield_columns(std::string_view name);

// The mode of a procedure of the table (names as for procedure_yield_columns), or nothing for an unknown name.
std::optional<ProcedureMode> procedure_mode(std::string_view name);

// Every name form the table knows, in byte order (for listings and tests).
std::span<const std::string_view> procedure_signature_names();

}  // namespace pelmanor
