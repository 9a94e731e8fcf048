/*
 * Compares the JSON of the topology listing and summary with exact texts. Nodes, edges and runs
 * arrive as EmbeddedJson, already written out, and `to_json` must place them unquoted between the
 * members it writes itself.
 */
#include "api/records/topology_responses.hpp"

#include <gtest/gtest.h>

namespace kestrune::api::records {
namespace {

// Serves as the last run in both tests; its content need not be a full run record, since it is
// copied through as text.
constexpr const char* kRun = R"({"id":"run1","status":"ok"})";

// The run stays outside `data`, and an empty listing keeps both arrays.
TEST(TopologyResponsesTest, ListingNestsTheGraphUnderData) {
    const struct {
        TopologyListing listing;
        std::string json;
    } cases[] = {
        {{}, R"({"data":{"nodes":[],"edges":[]},"last_run":null})"},
        {{{{EmbeddedJson{R"({"id":"a"})"}, EmbeddedJson{R"({"id":"b"})"}}, {EmbeddedJson{R"({"id":"e1"})"}}},
          EmbeddedJson{kRun}},
         R"({"data":{"nodes":[{"id":"a"},{"id":"b"}],"edges":[{"id":"e1"}]},"last_run":{"id":"run1","status":"ok"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.listing), c.json);
}

// Empty counts are written as `{}` and an empty ranking as `[]`. Filled ones keep the order they
// are given in.
TEST(TopologyResponsesTest, SummaryCountsAndRanking) {
    const struct {
        TopologySummary summary;
        std::string json;
    } cases[] = {
        {{"p1", {}, {}, {}, std::nullopt},
         R"({"project_id":"p1","counts_by_kind":{},"counts_by_extractor":{},"top_nodes_by_degree":[],"last_run":null})"},
        {{"p1",
          {{"file", 3}, {"function", 12}},
          {{"ts-imports", 7}},
          {{"n9", "file", "src/app.ts", 6}, {"n2", "function", "main", 1}},
          EmbeddedJson{kRun}},
         R"({"project_id":"p1","counts_by_kind":{"file":3,"function":12},"counts_by_extractor":{"ts-imports":7},)"
         R"("top_nodes_by_degree":[{"id":"n9","kind":"file","name":"src/app.ts","degree":6},)"
         R"({"id":"n2","kind":"function","name":"main","degree":1}],"last_run":{"id":"run1","status":"ok"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.summary), c.json);
}

}  // namespace
}  // namespace kestrune::api::records
