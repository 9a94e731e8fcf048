/*
 * Queues crash reports from any thread and posts them one at a time from a background sender. A
 * captured event is completed with tags and breadcrumbs, passed through the hook and queued; the
 * sender takes it out, sends it and signals those waiting for the queue to empty. One mutex guards
 * the shared state and is released around hooks and network calls. Closing first refuses new
 * reports, then stops the sender, which works through what is left until the deadline.
 */
#include "services/crash_report/client.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/env_settings.hpp"
#include "core/worker.hpp"
#include "logging/log.hpp"
#include "services/crash_report/envelope.hpp"
#include "util/random.hpp"
#include "util/time.hpp"

#ifndef KESTRUNE_VERSION
#define KESTRUNE_VERSION "0.0.0"
#endif

namespace kestrune::services::crash_report {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "kestrune_lib::crash_report::client";
constexpr const char* kSenderThread = "kestrune-report";
// How long a 429 without a usable Retry-After keeps the client quiet.
constexpr std::chrono::seconds kDefaultRetryAfter{60};

// A value that does not parse, or is 0, falls back to the default of 60 seconds. Larger values are
// capped at one day: 100000 becomes 86400.
std::chrono::seconds retry_after(const net::HttpHeaders& headers) {
    if (const std::string* value = headers.find("Retry-After")) {
        if (auto seconds = core::parse_unsigned_setting(*value); seconds && *seconds > 0) {
            return std::chrono::seconds(std::min<std::uint64_t>(*seconds, 24 * 3600));
        }
    }
    return kDefaultRetryAfter;
}

// The event id the service deduplicates on: 32 hexadecimal digits.
std::optional<std::string> new_event_id() { return util::random::random_hex(16); }

}  // namespace

// Shared between the client and the sender thread, whose function holds its own reference, so the
// state stays valid for a sender that is still running when the client is destroyed.
struct Client::State {
    explicit State(ClientOptions o) : options(std::move(o)) {}

    // Constant after construction, which is why it is read without the mutex.
    const ClientOptions options;
    core::WorkerSet sender;

    std::mutex mutex;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any queued_cv;
    std::condition_variable idle_cv;
    std::deque<json> queue;
    bool in_flight = false;
    bool closed = false;
    // Set by the first close while the client is open; until then a send is limited by its own
    // timeout alone.
    std::optional<Clock::time_point> close_deadline;
    Clock::time_point quiet_until{};
    std::map<std::string, std::string> tags;
    std::deque<json> breadcrumbs;
    std::uint64_t dropped = 0;

    void run(std::stop_token stop);
    void deliver(const json& event);
    bool idle() const { return queue.empty() && !in_flight; }
};

void Client::State::run(std::stop_token stop) {
    for (;;) {
        json event;
        {
            std::unique_lock lock(mutex);
            // A stop still lets the queue drain: `close` bounds that with its deadline.
            queued_cv.wait(lock, stop, [this] { return !queue.empty(); });
            if (queue.empty()) return;
            event = std::move(queue.front());
            queue.pop_front();
            // Set under the same lock as the pop. Otherwise flush could see an empty queue while
            // this event is still unsent and report that all was handled.
            in_flight = true;
        }
        deliver(event);
        {
            std::lock_guard lock(mutex);
            in_flight = false;
        }
        idle_cv.notify_all();
    }
}

void Client::State::deliver(const json& event) {
    std::chrono::milliseconds timeout = options.send_timeout;
    {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        // The event has already left the queue, so returning here discards it; nothing is retried
        // after the quiet time.
        if (now < quiet_until) return;
        if (close_deadline) {
            // The remaining time shortens the send: with a 10000 ms timeout and a deadline 3 s
            // away, the request gets 3000 ms. Once the deadline has passed, the result is zero or
            // negative and the rest of the queue is discarded without a request.
            timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(*close_deadline - now));
        }
    }
    if (timeout <= std::chrono::milliseconds(0)) return;

    net::HttpClientRequest request;
    request.method = "POST";
    // The address can be dereferenced unchecked because the sender is started only when there is
    // one.
    request.url = envelope_url(*options.dsn);
    request.headers.add("X-Sentry-Auth", auth_header(*options.dsn, KESTRUNE_VERSION));
    request.headers.add("Content-Type", std::string(kEnvelopeContentType));
    request.body = envelope_body(event, *options.dsn, std::chrono::system_clock::now());
    request.timeout = timeout;
    auto response = net::http_request(request, options.http);
    // Below the default filter on purpose: a warning here would itself become a breadcrumb of
    // the next report, and an unreachable service is no fault of the program.
    if (!response) {
        logging::debug(kTarget, "crash report not delivered", {{"error", response.error().to_string()}});
        return;
    }
    if (response->status == 429) {
        // Guards the quiet time alone; the lock ends with this block, before the logging below.
        std::lock_guard lock(mutex);
        quiet_until = Clock::now() + retry_after(response->headers);
    }
    if (response->status >= 300) {
        logging::debug(kTarget, "crash report refused", {{"status", response->status}});
    }
}

std::shared_ptr<Client> Client::create(ClientOptions options) {
    auto state = std::make_shared<State>(std::move(options));
    if (state->options.dsn) {
        auto started = core::Worker::start(state->sender, kSenderThread, [state](std::stop_token stop) { state->run(stop); });
        if (!started) {
            logging::warn(kTarget, "crash-report sender not started; reports stay on this machine",
                          {{"error", started.error().to_string()}});
            std::lock_guard lock(state->mutex);
            // With no thread to empty the queue, the client counts as closed, so later events are
            // refused instead of piling up.
            state->closed = true;
        }
    }
    return std::shared_ptr<Client>(new Client(std::move(state)));
}

Client::Client(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The deadline is now, unless an earlier close already set one, so reports still queued are
// discarded while a request under way keeps the timeout it started with.
Client::~Client() { close(std::chrono::milliseconds(0)); }

bool Client::has_address() const { return state_->options.dsn.has_value(); }

void Client::capture_event(json event) {
    if (!has_address() || !event.is_object()) return;
    auto id = new_event_id();
    // Without an id the event is given up, since the service could not tell a repeated report from
    // a new one.
    if (!id) return;
    event["event_id"] = *id;
    if (!event.contains("timestamp")) event["timestamp"] = util::time::format_rfc3339_micros(std::chrono::system_clock::now());
    event["platform"] = "native";
    // A crash of an earlier run, reported at this start, keeps the release that crashed.
    if (!event.contains("release")) event["release"] = state_->options.release;
    event["environment"] = state_->options.environment;
    event["contexts"]["os"] = {{"name", "Linux"}};
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        for (const auto& [key, value] : state_->tags) {
            // Looked up inside the loop so that an event gains a "tags" object only when there is
            // a tag to add.
            json& tags = event["tags"];
            if (!tags.contains(key)) tags[key] = value;
        }
        if (!state_->breadcrumbs.empty()) {
            json values = json::array();
            // Copied, not moved: the same breadcrumbs go with later events too.
            for (const auto& crumb : state_->breadcrumbs) values.push_back(crumb);
            event["breadcrumbs"] = {{"values", std::move(values)}};
        }
    }
    std::optional<json> ready(std::move(event));
    // Runs without the mutex, so a hook may call back into the client, for example to set a tag,
    // without a deadlock.
    if (state_->options.before_send) ready = state_->options.before_send(std::move(*ready));
    if (!ready) return;
    {
        std::lock_guard lock(state_->mutex);
        // Checked again because the client may have been closed while the hook ran. The limit
        // covers waiting reports only, not the one being sent.
        if (state_->closed || state_->queue.size() >= state_->options.queue_limit) {
            ++state_->dropped;
            return;
        }
        state_->queue.push_back(std::move(*ready));
    }
    state_->queued_cv.notify_one();
}

void Client::add_breadcrumb(json breadcrumb) {
    if (!has_address() || !breadcrumb.is_object()) return;
    if (!breadcrumb.contains("timestamp")) {
        breadcrumb["timestamp"] = util::time::format_rfc3339_micros(std::chrono::system_clock::now());
    }
    std::optional<json> kept(std::move(breadcrumb));
    if (state_->options.before_breadcrumb) kept = state_->options.before_breadcrumb(std::move(*kept));
    if (!kept) return;
    // Taken only after the hook has answered, for the same reason as with events.
    std::lock_guard lock(state_->mutex);
    state_->breadcrumbs.push_back(std::move(*kept));
    while (state_->breadcrumbs.size() > state_->options.breadcrumb_limit) state_->breadcrumbs.pop_front();
}

void Client::set_tag(const std::string& key, const std::string& value) {
    std::lock_guard lock(state_->mutex);
    state_->tags[key] = value;
}

bool Client::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // The condition is tested before waiting, so a client with nothing queued or in flight returns
    // true at once.
    return state_->idle_cv.wait_for(lock, timeout, [this] { return state_->idle(); });
}

bool Client::close(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->closed) {
            state_->closed = true;
            // A later call leaves this deadline alone, so the destructor's zero timeout does not
            // cut short a longer one given before.
            state_->close_deadline = Clock::now() + timeout;
        }
    }
    // Called without the mutex, which the sender needs to take events and finish. As closed is
    // already set, nothing new can join the queue while it drains.
    const auto report = state_->sender.stop_all(timeout);
    return report.still_running.empty();
}

std::uint64_t Client::dropped() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

}  // namespace kestrune::services::crash_report
