// A fake of the gateway's sync side on 127.0.0.1 for the engine's tests: device enrolment and the
// room websocket at "/v1/sync/<cloud id>", answering a hello with "ready" and keeping what it
// received. Tests choose how it behaves: refuse the upgrade with a status and body, name a
// capability, close each new connection with a chosen code after the hello or after "ready" (or
// drop it without a close frame), or take upgrade requests and never answer them.
//
// One Beast io_context thread serves every connection; the setters and records may be used from
// any thread. It also serves the organisation's key ring and device roster, and confirms the
// archive of an organisation project (DELETE /v1/orgs/<org>/projects/<id>: {"archived":true}).
//
// As a relay (`relay_pushes`) it plays the room between several programs: every pushed operation
// is sequenced (one counter for all clients of a room, after the ready number), acknowledged to
// its sender and sent as a live "op" frame to every other connected client of the same room; a
// later hello is answered with a backfill of the sequenced operations above its `last_seq`; and
// the roster holds every device enrolled with it besides those a test names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing {

class FakeRoomServer {
public:
    struct Upgrade {
        std::string target;
        std::string authorization;
        std::string device;
    };
    struct RestRequest {
        std::string method;
        std::string target;
        std::string authorization;
        std::string body;
    };
    // What one websocket connection does; connections take the queued plans in order, then the default.
    struct Plan {
        enum class At { Never, Hello, Ready } close_at = At::Never;
        std::uint16_t code = 1000;
        std::string reason;
        bool drop = false;  // end the TCP connection without a close frame
    };

    FakeRoomServer();
    ~FakeRoomServer();
    FakeRoomServer(const FakeRoomServer&) = delete;
    FakeRoomServer& operator=(const FakeRoomServer&) = delete;

    // "http://127.0.0.1:<port>", the gateway base address to give the program.
    std::string url() const;

    void refuse_upgrades(int status, std::string body);  // status 0: accept again
    void set_capability(std::optional<std::string> capability);
    void set_ready(std::int64_t last_seq, std::optional<std::int64_t> epoch);
    void set_silent(bool silent);  // upgrade requests are read and never answered
    void drop_unanswered();  // ends the connections of the upgrades it never answered
    // The organisation's devices: (device id, base64 Ed25519 public key). The key ring is one fixed
    // data key, version 1.
    void set_roster(std::vector<std::pair<std::string, std::string>> devices);
    // Sends a text message on every open room connection.
    void send_to_all(std::string text);
    void queue_plan(Plan plan);
    // Sequence, acknowledge and relay pushes from now on (see above).
    void relay_pushes();
    // A held device is offline: its open room connections drop and its upgrades are refused with
    // 503 until it is let go.
    void hold_device(const std::string& device_id, bool held);

    // ---- relay faults ----
    // Roster lag: the device list leaves this enrolled device out while it is hidden.
    void hide_from_roster(const std::string& device_id, bool hidden);
    // Live operations relayed to this device are sent in groups of `group`, each group in reverse
    // room order (3: the third, the second, then the first); 0 or 1 sends what waits, in order,
    // and relays in order again.
    void reorder_for(const std::string& device_id, std::size_t group);
    // Acknowledgements to this device wait while held; let go, they are sent to its open room
    // connections (lost when it has none).
    void hold_acks(const std::string& device_id, bool held);
    // A quiet reset of the room: its operations are gone, the room starts again at 0 under the new
    // epoch, and a hello with an older epoch is answered with "epoch_reset" first. Connections stay.
    void reset_relay_room(std::int64_t epoch);

    // Live operations relayed to this device are sent twice while on.
    void duplicate_for(const std::string& device_id, bool on);
    // The next live operation relayed to this device arrives with one character of its
    // ciphertext changed (the room's own copy stays whole).
    void damage_next_for(const std::string& device_id);
    // The next live operation relayed to this device is lost on the way (the room keeps it).
    void lose_next_for(const std::string& device_id);
    // The next operation this device pushes is refused for good: the room answers "reject" with
    // `code` (a final code, "NOT_PERMITTED" say) and neither sequences nor relays it.
    void refuse_next_from(const std::string& device_id, std::string code);
    // While on, every backfill leaves this room sequence number out (live frames still carry it).
    void leave_out_of_backfill(std::int64_t seq, bool on);
    // Asks this device's open room connections for a snapshot at the room's head (or this many
    // numbers below it, a request the room sent earlier reaching the device late); its answer
    // (the "snapshot" frame's `upto_seq` and sealed `state`) is kept as `collected_snapshot`.
    void request_snapshot(const std::string& device_id, std::int64_t below_head = 0);
    struct CollectedSnapshot {
        std::int64_t upto_seq = 0;
        std::string state;  // the envelope's JSON text
        std::string device_id;
    };
    std::optional<CollectedSnapshot> collected_snapshot() const;
    // This device's next hello is answered with "backfill_snapshot" at `floor`, the room's
    // operations above it and "ready"; its snapshot fetch gets `body` under that sequence number,
    // the sealer `sealer_capability` (named only when `name_snapshot_sealers` is on).
    // `until_taken`: every later hello below `floor` too (at floor 0, every hello until it was
    // fetched), the same hello getting the same answer.
    void serve_snapshot_to(const std::string& device_id, std::int64_t floor, std::string body,
                           std::optional<std::string> sealer_capability, bool until_taken = false);

    // Closes every open room connection with this code and reason.
    void close_all(std::uint16_t code, std::string reason);

    // ---- sending side ----
    // The key ring served from now on: (version, base64 key) and the current version.
    void set_org_keys(std::vector<std::pair<std::uint32_t, std::string>> keys, std::uint32_t current_v);
    // Frames each connection is sent after every hello, before "ready" (a "backfill" or an
    // "epoch_reset", say); a queued hello answer follows them.
    void set_before_ready(std::vector<std::string> frames);
    // The room's sequenced operations (wire texts, each with its `seq`) for the room at `target`
    // ("/v1/sync/<cloud id>"): a hello is answered with a backfill of those above its `last_seq`.
    void set_room_ops(const std::string& target, const std::vector<std::pair<std::int64_t, std::string>>& ops);
    // ---- snapshots ----
    // What the room answers a hello with, one entry per hello in order (then "ready" alone):
    // these frames, then "ready" unless `ready` is false.
    struct HelloAnswer {
        std::vector<std::string> frames;
        bool ready = true;
    };
    void queue_hello_answer(HelloAnswer answer);
    // Answers of GET /v1/sync/<room>/snapshot, each served once in order, then the last one again.
    // No header: none sent. `sealer_capability`: the sealing member's capability in the room,
    // sent only when `name_snapshot_sealers` is on.
    struct SnapshotAnswer {
        std::optional<std::string> seq_header;
        std::string body;
        int status = 200;
        std::optional<std::string> sealer_capability{};
    };
    void queue_snapshot_answer(SnapshotAnswer answer);
    // The gateway's snapshot route answers "X-Sync-Snapshot-Seq" alone. On: it also names the
    // sealing member's capability in "X-Sync-Snapshot-Capability" (a second run of a scene, never
    // the only one).
    void name_snapshot_sealers(bool on);
    // ---- other gateway routes ----
    // The answer to every request of exactly this method and target (a project's creation, say),
    // in place of the 404 of a route the fake does not know.
    void set_rest_answer(std::string method, std::string target, int status, std::string body);
    // The data key of version 1 that the key ring serves (32 bytes).
    std::string org_key() const;

    std::vector<Upgrade> upgrades() const;
    int upgrades_from(const std::string& device_id) const;  // refused ones too
    std::vector<std::string> frames() const;  // text messages received, in order
    // The operations sequenced as a relay, in room order, each with its `seq` (wire text).
    std::vector<std::string> sequenced_ops() const;
    std::vector<RestRequest> rest_requests() const;
    int tcp_accepted() const;
    int unanswered_upgrades() const;
    int open_rooms() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::testing
