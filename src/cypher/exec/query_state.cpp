/*
 * Gives each thread its own parameter map and its own list of LOAD CSV contexts, both reached
 * through accessor functions that create them on first use. A parameter is found either as a
 * pointer into the map or as a copy, and a CSV context by the position its push returned.
 */
#include "cypher/exec/query_state.h"

#include <vector>

#include "core/util/thread_locals.h"

namespace pelmanor {

namespace {

QueryParameters& thread_parameters() {
    thread_local QueryParameters parameters;
    return parameters;
}

std::vector<CsvContext>& thread_csv_contexts() {
    thread_local std::vector<CsvContext> contexts;
    return contexts;
}

// Pool threads make the statement state as they start (see add_thread_local_maker).
[[maybe_unused]] const bool g_state_made_on_every_thread = (add_thread_local_maker([] {
                                                          (void)thread_parameters();
                                                          (void)thread_csv_contexts();
                                                      }),
                                                      true);

}  // namespace

void set_query_parameters(QueryParameters parameters) { thread_parameters() = std::move(parameters); }

// Swapping with a fresh map gives back the table's storage as well, which clear() may keep for
// reuse.
void clear_query_parameters() { QueryParameters().swap(thread_parameters()); }

const QueryParameters& current_query_parameters() { return thread_parameters(); }

const Value* find_query_parameter(std::string_view name) {
    const QueryParameters& parameters = thread_parameters();
    if (parameters.empty()) return nullptr;
    // The lookup takes a view, so no std::string is built for the name.
    auto it = parameters.find(absl::string_view(name.data(), name.size()));
    return it == parameters.end() ? nullptr : &it->second;
}

std::optional<Value> lookup_parameter(std::string_view name) {
    const Value* v = find_query_parameter(name);
    if (v == nullptr) return std::nullopt;
    return *v;
}

std::uint64_t csv_context_push(CsvContext context) {
    auto& contexts = thread_csv_contexts();
    contexts.push_back(std::move(context));
    // Positions start again at 0 after csv_contexts_clear, so an index kept across it may name
    // another row source.
    return contexts.size() - 1;
}

std::optional<CsvContext> csv_context_get(std::uint64_t index) {
    const auto& contexts = thread_csv_contexts();
    if (index >= contexts.size()) return std::nullopt;
    return contexts[index];
}

void csv_contexts_clear() { std::vector<CsvContext>().swap(thread_csv_contexts()); }

}  // namespace pelmanor
