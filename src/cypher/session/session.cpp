#include "cypher/session/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "core/graph/events.h"
#include "core/graph/read_only_view.h"
#include "core/util/memory_reserve.h"
#include "core/util/registry_journal.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/query_context.h"
#include "cypher/exec/query_state.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/plan.h"
#include "cypher/planner/statement.h"
#include "cypher/semantic/validate.h"
#include "cypher/session/plan_render.h"
#include "cypher/session/trigger_firing.h"
#include "cypher/triggers/trigger_registry.h"
#include "cypher/writes/checked_writes.h"

namespace pelmanor {

namespace {

thread_local bool firing_triggers = false;

// The map's table is not left whole by an allocation that fails inside it (its growth, or the copy of
// an entry made in place), and its destructor then frees what it does not own. So it is made at its full
// room by its constructor (a failure there leaves no map) and takes entries copied beforehand (moving
// one in allocates nothing).
QueryParameters to_query_parameters(const Bindings& bindings) {
    const std::size_t n = bindings.size();
    QueryParameters out(n + (n == 0 ? 0 : (n - 1) / 7));
    for (const auto& [name, value] : bindings) {
        std::string key(name);
        Value copy(value);
        out.insert_or_assign(std::move(key), std::move(copy));
    }
    return out;
}

// Every pattern part of every MATCH among the top-level clauses of the main query and each UNION branch.
template <typename Fn>
void for_each_match_part(const Statement& statement, Fn&& fn) {
    const auto* query = statement.as<Statement::Query>();
    if (query == nullptr) return;
    auto visit_clauses = [&](const std::vector<Clause>& clauses) {
        for (const Clause& c : clauses) {
            if (const MatchClause* m = c.match()) {
                for (const PatternPart& part : m->pattern.parts) fn(part);
            }
        }
    };
    auto visit_single = [&](const SingleQuery& q) {
        for (const QueryPart& p : q.parts) visit_clauses(p.clauses);
        visit_clauses(q.final_part.clauses);
    };
    visit_single(query->query.single);
    for (const Union& u : query->query.unions) visit_single(u.query);
}

// Parse is done; validate, plan and optimize against the view.
CypherResult<Plan> prepare(const Statement& statement, GraphView& view) {
    if (auto ok = validate_statement(statement); !ok) return cypher_fail(std::move(ok.error()));
    const IndexCatalog catalog = IndexCatalog::from_graph(view);
    auto plan = plan_statement(statement, catalog);
    if (!plan) return cypher_fail(std::move(plan.error()));
    return optimize_plan(std::move(*plan), view, catalog);
}

// Restores the path mode a statement installed, on every path out of it. A Cypher statement installs a
// mode only when it asks for one; `always` installs it also when it is the default.
class PathModeScope {
  public:
    explicit PathModeScope(std::uint8_t mode, bool always = false) {
        if (mode != 0 || always) {
            saved_ = query_path_mode();
            set_query_path_mode(mode);
        }
    }
    ~PathModeScope() {
        if (saved_) set_query_path_mode(*saved_);
    }
    PathModeScope(const PathModeScope&) = delete;
    PathModeScope& operator=(const PathModeScope&) = delete;

  private:
    std::optional<std::uint8_t> saved_;
};

QueryType explain_query_type(const Plan& plan) {
    if (plan_contains_schema_command(plan)) return QueryType::Schema;
    if (plan_contains_writes(plan)) return plan_returns_rows(plan) ? QueryType::ReadWrite : QueryType::Write;
    return QueryType::ReadOnly;
}

CypherResult<ResultSet> run_top_level(WriteTransaction& tx, std::string_view text) {
    statement_clock_reset();
    statistics_zero();
    auto statement = parse_query(text);
    if (!statement) return cypher_fail(std::move(statement.error()));
    apply_path_selector_limit(*statement);
    PathModeScope path_mode(statement_path_mode(*statement));

    auto plan = prepare(*statement, tx);
    if (!plan) return cypher_fail(std::move(plan.error()));

    switch (statement->mode) {
        case QueryMode::Run: return execute_with_triggers(*plan, tx);
        case QueryMode::Explain: {
            ResultSet rs;
            rs.plan = render_plan(*plan, &tx);
            rs.query_type = explain_query_type(*plan);
            return rs;
        }
        case QueryMode::Profile: break;
    }
    Value rendering = render_plan(*plan, &tx);
    ProfileScope profile;
    auto rs = execute_with_triggers(*plan, tx);
    if (!rs) return rs;
    rs->plan = with_figures(std::move(rendering), *plan, profile);
    return rs;
}

// The statement's atomicity: a failure takes the transaction and the counters back to the mark, and the
// process-wide registries back to what they held when it began.
CypherResult<ResultSet> atomically(WriteTransaction& tx, auto&& run) {
    RegistryJournalFrame registries;
    const QueryStatistics counters = statistics_read();
    const WriteTransaction::StatementMark mark = tx.mark_statement();
    // Writes noted by a writer outside a procedure call, and the existence constraints of everything the
    // statement wrote, are checked before the statement succeeds.
    WriteCheckScope checks(WriteCheckScope::Ends::Statement);
    CypherResult<ResultSet> result = run();
    if (result) {
        if (auto ok = checks.finish(tx); !ok) result = cypher_fail(std::move(ok.error()));
    }
    if (!result) {
        tx.rollback_to(mark);
        statistics_restore(counters);
    } else {
        registries.keep();
    }
    return result;
}

// What a statement left of its own on this thread when an exception cut it short: the scoped state
// has restored itself on the way out, this is the rest.
void recover_thread_state_after_unwind() {
    firing_triggers = false;
    set_change_capture(false);
    clear_change_before_lists();
    (void)take_change_events();
}

// A top-level statement. Running out of memory anywhere in it ends it like any other failure: the
// allocation's exception is caught here, at the one boundary where the statement's undo and the
// thread's reset can follow it (every pool task hands its exception to the thread that waits for it).
CypherResult<ResultSet> run_atomically_in_memory(WriteTransaction& tx, auto&& run) {
    rearm_memory_reserve();
    return atomically(tx, [&]() -> CypherResult<ResultSet> {
        try {
            return run();
        } catch (const std::bad_alloc&) {
        }
        recover_thread_state_after_unwind();
        return cypher_fail(CypherError::runtime(kQueryOutOfMemoryMessage));
    });
}

CypherResult<ResultSet> run_statement(WriteTransaction& tx, std::string_view text) {
    return run_atomically_in_memory(tx, [&] { return run_top_level(tx, text); });
}

}  // namespace

void apply_path_selector_limit(Statement& statement) {
    std::optional<std::uint64_t> k;
    for_each_match_part(statement, [&](const PatternPart& part) {
        if (part.path_selector_limit) k = k ? std::min(*k, *part.path_selector_limit) : *part.path_selector_limit;
    });
    if (!k) return;
    const auto limit = static_cast<std::int64_t>(
        std::min<std::uint64_t>(*k, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    auto* query = statement.as<Statement::Query>();
    auto apply = [&](SingleQuery& q) {
        auto& ret = q.final_part.return_clause;
        if (ret && !ret->limit) ret->limit = Expr::integer(limit);
    };
    apply(query->query.single);
    for (Union& u : query->query.unions) apply(u.query);
}

std::uint8_t statement_path_mode(const Statement& statement) {
    std::uint8_t mode = 0;
    for_each_match_part(statement, [&](const PatternPart& part) {
        if (part.path_mode == PathMode::Acyclic) {
            mode = 2;
        } else if (part.path_mode == PathMode::Walk && mode == 0) {
            mode = 1;
        }
    });
    return mode;
}

CypherResult<ResultSet> run_query(WriteTransaction& tx, std::string_view text) {
    auto result = run_statement(tx, text);
    // The statement's own thread state goes with it, parameters or not; the parameters it ran with
    // were the thread's and stay.
    reset_statement_thread_state();
    return result;
}

CypherResult<ResultSet> run_query_with_params(WriteTransaction& tx, std::string_view text,
                                              const Bindings& parameters) {
    set_query_parameters(to_query_parameters(parameters));
    auto result = run_statement(tx, text);
    reset_query_thread_state();
    return result;
}

namespace {

thread_local int nested_depth = 0;

// One level of nesting for the life of the object; refused beyond the limit.
class NestedDepthScope {
  public:
    NestedDepthScope() { ++nested_depth; }
    ~NestedDepthScope() { --nested_depth; }
    NestedDepthScope(const NestedDepthScope&) = delete;
    NestedDepthScope& operator=(const NestedDepthScope&) = delete;
    static CypherResult<void> check() {
        if (nested_depth > kMaxNestedStatementDepth)
            return cypher_fail(CypherError::runtime(
                fmt::format("nested statements are too deep (limit {})", kMaxNestedStatementDepth)));
        return {};
    }
};

// The caller's parameters, put back when the object goes.
class NestedParametersScope {
  public:
    explicit NestedParametersScope(const Bindings& parameters) : saved_(current_query_parameters()) {
        set_query_parameters(to_query_parameters(parameters));
    }
    ~NestedParametersScope() { set_query_parameters(std::move(saved_)); }
    NestedParametersScope(const NestedParametersScope&) = delete;
    NestedParametersScope& operator=(const NestedParametersScope&) = delete;

  private:
    QueryParameters saved_;
};

CypherResult<ResultSet> atomically_in(GraphView& view, auto&& run) {
    if (auto* tx = dynamic_cast<WriteTransaction*>(&view)) return atomically(*tx, run);
    return with_registry_frame(run);
}

}  // namespace

CypherResult<ResultSet> run_built_statement(WriteTransaction& tx, const Statement& statement,
                                            std::uint8_t path_mode, const Bindings& parameters) {
    QueryParameters saved = current_query_parameters();
    CypherResult<ResultSet> result = [&] {
        const PathModeScope mode(path_mode, true);
        statement_clock_reset();
        statistics_zero();
        set_query_parameters(to_query_parameters(parameters));
        return run_atomically_in_memory(tx, [&]() -> CypherResult<ResultSet> {
            auto plan = prepare(statement, tx);
            if (!plan) return cypher_fail(std::move(plan.error()));
            return execute_with_triggers(*plan, tx);
        });
    }();
    reset_query_thread_state();
    set_query_parameters(std::move(saved));
    return result;
}

CypherResult<ResultSet> run_nested_statement(GraphView& view, std::string_view text, Bindings parameters) {
    // Refused before the text is even parsed; the run below counts the level itself.
    if (nested_depth >= kMaxNestedStatementDepth) {
        NestedDepthScope depth;
        return cypher_fail(NestedDepthScope::check().error());
    }
    auto prepared = [&] {
        // Checking a statement may read its parameters.
        NestedParametersScope scope(parameters);
        return prepare_nested_statement(view, text);
    }();
    if (!prepared) return cypher_fail(std::move(prepared.error()));
    return prepared->run(view, std::move(parameters));
}

PreparedNestedStatement::PreparedNestedStatement(PreparedNestedStatement&&) noexcept = default;
PreparedNestedStatement& PreparedNestedStatement::operator=(PreparedNestedStatement&&) noexcept = default;
PreparedNestedStatement::~PreparedNestedStatement() = default;

CypherResult<PreparedNestedStatement> prepare_nested_statement(GraphView& view, std::string_view text) {
    auto statement = parse_query(text);
    if (!statement) return cypher_fail(std::move(statement.error()));
    return prepare_nested_statement(view, std::move(*statement));
}

CypherResult<PreparedNestedStatement> prepare_nested_statement(GraphView& view, Statement statement) {
    apply_path_selector_limit(statement);
    std::vector<std::pair<std::string, std::string>> indexes = IndexCatalog::from_graph(view).sorted_pairs();
    auto plan = prepare(statement, view);
    if (!plan) return cypher_fail(std::move(plan.error()));
    PreparedNestedStatement prepared;
    prepared.indexes_ = std::move(indexes);
    prepared.path_mode_ = statement_path_mode(statement);
    prepared.mode_ = statement.mode;
    prepared.reusable_ = !plan_contains_schema_command(*plan);
    prepared.plan_ = std::make_unique<Plan>(std::move(*plan));
    return prepared;
}

CypherResult<ResultSet> PreparedNestedStatement::run(GraphView& view, Bindings parameters) const {
    NestedDepthScope depth;
    if (auto ok = NestedDepthScope::check(); !ok) return cypher_fail(std::move(ok.error()));
    // EXPLAIN shows the plan and runs nothing, as at the top level; PROFILE runs it and shows it.
    if (mode_ == QueryMode::Explain) {
        ResultSet rs;
        rs.plan = render_plan(*plan_);
        rs.query_type = explain_query_type(*plan_);
        return rs;
    }
    NestedParametersScope scope(parameters);
    PathModeScope path_mode(path_mode_);
    if (mode_ != QueryMode::Profile) return atomically_in(view, [&] { return execute_plan(*plan_, view); });
    ProfileScope profile;
    auto result = atomically_in(view, [&] { return execute_plan(*plan_, view); });
    if (result) result->plan = with_figures(render_plan(*plan_), *plan_, profile);
    return result;
}

CypherResult<ResultSet> run_nested_read_statement(const GraphView& view, std::string_view text,
                                                  Bindings parameters, std::string_view what) {
    QueryParameters saved = current_query_parameters();
    set_query_parameters(to_query_parameters(parameters));
    ReadOnlyGraphView reader(view);
    auto result = with_registry_frame([&]() -> CypherResult<ResultSet> {
        auto statement = parse_query(text);
        if (!statement) return cypher_fail(std::move(statement.error()));
        auto plan = prepare(*statement, reader);
        if (!plan) return cypher_fail(std::move(plan.error()));
        if (plan_contains_writes(*plan) || plan_contains_schema_command(*plan))
            return cypher_fail(CypherError::semantic(fmt::format("{} must be read-only", what)));
        return execute_plan(*plan, reader);
    });
    set_query_parameters(std::move(saved));
    return result;
}

bool PreparedNestedStatement::current(const GraphView& view) const {
    return IndexCatalog::from_graph(view).sorted_pairs() == indexes_;
}

bool PreparedNestedStatement::may_write() const {
    return plan_writes_by_mode(*plan_) || plan_contains_schema_command(*plan_);
}

CypherResult<ResultSet> execute_with_triggers(const Plan& plan, WriteTransaction& tx) {
    if (firing_triggers || !trigger_registry().has_active()) return execute_plan(plan, tx);

    set_change_capture(true);
    auto result = execute_plan(plan, tx);
    set_change_capture(false);
    clear_change_before_lists();
    std::vector<ChangeEvent> events = take_change_events();
    if (!result || events.empty()) return result;

    std::vector<Trigger> active = trigger_registry().snapshot();
    std::erase_if(active, [](const Trigger& t) { return t.paused; });
    if (active.empty()) return result;

    firing_triggers = true;
    auto fired = fire_triggers(events, tx, active);
    firing_triggers = false;
    if (!fired) return cypher_fail(std::move(fired.error()));
    result->statistics = statistics_read();  // what the triggers changed counts as the statement's
    return result;
}

CypherResult<ResultSet> run_trigger_statement(GraphView& view, std::string_view text) {
    auto statement = parse_query(text);
    if (!statement) return cypher_fail(std::move(statement.error()));
    auto plan = prepare(*statement, view);
    if (!plan) return cypher_fail(std::move(plan.error()));
    return execute_plan(*plan, view);
}

}  // namespace pelmanor
