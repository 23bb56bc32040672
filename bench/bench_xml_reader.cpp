// The XML reader alone and the document-to-maps parser, over documents generated in memory (no files, no
// graph): MB/s of input.
//   - BM_XmlReaderGraphml: every event of a GraphML text as the export writes it, with the attributes of
//     each tag and the texts decoded, as the GraphML import reads it;
//   - BM_ParseXmlCatalog: parse_xml of a catalog of small elements with attributes and texts, the maps
//     freed after each run, as apoc.load.xml builds and drops them.
// The size comes from PELMANOR_BENCH_XML_MB (default 50).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "interchange/xml/xml_document.h"
#include "interchange/xml/xml_reader.h"

namespace pelmanor {
namespace {

std::size_t target_bytes() {
    if (const char* v = std::getenv("PELMANOR_BENCH_XML_MB")) return static_cast<std::size_t>(std::atoll(v)) * 1'000'000;
    return 50'000'000;
}

const std::string& graphml_text() {
    static const std::string text = [] {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
                          "<graph id=\"G\" edgedefault=\"directed\">\n";
        const std::size_t size = target_bytes();
        for (std::size_t i = 0; out.size() < size / 3; ++i)
            out += fmt::format("<node id=\"n{}\"><data key=\"labels\">:Person</data><data key=\"id\">{}</data>"
                               "<data key=\"name\">person {}</data><data key=\"score\">{}.5</data></node>\n",
                               i, i, i, i / 2);
        for (std::size_t i = 0; out.size() < size; ++i)
            out += fmt::format("<edge id=\"e{}\" source=\"n{}\" target=\"n{}\"><data key=\"label\">KNOWS</data>"
                               "<data key=\"since\">{}</data><data key=\"weight\">{}</data>"
                               "<data key=\"note\">r{} &amp; more</data></edge>\n",
                               i, i * 7919 % 100000, i * 104729 % 100000, 1990 + i % 30, i % 100 / 7.0, i);
        out += "</graph>\n</graphml>\n";
        return out;
    }();
    return text;
}

const std::string& catalog_text() {
    static const std::string text = [] {
        std::string out = "<catalog>\n";
        const std::size_t size = target_bytes();
        for (std::size_t i = 0; out.size() < size; ++i)
            out += fmt::format("<book id=\"b{}\" lang=\"en\"><title>Title {} &amp; more</title><price>{}.95</price>"
                               "<note>some words of text here</note></book>\n",
                               i, i, i % 100);
        out += "</catalog>\n";
        return out;
    }();
    return text;
}

void BM_XmlReaderGraphml(benchmark::State& st) {
    const std::string& text = graphml_text();
    std::string decoded;
    for (auto _ : st) {
        XmlReader reader(text);
        std::size_t seen = 0;
        for (;;) {
            auto event = reader.next();
            if (!event) {
                st.SkipWithError(event.error().c_str());
                return;
            }
            if (event->kind == XmlEventKind::End) break;
            if (event->kind == XmlEventKind::StartTag || event->kind == XmlEventKind::EmptyTag)
                for_each_xml_attribute(event->attributes,
                                       [&](std::string_view, std::string&& value) { seen += value.size(); });
            if (event->kind == XmlEventKind::Text) {
                decoded.clear();
                if (decode_xml_text_into(event->text, decoded)) seen += decoded.size();
            }
        }
        benchmark::DoNotOptimize(seen);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_XmlReaderGraphml)->Unit(benchmark::kMillisecond);

void BM_ParseXmlCatalog(benchmark::State& st) {
    const std::string& text = catalog_text();
    for (auto _ : st) {
        auto document = parse_xml(text, false);
        if (!document) {
            st.SkipWithError(document.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(document->as_map().size());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ParseXmlCatalog)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmanor
