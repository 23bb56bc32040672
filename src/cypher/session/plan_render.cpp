// Details are added only when the node has them: an absent optional, an empty name or an empty list
// leaves its key out, and a flag appears only when it is set.
#include "cypher/session/plan_render.h"

#include <string>
#include <string_view>
#include <vector>

#include "cypher/optimizer/plan_inspection.h"
#include "cypher/session/body_render.h"

namespace pelmanor {

namespace {

// Puts the separator before each name but the first: "A" and "B" with "|" give "A|B", a single
// name stands alone and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) out.append(sep);
        out.append(names[i]);
    }
    return out;
}

// Collects the details of one node. `text`, `expr`, `boolean`, `count`, `list` and `direction`
// write their key whatever the value, while `name`, `names` and `flag` leave it out when the value
// is empty or unset. Which method details() calls therefore decides whether a reader of the
// rendering can count on the key being there.
class Args {
  public:
    void text(std::string_view key, std::string value) { map_.insert(std::string(key), Value::string(std::move(value))); }
    void name(std::string_view key, const std::string& value) {
        if (!value.empty()) text(key, value);
    }
    // An absent name and an empty one look the same in the rendering: neither has a key.
    void name(std::string_view key, const std::optional<std::string>& value) {
        if (value && !value->empty()) text(key, *value);
    }
    void expr(std::string_view key, const Expr& e) { text(key, debug_string(e)); }
    void names(std::string_view key, const std::vector<std::string>& values, std::string_view sep) {
        if (!values.empty()) text(key, joined(values, sep));
    }
    // Writes true or nothing. Where false is worth showing too, as for `all` of a Union, boolean()
    // is the one to call.
    void flag(std::string_view key, bool set) {
        if (set) map_.insert(std::string(key), Value::boolean(true));
    }
    void boolean(std::string_view key, bool value) { map_.insert(std::string(key), Value::boolean(value)); }
    // Value's integer is signed, so the unsigned count is cast; it keeps its number up to 2^63 -
    // 1.
    void count(std::string_view key, std::uint64_t n) {
        map_.insert(std::string(key), Value::integer(static_cast<std::int64_t>(n)));
    }
    void list(std::string_view key, const std::vector<std::string>& values) {
        Value::List out;
        out.reserve(values.size());
        for (const auto& v : values) out.push_back(Value::string(v));
        map_.insert(std::string(key), Value::list(std::move(out)));
    }
    void direction(Direction d) { text("direction", std::string(direction_name(d))); }
    // Moves the map out, so it has to be the last call on the object.
    ValueMap take() { return std::move(map_); }

  private:
    ValueMap map_;
};

// The ", " between the texts can also occur inside one of them, so the result is for reading and
// not for splitting back into expressions.
std::string expr_list_text(const std::vector<Expr>& exprs) {
    std::vector<std::string> texts;
    texts.reserve(exprs.size());
    for (const Expr& e : exprs) texts.push_back(debug_string(e));
    return joined(texts, ", ");
}

// Both ends are written every time, the relationship name and types only when given: types KNOWS
// and LIKES show as "KNOWS|LIKES", and with no types the key is missing.
void expand_args(Args& a, const std::string& from, const std::string& to, const std::string& rel,
                 const std::vector<std::string>& types) {
    a.text("from", from);
    a.text("to", to);
    a.name("rel", rel);
    a.names("types", types, "|");
}

// Shared by the nodes that create plain, vector, point and text indexes, so these show the same
// three keys.
void index_args(Args& a, const std::string& name, const std::string& label, const std::string& property) {
    a.text("name", name);
    a.text("label", label);
    a.text("property", property);
}

// Shared by the scans and lookups that go through a property index. The label is written
// unconditionally here, while the node scans without an index property pass it to name(), which
// may drop it.
void scan_args(Args& a, const std::string& variable, const std::string& label, const std::string& property) {
    a.text("variable", variable);
    a.text("label", label);
    a.text("property", property);
}

// The variant holds one alternative at a time, so a single branch at most runs and their order
// does not matter. A node type without a branch gives an empty map, which render_plan still writes
// as "args"; a new node type needs a branch here before its details show.
ValueMap details(const Plan& plan) {
    Args a;
    const auto& n = plan.node;
    if (auto* p = std::get_if<Plan::AllNodesScan>(&n)) {
        a.text("variable", p->variable);
        a.name("label", p->label);
    } else if (auto* p = std::get_if<Plan::ScanFilterProject>(&n)) {
        a.text("variable", p->variable);
        a.name("label", p->label);
        a.text("columns", joined(projection_column_names(p->columns), ", "));
        a.flag("distinct", p->distinct);
        // Tells only that a filter exists. A Filter node, by contrast, shows its predicate's text.
        a.flag("has_filter", p->filter.has_value());
        // Tests whether a limit is present, not its size, so a limit of 0 is shown.
        if (p->limit) a.count("limit", *p->limit);
    } else if (auto* p = std::get_if<Plan::Expand>(&n)) {
        expand_args(a, p->from, p->to, p->rel, p->types);
    } else if (auto* p = std::get_if<Plan::DistinctExpand>(&n)) {
        a.text("from", p->from);
        a.text("to", p->to);
        a.count("min_hops", p->min_hops);
        a.count("max_hops", p->max_hops);
        a.direction(p->direction);
        a.names("types", p->types, "|");
        a.name("target_label", p->target_label);
        // Written as the text "true", as is target_filter below, while single_hops is a boolean.
        // Code that reads the rendering has to expect both forms.
        if (p->global_dedup) a.text("global_dedup", "true");
        a.flag("single_hops", p->single_hops);
        if (p->target_filter) a.text("target_filter", "true");
    } else if (auto* p = std::get_if<Plan::Filter>(&n)) {
        a.expr("predicate", p->predicate);
    } else if (auto* p = std::get_if<Plan::Projection>(&n)) {
        a.text("columns", joined(projection_column_names(p->columns), ", "));
        a.flag("distinct", p->distinct);
    } else if (auto* p = std::get_if<Plan::EagerAggregation>(&n)) {
        a.text("keys", joined(projection_column_names(p->keys), ", "));
        a.text("aggregations", joined(projection_column_names(p->aggregations), ", "));
    } else if (auto* p = std::get_if<Plan::Union>(&n)) {
        // Written for false as well, which is what tells a UNION from a UNION ALL.
        a.boolean("all", p->all);
    } else if (auto* p = std::get_if<Plan::Unwind>(&n)) {
        a.text("alias", p->alias);
    } else if (auto* p = std::get_if<Plan::ForEach>(&n)) {
        a.text("variable", p->variable);
        a.expr("list", p->list);
    } else if (auto* p = std::get_if<Plan::SeededRows>(&n)) {
        // Shows how many rows there are and leaves their contents out.
        a.count("rows", p->rows.size());
    } else if (auto* p = std::get_if<Plan::LoadCsv>(&n)) {
        a.text("row_alias", p->row_alias);
        a.boolean("with_headers", p->with_headers);
    } else if (auto* p = std::get_if<Plan::CreateNode>(&n)) {
        a.name("variable", p->variable);
        a.names("labels", p->labels, ":");
    } else if (auto* p = std::get_if<Plan::CreateRelationship>(&n)) {
        a.text("from", p->from);
        a.text("to", p->to);
        a.text("type", p->type);
    } else if (auto* p = std::get_if<Plan::Delete>(&n)) {
        a.flag("detach", p->detach);
    } else if (auto* p = std::get_if<Plan::HashJoin>(&n)) {
        a.text("left_keys", expr_list_text(p->left_keys));
        a.text("right_keys", expr_list_text(p->right_keys));
    } else if (auto* p = std::get_if<Plan::BindPath>(&n)) {
        a.text("variable", p->variable);
    } else if (auto* p = std::get_if<Plan::BindVarLists>(&n)) {
        std::vector<std::string> names;
        // Only the group names are shown; the members bound to each are left out.
        for (const auto& [group, members] : p->vars) names.push_back(group);
        a.text("vars", joined(names, ", "));
    } else if (auto* p = std::get_if<Plan::BindQppGroups>(&n)) {
        a.name("src", p->src);
        a.name("dst", p->dst);
    } else if (auto* p = std::get_if<Plan::BindPathEndpoints>(&n)) {
        a.text("rel", p->rel);
        a.text("from", p->from);
        a.text("to", p->to);
    } else if (auto* p = std::get_if<Plan::BindEdgeEndpoints>(&n)) {
        a.text("edge", p->edge);
        a.text("from", p->from);
        a.text("to", p->to);
        a.direction(p->direction);
        a.names("types", p->types, "|");
    } else if (auto* p = std::get_if<Plan::ProcedureCall>(&n)) {
        a.text("procedure", p->procedure);
    } else if (auto* p = std::get_if<Plan::NodeIndexScan>(&n)) {
        scan_args(a, p->variable, p->label, p->property);
        a.expr("value", p->value);
    } else if (auto* p = std::get_if<Plan::NodeIndexLookupJoin>(&n)) {
        scan_args(a, p->variable, p->label, p->property);
        a.expr("key", p->key);
    } else if (auto* p = std::get_if<Plan::NodeByIdRangeScan>(&n)) {
        a.text("variable", p->variable);
        a.name("label", p->label);
        // A missing bound is written as an infinity sign, so both keys are there for every range:
        // one with only a lower bound shows that bound's text and "+∞".
        a.text("lower", p->lower ? debug_string(*p->lower) : std::string("-\u221e"));
        a.text("upper", p->upper ? debug_string(*p->upper) : std::string("+\u221e"));
    } else if (auto* p = std::get_if<Plan::EdgeTypeScan>(&n)) {
        a.text("from", p->from);
        a.name("rel", p->rel);
        a.text("to", p->to);
        a.text("edge_types", joined(p->edge_types, "|"));
        a.direction(p->direction);
    } else if (auto* p = std::get_if<Plan::NodeByIdSeek>(&n)) {
        a.text("variable", p->variable);
        a.name("label", p->label);
        a.expr("id_expr", p->id_expr);
    } else if (auto* p = std::get_if<Plan::NodeIndexRangeScan>(&n)) {
        scan_args(a, p->variable, p->label, p->property);
        a.text("op", std::string(comparison_name(p->op)));
        a.expr("value", p->value);
        // The second comparison counts only together with its value, so `other_op` is read inside
        // this test. A range open on one side shows just `op` and `value`; one such as p > 5 AND p
        // < 9 has room for both pairs.
        if (p->other_value) {
            a.text("other_op", std::string(comparison_name(p->other_op)));
            a.expr("other_value", *p->other_value);
        }
    } else if (auto* p = std::get_if<Plan::VectorSearch>(&n)) {
        a.text("variable", p->variable);
        a.text("index", p->index);
        a.expr("limit", p->limit);
        a.flag("filtered", p->filter.has_value());
        a.name("score", p->score);
    } else if (auto* p = std::get_if<Plan::NodeTextIndexScan>(&n)) {
        scan_args(a, p->variable, p->label, p->property);
        a.text("predicate", std::string(text_predicate_name(p->predicate)));
    } else if (auto* p = std::get_if<Plan::NodePointIndexScan>(&n)) {
        scan_args(a, p->variable, p->label, p->property);
        // Only the kind of point query is shown, not the values it searches with.
        a.text("query", std::string(point_query_kind_name(p->query.kind)));
    } else if (auto* p = std::get_if<Plan::CreateIndex>(&n)) {
        index_args(a, p->name, p->label, p->property);
    } else if (auto* p = std::get_if<Plan::CreateVectorIndex>(&n)) {
        index_args(a, p->name, p->label, p->property);
        if (p->dimensions) a.count("dimensions", *p->dimensions);
        a.text("similarity", p->similarity);
        // Three states are kept apart: no key when nothing was set, otherwise true or false as
        // given.
        if (p->quantization) a.boolean("quantization", *p->quantization);
    } else if (auto* p = std::get_if<Plan::CreateFulltextIndex>(&n)) {
        a.text("name", p->name);
        // Labels and properties stay lists of strings instead of one joined text, and an empty
        // list is still written.
        a.list("labels", p->labels);
        a.list("properties", p->properties);
        a.name("analyzer", p->analyzer);
    } else if (auto* p = std::get_if<Plan::CreatePointIndex>(&n)) {
        index_args(a, p->name, p->label, p->property);
    } else if (auto* p = std::get_if<Plan::CreateTextIndex>(&n)) {
        index_args(a, p->name, p->label, p->property);
    } else if (auto* p = std::get_if<Plan::DropIndex>(&n)) {
        a.text("name", p->name);
    } else if (auto* p = std::get_if<Plan::AnalyzeGraph>(&n)) {
        a.names("labels", p->labels, ", ");
    } else if (auto* p = std::get_if<Plan::CreateConstraint>(&n)) {
        a.text("name", p->name);
        // The same field holds a label or a relationship type, and the key says which: a
        // constraint on relationships puts it under "relationshipType".
        a.text(p->on_relationship ? "relationshipType" : "label", p->label);
        // A constraint over several properties is shown under the one key "property", the first
        // property leading: a with the extras b and c gives "a, b, c".
        std::vector<std::string> props{p->property};
        props.insert(props.end(), p->extra_properties.begin(), p->extra_properties.end());
        a.text("property", joined(props, ", "));
        a.text("type", p->constraint_type);
    } else if (auto* p = std::get_if<Plan::DropConstraint>(&n)) {
        a.text("name", p->name);
    } else if (auto* p = std::get_if<Plan::CreateEdgeIndex>(&n)) {
        a.text("name", p->name);
        a.text("edgeType", p->edge_type);
        a.name("property", p->property);
    } else if (auto* p = std::get_if<Plan::DropEdgeIndex>(&n)) {
        a.text("name", p->name);
    } else if (auto* p = std::get_if<Plan::WeightedShortestPath>(&n)) {
        a.text("from", p->from);
        a.text("to", p->to);
        a.text("weight", p->weight);
    } else if (auto* p = std::get_if<Plan::ShortestPath>(&n)) {
        a.text("from", p->from);
        a.text("to", p->to);
        a.boolean("all", p->all);
    } else if (auto* p = std::get_if<Plan::CallSubquery>(&n)) {
        // An absent import list and an empty one differ in the rendering: the first has no key,
        // the second shows an empty list. For `yields` an empty list leaves the key out.
        if (p->imports) a.list("imports", *p->imports);
        if (!p->yields.empty()) a.list("yields", p->yields);
    } else if (auto* p = std::get_if<Plan::CallInTransactions>(&n)) {
        a.name("reportStatus", p->report_status);
    }
    return a.take();
}

}  // namespace

// Renders the node and then its inputs by recursion. "operatorType", "args" and "children" are
// there for every node, with an empty list for a leaf, while "subqueries" needs both a graph and
// at least one body. With a null graph no body is planned at all.
Value render_plan(const Plan& plan, GraphView* graph) {
    ValueMap out;
    out.insert("operatorType", Value::string(std::string(plan_kind_name(plan))));
    out.insert("args", Value::map(details(plan)));
    if (graph != nullptr) {
        Value::List bodies = render_subquery_bodies(plan, *graph);
        if (!bodies.empty()) out.insert("subqueries", Value::list(std::move(bodies)));
    }
    Value::List children;
    // The order of plan.children() must be kept, because with_figures pairs rendered children with
    // plan nodes by position.
    for (const Plan* child : plan.children()) children.push_back(render_plan(*child, graph));
    out.insert("children", Value::list(std::move(children)));
    return Value::map(std::move(out));
}

// Adds the figures of a run to a finished rendering by walking it in step with the plan, so
// `rendering` must have been made from this same `plan`. Only "children" is followed: bodies under
// "subqueries" stay as they were rendered.
Value with_figures(Value rendering, const Plan& plan, const ProfileScope& profile) {
    if (!rendering.is(ValueKind::Map)) return rendering;
    ValueMap out = rendering.as_map();
    // A node without figures gets neither key, but the walk still goes on to its inputs.
    if (const PlanFigures* figures = profile.figures_of(plan)) {
        // The relaxed load reads this counter alone and orders nothing else, so a count taken
        // while the operator is still running may fall short of the final one.
        out.insert("rows", Value::integer(static_cast<std::int64_t>(figures->rows.load(std::memory_order_relaxed))));
        // Nanoseconds become milliseconds with their fraction: 2,500,000 is shown as 2.5.
        out.insert("time_ms", Value::floating(static_cast<double>(profile.own_nanos(plan)) / 1e6));
    }
    const std::vector<const Plan*> inputs = plan.children();
    if (const Value* children = out.find("children"); children != nullptr && children->is(ValueKind::List)) {
        // Works on a copy, since `children` points into `out`, which the insert below changes; the
        // pointer is not used after that.
        Value::List rendered = children->as_list();
        // Stops at the shorter of the two lists, so a rendering with more children than the plan
        // has inputs keeps the rest without figures and nothing is read past the end.
        for (std::size_t i = 0; i < rendered.size() && i < inputs.size(); ++i)
            rendered[i] = with_figures(std::move(rendered[i]), *inputs[i], profile);
        out.insert("children", Value::list(std::move(rendered)));
    }
    return Value::map(std::move(out));
}

}  // namespace pelmanor
