// The MCP server's parts assembled as main.cpp assembles them, in process, against a fake local API
// (a real HTTP server on a loopback port whose routes the test writes) and a manifest in a
// temporary folder that names the fake API's port and two projects' tokens.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp_server/call_queue.hpp"
#include "manifest/manifest.hpp"
#include "mcp_server/http_transport.hpp"
#include "mcp_server/protocol.hpp"
#include "mcp_server/sessions.hpp"
#include "mcp_server/token_book.hpp"
#include "mcp_server/tool_runner.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::mcp_server::testing {

using nlohmann::json;

// Each test gets a whole MCP server inside the test process, with a scripted HTTP API behind it. A
// call goes from the fixture's client to the server's /mcp, and what a tool asks of the app
// arrives at the fake API, which records it and answers from its route table. The manifest ties
// the two together: it names the fake API's port and these tokens, so it can be written only once
// that API listens. The test and the fake API's handler share the route table and the records,
// both kept under one mutex.
inline constexpr const char* kTokenP = "token-of-project-p-0123456789abcdef0123456789abcdef0123456789ab";
inline constexpr const char* kTokenQ = "token-of-project-q-0123456789abcdef0123456789abcdef0123456789ab";

// A local API stand-in: each route is "METHOD /path" below /api/v1/mcp (query cut off) with a
// function of the request; unknown routes answer 404 like the program's router. Every request is
// recorded.
class FakeApi {
public:
    using Route = std::function<net::HttpResponse(const net::HttpRequest&)>;

    FakeApi() {
        auto server = net::HttpServer::start([this](net::HttpRequest head) -> net::HeadResult {
            // The server hands over the head first; the callback puts the body into its own copy
            // of that head, so routes and records see a complete request.
            return net::NeedBody{1 << 20, [this, head](net::BodyRead body) mutable {
                                     head.body = std::move(body.body);
                                     return answer(head);
                                 }};
        });
        EXPECT_TRUE(server.has_value());
        server_ = std::move(*server);
    }

    std::uint16_t port() const { return server_->port(); }
    // Registering a key again replaces its route, which lets a test change the answer between two
    // calls.
    void route(const std::string& key, Route route) {
        std::lock_guard lock(mutex_);
        routes_[key] = std::move(route);
    }
    // A route answering `body` with `status`.
    void answer_json(const std::string& key, int status, std::string body) {
        route(key, [status, body](const net::HttpRequest&) { return json_response(status, body); });
    }
    // Returns a copy, so a pointer into it, such as one from `headers.find`, lasts only as long as
    // the copy: use it in the same expression or keep the vector.
    std::vector<net::HttpRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    static net::HttpResponse json_response(int status, std::string body) {
        net::HttpResponse response;
        response.status = status;
        response.headers.set("Content-Type", "application/json");
        response.body = std::move(body);
        return response;
    }

private:
    // Records the request before looking for its route, so an empty record means that nothing
    // reached the API, not even a call that would get a 404.
    net::HttpResponse answer(const net::HttpRequest& request) {
        Route route;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            std::string path = request.path;
            // The prefix is 11 characters long: "/api/v1/mcp/task/t9" becomes "/task/t9", looked
            // up as "GET /task/t9". The path is not decoded, so keys carry the percent-escapes.
            if (path.starts_with("/api/v1/mcp")) path = path.substr(11);
            auto found = routes_.find(request.method + " " + path);
            if (found != routes_.end()) route = found->second;
        }
        if (!route) return json_response(404, R"({"error":{"code":"NOT_FOUND","message":"no such route"}})");
        // Runs on a copy of the route after the lock is released, so a route may itself call into
        // this object; the mutex is not recursive.
        return route(request);
    }

    std::unique_ptr<net::HttpServer> server_;
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<net::HttpRequest> requests_;
};

inline void write_manifest(const std::filesystem::path& path, std::uint16_t port,
                           const std::vector<std::pair<std::string, std::string>>& projects) {
    manifest::Manifest record;
    record.app.pid = 1;
    record.app.port = port;
    record.gateway.url = "http://127.0.0.1:1";
    for (const auto& [id, token] : projects) record.projects.push_back({id, token, std::nullopt});
    // A failed ASSERT returns from this helper only; the caller goes on.
    ASSERT_TRUE(manifest::write_manifest_json(path, record).has_value());
}

// The server's parts with the HTTP transport on a loopback port of its own.
class McpServerFixture : public ::testing::Test {
protected:
    McpServerFixture() {
        // The members are already built here: `book` got the path before the file existed. The
        // file is written before the server starts, so the first request finds it.
        write_manifest(manifest_path(), api.port(), {{"P", kTokenP}, {"Q", kTokenQ}});
        auto server = net::HttpServer::start(mcp_http_handler({protocol, sessions, book, nullptr, tool_calls}));
        EXPECT_TRUE(server.has_value());
        server_ = std::move(*server);
    }

    std::filesystem::path manifest_path() const { return folder.path() / "manifest.json"; }

    net::HttpClientResponse post(const std::string& body, const std::map<std::string, std::string>& headers) {
        return send("POST", body, headers);
    }
    net::HttpClientResponse send(const std::string& method, const std::string& body,
                                 const std::map<std::string, std::string>& headers) {
        net::HttpClientRequest request;
        request.method = method;
        request.url = fmt::format("http://127.0.0.1:{}/mcp", server_->port());
        for (const auto& [name, value] : headers) request.headers.add(name, value);
        request.body = body;
        auto answer = net::http_request(request);
        EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().to_string());
        // A failed exchange is reported above and yields a default response, so the caller can go
        // on without a check of its own.
        return answer.value_or(net::HttpClientResponse{});
    }
    static std::map<std::string, std::string> base_headers(const std::string& token) {
        return {{"Authorization", "Bearer " + token},
                {"Content-Type", "application/json"},
                {"Accept", "application/json, text/event-stream"}};
    }
    // Opens a session for `token`; its id.
    std::string initialize(const std::string& token, const std::string& version = "2025-06-18") {
        auto answer = post(json{{"jsonrpc", "2.0"},
                                {"id", 1},
                                {"method", "initialize"},
                                {"params",
                                 {{"protocolVersion", version},
                                  {"capabilities", json::object()},
                                  {"clientInfo", {{"name", "test-client"}, {"version", "1.0"}}}}}}
                                   .dump(),
                           base_headers(token));
        EXPECT_EQ(answer.status, 200) << answer.body;
        // Without the header the id is the empty string, and later calls send that as their
        // session.
        const std::string* id = answer.headers.find("Mcp-Session-Id");
        return id ? *id : std::string();
    }
    std::map<std::string, std::string> session_headers(const std::string& token, const std::string& session) {
        auto headers = base_headers(token);
        headers["Mcp-Session-Id"] = session;
        return headers;
    }
    // One request in a session; its JSON-RPC answer.
    json rpc(const std::string& token, const std::string& session, const std::string& method, json params) {
        auto answer = post(json{{"jsonrpc", "2.0"}, {"id", ++next_id_}, {"method", method}, {"params", std::move(params)}}.dump(),
                           session_headers(token, session));
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body, nullptr, false);
    }
    json call_tool(const std::string& token, const std::string& session, const std::string& name, json arguments) {
        return rpc(token, session, "tools/call", {{"name", name}, {"arguments", std::move(arguments)}});
    }
    // The text of a tools/call result, parsed when it is JSON.
    static json tool_text(const json& answer) {
        const std::string text = answer["result"]["content"][0]["text"].get<std::string>();
        json parsed = json::parse(text, nullptr, false);
        return parsed.is_discarded() ? json(text) : parsed;
    }

    // Declared first because `book` below takes its path from it while the members are being
    // built.
    kestrune::testing::TempFolder folder{"mcp-server"};
    FakeApi api;
    TokenBook book{manifest_path()};
    ToolRunner runner{tool_table(), book, nullptr, std::chrono::seconds(5)};
    Protocol protocol{runner};
    SessionTable sessions;
    CallQueue tool_calls{8, 4};
    // Declared after the parts its handler was given, so it is destroyed before them.
    std::unique_ptr<net::HttpServer> server_;
    // Incremented before use: the first `rpc` sends id 2, since `initialize` sends 1.
    int next_id_ = 1;
};

}  // namespace kestrune::mcp_server::testing
