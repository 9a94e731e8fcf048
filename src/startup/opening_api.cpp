#include "startup/opening_api.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/handler_frame.hpp"
#include "api/local_token.hpp"
#include "api/request.hpp"
#include "api/routes.hpp"
#include "core/worker.hpp"
#include "db/page_resize_progress.hpp"
#include "ipc/start_progress.hpp"
#include "logging/log.hpp"
#include "net/http_method.hpp"
#include "services/hooks/hook_admission.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/shell.hpp"
#include "startup/api_handler.hpp"
#include "util/json/reader.hpp"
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

constexpr std::string_view kDrainWorkerName = "kestrune-start-hooks";

struct QueuedHook {
    net::HttpRequest request;  // the head, its body kept apart
    std::string body;
};

// The queued calls are passed on no faster than the hook routes' admission takes a project's calls
// (a burst within its backlog, then below its rate), so that a long start's backlog is recorded,
// not refused as a flood.
constexpr double kDrainCallsPerSecond = services::hooks::kHookEventsPerSecond * 0.9;
constexpr double kDrainBurst = services::hooks::kHookEventsPerSecond * (services::hooks::kHookBacklogSeconds - 1);

// The project a queued call names (its envelope's "project_id"); "" when it names none.
std::string queued_project(const std::string& body) {
    auto parsed = util::json::parse(body);
    if (!parsed || !parsed->is_object()) return {};
    auto found = parsed->find("project_id");
    return found != parsed->end() && found->is_string() ? found->get<std::string>() : std::string();
}

// One token bucket per project, full at first.
class DrainPace {
public:
    using Clock = std::chrono::steady_clock;
    // How long the call of `project` must wait before it may go; takes its token when zero.
    Clock::duration wait_for(const std::string& project) {
        const auto now = Clock::now();
        auto [at, fresh] = buckets_.try_emplace(project, Bucket{kDrainBurst, now});
        Bucket& bucket = at->second;
        const double elapsed = std::chrono::duration<double>(now - bucket.filled_at).count();
        bucket.tokens = std::min(kDrainBurst, bucket.tokens + elapsed * kDrainCallsPerSecond);
        bucket.filled_at = now;
        if (bucket.tokens >= 1.0) {
            bucket.tokens -= 1.0;
            return Clock::duration::zero();
        }
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>((1.0 - bucket.tokens) / kDrainCallsPerSecond));
    }

private:
    struct Bucket {
        double tokens;
        Clock::time_point filled_at;
    };
    std::map<std::string, Bucket> buckets_;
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

// The answer of a request that came while the start could not serve it and will not.
net::HttpResponse still_starting() {
    net::HttpResponse answer = api::Response::json(503, R"({"error":"starting","message":"Kestrune is still starting."})").http;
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
    std::condition_variable_any changed;
    std::string origin = "http://127.0.0.1";
    // Set once open; shared, not copied, by each request: a copy of the handler costs every
    // request the allocations of its captured handlers.
    std::shared_ptr<const net::HttpHandler> real;
    // Open, with queued calls still being passed on: hook calls keep joining the queue behind them.
    bool draining = false;
    bool abandoned = false;
    std::deque<QueuedHook> queued;
    std::size_t queued_bytes = 0;

    // The real handler once open, waiting at most `limit` for it; none when it did not come.
    std::shared_ptr<const net::HttpHandler> wait_open(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return real || abandoned; });
        return real;
    }

    std::shared_ptr<const net::HttpHandler> real_if_open() {
        std::lock_guard lock(mutex);
        return real;
    }

    bool still_draining() {
        std::lock_guard lock(mutex);
        return draining;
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
        std::unique_lock lock(mutex);
        changed.wait_for(lock, hold, [&] { return real || abandoned; });
        if (real && !draining) {
            auto real_handler = real;
            lock.unlock();
            return deliver(*real_handler, std::move(head), std::move(read.body));
        }
        return enqueue(lock, std::move(head), std::move(read.body));
    }

    net::HttpResponse enqueue(std::unique_lock<std::mutex>& lock, net::HttpRequest head, std::string body) {
        if (abandoned || queued.size() >= kQueuedHooksMost || queued_bytes + body.size() > kQueuedHookBytesMost) {
            lock.unlock();
            return still_starting();
        }
        queued_bytes += body.size();
        queued.push_back(QueuedHook{std::move(head), std::move(body)});
        return api::Response::json(202, "{}").http;
    }

    // The next queued call, or none once the queue is empty (the drain then ends: later calls go
    // straight to the router).
    std::optional<QueuedHook> next_queued() {
        std::lock_guard lock(mutex);
        if (queued.empty() || abandoned) {
            draining = false;
            return std::nullopt;
        }
        QueuedHook call = std::move(queued.front());
        queued.pop_front();
        queued_bytes -= call.body.size();
        return call;
    }

    // Passes the queued calls on in arrival order at the admission's pace; true when it got to the
    // end of the queue.
    bool drain(const net::HttpHandler& handler, std::stop_token stop) {
        DrainPace pace;
        std::size_t passed = 0;
        std::size_t refused = 0;
        while (auto call = next_queued()) {
            for (auto wait = pace.wait_for(queued_project(call->body)); wait > DrainPace::Clock::duration::zero();
                 wait = pace.wait_for(queued_project(call->body))) {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, stop, wait, [] { return false; });
                if (stop.stop_requested()) {
                    logging::warn(kTarget, "hook calls taken during the start not all passed on: the program is stopping",
                                  {{"passed", passed}, {"left", queued.size() + 1}});
                    return false;
                }
            }
            const net::HttpResponse answer = deliver(handler, std::move(call->request), std::move(call->body));
            ++passed;
            if (answer.status >= 300) ++refused;
        }
        if (passed > 0) {
            logging::info(kTarget, "hook calls taken during the start passed on", {{"calls", passed}, {"refused", refused}});
        }
        return true;
    }

    net::HeadResult serve(net::HttpRequest head, const std::shared_ptr<State>& self) {
        if (auto real_handler = real_if_open(); real_handler && !(is_hook_event(head) && carries_token(head) && still_draining())) {
            return (*real_handler)(std::move(head));
        }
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

void OpeningApi::open(net::HttpHandler real, core::WorkerSet* workers) {
    bool queued = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->real = std::make_shared<const net::HttpHandler>(real);
        queued = !state_->queued.empty();
        state_->draining = queued;
    }
    state_->changed.notify_all();
    if (!queued) return;
    // Calls from here on join the queue behind the ones taken during the start, until it is empty.
    auto state = state_;
    auto pass_on = [state, real](std::stop_token stop) { state->drain(real, stop); };
    if (workers) {
        if (auto started = core::Worker::start_transient(*workers, std::string(kDrainWorkerName), pass_on)) return;
        logging::warn(kTarget, "no worker for the hook calls taken during the start; passing them on now");
    }
    pass_on(std::stop_token{});
}

void OpeningApi::abandon() {
    std::size_t dropped = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->real) return;
        state_->abandoned = true;
        dropped = state_->queued.size();
        state_->queued.clear();
        state_->queued_bytes = 0;
    }
    state_->changed.notify_all();
    // Answered 202 and then never recorded: said where the reason for the failed start is read.
    if (dropped > 0) {
        logging::error(kTarget, "hook calls taken during the start are not recorded: the start did not finish",
                       {{"calls", dropped}});
    }
}

}  // namespace kestrune::startup
