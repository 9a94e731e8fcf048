#include "sync/engine/snapshot_floor.hpp"

#include <fmt/format.h>

#include "db/queries/sync_snapshot_rows.hpp"
#include "logging/log.hpp"
#include "sync/engine/snapshot_scope.hpp"

namespace kestrune::sync::engine {

namespace {

// Whether this member holds the project the engine runs under: it has rows and a position to
// check the snapshot's against. A newcomer has neither, and takes the snapshot as it is.
Result<bool> holds_project(db::Connection& connection, std::string_view engine_project_id) {
    return db::queries::row_exists(connection, "SELECT 1 FROM project WHERE id = ?1", engine_project_id);
}

}  // namespace

Result<SnapshotFloorStep> take_room_snapshot(SnapshotFloorInputs& inputs, std::int64_t floor, std::uint32_t& retries) {
    inputs.fetch.floor = floor;
    auto fetched = fetch_room_snapshot(inputs.fetch);
    if (!fetched) return fail(fetched.error());
    if (!*fetched) {
        if (++retries > kSnapshotRetryBudget) {
            return fail(AppError::other("sync bootstrap: X-Sync-Snapshot-Seq mismatch exceeded retry budget"));
        }
        return SnapshotFloorStep{SnapshotAskAgain{}};
    }
    const wire::SnapshotEnvelope& envelope = (*fetched)->envelope;
    auto opened = open_room_snapshot(inputs.crypto, inputs.fetch.cloud_project_id, floor, envelope);
    if (!opened && opened.error().kind == seal::ConflictKind::UnknownDevice && inputs.refresh_roster) {
        inputs.refresh_roster();
        opened = open_room_snapshot(inputs.crypto, inputs.fetch.cloud_project_id, floor, envelope);
    }
    if (!opened) {
        return fail(AppError::other(std::string("sync bootstrap: snapshot failed verification: ") +
                                    std::string(seal::conflict_kind_code(opened.error().kind))));
    }
    // Verified, so its device did seal it; a member that may not write the project cannot take
    // the others' rows with it. Nothing is written: the rows and the watermark stay, and the next
    // hello asks the room again (another member may answer).
    if ((*fetched)->sealer_capability == std::optional<std::string>("viewer")) {
        return fail(record_snapshot_refusal(
            inputs.bootstrap.db, inputs.bootstrap.engine_project_id, floor,
            AppError::forbidden(fmt::format("NOT_PERMITTED: snapshot at seq {} was sealed by device {}, whose member "
                                            "is a viewer of the project and may not write it",
                                            floor, envelope.device_id))));
    }
    if (inputs.log_before_editors && !sealed_by_maintainer((*fetched)->sealer_capability)) {
        auto holds = holds_project(inputs.bootstrap.db, inputs.bootstrap.engine_project_id);
        if (!holds) return fail(holds.error());
        if (*holds) {
            logging::info(kSnapshotLogTarget, "sync engine: snapshot sealed below a maintainer passed over for the room's log",
                          {{"project_id", inputs.bootstrap.engine_project_id}, {"floor", floor},
                           {"sealer", envelope.device_id}});
            return SnapshotFloorStep{SnapshotLogWanted{}};
        }
    }
    inputs.bootstrap.sealer_capability = (*fetched)->sealer_capability;
    inputs.bootstrap.listed_devices.clear();
    for (const auto& [device, key] : inputs.crypto.roster) {
        if (device != inputs.crypto.device_id) inputs.bootstrap.listed_devices.push_back(device);
    }
    if (inputs.log_before_editors && !sealed_by_maintainer((*fetched)->sealer_capability)) {
        EditorsPart part = editors_part(*opened);
        if (part.left_out > 0) {
            logging::info(kSnapshotLogTarget,
                          "sync engine: a newcomer takes the editor's part of the room snapshot and the room's log for the rest",
                          {{"project_id", inputs.bootstrap.engine_project_id}, {"floor", floor}, {"left_out", part.left_out}});
            inputs.bootstrap.rows_only = true;
            auto rebuilt = bootstrap_from_snapshot(inputs.bootstrap, part.state, floor);
            inputs.bootstrap.rows_only = false;
            if (!rebuilt) return fail(rebuilt.error());
            retries = 0;
            return SnapshotFloorStep{SnapshotRebuilt{std::move(part.state), true}};
        }
    }
    if (auto rebuilt = bootstrap_from_snapshot(inputs.bootstrap, *opened, floor); !rebuilt) return fail(rebuilt.error());
    retries = 0;
    return SnapshotFloorStep{SnapshotRebuilt{std::move(*opened)}};
}

}  // namespace kestrune::sync::engine
