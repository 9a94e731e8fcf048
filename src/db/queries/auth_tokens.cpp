/*
 * Stores, finds and deletes encrypted token rows by their type. A replacement clears the type and
 * then inserts one row, while the reader picks the newest, so it gives a single answer even if
 * several rows exist. The token bytes pass through as they are, and no function here takes a lock
 * or opens a transaction.
 */
#include "db/queries/auth_tokens.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kDeleteOfType = "DELETE FROM auth_token WHERE token_type = ?1";
constexpr std::string_view kDeleteAll = "DELETE FROM auth_token";
// Selects a constant, so the check for existence does not fetch the ciphertext, and stops at the
// first match.
constexpr std::string_view kAnyOfType = "SELECT 1 FROM auth_token WHERE token_type = ?1 LIMIT 1";
// `id` and `created_at` come from the table's defaults.
constexpr std::string_view kInsert =
    "INSERT INTO auth_token (token_type, encrypted_token, nonce, expires_at, issuer) VALUES (?1, ?2, ?3, ?4, ?5)";
// rowid breaks ties between rows written within one millisecond.
constexpr std::string_view kNewestOfType =
    "SELECT encrypted_token, nonce, expires_at, issuer FROM auth_token WHERE token_type = ?1 "
    "ORDER BY created_at DESC, rowid DESC LIMIT 1";
}  // namespace

Result<void> replace_auth_token(Connection& connection, std::string_view token_type, const AuthTokenRow& row) {
    // The delete has to come first: it goes by type alone, so after the insert it would remove the
    // new row as well. If it fails, nothing is inserted.
    if (auto deleted = connection.execute(kDeleteOfType, token_type); !deleted) return fail(deleted.error());
    auto inserted = connection.execute(kInsert, token_type, Blob{row.encrypted_token}, Blob{row.nonce}, row.expires_at,
                                       row.issuer);
    if (!inserted) return fail(inserted.error());
    return {};
}

Result<std::int64_t> delete_auth_tokens(Connection& connection, std::string_view token_type) {
    return connection.execute(kDeleteOfType, token_type);
}

Result<std::int64_t> delete_all_auth_tokens(Connection& connection) { return connection.execute(kDeleteAll); }

Result<bool> has_auth_token(Connection& connection, std::string_view token_type) {
    auto statement = connection.prepare(kAnyOfType);
    if (!statement) return fail(statement.error());
    statement->bind_all(token_type);
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    return *has_row;
}

Result<std::optional<AuthTokenRow>> newest_auth_token(Connection& connection, std::string_view token_type) {
    auto statement = connection.prepare(kNewestOfType);
    if (!statement) return fail(statement.error());
    statement->bind_all(token_type);
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    // No stored token is a success with an empty optional, which callers can tell from a failed
    // query.
    if (!*has_row) return std::optional<AuthTokenRow>{};
    AuthTokenRow row;
    // Column numbers start at 0 and follow the SELECT list of kNewestOfType; a change of order
    // there must be made here too.
    row.encrypted_token = statement->column_blob(0);
    row.nonce = statement->column_blob(1);
    // NULL stays an empty optional, so an absent expiry or issuer is not confused with an empty
    // text.
    if (!statement->column_is_null(2)) row.expires_at = statement->column_text(2);
    if (!statement->column_is_null(3)) row.issuer = statement->column_text(3);
    return std::optional<AuthTokenRow>{std::move(row)};
}

}  // namespace kestrune::db::queries
