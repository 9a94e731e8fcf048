// Hostile gateway answers against the running program: every route that reads what the gateway
// said is walked with JSON nested 100,000 deep (far below the size cap, far beyond the reader's
// nesting limit), and the answers that arrive but cannot be used (over the cap, a head of a
// megabyte, cut mid-body, a status no HTTP client knows) are told apart from a gateway out of
// reach. The program answers each and lives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
// server never sends but a hostile one may.
class RawGateway {
public:
    explicit RawGateway(std::string answer) : answer_(std::move(answer)) {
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
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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
            std::size_t sent = 0;
            while (sent < answer_.size()) {
                const ssize_t n = ::send(client, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(client);
        }
    }

    std::string answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct Road {
    const char* method;
    const char* path;
    std::string body;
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

    ProgramHome home_;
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

}  // namespace
}  // namespace outside_answers
}  // namespace kestrune::e2e
