/*
 * Checks which context nodes are hidden, from the rule for one path up to a read from the
 * database. The first test puts type and path pairs to the noise rule. The second gives hand-made
 * nodes and first globs to the computation, where a node is judged by its first glob if it has one
 * and otherwise by its name. The third stores nodes and mappings in a fresh database and expects
 * the query to pick the active nodes and the deciding glob itself.
 */
#include "services/context/hidden_nodes.hpp"

#include <gtest/gtest.h>

#include "services/context/node_db.hpp"

namespace kestrune::services::context::hidden_nodes_test {

TEST(HiddenNodes, NoiseRuleByBasenameWithAsciiCaseIgnored) {
    struct Case {
        const char* type;
        const char* path;
        bool noise;
    };
    // The type must match exactly, while the basename ignores ASCII case and may follow either
    // slash. A trailing slash leaves an empty basename, so "yarn.lock/" is no noise.
    const Case cases[] = {
        {"standard", "package-lock.json", true},
        {"spec", "package-lock.json", false},
        {"Standard", "package-lock.json", false},
        {"standard", "web/vite.config.ts", true},
        {"standard", "src/main.py", false},
        {"standard", "src/main.rs", true},
        {"standard", "src/index.tsx", true},
        {"standard", "tsconfig.build.json", true},
        {"standard", "src/index.jsx", false},
        {"standard", "app.config.json", false},
        {"standard", "app.config.mjs", true},
        {"standard", "Cargo.lock", true},
        {"standard", "PNPM-LOCK.YAML", true},
        {"standard", "a\\b\\.MCP.json", true},
        {"standard", "yarn.lock/", false},
        {"standard", "C\xC3\x84RGO.lock", false},
        {"standard", "vite.config.", true},
        {"standard", "main.tsx.bak", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_noise_standard(c.type, c.path), c.noise) << c.type << " " << c.path;
}

TEST(HiddenNodes, FirstMappingDecidesAndInstructionCopiesKeepTheShortestPath) {
    // Nodes a and b tie on path length and a is kept, although b is listed first. The rule and
    // spec nodes stay visible: instruction copies are hidden among standards.
    const std::vector<HiddenCandidate> nodes{
        {"lock", "package-lock.json", "standard"},      {"docs", "Docs", "standard"},
        {"root", "CLAUDE.md", "standard"},              {"pkg", "x", "standard"},
        {"doc", "docs/claude.md", "standard"},          {"b", "b/AGENTS.md", "standard"},
        {"a", "a/AGENTS.md", "standard"},               {"rule", "CLAUDE.md", "rule"},
        {"single", "only/agents.MD", "spec"},
    };
    const FirstGlobs globs{{"docs", "docs/**"}, {"pkg", "packages/a/CLAUDE.md"}};
    const NodeIdSet hidden = compute_hidden_node_ids(nodes, globs);
    EXPECT_EQ(hidden, (NodeIdSet{"lock", "pkg", "doc", "b"}));
}

TEST(HiddenNodes, ProjectReadUsesActiveNodesAndTheirFirstMapping) {
    node_db::NodeDb db;
    db.exec(R"sql(
        INSERT INTO context_node (id, project_id, name, type, scope_level, content, active, created_at) VALUES
            ('s1', 'P', 'Docs', 'standard', 'project', '', 1, '2024-01-01T00:00:01.000Z'),
            ('s2', 'P', 'yarn.lock', 'standard', 'project', '', 0, '2024-01-01T00:00:02.000Z'),
            ('s3', 'P', 'Guide', 'standard', 'project', '', 1, '2024-01-01T00:00:03.000Z');
        INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id, created_at) VALUES
            ('m2', 'P', 'docs/**', 's1', '2024-01-02T00:00:00.000Z'),
            ('m1', 'P', 'yarn.lock', 's1', '2024-01-03T00:00:00.000Z'),
            ('m3', 'P', 'pnpm-lock.yaml', 's3', '2024-01-01T00:00:00.000Z');
    )sql");
    auto hidden = hidden_context_node_ids(db.connection(), "P");
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_EQ(*hidden, NodeIdSet{"s3"});
}

}  // namespace kestrune::services::context::hidden_nodes_test
