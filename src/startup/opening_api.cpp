#include "startup/opening_api.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/handler_frame.hpp"
#include "api/local_token.hpp"
#include "api/request.hpp"
#include "api/routes.hpp"
#include "api/start_call_header.hpp"
#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "db/page_resize_progress.hpp"
#include "db/queries/start_hook_passes.hpp"
#include "ipc/start_progress.hpp"
#include "logging/log.hpp"
#include "net/http_method.hpp"
#include "services/hooks/hook_admission.hpp"
#include "services/hooks/hook_envelope.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/shell.hpp"
#include "startup/api_handler.hpp"
#include "startup/start_hook_journal.hpp"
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

using QueuedHook = JournaledHook;

// Calls the start queued are passed on only while the hook routes' admission keeps this much of a
// second's calls for the live callers of their project and session: the queue drains beside them
// with what they leave, and a live call is never refused for it.
constexpr double kLiveCallsKept = services::hooks::kHookEventsPerSecond;
// How long the drain waits before it asks the admission again.
constexpr std::chrono::milliseconds kDrainRetry{1000 / services::hooks::kHookEventsPerSecond};
// Above this many sessions in the start's refusal tally, further ones count under their project's
// empty session (the admission's own bound).
constexpr std::size_t kRefusalKeysMost = 1024;

// The project and agent session a queued call names ("" for what it names none of).
std::pair<std::string, std::string> call_session(const std::string& body) {
    auto parsed = util::json::parse(body);
    if (!parsed || !parsed->is_object()) return {};
    auto project = parsed->find("project_id");
    auto payload = parsed->find("payload");
    std::pair<std::string, std::string> named;
    if (project != parsed->end() && project->is_string()) named.first = project->get<std::string>();
    if (payload != parsed->end() && payload->is_object()) named.second = services::hooks::hook_session_id(*payload).value_or("");
    return named;
}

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
    std::shared_ptr<services::hooks::HookAdmission> admission;
    std::shared_ptr<db::DbMutex> db;  // where the calls passed on are stored
    bool abandoned = false;
    // Each call queued by this start is named `call_prefix`-n, a name no other start gives: the
    // database keeps the name of the last one stored (db/queries/start_hook_passes.hpp).
    std::string call_prefix;
    std::uint64_t calls_named = 0;
    // Every queued call is in the journal too, from its answer until it is passed on; without a
    // journal no call is queued.
    std::unique_ptr<StartHookJournal> journal;
    std::deque<QueuedHook> queued;
    std::size_t queued_bytes = 0;
    bool passed_on_by_worker = false;
    StartHookCounts counts;
    // Refused by the queue's bounds, by project and session, until the admission's tally takes them.
    std::map<std::pair<std::string, std::string>, std::uint64_t> refused;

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
        if (real) {
            auto real_handler = real;
            lock.unlock();
            return deliver(*real_handler, std::move(head), std::move(read.body));
        }
        return enqueue(lock, std::move(head), std::move(read.body));
    }

    // Counted as the intake counts the calls over its limit: on the call's session, logged and
    // stored once the router serves (or said at once when the start ends without it).
    void count_refusal(const std::string& body) {
        ++counts.refused;
        auto key = call_session(body);
        if (journal) {
            if (auto kept = journal->append_refusal(key.first, key.second); !kept) {
                logging::debug(kTarget, "a refused hook call's count is not kept past a kill",
                               {{"error", kept.error().to_string()}});
            }
        }
        tally(std::move(key), 1);
    }

    void tally(std::pair<std::string, std::string> key, std::uint64_t count) {
        if (!refused.contains(key) && refused.size() >= kRefusalKeysMost) key.second.clear();
        refused[std::move(key)] += count;
    }

    std::vector<services::hooks::HookRefusals> take_refused() {
        std::vector<services::hooks::HookRefusals> out;
        for (auto& [key, count] : refused) out.push_back({key.first, key.second, count});
        refused.clear();
        return out;
    }

    net::HttpResponse enqueue(std::unique_lock<std::mutex>& lock, net::HttpRequest head, std::string body) {
        if (abandoned) {
            lock.unlock();
            return still_starting();
        }
        if (!journal || queued.size() >= kQueuedHooksMost || queued_bytes + body.size() > kQueuedHookBytesMost) {
            count_refusal(body);
            lock.unlock();
            return still_starting();
        }
        head.headers.set(std::string(api::kStartCallHeader), fmt::format("{}-{}", call_prefix, ++calls_named));
        // Kept on disk before it is answered: an exit or a kill from here on leaves it to the next start.
        if (auto kept = journal->append(head, body); !kept) {
            logging::error(kTarget, "a hook call taken during the start could not be kept; it is refused",
                           {{"path", journal->path().string()}, {"error", kept.error().to_string()}});
            count_refusal(body);
            lock.unlock();
            return still_starting();
        }
        ++counts.queued;
        queued_bytes += body.size();
        queued.push_back(QueuedHook{std::move(head), std::move(body)});
        return api::Response::json(202, "{}").http;
    }

    // The next queued call, or none once the queue is empty or the start ended without a router.
    std::optional<QueuedHook> next_queued() {
        std::lock_guard lock(mutex);
        if (queued.empty() || abandoned) return std::nullopt;
        QueuedHook call = std::move(queued.front());
        queued.pop_front();
        queued_bytes -= call.body.size();
        return call;
    }

    std::size_t left_queued() {
        std::lock_guard lock(mutex);
        return queued.size();
    }

    // Waits until the admission has room for the call beside the live callers; false when stopped.
    bool wait_for_room(const std::pair<std::string, std::string>& session, std::stop_token stop) {
        if (!admission) return !stop.stop_requested();
        while (!admission->has_room(session.first, session.second, kLiveCallsKept)) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, stop, kDrainRetry, [] { return false; });
            if (stop.stop_requested()) return false;
        }
        return !stop.stop_requested();
    }

    void say_kept(std::size_t passed, std::string_view why) {
        const std::size_t left = left_queued();
        if (left == 0) return;
        std::lock_guard lock(mutex);
        logging::warn(kTarget, "hook calls taken during the start are kept for the next start",
                      {{"why", why},
                       {"passed", passed},
                       {"kept", left},
                       {"path", journal ? journal->path().string() : std::string()}});
    }

    // The name of the last queued call whose rows the database holds; none when it names none or
    // cannot be read (then every call is passed on, as before the names).
    std::optional<std::string> last_stored() {
        std::shared_ptr<db::DbMutex> database;
        {
            std::lock_guard lock(mutex);
            if (queued.empty()) return std::nullopt;
            database = db;
        }
        if (!database) return std::nullopt;
        auto held = db::lock_db(*database, "start_hooks::last_stored");
        if (!held) return std::nullopt;
        auto read = db::queries::last_stored_start_hook(**held);
        if (!read) {
            logging::warn(kTarget, "which hook calls of the last start are stored cannot be read; each is passed on",
                          {{"error", read.error().to_string()}});
            return std::nullopt;
        }
        return std::move(*read);
    }

    // A kill between a call's rows and its count in the journal leaves the journal a call behind the
    // database: the calls up to the last one the database holds are counted, not passed on again.
    void skip_stored() {
        const auto last = last_stored();
        if (!last) return;
        std::lock_guard lock(mutex);
        std::size_t stored = 0;
        for (std::size_t i = 0; i < queued.size() && stored == 0; ++i) {
            const std::string* name = queued[i].head.headers.find(api::kStartCallHeader);
            if (name && *name == *last) stored = i + 1;
        }
        for (std::size_t i = 0; i < stored; ++i) {
            queued_bytes -= queued.front().body.size();
            queued.pop_front();
            if (!journal) continue;
            if (auto counted = journal->mark_passed(); !counted) {
                logging::warn(kTarget, "a stored hook call is not counted in the start's queue file; the next start finds it stored again",
                              {{"error", counted.error().to_string()}});
            }
        }
        if (stored > 0) {
            logging::info(kTarget, "hook calls the last start passed on and stored before it ended are not passed on again",
                          {{"calls", stored}});
        }
    }

    // Passes the queued calls on in arrival order beside the live calls, each counted in the journal
    // as it goes; once the last is passed on the journal goes.
    void drain(const net::HttpHandler& handler, std::stop_token stop) {
        skip_stored();
        std::size_t passed = 0;
        std::size_t refused_by_router = 0;
        while (true) {
            std::pair<std::string, std::string> session;
            {
                std::lock_guard lock(mutex);
                if (queued.empty() || abandoned) break;
                session = call_session(queued.front().body);
            }
            if (!wait_for_room(session, stop)) {
                say_kept(passed, "the program is stopping");
                return;
            }
            auto call = next_queued();
            if (!call) break;
            call->head.headers.set(std::string(api::kLocalTokenHeader), local_token);
            const net::HttpResponse answer = deliver(handler, std::move(call->head), std::move(call->body));
            ++passed;
            if (answer.status >= 300) ++refused_by_router;
            std::lock_guard lock(mutex);
            if (!journal) continue;
            if (auto counted = journal->mark_passed(); !counted) {
                logging::warn(kTarget, "a passed-on hook call is not counted in the start's queue file; the next start may pass it on again",
                              {{"error", counted.error().to_string()}});
            }
        }
        {
            std::lock_guard lock(mutex);
            if (abandoned) return;
            if (journal) journal->remove();
        }
        if (passed > 0) {
            logging::info(kTarget, "hook calls taken during the start passed on",
                          {{"calls", passed}, {"refused", refused_by_router}});
        }
    }

    // The worker's loop: waits for the router, then passes the queue on; at a stop before the end,
    // says what stays on disk for the next start.
    void pass_on_when_open(std::stop_token stop) {
        std::shared_ptr<const net::HttpHandler> handler;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, stop, [&] { return real || abandoned; });
            handler = real;
        }
        if (!handler) {
            if (stop.stop_requested()) say_kept(0, "the program stopped before the router served");
            return;
        }
        drain(*handler, stop);
    }

    net::HeadResult serve(net::HttpRequest head, const std::shared_ptr<State>& self) {
        // Only this start's queue names its calls.
        head.headers.remove(api::kStartCallHeader);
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

OpeningApi::OpeningApi(shell::Shell& shell, std::string local_token, const std::filesystem::path& queue_file)
    : state_(std::make_shared<State>()) {
    state_->local_token = std::move(local_token);
    state_->call_prefix = fmt::format(
        "{:x}", std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    state_->ipc = shell.ipc_http_handler();
    if (auto journal = StartHookJournal::open(queue_file)) {
        state_->journal = std::move(*journal);
        for (auto& call : state_->journal->take_carried()) {
            state_->queued_bytes += call.body.size();
            state_->queued.push_back(std::move(call));
        }
        state_->counts.carried = state_->queued.size();
        state_->counts.lost = state_->journal->unreadable();
        for (auto& counted : state_->journal->take_refusals()) {
            state_->counts.carried_refused += counted.count;
            state_->tally({std::move(counted.project_id), std::move(counted.session_id)}, counted.count);
        }
        if (state_->counts.carried > 0) {
            logging::info(kTarget, "hook calls the last start kept are taken",
                          {{"calls", state_->counts.carried}, {"path", queue_file.string()}});
        }
    } else {
        logging::error(kTarget, "hook calls during the start cannot be kept on disk; they are refused until the router serves",
                       {{"path", queue_file.string()}, {"error", journal.error().to_string()}});
    }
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

void OpeningApi::pass_on_with(core::WorkerSet& workers) {
    auto state = state_;
    auto started = core::Worker::start_transient(workers, std::string(kDrainWorkerName),
                                                 [state](std::stop_token stop) { state->pass_on_when_open(stop); });
    if (!started) {
        logging::warn(kTarget, "no worker for the hook calls taken during the start; they are passed on as the router opens",
                      {{"error", started.error().to_string()}});
        return;
    }
    std::lock_guard lock(state_->mutex);
    state_->passed_on_by_worker = true;
}

void OpeningApi::open(net::HttpHandler real, std::shared_ptr<services::hooks::HookAdmission> admission,
                      std::shared_ptr<db::DbMutex> db) {
    bool inline_drain = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->real = std::make_shared<const net::HttpHandler>(std::move(real));
        state_->admission = admission;
        state_->db = std::move(db);
        if (admission) {
            admission->count_refusals(state_->take_refused());
            if (state_->journal) {
                if (auto forgot = state_->journal->forget_refusals(); !forgot) {
                    logging::warn(kTarget, "the start's refused hook calls stay in its queue file; the next start counts them again",
                                  {{"error", forgot.error().to_string()}});
                }
            }
        }
        inline_drain = !state_->passed_on_by_worker;
    }
    state_->changed.notify_all();
    if (inline_drain) state_->drain(*state_->real, std::stop_token{});
}

StartHookCounts OpeningApi::counts() const {
    std::lock_guard lock(state_->mutex);
    return state_->counts;
}

void OpeningApi::abandon() {
    std::size_t kept = 0;
    std::vector<services::hooks::HookRefusals> refused;
    std::string path;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->real || state_->abandoned) return;
        state_->abandoned = true;
        kept = state_->queued.size();
        state_->queued.clear();
        state_->queued_bytes = 0;
        refused = state_->take_refused();
        if (state_->journal) path = state_->journal->path().string();
    }
    state_->changed.notify_all();
    // Answered 202 and kept on disk: said where the reason for the failed start is read.
    if (kept > 0) {
        logging::warn(kTarget, "hook calls taken during the start are kept for the next start: the start did not finish",
                      {{"calls", kept}, {"path", path}});
    }
    std::uint64_t total = 0;
    for (const auto& counted : refused) total += counted.count;
    if (total > 0) {
        logging::warn(kTarget, "hook calls not recorded: over the intake limit",
                      {{"dropped", total}, {"sessions", refused.size()}, {"during", "start"}});
    }
}

}  // namespace kestrune::startup
