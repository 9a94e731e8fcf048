/*
 * Checks how api_error_from_app_error turns an application error into an ApiError, both its kind
 * and its text. The first test feeds it untyped texts, where the wording picks the kind. The
 * second feeds it other variants, among them JSON and database errors, and the last shows that a
 * typed error keeps its kind whatever its words say. The tests share no state.
 */
#include "api/errors_from.hpp"

#include <gtest/gtest.h>

namespace kestrune::api {
namespace {

struct ConversionCase {
    const char* text;
    ApiError::Kind kind;
    // Null leaves the text unchecked, so that row tests the kind alone.
    const char* message;
};

TEST(ErrorsFromTest, OtherTextsAreClassifiedByPrefixThenMarkerWord) {
    // Prefixes count only at the very start and in this letter case; the rest is trimmed, so
    // "maintainer-only:  tasks " gives "tasks". Among marker words, "invalid" beats "stale" in
    // either order, and "stale" beats "malformed": "stale and malformed" is a Conflict, though
    // "malformed row" alone is a BadRequest.
    const ConversionCase cases[] = {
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
    // Two constraint failures with the same first number take different paths: this one stays
    // internal and gains a "database error: " prefix, while the foreign key one becomes not_found
    // with a fixed text in place of the database's own.
    EXPECT_EQ(api_error_from_app_error(core::DbError{19, 2067, "UNIQUE constraint failed: t.id"}),
              ApiError::internal("database error: UNIQUE constraint failed: t.id"));
    EXPECT_EQ(api_error_from_app_error(core::DbError{19, 787, "FOREIGN KEY constraint failed"}),
              ApiError::not_found(std::string(kReferencedRowMissing)));
    EXPECT_EQ(api_error_from_app_error(AppError::content_blocked("secret")), ApiError::internal("Content rejected: secret"));
}

// The kind set where an error arises decides the answer; the words never do, so a user-supplied
// name that happens to contain "not found" or "invalid" cannot change the status.
TEST(ErrorsFromTest, KindNotTextDecidesTheStatus) {
    // Holds all four marker words of the first test, so a typed error that was classified by its
    // text would come out with the wrong kind in several rows.
    const std::string name = "the invalid, stale, not found and malformed project";
    const struct {
        AppError error;
        ApiError expected;
    } cases[] = {
        {AppError::not_found("no such project: " + name), ApiError::not_found("no such project: " + name)},
        {AppError::invalid("name too long: " + name), ApiError::bad_request("name too long: " + name)},
        {AppError::conflict("already exists: " + name), ApiError::conflict("already exists: " + name)},
        {AppError::forbidden("not yours: " + name), ApiError::forbidden("not yours: " + name)},
        {AppError::unavailable("gateway down for " + name), ApiError::service_unavailable("gateway down for " + name)},
        {AppError::internal("could not store " + name), ApiError::internal("could not store " + name)},
        {AppError::internal("maintainer-only: tasks"), ApiError::internal("maintainer-only: tasks")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api_error_from_app_error(c.error), c.expected) << c.error.debug_string();
        // A kind adds no prefix to the display text.
        EXPECT_EQ(c.error.to_string(), c.error.payload_text());
    }
}

}  // namespace
}  // namespace kestrune::api
