// The process-wide pipeline catalog and the pipeline procedures called directly: many threads creating,
// configuring and dropping a few names leave a consistent catalog, and a create of a name that is present
// always fails.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/ml/ml_procedures.h"
#include "algorithms/ml/pipeline_catalog.h"

namespace pelmanor {
namespace {

constexpr std::string_view kCreate = "pelmanor.ml.pipeline.nodeClassification.create";
constexpr std::string_view kAddGcn = "pelmanor.ml.pipeline.nodeClassification.addGcn";
constexpr std::string_view kSplit = "pelmanor.ml.pipeline.nodeClassification.configureSplit";
constexpr std::string_view kDrop = "pelmanor.ml.pipeline.drop";

std::string name_of(const MlRecord& r) { return r.front().second.as_string(); }

TEST(MlPipelineCatalog, BindingAndReadersFollowParameterOrder) {
    const std::array<std::string_view, 2> names = {"pipelineName", "configuration"};
    const std::vector<Value> one = {Value::string("p")};
    ValueMap bound = ml_bind_arguments(one, names);
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_TRUE(bound.find("configuration")->is_null());
    auto config = ml_argument_config_map(bound);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().text(), "missing required argument 'configuration'");
    const std::vector<Value> three = {Value::integer(1), Value::map({}), Value::string("surplus")};
    bound = ml_bind_arguments(three, names);
    EXPECT_EQ(bound.size(), 2u);
    auto text = ml_argument_string(bound, "pipelineName");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), "argument 'pipelineName' has wrong type: expected STRING, got INTEGER");
    EXPECT_FALSE(map_get_map_value(bound, "absent"));
    EXPECT_TRUE(map_get_map_value(bound, "configuration"));
}

TEST(MlPipelineCatalog, ListIsSortedByBytes) {
    ml_catalog_clear_for_tests();
    for (const char* n : {"b", "a", "ab", "A", "\xC3\xA9"}) ASSERT_TRUE(ml_catalog_create_pipeline(n));
    std::vector<std::string> got;
    for (const auto& s : ml_pipeline_list()) got.push_back(s.name);
    EXPECT_EQ(got, (std::vector<std::string>{"A", "a", "ab", "b", "\xC3\xA9"}));
    ml_catalog_clear_for_tests();
}

// Threads create, add candidates to, reconfigure and drop four names at random. Every create either
// succeeds or fails with "already exists"; a create that succeeded is matched by exactly one successful drop
// or by the pipeline still being present at the end; every pipeline left has the initial split settings plus
// at most the keys the threads wrote.
TEST(MlPipelineCatalog, ConcurrentCreateConfigureDropStaysConsistent) {
    ml_catalog_clear_for_tests();
    constexpr int kThreads = 8;
    constexpr int kOps = 3000;
    const std::array<std::string, 4> names = {"c0", "c1", "c2", "c3"};
    std::array<std::atomic<std::int64_t>, 4> created{}, dropped{}, create_failed{};
    std::atomic<int> unexpected_errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(1234u + static_cast<unsigned>(t));
            for (int i = 0; i < kOps; ++i) {
                const std::size_t k = rng() % names.size();
                const std::vector<Value> name_arg = {Value::string(names[k])};
                switch (rng() % 4) {
                    case 0: {
                        auto r = run_ml_procedure(kCreate, name_arg);
                        if (r) {
                            ++created[k];
                        } else if (r.error().kind == MlError::Kind::AlreadyExists) {
                            ++create_failed[k];
                        } else {
                            ++unexpected_errors;
                        }
                        break;
                    }
                    case 1: {
                        auto r = run_ml_procedure(kDrop, name_arg);
                        if (r) {
                            ++dropped[k];
                        } else if (r.error().kind != MlError::Kind::NotFound) {
                            ++unexpected_errors;
                        }
                        break;
                    }
                    case 2: {
                        auto r = run_ml_procedure(kAddGcn, name_arg);
                        if (!r && r.error().kind != MlError::Kind::NotFound) ++unexpected_errors;
                        break;
                    }
                    default: {
                        ValueMap m;
                        m.insert("seed", Value::integer(t));
                        const std::vector<Value> args = {Value::string(names[k]), Value::map(std::move(m))};
                        auto r = run_ml_procedure(kSplit, args);
                        if (!r && r.error().kind != MlError::Kind::NotFound) ++unexpected_errors;
                        break;
                    }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(unexpected_errors.load(), 0);

    const auto listed = ml_pipeline_list();
    for (std::size_t k = 0; k < names.size(); ++k) {
        const bool present = ml_catalog_contains(names[k]);
        // Creates and drops alternate per name: every success of one is followed by a success of the other.
        EXPECT_EQ(created[k].load(), dropped[k].load() + (present ? 1 : 0)) << names[k];
        EXPECT_GT(create_failed[k].load(), 0) << names[k];
        if (!present) continue;
        auto p = ml_catalog_get_pipeline(names[k]);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->split_config.find("validationFolds")->as_int(), 3);
        EXPECT_EQ(p->split_config.size(), p->split_config.contains("seed") ? 3u : 2u);
        for (const Value& c : p->parameter_space) EXPECT_EQ(c.as_map().find("methodName")->as_string(), "Gcn");
    }
    std::int64_t present_count = 0;
    for (const auto& n : names) present_count += ml_catalog_contains(n) ? 1 : 0;
    EXPECT_EQ(static_cast<std::int64_t>(listed.size()), present_count);

    // A create of a present name fails and leaves the pipeline as it was.
    ASSERT_TRUE(run_ml_procedure(kCreate, std::vector<Value>{Value::string("keep")}));
    ASSERT_TRUE(run_ml_procedure(kAddGcn, std::vector<Value>{Value::string("keep")}));
    auto again = run_ml_procedure(kCreate, std::vector<Value>{Value::string("keep")});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "pipeline 'keep' already exists");
    EXPECT_EQ(ml_catalog_get_pipeline("keep")->parameter_space.size(), 1u);
    auto drop = run_ml_procedure(kDrop, std::vector<Value>{Value::string("keep")});
    ASSERT_TRUE(drop);
    EXPECT_EQ(name_of(drop->front()), "keep");
    ml_catalog_clear_for_tests();
}

}  // namespace
}  // namespace pelmanor
