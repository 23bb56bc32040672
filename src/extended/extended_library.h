#pragma once
// The extended library's entries in the engine's registry: the procedures and functions under "apoc.".

namespace pelmanor {

// Registers the library's procedures and functions; calling it again replaces the same entries.
void register_extended_library();

}  // namespace pelmanor
