// The CONNECT phase's snapshot step: a snapshot whose signer the roster does not know is opened
// after one roster refresh, or refused with its verification code; a gateway serving another
// number asks for a new hello until the budget is spent.
#include <gtest/gtest.h>

#include "support/fake_room_server.hpp"
#include "sync/engine/snapshot_answer.hpp"
#include "sync/engine/snapshot_floor.hpp"
#include "sync/seal/snapshot_seal.hpp"
#include "sync/sync_fixture.hpp"

namespace kestrune::sync::engine {
namespace {

seal::CryptoContext floor_context(std::string device, char seed) {
    seal::CryptoContext context;
    context.device_id = std::move(device);
    context.signing_key = seal::SigningKey::from_seed(std::string(32, seed)).value();
    std::map<std::uint32_t, seal::SecretBytes> keys;
    keys.emplace(1, seal::SecretBytes(std::string(32, '\x01')));
    context.key_ring = keyring::OrgKeyRing(std::move(keys), 1);
    return context;
}

class SnapshotFloorTest : public testing::SyncDbTest {
protected:
    SnapshotFloorTest() { share("P", "editor", "syncing"); }
    testing::FakeRoomServer gateway;
    seal::CryptoContext mine = floor_context("me", '\x07');
    seal::CryptoContext member = floor_context("dev-b", '\x09');
    int refreshes = 0;

    Result<SnapshotFloorStep> take(std::function<void()> refresh, std::uint32_t& retries) {
        SnapshotFloorInputs inputs{SnapshotFetch{gateway.url(), "C", "tok", "me", 0, std::chrono::milliseconds(5000), {}, {}},
                                   mine, std::move(refresh),
                                   SnapshotBootstrapInputs{main(), &version(), main_path().parent_path(), "P", nullptr}};
        return take_room_snapshot(inputs, 8, retries);
    }
    void serve(std::string_view room, std::string header = "8", std::optional<std::string> sealer = std::nullopt) {
        auto state = read_project_snapshot(main(), "P", "me").value();
        // A change an editor may make: a phase's name.
        state.tables["phase"][0]["name"] = "Renamed by the snapshot";
        gateway.queue_snapshot_answer(
            {header, wire::snapshot_envelope_json(seal::seal_snapshot(member, room, 8, state).value()), 200, sealer});
    }
};

TEST_F(SnapshotFloorTest, UnknownSignerGetsOneRosterRefresh) {
    struct Case {
        const char* name;
        const char* room;
        bool refresh_knows_signer;
        int refreshes;
        const char* error;  // empty: rebuilt
    };
    const Case cases[] = {
        {"refreshed roster knows the signer", "C", true, 1, ""},
        {"refresh does not bring it", "C", false, 1, "sync bootstrap: snapshot failed verification: UNKNOWN_DEVICE"},
        {"sealed for another room", "other-room", true, 1, "sync bootstrap: snapshot failed verification: BAD_SIG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mine.roster.clear();
        serve(c.room, "8", "maintainer");
        int refreshed = 0;
        std::uint32_t retries = 2;
        auto step = take(
            [&] {
                ++refreshed;
                if (c.refresh_knows_signer) mine.roster.emplace("dev-b", member.signing_key.verifier());
            },
            retries);
        EXPECT_EQ(refreshed, c.refreshes);
        if (*c.error) {
            ASSERT_FALSE(step);
            EXPECT_EQ(step.error().to_string(), c.error);
            EXPECT_EQ(retries, 2u);
        } else {
            ASSERT_TRUE(step) << step.error();
            EXPECT_TRUE(std::holds_alternative<SnapshotRebuilt>(*step));
            EXPECT_EQ(retries, 0u);
            EXPECT_EQ(text("SELECT last_seq FROM sync_state"), "8");
        }
    }
}

// A validly sealed snapshot is taken whoever sealed it, the room's gateway naming no sealer; one a
// gateway names a viewer's (a second run) is refused with the room's code for what a role may not
// do, nothing of it written. An editor's, to the member that holds the project, is taken as well:
// it holds no other way to the room than the hello the room answered with it.
TEST_F(SnapshotFloorTest, ASnapshotSealedByAViewersDeviceIsRefusedAndChangesNothing) {
    struct Case {
        std::optional<std::string> sealer;
        bool rebuilt;
        AppError::Kind refusal = AppError::Kind::Forbidden;
        const char* conflict = "NOT_PERMITTED";  // the refusal's first 13 characters
    };
    gateway.name_snapshot_sealers(true);
    const Case cases[] = {{"viewer", false}, {"editor", true}, {"maintainer", true}, {std::nullopt, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sealer.value_or("not named"));
        exec("UPDATE sync_state SET last_seq = 3; UPDATE phase SET name = 'One' WHERE id = 'PH1'; DELETE FROM sync_conflict;");
        mine.roster.emplace("dev-b", member.signing_key.verifier());
        serve("C", "8", c.sealer);
        std::uint32_t retries = 0;
        auto step = take({}, retries);
        if (c.rebuilt) {
            ASSERT_TRUE(step) << step.error();
            EXPECT_EQ(text("SELECT name FROM phase WHERE id = 'PH1'"), "Renamed by the snapshot");
            EXPECT_EQ(text("SELECT last_seq FROM sync_state"), "8");
            EXPECT_EQ(text("SELECT COUNT(*) FROM sync_conflict"), "0");
            continue;
        }
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error().kind(), c.refusal) << step.error();
        EXPECT_EQ(text("SELECT name FROM phase WHERE id = 'PH1'"), "One");
        EXPECT_EQ(text("SELECT last_seq FROM sync_state"), "3");
        EXPECT_EQ(text("SELECT kind || ' ' || op_id || ' ' || substr(losing_value, 1, 13) FROM sync_conflict"),
                  std::string("integrity snapshot:8 ") + c.conflict);
    }
}

TEST_F(SnapshotFloorTest, AnotherNumberAsksForHelloUntilTheBudgetIsSpent) {
    serve("C", "7");
    std::uint32_t retries = 0;
    for (int miss = 1; miss <= 3; ++miss) {
        auto step = take({}, retries);
        ASSERT_TRUE(step) << step.error();
        EXPECT_TRUE(std::holds_alternative<SnapshotAskAgain>(*step));
    }
    auto spent = take({}, retries);
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().to_string(), "sync bootstrap: X-Sync-Snapshot-Seq mismatch exceeded retry budget");
}

}  // namespace
}  // namespace kestrune::sync::engine
