// The local API's opening handler and the hook calls it answers before the router serves: kept for
// the next start when this one ends without a router, refused and counted past the queue's bounds,
// and passed on beside the router's own calls once it serves.
#include "startup/opening_api.hpp"

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/start_call_header.hpp"
#include "app/fake_shell.hpp"
#include "core/worker.hpp"
#include "db/page_resize_progress.hpp"
#include "services/hooks/hook_admission.hpp"
#include "startup/start_hook_journal.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string hook_body(const std::string& session) {
    return nlohmann::json{{"project_id", "p1"}, {"agent", "claude"}, {"event", "PostToolUse"},
                          {"payload", {{"session_id", session}}}}
        .dump();
}

// The real handler's stand-in: records what reaches it (its token too) and answers 200, the
// calls of `held_session` only once the test lets them go.
class Router {
public:
    struct Call {
        std::string token;
        std::string body;
        std::string start_call;  // the name the start's queue gave it, "" for none
    };

    net::HttpHandler handler() {
        return [this](net::HttpRequest head) -> net::HeadResult {
            net::NeedBody need;
            need.limit = 64 * 1024;
            const std::string* token = head.headers.find("X-Kestrune-Local-Token");
            const std::string* start_call = head.headers.find(api::kStartCallHeader);
            need.finish = [this, token = token ? *token : std::string(),
                           start_call = start_call ? *start_call : std::string()](net::BodyRead read) {
                if (read.body.find(held_session_) != std::string::npos && !held_session_.empty()) {
                    reached_held_.set_value();
                    release_.get_future().wait();
                }
                std::lock_guard lock(mutex_);
                calls_.push_back({token, read.body, start_call});
                net::HttpResponse answer;
                answer.status = 200;
                return answer;
            };
            return need;
        };
    }
    void hold(std::string session) { held_session_ = std::move(session); }
    std::future<void> reached_held() { return reached_held_.get_future(); }
    void release() { release_.set_value(); }
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::string held_session_;
    std::promise<void> reached_held_;
    std::promise<void> release_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

class OpeningApiTest : public ::testing::Test {
protected:
    // The start converts a database: a hook call is queued at once, not held for the router.
    OpeningApiTest() { db::page_resize_began("kestrune.db", folder_ / "copy", 1); }
    ~OpeningApiTest() override {
        db::page_resize_ended();
        workers_->stop_all(5s);
    }

    std::unique_ptr<OpeningApi> start(const std::string& token) {
        return std::make_unique<OpeningApi>(shell_, token, queue_file_);
    }

    // `start_call`: a name the caller gives the call, as only the start's queue may.
    static net::HttpResponse post(OpeningApi& api, const std::string& token, const std::string& body,
                                  const std::string& start_call = "") {
        net::HttpRequest head;
        head.method = "POST";
        head.path = head.target = "/api/v1/internal/hook/tool-use";
        head.headers.add("X-Kestrune-Local-Token", token);
        if (!start_call.empty()) head.headers.add(std::string(api::kStartCallHeader), start_call);
        net::HeadResult outcome = api.handler()(std::move(head));
        if (auto* answer = std::get_if<net::HttpResponse>(&outcome)) return *answer;
        net::BodyRead read;
        read.body = body;
        return std::get<net::NeedBody>(outcome).finish(std::move(read));
    }

    std::vector<std::string> bodies(Router& router) {
        std::vector<std::string> out;
        for (const auto& call : router.calls()) out.push_back(call.body);
        return out;
    }

    testing::TempFolder folder_{"opening-api"};
    fs::path queue_file_ = folder_ / "data" / std::string(kStartHookJournalName);
    testing::FakeShell shell_;
    std::shared_ptr<core::WorkerSet> workers_ = std::make_shared<core::WorkerSet>();
    std::shared_ptr<services::hooks::HookAdmission> admission_ = std::make_shared<services::hooks::HookAdmission>();
};

// A start that ends before its router serves (a quit, a failed boot, a kill) keeps the calls it
// answered: the next start passes them on first, in arrival order, with its own token.
TEST_F(OpeningApiTest, CallsAnsweredByAStartThatEndedReachTheNextStartsRouter) {
    {
        auto first = start("token-one");
        for (const char* session : {"s1", "s2", "s3"}) EXPECT_EQ(post(*first, "token-one", hook_body(session)).status, 202);
        first->abandon();
    }
    auto second = start("token-two");
    EXPECT_EQ(post(*second, "token-two", hook_body("s4")).status, 202);
    Router router;
    second->open(router.handler(), admission_);
    EXPECT_EQ(bodies(router), (std::vector<std::string>{hook_body("s1"), hook_body("s2"), hook_body("s3"), hook_body("s4")}));
    for (const auto& call : router.calls()) EXPECT_EQ(call.token, "token-two");
    EXPECT_EQ(second->counts(), (StartHookCounts{.carried = 3, .queued = 1}));
    EXPECT_FALSE(fs::exists(queue_file_)) << "every call passed on, the file goes";
}

// Past the queue's bound a call is refused, and counted on its session as the intake counts the
// calls over its limit, by the start that refused it or, when that one was killed, the next.
TEST_F(OpeningApiTest, ACallOverTheQueuesBoundIsRefusedAndCountedOnItsSession) {
    {
        auto first = start("token");
        const std::string body = hook_body("flood");
        for (std::size_t call = 0; call < kQueuedHooksMost; ++call) ASSERT_EQ(post(*first, "token", body).status, 202);
        EXPECT_EQ(post(*first, "token", hook_body("over")).status, 503);
        EXPECT_EQ(first->counts().refused, 1u);
        // Ended without a word: its refusal is in the file alone.
    }
    auto second = start("token");
    EXPECT_EQ(second->counts().carried_refused, 1u);
    EXPECT_EQ(post(*second, "token", hook_body("over-again")).status, 503);
    Router router;
    second->open(router.handler(), admission_);
    EXPECT_EQ(router.calls().size(), kQueuedHooksMost);
    EXPECT_EQ(admission_->take_refusals(), (std::vector<services::hooks::HookRefusals>{
                                               {"p1", "over", 1}, {"p1", "over-again", 1}}));
    EXPECT_EQ(second->counts().refused, 1u);
    auto third = start("token");
    EXPECT_EQ(third->counts(), StartHookCounts{}) << "counted once";
}

// Once the router serves, a new call goes to it at once while the queue is still being passed on.
TEST_F(OpeningApiTest, NewCallsGoToTheRouterWhileTheQueueDrains) {
    auto api = start("token");
    api->pass_on_with(*workers_);
    for (const char* session : {"queued-1", "queued-2"}) EXPECT_EQ(post(*api, "token", hook_body(session)).status, 202);
    Router router;
    router.hold("queued-1");
    auto reached = router.reached_held();
    api->open(router.handler(), admission_);
    ASSERT_EQ(reached.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(post(*api, "token", hook_body("after-open")).status, 200);
    EXPECT_EQ(bodies(router), std::vector<std::string>{hook_body("after-open")});
    router.release();
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(queue_file_); }, 20s)) << "the queue passed on to its end";
    EXPECT_EQ(bodies(router), (std::vector<std::string>{hook_body("after-open"), hook_body("queued-1"), hook_body("queued-2")}));
}

// Only the start's own queue names the calls it passes on (the hook routes store the name with the
// call's rows): a name sent from outside is taken off, whether the call is queued or goes to the
// router at once, and each queued call reaches the router under a name of its own.
TEST_F(OpeningApiTest, OnlyTheQueueNamesTheCallsItPassesOn) {
    auto api = start("token");
    for (const char* session : {"q1", "q2"}) EXPECT_EQ(post(*api, "token", hook_body(session), "forged").status, 202);
    Router router;
    api->open(router.handler(), admission_);
    EXPECT_EQ(post(*api, "token", hook_body("live"), "forged").status, 200);
    const auto calls = router.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0].start_call.empty());
    EXPECT_NE(calls[0].start_call, "forged");
    EXPECT_FALSE(calls[1].start_call.empty());
    EXPECT_NE(calls[1].start_call, "forged");
    EXPECT_NE(calls[0].start_call, calls[1].start_call);
    EXPECT_EQ(calls[2].start_call, "") << "a call made once the router serves is no queued one";
}

}  // namespace
}  // namespace kestrune::startup
