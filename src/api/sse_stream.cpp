/*
 * Streams server-sent events by polling a source on a detached thread. sse_response() hands one
 * stream to both the response and the thread; pump() then polls the source, turns each event into
 * a frame and pushes it, with comments in between to keep a quiet connection open. The loop ends
 * when the source ends or the client is gone, which shows as a closed stream or a refused push.
 */
#include "api/sse_stream.hpp"

#include <algorithm>
#include <memory>

#include "core/env_settings.hpp"
#include "core/thread.hpp"
#include "logging/log.hpp"

namespace kestrune::api {

namespace {

// How often a quiet pump looks whether its client is still there.
constexpr std::chrono::milliseconds kClientCheckEvery{500};
constexpr std::string_view kSseTarget = "kestrune_lib::api::sse_stream";

void pump(const SseSource& source, const SseOptions& options, net::ResponseStream& stream) {
    using Clock = std::chrono::steady_clock;
    const std::string keep_alive = sse_comment(options.keep_alive_text);
    auto last_sent = Clock::now();
    while (!stream.is_closed()) {
        const auto due = last_sent + options.keep_alive;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        // Waits until the next keep-alive is due, but at most 500 ms, so that a closed stream is
        // noticed soon: 2000 ms left gives 500, 120 gives 120, and an overdue one gives 0.
        const auto wait = std::clamp(left, std::chrono::milliseconds(0), kClientCheckEvery);
        SsePoll polled = source(wait);
        if (polled.kind == SsePoll::Kind::End) break;
        if (polled.kind == SsePoll::Kind::Event) {
            const SseEvent& event = polled.event;
            std::string frame = event.id ? sse_relay_frame(event.name, event.data, *event.id)
                                         : sse_frame(event.name, event.data);
            if (!stream.push(std::move(frame))) break;
            last_sent = Clock::now();
        } else if (Clock::now() >= due) {
            if (!stream.push(keep_alive)) break;
            last_sent = Clock::now();
        }
    }
    stream.close();
}

}  // namespace

std::chrono::milliseconds sse_keep_alive_period() {
    const auto millis = core::env_setting<std::uint64_t>(
        kSseKeepAliveVariable, static_cast<std::uint64_t>(kDefaultSseKeepAlive.count()),
        [](std::string_view text) -> std::optional<std::uint64_t> {
            auto value = core::parse_unsigned_setting(text);
            // Accepts 1 to 86,400,000 ms, which is one day. With zero, every poll without an event
            // would send a keep-alive.
            if (!value || *value == 0 || *value > 24ULL * 3600 * 1000) return std::nullopt;
            return value;
        });
    return std::chrono::milliseconds(millis);
}

namespace {
// One "data:" line per line of `data` (at least one, for empty data).
void append_data_lines(std::string& out, std::string_view data) {
    do {
        const auto nl = data.find('\n');
        out += "data: ";
        out += data.substr(0, nl);
        out += "\n";
        // The text after the line feed goes into the next round, so two lines give two data lines,
        // while a single trailing line feed adds none.
        data = nl == std::string_view::npos ? std::string_view{} : data.substr(nl + 1);
    } while (!data.empty());
}
}  // namespace

std::string sse_frame(std::string_view name, std::string_view data) {
    std::string out;
    // The 16 is exact for one line of data: 7 for the event label, 6 for the data label and 3 line
    // feeds.
    out.reserve(name.size() + data.size() + 16);
    out += "event: ";
    out += name;
    out += "\n";
    append_data_lines(out, data);
    out += "\n";
    return out;
}

std::string sse_relay_frame(std::string_view name, std::string_view data, std::string_view id) {
    std::string out;
    out.reserve(name.size() + data.size() + id.size() + 24);
    append_data_lines(out, data);
    // Without an event line a client treats the frame as the default message event.
    if (!name.empty()) {
        out += "event: ";
        out += name;
        out += "\n";
    }
    out += "id: ";
    out += id;
    out += "\n\n";
    return out;
}

std::string sse_comment(std::string_view text) {
    if (text.empty()) return ":\n\n";
    return ": " + std::string(text) + "\n\n";
}

net::HttpResponse sse_response(SseSource source, SseOptions options) {
    auto stream = std::make_shared<net::ResponseStream>();
    net::HttpResponse response;
    response.status = 200;
    response.headers.set("Content-Type", "text/event-stream");
    response.headers.set("Cache-Control", options.cache_control);
    response.stream = stream;
    if (options.opening_comment) stream->push(sse_comment(*options.opening_comment));
    // Copied first, because options is moved into the closure within the same call.
    const std::string name = options.thread_name;
    auto started = core::spawn_detached_thread(
        name, core::default_thread_stack_bytes(),
        [source = std::move(source), options = std::move(options), stream]() mutable {
            pump(source, options, *stream);
            // The source (and the subscription it holds) goes with the thread's closure.
        });
    if (!started) {
        logging::warn(kSseTarget, "event stream could not start its pump", {{"error", started.error().to_string()}});
        // The 200 response is still returned, with a closed stream that holds at most the opening
        // comment.
        stream->close();
    }
    return response;
}

}  // namespace kestrune::api
