// The guarded token write of a finished sign-in, against a real auth.db and a real credential store.
#include "services/auth/token_store.hpp"

#include <future>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/encryption_key.hpp"
#include "support/isolated_home.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::services::auth {
namespace {

// The two ends of the signed lifetime range, used where plain signed arithmetic would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const std::optional<std::string> kTokenIssuer = "https://clerk.example.com";

// The leap-day pair covers a century year that is divisible by 400: 951782400 + 86399 = 951868799,
// the last second of 29 February 2000.
TEST(ExpiryText, WholeSecondsInUtcWithZeroMilliseconds) {
    struct Case {
        std::uint64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1, "1970-01-01T00:00:01.000Z"},
        {951782400, "2000-02-29T00:00:00.000Z"},
        {951868799, "2000-02-29T23:59:59.000Z"},
        {4102444800, "2100-01-01T00:00:00.000Z"},
        {253402300799, "9999-12-31T23:59:59.000Z"},
        // Later instants keep the fixed width, so text order stays time order.
        {253402300800, "9999-12-31T23:59:59.000Z"},
        {std::numeric_limits<std::uint64_t>::max(), "9999-12-31T23:59:59.000Z"},
    };
    // The seconds go into the failure message because the last three rows expect the same text and
    // could not be told apart by it.
    for (const auto& c : cases) EXPECT_EQ(iso8601_from_unix(c.seconds), c.text) << c.seconds;
}

// The expected instant is rendered with the same function as the result, so a mismatch points at
// the addition and not at the date format. Beyond the year 9999 the texts are equal, so the kMax
// rows show that the sum did not wrap round to an early time.
TEST(ExpiryText, LifetimeIsAddedWithSaturationAndNothingBelowOne) {
    struct Case {
        std::uint64_t now;
        std::int64_t lifetime;
        std::uint64_t expected_instant;
    };
    // With now = 1000, a lifetime of -999 leaves 1 and -1000 leaves exactly 0; anything lower
    // stays at 0, since the unsigned result would otherwise wrap to a far future. kMin is a case
    // of its own because its magnitude does not fit in a signed 64-bit value.
    const Case cases[] = {
        {1000, 3600, 4600},
        {1000, 0, 1000},
        {1000, -999, 1},
        {1000, -1000, 0},
        {1000, -5000, 0},
        {1000, kMin, 0},
        {1000, kMax, static_cast<std::uint64_t>(kMax)},
        {static_cast<std::uint64_t>(kMax), 1, static_cast<std::uint64_t>(kMax)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expiry_after(c.now, c.lifetime), iso8601_from_unix(c.expected_instant)) << c.now << " + " << c.lifetime;
    }
}

// GoogleTest builds a new fixture object for every test, so each one starts with its own home and
// auth.db. SESSION_EPOCH is not reset here, so tests read its current value and compare relative
// to it instead of assuming a start value.
class StoreOAuthTokensTest : public ::testing::Test {
protected:
    // A constructor cannot use the ASSERT macros, which return from the enclosing function, so
    // failures to open are reported with EXPECT.
    StoreOAuthTokensTest() {
        auto conn = db::Connection::open(home_.root() / "auth.db");
        EXPECT_TRUE(conn) << conn.error();
        EXPECT_TRUE(db::open_auth_db(*conn, kTokenIssuer));
        // The connection moves into the shared AuthDb, so the helpers below and the store under
        // test work on the same connection behind the same lock.
        auth_db_ = std::make_shared<AuthDb>(std::make_unique<db::Connection>(std::move(*conn)));
    }

    // The guard is a temporary that ends with the return expression, so callers use the reference
    // without holding the lock; call this while no writer thread is running. Ignoring poison keeps
    // the rows readable after a test has poisoned the lock.
    db::Connection& conn() { return **auth_db_->lock_ignoring_poison(); }
    std::string key() { return keychain_key_get_or_create(keystore_, kKeyService, kTokenKeyEntry).value(); }
    // Separates two outcomes: a failed load is reported as a test failure, while a missing row is
    // a normal empty result that the caller can compare with nullopt.
    std::optional<StoredToken> load(std::string_view type) {
        auto token = load_token(conn(), type, key());
        EXPECT_TRUE(token) << token.error();
        return token ? *token : std::nullopt;
    }
    std::optional<std::string> loaded_text(std::string_view type) {
        auto token = load(type);
        return token ? std::optional<std::string>(token->token) : std::nullopt;
    }
    std::int64_t rows() { return std::get<std::int64_t>(conn().query_value("SELECT COUNT(*) FROM auth_token")->value()); }
    // Takes the epoch at the moment of the call, so the write counts as current. The result is
    // true when the write was discarded and false when it was stored.
    Result<bool> store(const OAuthTokens& tokens) {
        return store_oauth_tokens(auth_db_, keystore_, tokens, SESSION_EPOCH.load(), kTokenIssuer);
    }
    // Advances the epoch and leaves the rows alone, which is why tests still find the earlier
    // tokens afterwards.
    void sign_out() { SESSION_EPOCH.fetch_add(1); }
    // Makes SQLite refuse any further change of the rows of one type.
    void refuse_changes_of(std::string_view type) {
        for (const char* op : {"INSERT", "DELETE"}) {
            // SQLite offers NEW in an insert trigger and OLD in a delete trigger, so the row name
            // has to follow the operation.
            const std::string row = op == std::string_view("INSERT") ? "NEW" : "OLD";
            // RAISE(ABORT) undoes the failing statement but leaves an open transaction open, so
            // earlier statements of the same write go away only if the store rolls back.
            ASSERT_TRUE(conn().execute_batch("CREATE TRIGGER refuse_" + std::string(op) + " BEFORE " + op +
                                             " ON auth_token WHEN " + row + ".token_type = '" + std::string(type) +
                                             "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"));
        }
    }

    // Declared first so that it exists before the credential store is opened and is destroyed
    // after the connection, whose file lies under its root.
    kestrune::testing::IsolatedHome home_;
    platform::Keystore keystore_{*platform::Keystore::open_default()};
    std::shared_ptr<AuthDb> auth_db_;
};

TEST_F(StoreOAuthTokensTest, StoresBothTokensSealedWithTheKeyOfTheCredentialStore) {
    // The store reads the clock itself, so the test takes the time on both sides of the call.
    const std::uint64_t before = now_unix_secs();
    auto discarded = store({"access-A", 3600, "refresh-A"});
    const std::uint64_t after = now_unix_secs();
    ASSERT_TRUE(discarded) << discarded.error();
    EXPECT_FALSE(*discarded);

    // The key was made on first use and lives in the credential store, not beside auth.db.
    ASSERT_TRUE(keystore_.read(kKeyService, kTokenKeyEntry));
    auto session = load(kSessionToken);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token, "access-A");
    EXPECT_EQ(session->issuer, kTokenIssuer);
    ASSERT_TRUE(session->expires_at);
    // If the second changes during the call, either reading may be the right base: with before =
    // 100 and after = 101 the expiry is 3700 or 3701.
    EXPECT_TRUE(*session->expires_at == iso8601_from_unix(before + 3600) ||
                *session->expires_at == iso8601_from_unix(after + 3600))
        << *session->expires_at;
    auto refresh = load(kRefreshToken);
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->token, "refresh-A");
    // The lifetime of 3600 belongs to the access token; the refresh token is stored without an
    // expiry.
    EXPECT_EQ(refresh->expires_at, std::nullopt);
    EXPECT_EQ(refresh->issuer, kTokenIssuer);

    // Only ciphertext (token + 16-byte tag) and a 12-byte nonce reach the file.
    auto lengths = conn().prepare("SELECT length(encrypted_token), length(nonce), instr(encrypted_token, CAST('access-A' AS BLOB)) "
                                  "FROM auth_token WHERE token_type = 'session'");
    // The columns can be read only once step has delivered a row.
    ASSERT_TRUE(lengths && *lengths->step());
    // "access-A" has 8 bytes and the tag adds 16, so 24 bytes are expected.
    EXPECT_EQ(lengths->column_int64(0), 8 + 16);
    EXPECT_EQ(lengths->column_int64(1), 12);
    // instr counts from 1 and gives 0 when the bytes do not occur, so the plain token is not
    // inside the stored blob.
    EXPECT_EQ(lengths->column_int64(2), 0);
}

// No lifetime differs from a lifetime of 0: the first stores no expiry, the second an expiry equal
// to now.
TEST_F(StoreOAuthTokensTest, WithoutLifetimeThereIsNoExpiryAndAWrongKeyOpensNothing) {
    ASSERT_TRUE(store({"access-A", std::nullopt, std::nullopt}));
    EXPECT_EQ(load(kSessionToken)->expires_at, std::nullopt);

    // The wrong key has the right length, so the failure comes from decryption and not from a
    // length check.
    auto wrong = load_token(conn(), kSessionToken, std::string(kTokenKeyLength, 'x'));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().to_string().starts_with("auth error: decryption failed: ")) << wrong.error();
}

TEST_F(StoreOAuthTokensTest, NegativeLifetimeBeyondNowGivesTheInstantZero) {
    ASSERT_TRUE(store({"access-A", kMin, std::nullopt}));
    EXPECT_EQ(load(kSessionToken)->expires_at, "1970-01-01T00:00:00.000Z");
}

// A refresh token left over from access-A would otherwise sit beside the session of access-B, so
// the row must be removed and not merely left unwritten.
TEST_F(StoreOAuthTokensTest, ASignInWithoutRefreshTokenDropsThePreviousAccountsRefreshToken) {
    ASSERT_TRUE(store({"access-A", 60, "refresh-A"}));
    ASSERT_TRUE(store({"access-B", 60, std::nullopt}));
    EXPECT_EQ(loaded_text(kSessionToken), "access-B");
    EXPECT_EQ(loaded_text(kRefreshToken), std::nullopt);
    EXPECT_EQ(rows(), 1);
}

TEST_F(StoreOAuthTokensTest, AFailedWriteChangesNeitherRow) {
    struct Case {
        const char* what;
        std::optional<std::string> new_refresh;
    };
    // The first case runs into the INSERT trigger, the second into the DELETE trigger, because a
    // sign-in without a refresh token removes the old row.
    const Case cases[] = {{"refresh row cannot be replaced", "refresh-B"}, {"refresh row cannot be removed", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The triggers of the previous case must go before the seeding store below, which writes a
        // refresh row itself. IF EXISTS covers the first round, when there are none.
        ASSERT_TRUE(conn().execute_batch("DROP TRIGGER IF EXISTS refuse_INSERT; DROP TRIGGER IF EXISTS refuse_DELETE;"));
        ASSERT_TRUE(store({"access-A", 60, "refresh-A"}));
        refuse_changes_of(kRefreshToken);

        auto result = store({"access-B", 60, c.new_refresh});
        ASSERT_FALSE(result);
        // The text from the trigger proves that the write failed at the refresh row and not for
        // some earlier reason.
        EXPECT_NE(result.error().to_string().find("refused by test"), std::string::npos) << result.error();
        // No trigger guards the session row, so finding access-A here shows that both rows change
        // together or not at all.
        EXPECT_EQ(loaded_text(kSessionToken), "access-A");
        EXPECT_EQ(loaded_text(kRefreshToken), "refresh-A");
        EXPECT_EQ(rows(), 2);
    }
}

TEST_F(StoreOAuthTokensTest, ASignOutSinceTheCaptureDiscardsTheWriteAndANewSignInStores) {
    ASSERT_TRUE(store({"access-A", 60, "refresh-A"}));
    const std::uint64_t captured = SESSION_EPOCH.load();
    sign_out();

    logging::Capture logs;
    // Called directly with the captured epoch, since the store helper would read the advanced one
    // and the write would go through.
    auto discarded = store_oauth_tokens(auth_db_, keystore_, {"access-B", 60, "refresh-B"}, captured, kTokenIssuer);
    ASSERT_TRUE(discarded) << discarded.error();
    EXPECT_TRUE(*discarded);
    EXPECT_EQ(loaded_text(kSessionToken), "access-A");
    EXPECT_EQ(loaded_text(kRefreshToken), "refresh-A");

    auto lines = logs.find("session ended after this token store was issued; discarding the write");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, logging::Level::Info);
    EXPECT_EQ(lines[0].target, "kestrune_lib::ipc_token_store");
    EXPECT_EQ(*logging::find_field(lines[0], "what"), logging::FieldValue(std::string("oauth")));
    EXPECT_EQ(*logging::find_field(lines[0], "captured"), logging::FieldValue(captured));
    EXPECT_EQ(*logging::find_field(lines[0], "current"), logging::FieldValue(captured + 1));
    // Goes through every captured record, not just the discard line, so the access token may not
    // appear in any text field.
    for (const auto& record : logs.records()) {
        for (const auto& [name, value] : record.fields) {
            if (const auto* text = std::get_if<std::string>(&value)) {
                EXPECT_EQ(text->find("access-B"), std::string::npos) << name;
            }
        }
    }

    auto again = store({"access-C", 60, "refresh-C"});
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(loaded_text(kSessionToken), "access-C");
}

TEST_F(StoreOAuthTokensTest, TheEpochIsComparedUnderTheLockNotBeforeIt) {
    key();  // the key exists, so the writer goes straight to the lock
    const std::uint64_t captured = SESSION_EPOCH.load();
    // Declared outside the block because the destructor of a future from std::async waits for its
    // thread. Inside, it could wait for a writer that is itself waiting for the held lock.
    std::future<Result<bool>> writer;
    {
        // A sign-out holds the lock while the writer waits for it, and advances the epoch meanwhile.
        auto held = auth_db_->lock();
        ASSERT_TRUE(held);
        std::promise<pid_t> writer_thread;
        writer = std::async(std::launch::async, [&] {
            writer_thread.set_value(testing::kernel_thread_id());
            return store_oauth_tokens(auth_db_, keystore_, {"access-B", 60, "refresh-B"}, captured, kTokenIssuer);
        });
        // The epoch may advance only once the writer is seen waiting. Advancing it earlier would
        // let a comparison made before the lock pass this test too.
        ASSERT_TRUE(testing::eventually_waits(writer_thread.get_future().get()));
        sign_out();
    }
    // The lock is released by now, so the writer can finish. Its captured epoch was still current
    // when it started, so only a comparison made after getting the lock can discard the write.
    auto discarded = writer.get();
    ASSERT_TRUE(discarded) << discarded.error();
    EXPECT_TRUE(*discarded);
    EXPECT_EQ(rows(), 0);
}

TEST_F(StoreOAuthTokensTest, FailuresBeforeTheWriteLeaveEverythingAsItWas) {
    ASSERT_TRUE(store({"access-A", 60, "refresh-A"}));

    auto absent = store_oauth_tokens(nullptr, keystore_, {"access-B", 60, "refresh-B"}, SESSION_EPOCH.load(), kTokenIssuer);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().to_string(), "auth error: Auth DB not available");

    // A credential store that is not private any more: the key is not trusted and nothing is written.
    const auto key_file = keystore_.root() / kKeyService / kTokenKeyEntry;
    ASSERT_EQ(::chmod(key_file.c_str(), 0644), 0);
    auto refused = store({"access-B", 60, "refresh-B"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Internal) << refused.error();
    // The mode is restored before loading, because load reads the same key file through key().
    ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
    EXPECT_EQ(loaded_text(kSessionToken), "access-A");

    // The guard is destroyed while the exception unwinds, which poisons the lock. This step comes
    // last because nothing in the test clears the poison again.
    try {
        auto poisoning = auth_db_->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto poisoned = store({"access-B", 60, "refresh-B"});
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error().to_string(), "auth error: Lock error: " + std::string(core::kPoisonedLockText));
    EXPECT_EQ(loaded_text(kSessionToken), "access-A");
}

}  // namespace
}  // namespace kestrune::services::auth
