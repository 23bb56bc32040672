#include "interchange/xml/xml_document.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/text/unicode_text.h"
#include "interchange/xml/xml_reader.h"

namespace pelmanor {

namespace {

// Builds the nested maps. The attributes and children of all open elements wait on two shared stacks, and
// an element's map and child list are made once, at its end, with exactly the room they need; the levels
// keep their text buffers from element to element.
class XmlDocumentBuilder {
  public:
    explicit XmlDocumentBuilder(bool simple) : simple_(simple) {}

    void start(const XmlEvent& e) {
        if (depth_ == levels_.size()) levels_.emplace_back();
        Level& level = levels_[depth_++];
        level.entries_from = entries_.size();
        level.children_from = children_.size();
        level.text.clear();
        level.has_child_elements = false;
        entries_.emplace_back("_type", Value::string(std::string(e.name)));
        for_each_xml_attribute(e.attributes, [&](std::string_view name, std::string&& value) {
            entries_.emplace_back(std::string(name), Value::string(std::move(value)));
        });
    }
    void end() {
        if (depth_ == 0) return;
        Value element = finish(levels_[depth_ - 1]);
        --depth_;
        attach(std::move(element));
    }
    // A text, its references replaced; outside every element it is checked and dropped.
    CypherResult<void> text(std::string_view raw) {
        std::string& target = depth_ == 0 ? scratch_ : levels_[depth_ - 1].text;
        if (depth_ == 0) scratch_.clear();
        const std::size_t from = target.size();
        if (auto ok = decode_xml_text_into(raw, target); !ok)
            return cypher_fail(CypherError::runtime(fmt::format("xml: {}", ok.error())));
        if (depth_ == 0) return {};
        if (levels_[depth_ - 1].has_child_elements) {
            const std::string_view trimmed = trim_text(std::string_view(target).substr(from), true, true, false);
            if (!trimmed.empty()) children_.push_back(Value::string(std::string(trimmed)));
        }
        return {};
    }
    // The last completed top-level element.
    std::optional<Value>& root() { return root_; }

  private:
    struct Level {
        std::size_t entries_from = 0;
        std::size_t children_from = 0;
        std::string text;
        bool has_child_elements = false;
    };

    void attach(Value element) {
        if (depth_ == 0) {
            root_ = std::move(element);
            return;
        }
        levels_[depth_ - 1].has_child_elements = true;
        children_.push_back(std::move(element));
    }

    Value finish(Level& level) {
        const auto first_entry = entries_.begin() + static_cast<std::ptrdiff_t>(level.entries_from);
        const auto first_child = children_.begin() + static_cast<std::ptrdiff_t>(level.children_from);
        const std::string_view text = trim_text(level.text, true, true, false);
        std::map<std::string, std::vector<Value>> groups;  // the simple form's lists by child name
        if (level.has_child_elements && simple_) {
            for (auto child = first_child; child != children_.end(); ++child) {
                if (!child->is(ValueKind::Map)) continue;
                const Value* type = child->as_map().find("_type");
                if (type == nullptr || !type->is(ValueKind::String)) continue;
                groups["_" + type->as_string()].push_back(std::move(*child));
            }
        }
        const std::size_t extra = (level.has_child_elements ? (simple_ ? groups.size() : 1) : 0) + (text.empty() ? 0 : 1);
        // Sorted once, a later entry replacing an earlier one of the same key (inserting the attributes one
        // by one into the sorted map would cost the square of their number).
        std::vector<Value::Map::Entry> own;
        own.reserve(static_cast<std::size_t>(entries_.end() - first_entry) + extra);
        own.assign(std::make_move_iterator(first_entry), std::make_move_iterator(entries_.end()));
        entries_.erase(first_entry, entries_.end());
        Value::Map map = Value::Map::from_entries(std::move(own));
        map.reserve(map.size() + extra);
        if (level.has_child_elements) {
            if (!simple_) {
                map.insert("_children", Value::list(Value::List(std::make_move_iterator(first_child),
                                                                std::make_move_iterator(children_.end()))));
            } else {
                for (auto& [key, list] : groups) map.insert(key, Value::list(std::move(list)));
            }
        }
        children_.erase(first_child, children_.end());
        if (!text.empty()) map.insert("_text", Value::string(std::string(text)));
        return Value::map(std::move(map));
    }

    bool simple_;
    std::vector<Level> levels_;  // the open elements are the first depth_
    std::size_t depth_ = 0;
    std::vector<Value::Map::Entry> entries_;
    std::vector<Value> children_;
    std::string scratch_;
    std::optional<Value> root_;
};

}  // namespace

CypherResult<Value> parse_xml(std::string_view text, bool simple) {
    XmlReader reader(text);
    XmlDocumentBuilder builder(simple);
    for (;;) {
        auto event = reader.next();
        if (!event)
            return cypher_fail(CypherError::runtime(fmt::format("apoc.xml.parse: XML parse error: {}", event.error())));
        switch (event->kind) {
            case XmlEventKind::StartTag: builder.start(*event); break;
            case XmlEventKind::EmptyTag:
                builder.start(*event);
                builder.end();
                break;
            case XmlEventKind::EndTag: builder.end(); break;
            case XmlEventKind::Text:
                if (auto ok = builder.text(event->text); !ok) return cypher_fail(std::move(ok.error()));
                break;
            case XmlEventKind::CData:
            case XmlEventKind::Skipped: break;
            case XmlEventKind::End:
                if (!builder.root()) return cypher_fail(CypherError::runtime("apoc.xml.parse: empty document"));
                return std::move(*builder.root());
        }
    }
}

}  // namespace pelmanor
