/*
 * Seals tokens with AES-256-GCM, keeps them as rows of the auth database and opens them again. A
 * write checks the token, seals it under a fresh nonce and replaces the row inside a savepoint; a
 * read takes the newest row and tries the caller's key, then the file store's key if the tag did
 * not match. Functions that take a `db::Connection` rely on the caller's hold of the auth lock,
 * while those that take the `AuthDb` pointer acquire it themselves. Expiry times are kept as
 * fixed-width UTC text.
 */
#include "services/auth/token_store.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "db/queries/auth_tokens.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/encryption_key.hpp"
#include "util/random.hpp"

namespace kestrune::services::auth {
namespace {

constexpr std::string_view kTarget = "kestrune_lib::ipc_token_store";
constexpr std::size_t kNonceLength = 12;
// The tag is stored right behind the ciphertext, which in GCM is as long as the plaintext: a
// 100-byte token gives 116 sealed bytes.
constexpr std::size_t kTagLength = 16;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint64_t kLastSecondOfYear9999 = 253402300799;

using Bytes = std::vector<std::uint8_t>;

// Owns one OpenSSL context and frees it on every return path. The allocation can fail, so users
// test `ctx` for null before the first call; freeing null does nothing. Copying is deleted because
// two owners would free the same context twice.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
    CipherCtx() = default;
    CipherCtx(const CipherCtx&) = delete;
    CipherCtx& operator=(const CipherCtx&) = delete;
};

// OpenSSL's reason for the last failure (no secret material is ever in it).
std::string openssl_reason() {
    // OpenSSL's error queue belongs to the thread and outlives the failed call. Emptying it here
    // keeps leftover entries from being reported as the reason of a later, unrelated failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unspecified OpenSSL failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Returns ciphertext followed by the tag. The nonce is not part of the result, so the caller has
// to store it beside the bytes, or they can never be opened again.
Result<Bytes> seal(std::string_view key, const Bytes& nonce, std::string_view plaintext) {
    auto failed = [](std::string why) { return fail(AppError::auth(fmt::format("encryption failed: {}", why))); };
    if (key.size() != kTokenKeyLength) return failed("key must be 32 bytes");
    CipherCtx c;
    Bytes out(plaintext.size() + kTagLength);
    int len = 0;
    int tail = 0;
    // The order matters: cipher, then nonce length, then key and nonce, since the nonce is read
    // with the length set before it. The tag exists only after the final step. The chain stops at
    // the first failing call, which leaves its error in the queue for `openssl_reason`.
    if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(key), nonce.data()) != 1 ||
        EVP_EncryptUpdate(c.ctx, out.data(), &len, bytes_of(plaintext), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, out.data() + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLength, out.data() + plaintext.size()) != 1) {
        return failed(openssl_reason());
    }
    return out;
}

// `wrong_key` is set when the bytes are whole but this key did not seal them.
Result<std::string> open(std::string_view key, const Bytes& nonce, const Bytes& sealed, bool& wrong_key) {
    // Failures of shape (nonce, key or sealed length) leave `wrong_key` untouched, so `load_token`
    // does not try a second key for a row that no key could open.
    auto failed = [](std::string why) { return fail(AppError::auth(fmt::format("decryption failed: {}", why))); };
    if (nonce.size() != kNonceLength) return fail(AppError::auth("stored nonce has invalid length"));
    if (key.size() != kTokenKeyLength) return failed("key must be 32 bytes");
    // Also keeps the subtraction below from wrapping: 10 sealed bytes minus 16 would become a huge
    // unsigned length. Exactly 16 bytes is allowed and means an empty plaintext.
    if (sealed.size() < kTagLength) return failed("ciphertext shorter than its tag");
    const std::size_t body = sealed.size() - kTagLength;
    Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end());
    std::string out(body, '\0');
    CipherCtx c;
    int len = 0;
    int tail = 0;
    if (c.ctx == nullptr || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(key), nonce.data()) != 1 ||
        EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len, sealed.data(),
                          static_cast<int>(body)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) != 1) {
        return failed(openssl_reason());
    }
    // A wrong key or altered bytes fail only here, at the tag check.
    if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) != 1) {
        // A mismatch is an expected outcome here, so its queue entries are dropped and a fixed
        // text is given instead.
        ERR_clear_error();
        wrong_key = true;
        return failed("authentication tag mismatch (wrong key or altered data)");
    }
    // Decryption filled `out` before the tag was checked, so the text may leave this function only
    // from here, after the check has passed.
    return out;
}

// Days since 1970-01-01 to a proleptic Gregorian civil date (H. Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01, so a leap day is the last day of its counted year. For
    // 1970-01-01, z goes from 0 to 719468, which gives era 4 and day 135080 of that era.
    z += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down: -1 becomes
    // -146097 / 146097 = -1, not 0.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. Day 135080 gives (135080 - 92 + 3 - 0) / 365
    // = 369, and the next line leaves day 306 of that year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, because from there their lengths follow a pattern of 153 days
    // per five months. Day 306 gives mp 10, then day 1 and month 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year counted from March, so they belong to the next civil year:
    // 369 + 4 * 400 + 1 = 1970.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

// The fixed width makes text order equal time order. For example, 90061 seconds is 1 day and 3661
// seconds, which gives "1970-01-02T01:01:01.000Z".
std::string iso8601_from_unix(std::uint64_t seconds) {
    // A fifth year digit would sort before the four-digit years it follows.
    seconds = std::min(seconds, kLastSecondOfYear9999);
    const auto days = static_cast<std::int64_t>(seconds / kSecondsPerDay);
    const auto rest = static_cast<std::int64_t>(seconds % kSecondsPerDay);
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", year, month, day, rest / 3600, rest / 60 % 60, rest % 60);
}

std::uint64_t now_unix_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A system clock set before 1970 counts as 0; the cast alone would turn a negative count into
    // an enormous time.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Saturates instead of wrapping. A sum below 1 becomes the start of 1970 (now 1000, lifetime
// -2000), and an overflowing one is cut to the end of year 9999 by `iso8601_from_unix`.
std::string expiry_after(std::uint64_t now, std::int64_t lifetime_seconds) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t start = now > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(now);
    std::int64_t sum = 0;
    if (__builtin_add_overflow(start, lifetime_seconds, &sum)) sum = lifetime_seconds < 0 ? std::numeric_limits<std::int64_t>::min() : kMax;
    return iso8601_from_unix(sum < 1 ? 0 : static_cast<std::uint64_t>(sum));
}

namespace {
// Accepts bytes 0x21 to 0x7E. Bytes from 0x80 up are refused whether `char` is signed (they are
// negative) or unsigned (they are above '~').
Result<void> check_token_shape(std::string_view token) {
    if (token.empty()) return fail(AppError::invalid("the token is empty"));
    if (token.size() > kMaxTokenBytes) {
        return fail(AppError::invalid(fmt::format("the token is longer than {} bytes", kMaxTokenBytes)));
    }
    // It goes out in an Authorization header: a space, a control byte or a line end would end or
    // split the header.
    const bool visible = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c <= '~'; });
    if (!visible) return fail(AppError::invalid("the token holds a byte that is not visible ASCII"));
    return {};
}
}  // namespace

// Checks and seals before the savepoint opens, so a refused token or a failed encryption leaves
// the stored row as it was.
Result<void> store_token(db::Connection& connection, std::string_view token_type, std::string_view token,
                         const std::optional<std::string>& expires_at, std::string_view key,
                         const std::optional<std::string>& issuer) {
    if (auto shaped = check_token_shape(token); !shaped) return shaped;
    // Drawn anew for each token, even for the two of one sign-in: using a GCM nonce twice under
    // the same key breaks both secrecy and tamper detection.
    auto nonce_text = util::random::random_bytes(kNonceLength);
    if (!nonce_text) return fail(AppError::auth("encryption failed: the secure random generator failed"));
    const Bytes nonce(nonce_text->begin(), nonce_text->end());
    auto sealed = seal(key, nonce, token);
    if (!sealed) return fail(sealed.error());

    // May run inside the savepoint of `store_oauth_tokens`; releasing this inner one does not yet
    // make the outer one's work final.
    auto savepoint = db::Savepoint::begin(connection, "store_token");
    if (!savepoint) return fail(savepoint.error());
    db::queries::AuthTokenRow row{std::move(*sealed), nonce, expires_at, issuer};
    if (auto replaced = db::queries::replace_auth_token(connection, token_type, row); !replaced) return fail(replaced.error());
    return savepoint->release();
}

// Three outcomes: an error, success with an empty optional when no row exists, or the opened
// token. The stored expiry is handed over as text and not compared with the clock here.
Result<std::optional<StoredToken>> load_token(db::Connection& connection, std::string_view token_type,
                                              std::string_view key) {
    auto row = db::queries::newest_auth_token(connection, token_type);
    if (!row) return fail(row.error());
    if (!*row) return std::optional<StoredToken>{};
    bool wrong_key = false;
    auto token = open(key, (*row)->nonce, (*row)->encrypted_token, wrong_key);
    std::optional<platform::Keystore> keystore;
    if (!token && wrong_key) {
        if (auto opened = platform::Keystore::open_default()) keystore.emplace(std::move(*opened));
        // A run without the keyring (or one at a locked desktop) sealed it with the file store's
        // key, which a run with the keyring reads too.
        if (const auto beside = keystore ? file_store_key_beside(*keystore, key) : std::nullopt) {
            // The second try has its own flag and result, so when it fails too, the first key's
            // error and `wrong_key` still stand for the code below.
            bool still_wrong = false;
            if (auto with_files_key = open(*beside, (*row)->nonce, (*row)->encrypted_token, still_wrong)) {
                token = std::move(with_files_key);
                wrong_key = false;
            }
        }
    }
    if (!token && wrong_key) {
        // The tokens stay: a run that has the key they were sealed with (the other store's) opens them.
        static std::atomic<bool> told{false};
        // `exchange` returns the earlier value, so the warning is logged once per process, while
        // each caller still gets the error.
        if (!told.exchange(true)) {
            logging::warn(kTarget, "a stored session cannot be opened with the key this run has; sign in again",
                          {{"token_type", token_type}, {"error", token.error().payload_text()}});
        }
        // Without an opened credential store there is nothing to ask about where the key is, so
        // the fixed text stands in.
        const std::string whereabouts =
            keystore ? sealing_key_whereabouts_text(*keystore) : std::string(kSessionKeyMissingText);
        return fail(AppError::auth(fmt::format("decryption failed: {}", whereabouts)));
    }
    // What is left here is a failure other than a tag mismatch, such as a nonce of the wrong
    // length, and it is passed on unchanged.
    if (!token) return fail(token.error());
    return std::optional<StoredToken>{StoredToken{std::move(*token), (*row)->expires_at, (*row)->issuer}};
}

Result<AuthDbHold> lock_auth_mutex(const std::shared_ptr<AuthDb>& auth_db) {
    if (!auth_db) return fail(AppError::auth("Auth DB not available"));
    auto guard = auth_db->lock();
    if (!guard) return fail(AppError::auth(fmt::format("Lock error: {}", core::kPoisonedLockText)));
    if (!**guard) return fail(AppError::auth("Auth DB not available"));
    // The guard moves into the returned hold, so the database stays locked for as long as the
    // caller keeps that object. A connection taken from it must not be used afterwards.
    return AuthDbHold(std::move(*guard));
}

// Needs no key because nothing is decrypted: true says a session row exists, not that this run can
// open it.
Result<bool> has_session_token(const std::shared_ptr<AuthDb>& auth_db) {
    auto held = lock_auth_mutex(auth_db);
    if (!held) return fail(held.error());
    return db::queries::has_auth_token(held->connection(), kSessionToken);
}

// The caller must already hold the auth lock, as `sign_out` does. A failed clearing ends the call,
// since the newest row might then be another issuer's.
Result<std::optional<StoredToken>> load_token_for_issuer(db::Connection& connection, std::string_view token_type,
                                                         std::string_view key, const std::optional<std::string>& issuer) {
    if (auto cleared = db::clear_foreign_tokens(connection, issuer); !cleared) return fail(cleared.error());
    return load_token(connection, token_type, key);
}

Result<std::optional<StoredToken>> read_session_for_issuer(const std::shared_ptr<AuthDb>& auth_db, std::string_view key,
                                                           const std::optional<std::string>& issuer) {
    auto held = lock_auth_mutex(auth_db);
    if (!held) return fail(held.error());
    return load_token_for_issuer(held->connection(), kSessionToken, key, issuer);
}

// The answer is true when the tokens were discarded because the session had ended, and false when
// they were written.
Result<bool> store_oauth_tokens(const std::shared_ptr<AuthDb>& auth_db, const platform::Keystore& keystore,
                                const OAuthTokens& tokens, std::uint64_t captured_epoch,
                                const std::optional<std::string>& issuer) {
    // Outside the lock: the key may have to be created, which takes a lock of its own. A sign-in
    // replaces the session, so a keyring out of reach does not stop it.
    auto key = keychain_key_get_or_create(keystore, kKeyService, kTokenKeyEntry, KeyOutOfReach::KeepOneInTheFiles);
    if (!key) return fail(key.error());

    std::optional<std::string> expires_at;
    // A provider that names no lifetime leaves the expiry empty. With now 1000 and a lifetime of
    // 3600, the text is "1970-01-01T01:16:40.000Z".
    if (tokens.expires_in) expires_at = expiry_after(now_unix_secs(), *tokens.expires_in);

    if (!auth_db) return fail(AppError::auth("Auth DB not available"));
    auto guard = auth_db->lock();
    if (!guard) return fail(AppError::auth(fmt::format("Lock error: {}", core::kPoisonedLockText)));
    if (!**guard) return fail(AppError::auth("Auth DB not available"));
    db::Connection& connection = ***guard;

    // Compared under the lock that sign-out deletes under: see the header.
    const std::uint64_t current = SESSION_EPOCH.load();
    if (current != captured_epoch) {
        logging::info(kTarget, "session ended after this token store was issued; discarding the write",
                      {{"what", "oauth"}, {"captured", captured_epoch}, {"current", current}});
        return true;
    }

    // Spans both tokens, so that they change together: an early return below skips the release,
    // and a new session token is not kept beside the previous sign-in's refresh token.
    auto savepoint = db::Savepoint::begin(connection, "store_oauth_tokens");
    if (!savepoint) return fail(savepoint.error());
    if (auto stored = store_token(connection, kSessionToken, tokens.access_token, expires_at, *key, issuer); !stored) {
        return fail(stored.error());
    }
    // With no new refresh token the old one is deleted, because a later renewal would otherwise
    // use the token of the replaced session.
    if (tokens.refresh_token) {
        auto stored = store_token(connection, kRefreshToken, *tokens.refresh_token, std::nullopt, *key, issuer);
        if (!stored) return fail(stored.error());
    } else if (auto removed = db::queries::delete_auth_tokens(connection, kRefreshToken); !removed) {
        return fail(removed.error());
    }
    if (auto committed = savepoint->release(); !committed) return fail(committed.error());
    return false;
}

}  // namespace kestrune::services::auth
