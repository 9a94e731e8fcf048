// The token store's schema set-up and the wipe of tokens written for another sign-in instance.
#include <gtest/gtest.h>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "logging/log.hpp"
#include "schema_dump.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db {
namespace {

using testing::column_names;
using testing::exec;
using testing::open_plain;
using testing::query_int;
using testing::query_text;

// Runs open_auth_db on a database file in a temporary folder, starting from a new file, an older
// or higher schema version, foreign tokens or a failing check. Its result has two layers: an error
// when opening fails, and otherwise a flag that is true when stored tokens were wiped. The fixture
// only connects, so each test prepares its rows first and then calls open_auth_db with this issuer
// or with none. The comparison that decides whether a token is foreign, issuer_matches, is tested
// alone at the end.
const std::optional<std::string> kIssuer = "https://clerk.example.com";

class AuthDbTest : public ::testing::Test {
protected:
    // Connects without touching the schema. The path is the same on every call, so a second
    // connection sees what an earlier one wrote.
    Connection open() { return open_plain(folder_ / "auth.db"); }
    // A version-1 file: the table without the issuer column, with one row of each type.
    void write_version1_file() {
        // The connection is local, so it is closed before the test opens the file again.
        auto conn = open();
        // The inserts leave id and created_at to their defaults. Setting user_version to 1 marks
        // the file as one that still needs the upgrade step.
        exec(conn, R"(CREATE TABLE auth_token (
                id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(8)))),
                token_type TEXT NOT NULL CHECK (token_type IN ('access', 'refresh', 'session')),
                encrypted_token BLOB NOT NULL,
                nonce BLOB NOT NULL,
                expires_at TEXT,
                created_at TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));
            INSERT INTO auth_token (token_type, encrypted_token, nonce) VALUES ('session', x'01', x'02'),
                                                                               ('refresh', x'03', x'04');
            PRAGMA user_version = 1;)");
    }
    // The tests' connections are locals of the test body, so they close before this member is
    // destroyed.
    kestrune::testing::TempFolder folder_;
};

TEST_F(AuthDbTest, NewFileGetsTheTableAtVersion2AndClearsNothing) {
    auto conn = open();
    auto cleared = open_auth_db(conn, kIssuer);
    ASSERT_TRUE(cleared) << cleared.error().to_string();
    EXPECT_FALSE(*cleared);
    // The issuer stands last, which is also where SQLite's ADD COLUMN puts it in an upgraded file.
    EXPECT_EQ(column_names(conn, "auth_token"),
              (std::vector<std::string>{"id", "token_type", "encrypted_token", "nonce", "expires_at", "created_at",
                                        "issuer"}));
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), kAuthDbSchemaVersion);
}

// After the upgrade both rows carry the configured issuer, so the check finds nothing foreign and
// the tokens survive.
TEST_F(AuthDbTest, Version1FileGainsTheIssuerAndItsRowsReceiveTheConfiguredOne) {
    write_version1_file();
    auto conn = open();
    auto cleared = open_auth_db(conn, kIssuer);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(*cleared);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM auth_token WHERE issuer = 'https://clerk.example.com'"), 2);
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), kAuthDbSchemaVersion);
}

// The schema step still runs, or the query on issuer would fail. The rows keep NULL because there
// is no value to fill in, and nothing to compare them with.
TEST_F(AuthDbTest, WithoutAConfiguredIssuerNothingIsBackfilledOrCleared) {
    write_version1_file();
    auto conn = open();
    auto cleared = open_auth_db(conn, std::nullopt);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(*cleared);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM auth_token WHERE issuer IS NULL"), 2);
}

// The backfill belongs to the upgrade from version 1, not to finding a NULL issuer. The column is
// added by hand because a file numbered 7 would already have it.
TEST_F(AuthDbTest, HigherVersionIsSetBackTo2WithoutBackfill) {
    write_version1_file();
    {
        // The inner scope closes this connection before the file is opened again.
        auto conn = open();
        exec(conn, "ALTER TABLE auth_token ADD COLUMN issuer TEXT; PRAGMA user_version = 7;");
    }
    auto conn = open();
    ASSERT_TRUE(open_auth_db(conn, kIssuer));
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), kAuthDbSchemaVersion);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM auth_token WHERE issuer IS NULL"), 2);
}

// The NULL row alone would count as a match, and the other differs only in the case of its host.
// That one foreign row is enough to delete both.
TEST_F(AuthDbTest, TokensOfAnotherInstanceAreAllWiped) {
    auto conn = open();
    ASSERT_TRUE(open_auth_db(conn, kIssuer));
    exec(conn, "INSERT INTO auth_token (token_type, encrypted_token, nonce, issuer) VALUES "
               "('refresh', x'01', x'02', NULL), ('session', x'03', x'04', 'https://CLERK.example.com');");
    logging::Capture capture;
    auto cleared = open_auth_db(conn, kIssuer);
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(*cleared);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM auth_token"), 0);
    ASSERT_EQ(capture.find("stored session belongs to another Clerk instance; cleared").size(), 1u);
}

// The row with issuer 'other' would normally cause a wipe. When the check itself fails, the caller
// still gets a successful result with false, and the failure appears only in the log.
TEST_F(AuthDbTest, ACheckThatFailsIsLoggedAndReportsNothingCleared) {
    auto conn = open();
    ASSERT_TRUE(open_auth_db(conn, kIssuer));
    // A view that cannot be read makes the check's query fail after the schema steps succeeded.
    exec(conn, "INSERT INTO auth_token (token_type, encrypted_token, nonce, issuer) VALUES ('session', x'01', x'02', 'other');"
               "ALTER TABLE auth_token RENAME TO auth_token_real;"
               "CREATE VIEW auth_token AS SELECT * FROM auth_token_real;");
    logging::Capture capture;
    auto cleared = open_auth_db(conn, kIssuer);
    ASSERT_TRUE(cleared) << cleared.error().to_string();
    EXPECT_FALSE(*cleared);
    EXPECT_EQ(capture.find("foreign-token check at startup failed").size(), 1u);
}

TEST(IssuerMatches, ComparesWithoutTrailingSlashesAndWithCase) {
    struct Case {
        std::optional<std::string> stored;
        const char* configured;
        bool matches;
    };
    // Trailing slashes are dropped on both sides, however many there are, while an extra path or a
    // different letter case makes a mismatch. A token stored without an issuer matches the
    // configured one.
    const Case cases[] = {
        {std::nullopt, "https://a.example", true},
        {"https://a.example", "https://a.example", true},
        {"https://a.example//", "https://a.example", true},
        {"https://a.example", "https://a.example/", true},
        {"https://A.example", "https://a.example", false},
        {"https://a.example/x", "https://a.example", false},
        {"", "/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(issuer_matches(c.stored, c.configured), c.matches) << c.stored.value_or("<null>") << " vs " << c.configured;
    }
}

}  // namespace
}  // namespace kestrune::db
