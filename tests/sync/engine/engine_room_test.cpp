// A real engine against the fake room on loopback: the upgrade with the bearer and the device
// header, hello and "ready", status "connected", the room's close codes, a room that never answers,
// a refused device enrolled again, and sign-out's stop with its status rules.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/apply_notify.hpp"
#include "sync/engine/enrolment.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine_registry.hpp"
#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/isolated_home.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using Plan = testing::FakeRoomServer::Plan;

// Runs a real engine through its connection life and watches it from outside. A test scripts the
// room or the bearer, calls start(), then polls the stored status, the events told to the window,
// the captured log and the requests the room recorded. The events come from the engine's side, so
// the mutex guards them, and the callbacks point back into this fixture, which is why its
// destructor stops the engines before any member goes. Enrolment is remembered outside the fixture
// by device id, and the tests that examine enrolments clear their entry.
struct EngineRoom {
    testing::TempFolder folder{"engine-room"};
    testing::ScopedEnv env;
    testing::FakeRoomServer room;
    std::shared_ptr<EngineRegistry> registry = std::make_shared<EngineRegistry>();
    std::string device_id;
    mutable std::mutex mutex;
    std::vector<std::string> events;
    std::optional<std::string> bearer = std::string("tok-1");
    // The two text keys travel in the enrolment request as they are, 'K' as kex_pubkey and 'S' as
    // sign_pubkey, so a test can spell out the expected body.
    DeviceKeyLoader keys = [] {
        auto signing = seal::SigningKey::from_seed(std::string(32, '\x07'));
        return Result<seal::DeviceKeys>(seal::DeviceKeys{std::string(43, 'S') + "=", std::string(43, 'K') + "=", signing.value()});
    };

    // The divisor shortens the engine's waits: with 1000 a wait of 300 s takes 0.3 s, with 100 it
    // takes 3 s, with 1 it keeps its full length.
    explicit EngineRoom(std::string_view stored_status = "offline", std::uint64_t divisor = 1000) {
        env.set(std::string(kDelayDivisorVariable), std::to_string(divisor));
        auto db = testing::migrated_main_db(folder.path() / "kestrune.db");
        EXPECT_TRUE(db.execute("INSERT INTO sync_state (project_id, cloud_project_id, org_id, status) VALUES ('P', 'C', 'O', ?1)",
                               stored_status));
        device_id = db::queries::ensure_device_id(db).value();
    }
    // The bearer and emitter callbacks hold this pointer, so no engine may outlive the body of the
    // destructor.
    ~EngineRoom() { stop_all_engines(*registry); }

    EngineEnvironment environment() {
        EngineEnvironment e;
        e.data_dir = folder.path();
        // Reads the member when called, so a test signs out by clearing bearer before start().
        e.bearer = [this] { return bearer; };
        e.emitter = std::make_shared<const EventEmitter>([this](std::string_view name, std::string payload) {
            std::lock_guard lock(mutex);
            // Stored as the event name, one space and the payload text, the form the tests compare
            // with.
            events.push_back(std::string(name) + " " + payload);
        });
        e.registry = registry;
        // Bounds the wait for a room that accepts the connection but does not answer.
        e.connect_timeout = 300ms;
        e.device_keys = keys;
        return e;
    }
    void start(std::string gateway = {}) {
        // An empty gateway means the fake room's own address on loopback; a test passes another
        // one to try a different host.
        EngineConfig config{"P", "C", gateway.empty() ? room.url() : gateway, device_id, std::nullopt};
        ASSERT_TRUE(registry->start_engine("P", [&] { return launch_engine(config, environment()); }));
    }
    db::Connection reader() { return db::Connection::open(folder.path() / "kestrune.db").value(); }
    std::string status() {
        auto db = reader();
        return db::queries::read_sync_status(db, "P").value().value_or("(none)");
    }
    // Whether the status was told to the window. The event follows the status's commit, which
    // another connection may read first: a status just seen is waited for.
    bool announced(std::string_view status) const {
        // Compares the full text, including the order of the keys. It looks through the whole
        // history, so an earlier announcement counts even if the status has changed since.
        const std::string wanted = std::string(R"(sync-status-changed {"project_id":"P","status":")") + std::string(status) + "\"}";
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::find(events.begin(), events.end(), wanted) != events.end();
        });
    }
};

TEST(EngineRoom, ConnectsWithBearerAndDeviceSaysHelloAndShowsConnectedAfterReady) {
    EngineRoom fixture;
    // One entry with an unreadable key and one valid entry: the first must be dropped with a log
    // record while the session goes on.
    fixture.room.set_roster({{"other-device", "not a key"}, {"second", util::base64::encode(seal::SigningKey::from_seed(std::string(32, '\x09')).value().public_key())}});
    logging::Capture capture;
    // Head 7 and epoch 3 both differ from the stored zeros, so the checks below can tell which of
    // them is taken over: the epoch is, the head is not.
    fixture.room.set_ready(7, 3);
    fixture.room.set_capability("maintainer");
    fixture.start();
    ASSERT_TRUE(eventually([&] { return fixture.status() == "connected"; }));

    const auto upgrades = fixture.room.upgrades();
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].target, "/v1/sync/C");
    EXPECT_EQ(upgrades[0].authorization, "Bearer tok-1");
    EXPECT_EQ(upgrades[0].device, fixture.device_id);
    ASSERT_FALSE(fixture.room.frames().empty());
    // The hello carries what the database held before the session, so position and epoch are still
    // 0 although the room announces 7 and 3.
    EXPECT_EQ(fixture.room.frames()[0],
              R"({"kind":"hello","last_seq":0,"protocol_v":2,"device_id":")" + fixture.device_id + R"(","epoch":0})");
    auto db = fixture.reader();
    // The room's head alone moves nothing: no operation below it was taken in.
    EXPECT_EQ(db::queries::read_last_seq(db, "P").value(), 0);
    EXPECT_EQ(db::queries::read_room_epoch(db, "P").value(), 3);
    EXPECT_EQ(db::queries::read_role_cache(db, "P").value(), "maintainer");
    EXPECT_TRUE(fixture.announced("syncing"));
    EXPECT_TRUE(fixture.announced("connected"));
    // Enrolment, then the key ring and the roster, before the upgrade; a malformed entry is dropped.
    std::vector<std::string> calls;
    for (const auto& request : fixture.room.rest_requests()) calls.push_back(request.method + " " + request.target);
    EXPECT_EQ(calls, (std::vector<std::string>{"POST /v1/devices", "GET /v1/orgs/O/keys", "GET /v1/orgs/O/devices"}));
    const auto dropped = capture.find("sync engine: dropping malformed device roster entry");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(dropped[0], "device_id")), "other-device");
    forget_device_enrolled(fixture.device_id);
    // Taken only after the announced() calls, which lock the same mutex; it is not recursive, so
    // holding it across them would block.
    std::lock_guard lock(fixture.mutex);
    EXPECT_NE(std::find(fixture.events.begin(), fixture.events.end(),
                        R"(sync-capability-changed {"capability":"maintainer","project_id":"P"})"),
              fixture.events.end());
}

TEST(EngineRoom, ALiveCapabilityFrameUpdatesTheCachedRole) {
    EngineRoom fixture;
    fixture.start();
    ASSERT_TRUE(eventually([&] { return fixture.status() == "connected"; }));
    // Sent after the session is established, so the role must change without a new connection.
    fixture.room.send_to_all(R"({"kind":"capability","value":"viewer"})");
    ASSERT_TRUE(eventually([&] {
        auto db = fixture.reader();
        return db::queries::read_role_cache(db, "P").value() == "viewer";
    }));
    // The event follows the role's commit, so it may arrive a moment after the row is seen.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(fixture.mutex);
        return std::find(fixture.events.begin(), fixture.events.end(),
                         R"(sync-capability-changed {"capability":"viewer","project_id":"P"})") != fixture.events.end();
    }));
}

TEST(EngineRoom, RevokedWaitsItsTimeUnlessNudgedAndReconnectsAsSyncing) {
    EngineRoom fixture("offline", 100);  // the 300 s wait lasts 3 s
    // One plan is queued, so it applies to the first connection; the next one finds none and
    // proceeds normally.
    fixture.room.queue_plan({Plan::At::Ready, 4003, "removed from the project", false});
    fixture.start();
    ASSERT_TRUE(eventually([&] { return fixture.status() == "revoked"; }));
    EXPECT_TRUE(fixture.announced("revoked"));
    std::this_thread::sleep_for(500ms);  // time for a reconnect, which must not come
    EXPECT_EQ(fixture.room.upgrades().size(), 1u);
    EXPECT_EQ(fixture.status(), "revoked");
    const auto next = fixture.registry->next_session_at("P");
    ASSERT_TRUE(next);
    // About 2.5 s of the 3 s wait should remain after the pause above, so more than 1 s leaves
    // room for a slow machine.
    EXPECT_GT(*next - std::chrono::system_clock::now(), 1s);

    // A local write's wake-up, as the write path gives it once boot has installed the registry.
    install_engine_nudger(fixture.registry);
    nudge_engine("P");
    // Taken out at once, because the nudge has been given and the global nudger must not keep this
    // registry.
    install_engine_nudger({});
    // The limit of 2 s is shorter than what is left of the wait, so a second upgrade in that time
    // comes from the nudge and not from the timer.
    ASSERT_TRUE(eventually([&] { return fixture.room.upgrades().size() == 2; }, 2s));
    ASSERT_TRUE(eventually([&] { return fixture.status() == "connected"; }));
    // A running session has no next start planned, so the registry's entry must be gone.
    EXPECT_FALSE(fixture.registry->next_session_at("P"));
}

TEST(EngineRoom, UpdateRequiredEndsTheEngineAndKeepsItsStatus) {
    EngineRoom fixture;
    fixture.room.queue_plan({Plan::At::Ready, 4002, "client too old", false});
    fixture.start();
    // The engine ends by itself here; the test has not asked it to stop.
    ASSERT_TRUE(eventually([&] { return !fixture.registry->engine_running("P"); }));
    // The status outlives the engine, unlike "connected", which stop_all_engines turns into
    // "offline".
    EXPECT_EQ(fixture.status(), "update_required");
    EXPECT_TRUE(fixture.announced("update_required"));
    std::this_thread::sleep_for(200ms);  // time for a reconnect, which must not come
    EXPECT_EQ(fixture.room.upgrades().size(), 1u);
}

TEST(EngineRoom, DroppedConnectionsBackOffOfflineAndReconnect) {
    EngineRoom fixture;
    // The three plans drop the connection after the hello without a close code. The fourth
    // connection has no plan and reaches "connected", hence four upgrades.
    for (int i = 0; i < 3; ++i) fixture.room.queue_plan({Plan::At::Hello, 0, {}, true});
    logging::Capture capture;
    fixture.start();
    ASSERT_TRUE(eventually([&] { return fixture.room.upgrades().size() == 4 && fixture.status() == "connected"; }));
    EXPECT_TRUE(fixture.announced("offline"));
    const auto closes = capture.find("sync engine: connection closed");
    ASSERT_EQ(closes.size(), 3u);
    for (const auto& record : closes) {
        // 1006 is the WebSocket code for a connection lost without a close frame. It is not sent
        // by a peer but set on the receiving side.
        EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(record, "code")), 1006u);
        EXPECT_EQ(std::get<std::string>(*logging::find_field(record, "action")), "Backoff");
    }
}

TEST(EngineRoom, ARoomThatNeverAnswersIsOfflineAfterTheBoundedWaitThenRetried) {
    EngineRoom fixture;
    fixture.room.set_silent(true);
    logging::Capture capture;
    fixture.start();
    // A second unanswered upgrade shows that the first was given up and tried again.
    ASSERT_TRUE(eventually([&] { return fixture.room.unanswered_upgrades() >= 2; }));
    EXPECT_TRUE(fixture.announced("offline"));
    const auto failed = capture.find("sync engine: connect failed");
    ASSERT_FALSE(failed.empty());
    EXPECT_TRUE(std::get<std::string>(*logging::find_field(failed[0], "error")).starts_with("handshake failed: "));
}

TEST(EngineRoom, ABearerIsNeverSentInClearToAnotherHost) {
    EngineRoom fixture;
    logging::Capture capture;
    fixture.start("http://gateway.example");
    // The failure appears while loading and enrolling keys because enrolment is the first request
    // that would carry the bearer, ahead of the key ring, the roster and the upgrade.
    ASSERT_TRUE(eventually([&] { return !capture.find("sync engine: failed to load/enroll device sync keys").empty(); }));
    const auto record = capture.find("sync engine: failed to load/enroll device sync keys")[0];
    EXPECT_NE(std::get<std::string>(*logging::find_field(record, "error")).find("the session token is not sent"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return fixture.announced("offline"); }));
}

TEST(EngineRoom, ARefusedDeviceIsEnrolledAgainOnceThenBacksOff) {
    EngineRoom fixture;
    fixture.room.refuse_upgrades(403, "");
    fixture.start();
    // Waiting for a third refused upgrade gives the engine the chance to enrol a third time, so
    // the count of two below means something.
    ASSERT_TRUE(eventually([&] { return fixture.room.upgrades().size() >= 3; }));
    std::vector<testing::FakeRoomServer::RestRequest> enrolments;
    for (const auto& request : fixture.room.rest_requests()) {
        if (request.method == "POST" && request.target == "/v1/devices") enrolments.push_back(request);
    }
    // One enrolment precedes the first upgrade and one follows a refusal; later refusals lead to
    // waiting alone.
    ASSERT_EQ(enrolments.size(), 2u);
    forget_device_enrolled(fixture.device_id);
    EXPECT_EQ(enrolments[0].authorization, "Bearer tok-1");
    EXPECT_EQ(enrolments[0].body, R"({"device_id":")" + fixture.device_id + R"(","kex_pubkey":")" + std::string(43, 'K') +
                                      R"(=","sign_pubkey":")" + std::string(43, 'S') + R"(="})");
    EXPECT_TRUE(fixture.announced("offline"));
}

TEST(EngineRoom, SignedOutSessionsShowSyncingThenOfflineWithoutTouchingTheRoom) {
    EngineRoom fixture;
    // Must come before start(), as the engine asks for the bearer from its own side without the
    // mutex.
    fixture.bearer.reset();
    fixture.start();
    ASSERT_TRUE(eventually([&] { return fixture.announced("offline"); }));
    EXPECT_TRUE(fixture.announced("syncing"));
    // Counts accepted TCP connections, so it rules out REST calls as well as upgrades.
    EXPECT_EQ(fixture.room.tcp_accepted(), 0);
}

TEST(EngineRoom, StoppingEveryEngineEmptiesTheRegistryAndSettlesTheStatus) {
    struct Case {
        std::string stored;
        int refusal;
        std::string running_status;
        std::string after_stop;
    };
    // The first case has a session to end, so "connected" becomes "offline". The second is refused
    // with 404, and its "revoked" must survive the stop, since it says more than that the engine
    // is not running.
    const std::vector<Case> cases = {
        {"offline", 0, "connected", "offline"},
        {"revoked", 404, "revoked", "revoked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // With a divisor of 1 the wait after the refusal keeps its full length, so the engine is
        // stopped in the middle of it and the upgrade count stays at one.
        EngineRoom fixture(c.stored, 1);
        if (c.refusal) fixture.room.refuse_upgrades(c.refusal, "");
        fixture.start();
        ASSERT_TRUE(eventually([&] { return fixture.room.upgrades().size() == 1 && fixture.status() == c.running_status; }));
        stop_all_engines(*fixture.registry);
        EXPECT_FALSE(fixture.registry->engine_running("P"));
        // Taking the engines out returns an empty list because the stop has already removed them.
        EXPECT_TRUE(fixture.registry->take_all_engines().empty());
        EXPECT_EQ(fixture.status(), c.after_stop);
    }
}

}  // namespace
}  // namespace kestrune::sync::engine
