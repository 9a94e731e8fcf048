// The one reader of JSON request bodies: a typed record from the buffered body, or its refusal.
//
// A record type R names itself and reads itself from the strict pull parser:
//     static constexpr std::string_view kRecordName = "IngestRequest";
//     static util::json::RecordRead<R> read_json(util::json::Parser&, const std::string& path);
// `with_json_body<R>` plugs the reader into the handler frame: the frame refuses a non-JSON media
// type before reading any body byte (415), buffers under the route's limit (413; 400 when the
// stream breaks), and the reader then fills R or refuses with plain text: 400 "Failed to parse
// the request body as JSON: <detail>" for syntax (nesting limit, trailing bytes included) and
// 422 "Failed to deserialize the JSON body into the target type: <detail>" for a wrong shape.
// The detail is "<path>: " (when not empty), the message, " at line L column C".
// Nothing here takes a lock or logs; a refused body never reaches the operation.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>

#include "api/handler_frame.hpp"
#include "util/json/record.hpp"

namespace kestrune::api {

struct BodyRejection {
    enum class Kind {
        WrongContentType,
        BodyTooLarge,
        BodyUnreadable,
        MalformedJson,
        WrongShape,
        // Synonyms naming the kinds by what the client is told.
        UnsupportedMediaType = WrongContentType,
        RecordMismatch = WrongShape,
    };
    Kind kind;
    std::string text;    // the whole plain-text body of the answer
    std::string reason;  // the reader's words alone, without path and position (empty for transport refusals)

    int status() const;
    Response into_response() const;  // status, "text/plain; charset=utf-8", the text
};

using BodyRefusal = BodyRejection;

// The rejection of a failed record read: MalformedJson for syntax, WrongShape for shape.
BodyRejection body_rejection(const util::json::ReadFailure& failure);

template <typename R>
concept JsonRecord = requires(util::json::Parser& parser, const std::string& path) {
    { R::kRecordName } -> std::convertible_to<std::string_view>;
    { R::read_json(parser, path) } -> std::same_as<util::json::RecordRead<R>>;
};

// Reads a whole body holding one R: the top-level value must be R's object or array form and
// only white space may follow it.
template <JsonRecord R>
std::expected<R, BodyRejection> read_json_body(std::string_view body) {
    util::json::Parser parser(body);
    auto record = R::read_json(parser, std::string());
    if (!record) return std::unexpected(body_rejection(record.error()));
    if (auto end = parser.finish(); !end) {
        return std::unexpected(body_rejection(util::json::syntax_failure(std::string(), end.error())));
    }
    return std::move(*record);
}

// Reads a whole body holding one free-form JSON value: any value, objects ordered by key; only
// white space may follow it. Only malformed JSON (the nesting limit and a key given twice in one
// object included) is refused.
std::expected<nlohmann::json, BodyRejection> read_json_value_body(std::string_view body);

// Frame options that read the body as one free-form value (after any extraction already in
// `options`); the operation reads it with `json_value_body(request)`.
FrameOptions with_json_value_body(FrameOptions options = {});
// The value read by `with_json_value_body`; only valid inside an operation framed with it.
const nlohmann::json& json_value_body(const Request& request);

// Frame options that read the body as R into `request.extensions` (after any extraction already
// in `options`); the operation reads it with `json_body<R>(request)`.
template <JsonRecord R>
FrameOptions with_json_body(FrameOptions options = {}) {
    options.body = BodyUse::Json;
    options.extract = chain_extract(std::move(options.extract), [](Request& request) -> std::optional<Response> {
        auto record = read_json_body<R>(request.http.body);
        if (!record) return record.error().into_response();
        request.extensions.insert(std::move(*record));
        return std::nullopt;
    });
    return options;
}

// The answer to a refused body for routes that answer a wrong shape themselves: malformed JSON
// keeps the framework's plain answer, every fault of shape is 400 VALIDATION_ERROR `prefix`
// followed by the reader's own words (without path and position).
Response shape_refusal(const BodyRejection& rejection, std::string_view prefix);

// `with_json_body<R>` with the refusals of `shape_refusal`.
template <JsonRecord R>
FrameOptions with_json_body_refusing_shape(std::string_view prefix, FrameOptions options = {}) {
    options.body = BodyUse::Json;
    options.extract = chain_extract(std::move(options.extract),
                                    [prefix = std::string(prefix)](Request& request) -> std::optional<Response> {
                                        auto record = read_json_body<R>(request.http.body);
                                        if (!record) return shape_refusal(record.error(), prefix);
                                        request.extensions.insert(std::move(*record));
                                        return std::nullopt;
                                    });
    return options;
}
// The record read by `with_json_body<R>`; only valid inside an operation framed with it.
template <JsonRecord R>
const R& json_body(const Request& request) {
    return *request.extensions.get<R>();
}

}  // namespace kestrune::api
