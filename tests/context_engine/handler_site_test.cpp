/*
 * Follows a handler named in a route to the file and line where its function is defined. The first
 * tests take the parts alone: handler_target turns the written path and the file's use leaves into
 * a module and a function name, and function_line_index maps function names to lines. The last
 * test joins them through Project, which holds the module map, the texts and a cache of line
 * indexes that is shared by successive lookups. Whenever a step finds nothing or is ambiguous, the
 * answer falls back to the route's own file and line.
 */
#include "context_engine/topology/handler_site.hpp"

#include "context_engine/topology/rust_modules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kestrune::context_engine::topology::handler_site_test {
namespace {

using Tree = std::map<std::string, std::string>;

// Builds use leaves from pairs of a full path and the name it binds. A null binding stands for a
// glob, which brings in no single name.
std::vector<UseLeaf> leaves(std::initializer_list<std::pair<const char*, const char*>> bound) {
    std::vector<UseLeaf> all;
    for (const auto& [path, binding] : bound) {
        // The null test has to come first, since a std::string must not be built from a null
        // pointer.
        all.push_back({path, binding == nullptr ? std::nullopt : std::optional<std::string>(binding)});
    }
    return all;
}

TEST(HandlerSiteTest, HandlerTargetsThroughUseLeaves) {
    // A target is a module path and a function name, split at the last "::". With a use of
    // "crate::api::handlers", the handler "handlers::users::list" has its first segment replaced,
    // giving "crate::api::handlers::users::list", and is then split into
    // "crate::api::handlers::users" and "list". A use of the single segment "list" leaves no
    // module part after the split, so it gives no target. Two uses of one name are ambiguous only
    // when their paths differ.
    const struct {
        std::string_view what;
        std::string_view handler;
        std::vector<UseLeaf> leaves;
        std::optional<std::pair<std::string, std::string>> target;
    } cases[] = {
        {"a path without a use is the file's own module", "handlers::users::list", {},
         std::pair<std::string, std::string>{"self::handlers::users", "list"}},
        {"a used first segment", "handlers::users::list", leaves({{"crate::api::handlers", "handlers"}}),
         std::pair<std::string, std::string>{"crate::api::handlers::users", "list"}},
        {"a used module and its function", "users::list", leaves({{"crate::api::users", "users"}}),
         std::pair<std::string, std::string>{"crate::api::users", "list"}},
        {"crate, self and super paths stay", "super::health", {}, std::pair<std::string, std::string>{"super", "health"}},
        {"a used function", "list", leaves({{"crate::api::handlers::list", "list"}}),
         std::pair<std::string, std::string>{"crate::api::handlers", "list"}},
        {"a renamed function", "all", leaves({{"crate::api::list", "all"}}), std::pair<std::string, std::string>{"crate::api", "list"}},
        {"a bare name without a use", "list", {}, std::nullopt},
        {"two uses binding one name to different paths", "list", leaves({{"crate::a::list", "list"}, {"crate::b::list", "list"}}),
         std::nullopt},
        {"an ambiguous first segment", "h::list", leaves({{"crate::a", "h"}, {"crate::b::a", "h"}}), std::nullopt},
        {"two uses binding one name to the same path", "list", leaves({{"crate::a::list", "list"}, {"crate::a::list", "list"}}),
         std::pair<std::string, std::string>{"crate::a", "list"}},
        {"a glob binds nothing", "list", leaves({{"crate::api::handlers", nullptr}}), std::nullopt},
        {"a use of a single segment", "list", leaves({{"list", "list"}}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handler_target(c.handler, c.leaves), c.target) << c.what;
    }
}

TEST(HandlerSiteTest, FunctionLinesOfAFile) {
    const FunctionLineIndex index = function_line_index(
        "pub async fn list() {}\n"
        "fn r#type<T>(t: T) {}\n"
        "impl A { fn list(&self) {} }\n"
        "// fn commented() {}\n"
        "let s = \"fn quoted()\";\n"
        "fn   spaced  (x: u8) {}\n"
        "fn not_a_call;\n");
    EXPECT_EQ(index, (FunctionLineIndex{{"list", 1}, {"type", 2}, {"spaced", 6}}));
}

// Holds a source tree in the forms a lookup needs. The views point into the files vector, so that
// vector must not grow or be replaced once the constructor has run, and a copied Project would
// still point at the files of the original.
struct Project {
    explicit Project(Tree tree) {
        for (const auto& [path, text] : tree) files.push_back({path, text});
        // A second loop, because push_back may move the files while the vector grows; their
        // addresses are stable only once all of them are in.
        for (const auto& file : files) {
            views.push_back(&file);
            texts.emplace(file.path, file.content);
        }
        modules = build_rust_module_map(views);
    }

    // The site of `handler` written on line 7 of `route_file`, read through that file's uses.
    HandlerSite site(std::string_view route_file, std::string_view handler) {
        // The result is dereferenced without a check, so route_file must be a path of the tree.
        const SourceFile& file = *std::find_if(files.begin(), files.end(), [&](const SourceFile& f) { return f.path == route_file; });
        const LexedSource lexed = lex_rust(file.content);
        // The spans of inline modules go in so that uses written inside them are left out: a name
        // bound within "mod tests { ... }" is not visible to the routes of the file around it.
        const std::vector<UseLeaf> used = file_use_leaves(lexed, inline_mod_spans(lexed));
        // The cache is the project's own, so a file indexed for one handler is already there for
        // the next.
        return handler_site(handler, route_file, 7, HandlerLookup{used, modules, texts, cache});
    }

    std::vector<SourceFile> files;
    SourceFiles views;
    PassTexts texts;
    RustModuleMap modules;
    FunctionLineCache cache;
};

TEST(HandlerSiteTest, HandlersLeadToTheirDefinitionsOrStayAtTheRoute) {
    const std::string users = "use axum::Json;\n" + std::string(10, '\n') + "pub async fn create(body: Json<User>) {}\n"
                              "pub fn list() {}\nfn list() {}\n";
    Project project({
        {"src/main.rs", "mod api;\nfn main() {}\n"},
        {"src/api.rs", "pub mod users;\npub mod routes;\npub mod handlers;\n\npub fn health() {}\n"},
        {"src/api/users.rs", users},
        {"src/api/handlers.rs", "pub mod users;\n"},
        {"src/api/handlers/users.rs", "\npub fn list() {}\n"},
        {"src/api/unlisted.rs", "pub fn list() {}\n"},
        {"src/api/routes.rs",
         "use crate::api::users::{list, create};\n"
         "use crate::api::handlers;\n"
         "use crate::api::users::create as made;\n"
         "use crate::api::other::list as twice;\nuse crate::api::users::list as twice;\n"
         "use crate::api::*;\n"
         "use web_kit::routing;\n"
         "mod tests { use crate::api::health as inner; }\n"},
    });
    const struct {
        std::string_view handler;
        HandlerSite site;
    } cases[] = {
        {"crate::api::users::create", {"src/api/users.rs", 12}},
        {"create", {"src/api/users.rs", 12}},
        {"made", {"src/api/users.rs", 12}},
        {"list", {"src/api/users.rs", 13}},  // the first of two functions of that name
        {"super::health", {"src/api.rs", 5}},
        {"handlers::users::list", {"src/api/handlers/users.rs", 2}},
        {"self::missing", {"src/api/routes.rs", 7}},              // no such module
        {"crate::api::unlisted::list", {"src/api/routes.rs", 7}},  // a file the map does not record
        {"crate::api::users::absent", {"src/api/routes.rs", 7}},   // no such function
        {"twice", {"src/api/routes.rs", 7}},                       // ambiguous
        {"health", {"src/api/routes.rs", 7}},                      // a glob binds nothing
        {"inner", {"src/api/routes.rs", 7}},                       // a use inside an inline module
        {"routing::get", {"src/api/routes.rs", 7}},                // another crate
        {"super::super::x", {"src/api/routes.rs", 7}},            // above the crate root
    };
    for (const auto& c : cases) EXPECT_EQ(project.site("src/api/routes.rs", c.handler), c.site) << c.handler;
    // Each file a handler path led to was indexed once, however often it was asked for.
    std::set<std::string> indexed;
    // Needs the loop above to have run on this same project, since those lookups fill the cache.
    for (const auto& [path, index] : project.cache) indexed.insert(path);
    // Failed lookups leave an index too: routes.rs is here because of "self::missing", and main.rs
    // because "super::super" climbs from crate::api::routes to the crate root, which has no x.
    // handlers.rs is only passed through on the way to its users module and is not indexed.
    EXPECT_EQ(indexed, (std::set<std::string>{"src/api.rs", "src/api/handlers/users.rs", "src/api/routes.rs", "src/api/users.rs",
                                              "src/main.rs"}));

    // The use does name a function that src/x.rs holds, but with no crate root in the tree the
    // path cannot be resolved.
    Project outside({{"src/bin/tool.rs", "use crate::x::list;\n"}, {"src/x.rs", "fn list() {}\n"}});
    EXPECT_EQ(outside.site("src/bin/tool.rs", "list"), (HandlerSite{"src/bin/tool.rs", 7}));  // a file no crate reaches
}

}  // namespace
}  // namespace kestrune::context_engine::topology::handler_site_test
