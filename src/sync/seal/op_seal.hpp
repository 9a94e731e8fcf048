// Sealing this device's outbox operations for the room, and verifying and opening the operations
// that arrive from it.
//
// A sealed operation's payload is AES-256-GCM encrypted under the organisation's data key with its
// header bytes as associated data; the signed bytes are signed with the device's Ed25519 key and
// their SHA-256 digest is the op hash; each device's operations in a project form a chain through
// `prev_hash`. Sealing writes the five seal columns of the outbox row (one row exactly) and reuses
// a stored seal while it is still in force, so draining the same outbox again from the same chain
// head gives the same bytes. Opening checks in a fixed order and writes nothing; the first failing
// check decides the outcome code.
//
// Every call runs on the sync engine's thread with its own connection; nothing here locks or keeps
// state between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "sync/local_op.hpp"
#include "sync/seal/crypto_context.hpp"
#include "sync/wire/wire_records.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::seal {

// The integrity outcomes of opening, in their recorded order; StampMiss is set by the engine when
// it cannot record a verified operation, never here.
enum class ConflictKind : std::uint8_t {
    Malformed,
    UnknownDevice,
    BadSig,
    WrongDevice,
    BadChain,
    UnknownKey,
    Decrypt,
    HdrMismatch,
    StampMiss,
};
// "MALFORMED", "UNKNOWN_DEVICE", ... as recorded in conflicts.
std::string_view conflict_kind_code(ConflictKind kind);

struct UnsealError {
    ConflictKind kind = ConflictKind::Malformed;
    std::string detail;  // the field or error (MALFORMED), the device id, the key version, or empty
    // "CODE" or "CODE: detail".
    std::string text() const;
};

struct SealedOp {
    wire::WireOp op;
    std::string op_hash;  // 32 bytes
};

struct VerifiedOp {
    std::optional<std::int64_t> seq;
    std::string op_id;
    std::string project_id;
    std::string device_id;
    std::int64_t counter = 0;
    OpKind kind = OpKind::Create;
    std::string entity;
    std::string entity_id;
    std::string actor;
    std::string actor_detail;
    std::string created_at;
    nlohmann::json payload;
    std::string op_hash;  // 32 bytes
    bool known = false;   // this device already held this very operation
};

// Seals one outbox entry continuing `chain_head` (32 bytes) and stores its seal.
Result<SealedOp> seal_op(db::Connection& connection, const CryptoContext& context, const LocalOp& entry,
                         std::string_view chain_head);

std::expected<VerifiedOp, UnsealError> unseal_op(db::Connection& connection, const CryptoContext& context,
                                                 const wire::WireOp& op);

}  // namespace kestrune::sync::seal
