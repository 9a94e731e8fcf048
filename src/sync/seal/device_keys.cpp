/*
 * Turns two stored secrets into the keys a sync engine works with: a ready signing key and two
 * public keys as base64 text. Loading fetches the signing seed first and the X25519 secret second,
 * each by the same path: read the store, and only when the entry is missing take the process-wide
 * lock, read again and write fresh random bytes. Two separate queries tell a caller whether the
 * keyring is out of reach and which text explains it; loading does not consult them.
 */
#include "sync/seal/device_keys.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/poison_mutex.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"

namespace kestrune::sync::seal {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::sync::seal::device_keys";

// Which store holds the keys, for the person checking where they live: the file store's folder,
// or the desktop's Secret Service (a store without a folder).
std::string store_name(const platform::Keystore& keystore) {
    return keystore.root().empty() ? std::string("secret service") : keystore.root().string();
}

// Apart from the sign-in key's lock: creating one kind of key never waits on the other.
core::PoisonMutex<bool>& device_key_lock() {
    // The guarded bool carries no data; holding the lock is all that counts. A function-local
    // static is initialised once even when several threads arrive together.
    static core::PoisonMutex<bool> lock;
    return lock;
}

// Three outcomes: the key, an empty optional when the store says NotFound, or an error. Other
// store errors must not become an empty optional, since the caller answers that by writing a new
// key over the entry.
Result<std::optional<SecretBytes>> stored_key(const platform::Keystore& keystore, std::string_view entry) {
    auto secret = keystore.read(kDeviceKeyService, entry);
    if (!secret) {
        if (secret.error().kind() == AppError::Kind::NotFound) return std::optional<SecretBytes>{};
        return fail(secret.error());
    }
    SecretBytes key(std::move(*secret));
    if (key.size() != kSecretKeyBytes) {
        return fail(AppError::invalid(fmt::format("sync device key {} has invalid length: expected {}, got {}", entry,
                                                  kSecretKeyBytes, key.size())));
    }
    return std::optional<SecretBytes>(std::move(key));
}

}  // namespace

Result<SecretBytes> device_key_get_or_create(const platform::Keystore& keystore, std::string_view entry) {
    auto first = stored_key(keystore, entry);
    if (!first) return fail(first.error());
    // The usual case ends here without touching the lock. The first star opens the Result, the
    // second the optional.
    if (*first) return std::move(**first);

    auto guard = device_key_lock().lock();
    if (!guard) return fail(AppError::auth(fmt::format("sync device-key lock error: {}", core::kPoisonedLockText)));
    // Another engine may have made the key while this one waited.
    auto second = stored_key(keystore, entry);
    if (!second) return fail(second.error());
    if (*second) return std::move(**second);

    auto fresh = util::random::random_bytes(kSecretKeyBytes);
    if (!fresh) return fail(AppError::internal("the secure random generator failed while making a sync device key"));
    SecretBytes key(std::move(*fresh));
    // The key is handed out only once it is stored; otherwise this run would use a key that the
    // next one could not read back.
    if (auto stored = keystore.write(kDeviceKeyService, entry, key.view()); !stored) return fail(stored.error());
    return key;
}

std::string_view device_keys_need_keyring_text() {
    switch (platform::keyring_away()) {
        case platform::KeyringAway::NoSessionBus: return kDeviceKeysNeedKeyringNoBusText;
        case platform::KeyringAway::NotRunning: return kDeviceKeysNeedKeyringStartedText;
        case platform::KeyringAway::CollectionGone: return kDeviceKeysGoneWithCollectionText;
        // These two reasons share the general text below the switch.
        case platform::KeyringAway::Locked:
        case platform::KeyringAway::Failing: break;
    }
    return kDeviceKeysNeedKeyringText;
}

bool device_keys_out_of_reach(const platform::Keystore& keystore) {
    return keystore.out_of_reach(kDeviceKeyService, kSignKeyEntry) || keystore.out_of_reach(kDeviceKeyService, kKexKeyEntry);
}

Result<DeviceKeys> load_device_keys(const platform::Keystore& keystore) {
    auto seed = device_key_get_or_create(keystore, kSignKeyEntry);
    if (!seed) return fail(seed.error());
    // If this step fails, a seed made just above stays in the store and the next load reads it.
    auto kex_secret = device_key_get_or_create(keystore, kKexKeyEntry);
    if (!kex_secret) return fail(kex_secret.error());
    auto signing_key = SigningKey::from_seed(seed->view());
    if (!signing_key) return fail(signing_key.error());
    auto kex_public = x25519_public_key(kex_secret->view());
    // Wiped before the result is checked, so the failure path leaves no copy in this variable
    // either.
    kex_secret->wipe();
    if (!kex_public) return fail(kex_public.error());
    DeviceKeys keys;
    keys.sign_pubkey = util::base64::encode(signing_key->public_key());
    keys.kex_pubkey = util::base64::encode(*kex_public);
    keys.signing_key = std::move(*signing_key);
    logging::info(kTarget, "sync device keys loaded from the credential store", {{"store", store_name(keystore)}});
    return keys;
}

}  // namespace kestrune::sync::seal
