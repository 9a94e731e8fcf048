/*
 * Builds module maps from small in-memory source trees and checks which crate and module path each
 * file gets, then the lookups that turn a module path or an import back into a file. A tree goes
 * through build, which makes the source files and the map; places_of and module_files_of flatten
 * the map into sorted strings so that whole results can be compared at once. Crate ids follow the
 * path order of the crate roots, which is why the expected strings carry fixed numbers.
 */
#include "context_engine/topology/rust_modules.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrune::context_engine::topology {
namespace rust_modules_test {
namespace {

using Tree = std::map<std::string, std::string>;  // path -> text, handed over in path order

// The sources stay next to the map so that they live as long as it does.
struct BuiltMap {
    std::vector<SourceFile> files;
    RustModuleMap map;
};

BuiltMap build(const Tree& tree) {
    BuiltMap built;
    // Paths arrive in byte order, capitals before small letters, the order the crate numbers
    // follow: B/main.rs is 0 and b/lib.rs is 1.
    for (const auto& [path, text] : tree) built.files.push_back({path, text});
    SourceFiles views;
    // Pointers are taken in a second loop, once files has its final size; a push_back after taking
    // one could move the elements and leave it dangling.
    for (const auto& file : built.files) views.push_back(&file);
    built.map = build_rust_module_map(views);
    return built;
}

// Every file of the map as "path = crate:module::path", in path order.
std::vector<std::string> places_of(const RustModuleMap& map) {
    // Sorted through a std::map so that the comparison does not depend on the iteration order of
    // file_modules. A crate root has no segments and shows as its id and a bare colon, such as 0:
    // for src/lib.rs.
    std::map<std::string, std::string> sorted;
    for (const auto& [file, place] : map.file_modules) {
        std::string shown = std::to_string(place.crate_id) + ":";
        for (std::size_t i = 0; i < place.segments.size(); ++i) shown += (i > 0 ? "::" : "") + place.segments[i];
        sorted[file] = shown;
    }
    std::vector<std::string> shown;
    for (const auto& [file, place] : sorted) shown.push_back(file + " = " + place);
    return shown;
}

// Every module key as "crate:path -> file", in key order.
std::vector<std::string> module_files_of(const RustModuleMap& map) {
    // Sorting is by the text of the key, so crate 10 would come before crate 2; the tree compared
    // this way has two crates.
    std::map<std::string, std::string> sorted;
    for (const auto& [key, file] : map.module_files) sorted[std::to_string(key.crate_id) + ":" + key.module_path] = file;
    std::vector<std::string> shown;
    for (const auto& [key, file] : sorted) shown.push_back(key + " -> " + file);
    return shown;
}

// The places list the entire map, so a file of the tree that is missing from them is expected to
// be left out.
struct MapCase {
    std::string_view name;
    Tree tree;
    std::vector<std::string> places;
};

TEST(RustModuleMapTest, FollowsDeclarationsTheWayTheCompilerDoes) {
    // A path attribute at the top of a file starts from that file's folder, but inside inline
    // blocks it starts from the folder the blocks name. In src/lib.rs, block b inside block a
    // stands for src/a/b, so ../../z.rs climbs twice and gives src/z.rs; in src/a.rs the block
    // tests stands for src/a/tests, so data/x.rs gives src/a/tests/data/x.rs.
    const std::vector<MapCase> cases = {
        {"a declaration leads to name.rs, whose own declarations lie in the folder of its name",
         {{"src/lib.rs", "mod api;\n"}, {"src/api.rs", "pub mod users;"}, {"src/api/users.rs", ""}},
         {"src/api.rs = 0:api", "src/api/users.rs = 0:api::users", "src/lib.rs = 0:"}},
        {"name/mod.rs looks up its declarations in its own folder",
         {{"src/lib.rs", "mod api;"}, {"src/api/mod.rs", "mod users;"}, {"src/api/users/mod.rs", ""}},
         {"src/api/mod.rs = 0:api", "src/api/users/mod.rs = 0:api::users", "src/lib.rs = 0:"}},
        {"both name.rs and name/mod.rs: neither is followed",
         {{"src/lib.rs", "mod api;"}, {"src/api.rs", ""}, {"src/api/mod.rs", ""}},
         {"src/lib.rs = 0:"}},
        {"a declaration with no file leads nowhere", {{"src/lib.rs", "mod gone;"}}, {"src/lib.rs = 0:"}},
        {"a path attribute is joined onto the declaring file's folder, and its target looks beside itself",
         {{"src/lib.rs", "#[path = \"generated/out.rs\"]\nmod gen;"}, {"src/generated/out.rs", "mod inner;"},
          {"src/generated/inner.rs", ""}, {"src/gen/inner.rs", ""}},
         {"src/generated/inner.rs = 0:gen::inner", "src/generated/out.rs = 0:gen", "src/lib.rs = 0:"}},
        {"a path attribute may climb inside the repository",
         {{"crates/app/src/lib.rs", "#[path = \"../shared/util.rs\"] mod util;"}, {"crates/app/shared/util.rs", ""}},
         {"crates/app/shared/util.rs = 0:util", "crates/app/src/lib.rs = 0:"}},
        {"a path attribute climbing above the repository root names nothing",
         {{"src/lib.rs", "#[path = \"../../x.rs\"] mod x;"}, {"x.rs", ""}},
         {"src/lib.rs = 0:"}},
        {"an absolute path attribute is read as relative",
         {{"src/lib.rs", "#[path = \"/etc/x.rs\"] mod x;"}, {"src/etc/x.rs", ""}},
         {"src/etc/x.rs = 0:x", "src/lib.rs = 0:"}},
        {"a path attribute naming a file that is not Rust names nothing",
         {{"src/lib.rs", "#[path = \"data.txt\"] mod data;"}, {"src/data.txt", ""}},
         {"src/lib.rs = 0:"}},
        {"other attributes, comments and a restricted visibility stand between an attribute and its mod",
         {{"src/lib.rs",
           "#[path = \"one.rs\"]\n#[cfg(all(unix, feature = \"x]\"))] /* note */ // line\npub(crate) mod a;\n"
           "#[path=\"two.rs\"] #[allow(dead_code)] pub mod b;\n"},
          {"src/one.rs", ""}, {"src/two.rs", ""}, {"src/a.rs", ""}, {"src/b.rs", ""}},
         {"src/lib.rs = 0:", "src/one.rs = 0:a", "src/two.rs = 0:b"}},
        {"an attribute on a function, or on a word that only begins with mod, is not a module's",
         {{"src/lib.rs", "#[path = \"one.rs\"] fn f() {}\nmod a;\n#[path = \"two.rs\"] mod_helper!(); mod b;\n"},
          {"src/one.rs", ""}, {"src/two.rs", ""}, {"src/a.rs", ""}, {"src/b.rs", ""}},
         {"src/a.rs = 0:a", "src/b.rs = 0:b", "src/lib.rs = 0:"}},
        {"a path attribute on an inline block has no effect",
         {{"src/lib.rs", "#[path = \"other.rs\"] mod a { mod b; }"}, {"src/other.rs", ""}, {"src/a/b.rs", ""}},
         {"src/a/b.rs = 0:a::b", "src/lib.rs = 0:"}},
        {"a declaration inside an inline block looks below the block's folder",
         {{"src/lib.rs", "mod a;"},
          {"src/a.rs", "#[cfg(test)]\nmod tests {\n    mod fixtures;\n    #[path = \"data/x.rs\"] mod x;\n}\nmod b;"},
          {"src/a/tests/fixtures/mod.rs", ""}, {"src/a/tests/data/x.rs", ""}, {"src/a/b.rs", ""}},
         {"src/a.rs = 0:a", "src/a/b.rs = 0:a::b", "src/a/tests/data/x.rs = 0:a::tests::x",
          "src/a/tests/fixtures/mod.rs = 0:a::tests::fixtures", "src/lib.rs = 0:"}},
        {"a path attribute inside nested blocks may climb out of them",
         {{"src/lib.rs", "mod a { mod b { #[path = \"../../z.rs\"] mod z; } }"}, {"src/z.rs", ""}},
         {"src/lib.rs = 0:", "src/z.rs = 0:a::b::z"}},
        {"a raw identifier names the module without its prefix",
         {{"src/lib.rs", "mod r#match;"}, {"src/match.rs", ""}},
         {"src/lib.rs = 0:", "src/match.rs = 0:match"}},
        {"declarations in comments and string literals are not followed",
         {{"src/lib.rs", "// mod a;\n/* mod b; */ const S: &str = \"mod c;\"; const R: &str = r#\"mod d;\"#;"},
          {"src/a.rs", ""}, {"src/b.rs", ""}, {"src/c.rs", ""}, {"src/d.rs", ""}},
         {"src/lib.rs = 0:"}},
        {"a file reached under two module paths is dropped",
         {{"src/lib.rs", "mod a;\n#[path = \"a.rs\"] mod b;\nmod c;"}, {"src/a.rs", "mod d;"}, {"src/a/d.rs", ""},
          {"src/c.rs", ""}},
         {"src/a/d.rs = 0:a::d", "src/c.rs = 0:c", "src/lib.rs = 0:"}},
        {"a file declared by two crates belongs to the first",
         {{"src/lib.rs", "mod util;"}, {"src/main.rs", "mod util;"}, {"src/util.rs", ""}},
         {"src/lib.rs = 0:", "src/main.rs = 1:", "src/util.rs = 0:util"}},
        {"crate roots are exactly lib.rs and main.rs, numbered in byte order of their paths",
         {{"b/lib.rs", ""}, {"B/main.rs", ""}, {"main.rs", ""}, {"src/LIB.rs", ""}, {"src/lib.rs.bak", ""},
          {"build.rs", ""}, {"src/bin/tool/main.rs", ""}},
         {"B/main.rs = 0:", "b/lib.rs = 1:", "main.rs = 2:", "src/bin/tool/main.rs = 3:"}},
        {"a file no crate root reaches is not in the map", {{"src/bin/tool.rs", "mod x;"}, {"src/bin/x.rs", ""}}, {}},
    };
    // Being reached twice has two outcomes. Within one crate the file loses its place, though
    // src/a/d.rs below it keeps the one found through the first path; between crates the lower id
    // keeps the file.
    for (const MapCase& c : cases) {
        const BuiltMap built = build(c.tree);
        EXPECT_EQ(places_of(built.map), c.places) << c.name;
    }
}

TEST(RustModuleMapTest, ModuleFilesAndTheirLookups) {
    // Both crates declare util, and src/lib.rs comes first in path order, so crate 0 owns the
    // file.
    const BuiltMap built = build({{"src/lib.rs", "mod api; mod util;"},
                                  {"src/main.rs", "mod util; mod cli;"},
                                  {"src/api.rs", "mod users;"},
                                  {"src/api/users.rs", ""},
                                  {"src/util.rs", ""},
                                  {"src/cli.rs", ""}});
    const RustModuleMap& map = built.map;
    EXPECT_EQ(map.crate_roots, (std::vector<std::string>{"src/lib.rs", "src/main.rs"}));
    // Crate roots are not listed among the module files, and the second declaration of util leaves
    // no key under crate 1.
    EXPECT_EQ(module_files_of(map), (std::vector<std::string>{"0:api -> src/api.rs", "0:api::users -> src/api/users.rs",
                                                              "0:util -> src/util.rs", "1:cli -> src/cli.rs"}));
    EXPECT_EQ(module_file(map, 0, {"api", "users"}), "src/api/users.rs");
    // The lookup is exact: with an item name at the end it finds nothing and does not fall back to
    // the module api::users. Matching a shorter path is the work of find_import_target.
    EXPECT_EQ(module_file(map, 0, {"api", "users", "Handler"}), std::nullopt);
    // An empty module path means the crate root and is answered although module_files has no key
    // for it.
    EXPECT_EQ(module_file(map, 0, {}), "src/lib.rs");
    EXPECT_EQ(module_file(map, 1, {}), "src/main.rs");
    EXPECT_EQ(module_file(map, 1, {"util"}), std::nullopt);
    // Ids run from 0, so with two roots 2 is the first one out of range.
    EXPECT_EQ(module_file(map, 2, {}), std::nullopt);
    // Fatal on null, because the next line dereferences the result.
    ASSERT_NE(map.place_of("src/api/users.rs"), nullptr);
    EXPECT_EQ(map.place_of("src/api/users.rs")->segments, (std::vector<std::string>{"api", "users"}));
    EXPECT_EQ(map.place_of("src/other.rs"), nullptr);
}

TEST(RustModuleMapTest, APassWithoutCrateRootsGivesAnEmptyMap) {
    // The second tree has a declaration and the file it names, but nothing is placed without a
    // lib.rs or main.rs to start from.
    for (const Tree& tree : {Tree{}, Tree{{"src/api.rs", "mod x;"}, {"src/x.rs", ""}, {"go.mod", "module x"}}}) {
        const BuiltMap built = build(tree);
        EXPECT_TRUE(built.map.crate_roots.empty() && built.map.file_modules.empty() && built.map.module_files.empty());
        // Even the empty path, which otherwise gives a root, finds none: crate 0 does not exist
        // here.
        EXPECT_EQ(module_file(built.map, 0, {}), std::nullopt);
        EXPECT_EQ(resolve_rust_path(built.map, "src/api.rs", {}, "crate::x"), std::nullopt);
    }
}

// Crafted files must cost neither stack nor the square of their length: thousands of nested
// blocks with declarations inside, of attributes in a row, and of brackets that never close.
TEST(RustModuleMapTest, CraftedFilesAreReadWithoutDeepRecursion) {
    std::string nested;
    // The blocks are never closed, so each round goes one level deeper. Only the first level finds
    // its files: y is nested/x/y.rs, and ../q.rs from nested/x is nested/q.rs. The second would
    // need nested/x/x/y.rs and nested/x/q.rs, which the tree lacks.
    for (int i = 0; i < 10000; ++i) nested += "mod x {\n mod y;\n #[path = \"../q.rs\"] mod q;\n";
    std::string attributes;
    // The whole run of attributes belongs to one mod; reading the rest of the run again from each
    // of them would take about 200 million steps, half of 20,000 squared.
    for (int i = 0; i < 20000; ++i) attributes += "#[path = \"a.rs\"]";
    attributes += " mod a;";
    std::string unclosed = "#[path = \"b.rs\"]";
    // Each #[( opens two brackets that are never closed, so a search for the closer that ran to
    // the end of the text from every attribute would be quadratic.
    for (int i = 0; i < 20000; ++i) unclosed += "#[path = \"b.rs\"] #[(";
    // The order written here does not matter: Tree sorts by path, so attrs, nested and open become
    // crates 0, 1 and 2.
    const BuiltMap built = build({{"nested/lib.rs", nested},
                                  {"attrs/lib.rs", attributes},
                                  {"attrs/a.rs", ""},
                                  {"open/lib.rs", unclosed + "\nmod b;"},
                                  {"open/b.rs", ""},
                                  {"nested/x/y.rs", ""},
                                  {"nested/q.rs", ""}});
    // The plain names a and b lead to attrs/a.rs and open/b.rs as well, so those two results do
    // not show whether an attribute was honoured. The place of nested/q.rs does, since a plain q
    // in that block would be looked up below nested/x.
    EXPECT_EQ(places_of(built.map),
              (std::vector<std::string>{"attrs/a.rs = 0:a", "attrs/lib.rs = 0:", "nested/lib.rs = 1:",
                                        "nested/q.rs = 1:x::q", "nested/x/y.rs = 1:x::y", "open/b.rs = 2:b", "open/lib.rs = 2:"}));
}

// The extra names are the inline modules around the path inside the file. A nullopt in segments
// means resolving must fail, which differs from an empty list, the crate root.
struct ResolveCase {
    std::string_view name;
    std::string_view file;
    std::vector<std::string> extra;
    std::string_view path;
    std::optional<std::vector<std::string>> segments;
};

TEST(RustModuleMapTest, ResolvesCrateSelfAndSuperPaths) {
    const BuiltMap built = build({{"src/lib.rs", "mod api;"}, {"src/main.rs", ""}, {"src/api.rs", "mod users;"},
                                  {"src/api/users.rs", ""}});
    using Segments = std::vector<std::string>;
    // The starting point for self and super is the file's module followed by extra, and each
    // leading super drops the last name: from api, users, t, the path super::X gives api, users,
    // X. Resolving does not require the module to exist: crate::x in src/main.rs resolves though
    // that crate declares no x.
    const std::vector<ResolveCase> cases = {
        {"crate starts at the root", "src/api/users.rs", {"t"}, "crate::api::Thing", Segments{"api", "Thing"}},
        {"self starts at the file's module and its blocks", "src/api/users.rs", {"t"}, "self::X",
         Segments{"api", "users", "t", "X"}},
        {"super leaves the innermost block first", "src/api/users.rs", {"t"}, "super::X", Segments{"api", "users", "X"}},
        {"each further super climbs one more", "src/api/users.rs", {}, "super::super::X", Segments{"X"}},
        {"a super after a name is a name", "src/api.rs", {}, "self::a::super", Segments{"api", "a", "super"}},
        {"a lone super names the parent", "src/api.rs", {}, "super", Segments{}},
        {"super above the crate root", "src/lib.rs", {}, "super::X", std::nullopt},
        {"super climbing too far", "src/api.rs", {}, "super::super::X", std::nullopt},
        {"crate then super", "src/api.rs", {}, "crate::super::X", std::nullopt},
        {"another crate", "src/api.rs", {}, "std::io", std::nullopt},
        {"a file outside the map", "src/other.rs", {}, "crate::api", std::nullopt},
        {"the second crate keeps its own id", "src/main.rs", {}, "crate::x", Segments{"x"}},
    };
    for (const ResolveCase& c : cases) {
        const auto resolved = resolve_rust_path(built.map, c.file, c.extra, c.path);
        // Fatal, since the lines below dereference both sides; where both are empty the case is
        // done.
        ASSERT_EQ(resolved.has_value(), c.segments.has_value()) << c.name;
        if (!resolved) continue;
        EXPECT_EQ(resolved->segments, *c.segments) << c.name;
        // src/main.rs is the second root by path, so its paths carry id 1.
        EXPECT_EQ(resolved->crate_id, c.file == "src/main.rs" ? 1u : 0u) << c.name;
    }
}

TEST(RustModuleMapTest, AnImportLeadsToItsLongestRecordedModule) {
    // The r# prefix is dropped from a declaration but not from an import, so crate::r#match::X
    // misses the recorded module match and falls back to the root.
    const BuiltMap built = build({{"src/lib.rs", "mod api; mod r#match;"}, {"src/api.rs", "mod users;"},
                                  {"src/api/users.rs", ""}, {"src/match.rs", ""}});
    struct Case {
        std::string_view name;
        std::string_view file;
        std::vector<std::string_view> extra;
        std::string_view path;
        // The file, and how many leading names of the resolved path led to it; the names after
        // them belong to no recorded module.
        std::optional<std::pair<std::string_view, std::size_t>> target;
    };
    // For crate::api::users::Handler, api and users match and Handler is left over, giving 2. With
    // four blocks around it, self::e in src/api.rs resolves to six names, of which api alone is a
    // module, giving 1. A count of 0 means the crate root, while nullopt means the path did not
    // resolve at all.
    const std::vector<Case> cases = {
        {"an item of a module", "src/lib.rs", {}, "crate::api::users::Handler", std::pair{"src/api/users.rs", 2}},
        {"the module itself", "src/lib.rs", {}, "crate::api", std::pair{"src/api.rs", 1}},
        {"no recorded prefix falls back to the root", "src/api.rs", {}, "crate::Config", std::pair{"src/lib.rs", 0}},
        {"a raw identifier is not the module it names", "src/lib.rs", {}, "crate::r#match::X", std::pair{"src/lib.rs", 0}},
        {"super from inside a block", "src/api.rs", {"tests"}, "super::users", std::pair{"src/api/users.rs", 2}},
        {"deeper than any module", "src/api.rs", {"a", "b", "c", "d"}, "self::e", std::pair{"src/api.rs", 1}},
        {"unresolved", "src/lib.rs", {}, "super::x", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto target = find_import_target(built.map, c.file, c.extra, c.path);
        ASSERT_EQ(target.has_value(), c.target.has_value()) << c.name;
        if (!target) continue;
        EXPECT_EQ(target->file, c.target->first) << c.name;
        EXPECT_EQ(target->matched, c.target->second) << c.name;
    }
}

}  // namespace
}  // namespace rust_modules_test
}  // namespace kestrune::context_engine::topology
