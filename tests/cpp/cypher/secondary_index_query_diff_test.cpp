// Random text and spatial queries give the same rows whether the graph has the text and point indexes
// or not (both runs optimized), and the indexed runs do use the index scans.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cypher/optimizer/optimizer.h"
#include "cypher/planner/plan_dump.h"
#include "query_diff_match.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;

// One family of random data and queries. build() draws node positions from the bounds and
// point_text() draws the query literals from the same ones, so queries land among the points. x_hi
// may pass 180 for srid 4326; both functions then subtract 360.
struct Space {
    const char* name;
    std::uint32_t srid;
    double x_lo, x_hi, y_lo, y_hi;
    // Multiplied by a factor from 0.05 to 1.0 to give a query's distance limit: a scale of 60
    // yields limits from 3 to 60.
    double distance_scale;
    bool grid = false;  // whole coordinates: many equal distances, ties at the k-th nearest
};

// The antimeridian row draws x from 160 to 200, and folding turns 190 into -170, so its points lie
// on both sides of the 180 line.
const Space kSpaces[] = {
    {"cartesian", 7203, -100, 100, -100, 100, 60},
    {"cartesian 3d", 9157, -100, 100, -100, 100, 60},
    {"wgs-84", 4326, -180, 180, -90, 90, 3e6},
    {"antimeridian", 4326, 160, 200, -30, 30, 1e6},
    {"pole", 4326, -180, 180, 75, 90, 1e6},
    {"grid", 7203, -4, 4, -4, 4, 4, true},
};

// The words overlap, so one search can hit several: `al` begins `alma` and ends `mal` and `bal`.
// None holds a single quote, which random_query() relies on when it puts a word between quotes
// unescaped.
const Strings kWords = {"al", "alma", "bob", "\xc3\xa9mile", "lamb", "mal", "a", "", "ab ba", "bal"};

// Place nodes with a point (of the space's system) or none, and a name that is a word,
// a joined pair of words, a number, a list or nothing; a few unlabelled nodes hold the same data.
void build(Graph& g, const Space& space, std::mt19937_64& rng, int nodes) {
    std::uniform_real_distribution<double> ux(space.x_lo, space.x_hi);
    std::uniform_real_distribution<double> uy(space.y_lo, space.y_hi);
    for (int i = 0; i < nodes; ++i) {
        PropertyValue::Map props;
        if (rng() % 6 != 0) {
            double x = ux(rng);
            if (x > 180 && space.srid == 4326) x -= 360;
            double y = uy(rng);
            if (space.grid) {
                x = std::round(x);
                y = std::round(y);
            }
            props["loc"] = space.srid == 9157 ? PV(Point3D{x, y, ux(rng), 9157}) : PV(Point2D{x, y, space.srid});
        }
        // Two of the six outcomes fall to the default, so about a third of the nodes get a single
        // word. The number and list cases put values that are not text under the indexed property.
        switch (rng() % 6) {
            case 0: break;
            case 1: props["name"] = PV(std::int64_t(rng() % 3)); break;
            case 2: props["name"] = PV(PropertyValue::List{PV("al")}); break;
            case 3: props["name"] = PV(kWords[rng() % kWords.size()] + kWords[rng() % kWords.size()]); break;
            default: props["name"] = PV(kWords[rng() % kWords.size()]); break;
        }
        const Strings labels = rng() % 8 == 0 ? Strings{} : Strings{"Place"};
        ASSERT_TRUE(g.create_node(labels, props));
    }
}

std::string point_text(const Space& s, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> ux(s.x_lo, s.x_hi);
    std::uniform_real_distribution<double> uy(s.y_lo, s.y_hi);
    double x = ux(rng);
    if (x > 180 && s.srid == 4326) x -= 360;
    // Tested before the srid because the grid space shares 7203 with the plain cartesian one but
    // needs whole coordinates. Doubled braces print as single ones in fmt.
    if (s.grid) return fmt::format("point({{x: {}, y: {}}})", std::round(x), std::round(uy(rng)));
    if (s.srid == 9157) return fmt::format("point({{x: {}, y: {}, z: {}}})", x, uy(rng), ux(rng));
    if (s.srid == 4326) return fmt::format("point({{longitude: {}, latitude: {}}})", x, uy(rng));
    return fmt::format("point({{x: {}, y: {}}})", x, uy(rng));
}

// Four cases in seven are spatial and the rest are text. `spatial` tells the caller which index
// scan the plan must contain, so a new case has to set it to match its predicate.
std::string random_query(const Space& s, std::mt19937_64& rng, bool& spatial) {
    spatial = true;
    const std::string p = point_text(s, rng);
    std::uniform_real_distribution<double> scale(0.05, 1.0);
    switch (rng() % 7) {
        case 0:
            return fmt::format("MATCH (n:Place) WHERE point.distance(n.loc, {}) < {} RETURN id(n)", p,
                               s.distance_scale * scale(rng));
        case 1:
            // The mirrored form of case 0, with the limit on the left and the arguments swapped,
            // must lead to the point index too.
            return fmt::format("MATCH (n:Place) WHERE {} >= point.distance({}, n.loc) RETURN id(n)",
                               s.distance_scale * scale(rng), p);
        case 2:
            return fmt::format("MATCH (n:Place) WHERE point.withinBBox(n.loc, {}, {}) RETURN id(n)", p,
                               point_text(s, rng));
        case 3:
            return fmt::format("MATCH (n:Place) RETURN id(n) ORDER BY point.distance(n.loc, {}) LIMIT {}", p,
                               1 + rng() % 12);
        default: {
            spatial = false;
            const char* ops[] = {"STARTS WITH", "ENDS WITH", "CONTAINS", "="};
            const std::string word = kWords[rng() % kWords.size()];
            // build() stores the integers 0 to 2 as names, so this can match; the test demands the
            // text index scan for this comparison as well.
            if (rng() % 5 == 0) return "MATCH (n:Place) WHERE n.name = 1 RETURN id(n)";
            return fmt::format("MATCH (n:Place) WHERE n.name {} '{}' RETURN id(n), n.name", ops[rng() % 4], word);
        }
    }
}

TEST(SecondaryIndexQueryDiff, RowsAgreeWithAndWithoutTheIndexes) {
    const query_diff::PlanTransform optimize = [](Plan p, GraphView& g, const IndexCatalog& c) {
        return optimize_plan(std::move(p), g, c);
    };
    int compared = 0;
    int point_scans = 0;
    int text_scans = 0;
    for (const Space& space : kSpaces) {
        SCOPED_TRACE(space.name);
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            // One graph, indexes created for the indexed run and dropped after it: ties at the k-th
            // nearest are then cut in the same order (a label's scan order is the graph's own).
            Graph g;
            std::mt19937_64 data(seed);
            build(g, space, data, 150);
            // Queries have their own generator, so a change to the draws in random_query() leaves
            // the data of a seed as it was.
            std::mt19937_64 rng(seed * 1009);
            for (int i = 0; i < 40; ++i) {
                bool spatial = false;
                const std::string q = random_query(space, rng, spatial);
                const auto without = query_diff::run_query(q, g, optimize);
                ASSERT_TRUE(g.create_point_index("loc", "Place", "loc"));
                ASSERT_TRUE(g.create_text_index("name", "Place", "name"));
                const auto with = query_diff::run_query(q, g, optimize);
                ASSERT_TRUE(without.ok) << q << ": " << without.error;
                EXPECT_TRUE(query_diff::compare_runs(without, with)) << q;
                ++compared;
                // The indexed plan does use the scan.
                auto statement = parse_query(q);
                ASSERT_TRUE(statement);
                // Planned here, before the drops below, because the catalog is built from the
                // graph and must still contain both indexes for the scan to be chosen.
                auto plan = plan_statement(*statement, IndexCatalog::from_graph(g));
                ASSERT_TRUE(plan);
                const std::string dump = plan_dump(optimize_plan(std::move(*plan), g, IndexCatalog::from_graph(g)));
                ASSERT_TRUE(g.drop_point_index("loc"));
                ASSERT_TRUE(g.drop_text_index("name"));
                if (dump.find(spatial ? "NodePointIndexScan" : "NodeTextIndexScan") != std::string::npos) {
                    ++(spatial ? point_scans : text_scans);
                } else {
                    ADD_FAILURE() << "no index scan for " << q << "\n" << dump;
                }
            }
        }
    }
    // Six spaces, four seeds and 40 queries make 960 rounds when nothing ends the test early; the
    // floors catch a generator that has stopped producing one of the kinds.
    EXPECT_GT(compared, 150);
    EXPECT_GT(point_scans, 50);
    EXPECT_GT(text_scans, 50);
}

}  // namespace
}  // namespace pelmanor
