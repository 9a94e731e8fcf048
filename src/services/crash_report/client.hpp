// The crash-report client: takes events and breadcrumbs from any thread, adds the scope (release,
// environment, tags, the last breadcrumbs), passes each through the before-send and
// before-breadcrumb hooks on the calling thread and hands what survives to one background sender
// ("kestrune-report"), which posts it as an envelope to the service.
//
// Callers never wait for the network: the sender's queue is bounded and a report that finds it
// full is dropped. Without an address the client keeps nothing and sends nothing. After `close`
// nothing more is taken; `close` gives the sender at most its timeout to deliver what is queued.
// A 429 answer silences the client for the service's Retry-After (reports meanwhile are dropped).
// Every member is safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "net/http_client.hpp"
#include "services/crash_report/dsn.hpp"

namespace kestrune::services::crash_report {

inline constexpr std::size_t kBreadcrumbLimit = 100;
inline constexpr std::size_t kSendQueueLimit = 64;
inline constexpr std::chrono::milliseconds kSendTimeout{10000};

// A hook answers the value to keep, or none to drop it.
using BeforeSend = std::function<std::optional<nlohmann::json>(nlohmann::json)>;

struct ClientOptions {
    std::optional<Dsn> dsn;  // none: nothing is sent
    std::string release;
    std::string environment = "production";
    std::size_t breadcrumb_limit = kBreadcrumbLimit;
    std::size_t queue_limit = kSendQueueLimit;
    std::chrono::milliseconds send_timeout = kSendTimeout;
    BeforeSend before_send;
    BeforeSend before_breadcrumb;
    net::HttpClientOptions http;
};

class Client {
public:
    // Starts the sender when there is an address.
    static std::shared_ptr<Client> create(ClientOptions options);
    // Closes without waiting.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool has_address() const;

    // Completes the event with the scope (its own "release" and "timestamp" are kept), runs the
    // before-send hook and queues what it answers.
    void capture_event(nlohmann::json event);
    // Runs the before-breadcrumb hook and keeps what it answers among the last breadcrumbs.
    void add_breadcrumb(nlohmann::json breadcrumb);
    // A tag that every later event carries (an event's own tag of the same name wins).
    void set_tag(const std::string& key, const std::string& value);

    // Waits until everything queued was handled (sent, refused or failed); false at the timeout.
    bool flush(std::chrono::milliseconds timeout);
    // Takes nothing more and waits at most `timeout` for the sender to deliver what is queued;
    // false when it had to give up. Later calls return at once.
    bool close(std::chrono::milliseconds timeout);

    // Reports dropped because the queue was full or the client closed.
    std::uint64_t dropped() const;

    struct State;

private:
    explicit Client(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace kestrune::services::crash_report
