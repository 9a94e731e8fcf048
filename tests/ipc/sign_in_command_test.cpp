// `clerk_oauth_login` through the command table: the browser is the host's opener, the events go
// through the window emitter boot installed, and the answer is the flow's.
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "ipc/fake_command_host.hpp"
#include "net/http_client.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/isolated_home.hpp"
#include "util/base64url.hpp"

namespace kestrune::ipc::sign_in_command_cases {
namespace {

// Given to the flow as its client ID and put into the token's `aud` claim below, so both name the
// same client.
constexpr const char* kCommandClient = "IpcClient1234567";

// The mutex is there because the emitter may run on a thread other than the test's. `seen` keeps
// event name and payload in order of arrival, which the checks by index rely on.
struct EmittedEvents {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;
};

TEST(SignInCommand, OpensTheBrowserThroughTheHostAndTellsThePage) {
    testing::IsolatedHome home;
    testing::FakeOAuthProvider provider;
    testing::ScopedEnv env;
    env.set("KESTRUNE_CLERK_FRONTEND_API", provider.base_url());
    env.set("KESTRUNE_CLERK_OAUTH_CLIENT_ID", kCommandClient);

    auto host = booted_host();
    auto conn = db::Connection::open(home.root() / "auth.db");
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(db::open_auth_db(*conn, provider.base_url()));
    host->state->auth_db = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*conn)));
    // Shared with the emitter's lambda, which holds its own reference, so the list lives as long
    // as the emitter the state keeps.
    auto events = std::make_shared<EmittedEvents>();
    *host->state->sync_event_emitter.lock_ignoring_poison() = std::make_shared<const app::WindowEmitter>(
        [events](std::string_view event, std::string payload) {
            std::lock_guard lock(events->mutex);
            events->seen.emplace_back(event, std::move(payload));
        });

    std::future<void> browser;
    // Plays both browser and user: it reads nonce, redirect URI and state out of the URL it was
    // told to open, then calls back with a code.
    host->opener = [&](std::string_view url) -> Result<void> {
        // Keeps what follows the `?`: `/oauth/authorize?state=s` gives `state=s`.
        const std::string query(url.substr(url.find('?') + 1));
        const auto nonce = testing::form_value(query, "nonce").value_or("");
        const nlohmann::json claims = {{"iss", provider.base_url()}, {"aud", kCommandClient},
                                       {"exp", std::time(nullptr) + 600}, {"nonce", nonce}};
        // Queued before the callback starts, so the token answer is ready when the code is
        // exchanged. The nonce in it is the one this sign-in sent.
        provider.queue_token(testing::token_answer("ipc-access", std::nullopt, 3600,
                                                   "e30." + util::base64url::encode(claims.dump()) + "."));
        net::HttpClientRequest callback;
        callback.url = testing::form_value(query, "redirect_uri").value_or("") +
                       "?code=c&state=" + testing::form_value(query, "state").value_or("");
        // The request runs on its own thread so the opener can return first. It copies `callback`,
        // a local of the opener, and the future goes into the outer `browser`, because a dropped
        // `std::async` future would block here until the request ended.
        browser = std::async(std::launch::async, [callback] { (void)net::http_request(callback); });
        return {};
    };
    auto signed_in = call(host, "clerk_oauth_login");
    ASSERT_TRUE(signed_in.reply.has_value());
    EXPECT_TRUE(signed_in.reply->ok) << signed_in.reply->body;
    EXPECT_EQ(signed_in.reply->body, "null");
    ASSERT_EQ(host->opened.size(), 1u);
    EXPECT_TRUE(host->opened[0].starts_with(provider.base_url() + "/oauth/authorize?")) << host->opened[0];
    {
        // Held in a block of its own: the second sign-in emits again and needs this mutex.
        std::lock_guard lock(events->mutex);
        EXPECT_EQ(events->seen, (std::vector<std::pair<std::string, std::string>>{{"clerk-auth-success", "null"}}));
    }

    // An opener that cannot start fails the sign-in in the page's words, with the event.
    host->opener = [](std::string_view) -> Result<void> {
        return fail(AppError::unavailable("could not open the link: no such program"));
    };
    auto refused = call(host, "clerk_oauth_login");
    ASSERT_TRUE(refused.reply.has_value());
    EXPECT_FALSE(refused.reply->ok);
    EXPECT_EQ(refused.reply->body, "auth error: Failed to open browser: could not open the link: no such program");
    std::lock_guard lock(events->mutex);
    ASSERT_EQ(events->seen.size(), 2u);
    EXPECT_EQ(events->seen[1].first, "clerk-auth-error");
    // The payload is JSON, so the text stands in quotes, while the reply's body above carries it
    // bare.
    EXPECT_EQ(events->seen[1].second, "\"auth error: Failed to open browser: could not open the link: no such program\"");
}

}  // namespace
}  // namespace kestrune::ipc::sign_in_command_cases
