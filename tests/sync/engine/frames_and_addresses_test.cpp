// The engine's frames byte for byte, the room socket's address, and where the bearer may go.
#include <gtest/gtest.h>

#include "sync/engine/client_frames.hpp"
#include "sync/engine/socket_url.hpp"
#include "sync/engine/status.hpp"

namespace kestrune::sync::engine {
namespace {

// These tests compare the exact text or verdict of pure calls with literal values, with no socket
// and no database involved. Frames go through client_frame_to_json, where member order, escaping
// and left-out members all count. A gateway and cloud id become a socket address, and a second
// check then decides from the address alone whether the bearer may travel there. The last test
// covers the status texts, parsed strictly and adjusted for an engine that is not running.
wire::WireOp outbox_op() {
    wire::WireOp op;
    op.op_id = "d:1";
    op.project_id = "P";
    op.device_id = "d";
    op.counter = 1;
    op.entity = "task";
    op.entity_id = "t1";
    op.enc = {3, "bm9uY2U=", "Y3Q="};
    op.actor = "user";
    op.actor_detail = "say \"hi\"\\";
    op.created_at = "2026-01-01T00:00:00.000Z";
    op.prev_hash = "AAAA";
    op.sig = "c2ln";
    return op;
}

TEST(ClientFrames, AreWrittenCompactWithTheirMembersInOrder) {
    EXPECT_EQ(client_frame_to_json(Hello{0, 2, "dev\"1", 0}),
              R"({"kind":"hello","last_seq":0,"protocol_v":2,"device_id":"dev\"1","epoch":0})");
    EXPECT_EQ(client_frame_to_json(Push{}), R"({"kind":"push","ops":[]})");
    EXPECT_EQ(client_frame_to_json(Refresh{"jwt.token"}), R"({"kind":"refresh","jwt":"jwt.token"})");

    // outbox_op sets neither v nor kind, so the expected 2 and "create" are the defaults of
    // WireOp. Its unset seq leaves no member behind, while an empty hdr is still written as {}.
    auto op = outbox_op();
    const std::string push = client_frame_to_json(Push{{op}});
    EXPECT_EQ(push,
              R"({"kind":"push","ops":[{"v":2,"op_id":"d:1","project_id":"P","device_id":"d","counter":1,"kind":"create",)"
              R"("entity":"task","entity_id":"t1","hdr":{},"enc":{"dek_v":3,"nonce":"bm9uY2U=","ct":"Y3Q="},"actor":"user",)"
              R"("actor_detail":"say \"hi\"\\","created_at":"2026-01-01T00:00:00.000Z","prev_hash":"AAAA","sig":"c2ln"}]})");
    // A flag set to false must differ from an unset one: it is written out, where the unset one
    // gave {}.
    op.hdr.forbids = false;
    op.seq = 42;
    const std::string sequenced = client_frame_to_json(Push{{op}});
    EXPECT_NE(sequenced.find(R"("hdr":{"forbids":false})"), std::string::npos);
    EXPECT_TRUE(sequenced.ends_with(R"(,"seq":42}]})"));

    EXPECT_EQ(client_frame_to_json(SnapshotAnswer{-1, {1, "n", "c", "d", "s"}}),
              R"({"kind":"snapshot","upto_seq":-1,"state":{"dek_v":1,"nonce":"n","ct":"c","device_id":"d","sig":"s"}})");
}

TEST(SyncSocketUrl, MapsTheSchemeAndKeepsTheCloudIdOneSegment) {
    // The scheme match is case-sensitive, so "HTTPS" passes through unmapped. A trailing slash on
    // the gateway is kept, which gives "//v1". In the cloud id "/", "?", "=" and "#" are
    // percent-encoded, so "../" becomes "..%2F" and cannot climb out of its segment.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"https://gw.example/base", "C1", "wss://gw.example/base/v1/sync/C1"},
        {"http://127.0.0.1:9/", "C1", "ws://127.0.0.1:9//v1/sync/C1"},
        {"HTTPS://gw.example", "C1", "HTTPS://gw.example/v1/sync/C1"},
        {"https://gw.example", "../../v1/orgs?x=1#", "wss://gw.example/v1/sync/..%2F..%2Fv1%2Forgs%3Fx%3D1%23"},
    };
    for (const auto& [gateway, cloud, url] : cases) EXPECT_EQ(sync_socket_url(gateway, cloud), url);
}

TEST(SyncSocketUrl, TheBearerGoesOnlyOverWssOrLoopbackWs) {
    EXPECT_TRUE(socket_may_carry_bearer("wss://gw.example/v1/sync/C"));
    EXPECT_TRUE(socket_may_carry_bearer("ws://127.0.0.1:9/v1/sync/C"));
    EXPECT_TRUE(socket_may_carry_bearer("ws://localhost:9/v1/sync/C"));
    EXPECT_FALSE(socket_may_carry_bearer("ws://gw.example/v1/sync/C"));
    // This is the form sync_socket_url returns for an upper-case gateway, so an unmapped scheme
    // ends without the bearer.
    EXPECT_FALSE(socket_may_carry_bearer("HTTPS://gw.example/v1/sync/C"));
}

TEST(SyncStatusTexts, ParseExactlyAndShowStaleStatusesOffline) {
    EXPECT_EQ(parse_sync_status("update_required"), SyncStatus::UpdateRequired);
    EXPECT_FALSE(parse_sync_status("Offline"));
    EXPECT_FALSE(parse_sync_status(" offline"));
    // Each case holds the stored text, whether the engine runs, and the text shown. Without an
    // engine only "syncing" and "connected" turn into "offline"; the unknown "Connected" is passed
    // on unchanged.
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"syncing", false, "offline"}, {"connected", false, "offline"}, {"revoked", false, "revoked"},
        {"update_required", false, "update_required"}, {"Connected", false, "Connected"}, {"syncing", true, "syncing"},
    };
    for (const auto& [stored, running, shown] : cases) EXPECT_EQ(effective_sync_status(stored, running), shown);
}

}  // namespace
}  // namespace kestrune::sync::engine
