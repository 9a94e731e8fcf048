/*
 * Turns an operation and its options into an endpoint that works in up to two phases. What the
 * request head alone can settle is answered at once; a route that uses a body returns a
 * `BodyNeeded` whose continuation takes over once the read has ended. Both phases finish in
 * `run_operation`, which extracts, checks and runs the operation. The route's settings sit in one
 * constant `Frame` shared by its requests, while everything that changes lives in the `Request`.
 * Refusals travel as finished responses, and an operation's `ApiError` is turned into one only at
 * the end.
 */
#include "api/handler_frame.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/query_record.hpp"
#include "api/request_log.hpp"
#include "logging/log.hpp"
#include "util/json/reader.hpp"
#include "util/json/record.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::api {

JsonBody JsonBody::from(const nlohmann::ordered_json& tree) { return JsonBody{util::json::write(tree)}; }
JsonBody JsonBody::from(util::json::Writer&& writer) { return JsonBody{writer.take()}; }

namespace {
// Upper-case letters are missing on purpose: the caller lowers the text first, and a text that was
// not lowered would fail here.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty text is no token, so "/json" and "application/" both fail. '/' is outside the set too,
// which refuses a second slash: "application/json/x" leaves the subtype "json/x".
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}
}  // namespace

bool is_json_content_type(std::string_view content_type) {
    // Covers the whole value, parameters included, so a bad byte after the ';' refuses a type that
    // would otherwise match.
    for (unsigned char c : content_type) {
        if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
    }
    // Parameters after ';' are not looked at; the essence must be exactly type "/" subtype.
    const std::string essence =
        util::text::to_lower_ascii(util::text::trim_ascii(content_type.substr(0, content_type.find(';'))));
    const auto slash = essence.find('/');
    if (slash == std::string::npos) return false;
    const std::string_view type = std::string_view(essence).substr(0, slash);
    const std::string_view subtype = std::string_view(essence).substr(slash + 1);
    if (!is_token(type) || !is_token(subtype)) return false;
    if (type != "application") return false;
    if (subtype == "json") return true;
    // A structured-syntax suffix: "problem+json".
    const auto plus = subtype.find('+');
    // For "Application/Problem+JSON; charset=utf-8" the subtype is "problem+json", `plus` is 7 and
    // the rest is "json", so it passes. "+json" fails because nothing stands before the plus, and
    // "a+b+json" fails because the first plus is the one that counts, leaving "b+json".
    return plus != std::string_view::npos && plus > 0 && subtype.substr(plus + 1) == "json";
}

Response missing_json_content_type() {
    return Response::text(415, "Expected request with `Content-Type: application/json`");
}
Response body_too_large_rejection() { return Response::text(413, "Failed to buffer the request body: length limit exceeded"); }
Response body_read_rejection(std::string_view detail) {
    return Response::text(400, fmt::format("Failed to buffer the request body: {}", detail));
}
Response missing_extension_rejection(std::string_view type_name) {
    return Response::text(500, fmt::format("Missing request extension: Extension of type `{}` was not found.", type_name));
}
Response invalid_url_rejection(std::string_view detail) { return Response::text(400, fmt::format("Invalid URL: {}", detail)); }
Response missing_path_params_rejection() { return Response::text(500, "No paths parameters found for matched route"); }

namespace {

// A NUL character reaches a text only as %00 in the target or \u0000 in a JSON string, and SQLite's
// text functions and full-text queries stop or fail at it: every framed route refuses it with 400
// VALIDATION_ERROR "<where> contains a disallowed character U+0000" (the words of the agent-text
// checks) before anything runs. (The agents'
// hook intake is not framed: it keeps what an agent sent, bound by length.)
Response nul_refusal(std::string_view where) {
    return error_into_response(
        ApiError::bad_request(fmt::format("{} contains a disallowed character U+0000", util::text::to_utf8_lossy(where))));
}

// The search of the raw text spares ordinary queries the decoding; the decoded pairs then decide.
// The refusal names the key even when the value holds the NUL: "a=x%00" is answered with "a
// contains a disallowed character U+0000".
std::optional<Response> nul_in_query(std::string_view raw) {
    if (raw.find("%00") == std::string_view::npos) return std::nullopt;
    for (const auto& [key, value] : decode_query_pairs(raw)) {
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return nul_refusal(key);
    }
    return std::nullopt;
}

// The path ("certificate.answer", "files[2].path") of the first text or member name holding NUL.
std::optional<std::string> nul_text_path(const nlohmann::json& value, const std::string& path) {
    // Walks depth first and stops at the first hit. Object members come in the sorted order of
    // `nlohmann::json`, not in the order sent, so with several hits the one named may not be the
    // first in the body. The path is empty only at the root, where a bare string is reported as
    // "the body".
    if (value.is_string()) {
        if (value.get_ref<const std::string&>().find('\0') != std::string::npos) return path.empty() ? "the body" : path;
        return std::nullopt;
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto found = nul_text_path(value[i], util::json::element_path(path, i))) return found;
        }
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            const std::string here = util::json::member_path(path, key);
            if (key.find('\0') != std::string::npos) return here;
            if (auto found = nul_text_path(member, here)) return found;
        }
    }
    return std::nullopt;
}

std::optional<Response> nul_in_json_body(std::string_view body) {
    // The escape has a single spelling and a raw NUL byte is not valid inside a JSON string, so a
    // body without these six characters needs no parse here. A match proves nothing yet: an
    // escaped backslash followed by "u0000" matches too but decodes to plain text, which is why
    // the parsed tree decides.
    if (body.find("\\u0000") == std::string_view::npos) return std::nullopt;
    // A body that does not parse is refused by its reader, in its own words.
    auto value = util::json::parse(body);
    if (!value) return std::nullopt;
    auto path = nul_text_path(*value, std::string());
    if (!path) return std::nullopt;
    return nul_refusal(*path);
}

// Steps after the body is in: extraction, then the body inside its span.
Response run_operation(const Operation& operation, const FrameOptions& options, const ResponseOperation& body, Request& request) {
    if (options.extract) {
        if (auto rejection = options.extract(request)) return std::move(*rejection);
    }
    if (options.body != BodyUse::None) {
        if (const auto* check = request.extensions.get<BodyCheck>(); check && check->run) {
            if (auto refusal = check->run(request)) return std::move(*refusal);
        }
    }
    // The lambda bounds the span's life: the span closes when it returns, before an error is
    // turned into a response below.
    ApiResult<Response> result = [&] {
        logging::Span span(operation.name);
        for (const auto& name : options.span_params) {
            // Dereferenced without a test because `frame` has already refused any request that
            // lacks one of these parameters.
            const std::string value(*request.param(name));
            span.record({name, truncate_for_log(options.quote_span_params ? query_debug(value) : value)});
        }
        request.operation = &operation;
        request.span = &span;
        auto outcome = body(request);
        // The span is local to the lambda, so the pointer is cleared before the span goes.
        // `request.operation` points into the shared `Frame` and stays set.
        request.span = nullptr;
        return outcome;
    }();
    if (!result) return error_into_response(std::move(result.error()));
    return std::move(*result);
}

struct Frame {
    Operation operation;
    ResponseOperation body;
    FrameOptions options;
};

Endpoint frame(Operation operation, ResponseOperation body, FrameOptions options) {
    // The endpoint and each waiting body continuation hold a reference to the same `Frame`, so it
    // lasts until the last of them is gone. It is constant because requests may use it at the same
    // time.
    auto shared = std::make_shared<const Frame>(Frame{operation, std::move(body), std::move(options)});
    return [shared](Request& request) -> Outcome {
        const Frame& f = *shared;
        if (request.undecodable_param) {
            return invalid_url_rejection(fmt::format("Invalid UTF-8 in `{}`", *request.undecodable_param));
        }
        if (request.nul_param) return nul_refusal(*request.nul_param);
        if (auto refused = nul_in_query(request.http.query)) return std::move(*refused);
        // A name listed in `span_params` that the matched route does not supply is a mismatch in
        // the route's setup, not the caller's mistake, hence a 500. `run_operation` relies on this
        // test.
        for (const auto& name : f.options.span_params) {
            if (!request.param(name)) return missing_path_params_rejection();
        }
        // Inputs from the head come before the body, so their refusals never wait for body bytes.
        if (f.options.extract_head) {
            if (auto rejection = f.options.extract_head(request)) return std::move(*rejection);
        }
        if (f.options.body == BodyUse::None) return run_operation(f.operation, f.options, f.body, request);
        // Only `Json` looks at the media type, and a missing header is refused like a wrong one.
        // `Raw` goes straight on to the read.
        if (f.options.body == BodyUse::Json) {
            const std::string* content_type = request.header("content-type");
            if (!content_type || !is_json_content_type(*content_type)) return missing_json_content_type();
        }
        // Captures `shared` rather than `f` or `request`: this runs after the endpoint has
        // returned, so it keeps the frame alive itself and takes the request anew as `r`.
        return BodyNeeded{[shared](Request& r, net::BodyRead read) -> Response {
            switch (read.status) {
                case net::BodyRead::Status::TooLarge: return body_too_large_rejection();
                case net::BodyRead::Status::Failed: return body_read_rejection(read.error);
                case net::BodyRead::Status::Complete: break;
            }
            if (shared->options.body == BodyUse::Json) {
                // Comes before extraction, so a NUL is refused ahead of anything the typed
                // decoding would object to. A `Raw` body is not searched.
                if (auto refused = nul_in_json_body(read.body)) return std::move(*refused);
            }
            // From here on the body is found in the request; the extraction, the `BodyCheck` and
            // the operation all run after this move.
            r.http.body = std::move(read.body);
            return run_operation(shared->operation, shared->options, shared->body, r);
        }};
    };
}

}  // namespace

std::function<std::optional<Response>(Request&)> chain_extract(std::function<std::optional<Response>(Request&)> first,
                                                               std::function<std::optional<Response>(Request&)> second) {
    // With one side empty the other is returned unwrapped. With both empty the result is an empty
    // function, which the frame takes as no extraction at all.
    if (!first) return second;
    if (!second) return first;
    return [first = std::move(first), second = std::move(second)](Request& request) -> std::optional<Response> {
        if (auto rejection = first(request)) return rejection;
        return second(request);
    };
}

Endpoint handle_response(Operation operation, ResponseOperation body, FrameOptions options) {
    return frame(operation, std::move(body), std::move(options));
}

Endpoint handle_json(Operation operation, JsonOperation body, FrameOptions options) {
    // Adapts a JSON operation to the common form: success becomes a 200, and an error passes
    // through unchanged for `run_operation` to answer.
    return frame(operation, [body = std::move(body)](Request& request) -> ApiResult<Response> {
        auto value = body(request);
        if (!value) return api_fail(std::move(value.error()));
        return Response::json(200, std::move(value->text));
    }, std::move(options));
}

}  // namespace kestrune::api
