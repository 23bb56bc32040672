#pragma once
// The shape every schema command shares: the first pull carries the command out through the statement's
// graph view and counts it, and every pull answers the end of rows. A command whose IF [NOT] EXISTS clause
// finds nothing to do changes nothing and counts nothing.

#include <optional>
#include <string>
#include <string_view>

#include "cypher/exec/operator.h"
#include "cypher/exec/result_set.h"

namespace pelmanor {

class SchemaCommandOp : public Operator {
  public:
    NextRow next(GraphView& graph, const Frame& frame) final;

  protected:
    explicit SchemaCommandOp(std::optional<StatCounter> counter) : counter_(counter) {}
    // Carries the command out: true when the schema changed (and the counter is due), false when an
    // IF [NOT] EXISTS clause made it a no-op.
    virtual CypherResult<bool> run(GraphView& graph) = 0;

  private:
    std::optional<StatCounter> counter_;
    bool done_ = false;
};

// A schema name as the command uses it. A name written as a query parameter is stored as the byte 0x01,
// "param", the byte 0x01 and the parameter's name; it resolves to the parameter's text, which must be a
// non-empty STRING. Any other name is used as written.
CypherResult<std::string> resolve_ddl_name(std::string_view stored);

// Whether any index of any kind (property, edge, vector, full-text, point, text) has this name.
bool index_name_taken(const GraphView& graph, std::string_view name);

}  // namespace pelmanor
