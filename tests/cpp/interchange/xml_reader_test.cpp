// The XML reader and the document-to-maps parser over tables of snippets: attributes with both quotes,
// references, CDATA, comments, processing instructions, document type declarations (skipped, never
// expanded), malformed markup, and the lenient ends.

#include <gtest/gtest.h>

#include <string>

#include "cypher/value/value_text.h"
#include "interchange/xml/xml_document.h"
#include "interchange/xml/xml_reader.h"

namespace pelmanor {
namespace {

// The events of a document in a compact form: S(name|attrs) E(name|attrs) /name T"text" C"cdata" ~ and,
// for a malformed document, "! " and the reader's description.
std::string events(std::string_view doc, XmlDocumentRule rule = XmlDocumentRule::Lenient) {
    XmlReader reader(doc, rule);
    std::string out;
    for (;;) {
        auto e = reader.next();
        if (!e) return out + "! " + e.error();
        switch (e->kind) {
            case XmlEventKind::StartTag: out += "S(" + std::string(e->name) + "|" + std::string(e->attributes) + ") "; break;
            case XmlEventKind::EmptyTag: out += "E(" + std::string(e->name) + "|" + std::string(e->attributes) + ") "; break;
            case XmlEventKind::EndTag: out += "/" + std::string(e->name) + " "; break;
            case XmlEventKind::Text: out += "T\"" + std::string(e->text) + "\" "; break;
            case XmlEventKind::CData: out += "C\"" + std::string(e->text) + "\" "; break;
            case XmlEventKind::Skipped: out += "~ "; break;
            case XmlEventKind::End: return out + "END";
        }
    }
}

TEST(XmlReader, EventTable) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<a x=\"1\" y='2'>t</a>", "S(a| x=\"1\" y='2') T\"t\" /a END"},
        {"<a b='>'/>", "E(a| b='>') END"},
        {"<?xml version=\"1.0\"?><a/>", "~ E(a|) END"},
        {"<!-- <b> --><a><![CDATA[<x>]]></a>", "~ S(a|) C\"<x>\" /a END"},
        {"<!DOCTYPE a [<!ENTITY e \"boom\"> <!ELEMENT a ANY>]><a/>", "~ E(a|) END"},
        {"<?pi data?>x<a/>y<b/>", "~ T\"x\" E(a|) T\"y\" E(b|) END"},
        {"<p:a xmlns:p=\"u\"></p:a >", "S(p:a| xmlns:p=\"u\") /p:a END"},
        {"<a><b>", "S(a|) S(b|) END"},
        {"", "END"},
        {"<a></b>", "S(a|) ! end tag </b> at byte 3 does not match the open <a>"},
        {"</a>", "! end tag </a> at byte 0 closes no open element"},
        {"<a", "! unclosed tag at byte 0"},
        {"<a b='x", "! unclosed tag at byte 0"},
        {"<!-- open", "! unclosed comment at byte 0"},
        {"<![CDATA[x", "! unclosed CDATA section at byte 0"},
        {"<!DOCTYPE a [", "! unclosed document type declaration at byte 0"},
        {"< a/>", "! tag without a name at byte 0"},
        {"<!ELEMENT a>", "! unknown markup at byte 0"},
    };
    for (const auto& [doc, expected] : cases) EXPECT_EQ(events(doc), expected) << doc;
}

// The well-formed rule adds the document's own checks to the lenient reader's.
TEST(XmlReader, WellFormedDocumentTable) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<?xml version=\"1.0\"?>\n<a>t</a>\n<!-- end -->\n", "~ T\"\n\" S(a|) T\"t\" /a T\"\n\" ~ T\"\n\" END"},
        {"\xEF\xBB\xBF<a/>", "T\"\xEF\xBB\xBF\" E(a|) END"},
        {"<a><b>", "S(a|) S(b|) ! the document ends inside the open element <b>"},
        {"<a></a><b/>", "S(a|) /a ! a second top-level element <b> at byte 7"},
        {"<a/><b></b>", "E(a|) ! a second top-level element <b> at byte 4"},
        {"x<a/>", "! text outside the root element at byte 0"},
        {"<a/>y", "E(a|) ! text outside the root element at byte 4"},
        {" \xEF\xBB\xBF<a/>", "! text outside the root element at byte 0"},
        {"<![CDATA[c]]><a/>", "! CDATA section outside the root element at byte 0"},
        {"", "! the document has no root element"},
        {"  <!-- only -->  ", "T\"  \" ~ T\"  \" ! the document has no root element"},
        {"not xml, just words", "! text outside the root element at byte 0"},
        {"<a></b>", "S(a|) ! end tag </b> at byte 3 does not match the open <a>"},
    };
    for (const auto& [doc, expected] : cases) EXPECT_EQ(events(doc, XmlDocumentRule::WellFormed), expected) << doc;
}

TEST(XmlReader, NestingIsBounded) {
    std::string deep;
    for (std::size_t i = 0; i < kMaxXmlDepth; ++i) deep += "<a>";
    EXPECT_EQ(events(deep).substr(events(deep).size() - 3), "END");
    deep += "<a>";
    EXPECT_NE(events(deep).find("! elements nest deeper than 256"), std::string::npos);
}

TEST(XmlReader, ReferenceTable) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a &lt;&gt;&amp;&quot;&apos; b", "a <>&\"' b"},
        {"&#65;&#x42;&#x1F600;", "AB\xF0\x9F\x98\x80"},
        {"no refs", "no refs"},
        {"&e;", "! unknown entity &e;"},
        {"&nbsp;", "! unknown entity &nbsp;"},
        {"&#0;", "! invalid character reference &#0;"},
        {"&#xD800;", "! invalid character reference &#xD800;"},
        {"&#x110000;", "! invalid character reference &#x110000;"},
        {"&#12a;", "! invalid character reference &#12a;"},
        {"&#;", "! invalid character reference &#;"},
        {"a & b", "! unterminated reference at byte 2"},
    };
    for (const auto& [raw, expected] : cases) {
        auto got = decode_xml_text(raw);
        EXPECT_EQ(got ? *got : "! " + got.error(), expected) << raw;
    }
}

TEST(XmlReader, AttributeTable) {
    auto joined = [](std::string_view raw) {
        std::string out;
        for (const auto& [k, v] : xml_attributes(raw)) out += k + "=" + v + ";";
        return out;
    };
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" a=\"1\" b='2'", "a=1;b=2;"},
        {" a = \"x &amp; y\"", "a=x & y;"},
        {" a=\"it's\" b='say \"hi\"'", "a=it's;b=say \"hi\";"},
        {" a=\"1\" a=\"2\"", "a=1;"},              // a repeated name keeps the first
        {" bare c=\"3\"", "c=3;"},                 // a name without a value is passed over
        {" d=unquoted e=\"5\"", "e=5;"},
        {" f=\"&bad;\" g=\"7\"", "g=7;"},          // a value with a bad reference is left out
        {" xmlns:p=\"u\" p:h=\"8\"", "xmlns:p=u;p:h=8;"},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(joined(raw), expected) << raw;
    EXPECT_EQ(xml_attribute(" a=\"1\" b=\"2\"", "b"), std::optional<std::string>("2"));
    EXPECT_EQ(xml_attribute(" a=\"1\"", "z"), std::nullopt);
}

TEST(XmlDocument, ParseTable) {
    struct Case {
        std::string_view doc;
        bool simple;
        std::string_view expected;  // display text of the map, or the error text
    };
    const Case cases[] = {
        {"<a x=\"1\"><b>hi</b><b/></a>", false, "{_children: [{_text: \"hi\", _type: \"b\"}, {_type: \"b\"}], _type: \"a\", x: \"1\"}"},
        {"<a x=\"1\"><b>hi</b><b/></a>", true, "{_b: [{_text: \"hi\", _type: \"b\"}, {_type: \"b\"}], _type: \"a\", x: \"1\"}"},
        {"<a>hello<b/> world </a>", false, "{_children: [{_type: \"b\"}, \"world\"], _text: \"hello world\", _type: \"a\"}"},
        {"<a>hello<b/> world </a>", true, "{_b: [{_type: \"b\"}], _text: \"hello world\", _type: \"a\"}"},
        {"<a>\n  <b/>\n</a>", false, "{_children: [{_type: \"b\"}], _type: \"a\"}"},
        {"<a t=\"x &amp; y\">x &amp; y</a>", false, "{_text: \"x & y\", _type: \"a\", t: \"x & y\"}"},
        {"<a><![CDATA[data]]></a>", false, "{_type: \"a\"}"},
        {"<a/><b/>", false, "{_type: \"b\"}"},
        {"<a/><b>", false, "{_type: \"a\"}"},
        {"text<a/>more", false, "{_type: \"a\"}"},
        {"<a _type=\"t\" _text=\"u\">v</a>", false, "{_text: \"v\", _type: \"t\"}"},
        {"<p:a xmlns:p=\"u\"/>", false, "{_type: \"p:a\", xmlns:p: \"u\"}"},
        // Attributes come after the name and the children and text after the attributes: a later entry of
        // the same key replaces an earlier one.
        {"<a _children=\"c\" _b=\"d\"><b/></a>", false, "{_b: \"d\", _children: [{_type: \"b\"}], _type: \"a\"}"},
        {"<a _children=\"c\" _b=\"d\"><b/></a>", true, "{_b: [{_type: \"b\"}], _children: \"c\", _type: \"a\"}"},
        {"<r><a>1</a>x<b><c/></b>y<a/>z</r>", false,
         "{_children: [{_text: \"1\", _type: \"a\"}, \"x\", {_children: [{_type: \"c\"}], _type: \"b\"}, \"y\", "
         "{_type: \"a\"}, \"z\"], _text: \"xyz\", _type: \"r\"}"},
        {"<r><a>1</a>x<b><c/></b>y<a/>z</r>", true,
         "{_a: [{_text: \"1\", _type: \"a\"}, {_type: \"a\"}], _b: [{_c: [{_type: \"c\"}], _type: \"b\"}], "
         "_text: \"xyz\", _type: \"r\"}"},
        {"<a><b>in</b></a>tail<c x=\"1\"><d/></c>", false, "{_children: [{_type: \"d\"}], _type: \"c\", x: \"1\"}"},
        {"<a>&#65;<b/>&bad;</a>", false, "xml: unknown entity &bad;"},
        {"<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", false, "xml: unknown entity &e;"},
        {"", false, "apoc.xml.parse: empty document"},
        {"  <!-- c -->  ", false, "apoc.xml.parse: empty document"},
        {"<a><b/>hi", false, "apoc.xml.parse: empty document"},
        {"<a></b>", false, "apoc.xml.parse: XML parse error: end tag </b> at byte 3 does not match the open <a>"},
    };
    for (const Case& c : cases) {
        auto got = parse_xml(c.doc, c.simple);
        EXPECT_EQ(got ? display_value(*got) : got.error().message(), c.expected) << c.doc;
    }
}

}  // namespace
}  // namespace pelmanor
