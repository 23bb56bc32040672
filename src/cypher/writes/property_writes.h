#pragma once
// What the writers share (the write operators above all): which values may be stored as properties,
// structural equality of stored values, property maps from runtime values, the counters they add to, and
// how a row's variable designates a node or a relationship. The writes themselves go through
// checked_writes.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/value/value.h"

namespace pelmanor {

// Lists whose elements are all valid, maps of the point form (keys x, y, srid and crs, among others) and
// every scalar and temporal kind; never a node, relationship, reference, path or other map.
bool is_valid_property_value(const Value& v);

// Kind by kind, without numeric cross-kind equality (1 and 1.0 differ); floats by IEEE equality.
bool property_values_equal(const PropertyValue& a, const PropertyValue& b);

// The ordered property map of a value: a map's entries without its nulls (a value with no stored form,
// such as a node, is kept as a stored null), or a copy of the properties of a node or relationship, full or
// referenced (a referenced one is read through the graph). Anything else is the Type error "expected map
// for properties, got {}".
CypherResult<PropertyValue::Map> property_map_from_value(const Value& v, const GraphView& graph);

// The property map of a pattern for one row: the expression evaluated against the row and converted as
// above; an empty map without an expression.
CypherResult<PropertyValue::Map> pattern_properties(const std::optional<Expr>& properties, const Row& row,
                                                    const GraphView& graph, const Frame& frame);

// The stored form of one entry of a property map: a value with no stored form is kept as a stored null when
// it holds a graph element, and is the Type error "InvalidPropertyType" otherwise (nested too deeply).
CypherResult<PropertyValue> map_entry_property(const Value& v);

// The stored form of a value that is_valid_property_value accepted; a value the store cannot keep (nested
// too deeply) is the Type error "InvalidPropertyType" rather than a silent null.
CypherResult<PropertyValue> storable_property(const Value& v);

// The calling thread's statistics counters.
void count_property_set();
void add_properties_set(std::uint64_t n);
void count_relationship_created();

// What a variable of a row holds, as the write operators see it.
struct RowEntity {
    enum class Kind : std::uint8_t { Absent, Node, Edge, Other };
    Kind kind = Kind::Absent;
    std::uint64_t id = 0;  // the NodeId or EdgeId
    const Slot* slot = nullptr;  // the cell, for Other

    bool is_node() const { return kind == Kind::Node; }
    bool is_edge() const { return kind == Kind::Edge; }
};

// Absent for a variable the frame lacks or a Null cell; Node for a node or node reference, Edge for a
// relationship or relationship reference; Other for everything else.
RowEntity row_entity(const Row& row, const Frame& frame, std::string_view variable);

// The current stored properties of a node or relationship, by name.
CypherResult<PropertyValue::Map> node_properties_map(const GraphView& graph, NodeId id);
CypherResult<PropertyValue::Map> edge_properties_map(const GraphView& graph, EdgeId id);

// Checks that the entity is still there and stores a reference to it in the variable's slot (when the frame
// has one). A reference, not a copy of the entity: every later read sees the entity as the whole statement
// left it, also in rows whose own write came before another row's write to the same entity.
CypherResult<void> rebind_node(Row& row, const Frame& frame, std::string_view variable, const GraphView& graph,
                               NodeId id);
CypherResult<void> rebind_edge(Row& row, const Frame& frame, std::string_view variable, const GraphView& graph,
                               EdgeId id);

// One change of a property map: a value to store, or none to remove the key.
using PropertyChange = std::pair<std::string, std::optional<PropertyValue>>;

// Applies the changes, in order, to the stored properties of the node or relationship (the whole new set
// is written at once, so the store checks the record's size and keeps the indexes in step). Nothing is
// written when the changes leave the properties as they were read.
CypherResult<void> change_properties(GraphView& graph, const RowEntity& entity,
                                     const std::vector<PropertyChange>& changes);

// Sets (or removes) one property of the node or relationship the variable holds, counts one property set,
// reads the entity back into the row and checks the constraints that concern the key.
CypherResult<void> write_one_property(GraphView& graph, Row& row, const Frame& frame, std::string_view variable,
                                      const RowEntity& entity, const std::string& key,
                                      std::optional<PropertyValue> value);

// Adds (or removes) the static labels, then the labels the dynamic expressions give (null adds nothing;
// any other non-string is the Type error "{what} must evaluate to STRING, got {}"), each name once, and
// counts every name in labels_added (labels_removed), also one the node already had (did not have). A node
// that is gone is left for the caller's read-back to report; every other store error is returned.
CypherResult<void> change_labels(GraphView& graph, const Row& row, const Frame& frame, NodeId node,
                                 const std::vector<std::string>& labels, const std::vector<Expr>& dynamic_labels,
                                 bool add, std::string_view what);

// Reads the entity back into the variable and checks all its constraints.
CypherResult<void> rebind_and_check(GraphView& graph, Row& row, const Frame& frame, std::string_view variable,
                                    const RowEntity& entity);

}  // namespace pelmanor
