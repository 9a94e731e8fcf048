// Which topology nodes and files a context node's mappings govern, ranked and capped.
#include "services/context/mapped_topology.hpp"

#include <gtest/gtest.h>

#include "node_db.hpp"

namespace kestrune::services::context {
namespace {

// Each test gets its own database with the seeded projects P and Q. The helpers default to project
// P and node n1, the pair that read() asks about, so a row meant to be ignored has to name another
// project.
class MappedTopologyTest : public ::testing::Test {
protected:
    node_db::NodeDb db;

    void map(const std::string& glob, const std::string& node = "n1") {
        ASSERT_TRUE(db.connection().execute(
            "INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) VALUES ('P', ?1, ?2)", glob, node));
    }
    void topology_node(const std::string& id, const std::string& name, const std::string& file,
                       const std::string& project = "P") {
        ASSERT_TRUE(db.connection().execute(
            "INSERT INTO topology_node (id, project_id, kind, name, source_file) VALUES (?1, ?2, 'module', ?3, ?4)", id,
            project, name, file));
    }
    void topology_edge(const std::string& id, const std::string& from, const std::string& to) {
        ASSERT_TRUE(db.connection().execute(
            "INSERT INTO topology_edge (id, project_id, source_id, target_id, relation, extractor) "
            "VALUES (?1, 'P', ?2, ?3, 'imports', 'test')",
            id, from, to));
    }
    void file(const std::string& path, const std::string& project = "P") {
        ASSERT_TRUE(db.connection().execute(
            "INSERT INTO fs_snapshot (project_id, relative_path, size, mtime_ms) VALUES (?1, ?2, 1, 1)", project, path));
    }
    // A failed call is reported by EXPECT and replaced by an empty result, because ASSERT cannot
    // be used in a function that returns a value. The test then goes on without dereferencing an
    // error.
    MappedTopologyNodes read(std::size_t cap = 25) {
        auto result = mapped_topology_nodes(db.connection(), "P", "n1", cap);
        EXPECT_TRUE(result) << result.error();
        return result ? *result : MappedTopologyNodes{};
    }
};

// Keeps the order of the result, so comparing the names also checks the ranking.
std::vector<std::string> names_of(const MappedTopologyNodes& mapped) {
    std::vector<std::string> names;
    for (const auto& node : mapped.nodes) names.push_back(node.name);
    return names;
}

TEST_F(MappedTopologyTest, NoMappingsReadsNothingElse) {
    topology_node("t1", "a", "src/a.rs");
    file("src/a.rs");
    // Without mappings the topology tables are not read: dropping them changes nothing.
    db.exec("DROP TABLE topology_edge; DROP TABLE topology_node;");
    // A query on a dropped table would return an error, which read() reports as a failure. The
    // file row is still stored, so its count of zero comes from the lack of mappings.
    const auto mapped = read();
    EXPECT_TRUE(mapped.nodes.empty());
    EXPECT_TRUE(mapped.files.empty());
    EXPECT_EQ(mapped.total, 0u);
    EXPECT_EQ(mapped.total_files, 0u);
    EXPECT_FALSE(mapped.capped);
}

TEST_F(MappedTopologyTest, StrictPathDialect) {
    struct Case {
        std::string glob;
        std::string path;
        bool matches;
    };
    const Case cases[] = {
        {"src/*.rs", "src\\main.rs", true},   {"src/*.rs", "src/a/b.rs", false},
        {"src/*.rs", "SRC/main.rs", false},   {"src\\*.rs", "src/main.rs", true},
        {"**/*.rs", "main.rs", true},         {"**/*.rs", "a/b/c.rs", true},
        {"a/**/b", "a/b", true},              {"a/**/b", "a/x/y/b", true},
        {"src/**", "src", false},             {"src/**", "src/x/y", true},
        {"**", "any/thing", true},            {"src/?.rs", "src/a.rs", true},
        {"src/?.rs", "src/ab.rs", false},     {"src/[!a]*.rs", "src/b.rs", true},
        {"src/[^a]*.rs", "src/a.rs", false},  {"src/*.{rs,ts}", "src/x.ts", true},
        {"src/a**.rs", "src/a/b.rs", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glob + " vs " + c.path);
        // The expected totals are 0 or 1, so rows left from the previous case would spoil the
        // count.
        db.exec("DELETE FROM file_mapping; DELETE FROM topology_node; DELETE FROM fs_snapshot;");
        map(c.glob);
        topology_node("t", "t", c.path);
        file(c.path);
        const auto mapped = read();
        EXPECT_EQ(mapped.total, c.matches ? 1u : 0u);
        EXPECT_EQ(mapped.total_files, c.matches ? 1u : 0u);
        // EXPECT does not stop the test, so the emptiness check keeps a failed match from indexing
        // an empty list. The path must come back as stored: src\main.rs keeps its backslash even
        // though it was matched as src/main.rs.
        if (c.matches && !mapped.nodes.empty()) {
            EXPECT_EQ(mapped.nodes[0].source_file, c.path);
        }
    }
}

TEST_F(MappedTopologyTest, MalformedGlobFailsTheWholeCall) {
    // In turn: an unclosed class, an unclosed brace, a closing brace without an opening one,
    // nested braces, and a range that runs backwards.
    for (const std::string bad : {"src/[a.rs", "src/{a,b.rs", "src/a,b}.rs", "{a,{b,c}}", "[z-a]"}) {
        SCOPED_TRACE(bad);
        db.exec("DELETE FROM file_mapping;");
        // The sound glob is mapped as well, to show that one bad mapping yields an error and not a
        // partial result.
        map("src/*.rs");
        map(bad);
        auto result = mapped_topology_nodes(db.connection(), "P", "n1", 25);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), AppError::Kind::Other);
        // Only the prefix naming the glob is pinned; the reason after it is left open.
        EXPECT_TRUE(result.error().to_string().starts_with("invalid glob '" + bad + "': ")) << result.error();
    }
}

TEST_F(MappedTopologyTest, RankedByDegreeThenNameAndCapped) {
    map("src/**");
    topology_node("lonely", "a-lonely", "src/z.rs");
    topology_node("hub", "hub", "src/hub.rs");
    topology_node("b", "b", "src/b.rs");
    topology_node("a", "a", "src/a.rs");
    topology_node("elsewhere", "out", "lib/out.rs");
    topology_node("foreign", "foreign", "src/f.rs", "Q");
    topology_edge("e1", "hub", "a");
    topology_edge("e2", "hub", "b");
    topology_edge("e3", "hub", "hub");  // a self edge counts twice
    topology_edge("e4", "elsewhere", "a");
    const auto mapped = read();
    // hub leads through e1, e2 and its self edge. a-lonely has no edge and comes last, although by
    // name it would stand before b. The node under lib/ misses the glob and the one of Q belongs
    // to another project, so neither is in the total of 4.
    EXPECT_EQ(names_of(mapped), (std::vector<std::string>{"hub", "a", "b", "a-lonely"}));
    EXPECT_EQ(mapped.total, 4u);
    EXPECT_FALSE(mapped.capped);

    const auto capped = read(2);
    EXPECT_EQ(names_of(capped), (std::vector<std::string>{"hub", "a"}));
    // The cap shortens the list, not the total, so a caller can tell that two nodes were left out.
    EXPECT_EQ(capped.total, 4u);
    EXPECT_TRUE(capped.capped);
}

TEST_F(MappedTopologyTest, CapsAtTheLimitAndFilesCountApart) {
    map("src/*.rs");
    for (int i = 0; i < 30; ++i) {
        // The leading zero makes text order agree with number order, so the 25 files kept from f00
        // to f29 end at f24.
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        file("src/f" + n + ".rs");
        // Exactly as many nodes as the default cap, the boundary at which nothing is cut yet.
        if (i < 25) topology_node("t" + n, "t" + n, "src/t" + n + ".rs");
    }
    file("src/other.txt");
    file("src/f99.rs", "Q");
    const auto exactly = read();
    EXPECT_EQ(exactly.total, 25u);
    EXPECT_EQ(exactly.nodes.size(), 25u);
    // Five files were cut here, yet the flag stays false: it speaks for the nodes alone, and a cut
    // file list shows in total_files.
    EXPECT_FALSE(exactly.capped);
    EXPECT_EQ(exactly.total_files, 30u);
    ASSERT_EQ(exactly.files.size(), 25u);
    EXPECT_EQ(exactly.files.front(), "src/f00.rs");
    EXPECT_EQ(exactly.files.back(), "src/f24.rs");

    // Five nodes sharing one source file count as five, which lifts the total from 25 to 30 and
    // past the cap.
    for (int i = 25; i < 30; ++i) topology_node("t" + std::to_string(i), "t" + std::to_string(i), "src/x.rs");
    const auto over = read();
    EXPECT_EQ(over.total, 30u);
    EXPECT_EQ(over.nodes.size(), 25u);
    EXPECT_TRUE(over.capped);
}

}  // namespace
}  // namespace kestrune::services::context
