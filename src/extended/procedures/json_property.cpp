/*
 * Works through the input rows one at a time for their effect on the graph, then hands the rows
 * on. For each row the value becomes JSON text, the node's property map is read, one entry in it
 * is set, and the whole map is written back. The first error ends the loop and becomes the result
 * of the call.
 */
#include "extended/procedures/json_property.h"

#include <utility>

#include "cypher/exec/deadline.h"
#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/value/json_writer.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_convert_set_json_property(const ProcedureInvocation& call) {
    for (const Row& input : call.input_rows) {
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        auto node = procedure_argument_value(call, 0, input);
        if (!node) return cypher_fail(std::move(node.error()));
        auto key = procedure_argument_value(call, 1, input);
        if (!key) return cypher_fail(std::move(key.error()));
        // Tested before the third argument is evaluated, so a row skipped here cannot fail because
        // of its value.
        if (!key->is(ValueKind::String)) continue;
        auto value = procedure_argument_value(call, 2, input);
        if (!value) return cypher_fail(std::move(value.error()));
        const std::optional<NodeId> id = node->node_id();
        if (!id) continue;
        std::string text;
        // When no text can be made, the property is still set, to the four characters null as a
        // String.
        if (!json_to_text(value_to_json(*value), text)) text = "null";
        // A node that cannot be written (deleted in this transaction, say) fails the call: the write is not
        // silently lost.
        auto properties = node_properties_map(call.graph, *id);
        if (!properties) return cypher_fail(std::move(properties.error()));
        (*properties)[key->as_string()] = PropertyValue(std::move(text));
        if (auto ok = set_node_properties_checked(call.graph, *id, *properties); !ok) return cypher_fail(std::move(ok.error()));
        // Counted once per successful write, even if the stored text was already the same.
        statistics_add(StatCounter::PropertiesSet);
    }
    return pass_input_rows(call);
}

}  // namespace pelmanor
