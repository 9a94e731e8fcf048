/*
 * Feeds small in-memory source trees to the script import reader and checks the nodes, edges and
 * warnings it returns. A tree maps each path to its text, so files are handed over in path order
 * and expected results follow that order. Each run keeps its sources beside the extraction, and
 * edges are compared as text of the form "from -> to :line". The tests move from the shape of the
 * output through import forms and path resolution to the @ alias, a search that gives up, and the
 * accepted file endings.
 */
#include "context_engine/topology/ts_import.hpp"
#include "context_engine/reader_run.hpp"

#include "context_engine/topology/walk_regex_give_ups.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrune::context_engine::topology {
namespace {

using Tree = std::map<std::string, std::string>;  // path -> text, handed over in path order

// Owns the sources as well as the result, so the texts handed to the extractor by pointer live as
// long as the extraction.
struct ReaderRun {
    std::vector<SourceFile> files;
    Extraction extraction;
};

ReaderRun extract_tree(const Tree& tree) {
    ReaderRun run;
    for (const auto& [path, text] : tree) run.files.push_back({path, text});
    SourceFiles views;
    // A second loop is needed because push_back may move the elements. Pointers are taken only
    // once the vector has its final size.
    for (const auto& file : run.files) views.push_back(&file);
    run.extraction = make_ts_import_extractor()->extract(views);
    return run;
}

using reader_testing::edges_of;

// Picks out unresolved nodes by their attributes, since a module that was found carries an empty
// object. Names come back in node order, with repeats kept.
std::vector<std::string> unresolved_of(const Extraction& extraction) {
    std::vector<std::string> names;
    for (const auto& node : extraction.nodes) {
        if (node.attrs_json != "{}") names.push_back(node.name);
    }
    return names;
}

TEST(TsImportTest, ModuleNodesEdgesAndUnresolvedNodesHaveTheirShapes) {
    // The configuration maps @ to the src folder beside it, so "@/lib/api" becomes web/src/lib/api
    // and is found with the ending .ts. The style sheet is not among the handed files, so its
    // import stays unresolved.
    const ReaderRun run = extract_tree({
        {"web/src/main.ts", "import { get } from \"@/lib/api\";\nimport \"./styles.css\";\n"},
        {"web/src/lib/api.ts", "export const get = 1;\n"},
        {"web/vite.config.ts",
         "export default defineConfig({ resolve: { alias: { '@': path.resolve(__dirname, './src') } } });\n"},
    });
    const auto& nodes = run.extraction.nodes;
    // Three handed files plus one unresolved target. The unresolved node comes right after the
    // file that imports it, so it stands at index 2, ahead of the configuration file.
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].name, "web/src/lib/api.ts");
    EXPECT_EQ(nodes[1].name, "web/src/main.ts");
    for (int i : {0, 1}) {
        EXPECT_EQ(nodes[i].kind, "ts_module");
        EXPECT_EQ(nodes[i].qualifier, std::nullopt);
        EXPECT_EQ(nodes[i].source_file, nodes[i].name);
        EXPECT_EQ(nodes[i].source_line, 1);
        EXPECT_EQ(nodes[i].attrs_json, "{}");
    }
    EXPECT_EQ(nodes[2].name, "./styles.css");
    // No handed file stands behind an unresolved name, so it has neither a source file nor a line.
    EXPECT_EQ(nodes[2].source_file, std::nullopt);
    EXPECT_EQ(nodes[2].source_line, std::nullopt);
    EXPECT_EQ(nodes[2].attrs_json, R"({"unresolved":true})");
    EXPECT_EQ(nodes[3].name, "web/vite.config.ts");

    EXPECT_EQ(edges_of(run.extraction),
              (std::vector<std::string>{"web/src/main.ts -> web/src/lib/api.ts :1", "web/src/main.ts -> ./styles.css :2"}));
    for (const auto& edge : run.extraction.edges) {
        EXPECT_EQ(edge.relation, "imports");
        EXPECT_EQ(edge.source_file, "web/src/main.ts");
        EXPECT_EQ(edge.attrs_json, "{}");
        EXPECT_EQ(edge.source.kind, "ts_module");
        EXPECT_EQ(edge.target.kind, "ts_module");
        EXPECT_EQ(edge.target.qualifier, std::nullopt);
    }
    EXPECT_TRUE(run.extraction.warnings.empty());
}

TEST(TsImportTest, EmptyListAndFileWithoutImports) {
    // Without files there is nothing to report, whereas a file without imports still gets its own
    // module node.
    EXPECT_TRUE(extract_tree({}).extraction.nodes.empty());
    const ReaderRun run = extract_tree({{"a.ts", "const x = 1;"}});
    ASSERT_EQ(run.extraction.nodes.size(), 1u);
    EXPECT_TRUE(run.extraction.edges.empty());
}

struct ImportCase {
    std::string_view what;
    Tree tree;  // the importing file is "src/a.ts"
    std::vector<std::string> edges;
};

// Package names and specifiers starting with a slash give no edge at all. A relative specifier
// that finds no handed file does give one, to a node named exactly as written, query part
// included. An existing path wins over a swapped ending: "./b.js" leads to src/b.js when that was
// handed over and to src/b.ts only when it was not.
TEST(TsImportTest, WhichImportsCountAndWhereTheyLead) {
    const ImportCase cases[] = {
        {"packages and absolute specifiers", {{"src/a.ts", "import React from \"react\";\nimport x from \"lodash/fp\";\nimport y from \"/abs/x\";"}}, {}},
        {"a declaration file", {{"src/a.ts", "import type { T } from \"./types\";"}, {"src/types.d.ts", ""}}, {"src/a.ts -> src/types.d.ts :1"}},
        {".js names the TypeScript source", {{"src/a.ts", "import b from './b.js';"}, {"src/b.ts", ""}}, {"src/a.ts -> src/b.ts :1"}},
        {".js kept when it exists", {{"src/a.ts", "import b from './b.js';"}, {"src/b.js", ""}, {"src/b.ts", ""}}, {"src/a.ts -> src/b.js :1"}},
        {".jsx names a .tsx source", {{"src/a.ts", "import b from './b.jsx';"}, {"src/b.tsx", ""}}, {"src/a.ts -> src/b.tsx :1"}},
        {"query part ignored", {{"src/a.ts", "import x from \"./x?raw\";"}, {"src/x.ts", ""}}, {"src/a.ts -> src/x.ts :1"}},
        {"query part kept when unresolved", {{"src/a.ts", "import x from \"./y?raw\";"}}, {"src/a.ts -> ./y?raw :1"}},
        {"only handed sources resolve", {{"src/a.ts", "import d from \"./data.json\";"}}, {"src/a.ts -> ./data.json :1"}},
        {"case-sensitive lookups", {{"src/a.ts", "import b from \"./button\";"}, {"src/Button.tsx", ""}}, {"src/a.ts -> ./button :1"}},
        {"climbing above the root", {{"src/a.ts", "import b from \"../../b\";"}}, {"src/a.ts -> ../../b :1"}},
        {"parent folder", {{"src/a.ts", "import b from \"../b\";"}, {"b.mjs", ""}}, {"src/a.ts -> b.mjs :1"}},
        {"folder index", {{"src/a.ts", "import p from './pages';"}, {"src/pages/index.tsx", ""}}, {"src/a.ts -> src/pages/index.tsx :1"}},
        {"concatenated dynamic import reads its literal",
         {{"src/a.ts", "const m = import(\"./pages/\" + name);"}, {"src/pages/index.js", ""}},
         {"src/a.ts -> src/pages/index.js :1"}},
        {"interpolated template gives nothing", {{"src/a.ts", "import(`./pages/${name}`);"}}, {}},
        {"plain template require", {{"src/a.ts", "const x = require(`./x`);"}, {"src/x.cjs", ""}}, {"src/a.ts -> src/x.cjs :1"}},
        {"method named require", {{"src/a.ts", "foo.require(\"./x\");\nfoo.\n  require(\"./y\");\nfoo . import(\"./z\")"}}, {}},
        {"two statements on a line",
         {{"src/a.ts", "import a from \"./a2\"; import b from \"./b\""}, {"src/a2.ts", ""}, {"src/b.ts", ""}},
         {"src/a.ts -> src/a2.ts :1", "src/a.ts -> src/b.ts :1"}},
        {"code before a static import", {{"src/a.ts", "foo() import a from \"./b\""}, {"src/b.ts", ""}}, {}},
        {"indented or after a comment",
         {{"src/a.ts", "  import a from \"./b\";\n/* x */ import c from \"./c\";"}, {"src/b.ts", ""}, {"src/c.ts", ""}},
         {"src/a.ts -> src/b.ts :1", "src/a.ts -> src/c.ts :2"}},
        {"inside a comment or a string", {{"src/a.ts", "// import a from \"./b\"\nconst s = 'import(\"./b\")';"}, {"src/b.ts", ""}}, {}},
        {"self import", {{"src/a.ts", "import me from \"./a\";"}}, {}},
        {"the same module twice", {{"src/a.ts", "import x from './b';\n\nimport { y } from './b';"}, {"src/b.ts", ""}},
         {"src/a.ts -> src/b.ts :1", "src/a.ts -> src/b.ts :3"}},
        {"re-exports and dynamic imports in text order",
         {{"src/a.ts", "const l = () => import('./lazy');\nexport * from './b';\nexport { c as d } from './c';\nexport type { T } from './t';"},
          {"src/lazy.ts", ""}, {"src/b.ts", ""}, {"src/c.ts", ""}, {"src/t.ts", ""}},
         {"src/a.ts -> src/lazy.ts :1", "src/a.ts -> src/b.ts :2", "src/a.ts -> src/c.ts :3", "src/a.ts -> src/t.ts :4"}},
        {"multi-line named import counts from its first line",
         {{"src/a.ts", "import {\n  a,\n  b,\n} from \"./b\";"}, {"src/b.ts", ""}}, {"src/a.ts -> src/b.ts :1"}},
        {"an import word inside the statement", {{"src/a.ts", "import a import b from './b';"}, {"src/b.ts", ""}},
         {"src/a.ts -> src/b.ts :1"}},
        {"a failed re-export before a real one",
         {{"src/a.ts", "export {a}\nexport {b} from './b'; export {c} export {d} from './c'"}, {"src/b.ts", ""}, {"src/c.ts", ""}},
         {"src/a.ts -> src/b.ts :2"}},
        {"a regex literal holding an import", {{"src/a.ts", "const r = /import x from \"\\.\\/b\"/;"}, {"src/b.ts", ""}}, {}},
    };
    for (const auto& c : cases) {
        const ReaderRun run = extract_tree(c.tree);
        std::vector<std::string> from_a;
        for (const auto& edge : edges_of(run.extraction)) {
            if (edge.starts_with("src/a.ts ")) from_a.push_back(edge);
        }
        EXPECT_EQ(from_a, c.edges) << c.what;
    }
}

TEST(TsImportTest, UnresolvedNodeRecursForEveryImport) {
    // Unresolved nodes are not merged by name: two imports of the same missing file give two nodes
    // and two edges. Code that reads the nodes must not take their names as unique.
    const ReaderRun run = extract_tree({{"a.ts", "import './x.css';\nimport './x.css';"}});
    EXPECT_EQ(unresolved_of(run.extraction), (std::vector<std::string>{"./x.css", "./x.css"}));
    EXPECT_EQ(run.extraction.edges.size(), 2u);
}

// The alias folder comes from a configuration in a folder that contains the importer, the longest
// such folder first and vite before vitest within one folder. If none yields a usable alias, the
// nearest src folder above the importer serves, and without that the import stays unresolved.
TEST(TsImportTest, AtAliasFromConfigurationsAndTheSrcFallback) {
    // Both texts name a folder relative to the configuration's own location, in the two spellings
    // the reader understands. In web/vite.config.ts the first stands for web/src; in
    // web/vite.config.mjs the second stands for web/app.
    const std::string vite_dirname = "export default { resolve: { alias: { '@': path.resolve(__dirname, './src') } } }";
    const std::string vite_meta = "export default { resolve: { alias: { \"@\": fileURLToPath(new URL('./app', import.meta.url)) } } }";
    const struct {
        std::string_view what;
        Tree tree;
        // Only edges leaving this file are compared, because the importer's place in the tree
        // decides which configuration applies.
        std::string importer;
        std::vector<std::string> edges;
    } cases[] = {
        {"vite alias from __dirname",
         {{"web/vite.config.ts", vite_dirname}, {"web/other/x.ts", "import a from '@/lib/api';"}, {"web/src/lib/api.ts", ""}},
         "web/other/x.ts", {"web/other/x.ts -> web/src/lib/api.ts :1"}},
        {"alias from import.meta.url",
         {{"web/vite.config.mjs", vite_meta}, {"web/x.ts", "import a from '@/b';"}, {"web/app/b.tsx", ""}},
         "web/x.ts", {"web/x.ts -> web/app/b.tsx :1"}},
        {"longer configuration folder wins",
         {{"web/vite.config.ts", vite_dirname},
          {"web/admin/vite.config.ts", "export default { resolve: { alias: { '@': path.resolve(__dirname, 'lib') } } }"},
          {"web/admin/x.ts", "import a from '@/a';"}, {"web/admin/lib/a.ts", ""}, {"web/src/a.ts", ""}},
         "web/admin/x.ts", {"web/admin/x.ts -> web/admin/lib/a.ts :1"}},
        {"no configuration: nearest src folder",
         {{"web/src/app/page.tsx", "import x from '@/x';"}, {"web/src/x.ts", ""}},
         "web/src/app/page.tsx", {"web/src/app/page.tsx -> web/src/x.ts :1"}},
        {"no configuration and no src folder", {{"scripts/run.ts", "import x from '@/x';"}, {"x.ts", ""}},
         "scripts/run.ts", {"scripts/run.ts -> @/x :1"}},
        {"alias without the configuration's own location",
         {{"web/vite.config.ts", "export default { alias: { '@': './lib' } }"}, {"web/src/x.ts", "import a from '@/a';"},
          {"web/lib/a.ts", ""}, {"web/src/a.ts", ""}},
         "web/src/x.ts", {"web/src/x.ts -> web/src/a.ts :1"}},
        {"absolute alias folder adds nothing; vitest then speaks",
         {{"web/vite.config.ts", "export default { alias: { '@': path.join(__dirname, '/src') } }"},
          {"web/vitest.config.ts", "export default { alias: { '@': path.join(__dirname, 'lib') } }"},
          {"web/src/x.ts", "import a from '@/a';"}, {"web/lib/a.ts", ""}, {"web/src/a.ts", ""}},
         "web/src/x.ts", {"web/src/x.ts -> web/lib/a.ts :1"}},
        {"vite before vitest",
         {{"web/vitest.config.ts", "export default { alias: { '@': path.join(__dirname, 'lib') } }"},
          {"web/vite.config.ts", vite_dirname}, {"web/x.ts", "import a from '@/a';"}, {"web/lib/a.ts", ""},
          {"web/src/a.ts", ""}},
         "web/x.ts", {"web/x.ts -> web/src/a.ts :1"}},
        {"root configuration applies everywhere",
         {{"vite.config.js", "module.exports = { alias: { '@': path.resolve(__dirname, 'src') } }"},
          {"pkg/x.ts", "import a from '@/a';"}, {"src/a.ts", ""}},
         "pkg/x.ts", {"pkg/x.ts -> src/a.ts :1"}},
        {"a key that only ends in @ is not the alias",
         {{"web/vite.config.ts", "export default { alias: { 'x@': path.resolve(__dirname, 'lib') } }"},
          {"web/src/x.ts", "import a from '@/a';"}, {"web/lib/a.ts", ""}, {"web/src/a.ts", ""}},
         "web/src/x.ts", {"web/src/x.ts -> web/src/a.ts :1"}},
        {"configuration outside the importer's folder",
         {{"web/vite.config.ts", vite_dirname}, {"webx/src/x.ts", "import a from '@/a';"}, {"webx/src/a.ts", ""},
          {"web/src/a.ts", ""}},
         "webx/src/x.ts", {"webx/src/x.ts -> webx/src/a.ts :1"}},
    };
    // web/admin/x.ts lies under both web and web/admin; the longer folder wins, so "@/a" leads to
    // web/admin/lib/a.ts although web/src/a.ts exists as well. Folders match by whole names, so a
    // configuration in web says nothing about webx. Several trees hold a file at the wrong
    // destination too, so a mistaken choice gives a different edge and not merely a missing one.
    for (const auto& c : cases) {
        const ReaderRun run = extract_tree(c.tree);
        std::vector<std::string> from;
        for (const auto& edge : edges_of(run.extraction)) {
            if (edge.starts_with(c.importer + " ")) from.push_back(edge);
        }
        EXPECT_EQ(from, c.edges) << c.what;
    }
}

// A static-import search that runs out of steps ends that pattern's scan of the file only: the
// file keeps its node, the other patterns still read it, and the walk learns of the file.
TEST(TsImportTest, ASearchThatGivesUpSkipsOnlyWhatItCouldNotRead) {
    std::string hostile;
    // This makes 360,000 characters with 40,000 places to start. If each attempt ran to the end,
    // that would be about 7 billion character steps, far more than a search should be allowed.
    for (int i = 0; i < 40000; ++i) hostile += "import a ";  // no ';' or quote: every attempt runs to the end
    hostile += "\nrequire('./b');";
    // Declared before the extraction so that a search giving up during the run is counted.
    const RegexGiveUpTally give_ups;
    const ReaderRun run = extract_tree({{"a.ts", hostile}, {"b.ts", "import c from './c';"}, {"c.ts", ""}});
    // The edge from b.ts is a static import, the very form whose search gave up in a.ts. The
    // give-up therefore does not carry over to the next file.
    EXPECT_EQ(edges_of(run.extraction), (std::vector<std::string>{"a.ts -> b.ts :2", "b.ts -> c.ts :1"}));
    EXPECT_EQ(run.extraction.nodes.size(), 3u);
    EXPECT_EQ(give_ups.files(), 1u);
}

TEST(TsImportTest, AcceptsScriptSourcesByTheirEnding) {
    const auto reader = make_ts_import_extractor();
    EXPECT_EQ(reader->name(), "ts_import");
    // types.d.ts needs no rule of its own here, since it also ends in .ts.
    for (const std::string_view path : {"a.ts", "types.d.ts", "x/b.tsx", "c.js", "d.jsx", "e.mjs", "f.cjs"}) {
        EXPECT_TRUE(reader->accepts(path)) << path;
    }
    // The ending must match in case, include the dot and stand at the very end of the path. That
    // refuses a.TS, a bare "ts" and a.ts.bak, and .mts and .cts are not among the accepted
    // endings.
    for (const std::string_view path : {"a.mts", "a.cts", "a.TS", "ts", "a.json", "a.ts.bak"}) {
        EXPECT_FALSE(reader->accepts(path)) << path;
    }
}

}  // namespace
}  // namespace kestrune::context_engine::topology
