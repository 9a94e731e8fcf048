// The coding helper's answer relayed as it is produced: one POST to the gateway's event stream
// through the bearer sequence, read on a thread of its own, its events handed to the reader of
// `next` as soon as their blocks close.
//
// Each relayed event carries the relay's own id, 0, 1, 2, … over relayed events only (the
// gateway's ids are not read). Every failure becomes one last error event, named "error", without
// an id, whose data is {"error":{"code","message"}}:
//   - the bearer sequence fails: UNAUTHORIZED or SERVICE_UNAVAILABLE with its message, an answer
//     that cannot be used GATEWAY_ERROR "gateway answer unusable: …", one that stalled
//     GATEWAY_TIMEOUT "gateway stalled: …", anything else GATEWAY_ERROR "Failed to connect to
//     gateway stream";
//   - the gateway answers 2xx with anything but "text/event-stream" (plain JSON, however deep):
//     GATEWAY_ERROR "gateway answer unusable: status 200 with <type> instead of an event stream …";
//   - the gateway answers a status that is neither 2xx, 4xx nor 5xx (a redirect, 999): GATEWAY_ERROR
//     "gateway answer unusable: status …";
//   - a 4xx or 5xx: its body when that is a JSON object with an "error" member, else GATEWAY_ERROR
//     "Worker non-success: " and the body's first 200 characters;
//   - reading breaks off once relaying began (the whole-request limit included), the gateway's
//     unclosed text passes the pending cap, or no event comes for `idle_limit` (a stream that
//     goes quiet, or drips bytes that never make an event): STREAM_ERROR, naming the size cap or
//     the fault when the answer became unusable ("gateway answer unusable: … body over … bytes").
// A body that ends without a boundary drops its unclosed text and ends the stream quietly.
// `cancel` (or dropping the last handle) abandons the request; nothing more is produced.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "services/auth/token_store.hpp"

namespace kestrune::services::assistant {

inline constexpr std::string_view kStreamErrorCode = "STREAM_ERROR";
inline constexpr std::string_view kInterrupted = "Connection interrupted during streaming";

struct RelayItem {
    enum class Kind : std::uint8_t { Event, Error, End };
    Kind kind = Kind::End;
    std::string name;            // Event: the gateway's name, empty when it gave none
    std::string data;
    std::optional<std::string> id;  // Event only
};

struct StreamCall {
    std::shared_ptr<auth::AuthDb> auth_db;
    std::optional<std::string> fallback_bearer;
    std::string url;    // the gateway's base followed by "/v1/invoke-stream"
    std::string body;   // the JSON body, sent as it is on every attempt
    std::chrono::milliseconds limit{250000};  // the whole request, head to end of body
    std::chrono::milliseconds idle_limit{120000};  // the longest wait for the next event once relaying
    std::size_t pending_cap = 1024 * 1024;
};

class StreamRelay {
public:
    // Starts the call on a thread of its own; when the thread cannot start, the relay holds one
    // STREAM_ERROR event.
    static std::shared_ptr<StreamRelay> start(StreamCall call);

    // The next item, waiting at most `wait`; none when nothing came in that time. After End (or the
    // Error that precedes it) only End follows.
    std::optional<RelayItem> next(std::chrono::milliseconds wait);
    void cancel();

    // Producer side.
    void push(RelayItem item);

    StreamRelay() = default;

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<RelayItem> items_;
    bool ended_ = false;
    std::stop_source stop_;

    friend void run_relay(const std::shared_ptr<StreamRelay>& relay, const StreamCall& call);
};

// The error event of a non-2xx gateway answer (see the file comment).
std::string non_success_event_data(std::string_view body);

}  // namespace kestrune::services::assistant
