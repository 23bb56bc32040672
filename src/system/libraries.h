#pragma once
// The libraries of the program: the built-in db. and dbms. procedures, the algorithm library and the
// extended library, each filling the engine's registry of procedures and functions.

namespace pelmanor {

// Registers every library, once per process: the first call does it, every later call (from any thread)
// returns when it is done and changes nothing.
void register_libraries();

}  // namespace pelmanor
