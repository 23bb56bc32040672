#pragma once
// An XML document stored as a tree of nodes: one XmlDocument node (_xmlEncoding "UTF-8", url), one XmlTag
// per element (_name, then its attributes) and one XmlCharacters node per run of text (maximal runs of
// white space or of other characters; text, startIndex, endIndex counted in characters over the whole
// document). Relationships: IS_CHILD_OF to the parent, FIRST_CHILD_OF or NEXT_SIBLING from the previous
// child, LAST_CHILD_OF at an end tag, NEXT_WORD between word runs on request, and NEXT along the creation
// order of all nodes at the end. The end of the input inside open elements ends the document.

#include <string_view>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// The id of the XmlDocument node. Errors (Runtime): "apoc.import.xml: XML parse error: {}" and
// "xml: {}"; a failed creation as its Graph error. What was created before an error stays.
CypherResult<NodeId> import_xml(GraphView& graph, std::string_view text, std::string_view source,
                                bool next_word_relationships);

}  // namespace pelmanor
