// Close codes and connect failures: the decision, the status the project shows, the streaks that
// limit immediate reconnects, and the reading of a 403 answer.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "sync/engine/enrolment.hpp"
#include "sync/engine/outcomes.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::sync::engine {
namespace {

// Each room has its own temporary folder and migrated database, seeded with one project 'P' whose
// status is 'connected'. A status read back as anything else was therefore written by the outcome
// under test. Emitted events are kept in order as "name payload" strings.
struct OutcomeRoom {
    testing::TempFolder folder{"outcomes"};
    // Declared after the folder so that it is destroyed first: the connection closes before the
    // folder holding its file goes away.
    db::Connection db = testing::migrated_main_db(folder.path() / "kestrune.db");
    std::vector<std::string> events;
    // The lambda keeps a pointer to this room, so a copied or moved room would still record into
    // the original's `events`. Build rooms in place.
    EventEmitter emitter = [this](std::string_view name, std::string payload) {
        events.push_back(std::string(name) + " " + payload);
    };
    OutcomeRoom() {
        EXPECT_TRUE(db.execute("INSERT INTO sync_state (project_id, cloud_project_id, org_id, status) VALUES ('P', 'C', 'O', 'connected')"));
    }
    std::string status() { return db::queries::read_sync_status(db, "P").value().value(); }
};

TEST(CloseOutcome, EachCodeGivesItsDecisionStatusAndStreaks) {
    using K = EngineDecision::Kind;
    struct Case {
        std::uint16_t code;
        std::uint32_t refresh_before, reconnect_before;
        K kind;
        bool terminal;
        std::string status;  // "connected": unchanged
        std::uint32_t refresh_after, reconnect_after;
    };
    // The counts before each close sit on both sides of the limits. A 4001 raises the refresh
    // streak: 0 becomes 1 and reconnects now, 1 becomes 2 and backs off. A 4004 raises the other
    // streak and still reconnects now at 2, but backs off at 3. Every code clears the streak that
    // is not its own, and the remaining codes clear both.
    const std::vector<Case> cases = {
        {4001, 0, 2, K::ReconnectNow, false, "connected", 1, 0},
        {4001, 1, 0, K::Backoff, false, "offline", 2, 0},
        {4002, 1, 1, K::Stop, true, "update_required", 0, 0},
        {4003, 1, 1, K::Wait, false, "revoked", 0, 0},
        {4004, 1, 0, K::ReconnectNow, false, "connected", 0, 1},
        {4004, 0, 1, K::ReconnectNow, false, "connected", 0, 2},
        {4004, 0, 2, K::Backoff, false, "offline", 0, 3},
        {1006, 1, 1, K::Backoff, false, "offline", 0, 0},
        {1000, 0, 0, K::Backoff, false, "offline", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A new room for each row, because a status or event left by the previous code would spoil
        // the starting status and the event count.
        OutcomeRoom room;
        // Non-const copies: `close_outcome` updates both streaks in place, and the new values are
        // compared below.
        std::uint32_t refresh = c.refresh_before, reconnect = c.reconnect_before;
        const auto decision = close_outcome(room.db, &room.emitter, "P", c.code, "why", refresh, reconnect);
        EXPECT_EQ(decision.kind, c.kind);
        EXPECT_EQ(decision.terminal, c.terminal);
        if (c.kind == K::Wait) {
            EXPECT_EQ(decision.wait, std::chrono::seconds(300));
        }
        EXPECT_EQ(room.status(), c.status);
        // An unchanged status must also be silent. Only a written status is announced, and exactly
        // once.
        EXPECT_EQ(room.events.size(), c.status == "connected" ? 0u : 1u);
        EXPECT_EQ(refresh, c.refresh_after);
        EXPECT_EQ(reconnect, c.reconnect_after);
    }
}

TEST(CloseOutcome, AClosedRevokedIsAnnouncedWithItsPayload) {
    OutcomeRoom room;
    std::uint32_t refresh = 0, reconnect = 0;
    // The close reason "removed" does not reach the event payload, which carries just the project
    // and its new status.
    close_outcome(room.db, &room.emitter, "P", 4003, "removed", refresh, reconnect);
    ASSERT_EQ(room.events.size(), 1u);
    EXPECT_EQ(room.events[0], R"(sync-status-changed {"project_id":"P","status":"revoked"})");
}

TEST(ConnectFailureOutcome, NotEnrolledReconnectsOnceThenBacksOffWithoutForgettingAgain) {
    OutcomeRoom room;
    remember_device_enrolled("dev-1");
    std::uint32_t streak = 0;
    // The streak goes from 0 to 1 here: the remembered enrolment is dropped, so the immediate
    // reconnect can enrol again, and the shown status stays as it was.
    auto first = connect_failure_outcome(room.db, &room.emitter, "P", "dev-1", ConnectError::not_enrolled(), streak);
    EXPECT_EQ(first.kind, EngineDecision::Kind::ReconnectNow);
    EXPECT_FALSE(is_device_enrolled("dev-1"));
    EXPECT_EQ(room.status(), "connected");
    // Remembered again so that the second failure has something to lose. With the streak at 2 the
    // outcome must leave this record alone.
    remember_device_enrolled("dev-1");
    auto second = connect_failure_outcome(room.db, &room.emitter, "P", "dev-1", ConnectError::not_enrolled(), streak);
    EXPECT_EQ(second.kind, EngineDecision::Kind::Backoff);
    EXPECT_TRUE(is_device_enrolled("dev-1"));
    EXPECT_EQ(streak, 2u);
    EXPECT_EQ(room.status(), "offline");
    // Enrolment is remembered by device id outside the room, so it would outlive this test and
    // reach others that use "dev-1".
    forget_device_enrolled("dev-1");
}

TEST(ConnectFailureOutcome, NotFoundIsRevokedAndEveryOtherFailureBacksOff) {
    struct Case {
        ConnectError error;
        EngineDecision::Kind kind;
        std::string status;
    };
    // Only HTTP status 404 means revoked. The last row's text ends in "not found" but comes from a
    // failed name lookup, so matching on the message would wrongly show the project as revoked.
    const std::vector<Case> cases = {
        {ConnectError::refused(404), EngineDecision::Kind::Wait, "revoked"},
        {ConnectError::refused(403), EngineDecision::Kind::Backoff, "offline"},
        {ConnectError::refused(500), EngineDecision::Kind::Backoff, "offline"},
        {ConnectError::failed("handshake failed: resolve nowhere: not found"), EngineDecision::Kind::Backoff, "offline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.display());
        OutcomeRoom room;
        // Starts above zero so that the check below proves a reset: any failure other than a
        // missing enrolment ends that streak.
        std::uint32_t streak = 3;
        EXPECT_EQ(connect_failure_outcome(room.db, &room.emitter, "P", "dev-1", c.error, streak).kind, c.kind);
        EXPECT_EQ(streak, 0u);
        EXPECT_EQ(room.status(), c.status);
    }
}

TEST(ClassifyForbiddenHandshake, OnlyAnotherStringCodeIsAPlainRefusal) {
    struct Case {
        std::optional<std::string> body;
        ConnectError::Kind kind;
    };
    // An absent body, plain text, an `error` that is not an object and a numeric code all fall
    // back to DeviceNotEnrolled. A readable string code such as SEAT_LIMIT is needed to turn the
    // 403 into Refused.
    const std::vector<Case> cases = {
        {std::nullopt, ConnectError::Kind::DeviceNotEnrolled},
        {"", ConnectError::Kind::DeviceNotEnrolled},
        {"forbidden", ConnectError::Kind::DeviceNotEnrolled},
        {R"({"error":"DEVICE_NOT_ENROLLED"})", ConnectError::Kind::DeviceNotEnrolled},
        {R"({"error":{"code":7}})", ConnectError::Kind::DeviceNotEnrolled},
        {R"({"error":{"code":"DEVICE_NOT_ENROLLED"}})", ConnectError::Kind::DeviceNotEnrolled},
        {R"({"error":{"code":"SEAT_LIMIT"}})", ConnectError::Kind::Refused},
        {R"({"error":{"code":""}})", ConnectError::Kind::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.value_or("(none)"));
        EXPECT_EQ(classify_forbidden_handshake(c.body).kind, c.kind);
    }
    // Both errors stand for a 403, so the trailing code is what tells them apart in the displayed
    // text.
    EXPECT_EQ(ConnectError::refused(403).display(), "handshake refused with HTTP 403");
    EXPECT_EQ(ConnectError::not_enrolled().display(), "handshake refused with HTTP 403 DEVICE_NOT_ENROLLED");
}

}  // namespace
}  // namespace kestrune::sync::engine
