// The automatic-snapshot check that create and delete routes run after their write (updates run
// it among the post-commit effects). Until the version history fills its seam the check does
// nothing.
#include "logging/log.hpp"
#include "sync/effect_seams.hpp"
#include "sync/local_write.hpp"

namespace kestrune::sync {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::api::helpers::auto_snapshot";
}

void LocalWriteRoad::auto_snapshot_best_effort(db::Connection& held) const {
    const auto seams = post_commit_seams();
    Result<void> checked;
    if (version_held_) {
        checked = seams->auto_snapshot_if_due(held, held_version_);
    } else if (!version_db_) {
        checked = seams->auto_snapshot_if_due(held, nullptr);
    } else if (auto guard = version_db_->lock()) {
        checked = seams->auto_snapshot_if_due(held, (**guard).get());
    } else {
        checked = fail(AppError::other(std::string(core::kPoisonedLockText)));
    }
    if (!checked) {
        logging::error(kTarget, "auto-snapshot event count check failed", {{"error", checked.error().to_string()}});
    }
}

}  // namespace kestrune::sync
