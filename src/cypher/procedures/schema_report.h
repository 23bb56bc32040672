#pragma once
// The schema type-property report: for every combination of node labels, or every relationship type, which
// properties occur in a sample of the stored data, with which value types, and whether every sampled entity
// carries them. At most kSchemaSampleSize ids are examined per label or type.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/property_value.h"
#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

inline constexpr std::size_t kSchemaSampleSize = 10000;

// The report's name of a stored value's type: "Long", "Double", "StringArray", "FloatArray", ... A list is
// named after its first element's kind; a stored temporal text after its kind ("Date", "DateTime", "Duration",
// "LocalDateTime", "LocalTime", "Time").
std::string_view schema_type_name(const PropertyValue& value);
std::string_view schema_type_name(PropertyKind kind, std::optional<PropertyKind> first_element) noexcept;

// The report records: for nodes the columns nodeType, nodeLabels, propertyName, propertyTypes, mandatory;
// for relationships relType, propertyName, propertyTypes, mandatory. Ordered by group (sorted label names,
// or type name), then by property name. Fails with the time-out error when the query's deadline passes
// while sampling; there is no partial report.
CypherResult<std::vector<ProcedureRecord>> schema_property_type_names(const GraphView& graph, bool relationships);

}  // namespace pelmanor
