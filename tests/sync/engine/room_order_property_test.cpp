// Convergence as a property: a member's synced tables are a function of the room's sequence
// alone. Generated room logs (task creates, renames, status moves, reorders and deletes, comments,
// decisions and context nodes made or updated naming tasks and phases that are being deleted, from
// four devices, one of which joined after the member so that its device list lacks it until a
// fetch brings it) are delivered to a fresh member through the engine's own intake as every message
// the room sends: live frames (reordered in windows, delayed, duplicated, lost, one maybe never
// sent again), sessions ended at random with what waited dropped, snapshots of the room at a floor
// (a maintainer's, or an editor's: the log's own, sealed behind by one with operations waiting above
// a gap, leaving a task out, or forging a stamp; maybe offered again in place of the log the member
// asks for), backfills from where the member stood (in frames, one sent twice, one lost, operations left out),
// "ready" (lost with its session, or sent again into the live phase), the room's snapshot
// requests (maybe twice), the device list naming the late device (fetched at each session, and
// in the live phase maybe early, late, twice or never) and the room's close revoking access; the
// program stops and starts again, or is killed during a backfill, its memory lost and rebuilt
// from its database. After every delivery the member's tables are those of the room's log up
// to its `last_seq`, which is a number below which it received every operation, and it is in step
// exactly when that number is the head it was told; every snapshot it answers stands for the log up
// to the number asked for.
// Every member ends with the tables of one that took the log in the room's order, and those follow
// the room's order itself: the last update of a row wins, a deleted task stays deleted with its
// comments, and a decision or a node made or updated naming a task or phase the room deleted, just
// before or just after, keeps its row and its other fields with that reference cleared. A member
// that leaves, deletes its copy and joins again takes the same tables from the log again; one that
// asks to join over the copy it kept is refused before the join, its copy untouched.
//
// KESTRUNE_ROOM_ORDER_LOGS sets how many logs run (each in kArrivalOrders orders); a failing one
// prints its seed, which KESTRUNE_ROOM_ORDER_SEED replays alone.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_state.hpp"
#include "services/sharing/join_project.hpp"
#include "support/main_db.hpp"
#include "support/room_sealer.hpp"
#include "support/temp_folder.hpp"
#include "sync/engine/bootstrap.hpp"
#include "sync/engine/intake_dispatch.hpp"
#include "sync/engine/held_ops.hpp"
#include "sync/engine/intake_live.hpp"
#include "sync/engine/live_context.hpp"
#include "sync/engine/outcomes.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine/session.hpp"
#include "sync/engine/signals.hpp"
#include "sync/engine/snapshot_answer.hpp"
#include "sync/engine/snapshot_bootstrap.hpp"
#include "sync/engine/snapshot_floor.hpp"
#include "sync/engine/snapshot_live.hpp"
#include "sync/keyring/org_keys.hpp"

namespace kestrune::sync::engine {
namespace {

using nlohmann::json;
using testing::RoomSealer;

constexpr int kArrivalOrders = 12;
constexpr int kDefaultLogs = 80;
constexpr const char* kStatuses[] = {"backlog", "pending", "in_progress", "review", "done"};

// What the room's order says the tables hold, kept while the log is generated.
struct Expected {
    struct Task {
        std::string name, status;
        std::int64_t order = 0;
        bool alive = true;
    };
    std::map<std::string, Task> tasks;
    // A decision's or context node's optional references as the room last set them ("": none),
    // and its text (a decision's words, a node's content).
    struct Referring {
        std::string task, phase, text;
    };
    std::map<std::string, Referring> referring;  // decision ids start with D, nodes' with N
    std::map<std::string, bool> side_phases;     // phases only nodes name → alive
    std::map<std::string, std::string> comment_task;
};

enum class ReferenceOp { CreateDecision, CreateNode, UpdateDecision, UpdateNode };

struct RoomLog {
    std::vector<wire::WireOp> ops;  // in the room's order, seq 1 first
    Expected expected;
};

// A log of one room from `seed`: the first device makes the phase, then all three edit it.
RoomLog generate_log(std::uint64_t seed, std::vector<RoomSealer*>& devices) {
    std::mt19937_64 random(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (auto* device : devices) device->start_over();
    RoomLog log;
    std::vector<std::string> tasks;
    std::int64_t seq = 0;
    const auto add = [&](RoomSealer& device, OpKind kind, const std::string& entity, const std::string& id, json payload) {
        ++seq;
        const std::string at = fmt::format("2026-01-02T03:{:02}:{:02}.000Z", seq / 60, seq % 60);
        device.stamp_at(at);
        log.ops.push_back(device.seal("P", kind, entity, id, std::move(payload), seq));
        return at;
    };
    const std::string phase_at = fmt::format("2026-01-02T03:00:01.000Z");
    add(*devices[0], OpKind::Create, "phase", "PH",
        json{{"row", {{"id", "PH"}, {"project_id", "P"}, {"name", "Phase"}, {"phase_order", 1}, {"created_at", phase_at},
                      {"updated_at", phase_at}}}});
    std::vector<std::string> decisions, nodes;
    // A decision or a node made naming `reference`, or an existing one's reference set to it, with
    // its text changed alongside.
    const auto referring_op = [&](RoomSealer& device, ReferenceOp kind, std::pair<std::string, std::string> reference,
                                  const std::string& existing) {
        const auto& [column, target] = reference;
        const std::string text = fmt::format("text {}", seq + 1);
        const bool decision = kind == ReferenceOp::CreateDecision || kind == ReferenceOp::UpdateDecision;
        const std::string text_column = decision ? "decision" : "content";
        if (kind == ReferenceOp::CreateDecision || kind == ReferenceOp::CreateNode) {
            const std::string id = fmt::format("{}{}", decision ? 'D' : 'N', seq + 1);
            json row = decision ? json{{"id", id}, {"project_id", "P"}, {"made_by", "user"}, {"created_at", "2026-01-02T04:00:00.000Z"}}
                                : json{{"id", id}, {"project_id", "P"}, {"name", "node " + id}, {"type", "rule"},
                                       {"scope_level", "project"}, {"created_at", "2026-01-02T04:00:00.000Z"},
                                       {"updated_at", "2026-01-02T04:00:00.000Z"}};
            row[text_column] = text;
            row[column] = target;
            add(device, OpKind::Create, decision ? "decision" : "context_node", id, json{{"row", row}});
            auto& expected = log.expected.referring[id];
            expected.text = text;
            (column == "task_id" ? expected.task : expected.phase) = target;
            (decision ? decisions : nodes).push_back(id);
            return;
        }
        add(device, OpKind::Update, decision ? "decision" : "context_node", existing,
            json{{"patch", {{column, target}, {text_column, text}}}});
        auto& expected = log.expected.referring[existing];
        expected.text = text;
        (column == "task_id" ? expected.task : expected.phase) = target;
    };
    const std::size_t length = 10 + pick(22);
    for (std::size_t i = 0; i < length; ++i) {
        RoomSealer& device = *devices[pick(devices.size())];
        const std::size_t roll = pick(100);
        // Edits name any task made so far, also one the room deleted meanwhile: its author had
        // not seen the deletion yet.
        const std::string task = tasks.empty() ? std::string() : tasks[pick(tasks.size())];
        auto expected_task = log.expected.tasks.find(task);
        if (tasks.empty() || roll < 22) {
            const std::string id = fmt::format("T{}", tasks.size());
            const std::string at = fmt::format("2026-01-02T03:{:02}:{:02}.000Z", (seq + 1) / 60, (seq + 1) % 60);
            const std::int64_t order = static_cast<std::int64_t>(tasks.size()) + 1;
            add(device, OpKind::Create, "task", id,
                json{{"row", {{"id", id}, {"phase_id", "PH"}, {"name", "made " + id}, {"status", "backlog"}, {"task_order", order},
                              {"created_at", at}, {"updated_at", at}}}});
            tasks.push_back(id);
            log.expected.tasks[id] = {"made " + id, "backlog", order, true};
        } else if (roll < 58) {
            json patch;
            const std::size_t what = pick(3);
            if (what == 0) patch = {{"name", fmt::format("renamed {}", seq + 1)}};
            if (what == 1) patch = {{"status", kStatuses[pick(std::size(kStatuses))]}};
            if (what == 2) patch = {{"task_order", static_cast<std::int64_t>(1 + pick(20))}};
            add(device, OpKind::Update, "task", task, json{{"patch", patch}});
            auto& t = expected_task->second;
            if (t.alive) {
                if (patch.contains("name")) t.name = patch["name"];
                if (patch.contains("status")) t.status = patch["status"];
                if (patch.contains("task_order")) t.order = patch["task_order"];
            }
        } else if (roll < 72) {
            add(device, OpKind::Delete, "task", task, json::object());
            expected_task->second.alive = false;
        } else if (roll < 78) {
            referring_op(device, ReferenceOp::CreateDecision, {"task_id", task}, {});
        } else if (roll < 82) {
            referring_op(device, ReferenceOp::CreateNode, {"task_id", task}, {});
        } else if (roll < 90) {
            // Every operation kind that names an optional reference, each reference it names, and
            // the deletion of the row it names sequenced just before or just after it.
            const auto kind = static_cast<ReferenceOp>(pick(4));
            const bool node = kind == ReferenceOp::CreateNode || kind == ReferenceOp::UpdateNode;
            const bool phase = node && pick(2) == 0;
            if ((kind == ReferenceOp::UpdateDecision && decisions.empty()) || (kind == ReferenceOp::UpdateNode && nodes.empty())) {
                continue;
            }
            std::string target;
            if (phase) {
                target = fmt::format("PX{}", seq + 1);
                add(device, OpKind::Create, "phase", target,
                    json{{"row", {{"id", target}, {"project_id", "P"}, {"name", "side " + target}, {"phase_order", 2},
                                  {"created_at", phase_at}, {"updated_at", phase_at}}}});
                log.expected.side_phases[target] = true;
            } else {
                target = fmt::format("T{}", tasks.size());
                const std::string at = fmt::format("2026-01-02T03:{:02}:{:02}.000Z", (seq + 1) / 60, (seq + 1) % 60);
                const std::int64_t order = static_cast<std::int64_t>(tasks.size()) + 1;
                add(device, OpKind::Create, "task", target,
                    json{{"row", {{"id", target}, {"phase_id", "PH"}, {"name", "made " + target}, {"status", "backlog"},
                                  {"task_order", order}, {"created_at", at}, {"updated_at", at}}}});
                tasks.push_back(target);
                log.expected.tasks[target] = {"made " + target, "backlog", order, true};
            }
            const std::string column = phase ? "phase_id" : "task_id";
            const std::string entity = phase ? "phase" : "task";
            const auto remove = [&] {
                add(*devices[pick(devices.size())], OpKind::Delete, entity, target, json::object());
                if (phase) log.expected.side_phases[target] = false;
                else log.expected.tasks[target].alive = false;
            };
            const bool deletion_first = pick(2) == 0;
            if (deletion_first) remove();
            const std::string& existing = kind == ReferenceOp::UpdateDecision ? decisions[pick(decisions.size())]
                                          : kind == ReferenceOp::UpdateNode   ? nodes[pick(nodes.size())]
                                                                              : std::string();
            referring_op(*devices[pick(devices.size())], kind, {column, target}, existing);
            if (!deletion_first) remove();
        } else {
            const std::string id = fmt::format("C{}", seq + 1);
            add(device, OpKind::Create, "task_comment", id,
                json{{"row", {{"id", id}, {"task_id", task}, {"author_kind", "human"}, {"body", "on " + task},
                              {"created_at", "2026-01-02T04:00:00.000Z"}}}});
            // A comment on a task the room deleted before it never lands; one the room deleted
            // after goes with its task.
            if (expected_task->second.alive) log.expected.comment_task[id] = task;
        }
    }
    return log;
}

// One arrival order: every message the room sends the member, in the order they reach it. Live
// frames come reordered in windows, delayed, duplicated and lost; at random points the member's
// session ends and a new one starts: maybe a snapshot of the room at a floor, a backfill from where
// the member stands up to a room head (in frames, one of them maybe sent twice, leaving out what
// the room does not send again), and the room's "ready", which may be lost with the session. The
// room asks for snapshots at its head, and sends a "ready" again into the live phase. One operation
// may be lost for good: never relayed, left out of every backfill until the last session.
// What an editor's snapshot holds against the log up to its floor: the log's own rows, those of a
// sealer that stood behind (operations waiting above a gap it had not filled), one task left out,
// or a `created_at` no operation carries.
enum class SealFault { None, Behind, LeftOut, Forged };
constexpr const char* kForgedStamp = "2001-01-01T00:00:00.000Z";
// The device that joined the organisation after the member: the member's device list lacks it
// until a fetch brings it.
constexpr const char* kLateDevice = "dev-d";

struct Message {
    // Stop: the program stops between deliveries and starts again; Revoke: the room closes the
    // socket revoking access (granted again before the next session); Roster: the organisation's
    // device list, fetched anew, names the device that joined after this member.
    enum class Kind { Live, Session, SnapshotRequest, ReadyAgain, Stop, Revoke, Roster } kind = Kind::Live;
    wire::WireOp op{};                     // Live
    std::int64_t head = 0;                 // Session: backfill reach and "ready"; SnapshotRequest: upto_seq
    std::optional<std::int64_t> snapshot{};  // Session: the floor of the snapshot it starts from
    std::optional<std::string> sealer{};     // Session: the snapshot's sealer's role ("maintainer", "editor")
    SealFault fault = SealFault::None;       // Session: an editor's snapshot against the log
    std::int64_t sealed_at = 0;              // Session: SealFault::Behind, where its sealer stood
    std::size_t faulty_row = 0;              // Session: SealFault::LeftOut/Forged, which task
    bool offered_again = false;              // Session: the room offers the snapshot again for the log it is asked
    std::set<std::int64_t> left_out{};     // Session: what its backfill leaves out
    std::size_t frame_ops = 50;            // Session: operations per backfill frame
    bool frame_twice = false;              // Session: its first backfill frame is sent twice
    bool frame_lost = false;               // Session: its second backfill frame never arrives
    bool ready_lost = false;               // Session: it ends before "ready"
    // Session: the program is killed after this many backfill frames, the rest never arriving.
    std::optional<std::size_t> killed_after{};
};
using Delivery = std::vector<Message>;

Delivery arrival_order(const RoomLog& log, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<wire::WireOp> stream = log.ops;
    const std::size_t window = 1 + pick(5);
    for (std::size_t from = 0; from < stream.size(); from += window) {
        std::shuffle(stream.begin() + static_cast<std::ptrdiff_t>(from),
                     stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), from + window)), random);
    }
    for (std::size_t delayed = pick(3); delayed > 0 && stream.size() > 2; --delayed) {
        const std::size_t at = pick(stream.size() - 1);
        const std::size_t to = std::min(stream.size() - 1, at + 1 + pick(8));
        std::rotate(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + 1),
                    stream.begin() + static_cast<std::ptrdiff_t>(to + 1));
    }
    for (std::size_t copies = pick(4); copies > 0; --copies) {
        const auto copy = stream[pick(stream.size())];
        stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(pick(stream.size() + 1)), copy);
    }
    for (std::size_t lost = pick(3); lost > 0 && !stream.empty(); --lost) stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(pick(stream.size())));
    const auto room_head = static_cast<std::int64_t>(log.ops.size());
    std::optional<std::int64_t> never_again;
    if (pick(3) == 0) {
        never_again = static_cast<std::int64_t>(1 + pick(log.ops.size()));
        std::erase_if(stream, [&](const wire::WireOp& op) { return *op.seq == *never_again; });
    }

    // The device that joined the organisation after this member: its first operation.
    std::optional<std::int64_t> joined_late;
    for (const auto& op : log.ops) {
        if (op.device_id == kLateDevice) {
            joined_late = *op.seq;
            break;
        }
    }

    Delivery delivery;
    std::int64_t highest = 0;
    std::int64_t room_at = 0;  // the room's head as it told the member so far: it never goes back
    std::function<void(std::int64_t)> new_session;
    new_session = [&](std::int64_t head) {
        room_at = std::max(room_at, head);
        head = room_at;
        Message session{Message::Kind::Session};
        session.head = head;
        if (never_again && *never_again <= head) session.left_out.insert(*never_again);
        if (head > 0 && pick(5) == 0) session.left_out.insert(static_cast<std::int64_t>(1 + pick(static_cast<std::size_t>(head))));
        if (pick(6) == 0) {
            const std::int64_t floor = static_cast<std::int64_t>(pick(static_cast<std::size_t>(head) + 1));
            session.snapshot = floor;
            // A maintainer's snapshot is the room's word; an editor's is checked against the log.
            session.sealer = pick(2) == 0 ? "maintainer" : "editor";
            if (*session.sealer == "editor") {
                session.fault = static_cast<SealFault>(pick(4));
                if (session.fault == SealFault::Behind) session.sealed_at = floor > 0 ? static_cast<std::int64_t>(pick(static_cast<std::size_t>(floor))) : 0;
                session.faulty_row = pick(64);
                session.offered_again = pick(2) == 0;
            }
        }
        session.frame_ops = 1 + pick(6);
        session.frame_twice = pick(6) == 0;
        session.frame_lost = pick(8) == 0;
        session.ready_lost = pick(8) == 0;
        // A program killed during its backfill starts again and connects at once.
        const bool killed = pick(12) == 0;
        if (killed) session.killed_after = pick(3);
        delivery.push_back(std::move(session));
        if (killed) new_session(head);
    };
    std::int64_t cut = 0;  // a session's live frames are those the room sequences after its backfill
    for (const auto& op : stream) {
        if (pick(100) < 6) {
            new_session(std::min(room_head, highest + static_cast<std::int64_t>(pick(4))));
            cut = room_at;
        }
        if (pick(100) < 5) {
            for (std::size_t copies = 1 + pick(2); copies > 0; --copies) delivery.push_back(Message{Message::Kind::SnapshotRequest, {}, room_at});
        }
        if (pick(100) < 2) delivery.push_back(Message{Message::Kind::ReadyAgain, {}, room_at});
        if (pick(100) < 3) {
            // The program stops, or the room revokes its access and grants it again: it comes back
            // with a new session, what was in flight lost.
            delivery.push_back(Message{pick(2) == 0 ? Message::Kind::Stop : Message::Kind::Revoke});
            new_session(std::min(room_head, highest + static_cast<std::int64_t>(pick(4))));
            cut = room_at;
        }
        // The device list naming the device that joined late: fetched once its operations are in
        // the room, maybe before they reach this member, maybe twice, maybe never (then only a
        // session's own fetch brings it).
        if (joined_late && *joined_late <= room_at && pick(100) < 4) {
            for (std::size_t copies = 1 + pick(2); copies > 0; --copies) delivery.push_back(Message{Message::Kind::Roster});
        }
        if (*op.seq <= cut) continue;
        delivery.push_back(Message{Message::Kind::Live, op});
        highest = std::max(highest, *op.seq);
        room_at = std::max(room_at, highest);
    }
    // In the end the room sends everything again: a session whose backfill brings what the member
    // missed, and its "ready".
    Message last{Message::Kind::Session};
    last.head = room_head;
    delivery.push_back(std::move(last));
    return delivery;
}

// What the room's log gives after each of its operations, taken in its order: the tables, and the
// snapshot an honest sealer standing there would seal.
struct Prefixes {
    std::vector<std::vector<std::string>> tables;  // [n]: after operations 1..n
    std::vector<wire::SnapshotState> snapshots;
};

constexpr const char* kJoinedProject =
    "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g');"
    "INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache, status) "
    "VALUES ('P', 'C', 'O', 'editor', 'connected')";

class Member {
public:
    // `late_device_known`: the device list this member starts from already names kLateDevice.
    Member(const std::vector<RoomSealer*>& devices, bool late_device_known)
        : db_(testing::migrated_main_db(folder_.path() / "kestrune.db")), devices_(devices), late_device_known_(late_device_known) {
        if (auto quick = db_.execute_batch("PRAGMA synchronous = OFF"); !quick) throw std::runtime_error(quick.error().to_string());
        device_id_ = db::queries::ensure_device_id(db_).value();
        config_.emplace(EngineConfig{"P", "C", "http://127.0.0.1:9", device_id_, std::nullopt});
        environment_.data_dir = folder_.path();
        keys_.device_id = device_id_;
        keys_.signing_key = seal::SigningKey::from_seed(std::string(32, '\x21')).value();
        std::map<std::uint32_t, seal::SecretBytes> ring;
        ring.emplace(1, seal::SecretBytes(std::string(32, '\x01')));
        keys_.key_ring = keyring::OrgKeyRing(std::move(ring), 1);
        exec(kJoinedProject);
    }

    // A fresh member of the room: nothing taken in yet.
    void start_over() {
        exec("DELETE FROM task_comment; DELETE FROM decision_log; DELETE FROM context_node; DELETE FROM task; DELETE FROM phase;"
             "DELETE FROM sync_op; DELETE FROM sync_conflict; DELETE FROM sync_held_op; DELETE FROM sync_chain_head;"
             "UPDATE sync_state SET last_seq = 0");
        keys_.roster.clear();
        for (const auto* device : devices_) {
            if (late_device_known_ || device->device_id() != kLateDevice) learn_device(*device);
        }
        live_.reset();
        carried_request_.reset();
        reconnect_ = ReconnectState{};
        delivered_.clear();
        announced_ = 0;
        answers_.clear();
    }

    // Takes the log in the room's order, one live frame at a time, noting what each prefix gives.
    Prefixes take_in_order(const RoomLog& log) {
        all_ops_ = log.ops;
        Prefixes prefixes;
        prefixes.tables.push_back(tables());
        prefixes.snapshots.push_back(snapshot_state());
        start_live(Watermark{});
        for (const auto& op : log.ops) {
            live_message(Message{Message::Kind::Live, op});
            prefixes.tables.push_back(tables());
            prefixes.snapshots.push_back(snapshot_state());
        }
        return prefixes;
    }

    // Delivers every message in turn; after each, `check` sees the member as it stands.
    template <typename Check>
    void take(const RoomLog& log, const Delivery& delivery, const Prefixes& prefixes, const Check& check) {
        all_ops_ = log.ops;
        joined_late_.reset();
        for (const auto& op : log.ops) {
            if (op.device_id == kLateDevice) {
                joined_late_ = *op.seq;
                break;
            }
        }
        start_live(Watermark{});
        for (const auto& message : delivery) {
            if (message.kind == Message::Kind::Session) {
                session(message, prefixes, check);
            } else if (message.kind == Message::Kind::Stop) {
                stop();
            } else if (message.kind == Message::Kind::Revoke) {
                revoked();
            } else if (message.kind == Message::Kind::Roster) {
                if (live_) ok(late_device_listed());
            } else if (live_) {
                live_message(message);
            }
            check();
        }
    }

    // Leaves the room: its taken operations stay as local history, its copy of the project stays.
    void leave() {
        live_.reset();
        carried_request_.reset();
        delivered_.clear();
        announced_ = 0;
        answers_.clear();
        if (auto left = db::queries::unlink_sync_rows(db_, "P"); !left) throw std::runtime_error(left.error().to_string());
    }
    // Asks to join the room again as the join route does, naming the project the room's records carry.
    services::sharing::JoinOutcome join_over_kept_copy() {
        auto second = db::Connection::open(folder_.path() / "kestrune.db");
        if (!second) throw std::runtime_error(second.error().to_string());
        const auto shared = std::make_shared<db::DbMutex>(std::move(*second));
        const services::sharing::JoinRequest request{"C", "O", std::nullopt, "editor", "P"};
        auto joined = services::sharing::join_org_project(shared, request);
        if (!joined) throw std::runtime_error(joined.error().to_string());
        return joined->outcome;
    }
    // Deletes its copy and joins again: a new membership that has taken nothing of the room yet.
    void join_again_with_copy_deleted() {
        exec("DELETE FROM project WHERE id = 'P'");
        exec(kJoinedProject);
    }

    std::int64_t last_seq() { return db::queries::read_last_seq(db_, "P").value(); }
    // The highest number below which every operation reached this member (in a frame or under a
    // snapshot's floor).
    std::int64_t reached() const {
        std::int64_t n = 0;
        while (delivered_.contains(n + 1)) ++n;
        return n;
    }
    // The room's head as far as the member was told; whether the engine says it lacks nothing.
    std::int64_t announced() const { return announced_; }
    std::optional<bool> engine_in_step() {
        if (!live_) return std::nullopt;
        return !first_missing_seq(live_->watermark) && value("SELECT COUNT(*) FROM sync_held_op") == "0";
    }
    // Each snapshot answer sent: the requested number and the member's last_seq and tables then.
    struct Answer {
        std::int64_t upto_seq, last_seq;
        bool gap;
        std::vector<std::string> tables;
    };
    const std::vector<Answer>& answers() const { return answers_; }

    // The synced tables, every column, in one text per row.
    std::vector<std::string> tables() {
        std::vector<std::string> out;
        for (const char* sql : {"SELECT 'phase', id, name, phase_order, created_at, updated_at FROM phase ORDER BY id",
                                "SELECT 'task', id, phase_id, name, status, task_order, created_at, updated_at FROM task ORDER BY id",
                                "SELECT 'decision', id, IFNULL(task_id, 'NULL'), decision, created_at FROM decision_log ORDER BY id",
                                "SELECT 'node', id, IFNULL(task_id, 'NULL'), IFNULL(phase_id, 'NULL'), name, content, active, "
                                "updated_at FROM context_node ORDER BY id",
                                "SELECT 'comment', id, task_id, body, created_at FROM task_comment ORDER BY id"}) {
            auto statement = db_.prepare(sql);
            if (!statement) throw std::runtime_error(statement.error().to_string());
            while (statement->step().value_or(false)) {
                std::string line;
                for (int c = 0; c < statement->column_count(); ++c) line += (c ? "|" : "") + statement->column_text(c);
                out.push_back(std::move(line));
            }
        }
        return out;
    }
    std::string value(std::string_view sql) {
        auto found = db_.query_value(sql);
        if (!found || !*found) return "<none>";
        if (auto* t = std::get_if<std::string>(&**found)) return *t;
        if (auto* i = std::get_if<std::int64_t>(&**found)) return std::to_string(*i);
        return "NULL";
    }

private:
    void exec(std::string_view sql) {
        if (auto done = db_.execute_batch(sql); !done) throw std::runtime_error(done.error().to_string());
    }
    static void ok(const Result<void>& done) {
        if (!done) throw std::runtime_error(done.error().to_string());
    }
    void learn_device(const RoomSealer& device) {
        if (!keyring::insert_roster_device(keys_.roster, device.device_id(), device.sign_pubkey())) throw std::runtime_error("roster");
    }
    // The late device in the device list, and what was held for it tried again, as a refresh does.
    Result<void> late_device_listed() {
        for (const auto* device : devices_) {
            if (device->device_id() == kLateDevice) learn_device(*device);
        }
        if (auto retried = retry_held_ops(*session_, keys_); !retried) return fail(retried.error());
        if (live_) {
            auto needs = held_needs(db_, "C");
            if (!needs) return fail(needs.error());
            live_->held_waiting = needs->any;
        }
        return {};
    }
    // The program ends (stopped, or killed between two deliveries): nothing in memory outlives it.
    void stop() {
        live_.reset();
        session_.reset();
        carried_request_.reset();
        reconnect_ = ReconnectState{};
    }
    // The room closes the socket revoking access: the session ends, the engine waits and tries again.
    void revoked() {
        if (live_) carried_request_ = live_->deferred_snapshot_upto;
        live_.reset();
        (void)close_outcome(db_, nullptr, project_id_, kCloseRevoked, "access revoked", reconnect_.refresh_streak,
                            reconnect_.reconnect_streak);
    }
    SessionContext session_context() { return SessionContext{*config_, environment_, project_id_, db_, nullptr, signals_, reconnect_}; }
    wire::SnapshotState snapshot_state() { return read_project_snapshot(db_, "P", "sealer").value(); }

    void start_live(Watermark watermark) {
        session_.emplace(session_context());
        live_.emplace(*session_, [this](const ClientMsg& message) { return on_sent(message); }, keys_);
        live_->watermark = std::move(watermark);
    }

    Result<void> on_sent(const ClientMsg& message) {
        if (const auto* answer = std::get_if<SnapshotAnswer>(&message)) {
            answers_.push_back({answer->upto_seq, last_seq(), first_missing_seq(live_->watermark).has_value(), tables()});
        }
        return {};
    }

    void live_message(const Message& message) {
        switch (message.kind) {
            case Message::Kind::Live:
                delivered_.insert(*message.op.seq);
                announced_ = std::max(announced_, *message.op.seq);
                ok(dispatch_live_frame(*live_, wire::Op{message.op}));
                break;
            case Message::Kind::SnapshotRequest:
                announced_ = std::max(announced_, message.head);
                ok(dispatch_live_frame(*live_, wire::SnapshotRequest{message.head}));
                break;
            case Message::Kind::ReadyAgain: ok(dispatch_live_frame(*live_, wire::Ready{message.head, std::nullopt})); break;
            case Message::Kind::Session:
            case Message::Kind::Stop:
            case Message::Kind::Revoke:
            case Message::Kind::Roster: break;
        }
        // As the live loop does after every frame.
        ok(answer_deferred_snapshot_request(*live_));
    }

    // The session ends (what waited in memory goes, a request not reached yet stays for the next
    // one); a new one starts from where the member stands.
    template <typename Check>
    void session(const Message& message, const Prefixes& prefixes, const Check& check) {
        if (live_) carried_request_ = live_->deferred_snapshot_upto;
        live_.reset();
        session_.emplace(session_context());
        // The session's setup fetches the device list: it names the late device once that device
        // wrote to the room; what was held for it may follow.
        if (joined_late_ && *joined_late_ <= message.head) ok(late_device_listed());
        Watermark watermark;
        const std::int64_t hello = last_seq();
        // The room's backfill starts above the snapshot's floor when it serves one, whether taken or
        // not, unless this member asks for the log from its own position instead.
        std::int64_t from = message.snapshot ? *message.snapshot : hello;
        if (message.snapshot && !below_hello(hello, *message.snapshot)) {
            const std::int64_t floor = *message.snapshot;
            const auto offer = [&](bool log_first) {
                SnapshotBootstrapInputs inputs{db_, nullptr, folder_.path(), "P", nullptr, std::nullopt, "C", {}};
                return take_opened_snapshot(inputs, keys_, log_first, OpenedSnapshot{sealed(message, prefixes), message.sealer, "dev-b"},
                                            floor);
            };
            auto step = offer(true);
            if (step && std::holds_alternative<SnapshotLogWanted>(*step) && message.offered_again) step = offer(false);
            // A refused snapshot ends the session; the member stays where it stood.
            if (!step) return;
            const auto* rebuilt = std::get_if<SnapshotRebuilt>(&*step);
            if (rebuilt && !rebuilt->log_wanted) {
                for (std::int64_t seq = 1; seq <= floor; ++seq) delivered_.insert(seq);
                announced_ = std::max(announced_, floor);
                ok(rebase_on_snapshot(*session_, watermark));
                check();
            } else {
                from = hello;
            }
        }
        wire::Backfill frame;
        std::size_t frames = 0;
        bool killed = message.killed_after == std::size_t{0};
        const auto send = [&] {
            const bool lost = ++frames == 2 && message.frame_lost;
            for (int copies = lost ? 0 : frames == 1 && message.frame_twice ? 2 : 1; copies > 0; --copies) {
                for (const auto& op : frame.ops) delivered_.insert(*op.seq);
                ok(take_in_backfill(*session_, keys_, keyring::GatewayCall{}, "O", watermark, frame, hello));
                check();
            }
            frame.ops.clear();
            killed = message.killed_after == frames;
        };
        for (const auto& op : all_ops_) {
            if (killed) break;
            if (*op.seq <= from || *op.seq > message.head || message.left_out.contains(*op.seq)) continue;
            frame.ops.push_back(op);
            announced_ = std::max(announced_, *op.seq);
            if (frame.ops.size() == message.frame_ops) send();
        }
        if (!killed && !frame.ops.empty()) send();
        if (killed) {
            stop();
            return;
        }
        if (message.ready_lost) return;
        ok(note_ready_head(*session_, watermark, message.head));
        announced_ = std::max(announced_, message.head);
        start_live(std::move(watermark));
        live_->deferred_snapshot_upto = std::exchange(carried_request_, std::nullopt);
        ok(answer_deferred_snapshot_request(*live_));
    }

    // The snapshot the session's sealer sealed for its floor.
    static wire::SnapshotState sealed(const Message& message, const Prefixes& prefixes) {
        const auto floor = static_cast<std::size_t>(*message.snapshot);
        wire::SnapshotState state =
            prefixes.snapshots.at(message.fault == SealFault::Behind ? static_cast<std::size_t>(message.sealed_at) : floor);
        auto& tasks = state.tables["task"];
        if (tasks.empty()) return state;
        const auto row = static_cast<std::ptrdiff_t>(message.faulty_row % tasks.size());
        if (message.fault == SealFault::LeftOut) tasks.erase(tasks.begin() + row);
        if (message.fault == SealFault::Forged) tasks[static_cast<std::size_t>(row)]["created_at"] = kForgedStamp;
        return state;
    }

    testing::TempFolder folder_{"room-order"};
    db::Connection db_;
    std::string device_id_;
    std::optional<EngineConfig> config_;
    EngineEnvironment environment_;
    EngineSignals signals_;
    ReconnectState reconnect_;
    std::string project_id_ = "P";
    seal::CryptoContext keys_;
    std::vector<RoomSealer*> devices_;
    bool late_device_known_;
    std::optional<std::int64_t> joined_late_;  // the late device's first operation in the log
    std::optional<std::int64_t> carried_request_;  // a snapshot request not reached when the session ended
    std::vector<wire::WireOp> all_ops_;
    std::optional<SessionContext> session_;
    std::optional<LiveContext> live_;
    std::set<std::int64_t> delivered_;
    std::int64_t announced_ = 0;
    std::vector<Answer> answers_;
};

// The tables the room's order itself gives, as `Member::tables` writes them for the rows it checks.
std::vector<std::string> expected_rows(const RoomLog& log) {
    std::vector<std::string> rows;
    for (const auto& [id, task] : log.expected.tasks) {
        if (task.alive) rows.push_back(fmt::format("task|{}|{}|{}|{}", id, task.name, task.status, task.order));
    }
    // A reference stands while the row it names does; the room's deletion of that row, before or
    // after the operation that set it, clears it.
    for (const auto& [id, refers] : log.expected.referring) {
        const auto tasks = log.expected.tasks.find(refers.task);
        const auto phases = log.expected.side_phases.find(refers.phase);
        const std::string task = tasks != log.expected.tasks.end() && tasks->second.alive ? refers.task : "NULL";
        const std::string phase = phases != log.expected.side_phases.end() && phases->second ? refers.phase : "NULL";
        if (id[0] == 'D') rows.push_back(fmt::format("decision|{}|{}|{}", id, task, refers.text));
        else rows.push_back(fmt::format("node|{}|{}|{}|{}", id, task, phase, refers.text));
    }
    for (const auto& [id, task] : log.expected.comment_task) {
        if (log.expected.tasks.at(task).alive) rows.push_back(fmt::format("comment|{}|{}", id, task));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The same rows read from a member's tables, in the fields `expected_rows` covers.
std::vector<std::string> checked_rows(const std::vector<std::string>& tables) {
    std::vector<std::string> rows;
    for (const auto& line : tables) {
        std::vector<std::string> f;
        std::size_t start = 0;
        for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) f.push_back(line.substr(start, bar - start));
        f.push_back(line.substr(start));
        if (f[0] == "task") rows.push_back(fmt::format("task|{}|{}|{}|{}", f[1], f[3], f[4], f[5]));
        if (f[0] == "decision") rows.push_back(fmt::format("decision|{}|{}|{}", f[1], f[2], f[3]));
        if (f[0] == "node") rows.push_back(fmt::format("node|{}|{}|{}|{}", f[1], f[2], f[3], f[5]));
        if (f[0] == "comment") rows.push_back(fmt::format("comment|{}|{}", f[1], f[2]));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const auto& row : rows) text += "  " + row + "\n";
    return text;
}

std::string describe(const Delivery& delivery) {
    std::string text;
    for (const auto& m : delivery) {
        switch (m.kind) {
            case Message::Kind::Live: text += fmt::format(" {}", *m.op.seq); break;
            case Message::Kind::SnapshotRequest: text += fmt::format(" [ask {}]", m.head); break;
            case Message::Kind::ReadyAgain: text += fmt::format(" [ready {}]", m.head); break;
            case Message::Kind::Stop: text += " [stop]"; break;
            case Message::Kind::Revoke: text += " [revoked]"; break;
            case Message::Kind::Roster: text += " [roster]"; break;
            case Message::Kind::Session:
                text += fmt::format(" | {}backfill to {} by {}{}{}{}{} |", m.snapshot ? fmt::format("{}'s snapshot {}{}{}, ", m.sealer.value_or("?"), *m.snapshot,
                                                                                                   m.fault == SealFault::None     ? ""
                                                                                                   : m.fault == SealFault::Behind ? fmt::format(" sealed at {}", m.sealed_at)
                                                                                                   : m.fault == SealFault::LeftOut ? fmt::format(" without task #{}", m.faulty_row)
                                                                                                                                   : fmt::format(" forging task #{}", m.faulty_row),
                                                                                                   m.offered_again ? " offered again" : "")
                                                                                     : "",
                                    m.head, m.frame_ops, m.frame_twice ? " (first twice)" : "", m.frame_lost ? " (second lost)" : "",
                                    m.left_out.empty() ? "" : fmt::format(" without {}", fmt::join(m.left_out, ",")),
                                    m.ready_lost ? ", no ready" : m.killed_after ? fmt::format(", killed after {} frames", *m.killed_after) : "");
                break;
        }
    }
    return text;
}

std::string describe(const RoomLog& log) {
    std::string text;
    for (const auto& op : log.ops) {
        text += fmt::format("  {:2} {} {} {}\n", *op.seq, op.device_id, op.entity, op.entity_id);
    }
    return text;
}

TEST(RoomOrderProperty, EveryArrivalOrderOfARoomLogGivesTheTablesOfTheRoomsOrder) {
    RoomSealer a{"dev-a", '\x09'};
    RoomSealer b{"dev-b", '\x0a'};
    RoomSealer c{"dev-c", '\x0c'};
    RoomSealer d{kLateDevice, '\x0d'};
    std::vector<RoomSealer*> devices{&a, &b, &c, &d};
    Member in_order(devices, true);
    Member member(devices, false);

    std::vector<std::uint64_t> seeds;
    if (const char* one = std::getenv("KESTRUNE_ROOM_ORDER_SEED"); one && *one) {
        seeds.push_back(std::stoull(one));
    } else {
        const char* count = std::getenv("KESTRUNE_ROOM_ORDER_LOGS");
        const int logs = count && *count ? std::atoi(count) : kDefaultLogs;
        for (int i = 0; i < logs; ++i) seeds.push_back(static_cast<std::uint64_t>(i) + 1);
    }
    for (const std::uint64_t seed : seeds) {
        const RoomLog log = generate_log(seed, devices);
        in_order.start_over();
        Prefixes prefixes;
        ASSERT_NO_THROW(prefixes = in_order.take_in_order(log));
        const auto& reference = prefixes.tables.back();
        for (int order = 0; order < kArrivalOrders; ++order) {
            const Delivery delivery = arrival_order(log, seed * 1000 + static_cast<std::uint64_t>(order));
            const auto where = [&] {
                return fmt::format("log {} (KESTRUNE_ROOM_ORDER_SEED={}), arrival order {}:{}\nlog:\n{}held: {}\nconflicts: {}\n", seed,
                                   seed, order, describe(delivery), describe(log),
                                   member.value("SELECT group_concat(op_id || ' ' || reason, '; ') FROM sync_held_op"),
                                   member.value("SELECT group_concat(kind || ' ' || entity || ' ' || entity_id, '; ') FROM sync_conflict"));
            };
            member.start_over();
            std::string broken;
            // After every delivery: the member's tables are the log's up to its last_seq, which is
            // a number below which it took everything, and it is in step exactly at the head.
            const auto check = [&] {
                if (!broken.empty()) return;
                const std::int64_t at = member.last_seq();
                // An operation held in the database (its device not listed yet, or an earlier one
                // of its device missing) is the member's to try again: last_seq passes it, and
                // until it is taken in the member is not in step and its tables lack it.
                const bool held = member.value("SELECT COUNT(*) FROM sync_held_op") != "0";
                if (at > member.reached()) broken = fmt::format("last_seq {} passed a hole: reached {}", at, member.reached());
                else if (held) {
                    if (member.engine_in_step().value_or(false)) broken = fmt::format("in step at last_seq {} with operations held", at);
                } else if (member.tables() != prefixes.tables.at(static_cast<std::size_t>(at))) broken = fmt::format("tables are not the log's up to last_seq {}:\n{}but\n{}", at, joined(member.tables()), joined(prefixes.tables.at(static_cast<std::size_t>(at))));
                else if (const auto in_step = member.engine_in_step(); in_step && *in_step != (at == member.announced())) {
                    broken = fmt::format("in step {} at last_seq {} of head {}", *in_step, at, member.announced());
                }
            };
            ASSERT_NO_THROW(member.take(log, delivery, prefixes, check)) << where();
            ASSERT_EQ(broken, "") << where();
            ASSERT_EQ(member.tables(), reference) << where();
            ASSERT_EQ(member.last_seq(), static_cast<std::int64_t>(log.ops.size())) << where();
            // A snapshot answer stands for the log up to its number: sealed only there, nothing missing.
            for (const auto& answer : member.answers()) {
                ASSERT_TRUE(answer.last_seq >= answer.upto_seq && !answer.gap) << "answered " << answer.upto_seq << " at last_seq "
                                                                              << answer.last_seq << ": " << where();
                ASSERT_EQ(answer.tables, prefixes.tables.at(static_cast<std::size_t>(answer.last_seq))) << where();
            }
            if (order < 2) {
                // The member leaves and joins again. Over the copy it kept, the join is refused
                // before it starts and the copy stays as it was, unshared; once the copy is deleted
                // the room's log, in this arrival order again, gives it the same tables, the member
                // standing where the log puts it after every delivery.
                ASSERT_NO_THROW(member.leave());
                if (order == 1) {
                    services::sharing::JoinOutcome outcome{};
                    ASSERT_NO_THROW(outcome = member.join_over_kept_copy());
                    ASSERT_EQ(outcome, services::sharing::JoinOutcome::LocalCopyExists) << where();
                    ASSERT_EQ(member.value("SELECT COUNT(*) FROM sync_state"), "0") << where();
                    ASSERT_EQ(member.tables(), reference) << "the kept copy after a refused join: " << where();
                }
                ASSERT_NO_THROW(member.join_again_with_copy_deleted());
                broken.clear();
                ASSERT_NO_THROW(member.take(log, delivery, prefixes, check)) << where();
                ASSERT_EQ(broken, "") << "after leaving and joining again: " << where();
                ASSERT_EQ(member.tables(), reference) << "after leaving and joining again: " << where();
                ASSERT_EQ(member.last_seq(), static_cast<std::int64_t>(log.ops.size())) << where();
            }
        }
        const auto expected = expected_rows(log);
        ASSERT_EQ(checked_rows(reference), expected)
            << "log " << seed << " (KESTRUNE_ROOM_ORDER_SEED=" << seed << ") taken in order:\n" << describe(log)
            << "conflicts: " << in_order.value("SELECT group_concat(kind || ' ' || entity || ' ' || entity_id, '; ') FROM sync_conflict")
            << "\nrows:\n" << joined(reference);
    }
}

// A node made naming a task the room deleted, while an edit of that task by a device the member's
// list does not name yet waits held: the node stands with the reference cleared, before the device
// is listed and after.
TEST(RoomOrderProperty, ANodeNamingADeletedTaskStandsWhileAnEditOfTheTaskWaitsForItsDevice) {
    RoomSealer a{"dev-a", '\x09'};
    RoomSealer d{kLateDevice, '\x0d'};
    std::vector<RoomSealer*> devices{&a, &d};
    const std::string at = "2026-01-02T03:00:01.000Z";
    RoomLog log;
    a.stamp_at(at);
    d.stamp_at(at);
    log.ops.push_back(a.seal("P", OpKind::Create, "phase", "PH",
                             json{{"row", {{"id", "PH"}, {"project_id", "P"}, {"name", "Phase"}, {"phase_order", 1},
                                           {"created_at", at}, {"updated_at", at}}}}, 1));
    log.ops.push_back(a.seal("P", OpKind::Create, "task", "T0",
                             json{{"row", {{"id", "T0"}, {"phase_id", "PH"}, {"name", "made T0"}, {"status", "backlog"},
                                           {"task_order", 1}, {"created_at", at}, {"updated_at", at}}}}, 2));
    log.ops.push_back(a.seal("P", OpKind::Delete, "task", "T0", json::object(), 3));
    log.ops.push_back(d.seal("P", OpKind::Update, "task", "T0", json{{"patch", {{"name", "renamed"}}}}, 4));
    log.ops.push_back(a.seal("P", OpKind::Create, "context_node", "N5",
                             json{{"row", {{"id", "N5"}, {"project_id", "P"}, {"name", "node N5"}, {"type", "rule"},
                                           {"scope_level", "project"}, {"task_id", "T0"}, {"content", "text 5"},
                                           {"created_at", at}, {"updated_at", at}}}}, 5));
    Member in_order(devices, true);
    Member member(devices, false);
    in_order.start_over();
    const Prefixes prefixes = in_order.take_in_order(log);
    ASSERT_EQ(checked_rows(prefixes.tables.back()), std::vector<std::string>{"node|N5|NULL|NULL|text 5"});
    member.start_over();
    Delivery delivery;
    for (const auto& op : log.ops) delivery.push_back(Message{Message::Kind::Live, op});
    const auto node = [&] { return member.value("SELECT IFNULL(task_id, 'NULL') || ' ' || content FROM context_node WHERE id = 'N5'"); };
    ASSERT_NO_THROW(member.take(log, delivery, prefixes, [] {}));
    EXPECT_EQ(member.value("SELECT group_concat(op_id || ' ' || reason) FROM sync_held_op"), kLateDevice + std::string(":1 unknown_device"));
    EXPECT_EQ(node(), "NULL text 5");
    Delivery roster{Message{Message::Kind::Roster}};
    ASSERT_NO_THROW(member.take(log, roster, prefixes, [] {}));
    EXPECT_EQ(member.value("SELECT COUNT(*) FROM sync_held_op"), "0");
    EXPECT_EQ(node(), "NULL text 5");
    EXPECT_EQ(member.tables(), prefixes.tables.back());
}

}  // namespace
}  // namespace kestrune::sync::engine
