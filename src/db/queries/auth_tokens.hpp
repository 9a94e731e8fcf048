// The rows of `auth_token` in "auth.db": replace the row of a token type, delete it, read it back.
//
// Rows carry ciphertext only; sealing and opening belong to the auth service. Constant SQL with
// bound values; the caller holds the auth database's lock and, for a replacement that must be
// all-or-nothing, a savepoint around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct AuthTokenRow {
    std::vector<std::uint8_t> encrypted_token;  // ciphertext followed by the tag
    std::vector<std::uint8_t> nonce;
    std::optional<std::string> expires_at;
    std::optional<std::string> issuer;
};

// Deletes every row of `token_type`, then inserts `row` under a fresh random id. Two statements:
// wrap them in a savepoint when a failure between them must not lose the old row.
Result<void> replace_auth_token(Connection& connection, std::string_view token_type, const AuthTokenRow& row);

// Deletes every row of `token_type`; the number deleted.
Result<std::int64_t> delete_auth_tokens(Connection& connection, std::string_view token_type);

// Deletes every row of every type (sign-out, a session that ended); the number deleted.
Result<std::int64_t> delete_all_auth_tokens(Connection& connection);

// Whether a row of `token_type` exists.
Result<bool> has_auth_token(Connection& connection, std::string_view token_type);

// The newest row of `token_type`, or none.
Result<std::optional<AuthTokenRow>> newest_auth_token(Connection& connection, std::string_view token_type);

}  // namespace kestrune::db::queries
