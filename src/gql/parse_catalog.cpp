// Catalog statements: CREATE and DROP of graphs, graph types, schemas, indexes and constraints, with
// catalog paths and graph type specifications.

#include "gql/parser.h"

namespace pelmanor::gql {

// `/a/b` gives an absolute path of two segments and `a/b` a relative one. A name has to follow
// each slash, so a trailing slash is an error.
ParseResult<CatalogPath> Parser::parse_catalog_path() {
    CatalogPath path;
    const std::uint64_t s = start();
    path.absolute = eat(TokenKind::Slash);
    do {
        if (!at_variable()) return fail_found("expected a path segment name");
        path.segments.push_back(current().text);
        advance();
    } while (eat(TokenKind::Slash));
    path.span = from(s);
    return path;
}

ParseResult<Statement> Parser::parse_drop_catalog() {
    const std::uint64_t s = start();
    advance();
    auto if_exists = [&]() -> ParseResult<bool> {
        if (!eat_keyword("if")) return false;
        GQL_CHECK(expect_keyword("exists"));
        return true;
    };
    // Constraints and indexes are dropped by a plain name and take no IF EXISTS; schemas, graphs
    // and graph types are dropped by a catalog path and do.
    if (eat_keyword("constraint")) {
        GQL_TRY(name, expect_name());
        return Statement{DropConstraint{std::move(*name), from(s)}};
    }
    if (eat_keyword("index")) {
        GQL_TRY(name, expect_name());
        return Statement{DropIndex{std::move(*name), from(s)}};
    }
    if (eat_keyword("schema")) {
        GQL_TRY(flag, if_exists());
        GQL_TRY(path, parse_catalog_path());
        return Statement{DropSchema{std::move(*path), from(s), *flag}};
    }
    if (eat_keyword("graph")) {
        const bool type = eat_keyword("type");
        GQL_TRY(flag, if_exists());
        GQL_TRY(path, parse_catalog_path());
        if (type) return Statement{DropGraphType{std::move(*path), from(s), *flag}};
        return Statement{DropGraph{std::move(*path), from(s), *flag}};
    }
    return fail_found("expected `GRAPH`, `INDEX`, or `CONSTRAINT` after `DROP`");
}

// Returns the label first and the property second, the order in which `parse_create_catalog`
// passes them on. Only the index form puts the property in parentheses, which is why the opening
// and the closing one both depend on `is_index`.
ParseResult<std::pair<std::string, std::string>> Parser::parse_index_target(bool is_index) {
    // FOR (v:Label), then ON (v.property) for an index or REQUIRE v.property for a constraint.
    GQL_CHECK(expect_keyword("for"));
    if (!eat(TokenKind::LParen)) return fail("expected `(` after `FOR`");
    GQL_CHECK(expect_name());
    if (!eat(TokenKind::Colon)) return fail("expected `:` before label");
    GQL_TRY(label, expect_name());
    if (!eat(TokenKind::RParen)) return fail("expected `)` to close FOR pattern");
    if (is_index) {
        GQL_CHECK(expect_keyword("on"));
        if (!eat(TokenKind::LParen)) return fail("expected `(` after `ON`");
    } else {
        GQL_CHECK(expect_keyword("require"));
    }
    GQL_CHECK(expect_name());
    if (!eat(TokenKind::Dot)) return fail("expected `.` before property");
    GQL_TRY(property, expect_name());
    if (is_index && !eat(TokenKind::RParen)) return fail("expected `)` to close ON pattern");
    return std::pair{std::move(*label), std::move(*property)};
}

ParseResult<Statement> Parser::parse_create_catalog() {
    const std::uint64_t s = start();
    advance();
    auto if_not_exists = [&]() -> ParseResult<bool> {
        if (!eat_keyword("if")) return false;
        GQL_CHECK(expect_keyword("not"));
        GQL_CHECK(expect_keyword("exists"));
        return true;
    };
    const bool is_constraint = peek_keyword("constraint");
    if (is_constraint || peek_keyword("index")) {
        advance();
        OptionalCompactString name;
        if (!peek_keyword("for")) {
            GQL_TRY(n, expect_name());
            name = std::move(*n);
        }
        GQL_TRY(target, parse_index_target(!is_constraint));
        if (!is_constraint) {
            return Statement{CreateIndex{std::move(target->first), std::move(target->second), std::move(name), from(s)}};
        }
        GQL_CHECK(expect_keyword("is"));
        bool not_null = false;
        if (eat_keyword("unique")) {
            not_null = false;
        } else if (eat_keyword("not")) {
            GQL_CHECK(expect_keyword("null"));
            not_null = true;
        } else {
            return fail_found("expected `UNIQUE` or `NOT NULL`");
        }
        return Statement{CreateConstraint{std::move(target->first), std::move(target->second), std::move(name),
                                          from(s), not_null}};
    }
    if (eat_keyword("schema")) {
        GQL_TRY(flag, if_not_exists());
        GQL_TRY(path, parse_catalog_path());
        return Statement{CreateSchema{std::move(*path), from(s), *flag}};
    }
    // Consumed without a test, so the caller has to make sure that a CREATE not followed by
    // CONSTRAINT, INDEX or SCHEMA has GRAPH here.
    advance();  // GRAPH
    if (eat_keyword("type")) {
        GQL_TRY(path, parse_catalog_path());
        GQL_TRY(spec, parse_graph_type_spec());
        return Statement{CreateGraphType{std::move(*path), std::move(*spec), from(s)}};
    }
    GQL_TRY(flag, if_not_exists());
    CreateGraph graph;
    graph.if_not_exists = *flag;
    // A graph may be created without a path when a type specification follows directly, as in
    // `CREATE GRAPH ANY`; the path then has no segments and an empty span at that point. After IF
    // NOT EXISTS a path is required and no type specification is read.
    if (!*flag && (peek_keyword("like") || peek_keyword("any") || at(TokenKind::LBrace))) {
        graph.path.span = Span{start(), start()};
        GQL_TRY(spec, parse_graph_type_spec());
        graph.type_spec = std::move(*spec);
    } else {
        GQL_TRY(path, parse_catalog_path());
        graph.path = std::move(*path);
        // A further name is taken as the path of a named graph type: `CREATE GRAPH g t` gives the
        // path `g` and the type `t`. With nothing there, `type_spec` stays unset.
        if (!*flag && (at_variable() || at(TokenKind::LBrace) || peek_keyword("like") || peek_keyword("any"))) {
            GQL_TRY(spec, parse_graph_type_spec());
            graph.type_spec = std::move(*spec);
        }
    }
    graph.span = from(s);
    return Statement{std::move(graph)};
}

ParseResult<GraphTypeSpec> Parser::parse_graph_type_spec() {
    const std::uint64_t s = start();
    GraphTypeSpec spec;
    if (at(TokenKind::LBrace)) {
        GQL_TRY(body, parse_graph_type_body());
        spec = std::move(*body);
    } else if (eat_keyword("like")) {
        GQL_TRY(path, parse_catalog_path());
        spec.form = GraphTypeLike{std::move(*path), from(s)};
    } else if (eat_keyword("any")) {
        spec.form = GraphTypeAny{from(s)};
    } else {
        GQL_TRY(path, parse_catalog_path());
        spec.form = GraphTypeNamed{std::move(*path), from(s)};
    }
    // The specification read so far becomes the inner part of a copy: `t AS COPY OF g` gives a
    // copy form holding the source `g` and the boxed specification of `t`. The inner span ends
    // before AS, while the outer one covers both.
    if (eat_keyword("as")) {
        GQL_CHECK(expect_keyword("copy"));
        GQL_CHECK(expect_keyword("of"));
        GQL_TRY(source, parse_catalog_path());
        GraphTypeSpec copy;
        copy.form = GraphTypeCopyOf{std::move(*source), Box<GraphTypeSpec>(std::move(spec)), from(s)};
        return copy;
    }
    return spec;
}

namespace {

// Reads the element types of a graph type body; nothing when the body is not such a list.
class ElementReader {
  public:
    // Works directly on the parser's token position, so what it reads is consumed for the parser
    // too. After a failed `read` the position is wherever the reading stopped, and the caller has
    // to reset it.
    ElementReader(const std::vector<Token>& tokens, std::size_t& pos, std::string_view source)
        : t_(tokens), pos_(pos), source_(source) {}

    // `{}` gives an empty list, which is not the same as no value. A comma before the closing
    // brace is accepted, because the loop tests for the brace first. One element that can't be
    // read gives up the whole list, and so does a token other than a comma or a closing brace
    // after an element.
    std::optional<std::vector<ElementType>> read() {
        std::vector<ElementType> elements;
        while (true) {
            if (kind() == TokenKind::RBrace) break;
            const bool paren = kind() == TokenKind::LParen;
            const bool keyword_form = is_kw("any") || is_kw("node") || is_kw("vertex") || is_kw("edge") ||
                                      is_kw("relationship");
            if (!paren && !keyword_form) break;
            auto element = paren ? read_paren_node() : read_keyword_element();
            if (!element) return std::nullopt;
            elements.push_back(std::move(*element));
            if (kind() != TokenKind::Comma) break;
            ++pos_;
        }
        if (kind() != TokenKind::RBrace) return std::nullopt;
        ++pos_;
        return elements;
    }

  private:
    const std::vector<Token>& t_;
    std::size_t& pos_;
    std::string_view source_;

    // Looking past the end gives the last token again, so the lookahead for two-word keywords
    // stays in range. There must be at least one token.
    TokenKind kind(std::size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)].kind; }
    bool is_kw(std::string_view w, std::size_t ahead = 0) const {
        return t_[std::min(pos_ + ahead, t_.size() - 1)].is_keyword(w);
    }
    std::uint64_t prev_end() const { return t_[pos_ - 1].span.end; }

    std::optional<std::string> name() {
        const Token& t = t_[pos_];
        if (t.kind == TokenKind::Ident || t.kind == TokenKind::DelimitedIdent) {
            ++pos_;
            return t.text;
        }
        if (t.kind == TokenKind::Keyword) {
            ++pos_;
            // A keyword used as a name is cut from the source text, which keeps it as it was
            // written.
            return std::string(source_.substr(t.span.start, t.span.end - t.span.start));
        }
        return std::nullopt;
    }

    // Reads the optional name and the labels only; the properties are left to `read_properties`.
    // `Person : A & B` gives the name Person and the labels {A, B}. False is returned only when a
    // label is missing after the colon or an `&`.
    bool read_labels_and_properties(ElementType& e) {
        if (kind() == TokenKind::Ident) e.name = t_[pos_++].text;
        if (kind() == TokenKind::Colon) {
            ++pos_;
            do {
                auto label = name();
                if (!label) return false;
                e.labels.push_back(std::move(*label));
            } while (kind() == TokenKind::Amp && ++pos_);
        }
        return true;
    }

    bool read_properties(ElementType& e) {
        if (kind() != TokenKind::LBrace) return true;
        ++pos_;
        if (kind() == TokenKind::RBrace) {
            ++pos_;
            return true;
        }
        while (true) {
            PropertyType p;
            const std::uint64_t s = t_[pos_].span.start;
            auto key = name();
            if (!key) return false;
            p.name = std::move(*key);
            // The colon between name and type may be left out: `age INT`, `age : INT` and `age ::
            // INT` read alike.
            if (kind() == TokenKind::Colon || kind() == TokenKind::DoubleColon) ++pos_;
            auto first = value_type();
            if (!first) return false;
            std::vector<PropertyValueType> types;
            types.push_back(std::move(*first));
            while (kind() == TokenKind::Pipe) {
                const std::size_t saved = pos_;
                ++pos_;
                auto more = value_type();
                if (!more) {
                    // The position goes back to the bar when no type follows it. The bar is
                    // neither a comma nor a brace, so the checks further down then return false.
                    pos_ = saved;
                    break;
                }
                types.push_back(std::move(*more));
            }
            // One type is stored as itself and several as a list: `INT | STRING` becomes a list of
            // two. A NOT NULL after them applies to the property as a whole.
            if (types.size() == 1) p.value_type = std::move(types.front());
            else p.value_type.kind = std::move(types);
            if (is_kw("not") && is_kw("null", 1)) {
                pos_ += 2;
                p.not_null = true;
            }
            p.span = Span{s, prev_end()};
            e.properties.push_back(std::move(p));
            // A comma must be followed by another property; unlike the element list, this one
            // fails on a comma before `}`.
            if (kind() == TokenKind::Comma) {
                ++pos_;
                continue;
            }
            if (kind() != TokenKind::RBrace) return false;
            ++pos_;
            return true;
        }
    }

    // Moves on by the words of the type it recognises, or returns no value and stays put. The
    // number of words is worked out before `take` moves the position: `local_time` counts 1 token
    // and `local time` 2. TIME and DATETIME without a prefix mean the zoned types.
    std::optional<PropertyValueType> value_type() {
        using V = SimpleValueType;
        auto take = [&](V v, std::size_t n) {
            pos_ += n;
            return PropertyValueType{v};
        };
        if (is_kw("bool") || is_kw("boolean")) return take(V::Boolean, 1);
        if (is_kw("int") || is_kw("integer")) return take(V::Integer, 1);
        if (is_kw("signed") && is_kw("integer", 1)) return take(V::Integer, 2);
        if (is_kw("float")) return take(V::Float, 1);
        if (is_kw("string") || is_kw("varchar")) return take(V::String, 1);
        if (is_kw("date")) return take(V::Date, 1);
        if (is_kw("local_time") || (is_kw("local") && is_kw("time", 1))) return take(V::LocalTime, is_kw("local") ? 2 : 1);
        if (is_kw("local_datetime") || (is_kw("local") && is_kw("datetime", 1))) {
            return take(V::LocalDatetime, is_kw("local") ? 2 : 1);
        }
        if (is_kw("zoned_time") || is_kw("time") || (is_kw("zoned") && is_kw("time", 1))) {
            return take(V::ZonedTime, is_kw("zoned") ? 2 : 1);
        }
        if (is_kw("zoned_datetime") || is_kw("datetime") || (is_kw("zoned") && is_kw("datetime", 1))) {
            return take(V::ZonedDatetime, is_kw("zoned") ? 2 : 1);
        }
        if (is_kw("duration")) return take(V::Duration, 1);
        if (is_kw("any")) return take(V::Any, 1);
        return std::nullopt;
    }

    std::optional<ElementType> read_paren_node() {
        ElementType e;
        const std::uint64_t s = t_[pos_].span.start;
        ++pos_;
        e.alternate_form = true;
        if (!read_labels_and_properties(e)) return std::nullopt;
        if (kind() != TokenKind::RParen && kind() != TokenKind::LBrace) return std::nullopt;
        if (!read_properties(e)) return std::nullopt;
        if (kind() != TokenKind::RParen) return std::nullopt;
        ++pos_;
        // A node followed by a dash or an arrow begins an edge pattern, which this reader does not
        // handle. No value is returned, so `parse_graph_type_body` skips the whole body by its
        // braces.
        const TokenKind after = kind();
        if (after == TokenKind::Minus || after == TokenKind::Lt || after == TokenKind::Arrow ||
            after == TokenKind::LeftArrow) {
            return std::nullopt;
        }
        e.span = Span{s, prev_end()};
        return e;
    }

    // The word ANY may come first and is not recorded. RELATIONSHIP gives the same edge as EDGE,
    // apart from the `alternate_form` flag.
    std::optional<ElementType> read_keyword_element() {
        ElementType e;
        const std::uint64_t s = t_[pos_].span.start;
        if (is_kw("any")) ++pos_;
        if (is_kw("node") || is_kw("vertex")) {
            e.is_edge = false;
        } else if (is_kw("edge")) {
            e.is_edge = true;
        } else if (is_kw("relationship")) {
            e.is_edge = true;
            e.alternate_form = true;
        } else {
            return std::nullopt;
        }
        ++pos_;
        if (!read_labels_and_properties(e) || !read_properties(e)) return std::nullopt;
        e.span = Span{s, prev_end()};
        return e;
    }
};

}  // namespace

// Accepts a body that `ElementReader` can't read, as long as its braces match; `elements` is then
// unset, and `content_span` still marks the text between the braces.
ParseResult<GraphTypeSpec> Parser::parse_graph_type_body() {
    const std::uint64_t s = start();
    advance();
    const std::size_t after_brace = pos_;
    const std::uint64_t content_start = prev_end();
    GraphTypeBody body;
    body.elements = ElementReader(tokens_, pos_, source_).read();
    if (!body.elements) {
        // Not a list of element types: the body is skipped up to its matching brace.
        pos_ = after_brace;
        // The opening brace is already consumed, so the count begins at 1. In `{ a { b } }` it
        // goes to 2, back to 1, and reaches 0 at the last brace.
        int level = 1;
        while (true) {
            if (at(TokenKind::Eof)) return fail_eof("unterminated graph-type body — expected `}`");
            if (at(TokenKind::LBrace)) ++level;
            if (at(TokenKind::RBrace) && --level == 0) break;
            advance();
        }
        advance();
    }
    // Either way the token just consumed is the closing brace, so the content ends where that
    // begins: `{ab}` at offset 10 gives 11 to 13.
    body.content_span = Span{content_start, tokens_[pos_ - 1].span.start};
    body.span = from(s);
    return GraphTypeSpec{std::move(body)};
}

}  // namespace pelmanor::gql
