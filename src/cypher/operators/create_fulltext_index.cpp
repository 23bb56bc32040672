#include "cypher/operators/create_fulltext_index.h"

#include <array>

#include <fmt/format.h>

#include "cypher/text_case.h"

namespace pelmanor {

namespace {

std::optional<FulltextAnalyzer> parse_analyzer(std::string_view text) {
    static constexpr std::array<std::string_view, 5> kNames = {"standard", "english", "keyword", "whitespace",
                                                               "simple"};
    const std::string lower = ascii_lower(text);
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (lower == kNames[i]) return static_cast<FulltextAnalyzer>(i);
    return std::nullopt;
}

}  // namespace

CypherResult<bool> CreateFulltextIndexOp::run(GraphView& graph) {
    FulltextAnalyzer analyzer = 0;
    if (command_.analyzer) {
        auto parsed = parse_analyzer(*command_.analyzer);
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
