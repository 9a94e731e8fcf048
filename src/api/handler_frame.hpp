// The handler frame: how every operation of the local API runs.
//
// For each request the frame, in order: checks the path parameters; runs the head extraction
// (query record, extensions); for a JSON body, checks the
// media type (415) and has the body read under the route's limit (413; 400 when reading fails);
// runs the optional input extraction (its rejection is answered as is) and a layer's `BodyCheck`;
// then opens the
// operation's span (named by `Operation::name`, fields from the named path parameters), runs the
// body inside it, closes it, and writes the answer: 200 "application/json" with the value, or
// `error_into_response` of the `ApiError`. A failed step answers the framework's plain-text
// rejection; the body does not run and no span opens.
// The body runs on the worker that serves the request; `request.operation` and `request.span`
// are set while it runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/api_error.hpp"
#include "api/request.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api {

// A success value, already written as compact JSON.
struct JsonBody {
    std::string text;
    static JsonBody from(const nlohmann::ordered_json& tree);
    static JsonBody from(util::json::Writer&& writer);
    // Pre-written JSON text (the caller guarantees it is valid).
    static JsonBody raw(std::string json_text) { return JsonBody{std::move(json_text)}; }
};

enum class BodyUse {
    None,  // the body is never read
    Json,  // media type must be JSON; the raw body is in request.http.body
    Raw,   // read as is
};

struct FrameOptions {
    std::vector<std::string> span_params{};  // path parameters recorded on the span, by name
    // The organisation routes record their path values in quoted form ("\"t1\""), as ids that
    // are not this installation's.
    bool quote_span_params = false;
    BodyUse body = BodyUse::None;
    // Decodes inputs of the request head (query record, extensions, headers) before the media
    // type is checked and any body byte is read; returns the framework's rejection or none.
    std::function<std::optional<Response>(Request&)> extract_head{};
    // Decodes further inputs (typed body) after the body is read; returns the framework's
    // rejection or none. Decoded values go into `request.extensions`.
    std::function<std::optional<Response>(Request&)> extract{};
};

// A check that a route layer leaves in `request.extensions` for the frame to run once the body is
// read and decoded (after `extract`), just before the operation: the ownership check of the
// projects a body names, which so comes after the body's own refusals. Its refusal is answered as
// is. Routes that read no body never run it.
struct BodyCheck {
    std::function<std::optional<Response>(Request&)> run;
};

using JsonOperation = std::function<ApiResult<JsonBody>(Request&)>;
using ResponseOperation = std::function<ApiResult<Response>(Request&)>;

// Runs `first`, then `second` unless `first` refused; either may be empty.
std::function<std::optional<Response>(Request&)> chain_extract(std::function<std::optional<Response>(Request&)> first,
                                                               std::function<std::optional<Response>(Request&)> second);

// An operation answering JSON.
Endpoint handle_json(Operation operation, JsonOperation body, FrameOptions options = {});
// An operation that builds its own success answer (e.g. a 204); the error path is the same.
Endpoint handle_response(Operation operation, ResponseOperation body, FrameOptions options = {});

// True for "application/json" and "application/<subtype>+json", parameters and ASCII case aside;
// false for a value holding a byte outside tab and 0x20-0x7E, or one that is no media type.
bool is_json_content_type(std::string_view content_type);

// The framework's plain-text rejections (no ApiErrorLog: the request log shows UNCLASSIFIED).
Response missing_json_content_type();                    // 415
Response body_too_large_rejection();                     // 413
Response body_read_rejection(std::string_view detail);    // 400 "Failed to buffer the request body: …"
Response missing_extension_rejection(std::string_view type_name);  // 500 "Missing request extension: …"
Response invalid_url_rejection(std::string_view detail);  // 400 "Invalid URL: …"
Response missing_path_params_rejection();                // 500

}  // namespace kestrune::api
