#include "sync/engine/snapshot_floor.hpp"

#include <fmt/format.h>

#include "db/queries/sync_awaited_rows.hpp"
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

Result<SnapshotFloorStep> take_opened_snapshot(SnapshotBootstrapInputs& bootstrap, const seal::CryptoContext& crypto,
                                               bool log_before_editors, OpenedSnapshot opened, std::int64_t floor) {
    // Verified, so its device did seal it; a member that may not write the project cannot take
    // the others' rows with it. Nothing is written: the rows and the watermark stay, and the next
    // hello asks the room again (another member may answer).
    if (opened.sealer_capability == std::optional<std::string>("viewer")) {
        return fail(record_snapshot_refusal(
            bootstrap.db, bootstrap.engine_project_id, floor,
            AppError::forbidden(fmt::format("NOT_PERMITTED: snapshot at seq {} was sealed by device {}, whose member "
                                            "is a viewer of the project and may not write it",
                                            floor, opened.sealer_device))));
    }
    if (!sealed_by_maintainer(opened.sealer_capability)) {
        auto holds = holds_project(bootstrap.db, bootstrap.engine_project_id);
        if (!holds) return fail(holds.error());
        if (*holds && log_before_editors) {
            logging::info(kSnapshotLogTarget, "sync engine: snapshot sealed below a maintainer passed over for the room's log",
                          {{"project_id", bootstrap.engine_project_id}, {"floor", floor},
                           {"sealer", opened.sealer_device}});
            return SnapshotFloorStep{SnapshotLogWanted{}};
        }
        // The room offers it again instead of its log: nothing here can check its rows (those it
        // leaves out, its stamps, what its sealer had not taken), so it is refused, the rows and
        // the position stay, and the member waits for a maintainer's snapshot or the log.
        if (*holds) {
            return fail(record_snapshot_refusal(
                bootstrap.db, bootstrap.engine_project_id, floor,
                AppError::conflict(fmt::format("snapshot at seq {} was sealed by device {} below a maintainer and offered in "
                                               "place of the room's log from this member's position, which nothing here can "
                                               "check it against",
                                               floor, opened.sealer_device)),
                kSnapshotAwaitsMaintainer));
        }
    }
    bootstrap.sealer_capability = opened.sealer_capability;
    bootstrap.listed_devices.clear();
    for (const auto& [device, key] : crypto.roster) {
        if (device != crypto.device_id) bootstrap.listed_devices.push_back(device);
    }
    // Below a maintainer nothing here can check a newcomer's snapshot but the room's log under
    // its floor (its sealer may have stood behind it, left a row out or forged a stamp, with or
    // without rows only a maintainer may write): the newcomer lays the editor's part and takes
    // the log from the start over it.
    if (log_before_editors && !sealed_by_maintainer(opened.sealer_capability)) {
        EditorsPart part = editors_part(opened.state);
        logging::info(kSnapshotLogTarget,
                      "sync engine: a newcomer takes the editor's part of the room snapshot and the room's log under it",
                      {{"project_id", bootstrap.engine_project_id}, {"floor", floor}, {"left_out", part.left_out}});
        // What the log does not bring of them only a maintainer's snapshot can: the member says
        // so until they are here. So too for the rows it laid: one the log brings no create of
        // (older than the log) holds values only the editor vouched for, which may be forged, and
        // the log's create of one writes it whole. The records commit with the rows: a row laid
        // without its record would be taken on the editor's word for good.
        const auto laid = laid_rows(part.state);
        bootstrap.alongside = [&](db::Connection& connection) -> Result<void> {
            const std::string_view project_id = bootstrap.engine_project_id;
            if (!part.left_out_rows.empty()) {
                if (auto awaited = db::queries::record_awaited_rows(connection, project_id, floor, part.left_out_rows); !awaited) {
                    return fail(awaited.error());
                }
            }
            if (laid.empty()) return {};
            return db::queries::record_unvouched_rows(connection, project_id, floor, laid);
        };
        bootstrap.rows_only = true;
        auto rebuilt = bootstrap_from_snapshot(bootstrap, part.state, floor);
        bootstrap.rows_only = false;
        bootstrap.alongside = nullptr;
        if (!rebuilt) return fail(rebuilt.error());
        return SnapshotFloorStep{SnapshotRebuilt{std::move(part.state), true}};
    }
    if (auto rebuilt = bootstrap_from_snapshot(bootstrap, opened.state, floor); !rebuilt) return fail(rebuilt.error());
    // A maintainer's snapshot holds every row of the room up to its floor: nothing left out of an
    // editor's waits any longer.
    if (sealed_by_maintainer(opened.sealer_capability)) {
        if (auto settled = db::queries::settle_awaited_rows(bootstrap.db, bootstrap.engine_project_id);
            !settled) {
            return fail(settled.error());
        }
    }
    return SnapshotFloorStep{SnapshotRebuilt{std::move(opened.state)}};
}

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
    auto step = take_opened_snapshot(inputs.bootstrap, inputs.crypto, inputs.log_before_editors,
                                     OpenedSnapshot{std::move(*opened), (*fetched)->sealer_capability, envelope.device_id}, floor);
    if (step && std::holds_alternative<SnapshotRebuilt>(*step)) retries = 0;
    return step;
}

}  // namespace kestrune::sync::engine
