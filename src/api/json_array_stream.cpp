/*
 * Hands a shared stream to both the response and a detached thread, which pulls items from the
 * source and pushes them as pieces of one JSON array. The caller gets the response back without
 * waiting for an item. Shared ownership keeps the stream alive for the thread even after the
 * response is gone.
 */
#include "api/json_array_stream.hpp"

#include <memory>
#include <utility>

#include "core/thread.hpp"
#include "logging/log.hpp"

namespace kestrune::api {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::api::json_array_stream";

void pump(const JsonItemSource& next, net::ResponseStream& stream) {
    bool first = true;
    if (!stream.push("[")) return;
    for (;;) {
        if (!stream.wait_for_room(kQueuedBytesLimit)) return;  // the client left
        auto item = next();
        if (!item) {
            logging::warn(kTarget, "streamed list cut short", {{"error", item.error().to_string()}});
            stream.close();
            return;
        }
        // An empty optional is the normal end of the list, unlike the error above, so only this
        // way out reaches the closing bracket.
        if (!*item) break;
        // The comma leads each item but the first, so no look-ahead is needed: items 1 and 2 go
        // out as "[", "1", ",2", "]", and an empty list as "[]".
        std::string chunk = first ? std::move(**item) : "," + **item;
        first = false;
        if (!stream.push(std::move(chunk))) return;
    }
    stream.push("]");
    stream.close();
}

}  // namespace

net::HttpResponse json_array_response(JsonItemSource next, std::string thread_name) {
    auto stream = std::make_shared<net::ResponseStream>();
    net::HttpResponse response;
    response.status = 200;
    response.headers.set("Content-Type", "application/json");
    response.stream = stream;
    auto started = core::spawn_detached_thread(thread_name, core::default_thread_stack_bytes(),
                                               [next = std::move(next), stream]() { pump(next, *stream); });
    if (!started) {
        // Nothing was written yet, and an empty body is no JSON: the client sees the failure.
        logging::warn(kTarget, "streamed list could not start its thread", {{"error", started.error().to_string()}});
        stream->close();
    }
    return response;
}

}  // namespace kestrune::api
