// Statements, query bodies and their clauses. A body becomes the Cypher shape of query parts that end in
// WITH and a final part that ends in RETURN; FILTER, LET and FOR have no Cypher clause of their own and
// become WITH ... WHERE, an explicit projection and UNWIND.

#include <utility>

#include <fmt/format.h>

#include "gql/lowering/lowering.h"
#include "cypher/parser/parser.h"
#include "gql/parser.h"

namespace pelmanor::gql {

// The result is a bare std::unexpected rather than a LowerResult, so one call can be returned from
// functions with different result types, such as the clause and statement lowerings below. The
// error kind is fixed to Lowering: the query was parsed, but has no form here.
std::unexpected<ParseError> refuse(std::string message, Span span) {
    return std::unexpected(ParseError{std::move(message), span, ParseErrorKind::Lowering});
}

// The bound is inclusive: a depth equal to cy::kMaxNestingDepth still passes and one more is
// refused. The error is of kind Syntax, unlike those made by refuse().
std::optional<ParseError> LoweringDepth::check(Span at) const {
    if (cx_.depth <= cy::kMaxNestingDepth) return std::nullopt;
    return ParseError{"query is nested too deeply", at, ParseErrorKind::Syntax};
}

// Keeps each name once, in the order first seen. That order matters later, because LET projections
// and subquery import lists are written straight from names.
void Scope::add(std::string_view name) {
    if (!contains(name)) names.emplace_back(name);
}

// Skips the duplicate check that add() makes, so a name pushed twice is listed twice. WITH uses it
// to rebuild the scope with one entry per named column.
void Scope::push(std::string_view name) {
    names.emplace_back(name);
}

bool Scope::contains(std::string_view name) const {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

namespace {

void add_optional(Scope& scope, const OptionalCompactString& name) {
    if (name) scope.add(name->view());
}

// Walks the pattern left to right, so (a)-[r]->(b) adds a, r, b, and goes into quantified groups
// to any depth. It never looks at the path variable of the pattern it is given;
// collect_pattern_variables adds that for the outermost pattern alone.
void collect_chain(const PathPattern& pattern, Scope& scope) {
    add_optional(scope, pattern.start.variable);
    for (const PathElement& element : pattern.chain) {
        if (const auto* step = std::get_if<PathStep>(&element.node)) {
            add_optional(scope, step->edge.variable);
            add_optional(scope, step->node.variable);
        } else {
            collect_chain(*std::get<PathGroup>(element.node).sub, scope);
        }
    }
}

cy::Expr variable(std::string_view name) {
    return cy::Expr::variable(std::string(name));
}

// With aliased set the item reads `x AS x`, which names the column outright for a RETURN; without
// it the item is a plain `x`, enough to carry a variable through a WITH.
cy::ProjectionItem item_of(std::string_view name, bool aliased) {
    std::optional<std::string> alias;
    if (aliased) alias = std::string(name);
    return cy::ProjectionItem{variable(name), std::move(alias), std::nullopt};
}

cy::WithClause with_items(std::vector<cy::ProjectionItem> items) {
    cy::WithClause w;
    w.items = cy::Projection{cy::Projection::Kind::Explicit, std::move(items)};
    return w;
}

// The name a projection item gives its column in the scope: its alias, else the bare variable's name.
std::optional<std::string_view> item_name(const ReturnItem& item) {
    if (item.alias) return item.alias->view();
    if (const auto* v = std::get_if<Variable>(&item.expr.node)) return v->name.view();
    return std::nullopt;
}

// Every mode other than Walk and Acyclic comes out as Trail, including one added to the enum
// later.
cy::PathMode part_path_mode(PathMode mode) {
    switch (mode) {
        case PathMode::Walk: return cy::PathMode::Walk;
        case PathMode::Acyclic: return cy::PathMode::Acyclic;
        default: return cy::PathMode::Trail;
    }
}

// Defined by exclusion: a selector kind added later counts as a shortest-path search until it is
// listed here, and lower_expanded_match would then refuse it.
bool is_shortest(const PathSelector& s) {
    using K = PathSelector::Kind;
    return s.kind != K::All && s.kind != K::Any && s.kind != K::AnyN;
}

// The ANY selectors are the program's row limit, which the runner puts on RETURN; what a part carries
// of its selector is the shortest-path search it asks for.
void apply_selector(cy::PatternPart& part, const PathSelector& s) {
    using K = PathSelector::Kind;
    // A count of 0 is read as 1, so a counted selector never asks for zero paths: count 0 gives k
    // = 1, count 3 gives k = 3. Only the two counted kinds use k.
    const std::uint64_t k = s.count == 0 ? 1 : s.count;
    // Each case assigns a whole new value to shortest_path, which would overwrite a closed flag
    // set earlier. That is why the flag is set after the switch, and why All, Any and AnyN return
    // before reaching it.
    switch (s.kind) {
        case K::Shortest:
        case K::AnyShortest: part.shortest_path = {cy::ShortestPathKindTag::Single, 0}; break;
        case K::AllShortest: part.shortest_path = {cy::ShortestPathKindTag::All, 0}; break;
        case K::ShortestN: part.shortest_path = {cy::ShortestPathKindTag::Counted, k}; break;
        case K::ShortestGroups: part.shortest_path = {cy::ShortestPathKindTag::CountedGroups, k}; break;
        default: return;
    }
    // A selector keeps every start-end pair the pattern matches, a node and itself too.
    part.shortest_path.closed = true;
}

// Builds the MATCH without regard to match.optional, which match_clause() applies afterwards. The
// path mode and selector belong to the whole clause, so every comma-separated pattern gets the
// same ones. Callers must have put the pattern's variables into cx.scope first, since the
// conditions lowered here read them.
LowerResult<cy::MatchClause> lower_match(const MatchClause& match, LoweringContext& cx) {
    cy::MatchClause out;
    auto parts = lower_path_patterns(match.patterns, cx);
    if (!parts) return std::unexpected(std::move(parts.error()));
    out.pattern.parts = std::move(*parts);
    for (cy::PatternPart& part : out.pattern.parts) {
        part.path_mode = part_path_mode(match.path_mode);
        apply_selector(part, match.path_selector);
        // An acyclic path never comes back to its start, and its k shortest are simple paths.
        if (part.path_mode == cy::PathMode::Acyclic) part.shortest_path.closed = false;
    }
    // Folds the conditions into one left-leaning AND. A clause condition w with inner conditions p
    // and q becomes ((w AND p) AND q); the first condition stands alone, and with none
    // where_clause stays empty.
    auto add_condition = [&](const Expr& condition) -> LowerResult<void> {
        auto c = lower_expr(condition, cx);
        if (!c) return std::unexpected(std::move(c.error()));
        out.where_clause = out.where_clause ? cy::Expr::binary(std::move(*out.where_clause), cy::BinaryOpKind::And,
                                                                std::move(*c))
                                            : std::move(*c);
        return {};
    };
    if (match.where_clause) {
        if (auto done = add_condition(*match.where_clause); !done) return std::unexpected(std::move(done.error()));
    }
    // Conditions written inside a pattern have no place of their own in the lowered clause, so
    // they join the clause's WHERE, after it and in pattern order.
    for (const PathPattern& p : match.patterns) {
        if (!p.inner_where) continue;
        if (auto done = add_condition(*p.inner_where); !done) return std::unexpected(std::move(done.error()));
    }
    return out;
}

// Both variant alternatives are built from a cy::MatchClause, so the type can't tell them apart;
// the index does, 0 for MATCH and 1 for OPTIONAL MATCH. The numbers depend on the order of
// alternatives in cy::Clause::Node.
cy::Clause match_clause(cy::MatchClause m, bool optional) {
    if (optional) return cy::Clause{cy::Clause::Node(std::in_place_index<1>, std::move(m))};
    return cy::Clause{cy::Clause::Node(std::in_place_index<0>, std::move(m))};
}

// A MATCH whose ranged groups were expanded into several variants: the variants as the UNION ALL arms of
// a subquery that takes the visible variables in and gives back the ones the clause binds. The rest of
// the body then runs once over all arms' rows. An arm in which a group was dropped (count 0) gives its
// variables as empty lists, as a group repeated no times binds them.
LowerResult<cy::Clause> lower_expanded_match(const MatchClause& match, const std::vector<MatchClause>& variants,
                                             Scope& scope, LoweringContext& cx) {
    const Span group_span = first_expandable_group_span(match).value_or(match.span);
    // The arms below are plain MATCH clauses, so an incoming row that matches in no arm
    // disappears, where OPTIONAL MATCH would have to keep it.
    if (match.optional) {
        return refuse("a quantified group with a range of repetitions over several edges can't be expanded in "
                      "OPTIONAL MATCH \xE2\x80\x94 give the group one count, or write one OPTIONAL MATCH per count",
                      group_span);
    }
    // Each arm would run its own search and find the shortest paths for one repetition count, not
    // the shortest over the whole range. ANY and ANY n are not caught by this test and go on.
    if (is_shortest(match.path_selector)) {
        return refuse("a quantified group with a range of repetitions over several edges can't be expanded under a "
                      "shortest-path selector",
                      group_span);
    }
    // Collected from the clause as written, so it holds the variables of every group, even those
    // that some variants drop. The names put into the caller's scope at the end come from here
    // too, because the variants are the caller's temporary copies and views into them would not
    // last.
    Scope bound;
    for (const PathPattern& p : match.patterns) collect_pattern_variables(p, bound);
    // What the subquery gives back; a clause that binds nothing new gives a placeholder column, so the
    // subquery still gives one row per match.
    std::vector<std::string> fresh;
    // With a in scope and a pattern binding a, r and b, fresh is {r, b}: a comes in as an import
    // and already has its value outside.
    for (std::string_view name : bound.names)
        if (!scope.contains(name)) fresh.emplace_back(name);
    const bool placeholder = fresh.empty();
    if (placeholder) fresh.push_back(fmt::format("__qppr_{}", next_generated_number()));

    cy::RegularQuery arms;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        Scope present;
        for (const PathPattern& p : variants[i].patterns) collect_pattern_variables(p, present);
        // The arm's expressions see what is imported and what the arm binds.
        Scope visible = scope;
        for (std::string_view name : present.names) visible.add(name);
        // The arm's scope is a local of this loop pass. The old pointer is put back before the
        // error check, so that no way out leaves cx.scope pointing at a dead object.
        const Scope* outer = std::exchange(cx.scope, &visible);
        auto lowered = lower_match(variants[i], cx);
        cx.scope = outer;
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        cy::SingleQuery arm;
        std::vector<cy::ProjectionItem> returned;
        bool missing = false;
        // Every arm goes through fresh in the same order and gives each name one column, so the
        // columns of the UNION ALL line up whichever groups an arm has lost.
        for (const std::string& name : fresh) {
            if (present.contains(name)) {
                returned.push_back(item_of(name, true));
            } else if (placeholder) {
                // The generated name is bound by no pattern, so the placeholder always lands here.
                // It returns a constant 1 and leaves missing unset, as no variable was lost.
                returned.push_back(cy::ProjectionItem{cy::Expr::integer(1), name, std::nullopt});
            } else {
                missing = true;
                returned.push_back(cy::ProjectionItem{cy::Expr(cy::Expr::ListLiteral{}), name, std::nullopt});
            }
        }
        // Such an arm becomes two parts. With a in scope, r bound and x dropped: MATCH ..., then
        // WITH a, r AS r, [] AS x WHERE condition, then RETURN r AS r, x AS x. Without a condition
        // there is nothing to postpone, and the lists go directly into RETURN.
        if (missing && lowered->where_clause) {
            // The condition may read the dropped group's variables: it is tested once they are bound.
            std::vector<cy::ProjectionItem> carried;
            // A WITH drops whatever it doesn't list, and the condition may read imported variables
            // as well, so all of them are carried along.
            for (std::string_view name : scope.names) carried.push_back(item_of(name, false));
            for (cy::ProjectionItem& r : returned) {
                carried.push_back(std::move(r));
            }
            // The items were moved into the WITH, which now binds every fresh name, empty lists
            // included. RETURN therefore names them as plain variables and doesn't build the lists
            // again.
            returned.clear();
            for (const std::string& name : fresh) returned.push_back(item_of(name, true));
            cy::WithClause w = with_items(std::move(carried));
            w.where_clause = std::move(lowered->where_clause);
            // Moving the expression out leaves the optional engaged with a moved-from value.
            // Without the reset the MATCH would still carry a WHERE.
            lowered->where_clause.reset();
            std::vector<cy::Clause> clauses;
            clauses.push_back(match_clause(std::move(*lowered), false));
            arm.parts.push_back(cy::QueryPart{std::move(clauses), std::move(w)});
        } else {
            arm.final_part.clauses.push_back(match_clause(std::move(*lowered), false));
        }
        cy::ReturnClause ret;
        ret.items = cy::Projection{cy::Projection::Kind::Explicit, std::move(returned)};
        arm.final_part.return_clause = std::move(ret);
        // A RegularQuery keeps its first arm apart from the rest. The true flag makes each further
        // arm UNION ALL, so equal rows from different repetition counts are all kept.
        if (i == 0) arms.single = std::move(arm);
        else arms.unions.push_back(cy::Union{true, std::move(arm)});
    }
    // The import list names the whole outer scope, not only what the pattern uses, which matches
    // the visible scope the arms were lowered against.
    cy::CallSubqueryClause call{std::vector<std::string>(scope.names.begin(), scope.names.end()), std::move(arms),
                                std::nullopt};
    // The placeholder column stays out of the scope, so no later LET carries it on and no
    // expression is lowered with it visible.
    if (!placeholder) {
        for (std::string_view name : bound.names) scope.add(name);
    }
    return cy::Clause{std::move(call)};
}

// Items, ORDER BY, SKIP, LIMIT and WHERE are all lowered against the scope as it was before this
// WITH. The caller swaps in the new names only after this returns.
LowerResult<cy::WithClause> lower_with_clause(const WithClause& with, LoweringContext& cx) {
    cy::WithClause out;
    out.distinct = with.distinct;
    auto items = lower_projection_items(with.items, cx);
    if (!items) return std::unexpected(std::move(items.error()));
    out.items = cy::Projection{cy::Projection::Kind::Explicit, std::move(*items)};
    auto tail = lower_projection_tail(with.tail, cx);
    if (!tail) return std::unexpected(std::move(tail.error()));
    out.order_by = std::move(tail->order_by);
    out.skip = std::move(tail->skip);
    out.limit = std::move(tail->limit);
    if (with.where_clause) {
        auto where = lower_expr(*with.where_clause, cx);
        if (!where) return std::unexpected(std::move(where.error()));
        out.where_clause = std::move(*where);
    }
    return out;
}

// Used only to size vectors in run(). What actually closes a part is a call to finish_part() in
// the lower() overloads, so a wrong answer here would cost a reallocation, not a wrong query.
bool ends_part(const Clause& c) {
    return std::holds_alternative<WithClause>(c.node) || std::holds_alternative<FilterClause>(c.node) ||
           std::holds_alternative<LetClause>(c.node) || std::holds_alternative<ReturnClause>(c.node) ||
           std::holds_alternative<FinishClause>(c.node);
}

// The walk over one body's clauses.
class BodyLowering {
  public:
    BodyLowering(LoweringContext& cx, Scope scope) : cx_(cx), scope_(std::move(scope)) {}

    // Hands each clause to the lower() overload for its type. An overload either appends to
    // pending_ or, for WITH, FILTER and LET, closes a part through finish_part(); what is still
    // pending at the end becomes the final part. The result is moved out of the object, so an
    // instance serves one run.
    LowerResult<cy::SingleQuery> run(const QueryBody& body) {
        const auto& clauses = body.clauses;
        std::size_t part_count = 0;
        for (const Clause& clause : clauses) {
            // An upper bound, not the exact number. LET makes one part per binding and is counted
            // once more below, and RETURN counts though it makes none: LET with two bindings, then
            // RETURN, reserves 2 + 1 + 1 = 4 for 2 parts.
            if (const auto* let = std::get_if<LetClause>(&clause.node)) part_count += let->bindings.size();
            if (ends_part(clause)) ++part_count;
        }
        out_.parts.reserve(part_count);
        // The expressions of the body see its scope: an EXISTS { } body in them starts from it.
        const Scope* outer = std::exchange(cx_.scope, &scope_);
        // A destructor does the restoring because the loop can return early on any clause's error.
        // scope_ dies with this object, so cx_.scope must not go on pointing at it.
        struct Restore {
            LoweringContext& cx;
            const Scope* outer;
            ~Restore() { cx.scope = outer; }
        } restore{cx_, outer};
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            // The clauses up to the next WITH, FILTER, LET or the end go into one list.
            if (pending_.empty()) {
                std::size_t run = 0;
                for (std::size_t j = i; j < clauses.size() && !ends_part(clauses[j]); ++j) ++run;
                pending_.reserve(run);
            }
            bool ended = false;
            // ended is set by RETURN and FINISH alone. Clauses standing after either of them are
            // not lowered.
            auto step = std::visit([&](const auto& c) { return lower(c, ended); }, clauses[i].node);
            if (!step) return std::unexpected(std::move(step.error()));
            if (ended) break;
        }
        // A body without RETURN leaves return_clause unset; its trailing clauses, such as a
        // closing INSERT or SET, still arrive here.
        out_.final_part.clauses = std::move(pending_);
        return std::move(out_);
    }

  private:
    LoweringContext& cx_;
    // The names visible to the clause now being lowered. cx_.scope points at this member during
    // run(), so a name added by one overload is seen by the next lower_expr call with no further
    // step.
    Scope scope_;
    cy::SingleQuery out_;
    // Clauses lowered since the last WITH was written, not yet in any part.
    std::vector<cy::Clause> pending_;

    // A moved-from vector is valid but its contents are unspecified. The clear() makes it surely
    // empty, so the next part doesn't inherit clauses and run() sees that it may reserve again.
    void finish_part(cy::WithClause with) {
        out_.parts.push_back(cy::QueryPart{std::move(pending_), std::move(with)});
        pending_.clear();
    }

    // There are three ways through. A match with no expandable group is lowered as written; one
    // that expands to a single variant is lowered from that variant and may stay OPTIONAL; several
    // variants become a subquery. The middle way reads variants.front(), so expand_ranged_groups
    // must give back at least one.
    LowerResult<void> lower(const MatchClause& m, bool&) {
        if (first_expandable_group_span(m)) {
            std::vector<MatchClause> variants = expand_ranged_groups(m, cx_);
            if (variants.size() > 1) {
                auto call = lower_expanded_match(m, variants, scope_, cx_);
                if (!call) return std::unexpected(std::move(call.error()));
                pending_.push_back(std::move(*call));
                return {};
            }
            return lower_plain_match(m, variants.front());
        }
        return lower_plain_match(m, m);
    }

    // `m` as lowered, `written` as the body holds it (the scope keeps views of its names).
    LowerResult<void> lower_plain_match(const MatchClause& written, const MatchClause& m) {
        // The names go in before the lowering, because the clause's own WHERE reads the variables
        // its pattern binds.
        for (const PathPattern& p : written.patterns) collect_pattern_variables(p, scope_);
        auto lowered = lower_match(m, cx_);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        pending_.push_back(match_clause(std::move(*lowered), m.optional));
        return {};
    }

    LowerResult<void> lower(const WithClause& w, bool&) {
        auto with = lower_with_clause(w, cx_);
        if (!with) return std::unexpected(std::move(with.error()));
        finish_part(std::move(*with));
        // A WITH replaces the scope instead of extending it, and only after its own expressions
        // were lowered against the old one. `WITH a, b.v AS y, b.w` leaves a and y visible; b is
        // gone, and b.w has neither alias nor variable name, so it adds nothing.
        scope_.names.clear();
        for (const ReturnItem& item : w.items)
            if (auto name = item_name(item)) scope_.push(*name);
        return {};
    }

    LowerResult<void> lower(const UnwindClause& u, bool&) {
        // The list is lowered before the alias enters the scope, so the expression sees only
        // earlier names.
        auto e = lower_expr(*u.expr, cx_);
        if (!e) return std::unexpected(std::move(e.error()));
        pending_.push_back(cy::Clause{cy::UnwindClause{std::move(*e), u.alias.str()}});
        scope_.add(u.alias.view());
        return {};
    }

    LowerResult<void> lower(const ForClause& f, bool&) {
        auto e = lower_expr(*f.list, cx_);
        if (!e) return std::unexpected(std::move(e.error()));
        // `FOR x IN list` and `UNWIND list AS x` meet in the same clause, and like UNWIND the
        // variable becomes visible only after the list was lowered.
        pending_.push_back(cy::Clause{cy::UnwindClause{std::move(*e), f.variable.str()}});
        scope_.add(f.variable.view());
        return {};
    }

    LowerResult<void> lower(const FilterClause& f, bool&) {
        auto e = lower_expr(*f.predicate, cx_);
        if (!e) return std::unexpected(std::move(e.error()));
        // No explicit items are set and scope_ is left alone: unlike WITH, a FILTER hides no
        // variable from the clauses after it.
        cy::WithClause w;
        w.where_clause = std::move(*e);
        finish_part(std::move(w));
        return {};
    }

    LowerResult<void> lower(const LetClause& let, bool&) {
        // Each binding gets its own WITH, so that a later one can read an earlier one. With a in
        // scope, `LET x = a.v, y = x + 1` becomes WITH a, a.v AS x and then WITH a, x, x + 1 AS y.
        // A single WITH could not refer to x while still defining it.
        for (const auto& [name, value] : let.bindings) {
            auto e = lower_expr(value, cx_);
            if (!e) return std::unexpected(std::move(e.error()));
            std::vector<cy::ProjectionItem> items;
            items.reserve(scope_.names.size() + 1);
            // Every visible name has to be listed again, or the WITH would drop it for the rest of
            // the body.
            for (std::string_view n : scope_.names) items.push_back(item_of(n, false));
            items.push_back(cy::ProjectionItem{std::move(*e), name.str(), std::nullopt});
            finish_part(with_items(std::move(items)));
            scope_.add(name.view());
        }
        return {};
    }

    LowerResult<void> lower(const InsertClause& insert, bool&) {
        // Unlike MATCH, the patterns are lowered first and their variables added afterwards, so
        // property expressions here are lowered with only the earlier names in scope.
        auto parts = lower_path_patterns(insert.patterns, cx_);
        if (!parts) return std::unexpected(std::move(parts.error()));
        pending_.push_back(cy::Clause{cy::CreateClause{cy::Pattern{std::move(*parts)}}});
        // What INSERT binds stays visible: a later LET projects it like any other variable.
        for (const PathPattern& p : insert.patterns) collect_pattern_variables(p, scope_);
        return {};
    }

    LowerResult<void> lower(const SetClause& set, bool&) {
        cy::SetClause out;
        out.items.reserve(set.items.size());
        // The items stay in written order within one SET clause. If one fails, the whole body's
        // lowering fails and the clause is never appended.
        for (const SetItem& item : set.items) {
            auto lowered = lower_set_item(item, cx_);
            if (!lowered) return std::unexpected(std::move(lowered.error()));
            out.items.push_back(std::move(*lowered));
        }
        pending_.push_back(cy::Clause{std::move(out)});
        return {};
    }

    LowerResult<void> lower(const RemoveClause& remove, bool&) {
        auto items = lower_remove_items(remove.items);
        if (!items) return std::unexpected(std::move(items.error()));
        pending_.push_back(cy::Clause{cy::RemoveClause{std::move(*items)}});
        return {};
    }

    LowerResult<void> lower(const DeleteClause& del, bool&) {
        auto targets = lower_expr_list(del.targets, cx_);
        if (!targets) return std::unexpected(std::move(targets.error()));
        pending_.push_back(cy::Clause{cy::DeleteClause{std::move(*targets), del.detach}});
        return {};
    }

    // Stops the walk as RETURN does but sets no return_clause, so the final part holds only its
    // clauses.
    LowerResult<void> lower(const FinishClause&, bool& ended) {
        ended = true;
        return {};
    }

    LowerResult<void> lower(const Box<CallClause>& call, bool&) {
        // An alias takes the place of the field name, so `YIELD node AS n` makes n visible and not
        // node. The names are added before the call is lowered, so whatever lower_call_clause
        // reads from the scope already includes them.
        for (const YieldItem& y : call->yields) scope_.add(y.alias ? *y.alias : y.field);
        auto lowered = lower_call_clause(*call, cx_);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        pending_.push_back(cy::Clause{std::move(*lowered)});
        return {};
    }

    LowerResult<void> lower(const CallSubqueryClause& call, bool&) {
        // The body sees what it imports, everything visible when it names no import list, and sees it
        // alike in every clause: a LET carries those variables on, and a MATCH that names one continues
        // from its value instead of binding it anew. So the subquery names all it imports.
        Scope inner;
        // An import list that is present but empty leaves inner empty, so the body sees nothing
        // from outside. Only a missing list brings in the whole scope.
        if (call.imports) {
            for (const std::string& name : *call.imports) inner.add(name);
        } else {
            inner = scope_;
        }
        // Copied out before inner is moved into the body's lowering, which changes its own scope
        // as it goes. The list must hold the names visible at the start of the body.
        std::vector<std::string> imports(inner.names.begin(), inner.names.end());
        auto body = lower_query_body(*call.body, cx_, std::move(inner));
        if (!body) return std::unexpected(std::move(body.error()));
        // Only the columns of the body's RETURN reach the outer scope, under alias or variable
        // name; what the body bound inside stays there. A body without RETURN adds nothing, and a
        // returned import is not listed twice, since add() skips known names.
        for (const Clause& c : call.body->clauses) {
            if (const auto* ret = std::get_if<ReturnClause>(&c.node)) {
                for (const ReturnItem& item : ret->items)
                    if (auto name = item_name(item)) scope_.add(*name);
            }
        }
        cy::RegularQuery query{std::move(*body), {}};
        pending_.push_back(cy::Clause{cy::CallSubqueryClause{std::move(imports), std::move(query), std::nullopt}});
        return {};
    }

    // The lowered RETURN goes directly into the final part and not into pending_, which run()
    // moves in beside it once the walk has stopped.
    LowerResult<void> lower(const ReturnClause& ret, bool& ended) {
        auto lowered = lower_return_body(ret, cx_);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        out_.final_part.return_clause = std::move(*lowered);
        ended = true;
        return {};
    }
};

// No scope is handed to the arms, so each starts from the same default and sees none of the names
// bound in another. The all flag is copied arm by arm, so UNION and UNION ALL may be mixed in one
// query.
LowerResult<cy::Statement> lower_query(const UnionQuery& query, LoweringContext& cx) {
    auto first = lower_query_body(query.first, cx);
    if (!first) return std::unexpected(std::move(first.error()));
    cy::RegularQuery out{std::move(*first), {}};
    out.unions.reserve(query.unions.size());
    for (const UnionArm& arm : query.unions) {
        auto body = lower_query_body(arm.body, cx);
        if (!body) return std::unexpected(std::move(body.error()));
        out.unions.push_back(cy::Union{arm.all, std::move(*body)});
    }
    return cy::Statement{cy::QueryMode::Run, cy::Statement::Query{std::move(out)}};
}

}  // namespace

// Adds the path variable first, then nodes and edges from left to right: p = (a)-[r]->(b) gives p,
// a, r, b. Names already in the scope keep their place.
void collect_pattern_variables(const PathPattern& pattern, Scope& scope) {
    if (pattern.variable) scope.add(pattern.variable->view());
    collect_chain(pattern, scope);
}

// The depth object is a named local so that it lives until run() has returned, nested bodies
// included. The check comes before any clause is lowered, and each body gets a BodyLowering of its
// own, so parts and pending clauses of nested bodies never mix.
LowerResult<cy::SingleQuery> lower_query_body(const QueryBody& body, LoweringContext& cx, Scope scope) {
    LoweringDepth depth(cx);
    if (auto deep = depth.check(body.span)) return std::unexpected(std::move(*deep));
    return BodyLowering(cx, std::move(scope)).run(body);
}

LowerResult<cy::Statement> lower_gql_statement(const Statement& statement, LoweringContext& cx) {
    constexpr std::string_view kCatalog =
        "graph catalog statements (CREATE/DROP GRAPH, GRAPH TYPE, SCHEMA, USE) are not yet wired through to the "
        "executor";
    // Index and constraint statements have no query body; they are wrapped as they are, in the
    // same Run mode that lower_query uses.
    auto plain = [](cy::Statement::Node node) { return cy::Statement{cy::QueryMode::Run, std::move(node)}; };
    return std::visit(
        [&](const auto& s) -> LowerResult<cy::Statement> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, UnionQuery>) {
                return lower_query(s, cx);
            } else if constexpr (std::is_same_v<T, CreateIndex>) {
                // An index without a name gets one built from what it covers: label Person and
                // property age give idx_Person_age. The same input always gives the same name.
                std::string name = s.name ? s.name->str() : fmt::format("idx_{}_{}", s.label.view(), s.property.view());
                return plain(cy::Statement::CreateIndex{std::move(name), s.label.str(), s.property.str(), {}, false});
            } else if constexpr (std::is_same_v<T, DropIndex>) {
                return plain(cy::Statement::DropIndex{s.name.str(), false});
            } else if constexpr (std::is_same_v<T, CreateConstraint>) {
                std::string name =
                    s.name ? s.name->str() : fmt::format("cons_{}_{}", s.label.view(), s.property.view());
                // The constraint kind travels as text, and whatever is not marked not_null becomes
                // UNIQUE.
                return plain(cy::Statement::CreateConstraint{std::move(name), s.label.str(), s.property.str(), {},
                                                             s.not_null ? "NOT NULL" : "UNIQUE", false, false});
            } else if constexpr (std::is_same_v<T, DropConstraint>) {
                return plain(cy::Statement::DropConstraint{s.name.str(), false});
            } else if constexpr (std::is_same_v<T, TransactionBlock>) {
                return refuse("explicit transaction blocks (START TRANSACTION \xE2\x80\xA6 COMMIT) are not yet wired "
                              "through to the executor \xE2\x80\x94 the harness dispatches them directly",
                              s.span);
            } else if constexpr (std::is_same_v<T, Conditional>) {
                return refuse("ISO \xC2\xA7"
                              "15.4 `WHEN cond THEN stmt [ELSE stmt]` conditional statements aren't wired through the "
                              "lowering bridge \xE2\x80\x94 run the chosen branch as its own program.",
                              s.span);
            } else {
                // Catches every alternative not named above, so a statement type added to the
                // variant later compiles without a branch and is refused with the catalog message.
                return refuse(std::string(kCatalog), s.span);
            }
        },
        statement.node);
}

}  // namespace pelmanor::gql
