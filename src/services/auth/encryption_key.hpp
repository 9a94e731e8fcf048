// The token-encryption key: 32 random bytes kept in the credential store, made on first use.
//
// The key is read from the store on every call and kept by the caller only for the operation at
// hand. Creation is serialised by one process-wide lock, so two first callers store one key and
// both get it. A stored key of the wrong length is an error, never a reason to replace it: the
// tokens sealed under it would be lost. The key never appears in logs or error texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::platform {
class Keystore;
}

namespace kestrune::services::auth {

inline constexpr std::size_t kTokenKeyLength = 32;
inline constexpr std::string_view kKeyService = "kestrune";
inline constexpr std::string_view kTokenKeyEntry = "auth-encryption-key";
// Said instead of making a key when the keyring that holds it is out of this run's reach: the
// session it sealed stays for a run that reaches the keyring; a run whose keyring was only locked
// takes the key from it once it is unlocked (platform/keystore.hpp).
inline constexpr std::string_view kSessionNeedsKeyringText =
    "your session needs the desktop keyring, which this run cannot reach: unlock it and Kestrune takes the session back, or sign in again";
// The same for a run with no desktop session bus (over SSH), where no unlock reaches it.
inline constexpr std::string_view kSessionNeedsKeyringNoBusText =
    "your session needs the desktop keyring, which this run cannot reach without a desktop session: start Kestrune in "
    "your desktop session, or sign in again";
// The same where no keyring serves the session bus (none started, or it ended): the run takes the
// key from it once it is started.
inline constexpr std::string_view kSessionNeedsKeyringStartedText =
    "your session needs the desktop keyring, which is not running in this desktop session, so this run cannot open it: "
    "start the keyring (gnome-keyring-daemon) and Kestrune takes the session back, or sign in again";
// Where the keyring answers without a default collection: the key the session was sealed with was
// in it, and nothing brings it back.
inline constexpr std::string_view kSessionKeyGoneWithCollectionText =
    "the key your session was sealed with was kept in the desktop keyring's collection, which is gone: sign in again";

// The one of the above that holds for this run.
std::string_view session_needs_keyring_text();

// In a run with the keyring: the file store's key when it is another than `key_in_use` (a run
// without the keyring, or one at a locked desktop, sealed a session with it). None otherwise.
std::optional<std::string> file_store_key_beside(const platform::Keystore& keystore, std::string_view key_in_use);

// For "decryption failed: …" of a stored session that this run's key did not seal
// (nor, in a run with the keyring, the file store's key): where the key that sealed it is kept and
// what brings the session back, as far as the store can tell. In a run that cannot reach the
// keyring holding a key, that one; else `kSessionKeyMissingText` (token_store.hpp).
std::string sealing_key_whereabouts_text(const platform::Keystore& keystore);

// What a key use does when the keyring holds the key out of this run's reach.
enum class KeyOutOfReach {
    Refuse,  // `kSessionNeedsKeyringText`: reading or renewing the session it sealed
    // A new sign-in, which replaces that session: its tokens are sealed with a key of this run's
    // own, kept in the file store; the keyring's stays as it is for runs that reach it.
    KeepOneInTheFiles,
};

// The 32-byte key of (service, entry), created when the entry is missing. The store's own errors
// are returned unchanged (a refused file stays refused); "keychain key has invalid length: expected
// 32, got N" for a stored key of another length; `kSessionNeedsKeyringText` (kind `auth`) when the
// keyring holds the key out of this run's reach and `out_of_reach` refuses; "key-create lock error:
// …" on a poisoned lock.
Result<std::string> keychain_key_get_or_create(const platform::Keystore& keystore, std::string_view service,
                                               std::string_view entry,
                                               KeyOutOfReach out_of_reach = KeyOutOfReach::Refuse);

}  // namespace kestrune::services::auth
