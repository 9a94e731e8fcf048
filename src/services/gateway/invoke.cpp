#include "services/gateway/invoke.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "util/random.hpp"

namespace kestrune::services::gateway {

namespace {

constexpr std::string_view kInvokeLogTarget = "kestrune_lib::gateway::invoke";

InvokeCallError parse_error(std::string text) { return {InvokeCallError::Kind::Parse, {}, std::move(text), 0}; }

}  // namespace

std::string InvokeCallError::display() const {
    if (kind == Kind::Http) return fmt::format("gateway error [{}]: {}", code, message);
    return fmt::format("gateway parse error: {}", message);
}

std::optional<std::string> new_turn_id() {
    auto bytes = util::random::random_bytes(16);
    if (!bytes) return std::nullopt;
    auto& b = *bytes;
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02x}", static_cast<unsigned char>(b[i]));
    }
    return text;
}

std::string invoke_body(const InvokeRequest& request, const std::string& turn_id) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["feature"] = request.feature;
    body["turn_id"] = turn_id;
    body["input"] = request.input;
    if (request.context && !request.context->is_null()) body["context"] = *request.context;
    return body.dump();
}

std::expected<InvokeResponse, InvokeCallError> read_invoke_response(std::string_view body) {
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) return std::unexpected(parse_error("answer is not JSON"));
    if (!value.is_object()) return std::unexpected(parse_error("answer is not an object"));
    auto result = value.find("result");
    if (result == value.end()) return std::unexpected(parse_error("missing field `result`"));
    auto usage = value.find("usage");
    if (usage == value.end() || !usage->is_object()) return std::unexpected(parse_error("missing field `usage`"));
    auto tokens = usage->find("tokens_consumed");
    if (tokens == usage->end() || !tokens->is_number_integer()) {
        return std::unexpected(parse_error("missing field `tokens_consumed`"));
    }
    InvokeResponse response;
    response.result = std::move(*result);
    response.usage.tokens_consumed = tokens->get<std::int64_t>();
    const auto number = [&](const char* key) {
        auto found = usage->find(key);
        return found != usage->end() && found->is_number() ? found->get<double>() : 0.0;
    };
    response.usage.cost_usd = number("cost_usd");
    response.usage.remaining_usd = number("remaining_usd");
    response.usage.budget_usd = number("budget_usd");
    if (auto latency = usage->find("latency_ms"); latency != usage->end() && latency->is_number_unsigned()) {
        response.usage.latency_ms = latency->get<std::uint64_t>();
    }
    return response;
}

InvokeCallError read_gateway_error(int status, std::string_view body) {
    InvokeCallError error{InvokeCallError::Kind::Http, fmt::format("HTTP_{}", status),
                          fmt::format("gateway answered {}", status), status};
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_object()) {
        auto inner = value.find("error");
        if (inner != value.end() && inner->is_object()) {
            auto code = inner->find("code");
            auto message = inner->find("message");
            if (code != inner->end() && code->is_string() && message != inner->end() && message->is_string()) {
                error.code = code->get<std::string>();
                error.message = message->get<std::string>();
            }
        }
    }
    return error;
}

std::expected<InvokeResponse, InvokeError> gateway_invoke(const BearerStore& store,
                                                          const std::optional<std::string>& fallback_bearer,
                                                          const std::string& gateway_url, const InvokeRequest& request,
                                                          const BearerLimits& limits) {
    auto turn_id = new_turn_id();
    if (!turn_id) return std::unexpected(InvokeError{GatewayError::internal("random generator failed")});
    const std::string url = gateway_url + std::string(kInvokeRoute);
    const std::string body = invoke_body(request, *turn_id);
    logging::debug(kInvokeLogTarget, "gateway request sent", {{"feature", request.feature}, {"turn_id", *turn_id}});
    auto response = send_with_bearer_retry(
        store, fallback_bearer, [&](std::string_view token) { return request_for_judge(url, body, token); }, limits);
    if (!response) return std::unexpected(InvokeError{std::move(response.error())});
    logging::debug(kInvokeLogTarget, "gateway response received",
                   {{"feature", request.feature}, {"status", static_cast<std::int64_t>(response->status)}});
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(InvokeError{read_gateway_error(response->status, response->body)});
    }
    auto read = read_invoke_response(response->body);
    if (!read) return std::unexpected(InvokeError{std::move(read.error())});
    return std::move(*read);
}

}  // namespace kestrune::services::gateway
