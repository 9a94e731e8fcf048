// Server-sent events on the local API: the one stream writer behind every event route (the
// page's window events and the topology events alike).
//
// A stream is answered at once (200, "text/event-stream") and then fed by a pump thread of its
// own, which polls its source and writes each event as "event: <name>" with one "data:" line per
// line of its data, then an empty line; no id and no retry field. When nothing was written for the
// keep-alive period, a comment goes out instead. A client that went away is noticed at the next
// write (or the next poll), and the source is then let go: that drops its subscription. The
// keep-alive period is the setting KESTRUNE_SSE_KEEPALIVE_MS (milliseconds, default 15000), read
// when a stream opens, so tests run it in milliseconds.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_server.hpp"

namespace kestrune::api {

inline constexpr std::string_view kSseKeepAliveVariable = "KESTRUNE_SSE_KEEPALIVE_MS";
inline constexpr std::chrono::milliseconds kDefaultSseKeepAlive{15000};

std::chrono::milliseconds sse_keep_alive_period();

// "event: <name>\ndata: <line>\n…\n": one data line per line of `data` (at least one).
std::string sse_frame(std::string_view name, std::string_view data);
// ":\n\n" for an empty text, else ": <text>\n\n".
std::string sse_comment(std::string_view text);

// "data: <line>\n…" (one per line of `data`), then "event: <name>\n" unless the name is empty,
// then "id: <id>\n" and an empty line: the form of an event relayed from another stream, which
// numbers its events itself.
std::string sse_relay_frame(std::string_view name, std::string_view data, std::string_view id);

struct SseEvent {
    std::string name;
    std::string data;
    // With an id the event is written in the relay form (`sse_relay_frame`).
    std::optional<std::string> id{};
};

// One answer of a stream's source: an event to write, nothing within the wait, or the end.
struct SsePoll {
    enum class Kind { Event, Idle, End };
    Kind kind = Kind::Idle;
    SseEvent event{};

    static SsePoll idle() { return {}; }
    static SsePoll end() { return {Kind::End, {}}; }
    static SsePoll of(SseEvent event) { return {Kind::Event, std::move(event)}; }
};

// Waits at most `wait` for the next event. Called only from the stream's pump thread.
using SseSource = std::function<SsePoll(std::chrono::milliseconds wait)>;

struct SseOptions {
    std::string thread_name;                     // the pump thread's name ("kestrune-…")
    std::string cache_control = "no-cache";
    std::string keep_alive_text;                 // the keep-alive comment's text ("" gives ":")
    std::optional<std::string> opening_comment;  // written first, so a client sees the stream open
    std::chrono::milliseconds keep_alive = sse_keep_alive_period();
};

// The streamed answer; the pump runs until the source ends or the client leaves. When the pump
// thread cannot start, the stream ends at once.
net::HttpResponse sse_response(SseSource source, SseOptions options);

}  // namespace kestrune::api
