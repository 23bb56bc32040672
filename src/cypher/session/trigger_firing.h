#pragma once
// Firing the active triggers after a statement: the statement's change events become one map of change
// parameters, and each trigger's statement runs with them inside the same transaction, in registry order.

#include <span>
#include <string_view>
#include <vector>

#include "core/graph/events.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/result_set.h"
#include "cypher/triggers/trigger_registry.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;

// The change parameters of a statement's events (createdNodes, createdRelationships, deletedNodes, ...,
// transactionId, commitTime). Advances the thread's firing counter, which `transactionId` reports.
ValueMap change_parameters(std::span<const ChangeEvent> events, const GraphView& view);

// Runs every trigger whose selector does not name the phase "rollback"; the first failure ends the firing
// with the Runtime error "trigger `{}` failed: {}". The caller's parameters are restored on every path.
CypherResult<void> fire_triggers(std::span<const ChangeEvent> events, GraphView& view,
                                 std::span<const Trigger> triggers);

// Parse, validate, plan, optimize and execute a trigger's statement against the view (whatever mode the
// text names, it is executed).
CypherResult<ResultSet> run_trigger_statement(GraphView& view, std::string_view text);

}  // namespace pelmanor
