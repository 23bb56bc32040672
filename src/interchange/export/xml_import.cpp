/*
 * Builds the graph in one pass over the reader's events, writing nodes and relationships as the
 * events arrive. A stack of open elements mirrors the nesting, with the document node at the
 * bottom, and each new node is linked under the entry on top. The builder does the checked writes,
 * keeps the statistics in step and remembers creation order, which the closing pass at the end of
 * input turns into a chain. Any error returns at once, so that pass is then skipped.
 */
#include "interchange/export/xml_import.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "cypher/exec/result_set.h"
#include "cypher/text/unicode_text.h"
#include "cypher/writes/checked_writes.h"
#include "interchange/xml/xml_reader.h"

namespace pelmanor {

namespace {

// An element whose end tag has not been reached. The last entry of `children` is where the next
// sibling link starts and, at the end tag, the source of LAST_CHILD_OF.
struct XmlOpenTag {
    NodeId node = 0;
    std::vector<NodeId> children;
};

class XmlGraphBuilder {
  public:
    explicit XmlGraphBuilder(GraphView& graph) : graph_(graph) {}

    // The counter and `all_` change only after a successful creation, so a failed one is neither
    // counted nor chained.
    CypherResult<NodeId> node(std::string_view label, const PropertyValue::Map& properties) {
        const std::string labels[] = {std::string(label)};
        auto id = create_node_checked(graph_, labels, properties);
        if (!id) return cypher_fail(CypherError(std::move(id.error())));
        statistics_add(StatCounter::NodesCreated);
        all_.push_back(*id);
        return *id;
    }

    CypherResult<void> edge(NodeId from, NodeId to, std::string_view type) {
        auto id = create_edge_checked(graph_, from, to, type, {});
        if (!id) return cypher_fail(CypherError(std::move(id.error())));
        statistics_add(StatCounter::RelationshipsCreated);
        return {};
    }

    // For children A then B of P this writes A to P twice (IS_CHILD_OF, FIRST_CHILD_OF), then B to
    // P (IS_CHILD_OF) and A to B (NEXT_SIBLING). The child must be appended last, because the
    // choice of relationship looks at the earlier children only.
    CypherResult<void> link_xml_child(XmlOpenTag& parent, NodeId child) {
        if (auto r = edge(child, parent.node, "IS_CHILD_OF"); !r) return r;
        auto r = parent.children.empty() ? edge(child, parent.node, "FIRST_CHILD_OF")
                                         : edge(parent.children.back(), child, "NEXT_SIBLING");
        if (!r) return r;
        parent.children.push_back(child);
        return {};
    }

    CypherResult<void> chain_all() {
        // Starting at 1 pairs each node with its predecessor: n nodes give n - 1 relationships,
        // and a lone document node gives none.
        for (std::size_t i = 1; i < all_.size(); ++i)
            if (auto r = edge(all_[i - 1], all_[i], "NEXT"); !r) return r;
        return {};
    }

  private:
    GraphView& graph_;
    std::vector<NodeId> all_;
};

}  // namespace

CypherResult<NodeId> import_xml(GraphView& graph, std::string_view text, std::string_view source,
                                bool next_word_relationships) {
    XmlGraphBuilder builder(graph);
    PropertyValue::Map doc_props;
    doc_props.emplace("_xmlEncoding", PropertyValue(std::string("UTF-8")));
    doc_props.emplace("url", PropertyValue(std::string(source)));
    auto document = builder.node("XmlDocument", doc_props);
    if (!document) return document;
    std::vector<XmlOpenTag> stack{{*document, {}}};
    // Position of the next stored character, counted in code points rather than bytes and carried
    // across element boundaries.
    std::int64_t offset = 0;
    std::optional<NodeId> previous_word;

    XmlReader reader(text, XmlDocumentRule::WellFormed);
    for (;;) {
        auto event = reader.next();
        if (!event)
            return cypher_fail(CypherError::runtime(fmt::format("apoc.import.xml: XML parse error: {}", event.error())));
        switch (event->kind) {
            case XmlEventKind::StartTag:
            case XmlEventKind::EmptyTag: {
                PropertyValue::Map props;
                // The element name goes in first and attributes overwrite, so an attribute called
                // `_name` replaces it.
                props.insert_or_assign("_name", PropertyValue(std::string(event->name)));
                for (auto& [name, value] : xml_attributes(event->attributes))
                    props.insert_or_assign(name, PropertyValue(std::move(value)));
                auto tag = builder.node("XmlTag", props);
                if (!tag) return tag;
                if (auto r = builder.link_xml_child(stack.back(), *tag); !r) return cypher_fail(std::move(r.error()));
                // An empty tag stays a leaf: it is linked to its parent but never becomes one.
                if (event->kind == XmlEventKind::StartTag) stack.push_back({*tag, {}});
                break;
            }
            case XmlEventKind::EndTag: {
                // The document entry is never popped, which keeps `stack.back()` valid for every
                // later event.
                if (stack.size() == 1) break;
                XmlOpenTag top = std::move(stack.back());
                stack.pop_back();
                if (!top.children.empty())
                    if (auto r = builder.edge(top.children.back(), top.node, "LAST_CHILD_OF"); !r)
                        return cypher_fail(std::move(r.error()));
                break;
            }
            case XmlEventKind::Text: {
                auto decoded = decode_xml_text(event->text);
                if (!decoded) return cypher_fail(CypherError::runtime(fmt::format("xml: {}", decoded.error())));
                // Decoding comes first, so malformed text outside the elements still fails the
                // import; text that decodes there is dropped without moving `offset`.
                if (stack.size() == 1) break;
                const std::vector<char32_t> chars = string_to_chars(*decoded);
                // From offset 0, "Hi  you" gives "Hi" 0 to 1, the two spaces 2 to 3 and "you" 4 to
                // 6. Each pass takes at least one character, and empty text creates nothing.
                for (std::size_t start = 0; start < chars.size();) {
                    const bool space = is_white_space(chars[start]);
                    std::size_t end = start + 1;
                    while (end < chars.size() && is_white_space(chars[end]) == space) ++end;
                    const auto length = static_cast<std::int64_t>(end - start);
                    PropertyValue::Map props;
                    props.emplace("text", PropertyValue(chars_to_string(
                                              std::span<const char32_t>(chars).subspan(start, end - start))));
                    props.emplace("startIndex", PropertyValue(offset));
                    // The end index is inclusive, hence the - 1.
                    props.emplace("endIndex", PropertyValue(offset + length - 1));
                    auto run = builder.node("XmlCharacters", props);
                    if (!run) return run;
                    if (auto r = builder.link_xml_child(stack.back(), *run); !r) return cypher_fail(std::move(r.error()));
                    // White space leaves `previous_word` alone, and it outlives end tags, so words
                    // link across both gaps and elements.
                    if (!space) {
                        if (next_word_relationships && previous_word)
                            if (auto r = builder.edge(*previous_word, *run, "NEXT_WORD"); !r)
                                return cypher_fail(std::move(r.error()));
                        previous_word = *run;
                    }
                    offset += length;
                    start = end;
                }
                break;
            }
            case XmlEventKind::CData:
            // These events add no node and do not advance `offset`.
            case XmlEventKind::Skipped: break;
            case XmlEventKind::End:
                if (auto r = builder.chain_all(); !r) return cypher_fail(std::move(r.error()));
                return *document;
        }
    }
}

}  // namespace pelmanor
