// The JSON forms of topology nodes, edges and runs: compact, every member present in field order,
// absent optionals as null, and the stored JSON texts carried as strings rather than values.
#include "api/records/topology_records.hpp"

#include <gtest/gtest.h>

#include "api/records/topology_responses.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

using db::queries::TopologyEdge;
using db::queries::TopologyNode;
using db::queries::TopologyRun;

// The whole text is compared, so a renamed, moved or dropped member fails the test, as does any
// added space.
TEST(TopologyRecordForms, NodeWritesAbsentPartsAsNullAndAttributesAsAString) {
    // The three nullopt values are the qualifier, the source file and the source line. The
    // attributes are themselves JSON text, so their inner quotes must come out escaped; written as
    // a nested object they would change type for the reader.
    const TopologyNode bare{"n1", "p1", "ts_module", "./styles.css", std::nullopt, std::nullopt, std::nullopt,
                            "{\"unresolved\":true}", "2026-01-01T00:00:00.000Z", "2026-01-02T00:00:00.000Z"};
    EXPECT_EQ(embed_topology_nodes({bare})[0].text,
              R"({"id":"n1","project_id":"p1","kind":"ts_module","name":"./styles.css","qualifier":null,)"
              R"("source_file":null,"source_line":null,"attrs_json":"{\"unresolved\":true}",)"
              R"("created_at":"2026-01-01T00:00:00.000Z","updated_at":"2026-01-02T00:00:00.000Z"})");

    // An empty qualifier is a value of its own, not null; "{}" stays the two-character string.
    const TopologyNode full{"n2", "p1", "route", "/api/x", "", "src/a.rs", 42, "{}", "c", "u"};
    // The line number is written as a bare 42, while the attributes keep their quotes even when
    // they hold an empty object.
    EXPECT_EQ(embed_topology_nodes({full})[0].text,
              R"({"id":"n2","project_id":"p1","kind":"route","name":"/api/x","qualifier":"",)"
              R"("source_file":"src/a.rs","source_line":42,"attrs_json":"{}","created_at":"c","updated_at":"u"})");
}

// Edges and runs are built by position, so the expected texts also pin which argument lands in
// which member.
TEST(TopologyRecordForms, EdgeAndRunKeepFieldOrder) {
    // `n1` is the source and `n2` the target; different ids make a swap of the two visible.
    const TopologyEdge edge{"e1", "p1", "n1", "n2", "imports", "ts_import", "web/src/main.ts", 3, "{}", "c"};
    EXPECT_EQ(embed_topology_edges({edge})[0].text,
              R"({"id":"e1","project_id":"p1","source_id":"n1","target_id":"n2","relation":"imports",)"
              R"("extractor":"ts_import","source_file":"web/src/main.ts","source_line":3,"attrs_json":"{}","created_at":"c"})");
    const TopologyEdge bare{"e2", "p1", "n1", "n1", "calls", "ui_rest", std::nullopt, std::nullopt, "{}", "c"};
    // Only the two optional members are searched for here, as the full form of an edge is compared
    // above.
    EXPECT_NE(embed_topology_edges({bare})[0].text.find(R"("source_file":null,"source_line":null,)"), std::string::npos);

    // A run that has not finished has no end time, which must appear as null, and its zero counts
    // are written rather than left out.
    const TopologyRun open{"r1", "p1", "2026-01-01T00:00:00.000Z", std::nullopt, "manual", 0, 0, 0, 0, 0, "[]"};
    EXPECT_EQ(embed_topology_run(open).text,
              R"({"id":"r1","project_id":"p1","started_at":"2026-01-01T00:00:00.000Z","finished_at":null,)"
              R"("trigger":"manual","files_processed":0,"nodes_upserted":0,"edges_upserted":0,"nodes_deleted":0,)"
              R"("edges_deleted":0,"errors_json":"[]"})");
    // The counts follow the start, end and trigger: 3 files processed, 4 nodes and 2 edges
    // upserted, then 1 node and 1 edge deleted. The errors are a JSON array held as text, so the
    // array's own quotes get a backslash.
    const TopologyRun done{"r2", "p1", "s", "f", "watcher", 3, 4, 2, 1, 1, R"(["ts_import: panicked during extract"])"};
    EXPECT_EQ(embed_topology_run(done).text,
              R"({"id":"r2","project_id":"p1","started_at":"s","finished_at":"f","trigger":"watcher",)"
              R"("files_processed":3,"nodes_upserted":4,"edges_upserted":2,"nodes_deleted":1,"edges_deleted":1,)"
              R"("errors_json":"[\"ts_import: panicked during extract\"]"})");
}

// Embedding a list must give the same text for an element as embedding that element alone, in the
// order given, and an empty list gives an empty result.
TEST(TopologyRecordForms, ListsKeepOrderAndEmbedIntoTheListing) {
    const std::vector<TopologyNode> nodes{{"a", "p", "k", "x", {}, {}, {}, "{}", "c", "u"},
                                          {"b", "p", "k", "y", {}, {}, {}, "{}", "c", "u"}};
    const auto embedded = embed_topology_nodes(nodes);
    // Stops here on a wrong size, because the lines below index both elements.
    ASSERT_EQ(embedded.size(), 2u);
    EXPECT_EQ(embedded[0].text, embed_topology_nodes({nodes[0]})[0].text);
    EXPECT_EQ(embedded[1].text, embed_topology_nodes({nodes[1]})[0].text);
    EXPECT_TRUE(embed_topology_edges({}).empty());

    // The ready-made texts go into the listing as they are. Writing them as JSON strings would put
    // quotes and backslashes around the nodes, and the expected text below would no longer match.
    const TopologyListing listing{{embedded, {}}, std::nullopt};
    EXPECT_EQ(to_json(listing), R"({"data":{"nodes":[)" + embedded[0].text + "," + embedded[1].text +
                                    R"(],"edges":[]},"last_run":null})");
}

}  // namespace
}  // namespace kestrune::api::records
