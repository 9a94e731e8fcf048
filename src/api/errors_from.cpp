#include "api/errors_from.hpp"

#include "db/busy_error.hpp"
#include "db/constraint_failure.hpp"
#include "util/text.hpp"

namespace kestrune::api {

namespace {
constexpr std::string_view kMaintainerOnlyPrefix = "maintainer-only:";
constexpr std::string_view kReadOnlyPrefix = "read-only:";

ApiError classify_other(std::string text) {
    const std::string_view t = text;
    if (t.starts_with(kMaintainerOnlyPrefix)) {
        return ApiError::project_maintainer_only(std::string(util::text::trim_unicode(t.substr(kMaintainerOnlyPrefix.size()))));
    }
    if (t.starts_with(kReadOnlyPrefix)) return ApiError::project_read_only();
    if (t.find("not found") != std::string_view::npos) return ApiError::not_found(std::move(text));
    if (t.find("invalid") != std::string_view::npos) return ApiError::bad_request(std::move(text));
    if (t.find("stale") != std::string_view::npos) return ApiError::conflict(std::move(text));
    if (t.find("malformed") != std::string_view::npos) return ApiError::bad_request(std::move(text));
    return ApiError::internal(std::move(text));
}
}  // namespace

ApiError api_error_from_app_error(const AppError& error) {
    // Another connection held the database past the busy timeout: the caller may try again.
    if (db::is_busy_error(error)) return ApiError::service_unavailable(std::string(kBusyTryAgain));
    // A row the write names is not there: never made, or deleted after the route read it (the sync
    // engine writes on a connection of its own, so a room operation may delete it meanwhile).
    if (db::constraint_failure(error) == db::ConstraintFailure::ForeignKey) {
        return ApiError::not_found(std::string(kReferencedRowMissing));
    }
    switch (error.kind()) {
        // The reader's text already carries "at line L column C" when the error has a position.
        case AppError::Kind::Serialization: return ApiError::bad_request(error.payload_text());
        case AppError::Kind::Auth: return ApiError::unauthorized(error.payload_text());
        case AppError::Kind::NotFound: return ApiError::not_found(error.payload_text());
        case AppError::Kind::Invalid: return ApiError::bad_request(error.payload_text());
        case AppError::Kind::Conflict: return ApiError::conflict(error.payload_text());
        case AppError::Kind::Forbidden: return ApiError::forbidden(error.payload_text());
        case AppError::Kind::Unavailable: return ApiError::service_unavailable(error.payload_text());
        case AppError::Kind::Internal: return ApiError::internal(error.payload_text());
        // Only an error without a kind is classified by its words.
        case AppError::Kind::Other: return classify_other(error.payload_text());
        default: return ApiError::internal(error.to_string());
    }
}

}  // namespace kestrune::api
