/*
 * Turns an error from a failed write into the API's answer, with both public functions passing
 * through one helper and differing in the verb alone. A null database part means the error did not
 * come from the database.
 */
#include "api/restore_conflict.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"

namespace kestrune::api {

namespace {
constexpr int kSqliteConstraint = 19;  // primary result code; the extended codes share its low byte

ApiError restore_error(std::string_view entity_type, std::string_view entity_id, std::string_view done,
                       const AppError& error) {
    // Masking keeps the low byte, so the extended foreign-key code 787 (3 * 256 + 19) counts as
    // 19.
    if (const auto* db_error = error.database(); db_error && (db_error->code & 0xff) == kSqliteConstraint) {
        return ApiError::conflict_row_unavailable(
            fmt::format("{} {} cannot be {} \u2014 a row it depends on is gone", entity_type, entity_id, done));
    }
    return api_error_from_app_error(error);
}

}  // namespace

ApiError restore_conflict_error(std::string_view entity_type, std::string_view entity_id, const AppError& error) {
    return restore_error(entity_type, entity_id, "recreated", error);
}

ApiError restore_field_conflict_error(std::string_view entity_type, std::string_view entity_id, const AppError& error) {
    return restore_error(entity_type, entity_id, "restored", error);
}

}  // namespace kestrune::api
