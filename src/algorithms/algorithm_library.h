#pragma once
// The algorithm library's entries in the engine's registry: the procedures under "gds." and "pelmanor."
// (the native algorithms, the graph catalog and the machine-learning pipelines) and the "gds." functions.

namespace pelmanor {

// Registers the library's procedures and functions; calling it again replaces the same entries.
void register_algorithm_library();

}  // namespace pelmanor
