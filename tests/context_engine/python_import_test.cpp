/*
 * Feeds small in-memory Python trees to the python_import reader and checks the nodes and edges it
 * drafts. A tree is a sorted map from path to text, so files reach the reader in path order, and
 * the expected edge lists rely on that order. The tests go from the shape of the drafts to which
 * import lines count, then to how a module name becomes a file or an absolute module. The last
 * ones cover line endings, very long lines, empty input and the accepted file names.
 */
#include "context_engine/topology/python_import.hpp"
#include "context_engine/reader_run.hpp"

#include "context_engine/topology/walk_regex_give_ups.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kestrune::context_engine::topology {
namespace python_import_test {

using Tree = std::map<std::string, std::string>;  // path -> text, handed over in path order

// Makes a new reader for each call, so nothing learned from one tree can leak into the next. The
// reader lives until the end of the expression, and the drafts are returned by value.
Extraction extract_tree(const Tree& tree) { return reader_testing::run_reader(*make_python_import_extractor(), tree); }

using reader_testing::edges_of;

TEST(PythonImportTest, FileNodesTargetNodesAndEdgesHaveTheirShapes) {
    // The marker app/__init__.py makes app a package, which lets the absolute import count and
    // turns .forms into app.forms. The tree holds no file for either module, so both targets stay
    // module names.
    const Extraction extraction = extract_tree({
        {"app/__init__.py", ""},
        {"app/views.py", "from app.models import User\nfrom .forms import Form\n"},
    });
    const auto& nodes = extraction.nodes;
    ASSERT_EQ(nodes.size(), 4u);
    // The nodes of the files come first, in path order, and those of the import targets follow.
    // The indexes in this test depend on that.
    for (int i : {0, 1}) {
        EXPECT_EQ(nodes[i].kind, "python_module");
        EXPECT_EQ(nodes[i].qualifier, std::nullopt);
        // A file's node is named by its path, so name and source file are the same text.
        EXPECT_EQ(nodes[i].source_file, nodes[i].name);
        EXPECT_EQ(nodes[i].source_line, 1);
        EXPECT_EQ(nodes[i].attrs_json, "{}");
    }
    EXPECT_EQ(nodes[0].name, "app/__init__.py");
    EXPECT_EQ(nodes[1].name, "app/views.py");
    // Import targets are nodes of their own, named by the absolute module, not the imported file.
    EXPECT_EQ(nodes[2].name, "app.models");
    EXPECT_EQ(nodes[3].name, "app.forms");
    for (int i : {2, 3}) {
        EXPECT_EQ(nodes[i].kind, "python_module");
        EXPECT_EQ(nodes[i].qualifier, std::nullopt);
        // A missing source file is what tells a module known only by name from a file of the tree;
        // a later test counts nodes by it.
        EXPECT_EQ(nodes[i].source_file, std::nullopt);
        EXPECT_EQ(nodes[i].source_line, std::nullopt);
        EXPECT_EQ(nodes[i].attrs_json, "{}");
    }
    EXPECT_EQ(edges_of(extraction),
              (std::vector<std::string>{"app/views.py -> app.models :1", "app/views.py -> app.forms :2"}));
    for (const auto& edge : extraction.edges) {
        EXPECT_EQ(edge.relation, "imports");
        EXPECT_EQ(edge.source, (NodeKey{"python_module", "app/views.py", std::nullopt}));
        EXPECT_EQ(edge.target.kind, "python_module");
        EXPECT_EQ(edge.source_file, "app/views.py");
        EXPECT_EQ(edge.attrs_json, "{}");
    }
    EXPECT_TRUE(extraction.warnings.empty());
}

// One import text with the edges expected from it. An empty list means that the line must not
// count at all.
struct ImportCase {
    std::string_view what;
    Tree tree;  // the importing file is "src/main.py"
    std::vector<std::string> edges;
};

// Relative imports count without any package in the tree. Absolute ones count only if their first
// name is that of a folder with an __init__.py, which keeps the standard library and other outside
// modules out of the graph.
TEST(PythonImportTest, WhichFromImportsCount) {
    const std::string main = "src/main.py";
    const ImportCase cases[] = {
        {"relative import without any package", {{main, "from .models import User"}}, {"src/main.py -> src.models :1"}},
        {"absolute import of a package anywhere in the tree",
         {{main, "from app.models import User"}, {"lib/deep/app/__init__.py", ""}},
         {"src/main.py -> app.models :1"}},
        {"absolute import of the package itself", {{main, "from app import models"}, {"app/__init__.py", ""}},
         {"src/main.py -> app/__init__.py :1"}},
        {"absolute import of something else", {{main, "from os import path"}, {"app/__init__.py", ""}}, {}},
        {"no package at all", {{main, "from app.models import User"}}, {}},
        {"type stubs alone make no package", {{main, "from app.models import User"}, {"app/__init__.pyi", ""}}, {}},
        {"the package name is the folder's own name",
         {{main, "from lib.app import x\nfrom app import y"}, {"lib/app/__init__.py", ""}},
         {"src/main.py -> lib/app/__init__.py :2"}},
        {"a module file named like the package does not make one",
         {{main, "from app import x"}, {"app.py", ""}, {"app/models.py", ""}}, {}},
        {"backslash paths name their folder",
         {{main, "from app import x"}, {"lib\\app\\__init__.py", ""}}, {"src/main.py -> lib\\app\\__init__.py :1"}},
        {"plain import statements", {{main, "import app.models\nimport os, app"}, {"app/__init__.py", ""}}, {}},
        {"comment lines, indented or not",
         {{main, "# from .a import b\n    \t# from .c import d"}}, {}},
        {"code before the from-import", {{main, "x = 1; from .a import b\nprint(1)  # from .c import d"}}, {}},
        {"indented from-import in a block",
         {{main, "try:\n    from .compat import x\nexcept ImportError:\n\tfrom .fallback import x"}},
         {"src/main.py -> src.compat :2", "src/main.py -> src.fallback :4"}},
        {"Unicode white space before from", {{main, "\u3000from .wide import x"}}, {"src/main.py -> src.wide :1"}},
        {"from without import, or a longer word",
         {{main, "from .a imports b\nfrom .b\nfrom .c import(x)"}}, {"src/main.py -> src.c :3"}},
        {"parenthesised multi-line import counts from its first line",
         {{main, "\n\nfrom .models import (\n    User,\n    Group,\n)"}}, {"src/main.py -> src.models :3"}},
        {"a repeated import repeats its drafts",
         {{main, "from .a import x\nfrom .a import x"}}, {"src/main.py -> src.a :1", "src/main.py -> src.a :2"}},
        {"last line without a line feed", {{main, "\nfrom .end import x"}}, {"src/main.py -> src.end :2"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> from_main;
        for (const auto& edge : edges_of(extract_tree(c.tree))) {
            // The space after the path makes the match end at the whole name, so a file whose path
            // merely starts with src/main.py is not taken for it.
            if (edge.starts_with(main + " ")) from_main.push_back(edge);
        }
        EXPECT_EQ(from_main, c.edges) << c.what;
    }
}

// The fault this guards: ".app" from flask/ and from flask/sansio/ were one node for two files.
TEST(PythonImportTest, RelativeImportsNameTheAbsoluteModuleSoTwoAppModulesAreTwoNodes) {
    // The folder src has no marker, so names start at flask: .app in src/flask/__init__.py is
    // flask.app, and .app in sansio/blueprints.py is flask.sansio.app. The first file's "from .
    // import json" means flask itself, the importing file, and gives no edge.
    const Extraction extraction = extract_tree({
        {"src/flask/__init__.py", "from .app import Flask\nfrom . import json\n"},
        {"src/flask/app.py", "from .sansio.app import App\nfrom .helpers import get_debug_flag\n"},
        {"src/flask/cli.py", "from flask.app import Flask\n"},
        {"src/flask/sansio/app.py", "from ..helpers import get_debug_flag\nfrom .scaffold import Scaffold\n"},
        {"src/flask/sansio/blueprints.py", "from .app import App\n"},
        {"src/flask/json/__init__.py", "from ..globals import current_app\nfrom .provider import DefaultJSONProvider\n"},
    });
    // flask.helpers is reached as .helpers from app.py and as ..helpers from sansio/app.py. Both
    // must give the same name, or one module would become two nodes.
    EXPECT_EQ(edges_of(extraction), (std::vector<std::string>{
                                        "src/flask/__init__.py -> src/flask/app.py :1",
                                        "src/flask/app.py -> src/flask/sansio/app.py :1",
                                        "src/flask/app.py -> flask.helpers :2",
                                        "src/flask/cli.py -> src/flask/app.py :1",
                                        "src/flask/json/__init__.py -> flask.globals :1",
                                        "src/flask/json/__init__.py -> flask.json.provider :2",
                                        "src/flask/sansio/app.py -> flask.helpers :1",
                                        "src/flask/sansio/app.py -> flask.sansio.scaffold :2",
                                        "src/flask/sansio/blueprints.py -> src/flask/sansio/app.py :1",
                                    }));
    // Collects the distinct app.py targets of all edges. One entry would mean the two modules had
    // been merged, a third that one of them had a second name.
    std::set<std::string> app_targets;
    for (const auto& edge : extraction.edges) {
        if (edge.target.name.ends_with("app.py")) app_targets.insert(edge.target.name);
    }
    EXPECT_EQ(app_targets, (std::set<std::string>{"src/flask/app.py", "src/flask/sansio/app.py"}));
}

// The fault this guards: each imported module stood in the graph twice, as its file's node and as a
// node named by its module path that no file was, so a package of 16 files counted 21 nodes and a
// file's importers pointed away from it. An import of a module the tree holds points at that file.
TEST(PythonImportTest, AnImportOfAModuleInTheTreePointsAtItsFile) {
    // Two folders hold a package pkg, so an absolute name is looked up in both. pkg.lone exists
    // only under lib/ and pkg.sub only under src/, so each resolves to a file; pkg.core exists
    // twice and stays a name. The relative .core in src/pkg/__init__.py is not ambiguous, since it
    // starts from its own folder.
    const Extraction extraction = extract_tree({
        {"src/pkg/__init__.py", "from .core import Signer\nfrom . import core\n"},
        {"src/pkg/core.py", "from .encoding import want_bytes\nfrom .missing import gone\n"},
        {"src/pkg/encoding.py", ""},
        {"src/pkg/encoding.pyi", ""},
        {"src/pkg/sub/__init__.py", ""},
        {"src/pkg/sub/deep.py", "from .. import core\nfrom pkg.sub import deep\n"},
        {"tests/test_core.py", "from pkg.core import Signer\nfrom pkg import sub\nfrom .conftest import fixture\n"},
        {"tests/conftest.py", ""},
        {"lib/pkg/__init__.py", ""},
        {"lib/pkg/other.py", "from pkg.lone import x\n"},
        {"lib/pkg/lone.py", ""},
        {"lib/pkg/core.py", ""},
    });
    EXPECT_EQ(edges_of(extraction), (std::vector<std::string>{
                                        "lib/pkg/other.py -> lib/pkg/lone.py :1",
                                        "src/pkg/__init__.py -> src/pkg/core.py :1",
                                        "src/pkg/core.py -> src/pkg/encoding.py :1",
                                        "src/pkg/core.py -> pkg.missing :2",
                                        "src/pkg/sub/deep.py -> src/pkg/__init__.py :1",
                                        "src/pkg/sub/deep.py -> src/pkg/sub/__init__.py :2",
                                        "tests/test_core.py -> pkg.core :1",
                                        "tests/test_core.py -> pkg :2",
                                        "tests/test_core.py -> tests/conftest.py :3",
                                    }))
        << "a package's import of itself says nothing; a relative import is found from its own folder; an "
           "absolute name two files answer to (pkg, pkg.core: src/ and lib/ both hold a package pkg) stays the "
           "module's; a stub beside its source is not a second file";
    // Splits the nodes by whether they have a source file, which separates the files of the tree
    // from modules known by name.
    std::set<std::string> files;
    std::size_t modules = 0;
    for (const auto& node : extraction.nodes) {
        if (node.source_file) files.insert(node.name);
        else ++modules;
    }
    // All twelve files of the tree have a node, including the stub encoding.pyi, although no
    // import points at it.
    EXPECT_EQ(files.size(), 12u);
    // The three are pkg.missing, which no file answers to, and pkg and pkg.core, which two files
    // answer to.
    EXPECT_EQ(modules, 3u) << "only the modules no single file of the tree answers to have nodes of their own";
}

// One import and the single target it should get, with the marker files that decide how far the
// package chain reaches.
struct ResolveCase {
    std::string_view what;
    Tree packages;  // the package markers beside the importing file
    std::string file;
    std::string module;  // the text after "from "
    std::string target;
};

// The chain is the run of folders from the highest one with an __init__.py down to the importing
// file. One dot names the file's own package, and each further dot drops one folder from the end.
TEST(PythonImportTest, ARelativeImportClimbsThePackageChainOfItsFile) {
    const Tree regular = {{"pkg/__init__.py", ""}, {"pkg/sub/__init__.py", ""}};
    // From pkg/sub/m.py, "..y.z" drops sub and gives pkg.y.z. "...x" would have to drop pkg as
    // well, so the target becomes the folder and the raw text, pkg/sub/...x, which cannot clash
    // with a real module name. Without markers the folders from the project root serve as the
    // chain: ".." in tools/gen/m.py is tools. At the root the folder is empty and .x stays as
    // written.
    const ResolveCase cases[] = {
        {"one dot is the file's package", regular, "pkg/sub/m.py", ".x", "pkg.sub.x"},
        {"a dot alone is the package itself, its __init__.py", regular, "pkg/sub/m.py", ".", "pkg/sub/__init__.py"},
        {"each further dot climbs one package", regular, "pkg/sub/m.py", "..y.z", "pkg.y.z"},
        {"two dots alone", regular, "pkg/sub/m.py", "..", "pkg/__init__.py"},
        {"an __init__.py imports from its own package", regular, "pkg/sub/__init__.py", ".x", "pkg.sub.x"},
        {"climbing out of the chain keeps the text after the folder", regular, "pkg/sub/m.py", "...x", "pkg/sub/...x"},
        {"folders without a marker inside a package are namespace packages",
         {{"a/__init__.py", ""}}, "a/b/c/m.py", ".x", "a.b.c.x"},
        {"the chain starts at its highest package, not at the project root",
         {{"src/lib/__init__.py", ""}}, "src/lib/m.py", ".x", "lib.x"},
        {"type stubs alone make no package", {{"src/lib/__init__.pyi", ""}}, "src/lib/m.py", ".x", "src.lib.x"},
        {"no package above: counted from the project root", {}, "tools/gen/m.py", "..", "tools"},
        {"no package above, climbing past the root", {}, "tools/gen/m.py", "...x", "tools/gen/...x"},
        {"a file at the root has no package", {}, "m.py", ".x", ".x"},
        {"backslash paths", {{"pkg\\__init__.py", ""}}, "pkg\\sub\\m.py", ".x", "pkg.sub.x"},
    };
    for (const auto& c : cases) {
        Tree tree = c.packages;
        // Assigning through the index replaces the empty text when the importing file is itself a
        // marker, as in the pkg/sub/__init__.py case, and adds a file otherwise.
        tree[c.file] = "from " + c.module + " import name\n";
        std::vector<std::string> targets;
        for (const auto& edge : extract_tree(tree).edges) targets.push_back(edge.target.name);
        // The tree holds one import line, so comparing with a list of one also catches a doubled
        // or a missing edge.
        EXPECT_EQ(targets, std::vector<std::string>{c.target}) << c.what;
    }
}

// The same text with either line ending must give the same names and line numbers. A carriage
// return left on a line must not end up in a module name or hide an import.
TEST(PythonImportTest, CrlfLinesReadLikeLfLines) {
    const std::string lf = "\"\"\"Doc.\"\"\"\n\nfrom .a import x\n# from .b import y\nfrom app.c import z\n";
    std::string crlf;
    // Both branches build a std::string because the conditional needs one common type; c alone
    // would not match the two-character ending.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const Tree packages = {{"app/__init__.py", ""}};
    Tree with_lf = packages, with_crlf = packages;
    with_lf["m.py"] = lf;
    with_crlf["m.py"] = crlf;
    const auto expected = std::vector<std::string>{"m.py -> .a :3", "m.py -> app.c :5"};
    EXPECT_EQ(edges_of(extract_tree(with_lf)), expected);
    EXPECT_EQ(edges_of(extract_tree(with_crlf)), expected);
}

// A crafted file of very long lines is read to the end: the line pattern is linear, and its step
// allowance grows with the line, so an honest long line neither gives up nor is cut short.
TEST(PythonImportTest, VeryLongLinesAreReadWhole) {
    // 1 << 20 makes 1,048,576 characters, so the whole name has to come back for the comparison to
    // hold.
    const std::string long_name = "." + std::string(1 << 20, 'a');
    const std::string dots(1 << 20, '.');
    const std::string spaces(1 << 20, ' ');
    // The third line has a million spaces between .z and importx. It fits the pattern until the
    // last word and must then be refused without costly retries, because importx is not import.
    const std::string text = "from " + long_name + " import x\nfrom " + dots + " import y\nfrom .z" + spaces +
                             "importx\nfrom .w import x\n";
    // Constructed before the extraction and read after it, so the count covers this run; 0 means
    // that no file was given up on.
    const RegexGiveUpTally give_ups;
    const Extraction extraction = extract_tree({{"m.py", text}});
    ASSERT_EQ(extraction.edges.size(), 3u);
    EXPECT_EQ(extraction.edges[0].target.name, long_name);
    // m.py lies at the root and has no package to climb, so a name made of dots alone is kept as
    // written.
    EXPECT_EQ(extraction.edges[1].target.name, dots);
    EXPECT_EQ(extraction.edges[2].target.name, ".w");
    EXPECT_EQ(extraction.edges[2].source_line, 4);
    EXPECT_EQ(give_ups.files(), 0u);
}

// No files give no nodes. A file without imports still gets its own node, and a from inside a
// string does not start its line, so it adds no edge.
TEST(PythonImportTest, EmptyListAndFileWithoutImports) {
    EXPECT_TRUE(extract_tree({}).nodes.empty());
    const Extraction extraction = extract_tree({{"a.py", "print('from here import nothing')\n"}});
    EXPECT_EQ(extraction.nodes.size(), 1u);
    EXPECT_TRUE(extraction.edges.empty());
}

// The ending must be .py or .pyi exactly and in lower case. a.pyc and a.py.bak only contain .py,
// and the bare name py has no dot, so they are refused.
TEST(PythonImportTest, AcceptsPythonSourcesAndStubsByTheirEnding) {
    const auto reader = make_python_import_extractor();
    EXPECT_EQ(reader->name(), "python_import");
    for (const std::string_view path : {"a.py", "pkg/__init__.py", "types/x.pyi"}) EXPECT_TRUE(reader->accepts(path)) << path;
    for (const std::string_view path : {"a.PY", "a.pyc", "a.pyw", "a.py.bak", "py"}) EXPECT_FALSE(reader->accepts(path)) << path;
}

}  // namespace python_import_test
}  // namespace kestrune::context_engine::topology
