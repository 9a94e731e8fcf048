/*
 * Runs the Rust import reader on small source trees held in memory and compares the nodes and
 * edges it returns with written expectations. A Tree goes through extract_tree, which gives the
 * reader pointers into its own file list; edges_of then turns the edges into "from -> to :line"
 * strings, and unresolved_of lists the targets that led to no file. One table of cases covers how
 * paths resolve, while separate tests cover node shapes, the module map shared by a pass, very
 * large inputs and the accepted path endings.
 */
#include "context_engine/topology/rust_use.hpp"
#include "context_engine/reader_run.hpp"

#include "context_engine/topology/rust_modules.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrune::context_engine::topology {
namespace rust_use_test {
namespace {

using Tree = std::map<std::string, std::string>;  // path -> text, handed over in path order

struct ReaderRun {
    std::vector<SourceFile> files;
    Extraction extraction;
};

ReaderRun extract_tree(const Tree& tree) {
    ReaderRun run;
    for (const auto& [path, text] : tree) run.files.push_back({path, text});
    SourceFiles views;
    // The pointers are taken in a second loop, once the vector has its final size: a push_back
    // that reallocates would leave earlier pointers dangling.
    for (const auto& file : run.files) views.push_back(&file);
    run.extraction = make_rust_use_extractor()->extract(views);
    return run;
}

using reader_testing::edges_of;

// Tells unresolved targets by their attributes alone: a resolved module carries "{}", an
// unresolved one {"unresolved":true}. Names come back in node order with repeats kept, so a path
// that yields two nodes is listed twice.
std::vector<std::string> unresolved_of(const Extraction& extraction) {
    std::vector<std::string> names;
    for (const auto& node : extraction.nodes) {
        if (node.attrs_json != "{}") names.push_back(node.name);
    }
    return names;
}

TEST(RustUseTest, NodesAndEdgesHaveTheirShapes) {
    const ReaderRun run = extract_tree({
        {"src/main.rs", "mod api;\nuse crate::api::Handler;\nuse super::gone::X;\n"},
        {"src/api.rs", ""},
    });
    const auto& nodes = run.extraction.nodes;
    // Stops the test on a wrong count, since the lines below index nodes 0 to 2. The two file
    // nodes come first in path order, the unresolved target last.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].name, "src/api.rs");
    EXPECT_EQ(nodes[1].name, "src/main.rs");
    for (int i : {0, 1}) {
        EXPECT_EQ(nodes[i].kind, "rust_module");
        EXPECT_EQ(nodes[i].qualifier, std::nullopt);
        EXPECT_EQ(nodes[i].source_file, nodes[i].name);
        EXPECT_EQ(nodes[i].source_line, 1);
        EXPECT_EQ(nodes[i].attrs_json, "{}");
    }
    EXPECT_EQ(nodes[2].kind, "rust_module");
    EXPECT_EQ(nodes[2].name, "super::gone::X");
    EXPECT_EQ(nodes[2].qualifier, std::nullopt);
    EXPECT_EQ(nodes[2].source_file, std::nullopt);
    EXPECT_EQ(nodes[2].source_line, std::nullopt);
    EXPECT_EQ(nodes[2].attrs_json, R"({"unresolved":true})");

    EXPECT_EQ(edges_of(run.extraction),
              (std::vector<std::string>{"src/main.rs -> src/api.rs :2", "src/main.rs -> super::gone::X :3"}));
    for (const auto& edge : run.extraction.edges) {
        EXPECT_EQ(edge.relation, "imports");
        EXPECT_EQ(edge.source_file, "src/main.rs");
        EXPECT_EQ(edge.attrs_json, "{}");
        EXPECT_EQ(edge.source, (NodeKey{"rust_module", "src/main.rs", std::nullopt}));
        EXPECT_EQ(edge.target.kind, "rust_module");
        EXPECT_EQ(edge.target.qualifier, std::nullopt);
    }
    EXPECT_TRUE(run.extraction.warnings.empty());
}

struct UseCase {
    std::string_view name;
    Tree tree;
    std::vector<std::string> edges;
    std::vector<std::string> unresolved;
};

// A crate whose root src/main.rs records src/api.rs as api and src/api/users.rs as api::users.
Tree api_crate(std::string main_text, std::string users_text = "") {
    return {{"src/main.rs", "mod api;\n" + main_text}, {"src/api.rs", "pub mod users;"}, {"src/api/users.rs", users_text}};
}

TEST(RustUseTest, WhichImportsCountAndWhereTheyLead) {
    // With both src/lib.rs and src/main.rs declaring util, src/util.rs belongs to the first crate,
    // so crate::util::X in main.rs finds no util and falls back to src/main.rs. Inside mod tests
    // in src/a.rs, super means src/a.rs itself and the import is dropped, whereas the same line
    // outside the block leads to src/lib.rs. A crate root importing crate::Config differs: that
    // edge to itself is kept.
    const std::vector<UseCase> cases = {
        {"an item of a nested module", api_crate("use crate::api::users::Handler;"),
         {"src/main.rs -> src/api/users.rs :2"}, {}},
        {"a group gives one edge per path", api_crate("use crate::api::{self, users};"),
         {"src/main.rs -> src/api.rs :2", "src/main.rs -> src/api/users.rs :2"}, {}},
        {"other crates, self paths and leading separators give nothing",
         api_crate("use std::collections::HashMap;\nuse other_crate::Item;\nuse self::api::users;\n"
                   "use ::other_crate::item;\nuse crate::*;\nuse crate;\n"),
         {}, {}},
        {"a glob of the parent leads to the parent's file", api_crate("", "use super::*;"),
         {"src/api/users.rs -> src/api.rs :1"}, {}},
        {"the leaf super leads to the parent's file", api_crate("", "use super::{self};"),
         {"src/api/users.rs -> src/api.rs :1"}, {}},
        {"super above a crate root: the leaf super is dropped, a longer path is unresolved",
         api_crate("use super::{self};\nuse super::x::Y;"), {"src/main.rs -> super::x::Y :3"}, {"super::x::Y"}},
        {"a source no crate root reaches", {{"src/bin/tool.rs", "use crate::a::B;\nuse super::C;"}},
         {"src/bin/tool.rs -> crate::a::B :1", "src/bin/tool.rs -> super::C :2"}, {"crate::a::B", "super::C"}},
        {"an import of the source's own module is dropped", api_crate("", "use crate::api::users::list_users;"), {}, {}},
        {"a crate root importing an item with no module of its name points at itself",
         {{"src/lib.rs", "use crate::Config;"}}, {"src/lib.rs -> src/lib.rs :1"}, {}},
        {"a module recorded for the first crate only",
         {{"src/lib.rs", "mod util;\nuse crate::util::X;"}, {"src/main.rs", "mod util;\nuse crate::util::X;"},
          {"src/util.rs", ""}},
         {"src/lib.rs -> src/util.rs :2", "src/main.rs -> src/main.rs :2"}, {}},
        {"super inside an inline block starts from the block",
         {{"src/lib.rs", "mod a;"}, {"src/a.rs", "mod tests {\n    use super::Thing;\n}\nuse super::Thing;\n"}},
         {"src/a.rs -> src/lib.rs :4"}, {}},
        {"a declaration over several lines has the line of its keyword",
         api_crate("\n\npub(crate) use crate::{\n    api,\n    api::users,\n};"),
         {"src/main.rs -> src/api.rs :4", "src/main.rs -> src/api/users.rs :4"}, {}},
        {"uses in function bodies count, words that only contain use do not",
         api_crate("fn f() { use crate::api; }\nfn reuse() {} // use crate::api::users;\nlet use_case = 1; let s = \"use "
                   "crate::api;\";\nconst R: &str = r#\"use crate::api;\"#;"),
         {"src/main.rs -> src/api.rs :2"}, {}},
        {"a declaration without a final ';' gives nothing", api_crate("use crate::api::users::Handler"), {}, {}},
        {"a body the parser refuses gives nothing, the next declaration still counts",
         api_crate("use crate::{api users};\nuse crate::api;"), {"src/main.rs -> src/api.rs :3"}, {}},
        {"a raw identifier is looked up as written",
         {{"src/lib.rs", "mod r#match;\nmod api;"}, {"src/match.rs", ""},
          {"src/api.rs", "use crate::r#match::X;\nuse crate::r#match;"}},
         {"src/api.rs -> src/lib.rs :1", "src/api.rs -> src/lib.rs :2"}, {}},
        {"an unresolved path imported from two sources gives two nodes and two edges",
         {{"a.rs", "use crate::x::Y;"}, {"b.rs", "use crate::x::Y;"}},
         {"a.rs -> crate::x::Y :1", "b.rs -> crate::x::Y :1"}, {"crate::x::Y", "crate::x::Y"}},
        {"two paths into one file give two edges", api_crate("use crate::api::{A, B};"),
         {"src/main.rs -> src/api.rs :2", "src/main.rs -> src/api.rs :2"}, {}},
        {"one path written before, inside and after an inline block leads where each place says",
         {{"src/lib.rs", "mod a;"},
          {"src/a.rs", "use super::Thing;\nmod tests {\n    use super::Thing;\n}\nuse super::Thing;\n"}},
         {"src/a.rs -> src/lib.rs :1", "src/a.rs -> src/lib.rs :5"}, {}},
        {"an unresolved path repeated in one file gives a node and an edge each time",
         {{"a.rs", "use crate::x::Y;\nuse crate::x::Y;"}},
         {"a.rs -> crate::x::Y :1", "a.rs -> crate::x::Y :2"}, {"crate::x::Y", "crate::x::Y"}},
    };
    for (const UseCase& c : cases) {
        const ReaderRun run = extract_tree(c.tree);
        EXPECT_EQ(edges_of(run.extraction), c.edges) << c.name;
        EXPECT_EQ(unresolved_of(run.extraction), c.unresolved) << c.name;
    }
}

// The shared case reads the module map of the whole pass, which also holds files this reader
// was not handed; the map is built once and kept by the pass.
TEST(RustUseTest, SharedPassMapCoversFilesNotHandedIn) {
    const std::vector<SourceFile> files = {{"src/lib.rs", "mod api;"}, {"src/api.rs", "use crate::api::Handler;"},
                                           {"src/main.rs", "use crate::api::Handler;"}};
    ExtractionPass pass;
    for (const auto& file : files) pass.files.push_back(&file);
    const auto reader = make_rust_use_extractor();
    // Only main.rs is read for imports, yet all three files shape the map: src/lib.rs comes first
    // and claims src/api.rs for its crate.
    const Extraction only_main = reader->extract_shared({&files[2]}, pass);
    // main.rs is its own crate (id 1) with no module api: its path falls back to its root.
    EXPECT_EQ(edges_of(only_main), (std::vector<std::string>{"src/main.rs -> src/main.rs :1"}));
    // Taken after the first run; the equal address further down shows that the second run reused
    // this map instead of replacing it.
    const RustModuleMap* built = &pass.rust_module_map();
    EXPECT_EQ(built->crate_roots, (std::vector<std::string>{"src/lib.rs", "src/main.rs"}));
    // Resolving crate::api::Handler to src/api.rs itself needs the crate root src/lib.rs, which is
    // not handed in here. Zero edges therefore shows that the shared map was used: without it the
    // path would give an unresolved edge.
    EXPECT_TRUE(reader->extract_shared({&files[1]}, pass).edges.empty());  // its own module
    EXPECT_EQ(&pass.rust_module_map(), built);

    // Handed only api.rs, the fresh map of `extract` has no crate root: the path is unresolved.
    EXPECT_EQ(unresolved_of(reader->extract({&files[1]})), (std::vector<std::string>{"crate::api::Handler"}));
}

// Crafted files cost neither stack nor the square of their length. Thousands of `use` words
// before one ';' and a deep nest of braces cost no more than their length; a path that runs through thousands of `use`
// words makes the file's scan give up once its allowance is spent, leaving the other files whole.
TEST(RustUseTest, CraftedFilesCostBoundedWork) {
    // At 13 characters a round this makes 1.3 million characters on one line. If every use read on
    // to the far ';', the 100000 bodies would take about 65 billion character reads in total.
    std::string words;
    for (int i = 0; i < 100000; ++i) words += "use crate::a ";
    words += "\n;";  // every body runs to this one ';'
    // Neither declaration closes its braces, so braces.rs is expected to add no edge. Its 10000
    // levels would cost a parser that recurses per level one stack frame each.
    std::string braces = "use crate::";
    for (int i = 0; i < 10000; ++i) braces += "{a::";
    braces += "b;\nuse crate::";
    for (int i = 0; i < 10000; ++i) braces += "{use crate::";
    braces += ";";
    std::string chain = "use crate::a::";
    for (int i = 0; i < 100000; ++i) chain += "crate::use::";
    chain += "x;";
    const RegexGiveUpTally give_ups;
    const ReaderRun run = extract_tree({{"src/lib.rs", "mod a;\nuse crate::a::X;"},
                                        {"src/a.rs", ""},
                                        {"words.rs", words},
                                        {"braces.rs", braces},
                                        {"chain.rs", chain}});
    std::vector<std::string> others;
    std::size_t from_chain = 0;
    for (const auto& edge : edges_of(run.extraction)) {
        if (edge.starts_with("chain.rs -> ")) {
            ++from_chain;
        } else {
            others.push_back(edge);
        }
    }
    // Only the last `use` of words.rs holds a well-formed tree.
    EXPECT_EQ(others, (std::vector<std::string>{"src/lib.rs -> src/a.rs :2", "words.rs -> crate::a :1"}));
    // The allowance decides how many uses are read before the scan stops, so the test only
    // brackets the number: at least one edge exists, yet far fewer than the 100000 uses in the
    // chain.
    EXPECT_GE(from_chain, 1u);
    EXPECT_LT(from_chain, 100u);
    EXPECT_EQ(give_ups.files(), 1u);
}

TEST(RustUseTest, AcceptsRustSourcesByTheirEnding) {
    const auto reader = make_rust_use_extractor();
    EXPECT_EQ(reader->name(), "rust_use");
    // The ending must be ".rs" in lower case; a bare "rs" has no dot and is refused.
    for (const std::string_view path : {"a.rs", "src/lib.rs", "x/y/build.rs"}) EXPECT_TRUE(reader->accepts(path)) << path;
    for (const std::string_view path : {"rs", "a.r", "a.RS", "a.rs.bak", "a.rsx"}) EXPECT_FALSE(reader->accepts(path)) << path;
}

}  // namespace
}  // namespace rust_use_test
}  // namespace kestrune::context_engine::topology
