#include "api/errors_from.hpp"

#include <gtest/gtest.h>

namespace kestrune::api {
namespace {

struct Case {
    const char* text;
    ApiError::Kind kind;
    const char* message;
};

TEST(ErrorsFromTest, OtherTextsAreClassifiedByPrefixThenMarkerWord) {
    const Case cases[] = {
        {"maintainer-only:  tasks ", ApiError::Kind::ProjectMaintainerOnly, "tasks"},
        {"maintainer-only:", ApiError::Kind::ProjectMaintainerOnly, ""},
        {"Maintainer-only: tasks", ApiError::Kind::Internal, "Maintainer-only: tasks"},
        {"read-only:", ApiError::Kind::ProjectReadOnly, nullptr},
        {" read-only: x", ApiError::Kind::Internal, " read-only: x"},
        {"task not found", ApiError::Kind::NotFound, "task not found"},
        {"task Not found", ApiError::Kind::Internal, "task Not found"},
        {"invalid and stale", ApiError::Kind::BadRequest, "invalid and stale"},
        {"stale but invalid", ApiError::Kind::BadRequest, "stale but invalid"},
        {"stale and malformed", ApiError::Kind::Conflict, "stale and malformed"},
        {"malformed row", ApiError::Kind::BadRequest, "malformed row"},
        {"boom", ApiError::Kind::Internal, "boom"},
    };
    for (const auto& c : cases) {
        ApiError e = api_error_from_app_error(AppError::other(c.text));
        EXPECT_EQ(e.kind(), c.kind) << c.text;
        if (c.message) {
            EXPECT_EQ(e.text(), c.message) << c.text;
        }
    }
}

TEST(ErrorsFromTest, OtherVariantsKeepTheirMeaning) {
    EXPECT_EQ(api_error_from_app_error(AppError::auth("SessionExpired")), ApiError::unauthorized("SessionExpired"));
    EXPECT_EQ(api_error_from_app_error(core::JsonError{"expected value at line 1 column 1"}),
              ApiError::bad_request("expected value at line 1 column 1"));
    EXPECT_EQ(api_error_from_app_error(core::DbError{19, 2067, "UNIQUE constraint failed: t.id"}),
              ApiError::internal("database error: UNIQUE constraint failed: t.id"));
    EXPECT_EQ(api_error_from_app_error(AppError::content_blocked("secret")), ApiError::internal("Content rejected: secret"));
}

}  // namespace
}  // namespace kestrune::api
