// Hostile gateway answers against the running program: every route that reads what the gateway
// said is walked with JSON nested 100,000 deep (far below the size cap, far beyond the reader's
// nesting limit), and the answers that arrive but cannot be used (over the cap, a head of a
// megabyte, cut mid-body, a status no HTTP client knows) are told apart from a gateway out of
// reach. Every road that calls the gateway is then driven through one table of faulty answers
// (malformed, HTML, empty, `{}`, status 999, redirects, cut, over the cap, stalled): each is a 502
// saying the answer is unusable or, for a stall, a 504 within the common bound, never a success, a
// redirect or the program's own fault; and the coding helper's stream ends each failure with one
// error event naming its cause. The program answers each and lives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/program_seed.hpp"
#include "support/running_program.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::e2e {
namespace outside_answers {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

constexpr std::size_t kDeepLevels = 100'000;

std::string deep_array() { return std::string(kDeepLevels, '[') + std::string(kDeepLevels, ']'); }

std::string error_message(const ClientResponse& answer) {
    auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("error")) return "<no error body: " + answer.body.substr(0, 200) + ">";
    return parsed["error"].value("message", "");
}

// A gateway that answers every request with the same raw bytes and closes: the answers a real
// server never sends but a hostile one may. A held answer keeps its connection open after the
// bytes, as a gateway that stalled mid-answer does; held connections close with the gateway.
class RawGateway {
public:
    explicit RawGateway(std::string answer, bool hold = false) : answer_(std::move(answer)), hold_(hold) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
            throw std::runtime_error("raw gateway cannot listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawGateway() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        for (int held : held_) ::close(held);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The answer of the requests still to come.
    void set_answer(std::string answer, bool hold = false) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
        hold_ = hold;
    }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            // The request's head, then the answer whatever it asked.
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string answer;
            bool hold = false;
            {
                std::lock_guard lock(mutex_);
                answer = answer_;
                hold = hold_;
            }
            std::size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            if (hold) held_.push_back(client);  // only this thread and the destructor, after the join
            else ::close(client);
        }
    }

    std::mutex mutex_;
    std::string answer_;
    bool hold_ = false;
    std::vector<int> held_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct Road {
    const char* method;
    const char* path;
    std::string body;
    // The road hands the gateway's document on as it is, so any JSON value, `{}` too, is usable.
    bool any_document = true;
};

const std::string kTurn = R"({"turn_id":"t1","conversation_history":[],"latest_message":"hi","current_step":"s","project_state":{}})";
const std::string kDecompose = R"({"feature_description":"f","tech_stack":null,"constraints":[],"existing_phases":[]})";

// Every road on which the page's request is answered from what the gateway said.
const std::vector<Road>& gateway_roads() {
    static const std::vector<Road> roads = {
        {"GET", "/account/me", ""},
        {"GET", "/account/usage", ""},
        {"POST", "/llm/quorb-coder", kTurn},
        {"POST", "/llm/spec-decompose", kDecompose},
        {"POST", "/receipts/zerk-eval", "{}"},
        {"GET", "/orgs/members", ""},
        {"GET", "/orgs/projects", ""},
    };
    return roads;
}

// The share answers a gateway's refusal in its own words (500 "worker share failed: HTTP …"), so it
// joins the walk only where the gateway's answer arrived and cannot be used.
const std::vector<Road>& unusable_answer_roads() {
    static const std::vector<Road> roads = [] {
        std::vector<Road> all = gateway_roads();
        all.push_back({"POST", "/project/p-share/share", R"({"org_id":"org-1"})"});
        return all;
    }();
    return roads;
}

class OutsideAnswersE2eTest : public ::testing::Test {
protected:
    void start(const std::string& gateway_url) {
        // The project the share road offers (a home is started more than once).
        const std::string project = "INSERT OR IGNORE INTO project (id, name, goal_statement) VALUES ('p-share', 'S', '');";
        ASSERT_NO_FATAL_FAILURE(first_start(home_, FirstStart{.env = {{"KESTRUNE_GATEWAY_URL", gateway_url}},
                                                              .main_db_seed = project,
                                                              .org_context = OrgContextSeed{"org-1", "admin"}}));
        app_.emplace(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", gateway_url}}));
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
        capability_ = fetch_ui_capability(*app_);
        ASSERT_FALSE(capability_.empty());
    }
    std::optional<ClientResponse> call(const Road& road) {
        auto headers = page_request_headers(*app_, {.capability = capability_, .bearer = "session-abc", .json_body = true});
        return app_->request(road.method, std::string("/api/v1/internal") + road.path, headers, road.body);
    }
    bool alive() {
        auto health = app_->get("/api/v1/health");
        return health && health->status == 200;
    }

    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    std::optional<RunningProgram> app_;
    std::string capability_;
};

TEST_F(OutsideAnswersE2eTest, AnAnswerNestedBeyondTheReadersLimitIsUnusableOnEveryRoad) {
    StubGateway stub;
    ASSERT_NO_FATAL_FAILURE(start(stub.url()));
    stub.set_default(StubReply{200, deep_array()});
    for (const Road& road : unusable_answer_roads()) {
        auto answer = call(road);
        ASSERT_TRUE(answer) << road.path << " got no answer; the program lives: " << alive();
        EXPECT_EQ(answer->status, 502) << road.path << ": " << answer->body.substr(0, 300);
        EXPECT_TRUE(error_message(*answer).starts_with("gateway answer unusable: recursion limit exceeded"))
            << road.path << ": " << error_message(*answer);
    }
    // Refusals whose body is as deep are read as unreadable refusals.
    stub.set_default(StubReply{401, deep_array()});
    for (const Road& road : gateway_roads()) {
        auto answer = call(road);
        ASSERT_TRUE(answer) << road.path << " got no answer";
        EXPECT_GE(answer->status, 400) << road.path;
        EXPECT_NE(answer->status, 500) << road.path << ": " << answer->body.substr(0, 300);
    }
    // The coding helper's stream ends with an error event.
    stub.set_default(StubReply{500, deep_array()});
    auto stream = call(Road{"POST", "/llm/quorb-coder-stream", kTurn});
    ASSERT_TRUE(stream);
    EXPECT_NE(stream->body.find("event: error"), std::string::npos) << stream->body.substr(0, 300);
    EXPECT_TRUE(alive());
    ASSERT_TRUE(app_->stop().has_value());
}

TEST_F(OutsideAnswersE2eTest, AnAnswerThatArrivedButCannotBeReadIsNotAGatewayOutOfReach) {
    const std::string over_cap_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(17 * 1024 * 1024) + "\r\n\r\n{";
    const std::string huge_header = "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(1024 * 1024, 'a') + "\r\n\r\n{}";
    const std::string cut_body = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"org\":";
    for (const std::string& raw : {over_cap_head, huge_header, cut_body}) {
        RawGateway gateway(raw);
        ASSERT_NO_FATAL_FAILURE(start(gateway.url()));
        for (const Road& road : unusable_answer_roads()) {
            auto answer = call(road);
            ASSERT_TRUE(answer) << road.path;
            EXPECT_EQ(answer->status, 502) << road.path << " " << raw.substr(0, 60) << ": " << answer->body.substr(0, 300);
            EXPECT_TRUE(error_message(*answer).starts_with("gateway answer unusable: ")) << road.path << ": "
                                                                                         << error_message(*answer);
        }
        ASSERT_TRUE(app_->stop().has_value());
        app_.reset();
    }
}

TEST_F(OutsideAnswersE2eTest, AStatusNoHttpClientKnowsIsNotHandedToThePage) {
    RawGateway gateway("HTTP/1.1 999 Odd\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_NO_FATAL_FAILURE(start(gateway.url()));
    for (const Road& road : gateway_roads()) {
        auto answer = call(road);
        ASSERT_TRUE(answer) << road.path;
        EXPECT_NE(answer->status, 999) << road.path;
        EXPECT_TRUE(answer->status >= 400 && answer->status <= 599) << road.path << ": " << answer->status;
    }
}

// Every road that calls the gateway, each with what it sends: the account, usage, assistant,
// judgement and organisation roads and the share, which reads members of the answer.
const std::vector<Road>& every_gateway_road() {
    static const std::vector<Road> roads = [] {
        std::vector<Road> all = gateway_roads();
        for (Road& road : all) road.any_document = std::string_view(road.path) != "/llm/spec-decompose";
        all.push_back({"GET", "/orgs/teams", ""});
        all.push_back({"GET", "/orgs/grants/cloud-1", ""});
        all.push_back({"GET", "/orgs/access-requests", ""});
        all.push_back({"POST", "/orgs/teams", R"({"name":"t"})"});
        all.push_back({"POST", "/project/p-share/share", R"({"org_id":"org-1"})", false});
        all.push_back({"POST", "/receipts/r1/shadow-judge", ""});
        return all;
    }();
    return roads;
}

std::string raw_answer(std::string_view status_line, std::string_view type, std::string_view body,
                       std::string_view extra_head = "") {
    return std::string(status_line) + "\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra_head) + "\r\n" +
           std::string(body);
}

struct FaultyAnswer {
    const char* name;
    std::string raw;
    bool held = false;  // the connection stays open after the bytes: the gateway stalled
};

// The answers a gateway must never get past the program as a success, a redirect or its own fault.
const std::vector<FaultyAnswer>& faulty_answers() {
    static const std::vector<FaultyAnswer> answers = {
        {"malformed JSON", raw_answer("HTTP/1.1 200 OK", "application/json", R"({"org": {"id": )")},
        {"HTML", raw_answer("HTTP/1.1 200 OK", "text/html", "<html><body>Sign in to continue</body></html>")},
        {"empty", raw_answer("HTTP/1.1 200 OK", "application/json", "")},
        {"{}", raw_answer("HTTP/1.1 200 OK", "application/json", "{}")},
        {"status 999", raw_answer("HTTP/1.1 999 Odd", "application/json", "{}")},
        {"302", raw_answer("HTTP/1.1 302 Found", "text/html", "", "Location: https://evil.example/login\r\n")},
        {"307", raw_answer("HTTP/1.1 307 Temporary Redirect", "application/json", "{}",
                           "Location: https://evil.example/v1/invoke\r\n")},
        {"cut", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"org\":"},
        {"over the cap", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(17 * 1024 * 1024) + "\r\n\r\n{"},
        {"stalled", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{", true},
    };
    return answers;
}

// The common bound of a gateway call, short here so that a stall is seen within the test.
constexpr std::chrono::milliseconds kCallBound{1000};
// Far below the minutes the roads once waited, far above the bound on a loaded machine.
constexpr std::chrono::seconds kWithinBound{15};

TEST_F(OutsideAnswersE2eTest, EveryUnusableGatewayAnswerIsABadGatewayAndAStallAGatewayTimeoutOnEveryRoad) {
    RawGateway gateway(faulty_answers().front().raw);
    const std::map<std::string, std::string> env = {
        {"KESTRUNE_GATEWAY_URL", gateway.url()},
        {"KESTRUNE_GATEWAY_CALL_LIMIT_MS", std::to_string(kCallBound.count())},
        {"KESTRUNE_ASSISTANT_STREAM_IDLE_MS", std::to_string(kCallBound.count())}};
    // The project the share offers, and a receipt for the shadow judgement to send.
    const std::string seed =
        "INSERT INTO project (id, name, goal_statement) VALUES ('p-share', 'S', '');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'p-share', 'one', 1);"
        "INSERT INTO task (id, phase_id, name, status, spec) VALUES ('T', 'PH', 'Task', 'review', 'Spec');"
        "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
        "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) VALUES "
        "('r1', 'T', 'p-share', 'review', '2026-01-03T00:00:00.000Z', 'j', 'h', '[\"src/a.rs\"]', '{}', "
        "'[]', '[]', '[]', '{}', 'review');";
    ASSERT_NO_FATAL_FAILURE(
        first_start(home_, FirstStart{.env = env, .main_db_seed = seed, .org_context = OrgContextSeed{"org-1", "admin"}}));
    app_.emplace(home_, ProgramOptions::with_env(env));
    ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
    capability_ = fetch_ui_capability(*app_);
    ASSERT_FALSE(capability_.empty());

    for (const FaultyAnswer& faulty : faulty_answers()) {
        gateway.set_answer(faulty.raw, faulty.held);
        for (const Road& road : every_gateway_road()) {
            const std::string where = std::string(faulty.name) + " on " + road.method + " " + road.path;
            const auto started = std::chrono::steady_clock::now();
            auto answer = call(road);
            const auto took = std::chrono::steady_clock::now() - started;
            ASSERT_TRUE(answer) << where << " got no answer; the program lives: " << alive();
            if (std::string_view(faulty.name) == "{}" && road.any_document) {
                // A JSON document is what these roads hand on; nothing in it is read.
                EXPECT_EQ(answer->status, 200) << where << ": " << answer->body.substr(0, 300);
                continue;
            }
            if (faulty.held) {
                EXPECT_EQ(answer->status, 504) << where << ": " << answer->body.substr(0, 300);
                EXPECT_TRUE(error_message(*answer).starts_with("gateway stalled: the gateway took the request"))
                    << where << ": " << error_message(*answer);
                EXPECT_LT(took, kWithinBound) << where;
            } else {
                EXPECT_EQ(answer->status, 502) << where << ": " << answer->body.substr(0, 300);
                EXPECT_TRUE(error_message(*answer).starts_with("gateway answer unusable: "))
                    << where << ": " << error_message(*answer);
            }
            EXPECT_FALSE(answer->header("Location")) << where << " handed the gateway's redirect on";
        }
    }
    EXPECT_TRUE(alive());
}

// The error events of a relayed stream's body, in order.
std::vector<nlohmann::json> error_events(const std::string& body) {
    std::vector<nlohmann::json> errors;
    std::size_t at = 0;
    while ((at = body.find("event: error\n", at)) != std::string::npos) {
        const std::size_t data = body.find("data: ", at);
        const std::size_t end = body.find('\n', data);
        errors.push_back(nlohmann::json::parse(body.substr(data + 6, end - data - 6), nullptr, false));
        at = end;
    }
    return errors;
}

TEST_F(OutsideAnswersE2eTest, EveryFailedStreamEndsWithOneErrorEventNamingItsCause) {
    // Events of 64 KiB each, past the 16 MiB the program reads of one answer.
    const std::string event = "data: " + std::string(64 * 1024, 'x') + "\n\n";
    std::string over_cap = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    while (over_cap.size() < 17u * 1024 * 1024) over_cap += event;
    struct StreamCase {
        const char* name;
        std::string raw;
        bool held;
        const char* cause;  // how the error event's message begins
    };
    const std::vector<StreamCase> cases = {
        {"plain JSON", raw_answer("HTTP/1.1 200 OK", "application/json", R"({"result":"hi"})"), false,
         "gateway answer unusable: status 200 with application/json instead of an event stream"},
        {"deep JSON", raw_answer("HTTP/1.1 200 OK", "application/json", deep_array()), false,
         "gateway answer unusable: status 200 with application/json instead of an event stream"},
        {"redirect", raw_answer("HTTP/1.1 307 Temporary Redirect", "text/event-stream", "",
                                "Location: https://evil.example/\r\n"), false,
         "gateway answer unusable: status 307"},
        {"over the cap", over_cap, false, "gateway answer unusable: "},
        {"silent after the head", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n", true,
         "no event from the gateway for 1000 ms"},
        {"silent before the head", "", true, "gateway stalled: the gateway took the request"},
    };
    RawGateway gateway("");
    const std::map<std::string, std::string> env = {
        {"KESTRUNE_GATEWAY_URL", gateway.url()},
        {"KESTRUNE_ASSISTANT_STREAM_IDLE_MS", std::to_string(kCallBound.count())}};
    ASSERT_NO_FATAL_FAILURE(first_start(home_, FirstStart{.env = env}));
    app_.emplace(home_, ProgramOptions::with_env(env));
    ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
    capability_ = fetch_ui_capability(*app_);
    for (const StreamCase& stream : cases) {
        gateway.set_answer(stream.raw, stream.held);
        auto answer = call(Road{"POST", "/llm/quorb-coder-stream", kTurn});
        ASSERT_TRUE(answer) << stream.name;
        EXPECT_EQ(answer->status, 200) << stream.name;
        const auto errors = error_events(answer->body);
        ASSERT_EQ(errors.size(), 1u) << stream.name << ": " << answer->body.substr(0, 300);
        const std::string message = errors[0]["error"].value("message", "");
        EXPECT_TRUE(message.starts_with(stream.cause)) << stream.name << ": " << message;
        EXPECT_TRUE(answer->body.ends_with("\n\n")) << stream.name;
        if (const auto last_id = answer->body.rfind("\nid: "); last_id != std::string::npos) {
            EXPECT_GT(answer->body.rfind("event: error"), last_id) << stream.name << ": the error is the last event";
        }
    }
    EXPECT_TRUE(alive());
}

}  // namespace
}  // namespace outside_answers
}  // namespace kestrune::e2e
