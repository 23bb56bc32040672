/*
 * Turns XML text into nested map values by pulling events from an XmlReader and keeping one
 * builder per open element on a stack. A start tag pushes a builder with the element's name and
 * attributes, text goes to the innermost builder, and an end tag pops it, finishes it into a map
 * and hands that map to the parent, or keeps it as the root when nothing else is open. An empty
 * tag is finished and handed over at once. The simple flag changes only how child elements are
 * laid out in the finished map.
 */
#include "cypher/xml/xml_document.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/functions/unicode_text.h"
#include "cypher/xml/xml_reader.h"

namespace pelmanor {

namespace {

// What is gathered for one open element. parse_xml fills it by position, so the order of the
// fields matters.
struct XmlElementBuilder {
    std::vector<Value> children;
    std::string text;
    Value::Map entries;
    bool has_child_elements = false;
};

Value::Map element_entries(const XmlEvent& e) {
    Value::Map entries;
    entries.reserve(4);
    entries.insert("_type", Value::string(std::string(e.name)));
    for_each_xml_attribute(e.attributes, [&](std::string_view name, std::string&& value) {
        entries.insert(std::string(name), Value::string(std::move(value)));
    });
    return entries;
}

Value finish_xml_element(XmlElementBuilder b, bool simple) {
    if (b.has_child_elements) {
        if (!simple) {
            b.entries.insert("_children", Value::list(std::move(b.children)));
        } else {
            // Groups child elements by type: for <a><b/><c/><b/></a> the map gets "_b" with two
            // elements and "_c" with one. Text among the children is no map and is skipped here;
            // it still reaches "_text".
            std::map<std::string, std::vector<Value>> groups;
            for (Value& child : b.children) {
                if (!child.is(ValueKind::Map)) continue;
                const Value* type = child.as_map().find("_type");
                if (type == nullptr || !type->is(ValueKind::String)) continue;
                groups["_" + type->as_string()].push_back(std::move(child));
            }
            for (auto& [key, list] : groups) b.entries.insert(key, Value::list(std::move(list)));
        }
    }
    const std::string_view trimmed = trim_text(b.text, true, true, false);
    // Equal sizes mean nothing was trimmed, so the buffer can be moved instead of copied. Text of
    // white space alone adds no "_text".
    if (trimmed.size() == b.text.size()) {
        if (!trimmed.empty()) b.entries.insert("_text", Value::string(std::move(b.text)));
    } else if (!trimmed.empty()) {
        b.entries.insert("_text", Value::string(std::string(trimmed)));
    }
    return Value::map(std::move(b.entries));
}

}  // namespace

CypherResult<Value> parse_xml(std::string_view text, bool simple) {
    XmlReader reader(text);
    std::vector<XmlElementBuilder> stack;
    std::optional<Value> root;
    std::string decoded;  // the text of one event, its buffer kept from event to event
    auto attach = [&](Value element) {
        if (stack.empty()) {
            root = std::move(element);
            return;
        }
        stack.back().has_child_elements = true;
        stack.back().children.push_back(std::move(element));
    };
    for (;;) {
        auto event = reader.next();
        if (!event)
            return cypher_fail(CypherError::runtime(fmt::format("apoc.xml.parse: XML parse error: {}", event.error())));
        switch (event->kind) {
            case XmlEventKind::StartTag: stack.push_back({{}, {}, element_entries(*event), false}); break;
            case XmlEventKind::EmptyTag: attach(finish_xml_element({{}, {}, element_entries(*event), false}, simple)); break;
            case XmlEventKind::EndTag: {
                if (stack.empty()) break;
                // The builder leaves the stack before attach runs, because attach takes the top of
                // the stack as the parent.
                XmlElementBuilder top = std::move(stack.back());
                stack.pop_back();
                attach(finish_xml_element(std::move(top), simple));
                break;
            }
            case XmlEventKind::Text: {
                decoded.clear();
                // Decoding comes before the check for an open element, so malformed text outside
                // the root also fails the call.
                if (auto ok = decode_xml_text_into(event->text, decoded); !ok)
                    return cypher_fail(CypherError::runtime(fmt::format("xml: {}", ok.error())));
                if (stack.empty()) break;
                XmlElementBuilder& top = stack.back();
                if (top.has_child_elements) {
                    const std::string_view trimmed = trim_text(decoded, true, true, false);
                    if (!trimmed.empty()) top.children.push_back(Value::string(std::string(trimmed)));
                }
                top.text.append(decoded);
                break;
            }
            case XmlEventKind::CData:
            case XmlEventKind::Skipped: break;
            case XmlEventKind::End:
                if (!root) return cypher_fail(CypherError::runtime("apoc.xml.parse: empty document"));
                return std::move(*root);
        }
    }
}

}  // namespace pelmanor
