#include "api/body_reader.hpp"

namespace kestrune::api {

namespace {
constexpr std::string_view kSyntaxPrefix = "Failed to parse the request body as JSON: ";
constexpr std::string_view kShapePrefix = "Failed to deserialize the JSON body into the target type: ";
}  // namespace

int BodyRejection::status() const {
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
        return BodyRejection{BodyRejection::Kind::MalformedJson, std::string(kSyntaxPrefix) + failure.message};
    }
    return BodyRejection{BodyRejection::Kind::WrongShape, std::string(kShapePrefix) + failure.message};
}

}  // namespace kestrune::api
