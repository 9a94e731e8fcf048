/*
 * Sends one invocation to the gateway and turns whatever comes back into a value or an error. The
 * calls are layered: `gateway_invoke` reads fields from the value of `gateway_invoke_value`, which
 * parses the text of `gateway_invoke_text`, the one place where the request is sent. That lowest
 * layer sorts the outcome in a fixed order: transport failure, unexpected status, refusal,
 * unreadable JSON, success. `read_invoke_answer_text` is a separate, stricter reader for callers
 * that hold the text and want `result` unparsed. No state is kept between calls.
 */
#include "services/gateway/invoke.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "services/gateway/gateway_answer.hpp"
#include "util/text.hpp"
#include "util/json/reader.hpp"
#include "util/json/record.hpp"
#include "util/random.hpp"

namespace kestrune::services::gateway {

namespace {

constexpr std::string_view kInvokeLogTarget = "kestrune_lib::gateway::invoke";

// Answers the gateway gave are logged under this target; sending, receiving and transport failures
// go under `kInvokeLogTarget`.
constexpr std::string_view kGatewayErrorLogTarget = "kestrune_lib::api::gateway_client_log";
constexpr std::size_t kLoggedMessageChars = 150;

// A Parse error carries no code and status 0, so only its message tells what was wrong with the
// answer.
InvokeCallError parse_error(std::string text) { return {InvokeCallError::Kind::Parse, {}, std::move(text), 0}; }

// Conditions of the model provider that the gateway reports with a 5xx but that are no fault of it.
bool is_expected_upstream_code(std::string_view code) {
    return code == "MODEL_REFUSED" || code == "RESPONSE_TRUNCATED" || code == "UPSTREAM_RATE_LIMITED" ||
           code == "GLOBAL_CIRCUIT_BREAKER";
}

// The cut to 150 characters is for the log line only; the error handed to the caller keeps the
// whole message.
void log_gateway_error(int status, const std::string& code, const std::string& message) {
    const std::string shown = util::text::truncate_chars(message, kLoggedMessageChars);
    // A 503 with the code "MODEL_REFUSED" is therefore a warning, while a 503 with an unlisted
    // code is an error. A 4xx is a warning whatever its code.
    const bool fault = status >= 500 && status <= 599 && !is_expected_upstream_code(code);
    logging::emit(fault ? logging::Level::Error : logging::Level::Warn, kGatewayErrorLogTarget, "gateway error",
                  {{"status", static_cast<std::int64_t>(status)}, {"code", code}, {"error", shown}});
}

// The body is made valid UTF-8 before anything is counted, because the limit is in characters and
// not bytes. A body of exactly 200 characters comes back whole; one of 250 becomes its first 200
// and "...", 203 characters in all.
std::string cut_unreadable_body(std::string_view body) {
    const std::string text = util::text::to_utf8_lossy(body);
    if (util::text::count_chars(text) <= kUnreadableErrorChars) return text;
    std::size_t end = 0;
    // Walks character by character so that the cut never falls inside a multi-byte one: a two-byte
    // character moves `end` by 2 but counts once towards the limit.
    for (std::size_t chars = 0; chars < kUnreadableErrorChars && end < text.size(); ++chars) {
        end += util::text::decode_at(text, end).length;
    }
    return text.substr(0, end) + "...";
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds only A to Z, independent of the locale; any other byte has to match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string InvokeCallError::display() const {
    if (kind == Kind::Http) return fmt::format("gateway error [{}]: {}", code, message);
    return fmt::format("gateway parse error: {}", message);
}

// Sixteen random bytes become 32 hex digits and four hyphens, the 36 characters reserved below. A
// failed generator gives no id, and the caller decides what to send instead.
std::optional<std::string> new_turn_id() {
    auto bytes = util::random::random_bytes(16);
    if (!bytes) return std::nullopt;
    auto& b = *bytes;
    // The high half of byte 6 is the UUID version: 0xFF becomes 0x4F, so the third group always
    // starts with "4".
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    // The top two bits of byte 8 are the UUID variant and must be 10: 0xFF becomes 0xBF and 0x00
    // becomes 0x80, so the fourth group starts with 8, 9, a or b.
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens go before these bytes, which gives groups of 8, 4, 4, 4 and 12 digits. The width
        // of two below keeps a leading zero, so byte 7 is written "07".
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02x}", static_cast<unsigned char>(b[i]));
    }
    return text;
}

// The ordered object keeps the members in the order they are set here. Strings must already be
// valid UTF-8, since `dump()` throws on others.
std::string invoke_body(const InvokeRequest& request, const std::string& turn_id) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["feature"] = request.feature;
    body["turn_id"] = turn_id;
    body["input"] = request.input;
    // A context that is JSON null counts as none: the member is left out rather than sent as null.
    if (request.context && !request.context->is_null()) body["context"] = *request.context;
    return body.dump();
}

// Takes the value by value so that `result`, which may be large, can be moved out instead of
// copied. Only the presence of `result` is checked; its kind, null included, is left to the
// caller. The first fault found ends the reading.
std::expected<InvokeResponse, InvokeCallError> read_invoke_value(nlohmann::json value) {
    if (!value.is_object()) return std::unexpected(parse_error("answer is not an object"));
    auto result = value.find("result");
    if (result == value.end()) return std::unexpected(parse_error("missing field `result`"));
    auto usage = value.find("usage");
    // A `usage` of the wrong kind is reported as missing too, and so is a `tokens_consumed` that
    // is no integer: 12.0 is refused where 12 is read.
    if (usage == value.end() || !usage->is_object()) return std::unexpected(parse_error("missing field `usage`"));
    auto tokens = usage->find("tokens_consumed");
    if (tokens == usage->end() || !tokens->is_number_integer()) {
        return std::unexpected(parse_error("missing field `tokens_consumed`"));
    }
    auto cost = usage->find("cost_usd");
    if (cost == usage->end()) return std::unexpected(parse_error("missing field `cost_usd`"));
    if (!cost->is_number()) return std::unexpected(parse_error("invalid type for `cost_usd`, expected a number"));
    // Latency may be absent or null, but a fraction such as 1.5 fails the whole answer.
    if (auto latency = usage->find("latency_ms");
        latency != usage->end() && !latency->is_null() && !latency->is_number_integer()) {
        return std::unexpected(parse_error("invalid type for `latency_ms`, expected an integer"));
    }
    InvokeResponse response;
    // Moving the element's content leaves the enclosing object's structure alone, so `usage` and
    // `tokens` still point at live values.
    response.result = std::move(*result);
    response.usage.tokens_consumed = tokens->get<std::int64_t>();
    // Matters for `remaining_usd` and `budget_usd`, which were not checked above: absent or not a
    // number, they read as 0.0, so a caller can't tell a missing budget from one of zero.
    const auto number = [&](const char* key) {
        auto found = usage->find(key);
        return found != usage->end() && found->is_number() ? found->get<double>() : 0.0;
    };
    response.usage.cost_usd = number("cost_usd");
    response.usage.remaining_usd = number("remaining_usd");
    response.usage.budget_usd = number("budget_usd");
    // A negative latency passed the integer check above but is not unsigned, so it leaves the
    // field empty instead of wrapping to a huge count.
    if (auto latency = usage->find("latency_ms"); latency != usage->end() && latency->is_number_unsigned()) {
        response.usage.latency_ms = latency->get<std::uint64_t>();
    }
    return response;
}

bool is_unauthorized_code(std::string_view code) { return equals_ascii_ci(code, "UNAUTHORIZED") || code == "HTTP_401"; }

namespace {
// The error of a non-2xx answer and whether its body was readable; nothing is logged.
std::pair<InvokeCallError, bool> parse_gateway_error(int status, std::string_view body) {
    // Both `code` and `message` must be strings for the body to count as readable. Anything less
    // falls through to the last line: status 500 with {"error":{"code":"X"}} gives the code
    // "HTTP_500" and the body itself as message.
    const auto read = util::json::parse_answer(body);
    if (read && read->is_object()) {
        const nlohmann::json& value = *read;
        auto inner = value.find("error");
        if (inner != value.end() && inner->is_object()) {
            auto code = inner->find("code");
            auto message = inner->find("message");
            if (code != inner->end() && code->is_string() && message != inner->end() && message->is_string()) {
                return {{InvokeCallError::Kind::Http, code->get<std::string>(), message->get<std::string>(), status}, true};
            }
        }
    }
    return {{InvokeCallError::Kind::Http, fmt::format("HTTP_{}", status), cut_unreadable_body(body), status}, false};
}

// A refused bearer, read as the invocation reads its errors: an unauthorized code whose message
// says the token expired, whatever the status.
bool invoke_refuses_expired_bearer(const net::HttpClientResponse& response) {
    if (response.status >= 200 && response.status <= 299) return false;
    // Uses the parse that does not log, because this check is handed to the bearer sequence; an
    // answer that ends the call as a refusal is logged afterwards by `read_gateway_error`.
    const auto [error, readable] = parse_gateway_error(response.status, response.body);
    return is_unauthorized_code(error.code) && is_token_expired_message(error.message);
}
}  // namespace

InvokeCallError read_gateway_error(int status, std::string_view body) {
    auto [error, readable] = parse_gateway_error(status, body);
    if (readable) {
        log_gateway_error(status, error.code, error.message);
    } else {
        // No code is logged here, since it would only repeat the status. The message was already
        // cut to 200 characters, so it is not shortened again.
        logging::error(kGatewayErrorLogTarget, "gateway error",
                       {{"status", static_cast<std::int64_t>(status)}, {"error", error.message}});
    }
    return error;
}

// Success means the body is known to parse, not that it has the members of an invocation; those
// are checked by the readers of the value or the text.
std::expected<std::string, InvokeError> gateway_invoke_text(const BearerStore& store,
                                                            const std::optional<std::string>& fallback_bearer,
                                                            const std::string& gateway_url,
                                                            const InvokeRequest& request, const BearerLimits& limits) {
    const std::string url = gateway_url + std::string(kInvokeRoute);
    auto response = send_with_bearer_retry(
        store, fallback_bearer,
        [&](std::string_view token) {
            // A fresh turn id per attempt unless the caller keeps its own; a failed generator sends
            // an empty id rather than a predictable one.
            const std::string turn_id = request.turn_id ? *request.turn_id : new_turn_id().value_or(std::string());
            logging::debug(kInvokeLogTarget, "gateway request sent", {{"method", "POST"}, {"feature", request.feature}});
            return request_for_judge(url, invoke_body(request, turn_id), token);
        },
        limits, invoke_refuses_expired_bearer);
    if (!response) {
        // No answer to read: the transport's own words are the record of it.
        if (response.error().kind != GatewayError::Kind::Unauthorized) {
            // An Unauthorized error is kept out of this log but is still returned to the caller
            // below.
            logging::error(kInvokeLogTarget, "gateway error", {{"error", response.error().message}});
        }
        return std::unexpected(InvokeError{std::move(response.error())});
    }
    logging::debug(kInvokeLogTarget, "gateway response received",
                   {{"feature", request.feature}, {"status", static_cast<std::int64_t>(response->status)}});
    // Must come before the 2xx test: otherwise a 302 or a 999 would be read as a refusal with the
    // code "HTTP_302" or "HTTP_999" instead of as an unusable answer.
    if (!is_expected_gateway_status(response->status)) return std::unexpected(InvokeError{unexpected_status(*response)});
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(InvokeError{read_gateway_error(response->status, response->body)});
    }
    // Converted before the check, so that the text found to be JSON is exactly the text returned.
    std::string text = util::text::to_utf8_lossy(response->body);
    // Only whether it reads matters here; the caller reads the text itself.
    if (auto parsed = usable_json(text); !parsed) return std::unexpected(InvokeError{std::move(parsed.error())});
    return text;
}

std::expected<nlohmann::json, InvokeError> gateway_invoke_value(const BearerStore& store,
                                                                const std::optional<std::string>& fallback_bearer,
                                                                const std::string& gateway_url,
                                                                const InvokeRequest& request,
                                                                const BearerLimits& limits) {
    auto text = gateway_invoke_text(store, fallback_bearer, gateway_url, request, limits);
    if (!text) return std::unexpected(std::move(text.error()));
    // The text call keeps only the text, so the JSON is parsed a second time here to get the
    // value.
    auto value = usable_json(*text);
    if (!value) return std::unexpected(InvokeError{std::move(value.error())});
    return std::move(*value);
}

// Reads straight from the text without building a tree. `remaining_usd` and `budget_usd` are not
// bound to any member here, so they stay 0 in the usage of this answer.
std::expected<InvokeAnswerText, InvokeCallError> read_invoke_answer_text(std::string_view body) {
    namespace json = util::json;
    InvokeAnswerText answer;
    // Read as signed, apart from the unsigned field it is meant for, so that a negative number can
    // be recognised and dropped at the end rather than converted.
    std::optional<std::int64_t> latency;
    const auto read_usage = [&](json::Parser& parser, const std::string& path) -> json::RecordRead<UsageInfo> {
        UsageInfo usage;
        auto read = json::read_record(parser, path, "UsageInfo",
                                      {json::bind_member("tokens_consumed", json::Presence::Required,
                                                         usage.tokens_consumed, json::read_i64),
                                       json::bind_member("cost_usd", json::Presence::Required, usage.cost_usd,
                                                         json::read_double),
                                       json::bind_optional("latency_ms", latency, json::read_i64)});
        if (!read) return std::unexpected(read.error());
        return usage;
    };
    // The result's own text, as the gateway wrote it.
    const auto keep_result = [&](json::Parser& parser, const std::string& path) -> json::RecordRead<void> {
        auto kind = parser.peek_kind();
        if (!kind) return std::unexpected(json::syntax_failure(path, kind.error()));
        // Offsets count from the start of `body`, so the slice must be taken from that same view:
        // a start of 10 and an offset of 17 after the skip keep bytes 10 to 16.
        const std::size_t start = parser.offset();
        if (auto skipped = parser.skip_value(); !skipped) return std::unexpected(json::syntax_failure(path, skipped.error()));
        answer.result = std::string(body.substr(start, parser.offset() - start));
        return {};
    };
    // The readers fill `answer` and `latency` as they go. After a failure these may be half
    // filled, and only the error leaves the function.
    auto read = json::read_record_text(
        body, "InvokeResponse",
        {json::MemberRule{"result", json::Presence::Required, keep_result},
         json::bind_member("usage", json::Presence::Required, answer.usage, read_usage)});
    if (!read) return std::unexpected(parse_error(read.error().reason));
    if (latency && *latency >= 0) answer.usage.latency_ms = static_cast<std::uint64_t>(*latency);
    return answer;
}

// A missing or mistyped member ends here as an `InvokeCallError` of kind Parse, whereas a body
// that is no JSON at all has already come back as a `GatewayError`. Callers must handle both
// alternatives of the variant.
std::expected<InvokeResponse, InvokeError> gateway_invoke(const BearerStore& store,
                                                          const std::optional<std::string>& fallback_bearer,
                                                          const std::string& gateway_url, const InvokeRequest& request,
                                                          const BearerLimits& limits) {
    auto value = gateway_invoke_value(store, fallback_bearer, gateway_url, request, limits);
    if (!value) return std::unexpected(std::move(value.error()));
    auto read = read_invoke_value(std::move(*value));
    if (!read) return std::unexpected(InvokeError{std::move(read.error())});
    return std::move(*read);
}

}  // namespace kestrune::services::gateway
