/*
 * Feeds small Rust source trees to the rust_routes reader and checks the drafts it returns: a
 * route node per full path and HTTP method, a handler node where the method call names a function,
 * and a routes_to edge from one to the other. Most runs go through extract_tree, which plays the
 * part of the pass and gives the reader the files it accepts plus the whole tree. Helpers reduce
 * the drafts to short strings, so the cases can compare complete ordered lists, and in_function
 * supplies the surrounding router function.
 */
#include "context_engine/topology/rust_routes.hpp"

#include "context_engine/topology/walk_regex_give_ups.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrune::context_engine::topology::rust_routes_test {
namespace {

using Tree = std::map<std::string, std::string>;  // path -> text, handed over in path order

// The sources are owned here and returned with the extraction, so the texts the reader was pointed
// at outlive the call.
struct ReaderRun {
    std::vector<SourceFile> files;
    Extraction extraction;
};

// As the pass does it: every file in the pass, the accepted ones handed to the reader.
ReaderRun extract_tree(const Tree& tree) {
    ReaderRun run;
    for (const auto& [path, text] : tree) run.files.push_back({path, text});
    const auto reader = make_rust_routes_extractor();
    ExtractionPass pass;
    SourceFiles accepted;
    // Starts only after files is complete, because the pointers taken here would not survive the
    // vector growing.
    for (const auto& file : run.files) {
        pass.files.push_back(&file);
        // Even a file the reader turns down is in the pass; its own route calls are not read, as
        // src/model.rs shows below.
        if (reader->accepts(file.path)) accepted.push_back(&file);
    }
    run.extraction = reader->extract_shared(accepted, pass);
    return run;
}

// Route nodes as "METHOD path", in order.
std::vector<std::string> routes_of(const Extraction& extraction) {
    std::vector<std::string> shown;
    for (const auto& node : extraction.nodes) {
        // A route without a method would show as ?, so it fails the comparison instead of passing
        // unseen.
        if (node.kind == "route") shown.push_back(node.qualifier.value_or("?") + " " + node.name);
    }
    return shown;
}

// Handler nodes as "name @file:line", in order.
std::vector<std::string> handlers_of(const Extraction& extraction) {
    std::vector<std::string> shown;
    for (const auto& node : extraction.nodes) {
        if (node.kind == "handler") {
            // A missing file or line shows as ? or 0, which no expected string contains.
            shown.push_back(node.name + " @" + node.source_file.value_or("?") + ":" + std::to_string(node.source_line.value_or(0)));
        }
    }
    return shown;
}

std::string in_function(std::string_view body) { return "pub fn router() -> Router {\n" + std::string(body) + "\n}\n"; }

TEST(RustRoutesTest, DraftsHaveTheirShapesAndOrder) {
    const ReaderRun run = extract_tree({{"src/lib.rs", in_function(R"(    Router::new()
        .route("/users/:id", get(show).delete(|| async { "gone" })))")}});
    const auto& nodes = run.extraction.nodes;
    // Three nodes for two methods: the handler comes just before its route, and DELETE adds a
    // route alone. Methods follow the order of the chain.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].kind, "handler");
    EXPECT_EQ(nodes[0].name, "show");
    EXPECT_EQ(nodes[0].qualifier, std::nullopt);
    EXPECT_EQ(nodes[0].source_file, "src/lib.rs");  // not followed: the route call's own place
    EXPECT_EQ(nodes[0].source_line, 3);
    EXPECT_EQ(nodes[0].attrs_json, "{}");
    EXPECT_EQ(nodes[1].kind, "route");
    EXPECT_EQ(nodes[1].name, "/users/:id");
    EXPECT_EQ(nodes[1].qualifier, "GET");
    EXPECT_EQ(nodes[1].source_file, "src/lib.rs");
    EXPECT_EQ(nodes[1].source_line, 3);
    // The method is kept twice: as the qualifier, which is part of the key that edges use, and
    // again in the attributes.
    EXPECT_EQ(nodes[1].attrs_json, R"({"method":"GET"})");
    EXPECT_EQ(nodes[2].name, "/users/:id");  // a closure is no handler: the route stands alone
    EXPECT_EQ(nodes[2].qualifier, "DELETE");
    EXPECT_EQ(nodes[2].attrs_json, R"({"method":"DELETE"})");

    // Edges refer to nodes by kind, name and qualifier, not by index, so the handler's key ends in
    // nullopt just as its node has no qualifier.
    ASSERT_EQ(run.extraction.edges.size(), 1u);
    const EdgeDraft& edge = run.extraction.edges[0];
    EXPECT_EQ(edge.source, (NodeKey{"route", "/users/:id", "GET"}));
    EXPECT_EQ(edge.target, (NodeKey{"handler", "show", std::nullopt}));
    EXPECT_EQ(edge.relation, "routes_to");
    EXPECT_EQ(edge.source_file, "src/lib.rs");
    EXPECT_EQ(edge.source_line, 3);
    EXPECT_EQ(edge.attrs_json, "{}");
    EXPECT_TRUE(run.extraction.warnings.empty());
}

TEST(RustRoutesTest, EmptyCallAndFilesWithoutRoutes) {
    EXPECT_TRUE(extract_tree({}).extraction.nodes.empty());
    // src/routes.rs is read but has a nest and no route; src/model.rs has a route call but a path
    // the reader does not accept.
    const ReaderRun run = extract_tree({{"src/routes.rs", "fn a() { router.nest(\"/x\", y); }"}, {"src/model.rs", ".route(\"/x\", get(h))"}});
    EXPECT_TRUE(run.extraction.nodes.empty());
    EXPECT_TRUE(run.extraction.edges.empty());
}

struct RouteCase {
    std::string_view what;
    std::string text;  // the whole of src/lib.rs
    std::vector<std::string> routes;
};

// A route needs a plain string literal as its path and a recognised method call after it: get,
// post, put, patch and delete give routes, while any, head, options, on and get_service do not.
// The word has to stand whole, so routing::get counts and forget does not, and it must not sit
// inside another call's group: with((get(x))).post(h) gives POST alone.
TEST(RustRoutesTest, FullPathsAndMethods) {
    // Prefixes are found by variable name within a scope. With p bound twice, a reaches p under
    // both /p and /r, and p reaches q under /q, so the route comes out as /q/p/x and /q/r/x. In
    // the cycle, x enters a with /n, goes on to b, and stops when a turns up again, leaving /n/x.
    const RouteCase cases[] = {
        {"a root route takes the nest prefix alone",
         in_function(R"(Router::new().nest("/api", Router::new().route("/", get(root))))"), {"GET /api"}},
        {"parameters stay as written",
         in_function(R"(Router::new().route("/a/{id}", get(a)).route("/f/*rest", put(b)).route("/u/:id", patch(c)))"),
         {"GET /a/{id}", "PUT /f/*rest", "PATCH /u/:id"}},
        {"one variable under two prefixes gives both paths in byte order",
         in_function(R"(    let a = Router::new().route("/a", get(h));
    let two = Router::new().nest("/two", a);
    let one = Router::new().nest("/one", a);
    Router::new().merge(two).merge(one))"),
         {"GET /one/a", "GET /two/a"}},
        {"the same full path twice is one path",
         in_function(R"(    let a = Router::new().route("/a", get(h));
    let one = Router::new().nest("/one", a);
    let two = Router::new().nest("/one", a);
    Router::new().merge(one).merge(two))"),
         {"GET /one/a"}},
        {"a space before the parenthesis", in_function(R"(Router::new().route ( "/x", get(h)))"), {"GET /x"}},
        {"a space after the dot", in_function(R"(Router::new(). route("/x", get(h)))"), {}},
        {"a raw string path", in_function(R"(Router::new().route(r"/x", get(h)))"), {}},
        {"in a comment or a string", in_function("// .route(\"/x\", get(h))\nlet s = \".route(\\\"/y\\\", get(h))\";"), {}},
        {"other methods and no method call",
         in_function(R"(Router::new().route("/a", any(h)).route("/b", head(h).options(h).on(m, h)).route("/c", get_service(s)).route("/d", h))"), {}},
        {"one argument only", in_function(R"(Router::new().route("/x").route("/y", post(h)))"), {"POST /y"}},
        {"a qualified method and a layer",
         in_function(R"(Router::new().route("/a", routing::get(h).layer(x)).route("/b", forget(h)))"), {"GET /a"}},
        {"a method word inside a group is skipped",
         in_function(R"(Router::new().route("/a", with((get(x))).post(h)))"), {"POST /a"}},
        {"nested nests", in_function(R"(Router::new().nest("/admin", Router::new().nest("/users", Router::new().route("/:id", get(h)))))"),
         {"GET /admin/users/:id"}},
        {"one slash between a prefix and the path", in_function(R"(Router::new().nest("/a/", Router::new().route("/b", get(h))))"),
         {"GET /a/b"}},
        {"a variable mounted from the tail",
         in_function(R"(    let api = Router::new().route("/x", get(h));
    Router::new().nest("/api", api))"),
         {"GET /api/x"}},
        {"a typed binding", in_function(R"(    let api: Router<State> = Router::new().route("/x", get(h));
    Router::new().nest("/api", api))"),
         {"GET /api/x"}},
        {"a merge inside a nest takes the nest prefix",
         in_function(R"(    let other = Router::new().route("/x", get(h));
    let app = Router::new().nest("/v1/", Router::new().merge(other));
    app)"),
         {"GET /v1/x"}},
        {"mounts followed upward",
         in_function(R"(    let users = Router::new().route("/users", get(list));
    let admin = Router::new().nest("/admin", users);
    let app = Router::new().nest("/api", admin).merge(extra);
    app)"),
         {"GET /api/admin/users"}},
        {"an alias binding passes its routes on",
         in_function(R"(    let api = Router::new().route("/x", get(h));
    let app = api.route("/y", get(g));
    Router::new().nest("/v", app))"),
         {"GET /v/x", "GET /v/y"}},
        {"two bindings of one name are one name",
         in_function(R"(    let a = Router::new().route("/x", get(h));
    let p = Router::new().nest("/p", a);
    let q = Router::new().nest("/q", p);
    let p = Router::new().nest("/r", a);
    q)"),
         {"GET /q/p/x", "GET /q/r/x"}},
        {"a cycle ends at the repeated name",
         in_function(R"(    let x = Router::new().route("/x", get(h));
    let a = b.nest("/n", x);
    let b = a.nest("/m", y);
    a)"),
         {"GET /n/x"}},
        {"mounts in another function are not followed",
         "fn a() -> Router { let api = Router::new().route(\"/x\", get(h)); api }\n"
         "fn b() -> Router { let api = Router::new(); Router::new().nest(\"/api\", api) }\n",
         {"GET /x"}},
        {"a call to another function is not followed",
         in_function(R"(Router::new().nest("/api", api_routes()).route("/x", get(h)))"), {"GET /x"}},
        {"routes in a static closure have the no-function scope",
         "static APP: Lazy<Router> = Lazy::new(|| {\n    let api = Router::new().route(\"/x\", get(h));\n"
         "    Router::new().nest(\"/api\", api)\n});\n",
         {"GET /api/x"}},
        {"if let is no binding",
         in_function(R"(    if let Some(r) = Router::new().route("/x", get(h)) {}
    Router::new().nest("/api", r))"),
         {"GET /x"}},
    };
    // Each text becomes src/lib.rs, a path the reader accepts, so an empty result comes from the
    // text and not from the file being skipped.
    for (const auto& c : cases) {
        EXPECT_EQ(routes_of(extract_tree({{"src/lib.rs", c.text}}).extraction), c.routes) << c.what;
    }
}

// A handler has to be a plain path of names: closures, calls, a leading digit, a letter outside
// ASCII and an empty argument give none. Blanks around :: are removed and a trailing generic
// argument list is dropped, so list::<AppState> becomes list.
TEST(RustRoutesTest, HandlerTexts) {
    const struct {
        std::string_view argument;
        std::vector<std::string> handlers;  // names of handler nodes
    } cases[] = {
        {"get(handlers::list)", {"handlers::list"}},
        {"get(list::<AppState>)", {"list"}},
        {"get(crate::api :: health)", {"crate::api::health"}},
        {"get(\xC2\xA0list\xE2\x80\x83)", {"list"}},  // no-break and em spaces are white space too
        {"get(|| async { \"ok\" })", {}},
        {"get(move |s| f(s))", {}},
        {"get(Arc::clone(&h))", {}},
        {"get(1list)", {}},
        {"get(h\xC3\xA9)", {}},
        {"get()", {}},
    };
    for (const auto& c : cases) {
        const ReaderRun run = extract_tree({{"src/lib.rs", in_function("Router::new().route(\"/x\", " + std::string(c.argument) + ")")}});
        std::vector<std::string> names;
        for (const auto& node : run.extraction.nodes) {
            if (node.kind == "handler") names.push_back(node.name);
        }
        EXPECT_EQ(names, c.handlers) << c.argument;
        // A text that names no handler costs the handler node and its edge, but not the route.
        EXPECT_EQ(routes_of(run.extraction), std::vector<std::string>{"GET /x"}) << c.argument;
        EXPECT_EQ(run.extraction.edges.size(), c.handlers.size()) << c.argument;
    }
}

// A module tree as the compiler reads it: handlers are placed where they are defined.
Tree api_fixture(std::string_view prefix) {
    return {
        {"src/main.rs", "mod api;\nmod commands;\n\nfn main() {}\n"},
        {"src/commands.rs", "pub fn run() {}\n"},
        {"src/api/mod.rs", "pub mod users;\nuse crate::api::users::{list, create};\n\npub fn router() -> Router {\n"
                           "    let users = Router::new().route(\"/users/:id\", get(list).post(create));\n"
                           "    Router::new().nest(\"" + std::string(prefix) + "\", users)\n}\n"},
        {"src/api/users.rs", "use axum::Json;\n\npub async fn list() -> Json<Vec<User>> {\n    todo!()\n}\n\n"
                             "pub async fn create(body: Json<User>) {}\n"},
    };
}

TEST(RustRoutesTest, RoutesOfAModuleTreeWithTheirHandlers) {
    const ReaderRun run = extract_tree(api_fixture("/api"));
    EXPECT_EQ(routes_of(run.extraction), (std::vector<std::string>{"GET /api/users/:id", "POST /api/users/:id"}));
    EXPECT_EQ(handlers_of(run.extraction), (std::vector<std::string>{"list @src/api/users.rs:3", "create @src/api/users.rs:7"}));
    for (const auto& node : run.extraction.nodes) {
        if (node.kind == "route") {
            // The route keeps the place of its call, though its handlers are placed in another
            // file.
            EXPECT_EQ(node.source_file, "src/api/mod.rs");
            EXPECT_EQ(node.source_line, 5);
            EXPECT_EQ(node.attrs_json, R"({"method":")" + *node.qualifier + R"("})");
        }
    }
    ASSERT_EQ(run.extraction.edges.size(), 2u);
    EXPECT_EQ(run.extraction.edges[0].source, (NodeKey{"route", "/api/users/:id", "GET"}));
    EXPECT_EQ(run.extraction.edges[0].target, (NodeKey{"handler", "list", std::nullopt}));
    EXPECT_EQ(run.extraction.edges[1].source, (NodeKey{"route", "/api/users/:id", "POST"}));
    EXPECT_EQ(run.extraction.edges[1].target, (NodeKey{"handler", "create", std::nullopt}));

    // Just the nest literal differs from the first run, so a prefix carried over from that run
    // would show here.
    EXPECT_EQ(routes_of(extract_tree(api_fixture("/v2")).extraction),
              (std::vector<std::string>{"GET /v2/users/:id", "POST /v2/users/:id"}));
}

// The reader's own call builds the module map from the files it is given.
TEST(RustRoutesTest, ExtractAloneBuildsItsOwnPass) {
    const Tree tree = api_fixture("/api");
    std::vector<SourceFile> files;
    for (const auto& [path, text] : tree) files.push_back({path, text});
    SourceFiles views;
    for (const auto& file : files) views.push_back(&file);
    // No pass is given and accepts is not consulted, so the list itself has to hold src/main.rs,
    // the crate root from which mod api is followed.
    const Extraction extraction = make_rust_routes_extractor()->extract(views);
    EXPECT_EQ(handlers_of(extraction), (std::vector<std::string>{"list @src/api/users.rs:3", "create @src/api/users.rs:7"}));
}

TEST(RustRoutesTest, OneRouteUnderManyPrefixesEmitsEachPathInOrder) {
    const ReaderRun run = extract_tree({{"src/lib.rs", in_function(R"(    let a = Router::new().route("/a", get(h));
    let two = Router::new().nest("/two", a);
    let one = Router::new().nest("/one", a);
    Router::new().merge(two).merge(one))")}});
    std::vector<std::string> order;
    for (const auto& node : run.extraction.nodes) order.push_back(node.kind + " " + node.name);
    // The handler draft is repeated before the route of each path and is not merged at this stage.
    // /one comes before /two though two is bound first, since the full paths are in byte order.
    EXPECT_EQ(order, (std::vector<std::string>{"handler h", "route /one/a", "handler h", "route /two/a"}));
    ASSERT_EQ(run.extraction.edges.size(), 2u);
    EXPECT_EQ(run.extraction.edges[0].source.name, "/one/a");
    EXPECT_EQ(run.extraction.edges[1].source.name, "/two/a");
}

// Hostile shapes cost time within the limits and never the stack.
TEST(RustRoutesTest, CraftedFilesFinish) {
    std::string deep = "fn f() -> Router {\n";
    // Two parentheses a round put the route 40,000 brackets deep, where a reader that recursed per
    // bracket could run out of stack. Merges add no prefix, so the path stays /x.
    for (int i = 0; i < 20000; ++i) deep += "Router::new().merge((";
    deep += "Router::new().route(\"/x\", get(h))";
    for (int i = 0; i < 20000; ++i) deep += "))";
    deep += "\n}\n";
    std::string many = "fn f() -> Router {\n    Router::new()";
    // Equal paths from separate route calls are not folded into one, so 20,000 routes are
    // expected; folding applies to a single call that reaches the same full path twice.
    for (int i = 0; i < 20000; ++i) many += ".route(\"/r\", get(h))";
    many += "\n}\n";
    std::string signatures;
    // None of these signatures closes its parenthesis or reaches a body, so a search for the body
    // that ran on from each fn would go over the rest of the text 50,000 times. The route at the
    // end has no nest around it and keeps its bare path.
    for (int i = 0; i < 50000; ++i) signatures += "fn a(let b: ";
    signatures += "Router::new().route(\"/s\", get(h))";
    const RegexGiveUpTally give_ups;
    EXPECT_EQ(routes_of(extract_tree({{"src/lib.rs", deep}}).extraction), std::vector<std::string>{"GET /x"});
    EXPECT_EQ(routes_of(extract_tree({{"src/lib.rs", many}}).extraction).size(), 20000u);
    EXPECT_EQ(routes_of(extract_tree({{"src/lib.rs", signatures}}).extraction), std::vector<std::string>{"GET /s"});
}

TEST(RustRoutesTest, AcceptsRouteSourcesByTheirPath) {
    const auto reader = make_rust_routes_extractor();
    EXPECT_EQ(reader->name(), "rust_routes");
    // The accepted paths have main.rs, lib.rs or mod.rs as file name, a folder such as api or
    // handlers on the way, or routes inside the file name, where other words may surround it.
    for (const std::string_view path : {"src/api/user.rs", "src/lib.rs", "main.rs", "a/mod.rs", "src/routes.rs",
                                        "src/http/handlers/x.rs", "my_routes_v2.rs"}) {
        EXPECT_TRUE(reader->accepts(path)) << path;
    }
    // Near misses: api must be a whole folder name with a folder before it, main.rs a whole file
    // name, letter case counts, and the path has to end in .rs with a name in front.
    for (const std::string_view path : {"src/apiuser.rs", "src/model.rs", "src/xmain.rs", "src/api/user.ts", "api/x.rs",
                                        "src/Routes.rs", ".rs", "src/lib.rs.bak"}) {
        EXPECT_FALSE(reader->accepts(path)) << path;
    }
}

}  // namespace
}  // namespace kestrune::context_engine::topology::rust_routes_test
