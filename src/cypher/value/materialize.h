#pragma once
// Full values for references: inside rows the executor holds nodes and relationships as references; callers
// outside the engine and functions that read labels, types or properties need full Node and Edge values.

#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;

// Every NodeRef and EdgeRef in the value, also inside lists, maps and paths, becomes a full Node or Edge
// read through the graph. A node the graph no longer has becomes Null; a relationship it no longer has
// becomes an Edge made from the reference (type name through the interner, no properties). Never fails.
Value materialize_value(Value v, const GraphView& graph);
// The same for a top-level NodeRef or EdgeRef only; references inside containers stay references.
Value materialize_reference(Value v, const GraphView& graph);

// A copy of the value to be kept beyond its statement, outside every database (by the process-wide
// registries): each stored node and relationship in it, reference or full value, becomes a virtual element
// with a fresh id that carries the labels, type and properties it has now, and a relationship carries its
// two end nodes the same way. Nothing of the copy names a stored element any more, so it reads the same in
// every database and no write through it reaches one. An element met twice becomes one virtual element;
// virtual elements stay as they are. A node the graph no longer has becomes Null, as above.
Value detach_value(Value v, const GraphView& graph);

}  // namespace pelmanor
