/*
 * Fetches the key that seals the stored session, or makes it when the store has none, and words
 * the errors for a key that cannot be had. keychain_key_get_or_create reads through stored_key,
 * which sorts a failed read into "none", "out of reach" or the store's own error; only "none"
 * leads on to creation, under a process-wide lock. The remaining functions look for a second key
 * in the file store and choose the text that fits the keyring's state.
 */
#include "services/auth/encryption_key.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/poison_mutex.hpp"
#include "platform/keystore.hpp"
#include "services/auth/token_store.hpp"
#include "util/random.hpp"

namespace kestrune::services::auth {
namespace {

// One lock serves every service and entry, built at the first call. The bool it guards carries no
// meaning; only the exclusion matters.
core::PoisonMutex<bool>& key_create_lock() {
    static core::PoisonMutex<bool> lock;
    return lock;
}

// The stored key, none when the entry is missing (or is out of reach and may be kept in the files
// instead), or the store's error.
Result<std::optional<std::string>> stored_key(const platform::Keystore& keystore, std::string_view service,
                                              std::string_view entry, KeyOutOfReach out_of_reach) {
    auto secret = keystore.read(service, entry);
    if (!secret) {
        // A missing entry is told apart before reach is asked about, since only an empty optional
        // lets the caller create a key. An unreachable key must not look missing under Refuse, or
        // a new key would be made while the session stays sealed under the old one.
        if (secret.error().kind() == AppError::Kind::NotFound) return std::optional<std::string>{};
        if (keystore.out_of_reach(service, entry)) {
            if (out_of_reach == KeyOutOfReach::KeepOneInTheFiles) return std::optional<std::string>{};
            return fail(AppError::auth(std::string(session_needs_keyring_text())));
        }
        return fail(secret.error());
    }
    if (secret->size() != kTokenKeyLength) {
        return fail(AppError::auth(
            fmt::format("keychain key has invalid length: expected {}, got {}", kTokenKeyLength, secret->size())));
    }
    return std::optional<std::string>{std::move(*secret)};
}

}  // namespace

std::string_view session_needs_keyring_text() {
    switch (platform::keyring_away()) {
        case platform::KeyringAway::NoSessionBus: return kSessionNeedsKeyringNoBusText;
        case platform::KeyringAway::NotRunning: return kSessionNeedsKeyringStartedText;
        case platform::KeyringAway::CollectionGone: return kSessionKeyGoneWithCollectionText;
        case platform::KeyringAway::Locked:
        // These two leave the switch for the general text below, which speaks of unlocking.
        case platform::KeyringAway::Failing: break;
    }
    return kSessionNeedsKeyringText;
}

std::optional<std::string> file_store_key_beside(const platform::Keystore& keystore, std::string_view key_in_use) {
    if (!keystore.uses_secret_service() || keystore.file_folder().empty()) return std::nullopt;
    auto in_files = platform::Keystore(keystore.file_folder()).read(kKeyService, kTokenKeyEntry);
    // A failed read, a wrong length and a key equal to the one in use all give none, so a returned
    // key is always a usable second candidate for opening the session.
    if (!in_files || in_files->size() != kTokenKeyLength || *in_files == key_in_use) return std::nullopt;
    return std::move(*in_files);
}

std::string sealing_key_whereabouts_text(const platform::Keystore& keystore) {
    if (keystore.out_of_reach(kKeyService, kTokenKeyEntry)) {
        switch (platform::keyring_away()) {
            case platform::KeyringAway::NoSessionBus:
                return "the key your session was sealed with is in the desktop keyring, which this run cannot reach without a "
                       "desktop session: start Kestrune in your desktop session, or sign in again";
            case platform::KeyringAway::NotRunning:
                return "the key your session was sealed with is in the desktop keyring, which is not running in this desktop "
                       "session: start the keyring, then Kestrune again, or sign in again";
            case platform::KeyringAway::CollectionGone: return std::string(kSessionKeyGoneWithCollectionText);
            case platform::KeyringAway::Locked:
            case platform::KeyringAway::Failing: break;
        }
        return "the key your session was sealed with is in the desktop keyring, which this run cannot reach: start Kestrune "
               "again with the keyring unlocked, or sign in again";
    }
    return std::string(kSessionKeyMissingText);
}

Result<std::string> keychain_key_get_or_create(const platform::Keystore& keystore, std::string_view service,
                                               std::string_view entry, KeyOutOfReach out_of_reach) {
    auto first = stored_key(keystore, service, entry, out_of_reach);
    if (!first) return fail(first.error());
    // The outer Result holds an optional, hence the double dereference: `*first` asks whether a
    // key exists, `**first` is the key. An existing key is returned here without touching the
    // creation lock.
    if (*first) return std::move(**first);

    auto guard = key_create_lock().lock();
    if (!guard) return fail(AppError::auth(fmt::format("key-create lock error: {}", core::kPoisonedLockText)));
    // Another thread may have made the key while this one waited.
    auto second = stored_key(keystore, service, entry, out_of_reach);
    if (!second) return fail(second.error());
    if (*second) return std::move(**second);

    auto key = util::random::random_bytes(kTokenKeyLength);
    if (!key) return fail(AppError::internal("the secure random generator failed while making the token-encryption key"));
    // Tells the store that this key may be kept in the files although the keyring holds another;
    // under Refuse it stays false.
    const bool beside_keyring = out_of_reach == KeyOutOfReach::KeepOneInTheFiles;
    // The key is handed out only after the write succeeded. Otherwise tokens could be sealed under
    // a key that no later run can read.
    if (auto stored = keystore.write(service, entry, *key, beside_keyring); !stored) return fail(stored.error());
    return std::move(*key);
}

}  // namespace kestrune::services::auth
