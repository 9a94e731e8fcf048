/*
 * Checks how user interface sources turn into graph data: a ui_module node for the file, and a
 * calls edge to a route for a request or fetch call the extractor recognises. The sources are
 * literals held in memory, so no test touches the disk. Single-source tests go through
 * extract_text, and calls_of flattens the resulting edges into short strings that a table of cases
 * can compare in one step. The remaining tests cover the paths the extractor accepts and two very
 * large inputs that must still yield the call written after them.
 */
#include "context_engine/topology/ui_rest.hpp"

#include "context_engine/topology/walk_regex_give_ups.hpp"

#include <gtest/gtest.h>

namespace kestrune::context_engine::topology::ui_rest_test {
namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view kApi = "App/kestrune/ui/src/api.ts";

// The extractor is handed a pointer to a SourceFile that lives only in this function, so the
// returned Extraction must own its strings. The accepts check is not part of this path: extract is
// called directly.
Extraction extract_text(std::string text) {
    const SourceFile file{std::string(kApi), std::move(text)};
    return make_ui_rest_extractor()->extract({&file});
}

// Each edge as "template?method :line attrs" (no "?method" for an absent qualifier).
Lines calls_of(const Extraction& extraction) {
    Lines shown;
    for (const auto& edge : extraction.edges) {
        // A missing line number is shown as 0. Source lines count from 1, so such an edge can
        // match none of the expected strings.
        shown.push_back(edge.target.name + (edge.target.qualifier ? "?" + *edge.target.qualifier : "") + " :" +
                        std::to_string(edge.source_line.value_or(0)) + " " + edge.attrs_json);
    }
    return shown;
}

TEST(UiRestTest, ModuleNodesAndCallEdgesHaveTheirShapes) {
    const SourceFile api{std::string(kApi),
                         "import { request } from './http';\n"
                         "export const user = (id: string) => request<User>(\"GET\", `/api/users/${id}`);\n"};
    const SourceFile quiet{"App/kestrune/ui/src/quiet.tsx", "export const x = 1;\n"};
    // The files are passed with quiet first, and the nodes are expected in that same order rather
    // than sorted by path or limited to files with calls.
    const Extraction extraction = make_ui_rest_extractor()->extract({&quiet, &api});
    ASSERT_EQ(extraction.nodes.size(), 2u);
    EXPECT_EQ(extraction.nodes[0].name, quiet.path);
    EXPECT_EQ(extraction.nodes[1].name, api.path);
    for (const auto& node : extraction.nodes) {
        EXPECT_EQ(node.kind, "ui_module");
        EXPECT_EQ(node.qualifier, std::nullopt);
        EXPECT_EQ(node.source_file, node.name);
        EXPECT_EQ(node.source_line, 1);
        EXPECT_EQ(node.attrs_json, "{}");
    }
    ASSERT_EQ(extraction.edges.size(), 1u);
    const EdgeDraft& edge = extraction.edges[0];
    EXPECT_EQ(edge.source, (NodeKey{"ui_module", api.path, std::nullopt}));
    // The interpolation stays in the route name as written, and the method becomes the qualifier.
    // That keeps a GET and a DELETE of one path apart as two different targets.
    EXPECT_EQ(edge.target, (NodeKey{"route", "/api/users/${id}", "GET"}));
    EXPECT_EQ(edge.relation, "calls");
    EXPECT_EQ(edge.source_file, api.path);
    EXPECT_EQ(edge.source_line, 2);
    EXPECT_EQ(edge.attrs_json, R"({"method":"GET"})");
    EXPECT_TRUE(extraction.warnings.empty());
}

TEST(UiRestTest, WhichCallsCountAndWhatTheyName) {
    // One character over the longest type argument that is read, so a limit raised even by one
    // would let this call through.
    const std::string long_type = "request<" + std::string(201, 'T') + ">(\"GET\", \"/tasks\")";
    // Expected paths lose their query and a trailing slash: "/tasks/" + id is read as "/tasks/"
    // and stored as /tasks. A request edge carries its method both as qualifier and in the
    // attributes. A fetch edge has neither, even when its options name POST, and its name starts
    // at /api/v1, so a leading ${base} is dropped.
    const struct {
        std::string_view what;
        std::string text;
        Lines calls;
    } cases[] = {
        {"no calls", "export const x = 1;", {}},
        {"a request with a type argument", R"(request<Task[]>("GET", "/tasks"))", {R"(/tasks?GET :1 {"method":"GET"})"}},
        {"a line break after the comma", "request<Task[]>(\"GET\",\n  \"/tasks\")", {R"(/tasks?GET :1 {"method":"GET"})"}},
        {"white space before the comma", "request<T>( 'DELETE' ,\t'/tasks/1' )", {R"(/tasks/1?DELETE :1 {"method":"DELETE"})"}},
        {"every method in capitals",
         "request<A>('PUT', '/a');\nrequest<A>('POST', '/a');\nrequest<A>('PATCH', '/a');",
         {R"(/a?PUT :1 {"method":"PUT"})", R"(/a?POST :2 {"method":"POST"})", R"(/a?PATCH :3 {"method":"PATCH"})"}},
        {"a method in lower case", R"(request<void>("get", "/tasks"))", {}},
        {"a method not among the five", R"(request<void>("OPTIONS", "/tasks"))", {}},
        {"a method in a template", "request<void>(`GET`, \"/tasks\")", {}},
        {"no type argument", R"(request("GET", "/tasks"))", {}},
        {"a type argument over 200 characters", long_type, {}},
        {"a type argument with parentheses", R"(request<(x: A) => B>("GET", "/tasks"))", {}},
        {"a nested type argument", R"(request<Array<Task>>("GET", "/tasks"))", {R"(/tasks?GET :1 {"method":"GET"})"}},
        {"a path in a variable", R"(request<Task>("GET", path))", {}},
        {"a path after something else", R"(request<Task>("GET" + x, "/tasks"))", {}},
        {"a query cut from the template", "request<Task>(\"GET\", `/tasks/${id}?full=1`)",
         {R"(/tasks/${id}?GET :1 {"method":"GET"})"}},
        {"a '?' inside an interpolation stays", "request<T>('GET', `/a/${q ? 1 : 2}/x/`)",
         {R"(/a/${q ? 1 : 2}/x?GET :1 {"method":"GET"})"}},
        {"a concatenated path reads its literal", R"(request<T>("GET", "/tasks/" + id))", {R"(/tasks?GET :1 {"method":"GET"})"}},
        {"a fetch of the API under a base", "fetch(`${base}/api/v1/projects/${id}/`)", {"/api/v1/projects/${id} :1 {}"}},
        {"a fetch with a query", "await fetch('/api/v1/tasks?limit=5', { method: 'POST' })", {"/api/v1/tasks :1 {}"}},
        {"a fetch outside the API", R"(fetch("/health"))", {}},
        {"a fetch of a built URL", R"(fetch(base + "/api/v1/tasks"))", {}},
        {"calls inside comments and strings",
         "// request<T>('GET', '/a')\n/* fetch('/api/v1/b') */\nconst s = \"fetch('/api/v1/c')\";", {}},
        {"member calls count", "api.request<T>('GET', '/a');\nwindow.fetch('/api/v1/b');",
         {R"(/a?GET :1 {"method":"GET"})", "/api/v1/b :2 {}"}},
        {"a longer word does not", "myrequest<T>('GET', '/a'); prefetch('/api/v1/b');", {}},
        {"calls in text order across both kinds",
         "fetch('/api/v1/a');\nrequest<T>('GET', '/b');\nfetch('/api/v1/c');\nrequest<T>('GET', '/b');",
         {"/api/v1/a :1 {}", R"(/b?GET :2 {"method":"GET"})", "/api/v1/c :3 {}", R"(/b?GET :4 {"method":"GET"})"}},
    };
    for (const auto& c : cases) {
        const Extraction extraction = extract_text(c.text);
        EXPECT_EQ(calls_of(extraction), c.calls) << c.what;
        // The module node is expected in every case, including those without a single call.
        EXPECT_EQ(extraction.nodes.size(), 1u) << c.what;
    }
}

TEST(UiRestTest, OnlyUserInterfaceSourcesAreAccepted) {
    const auto reader = make_ui_rest_extractor();
    EXPECT_EQ(reader->name(), "ui_rest");
    for (const std::string_view path : {"App/kestrune/ui/src/api.ts", "x/App/kestrune/ui/src/pages/a.tsx"}) {
        EXPECT_TRUE(reader->accepts(path)) << path;
    }
    // Each path breaks one condition: the extension, the folder, the case of the folder, the
    // missing src level, the case of the extension, and an empty file name.
    for (const std::string_view path : {"App/kestrune/ui/src/api.js", "web/src/api.ts", "app/kestrune/ui/src/api.ts",
                                        "App/kestrune/ui/api.ts", "App/kestrune/ui/src/api.TS", "App/kestrune/ui/src/"}) {
        EXPECT_FALSE(reader->accepts(path)) << path;
    }
}

// Crafted sources cost bounded time and the calls after them are still read.
TEST(UiRestTest, CraftedSourcesFinishAndKeepWhatFollows) {
    // A hundred thousand openings of both kinds, none of which is ever completed. A search that
    // scanned to the end of the text from each one would take quadratic time.
    std::string openings;
    for (int i = 0; i < 100000; ++i) openings += "request<T fetch( ";
    // The 199 closers stay just under the type argument limit, and no parenthesis follows the
    // megabyte of spaces. Trying each '>' as the end and scanning the spaces again would cost 199
    // times 1048576, about 209 million steps.
    const std::string long_tail = "request<" + std::string(199, '>') + std::string(1 << 20, ' ') + "x;\n";
    // Declared before the loop so that it exists while the extractor runs. Zero at the end shows
    // the calls were found without a pattern search being abandoned.
    const RegexGiveUpTally give_ups;
    for (const std::string& crafted : {openings, long_tail}) {
        const Extraction extraction = extract_text(crafted + "\nrequest<T>('GET', '/after')");
        ASSERT_EQ(extraction.edges.size(), 1u);
        EXPECT_EQ(extraction.edges[0].target.name, "/after");
    }
    EXPECT_EQ(give_ups.files(), 0u);
}

}  // namespace
}  // namespace kestrune::context_engine::topology::ui_rest_test
