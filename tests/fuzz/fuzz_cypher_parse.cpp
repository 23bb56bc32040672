// libFuzzer entry point for the Cypher front end: every input, read as a whole statement, as one expression,
// as a MATCH clause and as a pattern, must end in a value or an error whose position lies inside the text,
// and a parsed tree must copy and render.
//
// Not built by default. With clang:
//   clang++ -std=c++23 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/fuzz_cypher_parse.cpp \
//       src/cypher/*.cpp src/cypher/parser/*.cpp src/core/graph/core_error.cpp src/core/util/utf8.cpp \
//       -lfmt -lutf8proc -o fuzz_cypher_parse
//   ./fuzz_cypher_parse -max_len=4096 corpus/
// Without libFuzzer (g++ too), replace -fsanitize=fuzzer,address,undefined by -fsanitize=address,undefined
// -DPELMANOR_FUZZ_MAIN to get a driver that runs the files named on the command line, for example a seed
// corpus made from the query texts of the C++ tests.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cypher/parser/parser.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void run_one(std::string_view text) {
    // The text as a whole statement. Inlined statement calls fail with Semantic errors, without position.
    auto s = pelmanor::parse_query(text);
    if (s) {
        pelmanor::Statement copy = *s;
        check(pelmanor::debug_string(copy) == pelmanor::debug_string(*s));
    } else {
        auto category = s.error().category();
        check(category == pelmanor::CypherErrorCategory::Syntax ||
              category == pelmanor::CypherErrorCategory::Semantic);
        check(s.error().position() <= text.size());
    }
    // The text as one expression.
    auto e = pelmanor::parse_expression(text);
    if (e) {
        pelmanor::Expr copy = *e;
        check(pelmanor::debug_string(copy) == pelmanor::debug_string(*e));
    } else {
        // An inlined call inside the expression answers Semantic, as in a statement.
        auto category = e.error().category();
        check(category == pelmanor::CypherErrorCategory::Syntax ||
              category == pelmanor::CypherErrorCategory::Semantic);
        check(e.error().position() <= text.size());
    }
    // The text as a MATCH clause and as a pattern.
    auto parser = pelmanor::make_parser(text);
    if (!parser) {
        check(parser.error().position() <= text.size());
        return;
    }
    pelmanor::Parser second = *parser;
    if (auto m = pelmanor::parse_match(*parser); m) {
        (void)pelmanor::debug_string(*m);
    } else {
        check(m.error().position() <= text.size());
    }
    if (auto p = pelmanor::parse_pattern_list(second); p) {
        (void)pelmanor::debug_string(*p);
    } else {
        check(p.error().position() <= text.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run_one(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

#ifdef PELMANOR_FUZZ_MAIN
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        run_one(text);
    }
    return 0;
}
#endif
