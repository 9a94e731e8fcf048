/*
 * Runs the Kotlin and Java import reader over in-memory trees and checks which imports become
 * edges. An import counts when its path is, or lies below, a package that some file of the same
 * tree declares, so the tests vary the declaring files as much as the importing one. Both ends of
 * an edge take their kind from the importing file. The last tests cover the limit on how far down
 * a package line is looked for, very large inputs and the accepted file endings.
 */
#include "context_engine/topology/kotlin_import.hpp"
#include "context_engine/reader_run.hpp"

#include "context_engine/topology/walk_regex_give_ups.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrune::context_engine::topology {
namespace kotlin_import_test {

using Tree = std::map<std::string, std::string>;  // path -> text, handed over in path order

// The extractor is made anew for each tree, so packages declared in one case are unknown in the
// next.
Extraction extract_tree(const Tree& tree) { return reader_testing::run_reader(*make_kotlin_import_extractor(), tree); }

using reader_testing::edges_of;

const std::string kAcmePackage = "package com.acme\n";

TEST(KotlinImportTest, NodesTakeTheirKindFromTheImportingFile) {
    const Extraction extraction = extract_tree({
        {"src/Main.kt", "package com.acme.app\n\nimport com.acme.util.Strings\n"},
        {"src/Util.java", "package com.acme.util;\nimport com.acme.util.Strings;\n"},
        {"build.gradle.kts", "import com.acme.util.Strings\n"},
    });
    const auto& nodes = extraction.nodes;
    // Each of the three files gives its own node and then one for its import, in path order. The
    // package that makes all three imports count is declared in src/Util.java, the last file, so
    // every package must be gathered before the first import is judged.
    ASSERT_EQ(nodes.size(), 6u);
    // The same import path appears under both kinds. Because the kind is part of the key, the Java
    // import and the Kotlin imports of com.acme.util.Strings lead to different nodes.
    const std::pair<std::string, std::string> expected[] = {
        {"kotlin_module", "build.gradle.kts"}, {"kotlin_module", "com.acme.util.Strings"},
        {"kotlin_module", "src/Main.kt"},      {"kotlin_module", "com.acme.util.Strings"},
        {"java_module", "src/Util.java"},      {"java_module", "com.acme.util.Strings"},
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].kind, expected[i].first) << i;
        EXPECT_EQ(nodes[i].name, expected[i].second) << i;
        EXPECT_EQ(nodes[i].qualifier, std::nullopt) << i;
        EXPECT_EQ(nodes[i].attrs_json, "{}") << i;
        // Even positions hold the file nodes and odd ones the import targets. This works only
        // while each file in the tree has exactly one import.
        const bool file_node = i % 2 == 0;
        EXPECT_EQ(nodes[i].source_file, file_node ? std::optional(nodes[i].name) : std::nullopt) << i;
        EXPECT_EQ(nodes[i].source_line, file_node ? std::optional<std::int64_t>(1) : std::nullopt) << i;
    }
    EXPECT_EQ(edges_of(extraction), (std::vector<std::string>{"build.gradle.kts -> com.acme.util.Strings :1",
                                                              "src/Main.kt -> com.acme.util.Strings :3",
                                                              "src/Util.java -> com.acme.util.Strings :2"}));
    // The Java file sorts last, so its edge is the third.
    const auto& java_edge = extraction.edges[2];
    EXPECT_EQ(java_edge.relation, "imports");
    EXPECT_EQ(java_edge.source, (NodeKey{"java_module", "src/Util.java", std::nullopt}));
    EXPECT_EQ(java_edge.target, (NodeKey{"java_module", "com.acme.util.Strings", std::nullopt}));
    EXPECT_EQ(java_edge.source_file, "src/Util.java");
    EXPECT_EQ(java_edge.attrs_json, "{}");
    EXPECT_TRUE(extraction.warnings.empty());
}

struct ImportCase {
    std::string_view what;
    Tree tree;  // the importing file is "src/A.kt"
    std::vector<std::string> edges;
};

TEST(KotlinImportTest, WhichImportsNameAProjectPackage) {
    const std::string a = "src/A.kt";
    const std::string acme = "src/acme/P.kt";
    // Prefixes are compared by whole segments: with package com.acme declared,
    // com.acme.util.Strings, com.acme.* and com.acme itself count, while com.acmex.Foo does not.
    // It makes no difference who else owns a package, so java.util.List counts as soon as a
    // project file declares java.util. A path without any dot is passed over even when it equals a
    // declared package, as "import com" shows.
    const ImportCase cases[] = {
        {"below a project package, and its star import",
         {{a, "import com.acme.util.Strings\nimport com.acme.*"}, {acme, kAcmePackage}},
         {"src/A.kt -> com.acme.util.Strings :1", "src/A.kt -> com.acme.* :2"}},
        {"a package whose name only starts the same", {{a, "import com.acmex.Foo"}, {acme, kAcmePackage}}, {}},
        {"the package path itself", {{a, "import com.acme"}, {acme, kAcmePackage}}, {"src/A.kt -> com.acme :1"}},
        {"outside every project package", {{a, "import java.util.List\nimport kotlin.math.*"}, {acme, kAcmePackage}}, {}},
        {"a library package the project also declares",
         {{a, "import java.util.List"}, {"src/Shim.java", "package java.util;"}}, {"src/A.kt -> java.util.List :1"}},
        {"no project package at all", {{a, "import com.acme.Foo"}}, {}},
        {"the importer's own package counts", {{a, "package com.acme\nimport com.acme.b.C"}}, {"src/A.kt -> com.acme.b.C :2"}},
        {"an alias is not part of the path",
         {{a, "import com.acme.b.C as D"}, {acme, kAcmePackage}}, {"src/A.kt -> com.acme.b.C :1"}},
        {"an import without a dot", {{a, "import Foo\nimport com"}, {"src/com/P.kt", "package com"}}, {}},
        {"static imports", {{a, "import static com.acme.b.C.d;"}, {acme, kAcmePackage}}, {}},
        {"commented imports",
         {{a, "// import com.acme.b.C\n  /* import com.acme.b.D */\n * import com.acme.b.E\n/** import com.acme.b.F"},
          {acme, kAcmePackage}},
         {}},
        {"code before the import", {{a, "val x = 1; import com.acme.b.C"}, {acme, kAcmePackage}}, {}},
        {"indented and Unicode-spaced imports",
         {{a, "\timport com.acme.b.C\n\u00A0import com.acme.b.D"}, {acme, kAcmePackage}},
         {"src/A.kt -> com.acme.b.C :1", "src/A.kt -> com.acme.b.D :2"}},
        {"CRLF lines", {{a, "package x\r\n\r\nimport com.acme.b.C\r\n"}, {acme, kAcmePackage}},
         {"src/A.kt -> com.acme.b.C :3"}},
        {"a repeated import repeats its drafts",
         {{a, "import com.acme.B\nimport com.acme.B"}, {acme, kAcmePackage}},
         {"src/A.kt -> com.acme.B :1", "src/A.kt -> com.acme.B :2"}},
        {"only the first package line of a file counts",
         {{a, "import com.other.B"}, {acme, "package com.acme\npackage com.other"}}, {}},
    };
    for (const auto& c : cases) {
        // Only edges that start at the importing file are compared, so a case may add files for
        // their package line alone.
        std::vector<std::string> from_a;
        for (const auto& edge : edges_of(extract_tree(c.tree))) {
            // The added space ends the path, so a longer path that begins with "src/A.kt" would
            // not be taken for it.
            if (edge.starts_with(a + " ")) from_a.push_back(edge);
        }
        EXPECT_EQ(from_a, c.edges) << c.what;
    }
}

TEST(KotlinImportTest, PackagesAreReadFromTheFirstSixtyLines) {
    const std::string importer = "import com.late.A\nimport com.edge.B\n";
    const Extraction extraction = extract_tree({
        {"a/Import.kt", importer},
        {"b/Edge.kt", std::string(59, '\n') + "package com.edge\n"},    // line 60
        {"c/Late.java", std::string(60, '\n') + "package com.late;\n"},  // line 61
    });
    EXPECT_EQ(edges_of(extraction), (std::vector<std::string>{"a/Import.kt -> com.edge.B :2"}));
}

// Many packages and long import paths cost one walk of each path: a file of many deep imports
// against many declared packages is read whole, without a search giving up.
TEST(KotlinImportTest, ManyPackagesAndVeryLongImportPathsAreReadWhole) {
    Tree tree;
    // Declares a.b0 to a.b1999, so that a search comparing every import with every package would
    // have much to do.
    for (int i = 0; i < 2000; ++i) tree["p/P" + std::to_string(i) + ".kt"] = "package a.b" + std::to_string(i) + "\n";
    // Starts inside the declared package a.b7 and then grows by ".a" to at least a mebibyte, so
    // the match lies at the very front of a path with several hundred thousand segments.
    std::string deep = "a.b7";
    while (deep.size() < (1u << 20)) deep += ".a";
    tree["A.kt"] = "import " + deep + "\nimport " + std::string(1 << 20, 'a') + ".X\nimport a.b1999.Z\n";
    // Created ahead of the run so that the final count includes it.
    const RegexGiveUpTally give_ups;
    const Extraction extraction = extract_tree(tree);
    ASSERT_EQ(extraction.edges.size(), 2u);
    EXPECT_EQ(extraction.edges[0].target.name, deep);
    EXPECT_EQ(extraction.edges[1].target.name, "a.b1999.Z");
    EXPECT_EQ(extraction.edges[1].source_line, 3);
    EXPECT_EQ(give_ups.files(), 0u);
}

TEST(KotlinImportTest, AcceptsKotlinScriptsAndJavaByTheirEnding) {
    const auto reader = make_kotlin_import_extractor();
    EXPECT_EQ(reader->name(), "kotlin_import");
    // The endings are compared with their case and must close the path, so "A.KT" and "A.kt.bak"
    // are refused below, as is a bare "kt" without a dot.
    for (const std::string_view path : {"A.kt", "build.gradle.kts", "src/B.java"}) EXPECT_TRUE(reader->accepts(path)) << path;
    for (const std::string_view path : {"A.KT", "A.kt.bak", "B.class", "B.jav", "kt"}) EXPECT_FALSE(reader->accepts(path)) << path;
}

}  // namespace kotlin_import_test
}  // namespace kestrune::context_engine::topology
