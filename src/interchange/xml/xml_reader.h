#pragma once
// The one XML reader of the system: a lenient pull reader over a document held in memory.
//
// It hands out one event at a time: start tags, empty-element tags, end tags, text, CDATA sections, and
// the markup it passes over (comments, processing instructions with the XML declaration, the document
// type declaration). It processes no DTD: an internal subset is skipped unread, and text and attribute
// values know only the five predefined entities and numeric character references, so nothing is ever
// fetched or expanded. Lenient where documents often are: several top-level elements and text outside
// them are read as they come, and the end of the input inside open elements is an ordinary end.
// Strict where a reader must be: an end tag must close the open element, markup must be closed, and
// elements nest at most kMaxXmlDepth deep. A reader made with `XmlDocumentRule::WellFormed` also asks
// the document to be one: exactly one top-level element, closed before the input ends, and nothing but
// white space, comments and declarations around it (an importer that writes what it reads must not
// take a truncated file or a text that is no XML for a document).
//
// Events borrow from the document text; they stay valid while it lives.

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmanor {

inline constexpr std::size_t kMaxXmlDepth = 256;

enum class XmlEventKind { StartTag, EmptyTag, EndTag, Text, CData, Skipped, End };

struct XmlEvent {
    XmlEventKind kind = XmlEventKind::End;
    std::string_view name;        // tags: the element name as written, prefix included
    std::string_view attributes;  // start and empty-element tags: the raw text after the name
    std::string_view text;        // text (raw, references not replaced) and CDATA content
};

// What the reader asks of the document as a whole.
enum class XmlDocumentRule : std::uint8_t { Lenient, WellFormed };

class XmlReader {
  public:
    explicit XmlReader(std::string_view document, XmlDocumentRule rule = XmlDocumentRule::Lenient)
        : doc_(document), well_formed_(rule == XmlDocumentRule::WellFormed) {}

    // The next event, or the description of what is malformed. After End, End again.
    std::expected<XmlEvent, std::string> next();

    // The number of elements open now.
    std::size_t depth() const noexcept { return open_.size(); }

  private:
    std::expected<XmlEvent, std::string> markup();
    std::expected<XmlEvent, std::string> declaration(std::string_view rest);  // "<!" and "<?" markup
    std::expected<XmlEvent, std::string> tag();
    std::expected<XmlEvent, std::string> skip_until(std::string_view close, std::string_view what);
    std::expected<XmlEvent, std::string> doctype();
    // The well-formed rule's verdict on the end of the input, and on text outside every element.
    std::expected<XmlEvent, std::string> document_end() const;
    bool outside_text_allowed(std::string_view text, std::size_t at) const;

    std::string_view doc_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
    bool well_formed_ = false;
    bool root_closed_ = false;  // a top-level element has ended
};

// The text with the five predefined entities and numeric character references replaced, or the
// description of the first reference that cannot be.
std::expected<std::string, std::string> decode_xml_text(std::string_view raw);
// The same text appended to `out` (which may then hold part of it when a reference cannot be replaced).
std::expected<void, std::string> decode_xml_text_into(std::string_view raw, std::string& out);

// The attributes of a tag's raw attribute text, names as written and values decoded, in order. An
// attribute that cannot be read (no '=' or quotes, a bad reference) or repeats an earlier name is left out.
std::vector<std::pair<std::string, std::string>> xml_attributes(std::string_view raw);
// The same attributes handed to `visit` one by one, without a list.
void for_each_xml_attribute(std::string_view raw,
                            absl::FunctionRef<void(std::string_view name, std::string&& value)> visit);

// The value of the first readable attribute of that name, or nothing.
std::optional<std::string> xml_attribute(std::string_view raw, std::string_view name);

}  // namespace pelmanor
