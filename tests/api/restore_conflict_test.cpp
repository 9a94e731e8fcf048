// The answer to a failed re-creation of a row, or a failed write-back of a field: constraint failures are a 409 naming the row,
// everything else converts as usual.
#include <gtest/gtest.h>

#include "api/restore_conflict.hpp"

namespace kestrune::api {
namespace {

TEST(RestoreConflictErrorTest, ConstraintFailuresNameTheRowAndOthersConvertAsUsual) {
    struct Case {
        AppError error;
        int status;
        std::string code;
        std::string message;
    };
    const std::string gone = "task t1 cannot be recreated \u2014 a row it depends on is gone";
    const Case cases[] = {
        {AppError(core::DbError{19, 787, "FOREIGN KEY constraint failed"}), 409, "CONFLICT_ROW_UNAVAILABLE", gone},
        {AppError(core::DbError{19, 2067, "UNIQUE constraint failed: task.id"}), 409, "CONFLICT_ROW_UNAVAILABLE", gone},
        {AppError(core::DbError{19, 275, "CHECK constraint failed: status"}), 409, "CONFLICT_ROW_UNAVAILABLE", gone},
        {AppError(core::DbError{5, 5, "database is locked"}), 503, "SERVICE_UNAVAILABLE", "busy, try again"},
        {AppError(core::DbError{1, 1, "no such table: task"}), 500, "INTERNAL_ERROR", "database error: no such table: task"},
        {AppError::not_found("phase not found: ph1"), 404, "NOT_FOUND", "phase not found: ph1"},
    };
    for (const Case& c : cases) {
        const ApiError answer = restore_conflict_error("task", "t1", c.error);
        EXPECT_EQ(answer.status(), c.status) << c.error;
        EXPECT_EQ(answer.wire_code(), c.code) << c.error;
        EXPECT_EQ(answer.message(), c.message) << c.error;
        // A field written back fails the same way, in its own words.
        const ApiError field = restore_field_conflict_error("task", "t1", c.error);
        EXPECT_EQ(field.status(), c.status) << c.error;
        EXPECT_EQ(field.message(), c.message == gone ? "task t1 cannot be restored \u2014 a row it depends on is gone"
                                                     : c.message)
            << c.error;
    }
}

}  // namespace
}  // namespace kestrune::api
