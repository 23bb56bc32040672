// Expat events to element maps. Text arrives from the reader in pieces; the pieces between two pieces of
// markup are joined before they are used, so a text run counts once whatever the reader split it into.

#include "cypher/value/parse_xml.h"

#include <expat.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cypher/functions/unicode_text.h"

namespace pelmanor {

namespace {

// One element that is still open. The text member gathers the raw text standing directly in it,
// while entries starts with the type and attributes and ends up as the element's result.
struct ElementBuilder {
    Value::List children;
    std::string text;
    Value entries;
    bool has_child_elements = false;
};

// The user data of the Expat callbacks. The parser pointer is borrowed from parse_xml, which owns
// it; the innermost open element is at the back of the stack.
struct XmlState {
    XML_Parser parser = nullptr;
    bool simple = false;
    std::vector<ElementBuilder> stack;
    std::optional<Value> root;
    std::string pending;  // text since the last piece of markup
    bool in_cdata = false;
    std::optional<std::string> refused;  // why parsing was stopped on purpose
};

Value entries_of(const XML_Char* name, const XML_Char** atts) {
    Value entries = Value::map({});
    value_map_insert(entries, "_type", Value::string(name));
    // Expat passes attributes as alternating names and values with a null at the end, hence the
    // step of two.
    for (std::size_t i = 0; atts[i] != nullptr && atts[i + 1] != nullptr; i += 2)
        value_map_insert(entries, atts[i], Value::string(atts[i + 1]));
    return entries;
}

Value finish_xml_element(ElementBuilder b, bool simple) {
    // This view points into b.text, which must stay unchanged until "_text" has been inserted
    // below.
    const std::string_view trimmed = trim_text(b.text, true, true, false);
    if (b.has_child_elements) {
        if (!simple) {
            value_map_insert(b.entries, "_children", Value::list(std::move(b.children)));
        } else {
            // The simple form groups child elements by type: two a elements and one b give a list
            // "_a" with two maps and a list "_b" with one.
            Value groups = Value::map({});
            for (Value& child : b.children) {
                // Text pieces among the children are strings and join no group; their characters
                // still reach "_text" through b.text.
                if (!child.is(ValueKind::Map)) continue;
                const Value* type = child.as_map().find("_type");
                if (type == nullptr || !type->is(ValueKind::String)) continue;
                const std::string key = "_" + type->as_string();
                Value* group = groups.mut_map().find(key);
                if (group == nullptr) {
                    value_map_insert(groups, key, Value::list({}));
                    // Looked up again to get hold of the list inside groups, so that this child
                    // and later ones of the same type are appended to it in document order.
                    group = groups.mut_map().find(key);
                }
                group->mut_list().push_back(std::move(child));
            }
            for (auto& [k, v] : groups.mut_map()) value_map_insert(b.entries, k, std::move(v));
        }
    }
    if (!trimmed.empty()) value_map_insert(b.entries, "_text", Value::string(std::string(trimmed)));
    // A member of a parameter is not moved on return by itself; without std::move the map would be
    // copied.
    return std::move(b.entries);
}

// An empty stack means that the element just closed was the outermost one, which makes it the
// result.
void attach(XmlState& s, Value map) {
    if (s.stack.empty()) {
        s.root = std::move(map);
        return;
    }
    s.stack.back().has_child_elements = true;
    s.stack.back().children.push_back(std::move(map));
}

// Hands the joined text since the last markup to the open element.
void flush_text(XmlState& s) {
    if (s.pending.empty()) return;
    if (!s.stack.empty()) {
        ElementBuilder& top = s.stack.back();
        const std::string_view trimmed = trim_text(s.pending, true, true, false);
        // Only text after the first child element becomes a child. For <p>a<b/>c</p> the children
        // are b and "c", while the text member collects "ac".
        if (top.has_child_elements && !trimmed.empty()) top.children.push_back(Value::string(std::string(trimmed)));
        top.text += s.pending;
    }
    s.pending.clear();
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto& s = *static_cast<XmlState*>(data);
    // Must run before the push, so that the waiting text goes to the parent it stood in and not to
    // the new element.
    flush_text(s);
    s.stack.push_back(ElementBuilder{{}, {}, entries_of(name, atts), false});
}

void XMLCALL on_end(void* data, const XML_Char*) {
    auto& s = *static_cast<XmlState*>(data);
    flush_text(s);
    if (s.stack.empty()) return;
    // Taken off the stack before attach runs, because attach treats the back of the stack as the
    // parent.
    ElementBuilder b = std::move(s.stack.back());
    s.stack.pop_back();
    attach(s, finish_xml_element(std::move(b), s.simple));
}

void XMLCALL on_text(void* data, const XML_Char* text, int len) {
    auto& s = *static_cast<XmlState*>(data);
    // Characters of a CDATA section are left out, and the section does not flush: text before and
    // after it is joined into one run.
    if (!s.in_cdata) s.pending.append(text, static_cast<std::size_t>(len));
}

void XMLCALL on_cdata_start(void* data) {
    auto& s = *static_cast<XmlState*>(data);
    s.in_cdata = true;
}

void XMLCALL on_cdata_end(void* data) {
    auto& s = *static_cast<XmlState*>(data);
    s.in_cdata = false;
}

void XMLCALL on_entity_decl(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                            const XML_Char*, const XML_Char*, const XML_Char*) {
    auto& s = *static_cast<XmlState*>(data);
    // The reason is kept here because Expat itself would only report that parsing was aborted.
    // XML_FALSE makes the stop final, with no resuming.
    s.refused = fmt::format("xml: entity declarations are not supported (entity {})", name);
    XML_StopParser(s.parser, XML_FALSE);
}

}  // namespace

CypherResult<Value> parse_xml(std::string_view text, bool simple) {
    // The deleter frees the parser on each return path below.
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
    if (!parser) return cypher_fail(CypherError::runtime("apoc.xml.parse: out of memory"));
    XmlState s;
    s.parser = parser.get();
    s.simple = simple;
    XML_SetUserData(parser.get(), &s);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetCdataSectionHandler(parser.get(), on_cdata_start, on_cdata_end);
    XML_SetEntityDeclHandler(parser.get(), on_entity_decl);
    // No external entity or DTD is ever fetched or read.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // XML_Parse takes the length as an int, so a longer text is turned away before the cast could
    // change its size.
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        return cypher_fail(CypherError::runtime("apoc.xml.parse: XML parse error: document too large"));
    // XML_TRUE marks this piece as the last one; the whole text goes in at once, and the callbacks
    // fill s during this call.
    const XML_Status status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    // Comes before the status check, since a deliberate stop also makes XML_Parse report an error
    // and the general message would hide the reason.
    if (s.refused) return cypher_fail(CypherError::runtime(*s.refused));
    // "No element found" is the reader's word for input that ends before an element closed (or holds
    // none): what was completed counts, and nothing completed is an empty document.
    if (status != XML_STATUS_OK && XML_GetErrorCode(parser.get()) != XML_ERROR_NO_ELEMENTS)
        return cypher_fail(CypherError::runtime(
            fmt::format("apoc.xml.parse: XML parse error: {}", XML_ErrorString(XML_GetErrorCode(parser.get())))));
    // The root is set only when the outermost element closes: for <a><b/> the b is complete, but a
    // never ends, so this counts as empty.
    if (!s.root) return cypher_fail(CypherError::runtime("apoc.xml.parse: empty document"));
    return std::move(*s.root);
}

}  // namespace pelmanor
