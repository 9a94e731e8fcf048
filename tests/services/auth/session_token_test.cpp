// The page's session token against a real auth.db and a real credential store: read back what
// was stored, the foreign-issuer wipe before every read, the sign-out race and the error texts.
#include "services/auth/session_token.hpp"
#include "services/auth/token_store.hpp"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "support/isolated_home.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::services::auth {
namespace {

// Stores and reads the page's session token through the real encryption, database and credential
// store, with this issuer as the one in force. A store carries the session epoch captured when it
// was issued and is dropped if a sign-out has raised the epoch since; a read first removes tokens
// of other issuers. The fixture helpers cover the ordinary path, while the sign-out tests call the
// store function directly to pass an epoch that has gone stale.
const std::optional<std::string> kIssuer = "https://clerk.example.com";

// The isolated home is declared before the credential store, so it is in place when the default
// store is opened.
class SessionTokenTest : public ::testing::Test {
protected:
    SessionTokenTest() {
        auto conn = db::Connection::open(home_.root() / "auth.db");
        EXPECT_TRUE(conn) << conn.error();
        EXPECT_TRUE(db::open_auth_db(*conn, kIssuer));
        auth_db_ = std::make_shared<AuthDb>(std::make_unique<db::Connection>(std::move(*conn)));
    }

    db::Connection& conn() { return **auth_db_->lock_ignoring_poison(); }
    std::int64_t rows() { return std::get<std::int64_t>(conn().query_value("SELECT COUNT(*) FROM auth_token")->value()); }
    // Takes the epoch at the moment of the call, so a store through this helper is not stale
    // unless something signs out during it.
    Result<TokenStoreOutcome> store(std::string_view token, const std::optional<std::string>& issuer = kIssuer) {
        return store_session_token(auth_db_, keystore_, token, SESSION_EPOCH.load(), issuer);
    }
    std::optional<std::string> read(const std::optional<std::string>& issuer = kIssuer) {
        auto token = read_session_token(auth_db_, keystore_, issuer);
        EXPECT_TRUE(token) << token.error();
        return token ? *token : std::nullopt;
    }
    // Throwing while the guard is alive unwinds through it, which marks the lock as poisoned. From
    // then on an ordinary lock attempt reports an error, and the poison stays for the rest of the
    // test.
    void poison() {
        try {
            auto poisoning = auth_db_->lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    }

    kestrune::testing::IsolatedHome home_;
    platform::Keystore keystore_{*platform::Keystore::open_default()};
    std::shared_ptr<AuthDb> auth_db_;
};

TEST_F(SessionTokenTest, NothingStoredReadsAsNoneAndTheNewestStoreIsReadBack) {
    EXPECT_EQ(read(), std::nullopt);
    for (const char* token : {"abc", "def"}) {
        auto stored = store(token);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(token_store_outcome_text(*stored), "stored");
        EXPECT_EQ(read(), token);
    }
    EXPECT_EQ(rows(), 1);  // storing twice keeps only the newer row
    // Sealed on disk: the token's text is not in the row.
    auto sealed = conn().query_value("SELECT COUNT(*) FROM auth_token WHERE instr(CAST(encrypted_token AS TEXT), 'def') > 0");
    // A zero count alone could also mean an empty table; the row count of 1 checked above rules
    // that out.
    EXPECT_EQ(std::get<std::int64_t>(sealed->value()), 0);
}

TEST_F(SessionTokenTest, ATokenThatCouldNotGoOutAsABearerIsRefusedAndTheStoredOneKept) {
    ASSERT_TRUE(store("kept"));
    // A token of exactly the limit is accepted and replaces the first one, so the refusals below
    // start one byte later, and this long token is the one that must survive them.
    const std::string longest(kMaxTokenBytes, 'a');
    ASSERT_TRUE(store(longest));
    struct Case {
        const char* what;
        std::string token;
        const char* words;
    };
    // A line end inside a token could start a new header once it is sent as a bearer, so bytes
    // outside visible ASCII are refused. The zero-byte case passes its length of 7, or the string
    // would end at "abc".
    const Case cases[] = {
        {"a line end", "abc\r\nX-Injected: 1", "not visible ASCII"},
        {"a bare line feed", "abc\ndef", "not visible ASCII"},
        {"a space", "abc def", "not visible ASCII"},
        {"a control byte", std::string("abc\0def", 7), "not visible ASCII"},
        {"a byte above ASCII", "caf\xC3\xA9", "not visible ASCII"},
        {"one byte too long", longest + "a", "longer than 8192 bytes"},
        {"64 KB", std::string(65536, 'a'), "longer than 8192 bytes"},
        {"nothing", "", "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stored = store(c.token);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().kind(), AppError::Kind::Invalid);
        EXPECT_NE(stored.error().to_string().find(c.words), std::string::npos) << stored.error();
        // The error must not repeat the token: several of the inputs contain "abc", and none of it
        // may appear in the text.
        EXPECT_EQ(stored.error().to_string().find("abc"), std::string::npos) << stored.error();
    }
    EXPECT_EQ(read(), longest);
    EXPECT_EQ(rows(), 1);
}

TEST_F(SessionTokenTest, ATokenOfAnotherSignInInstanceIsWipedBeforeTheRead) {
    // The store itself accepts another issuer; it is the read that compares issuers and deletes
    // the row.
    ASSERT_TRUE(store("abc", "https://other.example.com"));
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(rows(), 0);
    // Trailing slashes do not make an issuer another one.
    ASSERT_TRUE(store("abc", "https://clerk.example.com/"));
    EXPECT_EQ(read(), "abc");
}

TEST_F(SessionTokenTest, ASignOutAfterTheCaptureDiscardsTheStore) {
    ASSERT_TRUE(store("before"));
    // Taken before the sign-out, like a store that was issued while the session was still alive.
    const std::uint64_t captured = SESSION_EPOCH.load();
    // A sign-out: the epoch advances and every token goes, under the lock.
    {
        // Epoch and rows change under one lock, so a store sees either both changes or neither.
        auto held = auth_db_->lock();
        SESSION_EPOCH.fetch_add(1);
        ASSERT_TRUE((**held)->execute_batch("DELETE FROM auth_token"));
    }
    logging::Capture logs;
    // The epoch passed is now one behind. The outcome is a success value and not an error, and the
    // log line carries both numbers.
    auto outcome = store_session_token(auth_db_, keystore_, "after", captured, kIssuer);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(token_store_outcome_text(*outcome), "stale_session");
    EXPECT_EQ(rows(), 0);
    auto lines = logs.find("session ended after this token store was issued; discarding the write");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, logging::Level::Info);
    EXPECT_EQ(lines[0].target, "kestrune_lib::ipc_token_store");
    EXPECT_EQ(*logging::find_field(lines[0], "what"), logging::FieldValue(std::string("session")));
    EXPECT_EQ(*logging::find_field(lines[0], "captured"), logging::FieldValue(captured));
    EXPECT_EQ(*logging::find_field(lines[0], "current"), logging::FieldValue(captured + 1));
}

TEST_F(SessionTokenTest, TheEpochIsComparedUnderTheLock) {
    ASSERT_TRUE(store("warm-up"));  // the key exists, so the writer goes straight to the lock
    const std::uint64_t captured = SESSION_EPOCH.load();
    std::future<Result<TokenStoreOutcome>> writer;
    {
        // Held until this scope closes. The writer then gets the lock, finds the epoch one higher
        // and discards its token; had it compared before locking, the numbers would have matched
        // and "late" would have been stored.
        auto held = auth_db_->lock();
        std::promise<pid_t> writer_thread;
        writer = std::async(std::launch::async, [&] {
            writer_thread.set_value(testing::kernel_thread_id());
            return store_session_token(auth_db_, keystore_, "late", captured, kIssuer);
        });
        // The sign-out advances the epoch only once the writer sleeps on the lock it holds.
        ASSERT_TRUE(testing::eventually_waits(writer_thread.get_future().get()));
        SESSION_EPOCH.fetch_add(1);
        ASSERT_TRUE((**held)->execute_batch("DELETE FROM auth_token"));
    }
    // The lock is free by now, so the writer can finish.
    auto outcome = writer.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, TokenStoreOutcome::StaleSession);
    EXPECT_EQ(rows(), 0);
}

TEST_F(SessionTokenTest, RefusalsCarryThePagesTexts) {
    auto absent_read = read_session_token(nullptr, keystore_, kIssuer);
    ASSERT_FALSE(absent_read);
    EXPECT_EQ(absent_read.error().to_string(), "Auth DB not available");
    auto absent_store = store_session_token(nullptr, keystore_, "x", SESSION_EPOCH.load(), kIssuer);
    ASSERT_FALSE(absent_store);
    EXPECT_EQ(absent_store.error().to_string(), "Auth DB not available");

    poison();
    auto poisoned_read = read_session_token(auth_db_, keystore_, kIssuer);
    ASSERT_FALSE(poisoned_read);
    EXPECT_EQ(poisoned_read.error().to_string(), "failed to lock auth_db: " + std::string(core::kPoisonedLockText));
    // "x" passes the token checks, so the failure comes from the lock. Read and store put
    // different words in front of the same cause, and the page sees both.
    auto poisoned_store = store("x");
    ASSERT_FALSE(poisoned_store);
    EXPECT_EQ(poisoned_store.error().to_string(), "Lock error: " + std::string(core::kPoisonedLockText));
}

}  // namespace
}  // namespace kestrune::services::auth
