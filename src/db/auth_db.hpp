// Schema set-up of the sign-in token store "auth.db" and its foreign-token check.
//
// `open_auth_db` runs on a connection the start-up assembly has just opened (the assembly does the
// version-1 backup and the open itself). Its steps are separate statements without a transaction:
// read user_version, WAL, create `auth_token`, add the `issuer` column when missing, back-fill the
// configured issuer into rows of a file older than version 2, write user_version = 2 (on every
// open, so a file marked higher is set back), then wipe every token when a stored issuer belongs to
// another sign-in instance. A failure of the schema steps is returned; steps already done stay
// done. A failure of the final check is logged and reported as "nothing cleared".
// Every function expects the caller to hold the token store's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {

class Connection;

inline constexpr std::int64_t kAuthDbSchemaVersion = 2;

// True when the foreign-token check deleted the stored tokens.
Result<bool> open_auth_db(Connection& conn, const std::optional<std::string>& issuer);

// Without a configured issuer: false, nothing read. Otherwise deletes every row (all types) at the
// first stored issuer that does not match, logs it and answers true.
Result<bool> clear_foreign_tokens(Connection& conn, const std::optional<std::string>& issuer);

// A NULL stored issuer matches anything; otherwise both texts minus all trailing '/' must be equal
// byte for byte (letter case counts).
bool issuer_matches(const std::optional<std::string>& stored, std::string_view configured);

// Gives rows without an issuer the configured one; nothing when none is configured.
Result<void> backfill_issuer(Connection& conn, const std::optional<std::string>& issuer);

}  // namespace kestrune::db
