// The self-updater's pending state: what the last check verified and offered, whether an install
// runs, and why the last check failed. One `PendingUpdate` is registered with the shell at setup,
// before the page can call, and lives for the process; it is never persisted.
//
// Every change goes through `apply_pending_event`, a four-state machine (idle, available,
// installing, failed) over five events; a refused event changes nothing and says why. Lock order
// is state, slot, offer; `get_pending_update` takes the offer lock alone, and no lock is held
// across a wait. A poisoned lock fails the operation with "pending-update lock poisoned: …" and
// changes nothing. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"
#include "updater/release_feed.hpp"

namespace kestrune::updater {

// The offer of one release as the page receives it.
struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    bool operator==(const UpdateInfo&) const = default;
};
// {"version":…,"currentVersion":…,"notes":…|null,"date":…|null}, in this order.
std::string update_info_json(const UpdateInfo& info);
// "null" or the object.
std::string update_info_json(const std::optional<UpdateInfo>& info);

// The verified release a check found: what the install downloads, checks and unpacks.
struct ReleaseUpdate {
    UpdateInfo info;
    std::shared_ptr<const nlohmann::json> raw_manifest;
    std::string download_url;  // passed `check_platform_url` for `channel`
    std::string signature;     // base64 of the archive's minisign signature file
    UpdateChannel channel = UpdateChannel::Prod;
};

enum class UpdateStateName { Idle, Available, Installing, Failed };
// "idle", "available", "installing", "failed".
std::string_view state_name(UpdateStateName name);

struct UpdateState {
    UpdateStateName name = UpdateStateName::Idle;
    UpdateInfo info;      // available, installing
    std::string message;  // failed
};

struct PendingEvent {
    enum class Kind { Offered, UpToDate, CheckFailed, InstallStarted, InstallFailed };
    Kind kind;
    UpdateInfo info;      // offered
    std::string message;  // check_failed, install_failed
    static PendingEvent offered(UpdateInfo info) { return {Kind::Offered, std::move(info), {}}; }
    static PendingEvent up_to_date() { return {Kind::UpToDate, {}, {}}; }
    static PendingEvent check_failed(std::string m) { return {Kind::CheckFailed, {}, std::move(m)}; }
    static PendingEvent install_started() { return {Kind::InstallStarted, {}, {}}; }
    static PendingEvent install_failed(std::string m) { return {Kind::InstallFailed, {}, std::move(m)}; }
};

struct PendingRejection {
    enum class Kind { InstallInProgress, NoPendingUpdate, AlreadyInstalling, NotInstalling };
    Kind kind;
    std::string version;  // already_installing
    // "an update install is in progress", "no pending update; call check_for_update first",
    // "update {} is already being installed", "no update install is running".
    std::string text() const;
};

struct Transition {
    UpdateState state;
    std::optional<PendingRejection> rejection;
};

// The transition table alone: the new state, or the current one with the rejection.
Transition next_state(const UpdateState& current, const PendingEvent& event);

// What the page's settings show of the checks: when the last one ended and how.
struct LastCheck {
    std::string at;       // RFC 3339, UTC
    std::string outcome;  // "up_to_date", "available", "failed" or "skipped_installing"
    std::string error;    // failed only
};

struct PendingUpdate {
    core::PoisonMutex<UpdateState> state;
    core::PoisonMutex<std::optional<ReleaseUpdate>> slot;
    core::PoisonMutex<std::optional<UpdateInfo>> offer;
    // Beside the state machine, for the page only.
    core::PoisonMutex<std::optional<LastCheck>> last_check;
    // Why the update the previous run tried to install did not go in; set once at setup.
    core::PoisonMutex<std::optional<std::string>> previous_install_failure;
};

// "pending-update lock poisoned: …".
AppError pending_lock_poisoned();

// Applies `event` (with the verified release for `offered`), keeping the offer present exactly
// while the state is available and the slot empty outside available and installing; logs state
// changes and refusals.
Result<Transition> apply_pending_event(PendingUpdate& pending, PendingEvent event,
                                       std::optional<ReleaseUpdate> update = std::nullopt);

// The offer as JSON ("null" when none).
Result<std::string> pending_offer_json(PendingUpdate& pending);

}  // namespace kestrune::updater
