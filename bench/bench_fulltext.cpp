// Full-text index over 100k :Doc nodes, each a short text of eight words drawn from a 20k-word vocabulary
// with a Zipf-like skew (a few very common words, a long tail): building the index, and query throughput
// for a rare term, a common term, must/should/must-not, a phrase, a prefix and a fuzzy word. The brute
// force for comparison analyzes every node's text at query time and keeps the nodes holding the term
// (no scoring), which is what answering without the index costs at the least.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

constexpr std::uint64_t kDocs = 100'000;
constexpr std::size_t kVocabulary = 20'000;

// Pronounceable pseudo-words, distinct by construction (the rank in base 21 over consonant-vowel pairs).
std::string word_of(std::size_t rank) {
    static const char* kSyllables[] = {"ba", "ce", "di", "fo", "gu", "ha", "je", "ki", "lo", "mu", "na",
                                       "pe", "qi", "ro", "su", "ta", "ve", "wi", "xo", "yu", "za"};
    std::string w;
    do {
        w += kSyllables[rank % 21];
        rank /= 21;
    } while (rank != 0);
    return w + "n";
}

std::vector<std::string> make_docs() {
    std::mt19937_64 rng(11);
    std::vector<double> weights(kVocabulary);
    for (std::size_t i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / std::pow(static_cast<double>(i + 1), 0.9);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    std::vector<std::string> docs;
    docs.reserve(kDocs);
    for (std::uint64_t d = 0; d < kDocs; ++d) {
        std::string text;
        for (int w = 0; w < 8; ++w) {
            if (w) text += ' ';
            text += word_of(pick(rng));
        }
        docs.push_back(std::move(text));
    }
    return docs;
}

const std::vector<std::string>& doc_texts() {
    static const std::vector<std::string> docs = make_docs();
    return docs;
}

std::vector<NodeId>& doc_ids() {
    static std::vector<NodeId> ids;
    return ids;
}

Graph& shared_graph() {
    static std::unique_ptr<Graph> g = [] {
        auto graph = std::make_unique<Graph>();
        graph->reserve(kDocs, 0);
        const std::vector<std::string> labels = {"Doc"};
        for (const std::string& text : doc_texts()) {
            auto id = graph->create_node(labels, {{"body", PropertyValue(text)}});
            if (!id) std::abort();
            doc_ids().push_back(*id);
        }
        if (!graph->create_fulltext_index("docs", labels, std::vector<std::string>{"body"}, kFulltextStandard))
            std::abort();
        return graph;
    }();
    return *g;
}

void BM_FulltextBuild(benchmark::State& state) {
    Graph& g = shared_graph();
    const std::vector<std::string> labels = {"Doc"};
    const std::vector<std::string> keys = {"body"};
    for (auto _ : state) {
        if (!g.create_fulltext_index("rebuild", labels, keys, kFulltextStandard)) std::abort();
        state.PauseTiming();
        if (!g.drop_fulltext_index("rebuild")) std::abort();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDocs));
}
BENCHMARK(BM_FulltextBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// word_of(2) is among the most common words, word_of(15000) in the tail.
const std::string kCommon = word_of(2);
const std::string kOther = word_of(5);
const std::string kRare = word_of(15000);

void run_query(benchmark::State& state, const std::string& query) {
    Graph& g = shared_graph();
    std::size_t hits = 0;
    for (auto _ : state) {
        auto result = g.fulltext_search("docs", query, 10);
        hits = result->size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));  // queries per second
}

void BM_FulltextRareTerm(benchmark::State& state) { run_query(state, kRare); }
void BM_FulltextCommonTerm(benchmark::State& state) { run_query(state, kCommon); }
void BM_FulltextMustShouldNot(benchmark::State& state) {
    run_query(state, "+" + kCommon + " " + kRare + " -" + kOther);
}
void BM_FulltextPhrase(benchmark::State& state) { run_query(state, "\"" + kCommon + " " + kOther + "\""); }
void BM_FulltextPrefix(benchmark::State& state) { run_query(state, kRare.substr(0, 4) + "*"); }
void BM_FulltextFuzzy(benchmark::State& state) { run_query(state, kRare + "~1"); }
BENCHMARK(BM_FulltextRareTerm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FulltextCommonTerm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FulltextMustShouldNot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FulltextPhrase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FulltextPrefix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FulltextFuzzy)->Unit(benchmark::kMicrosecond);

// Without the index: read and analyze every node's text, keep the nodes that hold the term.
void brute_force(benchmark::State& state, const std::string& term) {
    Graph& g = shared_graph();
    const auto key = g.interner().lookup("body");
    const InternId keys[] = {*key};
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const auto& [id, rec] : g.node_map()) {
            for (const std::string& text : fulltext_node_texts(rec.properties, keys)) {
                bool found = false;
                for (const FulltextToken& t : fulltext_analyze(kFulltextStandard, text)) found |= t.text == term;
                hits += found;
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_BruteForceRareTerm(benchmark::State& state) { brute_force(state, kRare); }
void BM_BruteForceCommonTerm(benchmark::State& state) { brute_force(state, kCommon); }
BENCHMARK(BM_BruteForceRareTerm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BruteForceCommonTerm)->Unit(benchmark::kMillisecond)->Iterations(3);

// The upkeep of one node whose text is set again: taken out of the index and added back. Its cost follows
// the node's own words, however many other nodes share them (the common words sit in thousands of
// postings). Runs last, since it reshuffles the postings the queries read (their answers stay the same).
void BM_FulltextReindexNode(benchmark::State& state) {
    Graph& g = shared_graph();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t doc = (i++ * 7919) % kDocs;
        if (!g.set_node_properties(doc_ids()[doc], {{"body", PropertyValue(doc_texts()[doc])}})) std::abort();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));  // nodes per second
}
BENCHMARK(BM_FulltextReindexNode)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmanor
