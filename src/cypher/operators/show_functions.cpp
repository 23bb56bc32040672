/*
 * Lists a hand-kept table of function names as rows. The table is grouped by category, so it is
 * first flattened into name and category pairs, then sorted across categories, and each pair
 * becomes a row whose description and signature are made from the name alone.
 */
#include "cypher/operators/show_functions.h"

#include <fmt/format.h>

#include <algorithm>

namespace pelmanor {

namespace {

// Owns no text: the views point at literals, and copying an initializer_list does not copy its
// elements.
struct CategoryNames {
    std::string_view category;
    std::initializer_list<std::string_view> names;
};

// The category text is shown as it stands, and "Aggregating" is also compared in `build` to set
// the last column, so renaming that category here alone would turn the flag false for its
// functions.
const CategoryNames kFunctionCatalogue[] = {
    {"Numeric", {"abs", "ceil", "ceiling", "floor", "round", "sign", "rand", "sqrt", "exp", "log", "log10", "ln", "e",
                 "pi", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "cot", "degrees", "radians", "haversin",
                 "isNaN"}},
    {"String", {"left", "right", "ltrim", "rtrim", "trim", "btrim", "replace", "split", "reverse", "substring",
                "toLower", "toUpper", "toString", "toStringOrNull", "char_length", "character_length", "normalize",
                "string.join", "string.indexOf", "string.regexReplace"}},
    {"List", {"size", "head", "tail", "last", "range", "keys", "labels", "nodes", "relationships", "reduce", "isEmpty",
              "coll.sort", "coll.distinct", "coll.flatten", "coll.indexOf", "coll.min", "coll.max", "coll.insert",
              "coll.remove", "toIntegerList", "toFloatList", "toStringList", "toBooleanList"}},
    {"Scalar", {"id", "elementId", "type", "properties", "coalesce", "nullIf", "timestamp", "randomUUID", "valueType",
                "startNode", "endNode", "toInteger", "toIntegerOrNull", "toFloat", "toFloatOrNull", "toBoolean",
                "toBooleanOrNull", "exists", "property_exists", "path_length"}},
    {"Temporal", {"date", "time", "datetime", "localtime", "localdatetime", "duration", "format", "duration.between",
                  "duration_between", "datetime.fromepoch", "datetime.fromepochmillis"}},
    {"Spatial", {"point", "point.distance", "point.withinBBox"}},
    {"Vector", {"vector", "vector_distance", "vector_norm", "vector_dimension_count", "vector.similarity.cosine",
                "vector.similarity.euclidean"}},
    {"Predicate", {"all", "any", "none", "single"}},
    {"Aggregating", {"count", "sum", "avg", "min", "max", "collect", "stDev", "stDevP", "percentileCont",
                     "percentileDisc"}},
};

// One function with its category beside it, so that sorting by name does not lose the grouping.
struct Entry {
    std::string_view name;
    std::string_view category;
};

}  // namespace

CypherResult<std::vector<Row>> ShowFunctionsOp::build(const GraphView&, const Frame& frame) {
    static constexpr std::array<std::string_view, 5> kColumns = {"name", "category", "description", "signature",
                                                                 "aggregating"};
    std::vector<Entry> entries;
    for (const CategoryNames& c : kFunctionCatalogue)
        for (std::string_view name : c.names) entries.push_back({name, c.category});
    // Compares bytes, so capitals come before small letters: "stDev" is listed before "startNode".
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::vector<Row> rows;
    for (const Entry& e : entries) {
        // Same order as kColumns. For abs the cells are "abs", "Numeric", "Numeric function
        // `abs`.", abs followed by an ellipsis in brackets, and false.
        std::vector<Value> values{Value::string(std::string(e.name)), Value::string(std::string(e.category)),
                                  Value::string(fmt::format("{} function `{}`.", e.category, e.name)),
                                  Value::string(fmt::format("{}(\u2026)", e.name)),
                                  Value::boolean(e.category == "Aggregating")};
        rows.push_back(show_row(frame, kColumns, std::move(values)));
    }
    return rows;
}

}  // namespace pelmanor
