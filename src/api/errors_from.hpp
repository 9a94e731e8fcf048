// The conversion of the program's `AppError` into the local API's `ApiError`, at the API's edge.
#pragma once

#include <string_view>

#include "api/api_error.hpp"
#include "core/app_error.hpp"

namespace kestrune::api {

// The error's kind decides: NotFound, Invalid (BadRequest), Conflict, Forbidden, Unavailable
// (ServiceUnavailable) and Internal keep their text; Serialization -> BadRequest with the reader's
// text; Auth -> Unauthorized with its text. Only Other, an error without a kind, is classified by
// its text: a leading "maintainer-only:" (ProjectMaintainerOnly with the trimmed
// rest) or "read-only:" (ProjectReadOnly), else the first of "not found" (NotFound), "invalid"
// (BadRequest), "stale" (Conflict), "malformed" (BadRequest) it contains, else Internal; every
// other variant -> Internal with the AppError's display text. Matching is case-sensitive.
// A database held past its busy timeout by another connection is ServiceUnavailable with these
// words, whatever the error's kind; a write a foreign key refused is NotFound with
// `kReferencedRowMissing`.
inline constexpr std::string_view kBusyTryAgain = "busy, try again";
// The 404 of a write refused by a foreign key: the row it refers to is not there.
inline constexpr std::string_view kReferencedRowMissing = "a row this change refers to is not there";
ApiError api_error_from_app_error(const AppError& error);

// Adapts a service result for a handler.
template <typename T>
ApiResult<T> into_api(Result<T>&& result) {
    if (result) {
        if constexpr (std::is_void_v<T>) return {};
        else return std::move(*result);
    }
    return api_fail(api_error_from_app_error(result.error()));
}

}  // namespace kestrune::api
