// This installation's two long-lived sync secrets, kept only in the credential store under the
// service "kestrune": "sync-sign-key", the 32-byte Ed25519 seed, and "sync-kex-key", the 32-byte
// X25519 secret. Each is made from the secure random generator on first use, under a process-wide
// lock of its own (so two engines starting at once store one key and both read it), and never
// replaced: a stored value of another length is an error, not a reason to make a new one.
// Public keys are derived at every load, never stored. Calls block (the credential store).
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "sync/seal/crypto.hpp"

namespace kestrune::platform {
class Keystore;
}

namespace kestrune::sync::seal {

inline constexpr std::string_view kDeviceKeyService = "kestrune";
inline constexpr std::string_view kSignKeyEntry = "sync-sign-key";
inline constexpr std::string_view kKexKeyEntry = "sync-kex-key";

// Why a shared project cannot sync in a run that cannot reach the keyring holding this device's
// keys (none is made in the files beside them: the room knows the device by the keyring's), and
// what brings them back, one text for each reason the keyring is away.
inline constexpr std::string_view kDeviceKeysNeedKeyringText =
    "its device keys are in the desktop keyring, which this run cannot reach: unlock the keyring, or sync from a "
    "Kestrune run at the desktop";
inline constexpr std::string_view kDeviceKeysNeedKeyringNoBusText =
    "its device keys are in the desktop keyring, which this run cannot reach without a desktop session: sync from a "
    "Kestrune run in your desktop session";
inline constexpr std::string_view kDeviceKeysNeedKeyringStartedText =
    "its device keys are in the desktop keyring, which is not running in this desktop session: start the keyring "
    "(gnome-keyring-daemon) and Kestrune takes them back";
// The collection held the keys, and nothing brings them back: a keyring with a collection again
// gives the next load no entry, which makes this device new keys.
inline constexpr std::string_view kDeviceKeysGoneWithCollectionText =
    "its device keys were kept in the desktop keyring's collection, which is gone, and they went with it: once the "
    "keyring has a collection again (start it anew), Kestrune makes this device new keys";

// The one of the above that holds for this run, as the key store last learnt why the keyring is away.
std::string_view device_keys_need_keyring_text();

struct DeviceKeys {
    std::string sign_pubkey;  // base64 of the 32-byte Ed25519 public key (44 characters)
    std::string kex_pubkey;   // base64 of the 32-byte X25519 public key
    SigningKey signing_key;
};

// The 32 stored bytes of `entry`, created when missing. The store's errors come back unchanged;
// "sync device key <entry> has invalid length: expected 32, got N" for a stored value of another
// length; (auth) "sync device-key lock error: ..." on a poisoned lock.
Result<SecretBytes> device_key_get_or_create(const platform::Keystore& keystore, std::string_view entry);

// True when this run cannot reach the keyring that holds either secret.
bool device_keys_out_of_reach(const platform::Keystore& keystore);

// Gets or creates both secrets and derives the public keys; the X25519 secret is wiped at once.
// Logs (info) which store holds them: the file store's folder, or "secret service".
Result<DeviceKeys> load_device_keys(const platform::Keystore& keystore);

}  // namespace kestrune::sync::seal
