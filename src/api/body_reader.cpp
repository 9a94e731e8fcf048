/*
 * Maps refused bodies to HTTP answers and reads free-form JSON bodies. A parser failure becomes a
 * BodyRejection, which the extractor installed by with_json_value_body turns into the response; a
 * value that parses is put in the request's extensions, where json_value_body finds it.
 */
#include "api/body_reader.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::api {

namespace {
constexpr std::string_view kSyntaxPrefix = "Failed to parse the request body as JSON: ";
constexpr std::string_view kShapePrefix = "Failed to deserialize the JSON body into the target type: ";
}  // namespace

int BodyRejection::status() const {
    // The synonym enumerators share these values, so they need no cases of their own.
    switch (kind) {
        case Kind::WrongContentType: return 415;
        case Kind::BodyTooLarge: return 413;
        case Kind::BodyUnreadable: return 400;
        case Kind::MalformedJson: return 400;
        case Kind::WrongShape: return 422;
    }
    return 400;
}

Response BodyRejection::into_response() const { return Response::text(status(), text); }

BodyRejection body_rejection(const util::json::ReadFailure& failure) {
    if (failure.kind == util::json::ReadFailure::Kind::Syntax) {
        // The full message goes into the text, the bare reason is kept apart for shape_refusal to
        // quote.
        return BodyRejection{BodyRejection::Kind::MalformedJson, std::string(kSyntaxPrefix) + failure.message,
                             failure.reason};
    }
    return BodyRejection{BodyRejection::Kind::WrongShape, std::string(kShapePrefix) + failure.message, failure.reason};
}

std::expected<nlohmann::json, BodyRejection> read_json_value_body(std::string_view body) {
    util::json::Parser parser(body);
    // A key given twice is refused at every level, as in a typed body: which of the two a reader
    // further on would take is not for this side to guess.
    auto value = parser.read_sorted();
    // The path is empty because a free-form value has no record field to name.
    if (!value) return std::unexpected(body_rejection(util::json::syntax_failure(std::string(), value.error())));
    // A complete value may still be followed by more text, as in `{} 1`; finish() catches that.
    if (auto end = parser.finish(); !end) {
        return std::unexpected(body_rejection(util::json::syntax_failure(std::string(), end.error())));
    }
    return std::move(*value);
}

FrameOptions with_json_value_body(FrameOptions options) {
    options.body = BodyUse::Json;
    // The extraction already in the options is chained ahead of this one. Returning a response
    // refuses the request, nullopt lets it go on.
    options.extract = chain_extract(std::move(options.extract), [](Request& request) -> std::optional<Response> {
        auto value = read_json_value_body(request.http.body);
        if (!value) return value.error().into_response();
        request.extensions.insert(std::move(*value));
        return std::nullopt;
    });
    return options;
}

// The result is dereferenced unchecked, and the reference points into the request's extensions.
const nlohmann::json& json_value_body(const Request& request) { return *request.extensions.get<nlohmann::json>(); }

}  // namespace kestrune::api

namespace kestrune::api {

Response shape_refusal(const BodyRejection& rejection, std::string_view prefix) {
    // Other kinds keep their own status; a wrong shape changes from 422 to a 400 with the JSON
    // error body.
    if (rejection.kind != BodyRejection::Kind::WrongShape) return rejection.into_response();
    return error_into_response(ApiError::bad_request(std::string(prefix) + rejection.reason));
}

}  // namespace kestrune::api
