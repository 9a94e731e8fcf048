// The CONNECT phase of a session: hello with the stored position, then the room's frames until it
// says "ready". Backfill operations are opened (with at most one roster and one key-ring refresh
// per frame) and taken in; what cannot be opened or is refused becomes an integrity conflict and
// the phase goes on. `last_seq` is stored every 100 handled operations and at "ready", so after a
// crash it is never ahead of what was applied and redelivered operations are recognised as
// already present. An "epoch_reset" drops the local position of the old sequence.
//
// Every change is committed as it happens and stays when the phase later fails or is stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/app_error.hpp"
#include "sync/engine/intake_frames.hpp"
#include "sync/seal/crypto_context.hpp"

namespace kestrune::sync::engine {

inline constexpr std::uint32_t kBackfillStoreEvery = 100;

struct BootstrapInputs {
    SessionContext& session;
    net::WebSocketClient& socket;
    seal::CryptoContext& keys;
    std::string org_id;
    std::string bearer;
    std::int64_t start_seq = 0;  // the stored last_seq at session start
};

struct BootstrapReady {
    std::int64_t ready_last_seq = 0;
    std::optional<std::int64_t> ready_epoch;
    bool room_reset = false;
};

// Where a phase's backfill stands between two stores of `last_seq`.
struct BackfillPosition {
    std::optional<std::int64_t> pending_seq;  // the last handled operation's seq, kept after a store
    std::uint32_t ops_since_store = 0;
};

// Takes in one backfill frame's operations in order; the key refreshes it may make are shared by
// the whole frame. Ends at the first failure, with what came before committed.
Result<void> take_in_backfill(SessionContext& session, seal::CryptoContext& keys, const keyring::GatewayCall& call,
                              std::string_view org_id, BackfillPosition& position, const wire::Backfill& frame);

// Ready; the socket's end or the engine's stop (as the frame wait that saw it); or a failure.
std::variant<BootstrapReady, FrameWait, AppError> bootstrap_session(BootstrapInputs& inputs);

}  // namespace kestrune::sync::engine
