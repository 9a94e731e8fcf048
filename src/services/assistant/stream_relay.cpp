#include "services/assistant/stream_relay.hpp"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/thread.hpp"
#include "net/http_client.hpp"
#include "services/assistant/event_relay.hpp"
#include "services/gateway/bearer.hpp"
#include "services/gateway/gateway_answer.hpp"
#include "services/gateway/request_table.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::services::assistant {

namespace {

namespace gw = services::gateway;

constexpr std::size_t kNonSuccessChars = 200;
constexpr std::size_t kRelayStackBytes = 256 * 1024;
constexpr std::string_view kEventStreamType = "text/event-stream";
constexpr std::size_t kShownTypeChars = 100;

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t chars = 0; chars < count && end < text.size(); ++chars) {
        end += util::text::decode_at(text, end).length;
    }
    return std::string(text.substr(0, end));
}

RelayItem error_item(std::string_view code, std::string_view message) {
    return RelayItem{RelayItem::Kind::Error, "error", error_event_data(code, message), std::nullopt};
}

RelayItem bearer_failure_item(const gw::GatewayError& error) {
    switch (error.kind) {
        case gw::GatewayError::Kind::Unauthorized: return error_item("UNAUTHORIZED", error.message);
        case gw::GatewayError::Kind::ServiceUnavailable: return error_item("SERVICE_UNAVAILABLE", error.message);
        // The gateway was reached: its fault is named, not told as a failed connection.
        case gw::GatewayError::Kind::Unusable: return error_item("GATEWAY_ERROR", error.message);
        case gw::GatewayError::Kind::Stalled: return error_item("GATEWAY_TIMEOUT", error.message);
        case gw::GatewayError::Kind::Internal: break;
    }
    return error_item("GATEWAY_ERROR", "Failed to connect to gateway stream");
}

// Whether the answer's media type is an event stream; parameters after ';' are not looked at.
bool is_event_stream(const net::HttpHeaders& headers) {
    const std::string* type = headers.find("Content-Type");
    if (type == nullptr) return false;
    const std::string_view value(*type);
    return util::text::to_lower_ascii(util::text::trim_ascii(value.substr(0, value.find(';')))) == kEventStreamType;
}

// A success that is no event stream (plain JSON, however deep): nothing in it can be relayed.
RelayItem not_a_stream_item(const net::HttpClientResponse& response) {
    const std::string* type = response.headers.find("Content-Type");
    return error_item("GATEWAY_ERROR",
                      fmt::format("{}status {} with {} instead of an event stream", gw::kGatewayAnswerUnusable,
                                  response.status,
                                  type ? util::text::truncate_chars(*type, kShownTypeChars) : "no content type"));
}

}  // namespace

std::string non_success_event_data(std::string_view body) {
    const std::string text = util::text::to_utf8_lossy(body);
    const auto parsed = util::json::parse_answer(text);
    if (parsed && parsed->is_object() && parsed->contains("error")) return text;
    return error_event_data("GATEWAY_ERROR", "Worker non-success: " + first_chars(text, kNonSuccessChars));
}

void run_relay(const std::shared_ptr<StreamRelay>& relay, const StreamCall& call) {
    const gw::BearerStore store = gw::auth_store_settings(call.auth_db);
    EventBlockReader reader(call.pending_cap);
    std::uint64_t counter = 0;
    bool relaying = false;
    bool overflow = false;
    bool idle = false;
    std::optional<net::HttpClientResponse> not_stream;  // the head of a success that is no event stream
    auto last_event = std::chrono::steady_clock::now();
    const std::stop_token stop = relay->stop_.get_token();

    auto build = [&](std::string_view token) {
        net::HttpClientRequest request = gw::request_for_invoke_stream(call.url, call.body, token);
        // Only a success is relayed as it arrives; a refusal is read whole for the retry decision.
        request.on_head = [&](int status, const net::HttpHeaders& headers) -> Result<bool> {
            const bool success = status >= 200 && status <= 299;
            relaying = success && is_event_stream(headers);
            last_event = std::chrono::steady_clock::now();
            if (success && !relaying) not_stream = net::HttpClientResponse{status, headers, {}};
            // A success that is no event stream is streamed only to be dropped at its first byte:
            // none of it can be relayed, and reading it whole would wait out the whole-call limit.
            return success;
        };
        request.stream_idle_limit = call.idle_limit;
        request.on_body = [&](std::string_view chunk) -> Result<bool> {
            if (stop.stop_requested() || not_stream) return false;
            std::vector<RelayedEvent> events;
            const bool within_cap = reader.feed(chunk, events);
            const auto now = std::chrono::steady_clock::now();
            if (!events.empty()) last_event = now;
            for (auto& event : events) {
                relay->push(RelayItem{RelayItem::Kind::Event, event.name.value_or(std::string()), std::move(event.data),
                                      std::to_string(counter++)});
            }
            if (!within_cap) overflow = true;
            // Bytes that never close an event keep the connection, not the stream, alive.
            if (now - last_event > call.idle_limit) idle = true;
            return within_cap && !idle;
        };
        return request;
    };

    auto result = gw::send_with_bearer_retry(store, call.fallback_bearer, build,
                                             gw::BearerLimits{std::chrono::steady_clock::now() + call.limit, stop});
    if (stop.stop_requested()) {
        relay->push(RelayItem{});
        return;
    }
    if (not_stream) {
        // Whatever became of the dropped body, the answer was no stream.
        relay->push(not_a_stream_item(*not_stream));
    } else if (overflow) {
        relay->push(error_item(kStreamErrorCode,
                               fmt::format("gateway event over {} bytes; stream ended", call.pending_cap)));
    } else if (idle || (!result && relaying && std::chrono::steady_clock::now() - last_event >= call.idle_limit)) {
        relay->push(error_item(kStreamErrorCode, fmt::format("no event from the gateway for {} ms; stream ended",
                                                             call.idle_limit.count())));
    } else if (!result) {
        // An unusable answer names its cause (the program's own cut at the size cap among them).
        const bool named = result.error().kind == gw::GatewayError::Kind::Unusable ||
                           result.error().kind == gw::GatewayError::Kind::Stalled;
        relay->push(relaying ? error_item(kStreamErrorCode, named ? std::string_view(result.error().message) : kInterrupted)
                             : bearer_failure_item(result.error()));
    } else if (!gw::is_expected_gateway_status(result->status)) {
        relay->push(error_item("GATEWAY_ERROR", gw::unexpected_status(*result).message));
    } else if (result->status < 200 || result->status > 299) {
        relay->push(RelayItem{RelayItem::Kind::Error, "error", non_success_event_data(result->body), std::nullopt});
    }
    relay->push(RelayItem{});
}

std::shared_ptr<StreamRelay> StreamRelay::start(StreamCall call) {
    auto relay = std::make_shared<StreamRelay>();
    auto started = core::spawn_detached_thread("kestrune-llm-relay", kRelayStackBytes,
                                               [relay, call = std::move(call)] { run_relay(relay, call); });
    if (!started) {
        relay->push(error_item(kStreamErrorCode, kInterrupted));
        relay->push(RelayItem{});
    }
    return relay;
}

void StreamRelay::push(RelayItem item) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        if (item.kind == RelayItem::Kind::End) ended_ = true;
        items_.push_back(std::move(item));
    }
    ready_.notify_one();
}

std::optional<RelayItem> StreamRelay::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, wait, [&] { return !items_.empty(); })) return std::nullopt;
    RelayItem item = std::move(items_.front());
    items_.pop_front();
    // The End stays, so a reader asking again sees the end once more.
    if (item.kind == RelayItem::Kind::End) items_.push_front(RelayItem{});
    return item;
}

void StreamRelay::cancel() { stop_.request_stop(); }

}  // namespace kestrune::services::assistant
