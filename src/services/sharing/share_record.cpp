#include "services/sharing/share_record.hpp"

#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_share.hpp"
#include "sync/engine/baseline.hpp"

namespace kestrune::services::sharing {

namespace q = db::queries;

Result<ShareRecord> record_share_locally(db::Connection& connection, std::string_view project_id,
                                         std::string_view cloud_project_id, std::string_view org_id) {
    // The guard rolls back on every early return, so each step may simply give up.
    auto transaction = q::ApplyTransaction::begin(connection);
    if (!transaction) return fail(transaction.error());
    ShareRecord record;
    auto retired = q::retire_unsent_ops(connection, project_id);
    if (!retired) return fail(retired.error());
    record.retired = *retired;
    // Built before the `sync_state` row exists: the project is still local, so no seat check
    // stands between the maintainer-to-be and its own baseline.
    auto baseline = sync::engine::build_baseline_ops(connection, project_id, kBaselineActor, kShareBaselineDetail);
    if (!baseline) return fail(baseline.error());
    if (auto stored = sync::engine::store_baseline_ops(connection, *baseline); !stored) return fail(stored.error());
    record.baseline = static_cast<std::int64_t>(baseline->size());
    if (auto state = q::insert_shared_state(connection, project_id, cloud_project_id, org_id); !state) {
        return fail(state.error());
    }
    auto device = q::ensure_device_id(connection);
    if (!device) return fail(device.error());
    record.device_id = std::move(*device);
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());
    return record;
}

}  // namespace kestrune::services::sharing
