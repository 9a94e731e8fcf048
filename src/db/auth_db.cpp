/*
 * Brings the token table to its current form with steps that can run on every open, then clears
 * the tokens if one was stored under another issuer. open_auth_db drives the steps in a fixed
 * order: the version is read before anything changes, since it decides on the back-fill and is
 * overwritten afterwards.
 */
#include "db/auth_db.hpp"

#include <limits>
#include <vector>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kIssuerTarget = "kestrune_lib::auth::issuer";
constexpr int kSqliteRange = 25;

// The issuer column is left out here: IF NOT EXISTS does not touch an older table, so
// ensure_issuer_column adds it to new and old tables alike.
constexpr std::string_view kCreateAuthToken = R"(CREATE TABLE IF NOT EXISTS auth_token (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(8)))),
    token_type TEXT NOT NULL CHECK (token_type IN ('access', 'refresh', 'session')),
    encrypted_token BLOB NOT NULL,
    nonce BLOB NOT NULL,
    expires_at TEXT,
    created_at TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);)";

Result<std::uint32_t> read_schema_version(Connection& conn) {
    auto version = conn.user_version();
    if (!version) return fail(version.error());
    // A negative value is refused because the cast would turn -1 into 4294967295, which counts as
    // newer than 2 and would skip the back-fill.
    if (*version < 0 || *version > std::numeric_limits<std::uint32_t>::max()) {
        return fail(DbError{kSqliteRange, kSqliteRange, fmt::format("user_version {} out of range for u32", *version)});
    }
    return static_cast<std::uint32_t>(*version);
}

// Looks before altering, as SQLite refuses to add a column that exists. Rows already in the table
// get a NULL issuer, which is what backfill_issuer looks for.
Result<void> ensure_issuer_column(Connection& conn) {
    auto count = conn.query_value("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2", "auth_token", "issuer");
    if (!count) return fail(count.error());
    const auto* n = *count ? std::get_if<std::int64_t>(&**count) : nullptr;
    if (n != nullptr && *n > 0) return {};
    return conn.execute_batch("ALTER TABLE auth_token ADD COLUMN issuer TEXT;");
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

bool issuer_matches(const std::optional<std::string>& stored, std::string_view configured) {
    if (!stored) return true;
    return without_trailing_slashes(*stored) == without_trailing_slashes(configured);
}

Result<void> backfill_issuer(Connection& conn, const std::optional<std::string>& issuer) {
    if (!issuer) return {};
    auto updated = conn.execute("UPDATE auth_token SET issuer = ?1 WHERE issuer IS NULL", *issuer);
    if (!updated) return fail(updated.error());
    return {};
}

Result<bool> clear_foreign_tokens(Connection& conn, const std::optional<std::string>& issuer) {
    if (!issuer) return false;
    std::vector<std::optional<std::string>> stored;
    {
        // The statement ends with this block, so the DELETE below does not run under an open read
        // of the same table.
        auto stmt = conn.prepare("SELECT issuer FROM auth_token");
        if (!stmt) return fail(stmt.error());
        while (true) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            if (stmt->column_is_null(0)) {
                stored.emplace_back();
            } else {
                stored.emplace_back(stmt->column_text(0));
            }
        }
    }
    // With "x" configured and NULL, "x/" and "y" stored, the first two match and "y" empties the
    // whole table, matching rows included.
    for (const auto& one : stored) {
        if (issuer_matches(one, *issuer)) continue;
        auto deleted = conn.execute("DELETE FROM auth_token");
        if (!deleted) return fail(deleted.error());
        logging::info(kIssuerTarget, "stored session belongs to another Clerk instance; cleared");
        return true;
    }
    return false;
}

static_assert(kAuthDbSchemaVersion == 2, "the version statement below spells the schema version out");

Result<bool> open_auth_db(Connection& conn, const std::optional<std::string>& issuer) {
    auto version = read_schema_version(conn);
    if (!version) return fail(version.error());
    // Cannot share a transaction with the later steps: SQLite does not switch to WAL inside one.
    if (auto r = conn.execute_batch("PRAGMA journal_mode=WAL;"); !r) return fail(r.error());
    if (auto r = conn.execute_batch(kCreateAuthToken); !r) return fail(r.error());
    if (auto r = ensure_issuer_column(conn); !r) return fail(r.error());
    if (*version < kAuthDbSchemaVersion) {
        if (auto r = backfill_issuer(conn, issuer); !r) return fail(r.error());
    }
    // Comes after the back-fill, so that a failed one leaves the old number in place and is tried
    // again at the next open.
    if (auto r = conn.execute_batch("PRAGMA user_version = 2;"); !r) return fail(r.error());

    auto cleared = clear_foreign_tokens(conn, issuer);
    if (!cleared) {
        logging::warn(kIssuerTarget, "foreign-token check at startup failed",
                      {{"database", "auth.db"}, {"error", cleared.error().to_string()}});
        return false;
    }
    return *cleared;
}

}  // namespace kestrune::db
