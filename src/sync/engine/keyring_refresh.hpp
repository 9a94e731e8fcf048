// Opening a received operation when the session's key context may be stale: a device the roster
// does not know, a signature that does not verify (the device may have replaced its key) or a key
// version the ring lacks. Each refresh is allowed once per flag lifetime, which the caller owns:
// the live intake clears them for every operation, a backfill frame once for all its operations.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "core/app_error.hpp"
#include "sync/keyring/org_keys.hpp"
#include "sync/seal/op_seal.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

struct RefreshFlags {
    bool roster = false;
    bool ring = false;
};

// Merges the gateway's device list into the roster; a refused key is skipped, nothing is removed.
// The fetch's error is returned with the roster as it was.
Result<void> refresh_device_roster(seal::CryptoContext& keys, const keyring::GatewayCall& call, std::string_view org_id);

// The opened operation, the unseal failure, or the error of a refresh fetch that failed (the
// unseal failure that led to it is then dropped).
using UnsealOutcome = std::variant<seal::VerifiedOp, seal::UnsealError, AppError>;

UnsealOutcome unseal_with_refresh(db::Connection& connection, seal::CryptoContext& keys,
                                  const keyring::GatewayCall& call, std::string_view org_id, const wire::WireOp& op,
                                  RefreshFlags& flags);

}  // namespace kestrune::sync::engine
