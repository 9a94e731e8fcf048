// The headless bridge on the local API's HTTP server: request records in, bridge answers out,
// and one pump thread per open event stream.
#include <fmt/format.h>

#include "api/sse_stream.hpp"
#include "shell/bridged_shell.hpp"
#include "shell/ipc_bridge.hpp"

namespace kestrune::shell {

namespace {

// 1024 * 1024 is 1,048,576 bytes; a body the server reports as over this limit is answered with
// 413 and never reaches a command.
constexpr std::size_t kIpcBodyLimit = 1024 * 1024;

// Every bridge answer made here is marked `no-store`, so a command result or a refusal is not
// replayed from a cache.
net::HttpResponse to_http(const IpcResponse& answer) {
    net::HttpResponse response;
    response.status = answer.status;
    response.headers.set("Content-Type", answer.content_type);
    response.headers.set("Cache-Control", "no-store");
    response.body = answer.body;
    return response;
}

// Used twice per command: once with an empty body so the head can be judged, then again with the
// body that was read. An absent secret or Origin stays `nullopt`, which is distinct from a header
// sent empty, while an absent Host becomes an empty string.
IpcRequest to_ipc(const net::HttpRequest& head, std::string body) {
    IpcRequest request;
    request.method = head.method;
    request.path = head.path;
    request.query = head.query;
    if (const auto* secret = head.headers.find(kIpcSecretHeader)) request.secret_header = *secret;
    if (const auto* origin = head.headers.find("Origin")) request.origin = *origin;
    if (const auto* host = head.headers.find("Host")) request.host = *host;
    request.body = std::move(body);
    return request;
}

// The poll callback captures the subscription but not the shell, so the subscription lasts as long
// as the callback does.
net::HttpResponse open_event_stream(const std::shared_ptr<BridgedShell>& shell) {
    auto subscription = shell->events().subscribe();
    if (!subscription) {
        return to_http(IpcResponse{429, "text/plain; charset=utf-8",
                                   fmt::format("too many open event streams (at most {})", EventHub::kMaxSubscribers)});
    }
    api::SseOptions options;
    options.thread_name = "kestrune-ipc-sse";
    options.cache_control = "no-store";
    options.keep_alive_text = "keep-alive";
    // A comment first, so the page sees the stream open before any event happens.
    options.opening_comment = "connected";
    return api::sse_response(
        [subscription](std::chrono::milliseconds wait) {
            // `closed()` is asked only after `next()` came back empty, so an event that `next()`
            // still hands out is sent before the stream ends. An empty wait on an open
            // subscription is merely idle.
            if (auto event = subscription->next(wait)) {
                return api::SsePoll::of({std::move(event->name), std::move(event->payload_json)});
            }
            return subscription->closed() ? api::SsePoll::end() : api::SsePoll::idle();
        },
        std::move(options));
}

}  // namespace

// The handler holds only a weak pointer, so a server that keeps it does not keep the shell alive;
// each request locks it anew and gets 503 once the shell is gone.
net::HttpHandler BridgedShell::ipc_http_handler() {
    std::weak_ptr<BridgedShell> weak = weak_from_this();
    return [weak](net::HttpRequest head) -> net::HeadResult {
        auto shell = weak.lock();
        if (!shell) return to_http(IpcResponse{503, "text/plain; charset=utf-8", "the shell is gone"});
        // A stranger is refused before any body is read.
        if (auto refusal = refusal_from_head(*shell, to_ipc(head, {}))) return to_http(*refusal);
        // The path alone is enough here, because a wrong method was already refused with the head.
        if (head.path == kIpcEventsPath) return open_event_stream(shell);
        return net::NeedBody{kIpcBodyLimit, [weak, head = std::move(head)](net::BodyRead read) -> net::HttpResponse {
                                 // Locked a second time because the shell may have gone while the
                                 // body was being read; the pointer from the head step is not
                                 // carried over.
                                 auto shell = weak.lock();
                                 if (!shell) return to_http(IpcResponse{503, "text/plain; charset=utf-8", "the shell is gone"});
                                 if (read.status == net::BodyRead::Status::TooLarge) {
                                     return to_http(IpcResponse{413, "text/plain; charset=utf-8", "arguments too large"});
                                 }
                                 if (read.status == net::BodyRead::Status::Failed) {
                                     return to_http(IpcResponse{400, "text/plain; charset=utf-8", read.error});
                                 }
                                 return to_http(handle_ipc_request(*shell, to_ipc(head, std::move(read.body))));
                             }};
    };
}

}  // namespace kestrune::shell
