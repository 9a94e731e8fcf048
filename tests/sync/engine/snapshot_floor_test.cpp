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
    void serve(std::string_view room, std::string header = "8") {
        auto state = read_project_snapshot(main(), "P", "me").value();
        gateway.queue_snapshot_answer({header, wire::snapshot_envelope_json(seal::seal_snapshot(member, room, 8, state).value())});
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
        serve(c.room);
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
