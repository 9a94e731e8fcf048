/*
 * Runs an HTTP and WebSocket server on loopback with one io thread, so a test can script what a
 * sync client meets. A connection carries one request, which is either answered as REST or
 * upgraded into a `Room` that answers a hello with backfill and "ready" and hands pushes to
 * `relay_push`. Test-facing methods run on the test's thread: scripted state and records are
 * shared under `mutex`, while rooms and sockets belong to the io thread and are reached by posting
 * to it. Settings are read when a request or frame is handled, so they must be in place before the
 * client acts.
 */
#include "net/boost_config.hpp"
#include "support/fake_room_server.hpp"

#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "util/third_party_begin.hpp"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include "util/third_party_end.hpp"

#include "support/wire_op_text.hpp"
#include "sync/wire/wire_records.hpp"
#include "util/base64.hpp"
#include "util/json/reader.hpp"

namespace kestrune::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct FakeRoomServer::Impl {
    // Declared first so that it is destroyed last: the acceptor, the rooms and the silent sockets
    // all refer to it. The hint of 1 tells Asio that a single thread runs it, which is also why
    // room state needs no lock.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;

    // Guards the scripted state and the records below, down to `served_snapshots`. It is not
    // recursive: `enrol` and `relay_push` lock it themselves and must be called without it, while
    // `ack`, `backfill_above` and `org_keys_body` expect the caller to hold it.
    mutable std::mutex mutex;
    // Zero means upgrades are accepted; another value is sent as the HTTP status of each upgrade
    // until it is set back to zero.
    int refusal_status = 0;
    std::string refusal_body;
    std::optional<std::string> capability = std::string("editor");
    // The gateway's snapshot route names no sealer; a test may have this one name it.
    bool names_sealers = false;
    // Both the head announced in "ready" and the counter that numbers relayed operations. It is
    // one counter for the whole server, so operations pushed to two targets draw from the same
    // sequence.
    std::int64_t ready_last_seq = 0;
    std::optional<std::int64_t> ready_epoch = 0;
    bool silent = false;
    // One plan per accepted upgrade, taken from the front; with none queued a room gets a default
    // `Plan`.
    std::deque<Plan> plans;
    std::vector<Upgrade> upgrades;
    std::vector<std::string> frames;
    std::vector<RestRequest> rest;
    int accepted = 0;
    int unanswered = 0;
    std::string org_key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
    std::vector<std::pair<std::string, std::string>> roster;
    std::deque<HelloAnswer> hello_answers;
    std::deque<SnapshotAnswer> snapshot_answers;
    std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> rest_answers;
    // The answer repeated to later snapshot requests once `snapshot_answers` has run out.
    std::optional<SnapshotAnswer> last_snapshot_answer;
    // Sending side: the key ring served, and frames sent after a hello ahead of "ready".
    std::vector<std::pair<std::uint32_t, std::string>> org_keys;
    std::uint32_t org_current_v = 1;
    std::vector<std::string> before_ready;
    // Relay: the operations sequenced so far, (room target, seq, wire text); `ready_last_seq` is
    // the room's head.
    bool relay = false;
    struct Sequenced {
        std::string target;
        std::string op_id;
        std::int64_t seq;
        std::string text;
    };
    std::vector<Sequenced> sequenced;
    std::vector<std::string> held_devices;
    std::vector<std::string> hidden_devices;
    // Device: how many live operations to gather before sending them in reverse. Below 2 means no
    // reordering.
    std::map<std::string, std::size_t> reorder_groups;
    // An entry's presence is what holds the acks, even while its list is empty.
    std::map<std::string, std::vector<std::string>> held_acks;  // device: acks not sent yet
    std::vector<std::string> duplicated_devices;
    std::vector<std::string> damage_next;
    std::vector<std::string> lose_next;
    std::map<std::string, std::string> refuse_next;  // device: the reject code of its next push
    std::set<std::int64_t> left_out_of_backfill;
    std::optional<CollectedSnapshot> collected;
    // A snapshot prepared for one device. `hello_answered` and `fetched` record how far the device
    // has got with it; `until_taken` keeps it on offer across retries, where otherwise one
    // announcement and one fetch use it up.
    struct Served {
        std::int64_t floor;
        std::string body;
        std::optional<std::string> capability;
        bool until_taken = false;
        bool hello_answered = false;
        bool fetched = false;
    };
    std::map<std::string, Served> served_snapshots;  // device: its snapshot, once

    bool is_held(const std::string& device) const {
        return std::find(held_devices.begin(), held_devices.end(), device) != held_devices.end();
    }

    // Touched on the io thread only.
    struct Room;
    // Closed rooms stay in this list, so code that walks it must check `open` before sending.
    std::vector<std::shared_ptr<Room>> rooms;
    std::vector<std::shared_ptr<tcp::socket>> silent_sockets;

    // One upgraded connection. Its handlers hold a `shared_from_this` pointer, so the room
    // outlives any read, write or close still in flight.
    struct Room : std::enable_shared_from_this<Room> {
        Room(Impl& owner, tcp::socket socket, Plan plan, std::string target, std::string device)
            : impl(owner), ws(std::move(socket)), plan(std::move(plan)), target(std::move(target)), device(std::move(device)) {}
        Impl& impl;
        websocket::stream<tcp::socket> ws;
        Plan plan;
        std::string target;  // the room's path, one per cloud project
        std::string device;  // the connecting device's id
        beast::flat_buffer buffer;
        // The front element is the frame being written and stays here until its write completes.
        std::deque<std::string> outgoing;
        bool open = true;
        bool live = false;  // "ready" sent: live operations may follow
        std::vector<std::string> reordered;  // live operations waiting for their group

        void read() {
            ws.async_read(buffer, [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
        }
        void on_read(error_code ec) {
            // An error ends the read loop and marks the room closed, which also covers the client
            // leaving: no further frame is relayed to it.
            if (ec) {
                open = false;
                return;
            }
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            {
                std::lock_guard lock(impl.mutex);
                impl.frames.push_back(text);
            }
            // Parsing without exceptions gives a discarded value for bad JSON. The kind is then
            // empty, so the frame is kept in `frames` and otherwise ignored, and reading goes on.
            auto frame = nlohmann::json::parse(text, nullptr, false);
            const std::string kind = frame.is_object() ? frame.value("kind", "") : "";
            if (kind == "hello") on_hello(frame.value("last_seq", std::int64_t{0}), frame.value("epoch", std::int64_t{0}));
            if (kind == "push") impl.relay_push(*this, frame);
            if (kind == "snapshot" && frame.contains("state")) {
                std::lock_guard lock(impl.mutex);
                // The latest snapshot replaces an earlier one, whichever device sent it.
                impl.collected = CollectedSnapshot{frame.value("upto_seq", std::int64_t{0}), frame["state"].dump(), device};
            }
            if (open) read();
        }
        void on_hello(std::int64_t last_seq, std::int64_t epoch) {
            // Closes without any answer, so the client sees its hello followed by the end of the
            // connection.
            if (plan.close_at == Plan::At::Hello) return finish();
            nlohmann::ordered_json ready = {{"kind", "ready"}};
            {
                std::lock_guard lock(impl.mutex);
                // A client from an older epoch is told the current one, and its position is
                // discarded because the numbering started again. With the room at epoch 2, a hello
                // of epoch 1 and `last_seq` 40 gets `epoch_reset` and then a backfill from the
                // first operation, not from 41.
                if (impl.relay && impl.ready_epoch && epoch < *impl.ready_epoch) {
                    send(nlohmann::ordered_json{{"kind", "epoch_reset"}, {"epoch", *impl.ready_epoch}}.dump());
                    last_seq = 0;
                }
                for (const auto& frame : impl.before_ready) send(frame);
                auto served = impl.served_snapshots.find(device);
                // A hello at the floor has taken it, unless the floor is 0: every newcomer says 0.
                if (served != impl.served_snapshots.end() && served->second.until_taken && last_seq >= served->second.floor &&
                    (served->second.floor > 0 || served->second.fetched)) {
                    impl.served_snapshots.erase(served);
                    served = impl.served_snapshots.end();
                }
                // What a hello says is all the room knows of it: one identical to an earlier one
                // (a retry, or a member that passed the snapshot over) is answered the same way.
                if (impl.relay && served != impl.served_snapshots.end() &&
                    (!served->second.hello_answered || served->second.until_taken)) {
                    served->second.hello_answered = true;
                    send(nlohmann::ordered_json{{"kind", "backfill_snapshot"}, {"floor", served->second.floor}}.dump());
                    // Backfill now starts above the floor, since the snapshot stands for
                    // everything up to it. A newcomer at 0 offered a floor of 10 is sent
                    // operations from 11 on.
                    last_seq = served->second.floor;
                }
                // A queued answer serves one hello. When it is not to be followed by "ready", the
                // room gets no backfill and `live` stays false, so relayed operations pass it by
                // as well.
                if (!impl.hello_answers.empty()) {
                    HelloAnswer answer = std::move(impl.hello_answers.front());
                    impl.hello_answers.pop_front();
                    for (auto& frame : answer.frames) send(std::move(frame));
                    if (!answer.ready) return;
                }
                // Runs without relaying too, which is how operations given to `set_room_ops` reach
                // a client.
                for (auto& frame : impl.backfill_above(target, last_seq)) send(std::move(frame));
                ready["last_seq"] = impl.ready_last_seq;
                if (impl.ready_epoch) ready["epoch"] = *impl.ready_epoch;
            }
            send(ready.dump());
            // Set in the same handler that built the backfill. Pushes are sequenced on this thread
            // as well, so an operation pushed by another member falls either before this handler,
            // and is in the backfill, or after it, and is relayed live: it is neither missed nor
            // sent by both routes.
            live = true;
            if (plan.close_at == Plan::At::Ready) finish();
        }
        void send(std::string text) {
            outgoing.push_back(std::move(text));
            // A size of 1 means nothing was being written, so this call starts the chain. With a
            // larger size the completion handler picks the frame up: a WebSocket stream allows one
            // write at a time.
            if (outgoing.size() == 1) write_next();
        }
        void write_next() {
            ws.text(true);
            // The write refers to the front string without copying it. Appending to a deque leaves
            // references to its elements valid, so `send` may queue more meanwhile, but the front
            // may be popped only in the handler.
            ws.async_write(asio::buffer(outgoing.front()), [self = shared_from_this()](error_code ec, std::size_t) {
                self->outgoing.pop_front();
                if (ec) return;
                if (!self->outgoing.empty()) self->write_next();
                else if (self->closing) self->do_close();
            });
        }
        bool closing = false;
        void finish() {
            closing = true;
            // With frames still queued the close waits for the last write to complete, so a plan
            // that closes at "ready" still delivers "ready" first.
            if (outgoing.empty()) do_close();
        }
        void do_close() {
            if (!open) return;
            open = false;
            // Dropping closes the TCP socket without a WebSocket close frame, so the client sees a
            // lost connection, not a code and a reason.
            if (plan.drop) {
                error_code ignored;
                beast::get_lowest_layer(ws).close(ignored);
                return;
            }
            ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(plan.code), plan.reason), [self = shared_from_this()](error_code) {});
        }
    };

    // Sequences a push's operations as the room would and relays them; a push it cannot read is
    // kept in `frames` only. On the io thread.
    void relay_push(Room& sender, const nlohmann::json& frame) {
        // Filled under the lock and sent after it. Numbering the whole push in one locked pass
        // keeps its operations in order for every receiver.
        std::vector<std::string> relayed;
        {
            std::lock_guard lock(mutex);
            if (!relay || !frame.contains("ops") || !frame["ops"].is_array()) return;
            for (const auto& item : frame["ops"]) {
                const std::string text = item.dump();
                util::json::Parser parser(text);
                auto op = sync::wire::read_wire_op(parser, "");
                // An operation that does not parse gets neither an ack nor a reject; the rest of
                // the push is still handled.
                if (!op) continue;
                // A member pushes an operation again when no answer came within its wait, or when a
                // new session finds it still pending (the acknowledgement lost with the last one):
                // one already sequenced is acknowledged again with its number, never sequenced twice.
                auto known = std::find_if(sequenced.begin(), sequenced.end(), [&](const Sequenced& s) { return s.op_id == op->op_id; });
                if (known != sequenced.end()) {
                    ack(sender, nlohmann::ordered_json{{"kind", "ack"}, {"op_id", op->op_id}, {"seq", known->seq}}.dump());
                    continue;
                }
                // Checked after the search for known operations, so a repeated push does not use
                // up the refusal. One new operation is rejected and takes no number: with the head
                // at 7, a push of three new ones has its first refused and the others become 8 and
                // 9.
                if (auto refused = refuse_next.find(sender.device); refused != refuse_next.end()) {
                    sender.send(nlohmann::ordered_json{{"kind", "reject"}, {"op_id", op->op_id}, {"code", refused->second}}.dump());
                    refuse_next.erase(refused);
                    continue;
                }
                // The number is set before the text is built, so the stored text is that of the
                // numbered operation. Backfill and live relay both send this same text.
                op->seq = ++ready_last_seq;
                std::string sealed = wire_op_text(*op);
                sequenced.push_back({sender.target, op->op_id, *op->seq, sealed});
                ack(sender, nlohmann::ordered_json{{"kind", "ack"}, {"op_id", op->op_id}, {"seq", *op->seq}}.dump());
                relayed.push_back(R"({"kind":"op","op":)" + sealed + "}");
            }
        }
        for (auto& room : rooms) {
            // A client between its hello and "ready" gets these in its backfill instead.
            if (room.get() == &sender || !room->open || !room->live || room->target != sender.target) continue;
            std::size_t group = 0;
            {
                std::lock_guard lock(mutex);
                if (auto found = reorder_groups.find(room->device); found != reorder_groups.end()) group = found->second;
            }
            bool twice = false, damage = false, lose = false;
            {
                std::lock_guard lock(mutex);
                // Losing and damaging are one-shot: erasing the device here consumes its mark, and
                // several marks set beforehand count as one. Duplication is only looked up, so it
                // lasts until switched off.
                lose = std::erase(lose_next, room->device) > 0;
                twice = std::find(duplicated_devices.begin(), duplicated_devices.end(), room->device) != duplicated_devices.end();
                damage = std::erase(damage_next, room->device) > 0;
            }
            for (const auto& sent : relayed) {
                // `std::exchange` clears the flag as it reads it, so just the first operation is
                // lost. If damage is marked too, it falls on the next one, because this `continue`
                // leaves that flag alone.
                if (std::exchange(lose, false)) continue;
                std::string text = sent;
                if (damage) {
                    damage = false;
                    text = damaged(text);
                }
                // The extra copy goes out at once, even when the other copy is about to wait in a
                // reorder group. It is taken after the damage step, so both copies of a damaged
                // operation are the same.
                if (twice) room->send(text);
                if (group < 2) {
                    room->send(text);
                    continue;
                }
                // With a group of 3, operations 5, 6 and 7 are kept until the third arrives and
                // are then sent as 7, 6, 5. The list belongs to the room, so a group can span
                // several pushes.
                room->reordered.push_back(text);
                if (room->reordered.size() < group) continue;
                for (auto it = room->reordered.rbegin(); it != room->reordered.rend(); ++it) room->send(*it);
                room->reordered.clear();
            }
        }
    }

    // One ciphertext character changed for another of the same alphabet: the frame still reads,
    // and the operation fails to open.
    static std::string damaged(std::string text) {
        const auto at = text.find(R"("ct":")");
        if (at == std::string::npos) return text;
        // The pattern is 6 characters long, so `at + 6` is the first character of the ciphertext
        // and 4 more is its fifth. An 'A' becomes 'B' and anything else becomes 'A', so the
        // character is sure to change while the length stays the same.
        char& c = text[at + 6 + 4];
        c = c == 'A' ? 'B' : 'A';
        return text;
    }

    // An acknowledgement to the sender, or kept for later while its device's acks are held. Under `mutex`.
    void ack(Room& sender, std::string text) {
        // Rejects do not come through here, so they reach the sender even while its acks are held.
        if (auto held = held_acks.find(sender.device); held != held_acks.end()) {
            held->second.push_back(std::move(text));
            return;
        }
        sender.send(std::move(text));
    }

    // The relay's backfill for a hello at `last_seq`: its sequenced operations above it, fifty a
    // frame. Under `mutex`.
    std::vector<std::string> backfill_above(const std::string& target, std::int64_t last_seq) const {
        constexpr std::size_t kFrameOps = 50;
        std::vector<std::string> frames;
        std::string frame;
        std::size_t in_frame = 0;
        for (const auto& op : sequenced) {
            // The loop keeps the order of `sequenced` and does not sort, so operations given to
            // `set_room_ops` go out in the order the test listed them.
            if (op.target != target || op.seq <= last_seq || left_out_of_backfill.contains(op.seq)) continue;
            // The first operation of a frame opens the array and later ones add a comma. For 120
            // operations this yields frames of 50, 50 and 20; with none to send there is no frame
            // at all, not an empty one.
            frame += (in_frame ? "," : R"({"kind":"backfill","ops":[)") + op.text;
            if (++in_frame == kFrameOps) {
                frames.push_back(frame + "]}");
                frame.clear();
                in_frame = 0;
            }
        }
        if (in_frame) frames.push_back(frame + "]}");
        return frames;
    }

    // The ring as served: the set keys, else the one fixed key as version 1. Under `mutex`.
    std::string org_keys_body() const {
        nlohmann::json keys = nlohmann::json::array();
        if (org_keys.empty()) keys.push_back({{"v", 1}, {"key", org_key}});
        for (const auto& [v, key] : org_keys) keys.push_back({{"v", v}, {"key", key}});
        // The fixed key is only ever listed as version 1, so without a set ring the current
        // version must be 1 too, whatever `org_current_v` holds.
        return nlohmann::json{{"current_v", org_keys.empty() ? 1u : org_current_v}, {"keys", keys}}.dump();
    }

    void accept() {
        acceptor.async_accept([this](error_code ec, tcp::socket socket) {
            // Closing the acceptor in the destructor ends up here, and not accepting again is what
            // stops the loop.
            if (ec) return;
            {
                std::lock_guard lock(mutex);
                ++accepted;
            }
            serve(std::make_shared<tcp::socket>(std::move(socket)));
            accept();
        });
    }

    void serve(std::shared_ptr<tcp::socket> socket) {
        auto buffer = std::make_shared<beast::flat_buffer>();
        auto request = std::make_shared<http::request<http::string_body>>();
        // The handler captures the socket, the buffer and the request because the read refers to
        // all three until it completes.
        http::async_read(*socket, *buffer, *request, [this, socket, buffer, request](error_code ec, std::size_t) {
            if (ec) return;
            if (websocket::is_upgrade(*request)) {
                bool quiet;
                {
                    std::lock_guard lock(mutex);
                    quiet = silent;
                    if (quiet) ++unanswered;
                }
                // Keeping the pointer holds the connection open with no reply; letting the last
                // one go would close it. This happens before `upgrade`, so a silent attempt is
                // counted in `unanswered` but is not in `upgrades` and takes no plan.
                if (quiet) return silent_sockets.push_back(socket);
                return upgrade(socket, *request);
            }
            answer_rest(socket, *request);
        });
    }

    void upgrade(const std::shared_ptr<tcp::socket>& socket, const http::request<http::string_body>& request) {
        int status;
        std::string body;
        std::optional<std::string> cap;
        Plan plan;
        const std::string device(request["X-Kestrune-Device"]);
        {
            std::lock_guard lock(mutex);
            // Recorded before the decision to refuse, so refused attempts appear in `upgrades`
            // too.
            upgrades.push_back({std::string(request.target()), std::string(request[http::field::authorization]), device});
            status = refusal_status;
            body = refusal_body;
            // A general refusal takes precedence; a held device gets 503 only when upgrades are
            // otherwise accepted.
            if (status == 0 && is_held(device)) {
                status = 503;
                body = "{\"error\":{\"code\":\"UNAVAILABLE\"}}";
            }
            cap = capability;
            // Refused upgrades leave the queue alone, so a plan waits for the next connection that
            // gets in.
            if (status == 0 && !plans.empty()) {
                plan = plans.front();
                plans.pop_front();
            }
        }
        if (status != 0) {
            auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
            response->body() = body;
            response->prepare_payload();
            // The write refers to the response until it completes, so the handler keeps it alive
            // together with the socket.
            http::async_write(*socket, *response, [socket, response](error_code, std::size_t) {
                error_code ignored;
                socket->shutdown(tcp::socket::shutdown_both, ignored);
            });
            return;
        }
        auto room = std::make_shared<Room>(*this, std::move(*socket), plan, std::string(request.target()), device);
        // The capability was copied under the lock, so a later `set_capability` affects later
        // upgrades only. Without a value the header is left out altogether.
        room->ws.set_option(websocket::stream_base::decorator([cap](websocket::response_type& response) {
            if (cap) response.set("X-Sync-Capability", *cap);
        }));
        rooms.push_back(room);
        room->ws.async_accept(request, [room](error_code ec) {
            if (ec) {
                room->open = false;
                return;
            }
            room->read();
        });
    }

    // As a relay, an enrolled device joins the roster (once), as the organisation's device list
    // would show it; otherwise the roster is the test's alone.
    void enrol(const std::string& text) {
        auto enrolment = nlohmann::json::parse(text, nullptr, false);
        // An unreadable enrolment is ignored here, while `answer_rest` still answers 201.
        if (!enrolment.is_object() || !enrolment.contains("device_id") || !enrolment.contains("sign_pubkey")) return;
        if (!enrolment["device_id"].is_string() || !enrolment["sign_pubkey"].is_string()) return;
        const std::string id = enrolment["device_id"];
        std::lock_guard lock(mutex);
        if (!relay) return;
        for (const auto& [known, key] : roster) {
            // The first key enrolled for a device stays; enrolling again with another key changes
            // nothing in the roster.
            if (known == id) return;
        }
        roster.emplace_back(id, enrolment["sign_pubkey"].get<std::string>());
    }

    // Builds the answer in layers, each overriding the one before: 404 by default, the built-in
    // routes, a fixed answer from `set_rest_answer`, and last a snapshot answer. Side effects of a
    // built-in route, such as enrolling a device, still happen when a later layer replaces its
    // reply.
    void answer_rest(const std::shared_ptr<tcp::socket>& socket, const http::request<http::string_body>& request) {
        {
            std::lock_guard lock(mutex);
            rest.push_back({std::string(request.method_string()), std::string(request.target()),
                            std::string(request[http::field::authorization]), request.body()});
        }
        const std::string target(request.target());
        http::status status = http::status::not_found;
        std::string body = "{\"error\":{\"code\":\"NOT_FOUND\"}}";
        if (request.method() == http::verb::post && target == "/v1/devices") {
            status = http::status::created;
            body = "{}";
            enrol(request.body());
        } else if (request.method() == http::verb::delete_ && target.starts_with("/v1/orgs/") &&
                   target.find("/projects/") != std::string::npos) {
            // Archiving the organisation's project: the gateway confirms.
            status = http::status::ok;
            body = R"({"archived":true})";
        } else if (request.method() == http::verb::get && target.starts_with("/v1/orgs/") && target.ends_with("/keys")) {
            status = http::status::ok;
            std::lock_guard lock(mutex);
            body = org_keys_body();
        } else if (request.method() == http::verb::get && target.starts_with("/v1/orgs/") && target.ends_with("/devices")) {
            status = http::status::ok;
            nlohmann::json devices = nlohmann::json::array();
            std::lock_guard lock(mutex);
            for (const auto& [id, key] : roster) {
                // Hidden devices stay in the roster itself, so showing one again brings back its
                // key.
                if (std::find(hidden_devices.begin(), hidden_devices.end(), id) != hidden_devices.end()) continue;
                devices.push_back({{"device_id", id}, {"sign_pubkey", key}});
            }
            body = nlohmann::json{{"devices", devices}}.dump();
        }
        {
            std::lock_guard lock(mutex);
            // The match is on the exact method and request target, query string included. The
            // entry is not consumed and answers every later match.
            if (auto fixed = rest_answers.find({std::string(request.method_string()), target}); fixed != rest_answers.end()) {
                status = static_cast<http::status>(fixed->second.first);
                body = fixed->second.second;
            }
        }
        std::optional<std::string> snapshot_seq, sealer_capability;
        if (request.method() == http::verb::get && target.starts_with("/v1/sync/") && target.ends_with("/snapshot")) {
            std::lock_guard lock(mutex);
            // Takes the next queued answer. When the queue is empty the previous one is used
            // again, so two queued answers serve three requests as first, second, second.
            if (!snapshot_answers.empty()) {
                last_snapshot_answer = std::move(snapshot_answers.front());
                snapshot_answers.pop_front();
            }
            const std::string device(request["X-Kestrune-Device"]);
            if (auto served = served_snapshots.find(device); served != served_snapshots.end()) {
                // A snapshot prepared for this device overrides the queue. It is copied before the
                // entry may be erased below, and as the last answer it can be repeated to a later
                // request.
                last_snapshot_answer = SnapshotAnswer{std::to_string(served->second.floor), served->second.body, 200,
                                                      served->second.capability};
                served->second.fetched = true;
                if (!served->second.until_taken) served_snapshots.erase(served);
            }
            if (last_snapshot_answer) {
                status = static_cast<http::status>(last_snapshot_answer->status);
                body = last_snapshot_answer->body;
                snapshot_seq = last_snapshot_answer->seq_header;
                sealer_capability = last_snapshot_answer->sealer_capability;
            }
        }
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        if (snapshot_seq) response->set("X-Sync-Snapshot-Seq", *snapshot_seq);
        if (sealer_capability && names_sealers) response->set("X-Sync-Snapshot-Capability", *sealer_capability);
        response->body() = body;
        response->set(http::field::content_type, "application/json");
        // Each connection serves a single request, so the client is told not to reuse it, and the
        // socket is shut down once the answer is written.
        response->keep_alive(false);
        response->prepare_payload();
        http::async_write(*socket, *response, [socket, response](error_code, std::size_t) {
            error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        });
    }
};

FakeRoomServer::FakeRoomServer() : impl_(std::make_unique<Impl>()) {
    // Port 0 lets the system choose a free port, so several servers can run side by side; `url`
    // reads the chosen one back.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // The first accept is queued before the thread starts: `io.run()` returns at once when it has
    // no work, and the server would then never answer.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeRoomServer::~FakeRoomServer() {
    // The sockets belong to the io thread, so they are closed there. `stop` makes `run` return
    // even with operations pending, and joining before `impl_` is destroyed keeps the raw pointers
    // in posted handlers valid.
    asio::post(impl_->io, [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
        for (auto& room : impl->rooms) beast::get_lowest_layer(room->ws).close(ignored);
        for (auto& socket : impl->silent_sockets) socket->close(ignored);
        impl->io.stop();
    });
    impl_->thread.join();
}

std::string FakeRoomServer::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void FakeRoomServer::refuse_upgrades(int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->refusal_status = status;
    impl_->refusal_body = std::move(body);
}

void FakeRoomServer::name_snapshot_sealers(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->names_sealers = on;
}

void FakeRoomServer::set_capability(std::optional<std::string> capability) {
    std::lock_guard lock(impl_->mutex);
    impl_->capability = std::move(capability);
}

// While relaying, this also sets where numbering continues: after a `last_seq` of 41 the next
// pushed operation becomes 42. Without an epoch, "ready" carries none and no hello is answered
// with `epoch_reset`.
void FakeRoomServer::set_ready(std::int64_t last_seq, std::optional<std::int64_t> epoch) {
    std::lock_guard lock(impl_->mutex);
    impl_->ready_last_seq = last_seq;
    impl_->ready_epoch = epoch;
}

void FakeRoomServer::set_roster(std::vector<std::pair<std::string, std::string>> devices) {
    std::lock_guard lock(impl_->mutex);
    impl_->roster = std::move(devices);
}

// Goes to open rooms whether or not they have had "ready", and bypasses the relay's faults and its
// sequence. The call returns before anything is sent.
void FakeRoomServer::send_to_all(std::string text) {
    asio::post(impl_->io, [impl = impl_.get(), text = std::move(text)] {
        for (auto& room : impl->rooms) {
            if (room->open) room->send(text);
        }
    });
}

// Applies to upgrades that arrive from now on. Open rooms and REST go on being answered, and
// switching it off does not answer the attempts already waiting; `drop_unanswered` closes those.
void FakeRoomServer::set_silent(bool silent) {
    std::lock_guard lock(impl_->mutex);
    impl_->silent = silent;
}

void FakeRoomServer::drop_unanswered() {
    asio::post(impl_->io, [impl = impl_.get()] {
        error_code ignored;
        for (auto& socket : impl->silent_sockets) socket->close(ignored);
        impl->silent_sockets.clear();
    });
}

void FakeRoomServer::queue_plan(Plan plan) {
    std::lock_guard lock(impl_->mutex);
    impl_->plans.push_back(std::move(plan));
}

void FakeRoomServer::close_all(std::uint16_t code, std::string reason) {
    asio::post(impl_->io, [impl = impl_.get(), code, reason] {
        for (auto& room : impl->rooms) {
            if (!room->open) continue;
            // The room's own plan is overwritten, and `drop` is cleared so that the close frame
            // carries this code and reason even if the plan was to drop.
            room->plan.code = code;
            room->plan.reason = reason;
            room->plan.drop = false;
            room->finish();
        }
    });
}

std::vector<FakeRoomServer::Upgrade> FakeRoomServer::upgrades() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades;
}

int FakeRoomServer::upgrades_from(const std::string& device_id) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(std::count_if(impl_->upgrades.begin(), impl_->upgrades.end(),
                                          [&](const Upgrade& upgrade) { return upgrade.device == device_id; }));
}

std::vector<std::string> FakeRoomServer::frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

std::vector<FakeRoomServer::RestRequest> FakeRoomServer::rest_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rest;
}

int FakeRoomServer::unanswered_upgrades() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->unanswered;
}

int FakeRoomServer::tcp_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

// Must not be called on the io thread: it blocks until a handler posted there has run. That wait
// is also what lets the handler refer to the local promise.
int FakeRoomServer::open_rooms() const {
    // Read on the io thread's behalf: a snapshot good enough for a test's wait.
    std::promise<int> count;
    auto future = count.get_future();
    asio::post(impl_->io, [impl = impl_.get(), &count] {
        int open = 0;
        for (auto& room : impl->rooms) open += room->open ? 1 : 0;
        count.set_value(open);
    });
    return future.get();
}

// ---- sending side: key rotation and frames ahead of "ready" ----

void FakeRoomServer::set_org_keys(std::vector<std::pair<std::uint32_t, std::string>> keys, std::uint32_t current_v) {
    std::lock_guard lock(impl_->mutex);
    impl_->org_keys = std::move(keys);
    impl_->org_current_v = current_v;
}

void FakeRoomServer::set_room_ops(const std::string& target, const std::vector<std::pair<std::int64_t, std::string>>& ops) {
    std::lock_guard lock(impl_->mutex);
    // Replaces the operations of this target only. The head is left as it is, so a test that wants
    // "ready" to cover these numbers calls `set_ready` as well.
    std::erase_if(impl_->sequenced, [&](const Impl::Sequenced& op) { return op.target == target; });
    for (const auto& [seq, text] : ops) {
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        // The id is kept so that a relayed push of the same operation is acknowledged with this
        // number. Text that is not a JSON object gets an empty id but is still served as given.
        const std::string op_id = parsed.is_object() ? parsed.value("op_id", "") : "";
        impl_->sequenced.push_back({target, op_id, seq, text});
    }
}

// These frames are repeated at every hello until replaced, ahead of a snapshot announcement, a
// queued hello answer and the backfill.
void FakeRoomServer::set_before_ready(std::vector<std::string> frames) {
    std::lock_guard lock(impl_->mutex);
    impl_->before_ready = std::move(frames);
}

}  // namespace kestrune::testing

namespace kestrune::testing {

// ---- snapshots ----
void FakeRoomServer::queue_hello_answer(HelloAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->hello_answers.push_back(std::move(answer));
}

void FakeRoomServer::queue_snapshot_answer(SnapshotAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->snapshot_answers.push_back(std::move(answer));
}

void FakeRoomServer::set_rest_answer(std::string method, std::string target, int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->rest_answers[{std::move(method), std::move(target)}] = {status, std::move(body)};
}

std::string FakeRoomServer::org_key() const {
    std::lock_guard lock(impl_->mutex);
    // Gives the fixed key as raw bytes, where the keys route serves its base64 text. A ring set
    // with `set_org_keys` does not change it.
    return *util::base64::decode(impl_->org_key);
}

// ---- relay: several programs in one room ----
void FakeRoomServer::relay_pushes() {
    std::lock_guard lock(impl_->mutex);
    impl_->relay = true;
}

void FakeRoomServer::hold_device(const std::string& device_id, bool held) {
    {
        std::lock_guard lock(impl_->mutex);
        // Erasing first keeps the id in the list at most once, so holding twice still needs one
        // release.
        std::erase(impl_->held_devices, device_id);
        if (held) impl_->held_devices.push_back(device_id);
    }
    if (!held) return;
    // Posted after the device is listed as held: a client that reconnects the moment it is dropped
    // then meets the 503. In the other order it could get back in.
    asio::post(impl_->io, [impl = impl_.get(), device_id] {
        for (auto& room : impl->rooms) {
            if (!room->open || room->device != device_id) continue;
            room->plan.drop = true;
            room->finish();
        }
    });
}

void FakeRoomServer::hide_from_roster(const std::string& device_id, bool hidden) {
    std::lock_guard lock(impl_->mutex);
    std::erase(impl_->hidden_devices, device_id);
    if (hidden) impl_->hidden_devices.push_back(device_id);
}

void FakeRoomServer::reorder_for(const std::string& device_id, std::size_t group) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->reorder_groups[device_id] = group;
    }
    // A group below 2 ends the reordering, so what was waiting for a full group must be let go, or
    // it would never be sent. It goes out in its original order, not reversed; for a closed room
    // it is discarded.
    if (group >= 2) return;
    asio::post(impl_->io, [impl = impl_.get(), device_id] {
        for (auto& room : impl->rooms) {
            if (room->device != device_id) continue;
            auto waiting = std::exchange(room->reordered, {});
            if (!room->open) continue;
            for (auto& text : waiting) room->send(std::move(text));
        }
    });
}

void FakeRoomServer::hold_acks(const std::string& device_id, bool held) {
    if (held) {
        std::lock_guard lock(impl_->mutex);
        // `try_emplace` leaves an existing entry alone, so holding again does not lose acks
        // already waiting.
        impl_->held_acks.try_emplace(device_id);
        return;
    }
    asio::post(impl_->io, [impl = impl_.get(), device_id] {
        std::vector<std::string> waiting;
        {
            std::lock_guard lock(impl->mutex);
            auto found = impl->held_acks.find(device_id);
            if (found == impl->held_acks.end()) return;
            waiting = std::move(found->second);
            impl->held_acks.erase(found);
        }
        // The acks go to whatever rooms the device has open now, in the order they were held. With
        // none open they are gone, and the device gets its number again by pushing the operation
        // once more.
        for (auto& room : impl->rooms) {
            if (!room->open || room->device != device_id) continue;
            for (const auto& text : waiting) room->send(text);
        }
    });
}

// Empties every target and restarts numbering, so the next operation is 1. Open rooms are not
// told: a client learns of it at its next hello, and only if `epoch` is higher than the one it
// sends.
void FakeRoomServer::reset_relay_room(std::int64_t epoch) {
    std::lock_guard lock(impl_->mutex);
    impl_->sequenced.clear();
    impl_->ready_last_seq = 0;
    impl_->ready_epoch = epoch;
}

std::vector<std::string> FakeRoomServer::sequenced_ops() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> texts;
    for (const auto& op : impl_->sequenced) texts.push_back(op.text);
    return texts;
}
}  // namespace kestrune::testing

namespace kestrune::testing {

// ---- relay faults: duplicates, damage, snapshots served ----
void FakeRoomServer::duplicate_for(const std::string& device_id, bool on) {
    std::lock_guard lock(impl_->mutex);
    std::erase(impl_->duplicated_devices, device_id);
    if (on) impl_->duplicated_devices.push_back(device_id);
}

// Only the live copy is altered; the sequenced text stays intact, so a later backfill carries the
// operation undamaged.
void FakeRoomServer::damage_next_for(const std::string& device_id) {
    std::lock_guard lock(impl_->mutex);
    impl_->damage_next.push_back(device_id);
}

// The operation is still sequenced and its sender acknowledged, so the receiver sees a gap in the
// numbers that a later backfill can fill.
void FakeRoomServer::lose_next_for(const std::string& device_id) {
    std::lock_guard lock(impl_->mutex);
    impl_->lose_next.push_back(device_id);
}

// One code is kept per device; setting another before the next push replaces it.
void FakeRoomServer::refuse_next_from(const std::string& device_id, std::string code) {
    std::lock_guard lock(impl_->mutex);
    impl_->refuse_next[device_id] = std::move(code);
}

// Affects backfill only: the operation is still relayed live and "ready" still counts it in its
// head, so the client is left with a gap.
void FakeRoomServer::leave_out_of_backfill(std::int64_t seq, bool on) {
    std::lock_guard lock(impl_->mutex);
    if (on) impl_->left_out_of_backfill.insert(seq);
    else impl_->left_out_of_backfill.erase(seq);
}

void FakeRoomServer::request_snapshot(const std::string& device_id, std::int64_t below_head) {
    std::int64_t head;
    {
        std::lock_guard lock(impl_->mutex);
        // With the head at 12 and `below_head` 2 the request asks for 10; going below the start
        // gives 0, not a negative number.
        head = std::max<std::int64_t>(0, impl_->ready_last_seq - below_head);
        // Cleared before the request goes out, so a value found later came after this call. If the
        // device has no live room nothing is sent, and the result stays empty unless a client
        // sends a snapshot by itself.
        impl_->collected.reset();
    }
    asio::post(impl_->io, [impl = impl_.get(), device_id, head] {
        for (auto& room : impl->rooms) {
            if (room->open && room->live && room->device == device_id) {
                room->send(nlohmann::ordered_json{{"kind", "snapshot_request"}, {"upto_seq", head}}.dump());
            }
        }
    });
}

std::optional<FakeRoomServer::CollectedSnapshot> FakeRoomServer::collected_snapshot() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->collected;
}

void FakeRoomServer::serve_snapshot_to(const std::string& device_id, std::int64_t floor, std::string body,
                                       std::optional<std::string> sealer_capability, bool until_taken) {
    std::lock_guard lock(impl_->mutex);
    // Replaces any earlier offer to the device and starts its progress flags at false, so the new
    // snapshot is announced even if the old one already was. The announcement in the hello needs
    // relaying switched on; the snapshot route serves it either way.
    impl_->served_snapshots[device_id] = {floor, std::move(body), std::move(sealer_capability), until_taken};
}
}  // namespace kestrune::testing
