/*
 * Converts the entries of the settings registry into rows, keeping the registry's order.
 */
#include "cypher/operators/show_settings.h"

#include "cypher/settings/settings_registry.h"

namespace pelmanor {

CypherResult<std::vector<Row>> ShowSettingsOp::build(const GraphView&, const Frame& frame) {
    static constexpr std::array<std::string_view, 5> kColumns = {"name", "value", "isDynamic", "defaultValue",
                                                                 "description"};
    std::vector<Row> rows;
    for (Setting& s : settings_registry()) {
        // Pairing with kColumns is by position, so both lists must change together. Both the
        // current and the default value are shown as strings; isDynamic alone is a boolean.
        std::vector<Value> values{Value::string(std::move(s.name)), Value::string(std::move(s.value)),
                                  Value::boolean(s.isDynamic), Value::string(std::move(s.defaultValue)),
                                  Value::string(std::move(s.description))};
        rows.push_back(show_row(frame, kColumns, std::move(values)));
    }
    return rows;
}

}  // namespace pelmanor
