/*
 * Runs the Go import reader over small in-memory trees and compares the drafts it returns. A
 * go.mod supplies a module path, and an import in a Go source becomes a package node and an
 * "imports" edge when its path is that module path or lies below it. Most tests pass a
 * path-to-text map through extract_tree and compare the edges as "source -> target :line" strings.
 * The drafts are not merged, so node counts grow with each repeated import.
 */
#include "context_engine/topology/go_import.hpp"
#include "context_engine/reader_run.hpp"

#include "context_engine/topology/walk_regex_give_ups.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrune::context_engine::topology {
namespace go_import_test {

using Tree = std::map<std::string, std::string>;  // path -> text, handed over in path order

// Every call makes its own extractor, so module paths learned from one tree cannot leak into the
// next case.
Extraction extract_tree(const Tree& tree) { return reader_testing::run_reader(*make_go_import_extractor(), tree); }

using reader_testing::edges_of;

const std::string kGoMod = "module example.com/app\n\ngo 1.22\n";

TEST(GoImportTest, SourceNodesPackageNodesAndEdgesHaveTheirShapes) {
    const Extraction extraction = extract_tree({
        {"go.mod", kGoMod},
        {"main.go", "package main\n\nimport (\n\t\"fmt\"\n\t\"example.com/app/store\"\n\t\"github.com/x/y\"\n)\n"},
        {"store/store.go", "package store\n"},
    });
    const auto& nodes = extraction.nodes;
    // The three are main.go, the package it imports, and store/store.go. "fmt" and
    // "github.com/x/y" lie outside the module and leave neither a node nor an edge.
    ASSERT_EQ(nodes.size(), 3u);  // go.mod gives none
    EXPECT_EQ(nodes[0].name, "main.go");
    EXPECT_EQ(nodes[1].name, "example.com/app/store");
    EXPECT_EQ(nodes[2].name, "store/store.go");
    for (const auto& node : nodes) {
        EXPECT_EQ(node.kind, "go_module");
        EXPECT_EQ(node.qualifier, std::nullopt);
        EXPECT_EQ(node.attrs_json, "{}");
    }
    EXPECT_EQ(nodes[0].source_file, "main.go");
    EXPECT_EQ(nodes[0].source_line, 1);
    // A package node stands for an import path and not for a file, so it has no file or line. It
    // also stays apart from the node of store/store.go, the file that lies in that package.
    EXPECT_EQ(nodes[1].source_file, std::nullopt);
    EXPECT_EQ(nodes[1].source_line, std::nullopt);
    ASSERT_EQ(extraction.edges.size(), 1u);
    const auto& edge = extraction.edges[0];
    EXPECT_EQ(edge.source, (NodeKey{"go_module", "main.go", std::nullopt}));
    EXPECT_EQ(edge.target, (NodeKey{"go_module", "example.com/app/store", std::nullopt}));
    EXPECT_EQ(edge.relation, "imports");
    EXPECT_EQ(edge.source_file, "main.go");
    EXPECT_EQ(edge.source_line, 5);
    EXPECT_EQ(edge.attrs_json, "{}");
    EXPECT_TRUE(extraction.warnings.empty());
}

struct ImportCase {
    std::string_view what;
    std::string source;  // "main.go", beside a go.mod of example.com/app
    std::vector<std::string> imports;  // "path :line"
};

TEST(GoImportTest, WhichImportLinesCount) {
    const ImportCase cases[] = {
        {"single imports, internal and not",
         "import \"example.com/app/store\"\nimport \"fmt\"\nimport \"github.com/x/y\"", {"example.com/app/store :1"}},
        {"the module path itself, and one that only starts the same",
         "import \"example.com/app\"\nimport \"example.com/application\"", {"example.com/app :1"}},
        {"named and blank imports, in and out of blocks",
         "import store \"example.com/app/store\"\nimport _ \"example.com/app/db\"\nimport (\n\tapi \"example.com/app/api\"\n"
         "\t_ \"example.com/app/drivers\"\n)",
         {"example.com/app/store :1", "example.com/app/db :2", "example.com/app/api :4", "example.com/app/drivers :5"}},
        {"dot imports", "import . \"example.com/app/dsl\"\nimport (\n\t. \"example.com/app/dsl\"\n)", {}},
        {"a commented line neither opens nor closes a block",
         "// import (\nimport \"example.com/app/a\"\nimport (\n// )\n\t// \"example.com/app/b\"\n\t\"example.com/app/c\"\n)\n"
         "\"example.com/app/d\"",
         {"example.com/app/a :2", "example.com/app/c :6"}},
        {"an import inside a block comment is read", "/*\nimport \"example.com/app/old\"\n*/", {"example.com/app/old :2"}},
        {"a one-line block reads nothing and stays open",
         "import (\"example.com/app/a\")\n\"example.com/app/b\"\n  ) // closed\n\"example.com/app/c\"",
         {"example.com/app/b :2"}},
        {"blank and other lines keep a block open",
         "import (\n\n\tvar x = 1\n\t\"example.com/app/a\" // why\n)", {"example.com/app/a :4"}},
        {"the block opening without a space", "import(\n\"example.com/app/a\"\n)", {"example.com/app/a :2"}},
        {"code before import", "var _ = 1; import \"example.com/app/a\"", {}},
        {"line numbers count comments, blanks and CRLF lines",
         "// Package main.\r\npackage main\r\n\r\n/* x */\r\nimport \"example.com/app/a\"\r\n", {"example.com/app/a :5"}},
        {"a repeated import repeats its drafts",
         "import \"example.com/app/a\"\nimport \"example.com/app/a\"", {"example.com/app/a :1", "example.com/app/a :2"}},
    };
    for (const auto& c : cases) {
        const Extraction extraction = extract_tree({{"go.mod", kGoMod}, {"main.go", c.source}});
        std::vector<std::string> imports;
        for (const auto& edge : extraction.edges) {
            // An edge without a line would show as ":0", which no case expects, so it fails the
            // comparison below instead of throwing.
            imports.push_back(edge.target.name + " :" + std::to_string(edge.source_line.value_or(0)));
        }
        EXPECT_EQ(imports, c.imports) << c.what;
        // One node for main.go and one for each counted import, duplicates included: importing the
        // same package twice gives three nodes.
        EXPECT_EQ(extraction.nodes.size(), 1 + c.imports.size()) << c.what;
    }
}

TEST(GoImportTest, ModulePathsComeFromTheHeadOfEveryGoMod) {
    const std::string importer = "import (\n\"example.com/app/x\"\n\"example.com/tools/y\"\n\"example.com/late/z\"\n)";
    const struct {
        std::string_view what;
        Tree go_mods;
        std::vector<std::string> edges;
    } cases[] = {
        {"no go.mod", {}, {}},
        {"one module per go.mod, nested ones too",
         {{"go.mod", kGoMod}, {"tools/go.mod", "// tools\nmodule example.com/tools // the tools\n"}},
         {"main.go -> example.com/app/x :2", "main.go -> example.com/tools/y :3"}},
        {"a module line on line 20 is read, on line 21 not",
         {{"a/go.mod", std::string(19, '\n') + "module example.com/app"},
          {"b/go.mod", std::string(20, '\n') + "module example.com/late"}},
         {"main.go -> example.com/app/x :2"}},
        {"a quoted module path is not read", {{"go.mod", "module \"example.com/app\"\n"}}, {}},
        {"only the first module line of a go.mod", {{"go.mod", kGoMod + "module example.com/tools\n"}},
         {"main.go -> example.com/app/x :2"}},
        {"CRLF go.mod", {{"go.mod", "module example.com/app\r\n"}}, {"main.go -> example.com/app/x :2"}},
    };
    for (const auto& c : cases) {
        Tree tree = c.go_mods;
        tree["main.go"] = importer;
        const Extraction extraction = extract_tree(tree);
        EXPECT_EQ(edges_of(extraction), c.edges) << c.what;
        // Taking the front is valid in every case, because main.go gives its own node even when no
        // import resolves, as in the case without a go.mod.
        EXPECT_EQ(extraction.nodes.front().name, "main.go") << c.what;  // never a node for a go.mod
        EXPECT_EQ(extraction.nodes.size(), 1 + c.edges.size()) << c.what;
    }
}

TEST(GoImportTest, TwoSourcesImportingOnePackageGiveTwoDraftsEach) {
    const Extraction extraction = extract_tree({
        {"go.mod", kGoMod},
        {"a.go", "import \"example.com/app/store\""},
        {"b.go", "import \"example.com/app/store\""},
    });
    EXPECT_EQ(edges_of(extraction), (std::vector<std::string>{"a.go -> example.com/app/store :1",
                                                              "b.go -> example.com/app/store :1"}));
    // Two file nodes and two drafts of the same package node, one from each importer. The reader
    // leaves joining equal keys to whoever takes its drafts.
    EXPECT_EQ(extraction.nodes.size(), 4u);
}

// A crafted source of huge lines and an endless block is read to the end without a search giving
// up: every pattern is anchored at its line's start and linear in the line.
TEST(GoImportTest, VeryLongLinesAndBlocksAreReadWhole) {
    std::string text = "import (\n";
    text += "\"" + std::string(1 << 20, 'x') + "\n";   // no closing quote
    text += "name" + std::string(1 << 20, ' ') + "\n"; // a name waiting for a quote
    for (int i = 0; i < 20000; ++i) text += "\t\"example.com/app/p\"\n";
    text += "\"example.com/app/" + std::string(1 << 20, 'y') + "\"\n)\n";
    // Stands before the extraction so that the count read at the end covers that run.
    const RegexGiveUpTally give_ups;
    const Extraction extraction = extract_tree({{"go.mod", kGoMod}, {"main.go", text}});
    ASSERT_EQ(extraction.edges.size(), 20001u);
    EXPECT_EQ(extraction.edges.back().source_line, 20004);
    EXPECT_EQ(give_ups.files(), 0u);
}

TEST(GoImportTest, AcceptsGoSourcesAndGoMod) {
    const auto reader = make_go_import_extractor();
    EXPECT_EQ(reader->name(), "go_import");
    // Test sources are accepted too: "pkg/foo_test.go" is a test path by is_test_path, but this
    // reader does not filter on that. A go.mod counts in any folder.
    for (const std::string_view path : {"main.go", "pkg/foo_test.go", "go.mod", "tools/go.mod"}) {
        EXPECT_TRUE(reader->accepts(path)) << path;
    }
    for (const std::string_view path : {"go.mod.bak", "go.sum", "a.GO", "go", "a.go.txt"}) EXPECT_FALSE(reader->accepts(path)) << path;
}

}  // namespace go_import_test
}  // namespace kestrune::context_engine::topology
