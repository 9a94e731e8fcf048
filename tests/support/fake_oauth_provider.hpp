// Test support: a stand-in for the sign-in provider's OAuth endpoints on 127.0.0.1, started on a
// free port. Point KESTRUNE_CLERK_FRONTEND_API at `base_url()`.
//
// Endpoints (any method; every request is recorded before it is answered):
//   /oauth/authorize  records the query (the browser step reads `state` and `redirect_uri` from the
//                     URL it was given; `form_value` decodes them) and answers 200 with a short page;
//   /oauth/token      answers the queued replies in order (`queue_token`), then the default reply
//                     (503, transient, unless `set_token_default` says otherwise);
//   /oauth/revoke     answers `set_revoke_reply` (200 with an empty body unless set);
//   anything else     404.
// A reply may wait before it answers; waits end early when `release_waits` runs or the fake stops,
// so a "slow provider" cannot hang a test's end. Other endpoints answer while a reply waits.
// Header-only and free of GoogleTest, so benchmarks can use it too. Every member is safe from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_headers.hpp"
#include "net/http_server.hpp"

namespace kestrune::testing {

inline constexpr std::string_view kFakeAuthorizePath = "/oauth/authorize";
inline constexpr std::string_view kFakeTokenPath = "/oauth/token";
inline constexpr std::string_view kFakeRevokePath = "/oauth/revoke";

struct FakeOAuthReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
};

// The value of `name` in an application/x-www-form-urlencoded text (a POST body or a URL query),
// decoded ('+' is a space, %XX a byte); none when the name is absent. The first one wins.
inline std::optional<std::string> form_value(std::string_view form, std::string_view name) {
    auto decode = [](std::string_view text) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
                out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    while (!form.empty()) {
        const auto amp = form.find('&');
        const std::string_view pair = form.substr(0, amp);
        form = amp == std::string_view::npos ? std::string_view{} : form.substr(amp + 1);
        const auto eq = pair.find('=');
        if (decode(pair.substr(0, eq)) != name) continue;
        return eq == std::string_view::npos ? std::string{} : decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

struct FakeOAuthRequest {
    std::string method;
    std::string path;
    std::string query;
    net::HttpHeaders headers;
    std::string body;
    // A member of the form body (token, revoke) or, for authorize, of the query.
    std::optional<std::string> form(std::string_view name) const {
        return form_value(path == kFakeAuthorizePath ? std::string_view(query) : std::string_view(body), name);
    }
};

// A successful token answer: `refresh_token`, `expires_in` and `id_token` only when given.
inline FakeOAuthReply token_answer(std::string_view access_token, std::optional<std::string> refresh_token = std::nullopt,
                                   std::optional<std::int64_t> expires_in = std::nullopt,
                                   std::optional<std::string> id_token = std::nullopt) {
    nlohmann::json body = {{"access_token", access_token}, {"token_type", "Bearer"}};
    if (refresh_token) body["refresh_token"] = *refresh_token;
    if (expires_in) body["expires_in"] = *expires_in;
    if (id_token) body["id_token"] = *id_token;
    return FakeOAuthReply{200, body.dump(), "application/json", std::chrono::milliseconds{0}};
}

class FakeOAuthProvider {
public:
    // Starts listening at once; throws std::runtime_error when it cannot.
    FakeOAuthProvider();
    ~FakeOAuthProvider() { stop(); }
    FakeOAuthProvider(const FakeOAuthProvider&) = delete;
    FakeOAuthProvider& operator=(const FakeOAuthProvider&) = delete;

    std::uint16_t port() const { return server_->port(); }
    // "http://127.0.0.1:<port>", the value for KESTRUNE_CLERK_FRONTEND_API.
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

    void queue_token(FakeOAuthReply reply) { with_lock([&](State& s) { s.token_queue.push_back(std::move(reply)); }); }
    void set_token_default(FakeOAuthReply reply) { with_lock([&](State& s) { s.token_default = std::move(reply); }); }
    void set_revoke_reply(FakeOAuthReply reply) { with_lock([&](State& s) { s.revoke_reply = std::move(reply); }); }

    // The requests one endpoint received so far, in arrival order.
    std::vector<FakeOAuthRequest> requests_to(std::string_view path) const {
        std::lock_guard lock(state_->mutex);
        std::vector<FakeOAuthRequest> out;
        for (const auto& r : state_->requests) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }
    std::vector<FakeOAuthRequest> authorize_requests() const { return requests_to(kFakeAuthorizePath); }
    std::vector<FakeOAuthRequest> token_requests() const { return requests_to(kFakeTokenPath); }
    std::vector<FakeOAuthRequest> revoke_requests() const { return requests_to(kFakeRevokePath); }

    // Waits until `path` has received at least `count` requests or `timeout` passed.
    bool wait_for(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(state_->mutex);
        return state_->arrived.wait_for(lock, timeout, [&] { return state_->count(path) >= count; });
    }
    // Ends every reply's wait now (the replies are then sent).
    void release_waits() {
        with_lock([](State& s) {
            ++s.release_epoch;
            s.released.notify_all();
        });
    }
    // Stops serving; open connections close. Idempotent.
    void stop() {
        with_lock([](State& s) {
            s.stopping = true;
            s.released.notify_all();
        });
        if (server_) server_->stop();
    }

private:
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable arrived;
        std::condition_variable released;
        std::vector<FakeOAuthRequest> requests;
        std::deque<FakeOAuthReply> token_queue;
        FakeOAuthReply token_default{503, "fake provider: no token answer queued", "text/plain", {}};
        FakeOAuthReply revoke_reply{200, "", "", {}};
        std::uint64_t release_epoch = 0;
        bool stopping = false;

        std::size_t count(std::string_view path) const {
            std::size_t n = 0;
            for (const auto& r : requests) n += r.path == path ? 1 : 0;
            return n;
        }

        FakeOAuthReply take_reply(const std::string& path) {
            if (path == kFakeAuthorizePath) return {200, "<html><body>fake authorize</body></html>", "text/html", {}};
            if (path == kFakeRevokePath) return revoke_reply;
            if (path != kFakeTokenPath) return {404, "not found", "text/plain", {}};
            if (token_queue.empty()) return token_default;
            FakeOAuthReply reply = std::move(token_queue.front());
            token_queue.pop_front();
            return reply;
        }

        net::HttpResponse answer(net::HttpRequest request) {
            FakeOAuthReply reply;
            {
                std::unique_lock lock(mutex);
                requests.push_back(FakeOAuthRequest{request.method, request.path, request.query, std::move(request.headers),
                                                    std::move(request.body)});
                reply = take_reply(requests.back().path);
                arrived.notify_all();
                if (reply.delay.count() > 0) {
                    const std::uint64_t epoch = release_epoch;
                    released.wait_for(lock, reply.delay, [&] { return stopping || release_epoch != epoch; });
                }
            }
            net::HttpResponse response;
            response.status = reply.status;
            if (!reply.content_type.empty()) response.headers.set("Content-Type", reply.content_type);
            response.body = std::move(reply.body);
            return response;
        }
    };

    template <typename F>
    void with_lock(F&& f) {
        std::lock_guard lock(state_->mutex);
        f(*state_);
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::unique_ptr<net::HttpServer> server_;
};

inline FakeOAuthProvider::FakeOAuthProvider() {
    std::weak_ptr<State> weak = state_;
    auto started = net::HttpServer::start([weak](net::HttpRequest head) -> net::HeadResult {
        constexpr std::size_t kBodyLimit = 1024 * 1024;
        return net::NeedBody{kBodyLimit, [weak, head = std::move(head)](net::BodyRead read) mutable {
                                 auto state = weak.lock();
                                 if (!state) return net::HttpResponse{503, {}, "fake provider gone", nullptr, true};
                                 head.body = std::move(read.body);
                                 return state->answer(std::move(head));
                             }};
    });
    if (!started) throw std::runtime_error("fake OAuth provider: " + started.error().to_string());
    server_ = std::move(*started);
}

}  // namespace kestrune::testing
