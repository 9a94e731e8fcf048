// The answer to the room's request for the project's full state: every synced row of the project
// and the chain heads this device knows, sealed for the room under the organisation's current key
// and signed by this device, sent as one "snapshot" frame echoing the requested number.
//
// The rows and the chain heads are read inside one read transaction on the engine's connection:
// a local write committed between two table reads would otherwise give a snapshot whose children
// miss their parents, and every member bootstrapping from it would fail on it. Nothing is written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "sync/engine/client_frames.hpp"
#include "sync/seal/crypto_context.hpp"
#include "sync/wire/wire_records.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

// {"tables": {entity: [row, …]}}: one member per synced entity with rows, rows by id.
Result<nlohmann::json> produce_snapshot(db::Connection& connection, std::string_view project_id);

// Device id → base64 chain head: the stored heads, with this device's acknowledged head in place
// of its own row when it has acknowledged operations.
Result<std::map<std::string, std::string>> read_chain_heads(db::Connection& connection, std::string_view project_id,
                                                            std::string_view device_id);

// Rows and chain heads as one consistent state.
Result<wire::SnapshotState> read_project_snapshot(db::Connection& connection, std::string_view project_id,
                                                  std::string_view device_id);

// What one session remembers of its answers, for the re-answer a whole-frame KEY_RETIRED asks for.
struct SnapshotAnswerState {
    std::optional<std::int64_t> pending_upto;  // the last request answered (sealed) in this session
    bool reanswer_requested = false;           // set by a KEY_RETIRED reject naming no operation
    std::uint32_t reanswer_count = 0;          // reset by every acknowledgement
};
inline constexpr std::uint32_t kReanswerCap = 3;
// The log target of the answers and of a request put off until this member reaches it.
inline constexpr std::string_view kSnapshotRequestTarget = "kestrune_lib::services::sync::engine::live::snapshot_request";

using SendFrame = std::function<Result<void>(const ClientMsg&)>;

struct SnapshotAnswerInputs {
    db::Connection& db;
    const seal::CryptoContext& crypto;
    std::string_view project_id;        // the local id every read uses
    std::string_view cloud_project_id;  // the room the seal is bound to
    SendFrame send;
};

// Reads, seals, remembers and sends; any failure ends the session (nothing is sent then). A
// viewer's program answers nothing (the room asks a member that may write the project).
Result<void> answer_snapshot_request(const SnapshotAnswerInputs& inputs, SnapshotAnswerState& state,
                                     std::int64_t upto_seq);

// Run after each handled frame: when a re-answer was asked for and the cap allows it, refresh the
// key ring (`refresh_keys`, best effort) and answer the remembered request again.
Result<void> reanswer_snapshot_if_requested(const SnapshotAnswerInputs& inputs, SnapshotAnswerState& state,
                                            const std::function<void()>& refresh_keys);

}  // namespace kestrune::sync::engine
