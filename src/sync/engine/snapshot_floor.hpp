// The CONNECT phase's answer to "backfill_snapshot": fetch the room's snapshot for the floor the
// room named, verify and open it (after one roster refresh when its signer is unknown), and
// rebuild the project from it. When the gateway serves another snapshot than the one asked for,
// the phase says hello again, at most three times; the fourth miss ends it.
//
// A verified snapshot whose sealer the organisation's device list names is the room's, whoever
// sealed it (the gateway's snapshot route names no sealer): it is taken, with what this member can
// check it against checked in the rebuild (snapshot_bootstrap.hpp). A member that would rather
// have the room's log has no request the room could tell from a retry of its hello. Only a gateway
// that names the sealer a viewer has it refused whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/app_error.hpp"
#include "sync/engine/snapshot_bootstrap.hpp"
#include "sync/engine/snapshot_fetch.hpp"

namespace kestrune::sync::engine {

inline constexpr std::uint32_t kSnapshotRetryBudget = 3;

struct SnapshotFloorInputs {
    SnapshotFetch fetch;  // `floor` is set per frame
    seal::CryptoContext& crypto;
    std::function<void()> refresh_roster;  // replaces `crypto.roster`; failures are ignored
    SnapshotBootstrapInputs bootstrap;
};

struct SnapshotRebuilt {
    wire::SnapshotState state;  // for the project-id adoption that follows
};
struct SnapshotAskAgain {};  // send a new hello
using SnapshotFloorStep = std::variant<SnapshotRebuilt, SnapshotAskAgain>;

// A verified, opened snapshot and who sealed it: the device that signed it and its member's role
// as the gateway names it (none: not named).
struct OpenedSnapshot {
    wire::SnapshotState state;
    std::optional<std::string> sealer_capability;
    std::string sealer_device;
};

// What the phase does with an opened snapshot: refuses one the gateway names a viewer's, or
// rebuilds from it.
Result<SnapshotFloorStep> take_opened_snapshot(SnapshotBootstrapInputs& bootstrap, const seal::CryptoContext& crypto,
                                               OpenedSnapshot opened, std::int64_t floor);

// `retries` counts this phase's misses; a rebuild sets it back to 0.
Result<SnapshotFloorStep> take_room_snapshot(SnapshotFloorInputs& inputs, std::int64_t floor, std::uint32_t& retries);

}  // namespace kestrune::sync::engine
