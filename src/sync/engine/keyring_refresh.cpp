/*
 * Opens an operation with the keys in hand and, when the kind of failure points to stale keys,
 * fetches the roster or the key ring and tries again. Fetched keys stay in the caller's context,
 * so later operations are opened with them too. The caller's flags bound the fetches and, with
 * them, the retry loop.
 */
#include "sync/engine/keyring_refresh.hpp"

#include <optional>

namespace kestrune::sync::engine {

namespace {

// Returns a copy, so bytes taken before a refresh can be compared after it; an absent device gives
// nullopt, which differs from any key.
std::optional<std::string> roster_key_bytes(const seal::CryptoContext& keys, const std::string& device_id) {
    auto found = keys.roster.find(device_id);
    if (found == keys.roster.end()) return std::nullopt;
    return std::string(found->second.bytes());
}

UnsealOutcome unseal(db::Connection& connection, const seal::CryptoContext& keys, const wire::WireOp& op) {
    auto opened = seal::unseal_op(connection, keys, op);
    if (opened) return std::move(*opened);
    return std::move(opened.error());
}

}  // namespace

Result<void> refresh_device_roster(seal::CryptoContext& keys, const keyring::GatewayCall& call, std::string_view org_id) {
    auto devices = keyring::fetch_org_devices(call, org_id);
    if (!devices) return fail(devices.error());
    for (const auto& entry : *devices) (void)keyring::insert_roster_device(keys.roster, entry.device_id, entry.sign_pubkey);
    return {};
}

UnsealOutcome unseal_with_refresh(db::Connection& connection, seal::CryptoContext& keys,
                                  const keyring::GatewayCall& call, std::string_view org_id, const wire::WireOp& op,
                                  RefreshFlags& flags) {
    UnsealOutcome outcome = unseal(connection, keys, op);
    while (const auto* failure = std::get_if<seal::UnsealError>(&outcome)) {
        if (failure->kind == seal::ConflictKind::UnknownDevice && !flags.roster) {
            // Set before the fetch, so a failed fetch uses up the allowance too.
            flags.roster = true;
            if (auto refreshed = refresh_device_roster(keys, call, org_id); !refreshed) return std::move(refreshed.error());
            outcome = unseal(connection, keys, op);
            continue;
        }
        if (failure->kind == seal::ConflictKind::BadSig && !flags.roster) {
            flags.roster = true;
            const auto before = roster_key_bytes(keys, op.device_id);
            if (auto refreshed = refresh_device_roster(keys, call, org_id); !refreshed) return std::move(refreshed.error());
            // Only a key that changed can make the signature verify now.
            if (roster_key_bytes(keys, op.device_id) != before) {
                outcome = unseal(connection, keys, op);
                continue;
            }
            // The outcome is still BadSig, but with the roster flag now set the next pass reaches
            // the break and returns it.
            continue;
        }
        if (failure->kind == seal::ConflictKind::UnknownKey && !flags.ring) {
            flags.ring = true;
            auto ring = keyring::fetch_org_keys(call, org_id);
            if (!ring) return std::move(ring.error());
            // Replaces the whole ring, where the roster is merged entry by entry.
            keys.key_ring = std::move(*ring);
            // The outcome of this second try is final, even when the roster flag is still clear.
            return unseal(connection, keys, op);
        }
        break;
    }
    return outcome;
}

}  // namespace kestrune::sync::engine
