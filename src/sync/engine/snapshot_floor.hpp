// The CONNECT phase's answer to "backfill_snapshot": fetch the room's snapshot for the floor the
// room named, verify and open it (after one roster refresh when its signer is unknown), and
// rebuild the project from it. When the gateway serves another snapshot than the one asked for,
// the phase says hello again, at most three times; the fourth miss ends it.
//
// A snapshot sealed below a maintainer is the sealer's word for rows this member cannot check
// against anything: stamps no operation sets, rows left out. A member that holds the project asks
// the room's log from its own position instead (a new hello), whose operations it verifies one by
// one; when the room offers such a snapshot again in its place, it is refused (the rows and the
// position stay) and the member waits for a maintainer's snapshot. A newcomer, which holds
// neither rows nor a position, lays the rows of it that an editor may write, keeps its position
// and asks the room's log from there, which brings what the sealer had not taken, left out or
// stamped otherwise, and the rows only a maintainer may write, signed by their writers. Only once
// the log fell short of such a snapshot's floor is the snapshot taken as it is.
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
    // Whether a snapshot sealed below a maintainer gives way to the room's log when this member
    // holds the project.
    bool log_before_editors = false;
};

struct SnapshotRebuilt {
    wire::SnapshotState state;  // for the project-id adoption that follows
    bool log_wanted = false;    // only the editor's part was taken: the room's log brings the rest
};
struct SnapshotAskAgain {};  // send a new hello
struct SnapshotLogWanted {};  // send a new hello for the room's log from this member's position
using SnapshotFloorStep = std::variant<SnapshotRebuilt, SnapshotAskAgain, SnapshotLogWanted>;

// A verified, opened snapshot and who sealed it: the device that signed it and its member's role
// as the gateway names it (none: not named).
struct OpenedSnapshot {
    wire::SnapshotState state;
    std::optional<std::string> sealer_capability;
    std::string sealer_device;
};

// What the phase does with an opened snapshot: refuses a viewer's, passes one sealed below a
// maintainer over for the room's log (`log_before_editors`), or rebuilds from it.
Result<SnapshotFloorStep> take_opened_snapshot(SnapshotBootstrapInputs& bootstrap, const seal::CryptoContext& crypto,
                                               bool log_before_editors, OpenedSnapshot opened, std::int64_t floor);

// `retries` counts this phase's misses; a rebuild sets it back to 0.
Result<SnapshotFloorStep> take_room_snapshot(SnapshotFloorInputs& inputs, std::int64_t floor, std::uint32_t& retries);

}  // namespace kestrune::sync::engine
