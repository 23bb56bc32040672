#pragma once
// Sets of variable names and the collectors that fill them from the syntax tree. The planner, the
// optimizer, semantic analysis and the evaluation of pattern expressions use them to learn which names an
// expression, a pattern or a clause mentions. The collectors gather every name that occurs, the names an
// expression binds locally included, so the result is an upper bound of what the expression needs.

#include <absl/container/flat_hash_set.h>
#include <absl/strings/string_view.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelmanor {

struct Expr;
struct PatternPart;
struct Clause;

// An unordered set of variable names, compared byte for byte. Iteration order is unspecified.
class NameSet {
  public:
    // Adds the name; answers whether it was already present (the set is then unchanged).
    bool insert(std::string name) { return !names_.insert(std::move(name)).second; }
    bool insert(std::string_view name) { return insert(std::string(name)); }
    bool insert(const char* name) { return insert(std::string(name)); }
    bool contains(std::string_view name) const {
        return names_.contains(absl::string_view(name.data(), name.size()));
    }
    // Every name of this set is in `other` (true for an empty set).
    bool is_subset(const NameSet& other) const;
    std::size_t size() const { return names_.size(); }
    bool empty() const { return names_.empty(); }
    void clear() { names_.clear(); }
    auto begin() const { return names_.begin(); }
    auto end() const { return names_.end(); }

  private:
    absl::flat_hash_set<std::string> names_;
};

// Inserts every variable name the expression mentions: variables, the variables of list comprehensions
// (their own variable too), quantifier predicates, reduce (accumulator and variable), map projections,
// and the pattern and clause variables of pattern comprehensions and subqueries.
void collect_expr_variables(const Expr& expr, NameSet& out);

// Whether the expression mentions the variable (by collect_expr_variables).
bool expr_uses_variable(const Expr& expr, std::string_view name);

// For each part in order: its first node's variable, then per hop the relationship's and the node's
// variables and, for a quantified group, the group's start and end node variables; then the names of its
// list-variable groups. Anonymous elements give nothing; path variables are not included. Repetitions kept.
std::vector<std::string> pattern_path_variables(const std::vector<PatternPart>& parts);
// The same for one part, appended to `out`.
void append_part_path_variables(const PatternPart& part, std::vector<std::string>& out);

// MATCH / OPTIONAL MATCH: the pattern variables and the WHERE's variables; UNWIND: its expression's
// variables (not the alias); other clause kinds add nothing.
void collect_clause_variables(const Clause& clause, NameSet& out);

// The label test of the planner and the optimizer: __has_label(variable, 'label').
Expr has_label_predicate(std::string_view variable, std::string_view label);

}  // namespace pelmanor
