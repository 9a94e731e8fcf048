#include "startup/opening_api.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>

#include "api/handler_frame.hpp"
#include "api/local_token.hpp"
#include "api/request.hpp"
#include "api/routes.hpp"
#include "db/page_resize_progress.hpp"
#include "ipc/start_progress.hpp"
#include "logging/log.hpp"
#include "net/http_method.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/shell.hpp"
#include "startup/api_handler.hpp"
#include "util/text.hpp"

namespace kestrune::startup {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::startup";
constexpr std::string_view kHookEventPrefix = "/api/v1/internal/hook/";
// A queued call the real handler answers later than this is left to it; the next one goes on.
constexpr std::chrono::seconds kReplayAnswerWait{30};
constexpr std::string_view kRetryAfterSeconds = "1";

// At most this much of queued bodies is kept; a call over it is refused (503), not held.
constexpr std::size_t kQueuedHookBytesMost = 64ull * 1024 * 1024;

struct QueuedHook {
    net::HttpRequest request;  // the head, its body kept apart
    std::string body;
};

// What the page asks before boot has answered, and the window events: served by the shell alone.
// Every other desktop command waits for the router, as it reached the program only then before.
constexpr std::string_view kEarlyIpcPaths[] = {
    "/ipc/wait_for_boot",       "/ipc/get_start_progress", "/ipc/get_theme_preference",
    "/ipc/get_crash_reporting", "/ipc/log_from_frontend",  "/ipc/events",
};

bool is_early_ipc_path(std::string_view path) {
    for (std::string_view early : kEarlyIpcPaths) {
        if (path == early) return true;
    }
    return false;
}

bool is_api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

bool is_hook_event(const net::HttpRequest& head) {
    return head.method == net::method::kPost && head.path.starts_with(kHookEventPrefix);
}

net::HttpResponse json_answer(int status, std::string body) {
    net::HttpResponse answer;
    answer.status = status;
    answer.headers.set("Content-Type", "application/json");
    answer.body = std::move(body);
    return answer;
}

// The answer of a request that came while the start could not serve it and will not.
net::HttpResponse still_starting() {
    net::HttpResponse answer = json_answer(503, R"({"error":"starting","message":"Kestrune is still starting."})");
    answer.headers.set("Retry-After", std::string(kRetryAfterSeconds));
    return answer;
}

// A complete request (head and body) through `handler`, its answer awaited on this thread.
net::HttpResponse deliver(const net::HttpHandler& handler, net::HttpRequest head, std::string body) {
    net::HeadResult outcome = handler(std::move(head));
    if (auto* answer = std::get_if<net::HttpResponse>(&outcome)) return std::move(*answer);
    auto& need = std::get<net::NeedBody>(outcome);
    net::BodyRead read;
    if (body.size() > need.limit) {
        read.status = net::BodyRead::Status::TooLarge;
    } else {
        read.body = std::move(body);
    }
    if (!need.finish_later) return need.finish(std::move(read));
    auto promise = std::make_shared<std::promise<net::HttpResponse>>();
    auto answered = promise->get_future();
    auto once = std::make_shared<std::once_flag>();
    need.finish_later(std::move(read), [promise, once](net::HttpResponse response) {
        std::call_once(*once, [&] { promise->set_value(std::move(response)); });
    });
    if (answered.wait_for(kReplayAnswerWait) != std::future_status::ready) return still_starting();
    return answered.get();
}

}  // namespace

struct OpeningApi::State {
    std::string local_token;
    net::HttpHandler ipc;
    net::HttpHandler opening;  // health and the page's files

    std::mutex mutex;
    std::condition_variable changed;
    std::string origin = "http://127.0.0.1";
    net::HttpHandler real;  // set once open
    bool abandoned = false;
    std::deque<QueuedHook> queued;
    std::size_t queued_bytes = 0;

    // The real handler once open, waiting at most `limit` for it; none when it did not come.
    std::optional<net::HttpHandler> wait_open(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return real || abandoned; });
        if (!real) return std::nullopt;
        return real;
    }

    std::optional<net::HttpHandler> real_if_open() {
        std::lock_guard lock(mutex);
        if (!real) return std::nullopt;
        return real;
    }

    bool carries_token(const net::HttpRequest& head) const {
        const std::string* sent = head.headers.find(api::kLocalTokenHeader);
        return sent && !local_token.empty() && util::text::constant_time_equals(*sent, local_token);
    }

    net::HttpResponse hold_hook(net::HttpRequest head, net::BodyRead read) {
        // What the real handler refuses too; a body cut off is answered 408 by the server itself.
        if (read.status == net::BodyRead::Status::TooLarge) return api::body_too_large_rejection().http;
        if (read.status != net::BodyRead::Status::Complete) return api::Response::empty(400).http;
        // While a conversion runs the router is seconds away: the call is queued at once rather
        // than holding a request thread each.
        const auto hold = db::page_resize_progress() ? std::chrono::milliseconds(0) : kHookHold;
        if (auto real_handler = wait_open(hold)) return deliver(*real_handler, std::move(head), std::move(read.body));
        std::unique_lock lock(mutex);
        if (real) {
            auto real_handler = real;
            lock.unlock();
            return deliver(real_handler, std::move(head), std::move(read.body));
        }
        if (abandoned || queued.size() >= kQueuedHooksMost || queued_bytes + read.body.size() > kQueuedHookBytesMost) {
            lock.unlock();
            return still_starting();
        }
        queued_bytes += read.body.size();
        queued.push_back(QueuedHook{std::move(head), std::move(read.body)});
        return json_answer(202, "{}");
    }

    net::HeadResult serve(net::HttpRequest head, const std::shared_ptr<State>& self) {
        if (auto real_handler = real_if_open()) return (*real_handler)(std::move(head));
        if (ipc && is_early_ipc_path(head.path)) return ipc(std::move(head));
        if (is_hook_event(head) && carries_token(head)) {
            net::NeedBody need;
            need.limit = api::kHookEventBodyLimit;
            need.finish = [self, head](net::BodyRead read) mutable { return self->hold_hook(std::move(head), std::move(read)); };
            return need;
        }
        const bool waits = is_api_path(head.path) || shell::is_ipc_path(head.path);
        if (!waits || head.path == api::kHealthPath) return opening(std::move(head));
        auto real_handler = wait_open(kOtherHold);
        if (!real_handler) return still_starting();
        return (*real_handler)(std::move(head));
    }
};

OpeningApi::OpeningApi(shell::Shell& shell, std::string local_token) : state_(std::make_shared<State>()) {
    state_->local_token = std::move(local_token);
    state_->ipc = shell.ipc_http_handler();
    std::weak_ptr<State> weak = state_;
    state_->opening = opening_page_handler(
        shell,
        [](api::Request&) -> api::Outcome {
            api::Response answer = api::Response::json(503, ipc::start_progress_json());
            answer.http.headers.set("Retry-After", std::string(kRetryAfterSeconds));
            return answer;
        },
        [weak] {
            auto state = weak.lock();
            if (!state) return std::string();
            std::lock_guard lock(state->mutex);
            return state->origin;
        });
}

void OpeningApi::listening_at(std::string origin) {
    std::lock_guard lock(state_->mutex);
    state_->origin = std::move(origin);
}

OpeningApi::~OpeningApi() { abandon(); }

net::HttpHandler OpeningApi::handler() {
    std::weak_ptr<State> weak = state_;
    return [weak](net::HttpRequest head) -> net::HeadResult {
        auto state = weak.lock();
        if (!state) return still_starting();
        return state->serve(std::move(head), state);
    };
}

void OpeningApi::open(net::HttpHandler real) {
    std::size_t replayed = 0;
    std::size_t refused = 0;
    for (;;) {
        std::deque<QueuedHook> batch;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->queued.empty()) {
                // Calls that come from here on find the real handler; none overtakes a queued one.
                state_->real = real;
                break;
            }
            batch.swap(state_->queued);
            state_->queued_bytes = 0;
        }
        for (auto& call : batch) {
            const net::HttpResponse answer = deliver(real, std::move(call.request), std::move(call.body));
            ++replayed;
            if (answer.status >= 300) ++refused;
        }
    }
    state_->changed.notify_all();
    if (replayed > 0) {
        logging::info(kTarget, "hook calls taken during the start passed on",
                      {{"calls", replayed}, {"refused", refused}});
    }
}

void OpeningApi::abandon() {
    {
        std::lock_guard lock(state_->mutex);
        state_->abandoned = true;
        state_->queued.clear();
        state_->queued_bytes = 0;
    }
    state_->changed.notify_all();
}

}  // namespace kestrune::startup
