// The tools as an agent calls them through the transport: the list, argument checks, how a tool
// becomes a route call (path, query, body, headers), route refusals as tool errors with their log
// record, and the multi-step tools' translations.
#include <set>

#include "logging/log.hpp"
#include "util/text.hpp"
#include "mcp_server/command_words.hpp"
#include "mcp_server/mcp_fixture.hpp"
#include "mcp_server/tool_failure.hpp"

namespace kestrune::mcp_server::testing {
namespace {

// Each test sends tool calls through the real transport and checks both ends: the answer the agent
// gets and the requests the fake API recorded. The fixture opens a session first, the test then
// sets up the routes a tool needs, and the call's result text is compared with what those routes
// gave. Calls refused for their arguments must leave the record empty. Tests without the fixture
// call the command matching, the quoting of long values, the schemas and the argument check
// directly. Queries are taken apart again here, so that tests compare decoded values and not
// escapes.
std::map<std::string, std::string> query_of(const net::HttpRequest& request) {
    std::map<std::string, std::string> members;
    std::string_view rest = request.query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        members[std::string(pair.substr(0, eq))] = util::text::percent_decode(pair.substr(eq + 1));
        // After the last pair there is no '&' left, and the empty rest ends the loop:
        // "limit=3&after=2" gives two members in two passes.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return members;
}

// The decision route's cursor paging over `count` decisions "d<count>" (newest) … "d1", each
// forbidding what `forbids` gives it; pages are at most `page_cap` long whatever the limit asks.
void serve_decisions(FakeApi& api, int count, std::function<std::string(int)> forbids = {}, std::size_t page_cap = 500) {
    // Captures by value, because the route is called long after this function has returned.
    api.route("GET /project/decisions", [=](const net::HttpRequest& request) {
        const auto query = query_of(request);
        // `at` throws when the limit is missing, so a tool has to send one on every page.
        const std::size_t limit = std::min<std::size_t>(std::stoul(query.at("limit")), page_cap);
        // The cursor is the index of the next decision, counted from the newest. With 7 decisions
        // and a cap of 2, the first page is d7 and d6 with cursor "2"; `after=2` then starts at
        // d5.
        const int start = query.contains("after") ? std::stoi(query.at("after")) : 0;
        json data = json::array();
        int index = start;
        for (; index < count && data.size() < limit; ++index) {
            // Index 0 is the newest: with `count` 7 it gives d7, and index 6 gives d1.
            const int n = count - index;
            data.push_back({{"id", fmt::format("d{}", n)},
                            {"decision", fmt::format("decision {}\nsecond line", n)},
                            {"rationale", "because"},
                            {"made_by", "agent"},
                            {"created_at", "2025-01-01T00:00:00Z"},
                            {"forbids", forbids ? forbids(n) : "[]"}});
        }
        // False exactly when the page reached the last decision; the cursor is null then, even if
        // the page is full.
        const bool more = index < count;
        return FakeApi::json_response(200, json{{"data", data}, {"next_cursor", more ? json(std::to_string(index)) : json(nullptr)},
                                                {"has_more", more}}.dump());
    });
}

// Opening the session asks nothing of the fake API, which the tests that count requests or expect
// none rely on.
class ToolsTest : public McpServerFixture {
protected:
    void SetUp() override { session = initialize(kTokenP); }
    std::string session;
};

TEST_F(ToolsTest, ListsEveryToolWithASchemaAndTheNamesTheAgentTextsPromise) {
    const json tools = rpc(kTokenP, session, "tools/list", json::object())["result"]["tools"];
    std::set<std::string> names;
    for (const auto& tool : tools) {
        const std::string name = tool["name"];
        // `insert` reports false for a name already seen, which catches two tools under one name.
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
        EXPECT_TRUE(name.starts_with("kestrune_")) << name;
        EXPECT_FALSE(tool["description"].get<std::string>().empty()) << name;
        EXPECT_EQ(tool["inputSchema"]["type"], "object") << name;
        // A tool without required arguments may leave the member out. Each required name has to be
        // declared under `properties` too, or an agent would be asked for an argument the schema
        // does not describe.
        for (const auto& required : tool["inputSchema"].value("required", json::array())) {
            EXPECT_TRUE(tool["inputSchema"]["properties"].contains(required)) << name;
        }
    }
    for (const char* promised : {"kestrune_get_project_context", "kestrune_list_decisions", "kestrune_get_architecture",
                                 "kestrune_declare_intent", "kestrune_check_constraint", "kestrune_get_active_ticket",
                                 "kestrune_set_active_ticket", "kestrune_update_task_status", "kestrune_log_decision",
                                 "kestrune_run_drift_check", "kestrune_get_node", "kestrune_spec_neighbors",
                                 "kestrune_topology_query"}) {
        EXPECT_TRUE(names.contains(promised)) << promised;
    }
    // The shapes of structured arguments made it into the schema.
    for (const auto& tool : tools) {
        if (tool["name"] == "kestrune_file_task_report") {
            // The certificate is an object with members of its own, so its nested schema must say
            // which of them are required, not only that it is an object.
            EXPECT_TRUE(tool["inputSchema"]["properties"]["certificate"].contains("required"));
        }
    }
}

// These are JSON-RPC errors, in `error`, unlike a tool's refusal, which is a `result` with
// `isError` true. The codes are the standard ones: -32601 for an unknown method, -32602 for bad
// parameters, -32700 for text that is not JSON and -32600 for JSON that is no valid request.
TEST_F(ToolsTest, ProtocolErrorsForUnknownMethodsToolsAndMalformedCalls) {
    EXPECT_EQ(rpc(kTokenP, session, "resources/list", json::object())["error"]["code"], -32601);
    const json unknown = rpc(kTokenP, session, "tools/call", {{"name", "kestrune_no_such_tool"}});
    EXPECT_EQ(unknown["error"]["code"], -32602);
    EXPECT_EQ(unknown["error"]["message"], "Unknown tool: kestrune_no_such_tool");
    // The call names no tool at all; the next one gives `arguments` as a string where an object
    // belongs.
    EXPECT_EQ(rpc(kTokenP, session, "tools/call", {{"arguments", json::object()}})["error"]["code"], -32602);
    EXPECT_EQ(rpc(kTokenP, session, "tools/call", {{"name", "kestrune_get_task"}, {"arguments", "x"}})["error"]["code"], -32602);
    // Sent with `post` because `rpc` builds valid JSON and expects status 200, while a body that
    // cannot be parsed is answered with 400.
    auto garbled = post("{not json", session_headers(kTokenP, session));
    EXPECT_EQ(garbled.status, 400);
    EXPECT_EQ(json::parse(garbled.body)["error"]["code"], -32700);
    // Valid JSON without the `jsonrpc` member: it parses, so the code is -32600 and not -32700.
    auto no_version = post(R"({"id":1,"method":"ping"})", session_headers(kTokenP, session));
    EXPECT_EQ(json::parse(no_version.body)["error"]["code"], -32600);
}

TEST_F(ToolsTest, ArgumentsThatDoNotFitAreAToolErrorNamingTheProblem) {
    struct Case {
        json arguments;
        std::string message;
    };
    // Each case goes to the same tool with one thing wrong: a required argument left out, a wrong
    // type, a value outside the allowed ones, and a name the tool does not take. The last message
    // lists the accepted names, so the agent can correct the call without reading the schema
    // again.
    const std::vector<Case> cases = {
        {json::object(), "missing argument `task_id`"},
        {{{"task_id", "t1"}, {"status", 3}}, "argument `status` must be a string"},
        {{{"task_id", "t1"}, {"status", "finished"}},
         "argument `status` must be one of: backlog, pending, in_progress, review, done"},
        {{{"task_id", "t1"}, {"status", "review"}, {"colour", "red"}},
         "unknown argument `colour`: kestrune_update_task_status takes task_id, status, agent_session_hint, cwd, project"},
    };
    for (const auto& c : cases) {
        const json answer = call_tool(kTokenP, session, "kestrune_update_task_status", c.arguments);
        EXPECT_EQ(answer["result"]["isError"], true) << c.arguments;
        EXPECT_EQ(tool_text(answer), c.message);
    }
    // An offset is bounded on both sides. The second value is so close to the top of the 64-bit
    // range that adding 42 would overflow, and it has to be answered with the plain limit of
    // 100000.
    EXPECT_EQ(tool_text(call_tool(kTokenP, session, "kestrune_list_decisions", {{"offset", -1}})),
              "argument `offset` must be at least 0");
    EXPECT_EQ(tool_text(call_tool(kTokenP, session, "kestrune_list_decisions", {{"offset", INT64_MAX - 41}})),
              "argument `offset` must be at most 100000");
    // A text cut inside an emoji: its lone half is named, where the reader sees only a broken escape.
    const auto cut = post(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"kestrune_search",)"
                          R"("arguments":{"query":"ok \ud83d"}}})",
                          session_headers(kTokenP, session));
    // Columns count from 1 and point at the backslash of the escape. The text up to and including
    // `"arguments":{` is 94 characters long, `"query":"ok ` adds 12, so the escape starts at
    // column 107.
    EXPECT_EQ(json::parse(cut.body)["error"]["message"],
              "Parse error: lone surrogate \\uD83D in `query` at line 1 column 107: a text was cut inside a character; "
              "send whole characters");
    // Inside a list or a member's name the place is told by line and column alone.
    for (const auto& [arguments, where] : std::vector<std::pair<std::string, std::string>>{
             {R"({"files":[{"path":"a\udc00","answer":"not_mine"}]})", "in `path` at line 1 column 114"},
             {R"({"files":["a\udc00"]})", "at line 1 column 106"},
             {R"({"q\udc00":"a"})", "at line 1 column 97"}}) {
        // Up to the value of `arguments` the body is 93 characters long. For the second case
        // `{"files":["a` adds 12, which puts the backslash at column 106. In the first case the
        // half sits in the member `path` of an object inside the list, so that name is still
        // given.
        const auto answer = post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kestrune_search",)"
                                 R"("arguments":)" + arguments + "}}",
                                 session_headers(kTokenP, session));
        EXPECT_EQ(json::parse(answer.body)["error"]["message"],
                  "Parse error: lone surrogate \\uDC00 " + where + ": a text was cut inside a character; send whole characters")
            << arguments;
    }
    const auto paired = post(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"kestrune_search",)"
                             R"("arguments":{"query":"\\ud83d \ud83d\ude00"}})",
                             session_headers(kTokenP, session));
    EXPECT_EQ(json::parse(paired.body)["error"]["message"], "Parse error: EOF while parsing an object at line 1 column 126")
        << "an escaped backslash and a whole pair are no lone surrogate";
    // The project is sent on as the value of a header, where a line break would start another
    // header. Only the characters of an id are let through.
    EXPECT_EQ(tool_text(call_tool(kTokenP, session, "kestrune_get_task", {{"task_id", "t"}, {"project", "a\r\nX-Evil: 1"}})),
              "argument `project` must be a project id: 1 to 64 letters, digits, '-' or '_'");
    // Most tools tested here accept `project`, but this one takes no arguments at all, and the
    // message says so instead of listing names.
    EXPECT_EQ(tool_text(call_tool(kTokenP, session, "kestrune_get_active_ticket", {{"project", "R"}})),
              "unknown argument `project`: kestrune_get_active_ticket takes no arguments");
    // Past the tool's bound for the argument, which text in any script within it never passes in
    // what the app's routes take: named with its limit instead of reaching the app.
    const std::string megabyte(1 << 20, 'x');
    EXPECT_EQ(tool_text(call_tool(kTokenP, session, "kestrune_get_task", {{"task_id", megabyte}})),
              "argument `task_id` is 1048576 characters long; the tool takes at most 128");
    EXPECT_EQ(tool_text(call_tool(kTokenP, session, "kestrune_search", {{"query", megabyte}})),
              "argument `query` is 1048576 characters long; the tool takes at most 2048");
    EXPECT_EQ(tool_text(call_tool(kTokenP, session, "kestrune_create_task",
                                  {{"phase_id", "ph"}, {"name", "n"}, {"spec", std::string(3 << 20, 's')}})),
              "argument `spec` is 3145728 characters long; the tool takes at most 12500");
    std::string wide;
    // Each character takes four bytes in UTF-8, so the text has 8196 bytes but is reported as 2049
    // characters. The limit counts characters, and one more than 2048 is enough to be refused.
    for (int i = 0; i < 2049; ++i) wide += "\xF0\x90\x8C\xB0";
    EXPECT_EQ(tool_text(call_tool(kTokenP, session, "kestrune_search", {{"query", wide}})),
              "argument `query` is 2049 characters long; the tool takes at most 2048");
    EXPECT_EQ(tool_text(call_tool(kTokenP, session, "kestrune_search", {{"query", ""}})), "argument `query` must not be empty");
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    EXPECT_EQ(tool_text(call_tool(kTokenP, session, "kestrune_search", {{"query", std::string("a\0b", 3)}})),
              "query contains a disallowed character U+0000");
    // Covers the whole test: not one of the refused calls above reached the app.
    EXPECT_TRUE(api.requests().empty());
}

TEST_F(ToolsTest, AToolIsItsRouteWithTheCallersTokenAndRelatedProject) {
    // The slash and the space of the id "a/b c" must arrive as %2F and %20. With a bare slash the
    // id would become two path segments, no route would match, and the tool would answer an error.
    api.route("GET /task/a%2Fb%20c", [](const net::HttpRequest&) {
        return FakeApi::json_response(200, R"({"id":"a/b c","status":"backlog"})");
    });
    const json answer = call_tool(kTokenP, session, "kestrune_get_task", {{"task_id", "a/b c"}, {"project", "R"}});
    EXPECT_EQ(answer["result"]["isError"], false);
    EXPECT_EQ(tool_text(answer), json::parse(R"({"id":"a/b c","status":"backlog"})"));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(*requests[0].headers.find("X-Kestrune-Project-Token"), kTokenP);
    EXPECT_EQ(*requests[0].headers.find("X-Kestrune-Related-Project"), "R");

    // A body tool names the project the token opens where the route asks for it.
    api.answer_json("POST /decision", 201, R"({"id":"dec-1"})");
    call_tool(kTokenP, session, "kestrune_log_decision", {{"decision", "Use SQLite"}, {"rationale", "one file"}});
    // The agent gave the decision and the rationale; the server added "P", the project the token
    // belongs to. The comparison is of the whole object, so an extra member would fail it too.
    EXPECT_EQ(json::parse(api.requests().back().body),
              json::parse(R"({"project_id":"P","decision":"Use SQLite","rationale":"one file"})"));
    // No `project` argument and no such header on the agent's call, so the header must be absent,
    // not empty.
    EXPECT_EQ(api.requests().back().headers.find("X-Kestrune-Related-Project"), nullptr);

    // An agent configured with the related-project header sends it on every call; the argument wins.
    auto headers = session_headers(kTokenP, session);
    // `call_tool` has no way to add a header, so these two calls are written out and posted.
    // Without a `project` argument the header's "S" is passed on; with the argument "R" the app
    // sees "R".
    headers["X-Kestrune-Related-Project"] = "S";
    const std::string call = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"kestrune_get_task","arguments":{"task_id":"a/b c"}}})";
    ASSERT_EQ(post(call, headers).status, 200);
    EXPECT_EQ(*api.requests().back().headers.find("X-Kestrune-Related-Project"), "S");
    const std::string named = R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"kestrune_get_task","arguments":{"task_id":"a/b c","project":"R"}}})";
    ASSERT_EQ(post(named, headers).status, 200);
    EXPECT_EQ(*api.requests().back().headers.find("X-Kestrune-Related-Project"), "R");
}

TEST_F(ToolsTest, ARouteRefusalIsAToolErrorWithTheRoutesMessageAndALogRecord) {
    struct Case {
        int status;
        std::string body;
        std::string message;
        std::string code;
    };
    // The text comes from `error.message`, or from `error` itself when that is a string. Without
    // either, the status is named, followed by the body if there is one: 413 with "body too large"
    // shows both. The logged code follows the status, except that 403 is split by the route's
    // code: PROJECT_READ_ONLY gives read_only, PROJECT_MAINTAINER_ONLY gives maintainer_only, and
    // the bare string gives forbidden. The other 4xx cases, 409 and 431 among them, log
    // bad_request, and the 5xx cases log internal.
    const std::vector<Case> cases = {
        {404, R"({"error":{"code":"NOT_FOUND","message":"task t9 not found"}})", "task t9 not found", "not_found"},
        {403, R"({"error":{"code":"PROJECT_READ_ONLY","message":"view-only"}})", "view-only", "read_only"},
        {403, R"({"error":{"code":"PROJECT_MAINTAINER_ONLY","message":"maintainers only"}})", "maintainers only", "maintainer_only"},
        {403, R"({"error":"related_project_not_linked"})", "related_project_not_linked", "forbidden"},
        {400, R"({"error":{"code":"VALIDATION_ERROR","message":"bad status"}})", "bad status", "bad_request"},
        {409, R"({"error":{"code":"CONFLICT","message":"superseded"}})", "superseded", "bad_request"},
        {500, R"({"error":{"code":"INTERNAL_ERROR","message":"disk full"}})", "disk full", "internal"},
        {502, "", "the Kestrune app answered HTTP 502", "internal"},
        {431, "", "the Kestrune app answered HTTP 431", "bad_request"},
        {414, "", "the Kestrune app answered HTTP 414", "bad_request"},
        {413, "body too large", "the Kestrune app answered HTTP 413: body too large", "bad_request"},
    };
    for (const auto& c : cases) {
        api.answer_json("GET /task/t9", c.status, c.body);
        // Made anew for each case and before the call, so the one record expected below belongs to
        // this case. It sees the server's records because the server runs in this process.
        logging::Capture capture;
        const json answer = call_tool(kTokenP, session, "kestrune_get_task", {{"task_id", "t9"}});
        EXPECT_EQ(answer["result"]["isError"], true) << c.status;
        EXPECT_EQ(tool_text(answer), c.message);
        const auto records = capture.find("tool error");
        ASSERT_EQ(records.size(), 1u) << c.body;
        EXPECT_EQ(records[0].level, logging::Level::Error);
        EXPECT_EQ(records[0].target, "kestrune_mcp::tools");
        EXPECT_EQ(std::get<std::string>(*logging::find_field(records[0], "tool_name")), "kestrune_get_task");
        EXPECT_EQ(std::get<std::string>(*logging::find_field(records[0], "error_code")), c.code) << c.body;
        EXPECT_EQ(std::get<std::string>(*logging::find_field(records[0], "error")), c.message);
        EXPECT_NE(logging::find_field(records[0], "duration_ms"), nullptr);
        // Looks through every record of the call, not just the tool error: the project's token
        // must not turn up in any text field.
        for (const auto& record : capture.records()) {
            for (const auto& [key, value] : record.fields) {
                if (const auto* text = std::get_if<std::string>(&value)) {
                    EXPECT_EQ(text->find(kTokenP), std::string::npos) << key;
                }
            }
        }
    }
}

TEST_F(ToolsTest, ListDecisionsPagesByOffsetUntilNextOffsetIsNull) {
    // The route gives at most 2 decisions a page while the tool is asked for 3, so one tool page
    // has to be put together from several route pages.
    serve_decisions(api, 7, {}, 2);
    std::vector<std::string> seen;
    json offset = 0;
    int pages = 0;
    // Offset 0 gives d7 to d5, offset 3 gives d4 to d2, and offset 6 gives d1 with a null
    // `next_offset`. A null offset ends the loop before `pages` is incremented, so it stays at 3.
    // The bound of 10 stops a tool that never answers null.
    while (!offset.is_null() && pages++ < 10) {
        const json page = tool_text(call_tool(kTokenP, session, "kestrune_list_decisions",
                                              {{"full", true}, {"offset", offset}, {"limit", 3}}));
        for (const auto& decision : page["decisions"]) {
            seen.push_back(decision["id"]);
            EXPECT_EQ(decision["rationale"], "because") << "full text";
        }
        offset = page["next_offset"];
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"d7", "d6", "d5", "d4", "d3", "d2", "d1"}));
    EXPECT_EQ(pages, 3);

    const json short_form = tool_text(call_tool(kTokenP, session, "kestrune_list_decisions", json::object()));
    EXPECT_EQ(short_form["decisions"].size(), 7u);
    // Without `full` a decision is cut to its first line, "decision 7" without "second line", and
    // `rationale` and `forbids` are left out.
    EXPECT_EQ(short_form["decisions"][0], json::parse(R"({"id":"d7","created_at":"2025-01-01T00:00:00Z","made_by":"agent","decision":"decision 7"})"));
    EXPECT_TRUE(short_form["next_offset"].is_null());

    // Offset 4 with limit 3 takes d3, d2 and d1. 4 + 3 is exactly 7, the number of decisions, so a
    // full page must still answer null here, or the agent would ask for an empty one.
    const json exact = tool_text(call_tool(kTokenP, session, "kestrune_list_decisions", {{"offset", 4}, {"limit", 3}}));
    EXPECT_EQ(exact["decisions"].size(), 3u);
    EXPECT_TRUE(exact["next_offset"].is_null()) << "the page ends with the last decision";
    // An offset past the end is an empty last page, not an error.
    const json beyond = tool_text(call_tool(kTokenP, session, "kestrune_list_decisions", {{"offset", 40}}));
    EXPECT_TRUE(beyond["decisions"].empty());
    EXPECT_TRUE(beyond["next_offset"].is_null());
}

TEST_F(ToolsTest, CheckConstraintAnswersConstraintsAndTheDecisionsTheCommandHits) {
    // The project route gives `constraints` as a string that holds JSON. The tool answers the
    // parsed list, in which plain strings and objects may be mixed.
    api.answer_json("GET /project", 200,
                    R"({"id":"P","constraints":"[\"No network calls\",{\"constraint\":\"x\",\"pattern\":\"axios\"}]","non_goals":"[]"})");
    // With pages of 2 the decisions come as d5 and d4, d3 and d2, then d1, so the hit is found
    // only if the tool reads to the end. The `forbids` of d5 is no JSON and must not stop the
    // check from reaching the others.
    serve_decisions(api, 5, [](int n) {
        switch (n) {
            case 1: return std::string(R"(["git push --force"])");
            case 4: return std::string(R"(["npm install axios", "rm -rf"])");
            case 5: return std::string("not json");
            default: return std::string("[]");
        }
    }, 2);
    // The command is split at `&&`, and each unit is looked at by itself. In the second one the
    // assignment before `git` is skipped and "Push" counts as "push".
    const json hit = tool_text(call_tool(kTokenP, session, "kestrune_check_constraint",
                                         {{"command", "cd web && GIT_TRACE=1 git Push --force origin main"}}));
    EXPECT_EQ(hit["forbidden"], true);
    ASSERT_EQ(hit["decisions_hit"].size(), 1u);
    EXPECT_EQ(hit["decisions_hit"][0]["id"], "d1") << "found on the last page";
    EXPECT_EQ(hit["decisions_hit"][0]["forbidden_items_hit"], json::array({"git push --force"}));
    EXPECT_EQ(hit["constraints"], json::parse(R"(["No network calls",{"constraint":"x","pattern":"axios"}])"));

    // `unit` keeps the text as the agent wrote it, with the capital letter and the assignment,
    // while `words` shows the lower-case words that matched.
    EXPECT_EQ(hit["decisions_hit"][0]["matches"],
              json::parse(R"([{"item":"git push --force","unit":"GIT_TRACE=1 git Push --force origin main",)"
                          R"("words":["git","push","--force"]}])"));

    // Two units, neither a hit: the first pushes without force, and in the second the program is
    // `echo` and the forbidden text merely its quoted argument.
    const json clear = tool_text(call_tool(kTokenP, session, "kestrune_check_constraint",
                                           {{"command", "git push origin main; echo \"git push --force\""}}));
    EXPECT_EQ(clear["forbidden"], false);
    EXPECT_TRUE(clear["decisions_hit"].empty());
}

TEST(ForbiddenItemHit, TheUnitsProgramSubcommandAndFlagsInAnyOrderOrShortForm) {
    struct Case {
        std::string command;
        std::string item;
        std::optional<std::vector<std::string>> words;  // none: no hit
    };
    using W = std::vector<std::string>;
    // Words between the matching ones do not matter, so "origin main" may stand before the flag.
    // `-f` and `--force-with-lease` count as `--force`, `sudo` is skipped, and short flags match
    // joined or apart and in any order. An operand named by the item must be there as well: "rm
    // -rf build" does not hit "rm -rf /". A blank item hits nothing. The words listed are the
    // command's own, such as `-f`, not the item's `--force`.
    const std::vector<Case> cases = {
        {"git push --force", "git push --force", W{"git", "push", "--force"}},
        {"git push origin main --force", "git push --force", W{"git", "push", "--force"}},
        {"git push -f origin main", "git push --force", W{"git", "push", "-f"}},
        {"git push --force-with-lease", "git push --force", W{"git", "push", "--force-with-lease"}},
        {"cd web && sudo git push --force", "git push --force", W{"git", "push", "--force"}},
        {"echo \"git push --force\"", "git push --force", std::nullopt},
        {"git push origin main", "git push --force", std::nullopt},
        {"git pull --force", "git push --force", std::nullopt},
        {"rm -r -f /", "rm -rf /", W{"rm", "-r", "-f", "/"}},
        {"rm -fr build", "rm -rf", W{"rm", "-fr"}},
        {"rm -rf build", "rm -rf /", std::nullopt},
        {"ls", "  ", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto hit = forbidden_item_hit(c.command, c.item);
        // ASSERT, because the comparison below reads both optionals: once they agree, checking
        // `hit` covers the two.
        ASSERT_EQ(hit.has_value(), c.words.has_value()) << c.command << " / " << c.item;
        if (hit) {
            EXPECT_EQ(hit->words, *c.words) << c.command << " / " << c.item;
        }
    }
}

TEST_F(ToolsTest, ActiveTicketAnswersTheCommitTrailerLine) {
    api.answer_json("GET /project/active-ticket", 200, R"({"task":{"id":"task-42","name":"Ship it"}})");
    const json ticket = tool_text(call_tool(kTokenP, session, "kestrune_get_active_ticket", json::object()));
    EXPECT_EQ(ticket["task"]["name"], "Ship it");
    // The tool builds this line from the task's id, "task-42". With no active task it is null, so
    // an agent does not write a trailer without an id.
    EXPECT_EQ(ticket["ticket_line"], "Kestrune-Ticket: task-42");
    api.answer_json("GET /project/active-ticket", 200, R"({"task":null})");
    EXPECT_TRUE(tool_text(call_tool(kTokenP, session, "kestrune_get_active_ticket", json::object()))["ticket_line"].is_null());
}

TEST_F(ToolsTest, DeclareIntentRecordsTheIntentAndAnswersTheMapForItsText) {
    api.answer_json("POST /work-intent", 201, R"({"id":"wi-1","task_id":null,"session_id":"sess-1","superseded":0})");
    api.answer_json("GET /context-pointers", 200,
                    R"({"project_map":{"mode":"full","entries":[]},"suggested_starts":[{"id":"n1"}],"hidden_count":0})");
    const json answer = tool_text(call_tool(kTokenP, session, "kestrune_declare_intent",
                                            {{"intent_text", "fix the login & logout"}, {"agent_session_hint", "sess-1"}}));
    EXPECT_EQ(answer["intent"]["id"], "wi-1");
    EXPECT_EQ(answer["project_map"]["mode"], "full");
    EXPECT_EQ(answer["suggested_starts"][0]["id"], "n1");
    const auto requests = api.requests();
    // One tool call makes two requests in this order: the intent is recorded first, then the map
    // is asked for with the same text as its scope.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(json::parse(requests[0].body), json::parse(R"({"intent_text":"fix the login & logout","agent_session_hint":"sess-1"})"));
    // The text holds a '&', which the tool has to escape. Sent bare, it would end `scope` after
    // "fix the login " and leave " logout" as a member of its own.
    EXPECT_EQ(query_of(requests[1]), (std::map<std::string, std::string>{{"project_id", "P"}, {"scope", "fix the login & logout"}}));
}

TEST_F(ToolsTest, WatchTopologyAnswersTheDeltasThatArrivedWhileItListened) {
    api.route("GET /project/topology/events", [](const net::HttpRequest&) {
        net::HttpResponse response;
        response.headers.set("Content-Type", "text/event-stream");
        response.stream = std::make_shared<net::ResponseStream>();
        // Two blocks, each ended by a blank line. The first is a comment, as servers send to keep
        // a connection open, and must not count as a delta; the second is an event with one JSON
        // object. The route itself does not end the stream, so the tool has to stop listening
        // after its `wait_ms`.
        response.stream->push(": keep-alive\n\nevent: delta\ndata: {\"added\":[\"n1\"]}\n\n");
        return response;
    });
    const json answer = tool_text(call_tool(kTokenP, session, "kestrune_watch_topology", {{"wait_ms", 200}}));
    EXPECT_EQ(answer["deltas"], json::parse(R"([{"added":["n1"]}])"));
}

}  // namespace
}  // namespace kestrune::mcp_server::testing

namespace kestrune::mcp_server::testing {
namespace {

// Over standard input and output with no program running, the agent is told where the manifest
// was looked for, not that its token may have been rotated.
TEST(ToolRunnerWithoutTheProgram, SaysWhereTheManifestWasLookedFor) {
    kestrune::testing::TempFolder folder{"mcp-no-manifest"};
    const auto missing = folder.path() / "manifest.json";
    TokenBook book{missing};
    ToolRunner runner{tool_table(), book, nullptr, std::chrono::seconds(1)};
    // Calls the runner without the protocol around it, so the text is the bare tool result:
    // `isError` and `content` sit at the top, not below `result`.
    const std::string result = runner.call(*runner.find("kestrune_get_active_ticket"), json::object(), CallScope{kTokenP, {}, std::nullopt, {}});
    const json answer = json::parse(result);
    EXPECT_TRUE(answer["isError"].get<bool>());
    const std::string text = answer["content"][0]["text"];
    EXPECT_THAT(text, ::testing::HasSubstr("manifest was not found at " + missing.string()));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("rotated")));
}

}  // namespace
}  // namespace kestrune::mcp_server::testing

namespace kestrune::mcp_server::testing {
namespace {

// Every "type" names one type: agents whose schema dialect takes no type lists read every tool.
void expect_single_types(const nlohmann::json& schema, const std::string& where) {
    if (schema.is_object()) {
        if (auto type = schema.find("type"); type != schema.end()) {
            EXPECT_TRUE(type->is_string()) << where;
        }
        for (const auto& [key, value] : schema.items()) expect_single_types(value, where + "." + key);
    } else if (schema.is_array()) {
        // List entries keep the path of the list, so a failure names the member but not the index.
        for (const auto& value : schema) expect_single_types(value, where);
    }
}

// Whatever a route or a step quotes of the call's texts, the agent is shown at most 80 characters
// of each: a whole value, a route's own longer cut of it, a member's name, twice in one message.
TEST(CutQuotedValues, ARefusalQuotesAtMostEightyCharactersOfAnyTextOfTheCall) {
    // 128 characters, the longest `task_id` a tool takes, as the argument test above shows: even
    // an accepted value can be longer than the 80 that are shown.
    const std::string id(128, 'a');
    const std::string han = [] {
        std::string text;
        // 100 characters of three bytes each. The cut must fall after 80 characters, which is 240
        // bytes; counting bytes would show far fewer and could split one.
        for (int i = 0; i < 100; ++i) text += "\xE4\xB8\xAD";
        return text;
    }();
    const std::string cut = std::string(80, 'a') + "\xE2\x80\xA6";
    std::string han_cut;
    for (int i = 0; i < 80; ++i) han_cut += "\xE4\xB8\xAD";
    han_cut += "\xE2\x80\xA6";
    // `id` is used both as a value and as the name of a member inside `claims`, and `han` sits one
    // level down, so the search has to cover names and nested values.
    const nlohmann::json arguments = {{"task_id", id}, {"claims", {{"notes", han}, {id, 1}}}, {"short", "bbb"}};
    // In the second case the message holds only the first 100 characters of the id, followed by
    // the route's own ellipsis. They are still recognised and cut to 80, so two ellipses follow
    // each other. In the fifth, exactly 80 characters are left as they are, without an ellipsis.
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"task " + id + " not found", "task " + cut + " not found"},
        {"task " + id.substr(0, 100) + "… not found", "task " + cut + "… not found"},
        {"notes " + han + "; again " + han, "notes " + han_cut + "; again " + han_cut},
        {"unknown member `" + id + "`", "unknown member `" + cut + "`"},
        {"task " + id.substr(0, 80) + " not found", "task " + id.substr(0, 80) + " not found"},
        {"short bbb", "short bbb"},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_quoted_values(c.message, arguments), c.shown) << c.message;
}

TEST(ToolSchemas, NameOneTypeEachAndTheReportAnswersAllowedValues) {
    for (const auto& tool : tool_table()) expect_single_types(input_schema(tool), std::string(tool.name));
    for (const auto& tool : tool_table()) {
        if (tool.name != "kestrune_file_task_report") continue;
        // `auto` copies the member out of the temporary schema, which is gone after this
        // statement. The list below is compared in order, so rearranging the allowed values would
        // fail too.
        const auto answer = input_schema(tool)["properties"]["certificate"]["properties"]["answer"];
        EXPECT_EQ(answer["enum"], nlohmann::json::parse(R"(["YES","NO","PARTIAL"])"));
    }
}

// What the schema says of an object argument's members is what the call is checked against: an
// extra member, a wrong type or value at any depth is refused naming it, before the route is asked.
TEST(ToolSchemas, AnObjectArgumentIsCheckedMemberByMemberAsItsSchemaSays) {
    const ToolSpec* report = nullptr;
    for (const auto& tool : tool_table()) {
        // The pointer is used after the loop, so `tool_table()` has to hand out a table that
        // outlives it.
        if (tool.name == "kestrune_file_task_report") report = &tool;
    }
    ASSERT_NE(report, nullptr);
    const auto certificate = nlohmann::json::parse(
        R"({"definitions":"d","premises":"p","analysis":"a","counterexample":"c","formal_conclusion":"f","answer":"YES"})");
    const auto claims = nlohmann::json::parse(R"({"files_touched":[],"out_of_scope":[],"acceptance_evidence":[]})");
    // Starts from a complete, valid report and changes one place, so a refusal can only be about
    // that place. The pointer creates what is missing: "/claims/acceptance_evidence/0" adds a
    // first element to the empty list.
    const auto with = [&](const std::string& pointer, nlohmann::json value) {
        nlohmann::json arguments = {{"task_id", "t"}, {"certificate", certificate}, {"claims", claims}};
        arguments[nlohmann::json::json_pointer(pointer)] = std::move(value);
        return arguments;
    };
    // The message gives the full path to the problem, with list positions in brackets, as in
    // `claims.acceptance_evidence[0].why`. Accepted members are listed alphabetically, optional
    // ones included: `notes` and `edge_cases` appear although the valid report leaves them out.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {with("/claims/foo", 1),
         "unknown argument `claims.foo`: claims takes acceptance_evidence, files_touched, notes, out_of_scope"},
        {with("/certificate/foo", 1), "unknown argument `certificate.foo`: certificate takes analysis, answer, "
                                      "counterexample, definitions, edge_cases, formal_conclusion, premises"},
        {with("/claims/acceptance_evidence/0", {{"criterion", "c"}, {"evidence", "e"}, {"why", "w"}}),
         "unknown argument `claims.acceptance_evidence[0].why`: claims.acceptance_evidence[0] takes criterion, evidence"},
        {with("/claims/files_touched", "src/a.c"), "argument `claims.files_touched` must be an array"},
        {with("/claims/out_of_scope/0", 3), "argument `claims.out_of_scope[0]` must be a string"},
        {with("/certificate/answer", "MAYBE"), "argument `certificate.answer` must be one of: YES, NO, PARTIAL"},
    };
    for (const auto& [arguments, message] : cases) {
        const auto checked = check_arguments(*report, arguments);
        // ASSERT, since `error()` may be read only after a refusal.
        ASSERT_FALSE(checked) << arguments;
        EXPECT_EQ(checked.error(), message);
    }
    // Left null, an optional member is left out, as the route reads it.
    EXPECT_TRUE(check_arguments(*report, with("/claims/notes", nullptr)));
}

}  // namespace
}  // namespace kestrune::mcp_server::testing
