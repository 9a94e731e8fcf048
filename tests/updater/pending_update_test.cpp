/*
 * Checks the rules for what may happen to an update offer, from being found to being installed or
 * withdrawn. `next_state` is run over each pairing of four states and five events, which pins the
 * new state, the offer it carries and the refusal text. `apply_pending_event` then runs such
 * events against a `PendingUpdate`, where the state and the release to install sit behind separate
 * locks and have to change together. A refused event is still a successful call whose result
 * carries a rejection; only a lock failure is an error.
 */
#include "updater/pending_update.hpp"

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

using Event = PendingEvent::Kind;
using Name = UpdateStateName;

// `kHeld` is the offer a state already has and `kNew` the one an event brings. Their versions
// differ, so a comparison shows whether the old offer was kept or replaced.
const UpdateInfo kHeld{"1.2.3", "1.0.8", std::nullopt, std::nullopt};
const UpdateInfo kNew{"1.3.0", "1.0.8", "notes", "2026-12-01T10:00:00Z"};

// Builds the start state with just the data that state carries: a message when failed, an offer
// when available or installing. Idle is the default-constructed state, so the Idle rows depend on
// that default.
UpdateState state_of(Name name) {
    if (name == Name::Failed) return UpdateState{name, {}, "old failure"};
    if (name == Name::Available || name == Name::Installing) return UpdateState{name, kHeld, {}};
    return UpdateState{};
}

// Gives each event a fixed payload. "new failure" differs from the "old failure" of `state_of`,
// which lets the table tell a replaced message from a kept one.
PendingEvent event_of(Event kind) {
    switch (kind) {
        case Event::Offered: return PendingEvent::offered(kNew);
        case Event::UpToDate: return PendingEvent::up_to_date();
        case Event::CheckFailed: return PendingEvent::check_failed("new failure");
        case Event::InstallStarted: return PendingEvent::install_started();
        case Event::InstallFailed: return PendingEvent::install_failed("broken download");
    }
    // Reached only for a value that is none of the enumerators; it gives every path a return.
    return PendingEvent::up_to_date();
}

// The address follows from the version, so "1.2.3" gives `/v1.2.3/k.zip`. The signature stays
// unset, as nothing here downloads or verifies.
ReleaseUpdate release_of(const UpdateInfo& info) {
    ReleaseUpdate update;
    update.info = info;
    update.download_url = "https://releases.example/v" + info.version + "/k.zip";
    return update;
}

// Every cell of the state table: the state it leads to (and the offer it carries), or the refusal.
TEST(PendingUpdateState, FollowsTheTransitionTable) {
    struct Cell {
        Name from;
        Event event;
        Name to;
        std::optional<UpdateInfo> info;      // of the new state, where it carries one
        std::string rejection;               // empty when applied
        std::string message;                 // of a failed state
    };
    const std::string no_pending = "no pending update; call check_for_update first";
    const std::string not_installing = "no update install is running";
    const std::string in_progress = "an update install is in progress";
    // In a refused row the state stays where it was. A failed check while an offer is held is
    // applied, not refused, yet it keeps the offer and does not go to Failed. Installing accepts a
    // single event, the install's failure, which returns to Available with the same offer. From
    // Failed, a new failure replaces the message, while a refused event leaves "old failure" in
    // place.
    const Cell cells[] = {
        {Name::Idle, Event::Offered, Name::Available, kNew, "", ""},
        {Name::Idle, Event::UpToDate, Name::Idle, std::nullopt, "", ""},
        {Name::Idle, Event::CheckFailed, Name::Failed, std::nullopt, "", "new failure"},
        {Name::Idle, Event::InstallStarted, Name::Idle, std::nullopt, no_pending, ""},
        {Name::Idle, Event::InstallFailed, Name::Idle, std::nullopt, not_installing, ""},
        {Name::Available, Event::Offered, Name::Available, kNew, "", ""},
        {Name::Available, Event::UpToDate, Name::Idle, std::nullopt, "", ""},
        {Name::Available, Event::CheckFailed, Name::Available, kHeld, "", ""},
        {Name::Available, Event::InstallStarted, Name::Installing, kHeld, "", ""},
        {Name::Available, Event::InstallFailed, Name::Available, kHeld, not_installing, ""},
        {Name::Installing, Event::Offered, Name::Installing, kHeld, in_progress, ""},
        {Name::Installing, Event::UpToDate, Name::Installing, kHeld, in_progress, ""},
        {Name::Installing, Event::CheckFailed, Name::Installing, kHeld, in_progress, ""},
        {Name::Installing, Event::InstallStarted, Name::Installing, kHeld, "update 1.2.3 is already being installed", ""},
        {Name::Installing, Event::InstallFailed, Name::Available, kHeld, "", ""},
        {Name::Failed, Event::Offered, Name::Available, kNew, "", ""},
        {Name::Failed, Event::UpToDate, Name::Idle, std::nullopt, "", ""},
        {Name::Failed, Event::CheckFailed, Name::Failed, std::nullopt, "", "new failure"},
        {Name::Failed, Event::InstallStarted, Name::Failed, std::nullopt, no_pending, "old failure"},
        {Name::Failed, Event::InstallFailed, Name::Failed, std::nullopt, not_installing, "old failure"},
    };
    for (const auto& cell : cells) {
        const std::string where = std::string(state_name(cell.from)) + " + event " + std::to_string(static_cast<int>(cell.event));
        const auto next = next_state(state_of(cell.from), event_of(cell.event));
        EXPECT_EQ(next.state.name, cell.to) << where;
        // An empty `info` in a row means that the offer is not compared, not that the state must
        // have none.
        if (cell.info) {
            EXPECT_EQ(next.state.info, *cell.info) << where;
        }
        // An absent rejection is read as an empty text, so a row expecting "" also fails when an
        // event is refused unexpectedly.
        EXPECT_EQ(next.rejection ? next.rejection->text() : "", cell.rejection) << where;
        if (cell.to == Name::Failed) {
            EXPECT_EQ(next.state.message, cell.message) << where;
        }
    }
}

// The slot holds the release exactly while one is offered or installing, the offer only while one
// is offered, and a refused event leaves both as they were.
TEST(PendingUpdateState, KeepsTheReleaseAndTheOfferInStepWithTheState) {
    // One object goes through the whole sequence, so each step starts from what the step before it
    // left.
    PendingUpdate pending;
    EXPECT_EQ(*pending_offer_json(pending), "null");

    // The release goes in beside the event, because the event carries only the version details and
    // the slot also needs the download address. The assertion proves no more than that the locks
    // could be taken.
    ASSERT_TRUE(apply_pending_event(pending, PendingEvent::offered(kHeld), release_of(kHeld)));
    EXPECT_EQ(*pending_offer_json(pending), R"({"version":"1.2.3","currentVersion":"1.0.8","notes":null,"date":null})");

    ASSERT_TRUE(apply_pending_event(pending, PendingEvent::check_failed("offline")));
    // The first `*` opens the lock result and the second goes through the guard to the optional
    // release. The guard is a temporary, so the lock is free again at the semicolon, before the
    // next event needs it.
    EXPECT_EQ((**pending.slot.lock())->info, kHeld) << "a failed check keeps the offer";

    ASSERT_EQ(apply_pending_event(pending, PendingEvent::install_started())->state.name, Name::Installing);
    EXPECT_EQ(*pending_offer_json(pending), "null") << "nothing is on offer while it installs";
    auto refused = apply_pending_event(pending, PendingEvent::offered(kNew), release_of(kNew));
    // The call itself succeeds here, so the refusal has to be read from `rejection`.
    ASSERT_TRUE(refused->rejection.has_value());
    EXPECT_EQ((**pending.slot.lock())->info, kHeld) << "the release being installed stays; the new one is dropped";

    ASSERT_EQ(apply_pending_event(pending, PendingEvent::install_failed("broken"))->state.name, Name::Available);
    EXPECT_EQ((**pending.slot.lock())->info, kHeld) << "a retry needs no new check";
    // The offer is shown again although no event brought it: it was kept through the install.
    EXPECT_EQ(*pending_offer_json(pending), update_info_json(kHeld));

    ASSERT_TRUE(apply_pending_event(pending, PendingEvent::offered(kNew), release_of(kNew)));
    EXPECT_EQ(*pending_offer_json(pending),
              R"({"version":"1.3.0","currentVersion":"1.0.8","notes":"notes","date":"2026-12-01T10:00:00Z"})");

    ASSERT_TRUE(apply_pending_event(pending, PendingEvent::up_to_date()));
    EXPECT_FALSE(pending.slot.lock()->operator*().has_value());
    EXPECT_EQ(*pending_offer_json(pending), "null");
}

TEST(PendingUpdateState, APoisonedLockChangesNothing) {
    PendingUpdate pending;
    ASSERT_TRUE(apply_pending_event(pending, PendingEvent::offered(kHeld), release_of(kHeld)));
    try {
        // The guard needs a name so that it is still held at the throw. Unwinding then releases it
        // during an exception, which is what marks the lock as poisoned.
        auto held = pending.slot.lock();
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    auto applied = apply_pending_event(pending, PendingEvent::up_to_date());
    ASSERT_FALSE(applied.has_value());
    EXPECT_TRUE(applied.error().to_string().starts_with("pending-update lock poisoned: "));
    // The event would have led to Idle. Finding Available shows that the state was not changed
    // ahead of the failure on the slot's lock; the state's own lock is still usable.
    EXPECT_EQ((*pending.state.lock())->name, Name::Available);
    EXPECT_EQ(*pending_offer_json(pending), update_info_json(kHeld));
}

}  // namespace
}  // namespace kestrune::updater
