/*
 * Settles the analyzer and the name of a fulltext index command, then asks the graph to create the
 * index, returning true only if it did.
 */
#include "cypher/operators/create_fulltext_index.h"

#include <fmt/format.h>

#include "core/graph/fulltext/fulltext_analyzer.h"

namespace pelmanor {

CypherResult<bool> CreateFulltextIndexOp::run(GraphView& graph) {
    FulltextAnalyzer analyzer = 0;
    if (command_.analyzer) {
        auto parsed = parse_fulltext_analyzer(*command_.analyzer);
        // An unknown analyzer fails before the name is resolved, so IF NOT EXISTS does not excuse
        // it even when the index name is taken.
        if (!parsed) {
            return cypher_fail(CypherError::semantic(
                fmt::format("unknown fulltext analyzer '{}' \u2014 expected standard, english, keyword, whitespace, or simple",
                            *command_.analyzer)));
        }
        analyzer = *parsed;
    }
    auto name = resolve_ddl_name(command_.name);
    if (!name) return cypher_fail(std::move(name.error()));
    if (command_.if_not_exists && index_name_taken(graph, *name)) return false;
    if (auto ok = graph.create_fulltext_index(*name, command_.labels, command_.properties, analyzer); !ok)
        return cypher_fail(std::move(ok.error()));
    return true;
}

}  // namespace pelmanor
