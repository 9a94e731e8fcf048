#include "api/handlers/llm_stream.hpp"

#include "api/body_reader.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/assistant_call.hpp"
#include "api/handlers/llm_input.hpp"
#include "api/sse_stream.hpp"
#include "app/app_state.hpp"
#include "core/env_settings.hpp"
#include "services/assistant/event_relay.hpp"
#include "services/assistant/stream_relay.hpp"

namespace kestrune::api::handlers {

namespace {

namespace assistant = services::assistant;

constexpr Operation kQuorbCoderStream{"kestrune_lib::api::handlers::llm_stream", "quorb_coder_stream",
                                      "llm_stream::quorb_coder_stream"};
constexpr std::string_view kInvokeStreamRoute = "/v1/invoke-stream";
constexpr std::string_view kThreadName = "kestrune-llm-sse";
// KESTRUNE_ASSISTANT_STREAM_IDLE_MS, a positive number of milliseconds, replaces the relay's idle
// limit (tests); read at each stream.
constexpr std::string_view kStreamIdleVariable = "KESTRUNE_ASSISTANT_STREAM_IDLE_MS";

std::chrono::milliseconds stream_idle_limit() {
    return core::positive_milliseconds_setting(kStreamIdleVariable, assistant::StreamCall{}.idle_limit);
}

// Dropping the stream's source (the page left, or the stream ended) abandons the gateway request.
struct RelayHold {
    explicit RelayHold(std::shared_ptr<assistant::StreamRelay> held) : relay(std::move(held)) {}
    RelayHold(const RelayHold&) = delete;
    RelayHold& operator=(const RelayHold&) = delete;
    ~RelayHold() { relay->cancel(); }
    std::shared_ptr<assistant::StreamRelay> relay;
};

SseSource relay_source(std::shared_ptr<assistant::StreamRelay> relay) {
    auto hold = std::make_shared<RelayHold>(std::move(relay));
    return [hold](std::chrono::milliseconds wait) -> SsePoll {
        auto item = hold->relay->next(wait);
        if (!item) return SsePoll::idle();
        switch (item->kind) {
            case assistant::RelayItem::Kind::End: return SsePoll::end();
            case assistant::RelayItem::Kind::Error: return SsePoll::of(SseEvent{"error", std::move(item->data)});
            case assistant::RelayItem::Kind::Event: break;
        }
        return SsePoll::of(SseEvent{std::move(item->name), std::move(item->data), std::move(item->id)});
    };
}

// A stream of one error event.
SseSource single_error(std::string code, std::string message) {
    auto sent = std::make_shared<bool>(false);
    return [sent, data = assistant::error_event_data(code, message)](std::chrono::milliseconds) -> SsePoll {
        if (*sent) return SsePoll::end();
        *sent = true;
        return SsePoll::of(SseEvent{"error", data});
    };
}

SseSource session_check_error(const ApiError& error) {
    switch (error.kind()) {
        case ApiError::Kind::Unauthorized: return single_error("UNAUTHORIZED", error.message());
        case ApiError::Kind::ServiceUnavailable: return single_error("SERVICE_UNAVAILABLE", error.message());
        default: break;
    }
    return single_error("GATEWAY_ERROR", "Failed to connect to gateway stream");
}

SseSource stream_source(Request& request) {
    app::AppState& state = *request.state;
    if (auto checked = assistant_session_check(state); !checked) return session_check_error(checked.error());
    if (!state.gateway_url) return single_error("SERVICE_UNAVAILABLE", "LLM gateway is not configured");
    const auto& body = json_body<records::VazarUzuvaTurnRequest>(request);
    assistant::StreamCall call;
    call.auth_db = state.auth_db;
    call.fallback_bearer = assistant_fallback_bearer(request.http.headers);
    call.url = *state.gateway_url + std::string(kInvokeStreamRoute);
    call.body = quorb_coder_stream_body(body);
    call.idle_limit = stream_idle_limit();
    return relay_source(assistant::StreamRelay::start(std::move(call)));
}

}  // namespace

Endpoint quorb_coder_stream_endpoint() {
    return handle_response(
        kQuorbCoderStream,
        [](Request& request) -> ApiResult<Response> {
            SseOptions options;
            options.thread_name = std::string(kThreadName);
            Response response;
            response.http = sse_response(stream_source(request), std::move(options));
            return response;
        },
        with_json_body<records::VazarUzuvaTurnRequest>());
}

}  // namespace kestrune::api::handlers
