// Sealing a project's state for the room as a `SnapshotEnvelope`, and opening one on arrival.
//
// The state's compact JSON text is encrypted under the organisation's current data key with the
// snapshot's canonical bytes (project id, covered sequence number, key version) as associated data,
// and canonical bytes, nonce and ciphertext are signed with this device's key. There is no chain.
// Nothing here touches the database.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/app_error.hpp"
#include "sync/seal/crypto_context.hpp"
#include "sync/seal/op_seal.hpp"
#include "sync/wire/wire_records.hpp"

namespace kestrune::sync::seal {

Result<wire::SnapshotEnvelope> seal_snapshot(const CryptoContext& context, std::string_view project_id,
                                             std::int64_t upto_seq, const wire::SnapshotState& state);

// Verifies the envelope against the sequence number the gateway announced for it and opens it:
// MALFORMED ("nonce", "ct", "sig", a canonical or state-reading failure), UNKNOWN_DEVICE, BAD_SIG,
// UNKNOWN_KEY or DECRYPT, in that order of checks.
std::expected<wire::SnapshotState, UnsealError> open_snapshot(const CryptoContext& context, std::string_view project_id,
                                                              std::int64_t upto_seq,
                                                              const wire::SnapshotEnvelope& envelope);

}  // namespace kestrune::sync::seal
