#pragma once
// The built-in procedures' entry in the engine's registry: the db. and dbms. procedures of the signature
// table (and every other name the table lists, for a call no library before it answers), the vector-property
// procedures, db.index.vector.createNodeIndex, and the two index queries, which the table does not list.

namespace pelmanor {

// Registers the built-in procedures; calling it again replaces the same entry.
void register_database_procedures();

}  // namespace pelmanor
