/*
 * Receives the browser's redirect at the end of a sign-in on a loopback port and hands its code to
 * the one caller waiting for it. Handlers and the LoopbackServer handle meet only in Shared, under
 * its mutex, with one condition variable for every change. The handle publishes the expected
 * state, a matching callback stores an Outcome, and wait_for_callback takes it and closes the
 * listener. When answer_after_store was called, the browser's page is held back until finish
 * reports whether the session was stored. Destroying the handle wakes all waiters and lets running
 * handlers answer before the server goes.
 */
#include "services/auth/loopback_redirect.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "net/http_server.hpp"
#include "util/text.hpp"

namespace kestrune::services::auth {

const std::string_view kSignedInPage =
    "<html><body style=\"font-family:sans-serif;text-align:center;padding-top:4rem\"><h2>Signed in</h2><p>You can "
    "close this tab and return to Kestrune.</p></body></html>";
const std::string_view kSignInFailedPage =
    "<html><body style=\"font-family:sans-serif;text-align:center;padding-top:4rem\"><h2>Sign-in failed</h2><p>Return "
    "to Kestrune and try again.</p></body></html>";
const std::string_view kInvalidSignInLinkPage =
    "<html><body style=\"font-family:sans-serif;text-align:center;padding-top:4rem\"><h2>Invalid sign-in link</h2><p>"
    "This request did not come from your Kestrune sign-in. Return to Kestrune to continue.</p></body></html>";

namespace {

constexpr const char* kTarget = "kestrune_lib::auth::loopback";
// An answer chosen just before the handle went away still deserves to reach the browser (the
// "Signed in" page above all): the server is stopped only once the handlers under way returned (or
// this long passed) and the last answer had a moment to be written.
constexpr std::chrono::seconds kAnswerDrainLimit{2};
// Counted from the end of the last handler, not from the start of the shutdown.
constexpr std::chrono::milliseconds kAnswerWriteGrace{250};

// What a callback hands to the waiting sign-in.
struct Outcome {
    bool authorized = false;
    std::string code;
    // The expected state the callback was matched against, set only when authorized;
    // wait_for_callback compares it with its own.
    std::string state;
    std::string failure;  // when not authorized
};

// The members of the callback's query the sign-in reads; any other is ignored.
struct CallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};

// Form decoding of the query ("+" is a blank); a member the callback reads given twice makes the
// query unreadable, as a record reader would refuse it.
Result<CallbackQuery> read_callback_query(std::string_view query) {
    // Takes one pair off the front in each round. "code=a+b&&state=x" yields the pairs "code=a+b",
    // "" and "state=x", and so code "a b" and state "x".
    CallbackQuery out;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        // The name is decoded before it is compared, so "c%6Fde" counts as `code`, also for the
        // duplicate test.
        const std::string name = util::text::percent_decode(pair.substr(0, eq), true);
        // A name without "=" counts as present with an empty value, which is different from an
        // absent member.
        std::string value = eq == std::string_view::npos
                                ? std::string()
                                : util::text::to_utf8_lossy(util::text::percent_decode(pair.substr(eq + 1), true));
        std::optional<std::string>* slot = name == "code"    ? &out.code
                                           : name == "state" ? &out.state
                                           : name == "error" ? &out.error
                                                             : nullptr;
        if (!slot) continue;
        if (slot->has_value()) {
            return fail(AppError::invalid(fmt::format("Failed to deserialize query string: duplicate field `{}`", name)));
        }
        *slot = std::move(value);
    }
    return out;
}

net::HttpResponse page(int status, std::string_view body) {
    net::HttpResponse response;
    response.status = status;
    response.headers.set("Content-Type", "text/html; charset=utf-8");
    response.body = std::string(body);
    return response;
}

net::HttpResponse plain(int status, std::string body) {
    net::HttpResponse response;
    response.status = status;
    response.headers.set("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

}  // namespace

// Owned jointly by the handle and the server's handler, so a handler still running never loses it.
// Every field is read and written under `mutex`, and a change that a waiter's predicate tests is
// followed by a notify on `changed`, except receiver_gone when wait_for_callback gives up.
struct LoopbackServer::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // None until the sign-in publishes it; a callback that comes earlier waits for it.
    std::optional<std::string> expected_state;
    bool publisher_gone = false;
    bool sender_taken = false;    // a callback with the right state handed its outcome over
    bool receiver_taken = false;  // a sign-in waits (or waited) for the outcome
    bool receiver_gone = false;
    std::optional<Outcome> outcome;
    bool answer_after_store = false;
    std::optional<bool> stored;  // the sign-in's word on its session, once given
    int handlers_running = 0;
    std::chrono::steady_clock::time_point last_answer{};
};

// The handle's own side, not covered by the mutex. `listener_closed` is touched only by the single
// wait_for_callback that receiver_taken lets through.
struct LoopbackServer::Parts {
    std::shared_ptr<Shared> shared;
    std::unique_ptr<net::HttpServer> server;
    bool listener_closed = false;
};

namespace {

// Counts a handler as running for as long as it is in scope, on every return path. The destructor
// of LoopbackServer waits for the count to reach zero and takes `last_answer` as the start of the
// write grace, so both are set in one locked step before the notify.
class RunningHandler {
public:
    explicit RunningHandler(LoopbackServer::Shared& shared) : shared_(shared) {
        std::lock_guard lock(shared_.mutex);
        ++shared_.handlers_running;
    }
    ~RunningHandler() {
        {
            std::lock_guard lock(shared_.mutex);
            --shared_.handlers_running;
            shared_.last_answer = std::chrono::steady_clock::now();
        }
        shared_.changed.notify_all();
    }
    RunningHandler(const RunningHandler&) = delete;
    RunningHandler& operator=(const RunningHandler&) = delete;

private:
    LoopbackServer::Shared& shared_;
};

net::HttpResponse oauth_callback(LoopbackServer::Shared& shared, const net::HttpRequest& request) {
    auto query = read_callback_query(request.query);
    if (!query) return plain(400, query.error().to_string());
    RunningHandler running(shared);

    std::string expected;
    {
        std::unique_lock lock(shared.mutex);
        // The browser can be quicker than the sign-in that publishes its state, so the callback
        // waits here instead of being refused at once. Dropping the handle ends the wait early.
        shared.changed.wait_for(lock, kCallbackWait,
                                [&] { return shared.expected_state.has_value() || shared.publisher_gone; });
        // Tests the state rather than publisher_gone: a state already published is still honoured
        // while the handle is going away.
        if (!shared.expected_state) return page(400, kInvalidSignInLinkPage);
        expected = *shared.expected_state;
    }
    // A refusal here leaves sender_taken and the outcome untouched, so a stray request cannot use
    // up the sign-in and the genuine callback can still arrive.
    if (!query->state || !util::text::constant_time_equals(*query->state, expected)) {
        logging::warn(kTarget, "OAuth callback with missing or mismatched state ignored",
                      {{"event", "auth.loopback.callback_ignored"}});
        return page(400, kInvalidSignInLinkPage);
    }

    Outcome outcome;
    std::string_view answer = kSignInFailedPage;
    // An error wins over a code: with both in the query, the sign-in fails and the code is not
    // passed on.
    if (query->error) {
        outcome.failure = "Authorization failed: " + *query->error;
    } else if (query->code) {
        outcome.authorized = true;
        outcome.code = std::move(*query->code);
        outcome.state = std::move(expected);
        answer = kSignedInPage;
    } else {
        outcome.failure = "Callback missing code";
    }
    // Kept aside because `outcome` is moved from below and the waiting step still needs the
    // answer.
    const bool authorized = outcome.authorized;
    {
        std::lock_guard lock(shared.mutex);
        // Only the first callback with the right state delivers. A repeat, such as a reloaded tab,
        // gets the invalid-link page and cannot replace the outcome.
        if (shared.sender_taken) return page(400, kInvalidSignInLinkPage);
        shared.sender_taken = true;
        // A sign-in that stopped waiting loses the outcome; the browser's answer stays the same.
        if (!shared.receiver_gone) shared.outcome = std::move(outcome);
    }
    // The notify must come before the wait below: the sign-in has to take the code and store its
    // session before it can call finish.
    shared.changed.notify_all();
    if (authorized) {
        std::unique_lock lock(shared.mutex);
        if (shared.answer_after_store) {
            // "Signed in" is said only of a session that is stored.
            shared.changed.wait_for(lock, kStoreAnswerWait, [&] { return shared.stored.has_value() || shared.receiver_gone; });
            // `stored` is still none after a timeout or a vanished sign-in, and none differs from
            // true, so both show the failure page just as finish(false) does.
            if (shared.stored != true) answer = kSignInFailedPage;
        }
    }
    return page(200, answer);
}

net::HeadResult route(LoopbackServer::Shared& shared, const net::HttpRequest& request) {
    // The path is judged before the method, so a POST elsewhere is 404 and only a POST to the
    // callback path is 405.
    if (request.path != kCallbackPath) return plain(404, "");
    if (request.method != "GET" && request.method != "HEAD") {
        auto refused = plain(405, "");
        refused.headers.set("Allow", "GET,HEAD");
        return refused;
    }
    return oauth_callback(shared, request);
}

}  // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(std::vector<std::uint16_t> ports) {
    if (ports.empty()) {
        // An empty list stands for the fixed range of kLoopbackPortCount consecutive ports from
        // kFirstLoopbackPort.
        for (std::size_t i = 0; i < kLoopbackPortCount; ++i) ports.push_back(static_cast<std::uint16_t>(kFirstLoopbackPort + i));
    }
    auto shared = std::make_shared<Shared>();
    // The handler holds the shared state, never the handle: the handle going away is what
    // wakes the handlers.
    net::HttpHandler handler = [shared](net::HttpRequest request) { return route(*shared, request); };
    for (const std::uint16_t port : ports) {
        net::ServerOptions options;
        options.host = "127.0.0.1";
        options.port = port;
        auto server = net::HttpServer::start(handler, options);
        // A port that cannot be opened is passed over without a word; the first that starts wins,
        // and the error below comes only when none did.
        if (!server) continue;
        auto parts = std::make_unique<Parts>();
        parts->shared = shared;
        parts->server = std::move(*server);
        return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(parts)));
    }
    return fail(AppError::auth("No free loopback port for OAuth callback"));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// The order matters: first the flags and the notify release handlers waiting for a state or for
// finish, then the listener closes, then the running handlers are awaited, and only then is the
// server destroyed. Waiting before the notify would hold the shutdown until the handlers' own
// limits or the drain limit ran out.
LoopbackServer::~LoopbackServer() {
    auto shared = parts_->shared;
    {
        std::lock_guard lock(shared->mutex);
        shared->publisher_gone = true;
        shared->receiver_gone = true;
    }
    shared->changed.notify_all();
    parts_->server->stop_listening();
    std::chrono::steady_clock::time_point last_answer;
    {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait_for(lock, kAnswerDrainLimit, [&] { return shared->handlers_running == 0; });
        last_answer = shared->last_answer;
    }
    // With the last handler done 100 ms ago this sleeps the remaining 150 ms. If none ever
    // finished, `last_answer` is the clock's epoch and there is normally nothing to sleep.
    std::this_thread::sleep_until(last_answer + kAnswerWriteGrace);
    parts_->server.reset();
}

std::uint16_t LoopbackServer::port() const { return parts_->server->port(); }

// May be called ahead of wait_for_callback, which publishes its own value again; callbacks already
// waiting wake and are checked against it.
void LoopbackServer::set_expected_state(std::string_view state) {
    {
        std::lock_guard lock(parts_->shared->mutex);
        parts_->shared->expected_state = std::string(state);
    }
    parts_->shared->changed.notify_all();
}

// Has to be called before the callback arrives: the handler looks at the flag once, right after
// handing over its outcome, and a later call does not hold back that answer.
void LoopbackServer::answer_after_store() {
    std::lock_guard lock(parts_->shared->mutex);
    parts_->shared->answer_after_store = true;
}

// Gives the held-back page its verdict. It belongs before the handle's destruction, since a
// sign-in that leaves without it makes the handler show the failure page.
void LoopbackServer::finish(bool stored) {
    {
        std::lock_guard lock(parts_->shared->mutex);
        parts_->shared->stored = stored;
    }
    parts_->shared->changed.notify_all();
}

Result<std::string> LoopbackServer::wait_for_callback(std::string_view expected_state, std::chrono::milliseconds limit,
                                                      std::stop_token stop) {
    Shared& shared = *parts_->shared;
    {
        std::lock_guard lock(shared.mutex);
        // One wait per server: after a timeout or a cancel too, a second call is refused, because
        // the flag is never cleared.
        if (shared.receiver_taken) return fail(AppError::auth("Loopback already consumed"));
        shared.receiver_taken = true;
    }
    set_expected_state(expected_state);
    Outcome outcome;
    {
        // A stop wakes the wait; the notify is taken under the lock so that it cannot fall between
        // the predicate's test and the wait.
        std::stop_callback wake(stop, [&shared] {
            std::lock_guard lock(shared.mutex);
            shared.changed.notify_all();
        });
        // Declared after `wake`, so the mutex is released before the stop_callback is destroyed.
        // That destructor waits for a callback running on another thread, which itself needs this
        // mutex; the reverse order could deadlock.
        std::unique_lock lock(shared.mutex);
        if (!shared.changed.wait_for(lock, limit, [&] { return shared.outcome.has_value() || stop.stop_requested(); })) {
            shared.receiver_gone = true;
            return fail(AppError::auth("Timed out waiting for OAuth callback"));
        }
        // An outcome that arrived together with a stop request is still used; only a stop without
        // one counts as cancelled.
        if (!shared.outcome) {
            shared.receiver_gone = true;
            return fail(AppError::other(std::string(kSignInCancelledText)));
        }
        outcome = std::move(*shared.outcome);
        shared.outcome.reset();
    }
    // Reached once an outcome came, a failed one included. New connections end here, while the
    // server object stays so that a held-back answer can still be sent.
    if (!parts_->listener_closed) {
        parts_->listener_closed = true;
        parts_->server->stop_listening();
    }
    if (!outcome.authorized) return fail(AppError::auth(std::move(outcome.failure)));
    if (!util::text::constant_time_equals(outcome.state, expected_state)) {
        return fail(AppError::auth("OAuth state mismatch (possible CSRF)"));
    }
    return std::move(outcome.code);
}

}  // namespace kestrune::services::auth
