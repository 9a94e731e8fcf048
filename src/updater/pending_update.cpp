/*
 * Runs the state machine of a pending update and keeps the held release and the current offer in
 * step with it. `next_state` decides from a state and an event without side effects;
 * `apply_pending_event` calls it under the locks and stores the outcome in `state`, `slot` and
 * `offer`. The locks are taken in that order and held together, so other code that needs more than
 * one must take them in the same order or risk a deadlock.
 */
#include "updater/pending_update.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "util/json/writer.hpp"

namespace kestrune::updater {

namespace {

constexpr const char* kTarget = "kestrune_lib::updater::pending";

// A refusal carries the unchanged state, so the caller can store `state` from the result without
// asking whether the event was accepted.
Transition refuse(const UpdateState& current, PendingRejection::Kind kind, std::string version = {}) {
    return Transition{current, PendingRejection{kind, std::move(version)}};
}

// What is not passed is emptied, so a move to Idle forgets the old offer. Cases that keep the
// offer have to pass `current.info` on.
Transition move_to(UpdateStateName name, UpdateInfo info = {}, std::string message = {}) {
    return Transition{UpdateState{name, std::move(info), std::move(message)}, std::nullopt};
}

}  // namespace

// All four members are written each time; absent notes or date become null.
std::string update_info_json(const UpdateInfo& info) {
    util::json::Writer out;
    out.begin_object().member("version", info.version).member("currentVersion", info.current_version);
    out.key("notes");
    if (info.notes) out.value(*info.notes);
    else out.null();
    out.key("date");
    if (info.date) out.value(*info.date);
    else out.null();
    out.end_object();
    return out.take();
}

// No offer gives the bare JSON word `null`, so the result is valid JSON either way.
std::string update_info_json(const std::optional<UpdateInfo>& info) { return info ? update_info_json(*info) : "null"; }

std::string_view state_name(UpdateStateName name) {
    switch (name) {
        case UpdateStateName::Idle: return "idle";
        case UpdateStateName::Available: return "available";
        case UpdateStateName::Installing: return "installing";
        case UpdateStateName::Failed: return "failed";
    }
    return "idle";
}

std::string PendingRejection::text() const {
    switch (kind) {
        case Kind::InstallInProgress: return "an update install is in progress";
        case Kind::NoPendingUpdate: return "no pending update; call check_for_update first";
        case Kind::AlreadyInstalling: return fmt::format("update {} is already being installed", version);
        case Kind::NotInstalling: return "no update install is running";
    }
    return {};
}

// A usual path is Idle, Available on `Offered`, Installing on `InstallStarted`, and back to
// Available if the install fails.
Transition next_state(const UpdateState& current, const PendingEvent& event) {
    using Event = PendingEvent::Kind;
    using Reject = PendingRejection::Kind;
    switch (current.name) {
        case UpdateStateName::Installing:
            // Nothing but the install's own failure leaves an install.
            switch (event.kind) {
                // The same offer becomes available again, so the install can be retried without a
                // new check. The event's message is not kept.
                case Event::InstallFailed: return move_to(UpdateStateName::Available, current.info);
                case Event::InstallStarted: return refuse(current, Reject::AlreadyInstalling, current.info.version);
                // A check that ends during an install arrives here, so even a newer offer cannot
                // replace the version being installed.
                default: return refuse(current, Reject::InstallInProgress);
            }
        case UpdateStateName::Available:
            switch (event.kind) {
                case Event::Offered: return move_to(UpdateStateName::Available, event.info);
                case Event::UpToDate: return move_to(UpdateStateName::Idle);
                // A failed check never withdraws an offer; its message is dropped.
                case Event::CheckFailed: return move_to(UpdateStateName::Available, current.info);
                case Event::InstallStarted: return move_to(UpdateStateName::Installing, current.info);
                case Event::InstallFailed: return refuse(current, Reject::NotInstalling);
            }
            break;
        // Failed takes the same events as Idle and differs only in the message it holds, which the
        // next successful check clears.
        case UpdateStateName::Idle:
        case UpdateStateName::Failed:
            switch (event.kind) {
                case Event::Offered: return move_to(UpdateStateName::Available, event.info);
                case Event::UpToDate: return move_to(UpdateStateName::Idle);
                case Event::CheckFailed: return move_to(UpdateStateName::Failed, {}, event.message);
                case Event::InstallStarted: return refuse(current, Reject::NoPendingUpdate);
                case Event::InstallFailed: return refuse(current, Reject::NotInstalling);
            }
            break;
    }
    return refuse(current, Reject::NotInstalling);
}

AppError pending_lock_poisoned() {
    return AppError::internal(fmt::format("pending-update lock poisoned: {}", core::kPoisonedLockText));
}

// A refused event is not a failed `Result`: the call succeeds and the reason stands in
// `rejection`, which callers must look at. Failure means a poisoned lock.
Result<Transition> apply_pending_event(PendingUpdate& pending, PendingEvent event, std::optional<ReleaseUpdate> update) {
    auto state = pending.state.lock();
    if (!state) return fail(pending_lock_poisoned());
    Transition result = next_state(**state, event);
    // Both remaining locks are taken before anything is changed, so a poisoned one leaves state,
    // slot and offer as they were.
    auto slot = pending.slot.lock();
    if (!slot) return fail(pending_lock_poisoned());
    auto offer = pending.offer.lock();
    if (!offer) return fail(pending_lock_poisoned());

    const UpdateStateName to = result.state.name;
    const bool holds_release = to == UpdateStateName::Available || to == UpdateStateName::Installing;
    // The held release is replaced only when an accepted event brings one. A failed check in
    // Available brings none, so the release stays, and a refused offer during an install leaves
    // the one in use alone. The offer is set only in Available: it is withdrawn while an install
    // runs and returns if that fails.
    if (!holds_release) {
        **slot = std::nullopt;
    } else if (!result.rejection && update) {
        **slot = std::move(update);
    }
    **offer = to == UpdateStateName::Available ? std::optional<UpdateInfo>(result.state.info) : std::nullopt;

    // Logged before the state is overwritten, because the messages need the old name. An accepted
    // event that keeps the name, such as a newer offer in Available, logs nothing.
    if (result.rejection) {
        logging::debug(kTarget, "updater: event not applied",
                       {{"state", state_name((*state)->name)}, {"rejection", result.rejection->text()}});
    } else if ((*state)->name != to) {
        logging::info(kTarget, "updater: state changed", {{"from", state_name((*state)->name)}, {"to", state_name(to)}});
    }
    **state = result.state;
    return result;
}

// Gives `null` during an install too, as the offer is then empty.
Result<std::string> pending_offer_json(PendingUpdate& pending) {
    auto offer = pending.offer.lock();
    if (!offer) return fail(pending_lock_poisoned());
    return update_info_json(**offer);
}

}  // namespace kestrune::updater
