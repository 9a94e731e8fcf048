// Convergence as a property: a member's synced tables are a function of the room's sequence alone.
// Generated room logs (task creates, renames, status moves, reorders and deletes, comments,
// decisions and context nodes made or updated naming tasks and phases that are being deleted, and
// every row that cannot stand without the one it names (a task made in a phase or moved to one, a
// comment or report on a task, an edge or a file mapping made naming a node, or moved to one: an
// edge at either end) with that row deleted just before or just after it, from four devices, one of
// which joined after the member so that its device list lacks it until a fetch brings it) are
// delivered to a fresh member through the engine's own intake as every message the room sends: live
// frames (reordered in windows, delayed, duplicated, lost, one maybe never sent again), sessions
// ended at random with what waited dropped, snapshots of the room at a floor (a maintainer's or an
// editor's as a gateway naming the sealer would say, or a sealer not named, as the room's own
// gateway never names one: the log's own, sealed behind by one with operations waiting above a gap,
// leaving a task out, or forging a value no operation carries; maybe served again to the next
// session's hello, which the room cannot tell from a request for its log; maybe lost with its
// session), backfills from where the member stood (in frames, one sent twice, one lost, two
// swapped, operations left out), "ready" taken through the session's own step (lost with its
// session, overtaking the last backfill frames, or sent twice), the room's snapshot requests (maybe
// twice, maybe delayed behind later frames), the device list naming the late device (fetched at
// each session and in the live phase, naming it only once the gateway lists it: then maybe early,
// late, twice or never; a fetch in a backfill maybe answered with an error, which ends the session,
// or the one at a session's setup, which ends it before any step runs) and the room's close
// revoking access (granted again, or never: later connects refused); the program stops and starts
// again, or is killed during a backfill (which stores its position every hundred numbers) or while
// it lays a snapshot (inside the rebuild's transaction, or just after its commit), its memory lost
// and rebuilt from its database. Some orders go to a newcomer holding no row of the project,
// joining while the maintainer is away in a project with a hook older than the room's log, or
// (every third log, which begins with the project's baseline create) one the maintainer writes in
// the log: editors' snapshots (or unnamed sealers') until the maintainer is back, then the
// maintainer's. A snapshot the member takes is the room's word for its rows: where it is not the
// log's own, the room serves a genuine one at its head in the end. After every
// delivery the member's tables are those of the room's log up to where it stands, a number below
// which it received every operation, and it is in step exactly when that number is the head it was
// told and it holds every row of the room, saying otherwise which number it lacks first; nothing
// stays held once its device is listed or its device's earlier operations are here; a live phase
// begins at the end of the whole answer the room sent to its hello; rows awaited from a maintainer
// are no longer recorded once a ready finds them here; every snapshot it answers (as an editor, or
// as a maintainer) stands for the log up to the number asked for, exactly, and a member the room
// serves the last one to ends with the room's tables.
// Every member ends with the tables of one that took the log in the room's order, and those follow
// the room's order itself: the last update of a row wins, a deleted task stays deleted with its
// comments, and a decision or a node made or updated naming a task or phase the room deleted, just
// before or just after, keeps its row and its other fields with that reference cleared. A member
// that leaves (the share removed), deletes its copy and joins again through the join route takes
// the same tables again from the room (its log alone where it holds the project's create, else the
// snapshot sealed before its log, then the log), its engine under the room's id until the project's
// id is adopted; one that asks to join over the copy it kept (its join body naming the project, or
// leaving `op_project_id` out) either binds that copy and ends in step with the room's rows, or is
// refused before anything is written.
//
// KESTRUNE_ROOM_ORDER_LOGS sets how many logs run (each in kArrivalOrders orders); a failing one
// prints its seed, which KESTRUNE_ROOM_ORDER_SEED replays alone.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/sync_awaited_rows.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_out_of_step.hpp"
#include "db/queries/sync_state.hpp"
#include "services/projects/project_delete.hpp"
#include "services/sharing/join_project.hpp"
#include "support/main_db.hpp"
#include "support/room_sealer.hpp"
#include "support/stub_gateway.hpp"
#include "support/temp_folder.hpp"
#include "sync/engine/adoption.hpp"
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
#include "sync/seal/snapshot_seal.hpp"
#include "sync/unlink.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::engine {
namespace {

using nlohmann::json;
using testing::RoomSealer;

constexpr int kArrivalOrders = 12;
constexpr int kDefaultLogs = 80;
// Every twentieth log runs past the numbers at which a backfill stores its position; in its first
// arrival order the member is away for all of it, and killed during the backfill that brings it.
constexpr std::uint64_t kLongLogEvery = 20;
constexpr std::size_t kLongLogExtra = 100;
// Of each log's arrival orders, these go to a newcomer instead of the member holding the project.
constexpr int kNewcomerOrderEvery = 4;
// Of the holder's arrival orders, these find it a maintainer of the project rather than an editor.
constexpr int kMaintainerOrderEvery = 3;
constexpr const char* kStatuses[] = {"backlog", "pending", "in_progress", "review", "done"};

// What the room's order says the tables hold, kept while the log is generated.
struct Expected {
    struct Task {
        std::string name, status;
        std::int64_t order = 0;
        bool alive = true;
        std::string phase = "PH";
    };
    std::map<std::string, Task> tasks;
    // A decision's or context node's optional references as the room last set them ("": none),
    // and its text (a decision's words, a node's content).
    struct Referring {
        std::string task, phase, text;
    };
    std::map<std::string, Referring> referring;  // decision ids start with D, nodes' with N
    std::map<std::string, bool> side_phases;     // phases other than PH → alive
    std::map<std::string, std::string> comment_task;
    // Edges and file mappings whose nodes stand, as `checked_rows` reads them.
    std::map<std::string, std::string> attached;
};

enum class ReferenceOp { CreateDecision, CreateNode, UpdateDecision, UpdateNode };
// The operations that name a row they cannot stand without: a task made in a phase or moved to
// one, a comment or report on a task, an edge from or to a node or moved to one at either end, a
// file mapped to a node or moved to one.
enum class RequiredOp { TaskInPhase, TaskMoved, Comment, Report, EdgeFrom, EdgeTo, EdgeMoved, Mapping, MappingMoved };
constexpr std::size_t kRequiredOps = 9;

struct RoomLog {
    std::vector<wire::WireOp> ops;  // in the room's order, seq 1 first
    Expected expected;
    // Whether the project holds the hook older than the log; where it does not, the maintainer
    // writes one in the log instead, which an editor's snapshot above it leaves out too.
    bool older_hook = true;
};
// Of the logs, these have their hook in the log rather than older than it.
constexpr std::uint64_t kHookInLogEvery = 3;
constexpr const char* kLoggedHookId = "HL";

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
    log.older_hook = seed % kHookInLogEvery != 0;
    // A room whose log holds its hook holds every row: its log begins with the project's baseline.
    if (!log.older_hook) {
        add(*devices[0], OpKind::Create, "project", "P",
            json{{"row", {{"id", "P"}, {"name", "Shared"}, {"goal_statement", "g"}, {"created_at", phase_at}, {"updated_at", phase_at}}}});
    }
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
    // A task made in `phase` by `device`, alive in the room's order while its phase is.
    const auto make_task = [&](RoomSealer& device, const std::string& phase) {
        const std::string id = fmt::format("T{}", tasks.size());
        const std::string at = fmt::format("2026-01-02T03:{:02}:{:02}.000Z", (seq + 1) / 60, (seq + 1) % 60);
        const std::int64_t order = static_cast<std::int64_t>(tasks.size()) + 1;
        add(device, OpKind::Create, "task", id,
            json{{"row", {{"id", id}, {"phase_id", phase}, {"name", "made " + id}, {"status", "backlog"}, {"task_order", order},
                          {"created_at", at}, {"updated_at", at}}}});
        tasks.push_back(id);
        const auto side = log.expected.side_phases.find(phase);
        log.expected.tasks[id] = {"made " + id, "backlog", order, side == log.expected.side_phases.end() || side->second, phase};
        return id;
    };
    const auto make_side_phase = [&](RoomSealer& device) {
        const std::string id = fmt::format("PX{}", seq + 1);
        add(device, OpKind::Create, "phase", id,
            json{{"row", {{"id", id}, {"project_id", "P"}, {"name", "side " + id}, {"phase_order", 2}, {"created_at", phase_at},
                          {"updated_at", phase_at}}}});
        log.expected.side_phases[id] = true;
        return id;
    };
    // A row that names `target` and cannot stand without it, with the deletion of `target`
    // sequenced just before or just after it: in the room's order it never lands, or it goes with
    // its target (a task with its phase, taking its comments along).
    const auto required_op = [&](RequiredOp kind) {
        const bool on_phase = kind == RequiredOp::TaskInPhase || kind == RequiredOp::TaskMoved;
        const bool on_task = kind == RequiredOp::Comment || kind == RequiredOp::Report;
        std::string target;
        if (on_phase) {
            target = make_side_phase(*devices[pick(devices.size())]);
        } else if (on_task) {
            target = make_task(*devices[pick(devices.size())], "PH");
        } else {
            target = fmt::format("NX{}", seq + 1);
            add(*devices[pick(devices.size())], OpKind::Create, "context_node", target,
                json{{"row", {{"id", target}, {"project_id", "P"}, {"name", "node " + target}, {"type", "spec"},
                              {"scope_level", "project"}, {"content", "named"}, {"created_at", phase_at}, {"updated_at", phase_at}}}});
        }
        const auto remove = [&] {
            add(*devices[pick(devices.size())], OpKind::Delete, on_phase ? "phase" : on_task ? "task" : "context_node", target,
                json::object());
            if (on_phase) {
                log.expected.side_phases[target] = false;
                for (auto& [_, task] : log.expected.tasks) task.alive = task.alive && task.phase != target;
            }
            if (on_task) log.expected.tasks[target].alive = false;
        };
        // An edge or a mapping to move: made for it between nodes that stand.
        const std::string moved_id = fmt::format("R{}", seq + 1);
        if (kind == RequiredOp::EdgeMoved) {
            const std::string from = fmt::format("NS{}", seq + 1);
            add(*devices[pick(devices.size())], OpKind::Create, "context_node", from,
                json{{"row", {{"id", from}, {"project_id", "P"}, {"name", "node " + from}, {"type", "rule"}, {"scope_level", "project"},
                              {"content", "standing"}, {"created_at", phase_at}, {"updated_at", phase_at}}}});
            log.expected.referring[from] = {"", "", "standing"};
            nodes.push_back(from);
            const std::string to = nodes[pick(nodes.size())];
            add(*devices[pick(devices.size())], OpKind::Create, "context_edge", moved_id,
                json{{"row", {{"id", moved_id}, {"source_node_id", from}, {"target_node_id", to}, {"relationship", "depends_on"},
                              {"origin", "manual"}, {"created_at", phase_at}}}});
            log.expected.attached[moved_id] = fmt::format("edge|{}|{}|{}|depends_on", moved_id, from, to);
        }
        if (kind == RequiredOp::MappingMoved) {
            const std::string node = nodes[pick(nodes.size())];
            add(*devices[pick(devices.size())], OpKind::Create, "file_mapping", moved_id,
                json{{"row", {{"id", moved_id}, {"project_id", "P"}, {"glob_pattern", "lib/" + moved_id + "/**"},
                              {"context_node_id", node}, {"created_at", phase_at}}}});
            log.expected.attached[moved_id] = fmt::format("mapping|{}|{}|lib/{}/**", moved_id, node, moved_id);
        }
        const bool deletion_first = pick(2) == 0;
        if (deletion_first) remove();
        RoomSealer& device = *devices[pick(devices.size())];
        const std::string id = fmt::format("R{}", seq + 1);
        switch (kind) {
            case RequiredOp::TaskInPhase: make_task(device, target); break;
            case RequiredOp::TaskMoved: {
                const std::string moved = tasks[pick(tasks.size())];
                add(device, OpKind::Update, "task", moved, json{{"patch", {{"phase_id", target}}}});
                auto& task = log.expected.tasks[moved];
                if (task.alive && log.expected.side_phases[target]) task.phase = target;
                break;
            }
            case RequiredOp::Comment:
                add(device, OpKind::Create, "task_comment", id,
                    json{{"row", {{"id", id}, {"task_id", target}, {"author_kind", "agent"}, {"body", "on " + target},
                                  {"created_at", phase_at}}}});
                if (log.expected.tasks[target].alive) log.expected.comment_task[id] = target;
                break;
            case RequiredOp::Report:
                add(device, OpKind::Create, "task_report", id,
                    json{{"row", {{"id", id}, {"task_id", target}, {"created_at", phase_at}, {"definitions", "d"}, {"premises", "p"},
                                  {"analysis", "a"}, {"counterexample", "c"}, {"formal_conclusion", "f"}, {"answer", "YES"}}}});
                break;
            case RequiredOp::EdgeFrom:
            case RequiredOp::EdgeTo: {
                const std::string other = nodes[pick(nodes.size())];
                const bool from = kind == RequiredOp::EdgeFrom;
                add(device, OpKind::Create, "context_edge", id,
                    json{{"row", {{"id", id}, {"source_node_id", from ? target : other}, {"target_node_id", from ? other : target},
                                  {"relationship", "related_to"}, {"origin", "manual"}, {"created_at", phase_at}}}});
                break;
            }
            case RequiredOp::EdgeMoved:
            case RequiredOp::MappingMoved: {
                const bool edge = kind == RequiredOp::EdgeMoved;
                // An edge moves at either end.
                const std::string column = !edge ? "context_node_id" : pick(2) == 0 ? "source_node_id" : "target_node_id";
                add(device, OpKind::Update, edge ? "context_edge" : "file_mapping", moved_id, json{{"patch", {{column, target}}}});
                // Moved before its new node's deletion, it goes with that node; after, the move never lands.
                if (!deletion_first) log.expected.attached.erase(moved_id);
                break;
            }
            case RequiredOp::Mapping:
                add(device, OpKind::Create, "file_mapping", id,
                    json{{"row", {{"id", id}, {"project_id", "P"}, {"glob_pattern", "src/" + id + "/**"}, {"context_node_id", target},
                                  {"created_at", phase_at}}}});
                break;
        }
        if (!deletion_first) remove();
    };
    std::size_t length = 10 + pick(22);
    if (seed % kLongLogEvery == 0) length += kLongLogExtra;
    const std::size_t hook_at = log.older_hook ? length : pick(length);
    for (std::size_t i = 0; i < length; ++i) {
        if (i == hook_at) {
            const std::string at = fmt::format("2026-01-02T03:{:02}:{:02}.000Z", (seq + 1) / 60, (seq + 1) % 60);
            add(*devices[0], OpKind::Create, "hook", kLoggedHookId,
                json{{"row", {{"id", kLoggedHookId}, {"project_id", "P"}, {"name", "Block every shell command"},
                              {"trigger_event", "PreToolUse"}, {"tool_filter", "Bash"}, {"action", "block"},
                              {"fail_mode", "closed"}, {"created_at", at}}}});
        }
        RoomSealer& device = *devices[pick(devices.size())];
        const std::size_t roll = pick(100);
        // Edits name any task made so far, also one the room deleted meanwhile: its author had
        // not seen the deletion yet.
        const std::string task = tasks.empty() ? std::string() : tasks[pick(tasks.size())];
        auto expected_task = log.expected.tasks.find(task);
        if (tasks.empty() || roll < 22) {
            make_task(device, "PH");
        } else if (roll < 50) {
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
        } else if (roll < 58) {
            const auto kind = static_cast<RequiredOp>(pick(kRequiredOps));
            const bool needs_node = kind == RequiredOp::EdgeFrom || kind == RequiredOp::EdgeTo || kind == RequiredOp::MappingMoved;
            if (needs_node && nodes.empty()) continue;
            required_op(kind);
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
            const std::string target = phase ? make_side_phase(device) : make_task(device, "PH");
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
// What a snapshot holds against the log up to its floor: the log's own rows, those of a sealer that
// stood behind (operations waiting above a gap it had not filled), one task left out, or a value no
// operation carries in one field of a row the log creates. A maintainer's is the room's word for
// its rows, which a member that took it stands on until the room serves a maintainer's genuine one
// (one sealed behind a deletion below its floor brings the deleted row back until then).
enum class SealFault { None, Behind, LeftOut, Forged };
constexpr const char* kForgedStamp = "2001-01-01T00:00:00.000Z";
// The fields an editor's snapshot may forge, each with the value it forges (a kind whose table is
// empty at the floor forges a task's stamp instead).
struct Forgery {
    const char* entity;
    const char* column;
    json value;
};
const Forgery kForgeries[] = {
    {"task", "created_at", kForgedStamp},       {"task", "updated_at", kForgedStamp},
    {"task", "status", "done"},                 {"task", "name", "forged name"},
    {"task", "task_order", 99},                 {"task_comment", "body", "forged body"},
    {"decision", "decision", "forged words"},   {"decision", "task_id", nullptr},
    {"context_node", "content", "forged text"}, {"context_node", "task_id", nullptr},
};
// Of `Message::faulty_row`, the part below this picks the row, the part above it the forgery.
constexpr std::size_t kFaultyRows = 64;
// The device that joined the organisation after the member: the member's device list lacks it
// until a fetch brings it.
constexpr const char* kLateDevice = "dev-d";
// The epoch every "ready" of the room names.
constexpr std::int64_t kRoomEpoch = 1;

// Where a program laying a snapshot is killed: inside the rebuild's transaction, its rows written
// and its position raised but not committed, or right after the commit, before the session's next
// step. Either way its memory is lost and it starts again at once.
enum class RebuildKill { None, Inside, AfterCommit };

struct Message {
    // Stop: the program stops between deliveries and starts again; Revoke: the room closes the
    // socket revoking access (granted again before the next session, unless `for_good`); Refused:
    // a later session's connect, refused as revoked; Roster: the organisation's device list,
    // fetched anew, names the device that joined after this member.
    // SetupFails: a session whose setup fails before any step runs (the gateway answers the
    // device list's fetch with an error).
    enum class Kind { Live, Session, SnapshotRequest, ReadyAgain, Stop, Revoke, Refused, Roster, SetupFails } kind = Kind::Live;
    wire::WireOp op{};                     // Live
    std::int64_t head = 0;                 // Session: backfill reach and "ready"; SnapshotRequest: upto_seq
    std::optional<std::int64_t> snapshot{};  // Session: the floor of the snapshot it starts from
    std::optional<std::string> sealer{};     // Session: the snapshot's sealer's role ("maintainer", "editor")
    SealFault fault = SealFault::None;       // Session: an editor's snapshot against the log
    std::int64_t sealed_at = 0;              // Session: SealFault::Behind, where its sealer stood
    std::size_t faulty_row = 0;              // Session: SealFault::LeftOut/Forged, which task
    bool offered_again = false;              // Session: the room serves the same snapshot to the next session's hello
    bool snapshot_lost = false;              // Session: the snapshot's fetch never answers, which ends the session
    // Session: the room serves the snapshot only to a hello below its floor, not to a member asking from there.
    bool only_below_floor = false;
    // Session: the snapshot is one a member sealed answering the room, not the log's own.
    std::optional<wire::SnapshotState> answered_state{};
    std::set<std::int64_t> left_out{};     // Session: what its backfill leaves out
    std::size_t frame_ops = 50;            // Session: operations per backfill frame
    bool frame_twice = false;              // Session: its first backfill frame is sent twice
    bool frame_lost = false;               // Session: its second backfill frame never arrives
    bool frames_swapped = false;           // Session: its second backfill frame comes before its first
    bool ready_lost = false;               // Session: it ends before "ready"
    // Session: its "ready" overtakes the last this-many backfill frames, which reach the live phase.
    std::size_t ready_early = 0;
    bool ready_twice = false;  // Session: its "ready" comes again, into the live phase
    // Session: the program is killed after this many backfill frames, the rest never arriving.
    std::optional<std::size_t> killed_after{};
    // Session: the program is killed while it lays the snapshot.
    RebuildKill rebuild_killed = RebuildKill::None;
    // Session: the device list its setup fetches names the late device (the gateway lists a new
    // member's device a while after its first operations).
    bool device_listed = false;
    // Session: after its setup, the gateway answers the device list's fetch with an error (the
    // refresh an operation of a device not listed yet makes in the backfill).
    bool device_list_fails = false;
    bool for_good = false;  // Revoke: the room never lets the device in again
};
using Delivery = std::vector<Message>;

// Whose arrival order: the member holding the project, or a newcomer that holds no row of it yet,
// joining while the maintainer is away (the room serves an editor's snapshot until the maintainer
// is back, then the maintainer's).
enum class Position { Holder, Newcomer };

Delivery arrival_order(const RoomLog& log, std::uint64_t seed, Position position, bool may_end_revoked, bool away_throughout) {
    std::mt19937_64 random(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const bool newcomer = position == Position::Newcomer;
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

    // The device that joined the organisation after this member: its first operation, and the
    // room's head from which the gateway's device list names it (before that, neither a session's
    // fetch nor a fetch in the live phase brings it).
    std::optional<std::int64_t> joined_late;
    for (const auto& op : log.ops) {
        if (op.device_id == kLateDevice) {
            joined_late = *op.seq;
            break;
        }
    }
    const std::int64_t listed_from = joined_late ? *joined_late + (pick(2) == 0 ? 0 : static_cast<std::int64_t>(1 + pick(16))) : 0;
    // Where in the stream the maintainer is back, for a newcomer's sessions.
    const std::size_t maintainer_back = pick(stream.size() + 1);
    // Where the room revokes this member's access for good, if it does.
    const std::optional<std::size_t> revoked_at =
        may_end_revoked && !stream.empty() && pick(6) == 0 ? std::optional<std::size_t>(pick(stream.size())) : std::nullopt;

    if (away_throughout) stream.clear();

    Delivery delivery;
    bool faulty_served = false;  // a snapshot in it is not the log's own
    std::int64_t highest = 0;
    std::int64_t room_at = 0;  // the room's head as it told the member so far: it never goes back
    std::size_t at_frame = 0;  // the stream's position
    std::function<void(std::int64_t)> new_session;
    new_session = [&](std::int64_t head) {
        room_at = std::max(room_at, head);
        head = room_at;
        Message session{Message::Kind::Session};
        session.head = head;
        session.device_listed = joined_late && *joined_late <= head && listed_from <= head;
        session.device_list_fails = pick(6) == 0;
        if (never_again && *never_again <= head) session.left_out.insert(*never_again);
        if (head > 0 && pick(5) == 0) session.left_out.insert(static_cast<std::int64_t>(1 + pick(static_cast<std::size_t>(head))));
        // A newcomer holds no row the log could be laid on: the room serves it a snapshot.
        if (newcomer || pick(6) == 0) {
            const std::int64_t floor = static_cast<std::int64_t>(pick(static_cast<std::size_t>(head) + 1));
            session.snapshot = floor;
            // The sealer's role as a gateway naming it would say; a third of the time not named, as
            // the room's own gateway never names it.
            const char* role = newcomer ? (at_frame >= maintainer_back ? "maintainer" : "editor") : pick(2) == 0 ? "maintainer" : "editor";
            session.sealer = pick(3) == 0 ? std::nullopt : std::optional<std::string>(role);
            // Any sealer's snapshot may stand behind its floor, leave a task out or carry a value no
            // operation carries (see `SealFault`).
            session.fault = static_cast<SealFault>(pick(4));
            if (session.fault == SealFault::Behind && floor == 0) session.fault = SealFault::None;
            if (session.fault != SealFault::None) faulty_served = true;
            if (session.fault == SealFault::Behind) session.sealed_at = static_cast<std::int64_t>(pick(static_cast<std::size_t>(floor)));
            session.faulty_row = pick(kFaultyRows * std::size(kForgeries));
            session.offered_again = pick(3) == 0;
            session.snapshot_lost = pick(8) == 0;
            if (pick(6) == 0) session.rebuild_killed = pick(2) == 0 ? RebuildKill::Inside : RebuildKill::AfterCommit;
        }
        session.frame_ops = 1 + pick(6);
        session.frame_twice = pick(6) == 0;
        session.frame_lost = pick(8) == 0;
        session.frames_swapped = pick(6) == 0;
        session.ready_lost = pick(8) == 0;
        // A program killed during its backfill starts again and connects at once: early in it, or
        // far enough in that the backfill stored its position on the way.
        const bool killed = pick(12) == 0;
        if (killed) session.killed_after = pick(2) == 0 ? pick(3) : pick(40);
        if (!killed && pick(6) == 0) session.ready_early = 1 + pick(2);
        session.ready_twice = pick(8) == 0;
        const bool restarts = killed || session.rebuild_killed != RebuildKill::None;
        // The member's next hello, whatever it meant by it, is one the room answers the same way.
        std::optional<Message> again;
        if (session.offered_again && !restarts) {
            again = session;
            again->offered_again = false;
            again->killed_after.reset();
            again->rebuild_killed = RebuildKill::None;
        }
        delivery.push_back(std::move(session));
        if (again) delivery.push_back(std::move(*again));
        if (restarts) new_session(head);
    };
    std::int64_t cut = 0;  // a session's live frames are those the room sequences after its backfill
    std::vector<std::pair<std::size_t, std::int64_t>> delayed_requests;  // (due at frame, upto_seq)
    if (newcomer) {
        new_session(std::min(room_head, static_cast<std::int64_t>(1 + pick(static_cast<std::size_t>(room_head)))));
        cut = room_at;
    }
    for (const auto& op : stream) {
        if (revoked_at && at_frame == *revoked_at) {
            // The room closes revoking access and never lets the device in again: the engine's
            // later sessions are refused, also after the program starts again.
            delivery.push_back(Message{Message::Kind::Revoke});
            delivery.back().for_good = true;
            for (std::size_t attempts = 1 + pick(3); attempts > 0; --attempts) {
                if (pick(3) == 0) delivery.push_back(Message{Message::Kind::Stop});
                delivery.push_back(Message{Message::Kind::Refused});
            }
            return delivery;
        }
        ++at_frame;
        if (pick(100) < 6) {
            if (pick(5) == 0) delivery.push_back(Message{Message::Kind::SetupFails});
            new_session(std::min(room_head, highest + static_cast<std::int64_t>(pick(4))));
            cut = room_at;
        }
        if (pick(100) < 5) {
            // The room's request, maybe sent twice, maybe delayed behind later frames (then it
            // may come after a request for a higher number, or in a later session).
            for (std::size_t copies = 1 + pick(2); copies > 0; --copies) {
                if (pick(3) == 0) delayed_requests.emplace_back(at_frame + 1 + pick(12), room_at);
                else delivery.push_back(Message{Message::Kind::SnapshotRequest, {}, room_at});
            }
        }
        for (auto due = delayed_requests.begin(); due != delayed_requests.end();) {
            if (due->first > at_frame) {
                ++due;
                continue;
            }
            delivery.push_back(Message{Message::Kind::SnapshotRequest, {}, due->second});
            due = delayed_requests.erase(due);
        }
        if (pick(100) < 2) delivery.push_back(Message{Message::Kind::ReadyAgain, {}, room_at});
        if (pick(100) < 3) {
            // The program stops, or the room revokes its access and grants it again: it comes back
            // with a new session, what was in flight lost.
            delivery.push_back(Message{pick(2) == 0 ? Message::Kind::Stop : Message::Kind::Revoke});
            new_session(std::min(room_head, highest + static_cast<std::int64_t>(pick(4))));
            cut = room_at;
        }
        // The device list naming the device that joined late, fetched in the live phase once the
        // gateway lists it: maybe before its operations reach this member, maybe twice, maybe
        // never (then only a later session's own fetch brings it).
        if (joined_late && listed_from <= room_at && pick(100) < 4) {
            for (std::size_t copies = 1 + pick(2); copies > 0; --copies) delivery.push_back(Message{Message::Kind::Roster});
        }
        if (*op.seq <= cut) continue;
        delivery.push_back(Message{Message::Kind::Live, op});
        highest = std::max(highest, *op.seq);
        room_at = std::max(room_at, highest);
    }
    // In the end the room sends everything again: a session whose backfill brings what the member
    // missed, and its "ready" (the program maybe killed during that backfill, then once more). A
    // newcomer's is the maintainer's snapshot.
    for (bool killed = away_throughout || pick(4) == 0;; killed = false) {
        Message last{Message::Kind::Session};
        last.head = room_head;
        last.device_listed = true;
        if (killed) last.killed_after = away_throughout ? 2 : pick(40);
        if (newcomer) {
            last.snapshot = static_cast<std::int64_t>(pick(static_cast<std::size_t>(room_head) + 1));
            last.sealer = "maintainer";
        }
        // The room's word for what a faulty snapshot carried is a genuine one at its head, its
        // sealer named or not.
        if (faulty_served) {
            last.snapshot = room_head;
            last.sealer = pick(2) == 0 ? std::optional<std::string>("maintainer") : std::nullopt;
        }
        delivery.push_back(std::move(last));
        if (!killed) break;
    }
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
// A newcomer's join: the room's record, no row of the project yet.
constexpr const char* kNewcomerJoin =
    "INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache, status) "
    "VALUES ('P', 'C', 'O', 'editor', 'syncing')";
// A hook the maintainer wrote before the room kept its log: in every snapshot, in no operation.
constexpr const char* kOlderHookId = "HK";
constexpr const char* kOlderHook =
    "INSERT OR IGNORE INTO hook (id, project_id, name, trigger_event, tool_filter, action, fail_mode) "
    "VALUES ('HK', 'P', 'Block every shell command', 'PreToolUse', 'Bash', 'block', 'closed')";

class Member {
public:
    // `late_device_known`: the device list this member starts from already names kLateDevice.
    Member(const std::vector<RoomSealer*>& devices, bool late_device_known, Position position = Position::Holder)
        : db_(testing::migrated_main_db(folder_.path() / "kestrune.db")), devices_(devices), late_device_known_(late_device_known),
          position_(position) {
        if (auto quick = db_.execute_batch("PRAGMA synchronous = OFF"); !quick) throw std::runtime_error(quick.error().to_string());
        device_id_ = db::queries::ensure_device_id(db_).value();
        config_.emplace(EngineConfig{"P", "C", "http://127.0.0.1:9", device_id_, std::nullopt});
        environment_.data_dir = folder_.path();
        keys_.device_id = device_id_;
        keys_.signing_key = seal::SigningKey::from_seed(std::string(32, '\x21')).value();
        std::map<std::uint32_t, seal::SecretBytes> ring;
        ring.emplace(1, seal::SecretBytes(std::string(32, '\x01')));
        keys_.key_ring = keyring::OrgKeyRing(std::move(ring), 1);
        if (position_ == Position::Holder) {
            exec(kJoinedProject);
            exec(kOlderHook);
        } else {
            exec(kNewcomerJoin);
        }
        // The gateway's device list, as a refresh during a backfill fetches it: the late device
        // only once the gateway lists it.
        json listed = json::array();
        for (const auto* device : devices_) {
            listed.push_back({{"device_id", device->device_id()}, {"sign_pubkey", device->sign_pubkey()}});
            if (device->device_id() != kLateDevice) before_late_.push_back(listed.back());
        }
        const std::string with_late = json{{"devices", listed}}.dump();
        const std::string without_late = json{{"devices", before_late_}}.dump();
        gateway_.set_responder([this, with_late, without_late](const testing::StubRequest& request) -> std::optional<testing::StubReply> {
            if (!request.path.ends_with("/devices")) return std::nullopt;
            if (gateway_fails_) return testing::StubReply{kGatewayFailure, R"({"error":"unavailable"})"};
            return testing::StubReply{200, gateway_lists_late_ ? with_late : without_late};
        });
    }

    // A fresh member of the room in `role`: nothing taken in yet; a holder's project has the older
    // hook when the log's room does.
    void start_over(bool older_hook = true, std::string_view role = "editor") {
        stop();
        role_ = role;
        // A member that joined again goes on under the project's own id, which its copy adopted.
        if (config_->project_id != project_id_) {
            config_.emplace(EngineConfig{project_id_, "C", "http://127.0.0.1:9", device_id_, std::nullopt});
        }
        exec("DELETE FROM task_comment; DELETE FROM decision_log; DELETE FROM context_node; DELETE FROM task; DELETE FROM phase;"
             "DELETE FROM hook; DELETE FROM sync_op; DELETE FROM sync_conflict; DELETE FROM sync_held_op; DELETE FROM sync_chain_head;"
             "UPDATE sync_state SET last_seq = 0, status = 'connected'");
        exec(fmt::format("UPDATE sync_state SET role_cache = '{}'", role));
        older_hook_ = older_hook;
        if (position_ == Position::Newcomer) exec("DELETE FROM project");
        else if (older_hook) exec(kOlderHook);
        keys_.roster.clear();
        late_listed_ = late_device_known_;
        gateway_lists_late_ = late_device_known_;
        gateway_fails_ = false;
        for (const auto* device : devices_) {
            if (late_device_known_ || device->device_id() != kLateDevice) learn_device(*device);
        }
        live_.reset();
        carried_request_.reset();
        reconnect_ = ReconnectState{};
        delivered_.clear();
        announced_ = 0;
        answers_.clear();
        taken_ = 0;
        revoked_for_good_.reset();
        stalled_.clear();
        on_maintainers_word_ = false;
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
        start_live(Watermark{});
        for (const auto& message : delivery) {
            if (message.kind == Message::Kind::Session) {
                session(message, prefixes, check);
            } else if (message.kind == Message::Kind::Stop) {
                stop();
            } else if (message.kind == Message::Kind::Revoke) {
                revoked(message.for_good);
            } else if (message.kind == Message::Kind::Refused) {
                refused_as_revoked();
            } else if (message.kind == Message::Kind::Roster) {
                if (live_) ok(late_device_listed());
            } else if (message.kind == Message::Kind::SetupFails) {
                setup_fails();
            } else if (live_) {
                live_message(message);
            }
            check();
        }
    }

    // Leaves the room as the share's removal does (the engine stopped, its memory gone): its taken
    // operations stay as local history, its copy of the project stays.
    void leave() {
        stop();
        taken_ = 0;
        delivered_.clear();
        announced_ = 0;
        answers_.clear();
        if (auto left = sync::unlink_local(*shared_db(), nullptr, project_id_); !left) throw std::runtime_error(left.error().to_string());
    }
    // Asks to join the room again over the copy it kept, as the join route does with `body`'s
    // project id; where the join is taken, the engine starts as the route starts it.
    services::sharing::JoinOutcome join_over_kept_copy(const std::optional<std::string>& body_project_id) {
        auto joined = services::sharing::join_org_project(
            shared_db(), services::sharing::JoinRequest{"C", "O", std::nullopt, role_, body_project_id});
        if (!joined) throw std::runtime_error(joined.error().to_string());
        if (joined->outcome == services::sharing::JoinOutcome::Joined) run_as_joined();
        return joined->outcome;
    }
    // Deletes its copy as the project's deletion does and joins again as the join route does with
    // `body`'s project id: a new membership that has taken nothing of the room yet.
    void join_again_with_copy_deleted(const std::optional<std::string>& body_project_id) {
        const auto shared = shared_db();
        ok(services::projects::delete_project_row_and_log(*shared, nullptr, folder_.path(), "room-order", "P",
                                                           sync::WriteActor{"user", ""}));
        auto joined = services::sharing::join_org_project(
            shared, services::sharing::JoinRequest{"C", "O", std::nullopt, role_, body_project_id});
        if (!joined) throw std::runtime_error(joined.error().to_string());
        if (joined->outcome != services::sharing::JoinOutcome::Joined) throw std::runtime_error("the join over a deleted copy was refused");
        run_as_joined();
    }
    // Whether another connection (the routes') committed a write since the last call.
    bool written_by_others() {
        const std::string version = value("PRAGMA data_version");
        return std::exchange(data_version_, version) != version;
    }
    // The project id the member's engine runs under: the room's until a joined copy adopts its own.
    const std::string& project_id() const { return project_id_; }

    std::int64_t last_seq() { return db::queries::read_last_seq(db_, project_id_).value(); }
    // How far the tables stand in the room's order: `last_seq`, or beyond it where a backfill
    // took operations it had not stored the position of yet (the program killed before it did).
    std::int64_t position() { return std::max(last_seq(), taken_); }
    bool newcomer() const { return position_ == Position::Newcomer; }
    // The hook older than the log, where the room has one (the log's own hook is in `tables`).
    bool holds_older_hook() {
        return !older_hook_ || value(fmt::format("SELECT COUNT(*) FROM hook WHERE id = '{}'", kOlderHookId)) == "1";
    }
    std::int64_t awaited_rows() { return db::queries::count_missing_awaited_rows(db_, project_id_).value(); }
    // Whether the device list this member's engine holds names the late device.
    bool late_device_in_list() const { return late_listed_; }
    // How often a backfill killed here had stored a position above the one its hello asked from.
    std::size_t stored_mid_backfill() const { return stored_mid_backfill_; }
    // Whether the tables stand on a maintainer's snapshot that is not the log's own (sealed behind
    // its floor, leaving a row out, carrying a value no operation carries), which the member had
    // nothing to check against: the room's word until a maintainer's genuine snapshot.
    bool on_maintainers_word() const { return on_maintainers_word_; }
    // How often it took such a snapshot.
    std::size_t maintainers_faults_taken() const { return on_maintainers_word_taken_; }
    // How often it took a snapshot whose sealer the room did not name.
    std::size_t unnamed_sealers_taken() const { return unnamed_sealers_taken_; }
    // How often the room served a snapshot this member had refused again to its next hello.
    std::size_t served_again_after_refusal() const { return served_again_after_refusal_; }
    // How often the program was killed laying a snapshot, inside its transaction (`after_commit`
    // false) or after its commit.
    std::size_t killed_in_rebuild(bool after_commit) const { return killed_in_rebuild_[after_commit ? 1 : 0]; }
    std::string status() { return value(fmt::format("SELECT status FROM sync_state WHERE project_id = '{}'", project_id_)); }
    // What the member held when the room revoked it for good.
    struct Frozen {
        std::vector<std::string> tables;
        std::int64_t last_seq;
        std::string ops;
    };
    const std::optional<Frozen>& revoked_for_good() const { return revoked_for_good_; }
    std::string taken_ops() { return value("SELECT COUNT(*) || ' ' || IFNULL(MAX(seq), 0) FROM sync_op"); }
    // The highest number below which every operation reached this member (in a frame or under a
    // snapshot's floor).
    std::int64_t reached() const {
        std::int64_t n = 0;
        while (delivered_.contains(n + 1)) ++n;
        return n;
    }
    // The room's head as far as the member was told; whether the engine says it lacks nothing.
    std::int64_t announced() const { return announced_; }
    // As the status reads it: live, nothing missing below the head or held, no refused snapshot
    // standing above its position, no row awaited from a maintainer.
    std::optional<bool> engine_in_step() {
        if (!live_) return std::nullopt;
        if (first_missing_seq(live_->watermark) || value("SELECT COUNT(*) FROM sync_held_op") != "0") return false;
        return awaited_rows() == 0 && !db::queries::refused_snapshot(db_, project_id_, "C").value().has_value();
    }
    // Each snapshot answer sent: the requested number and the member's last_seq and tables then.
    struct Answer {
        std::int64_t upto_seq, last_seq;
        bool gap;
        bool on_maintainers_word;
        std::vector<std::string> tables;
        wire::SnapshotState state;  // as the room opens what the member sealed
    };
    const std::vector<Answer>& answers() const { return answers_; }
    // The first room operation the live phase says it lacks ("missing room operation n"), if any.
    std::optional<std::int64_t> says_missing() const {
        if (!live_) return std::nullopt;
        return first_missing_seq(live_->watermark);
    }
    // What a session left undone that its own steps should have done (the live phase begun short of
    // a whole answer, rows it awaited still recorded once here), or "".
    const std::string& stalled() const { return stalled_; }
    // An operation held past its cure: one waiting for a device the member's list names, or for
    // an earlier operation of its device that the member took in; "" when none is.
    std::string held_past_cure() {
        std::string found;
        auto statement = db_.prepare("SELECT op_id, seq, device_id, reason FROM sync_held_op ORDER BY seq");
        if (!statement) throw std::runtime_error(statement.error().to_string());
        while (found.empty() && statement->step().value_or(false)) {
            const std::string op_id = statement->column_text(0), device = statement->column_text(2), reason = statement->column_text(3);
            const std::int64_t seq = std::stoll(statement->column_text(1));
            if (reason == kHeldUnknownDevice && late_listed_) found = fmt::format("{} ({}) held for its device, which the list names", op_id, seq);
            if (reason != kHeldMissingPredecessor) continue;
            const auto earlier = std::count_if(all_ops_.begin(), all_ops_.end(),
                                               [&](const wire::WireOp& op) { return op.device_id == device && *op.seq < seq; });
            const std::string taken = value(fmt::format("SELECT COUNT(*) FROM sync_op WHERE device_id = '{}' AND seq IS NOT NULL AND seq > 0 AND seq < {}", device, seq));
            if (taken == std::to_string(earlier)) found = fmt::format("{} ({}) held for an earlier operation of its device, all {} of which are here", op_id, seq, earlier);
        }
        return found;
    }
    // Records of rows awaited from a maintainer still open.
    std::int64_t open_awaited_records() {
        return std::stoll(value(fmt::format("SELECT COUNT(*) FROM sync_conflict WHERE field = '{}' AND status = 'pending'",
                                            db::queries::kAwaitedRowsField)));
    }

    // The synced tables, every column, in one text per row.
    std::vector<std::string> tables() {
        std::vector<std::string> out;
        for (const char* sql : {"SELECT 'phase', id, name, phase_order, created_at, updated_at FROM phase ORDER BY id",
                                "SELECT 'task', id, phase_id, name, status, task_order, created_at, updated_at FROM task ORDER BY id",
                                "SELECT 'decision', id, IFNULL(task_id, 'NULL'), decision, created_at FROM decision_log ORDER BY id",
                                "SELECT 'node', id, IFNULL(task_id, 'NULL'), IFNULL(phase_id, 'NULL'), name, content, active, "
                                "updated_at FROM context_node ORDER BY id",
                                "SELECT 'comment', id, task_id, body, created_at FROM task_comment ORDER BY id",
                                "SELECT 'report', id, task_id, answer, created_at FROM task_report ORDER BY id",
                                "SELECT 'edge', id, source_node_id, target_node_id, relationship FROM context_edge ORDER BY id",
                                "SELECT 'mapping', id, context_node_id, glob_pattern FROM file_mapping ORDER BY id",
                                "SELECT 'hook', id, name, action, created_at FROM hook WHERE id <> 'HK' ORDER BY id"}) {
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

    void exec(std::string_view sql) {
        if (auto done = db_.execute_batch(sql); !done) throw std::runtime_error(done.error().to_string());
    }

private:
    static void ok(const Result<void>& done) {
        if (!done) throw std::runtime_error(done.error().to_string());
    }
    // The database as the routes hold it, on a connection of its own.
    std::shared_ptr<db::DbMutex> shared_db() {
        auto second = db::Connection::open(folder_.path() / "kestrune.db");
        if (!second) throw std::runtime_error(second.error().to_string());
        return std::make_shared<db::DbMutex>(std::move(*second));
    }
    // The engine as the join route starts it: under the room's id, as the joined row names it,
    // until the room's rows bring the project's own; nothing of the room taken yet.
    void run_as_joined() {
        stop();
        project_id_ = value("SELECT project_id FROM sync_state");
        config_.emplace(EngineConfig{project_id_, value("SELECT cloud_project_id FROM sync_state"), "http://127.0.0.1:9", device_id_,
                                     std::nullopt});
        taken_ = 0;
    }
    void learn_device(const RoomSealer& device) {
        if (!keyring::insert_roster_device(keys_.roster, device.device_id(), device.sign_pubkey())) throw std::runtime_error("roster");
    }
    // The late device in the device list, and what was held for it tried again, as a refresh does.
    Result<void> late_device_listed() {
        for (const auto* device : devices_) {
            if (device->device_id() == kLateDevice) learn_device(*device);
        }
        late_listed_ = true;
        gateway_lists_late_ = true;
        if (auto retried = retry_held_ops(*session_, keys_); !retried) return fail(retried.error());
        if (live_) {
            auto needs = held_needs(db_, "C");
            if (!needs) return fail(needs.error());
            live_->held_waiting = needs->any;
        }
        return {};
    }
    // The program ends (stopped, or killed between two deliveries): nothing in memory outlives it.
    // Started again, it runs the engine under the project id the room's record names.
    void stop() {
        live_.reset();
        session_.reset();
        carried_request_.reset();
        reconnect_ = ReconnectState{};
        const std::string recorded = value("SELECT project_id FROM sync_state");
        if (recorded != "<none>" && recorded != project_id_) {
            project_id_ = recorded;
            config_.emplace(EngineConfig{project_id_, "C", "http://127.0.0.1:9", device_id_, std::nullopt});
        }
    }
    // A session's setup fetches the device list and the gateway answers with an error: the session
    // before it is over, this one ends as the engine ends it, nothing taken and nothing lost.
    void setup_fails() {
        if (live_) carried_request_ = live_->deferred_snapshot_upto;
        live_.reset();
        session_.emplace(session_context());
        const Frozen before{tables(), last_seq(), taken_ops()};
        const std::string held_before = value("SELECT COUNT(*) FROM sync_held_op");
        gateway_fails_ = true;
        const bool fetched = keyring::fetch_org_devices(gateway_call(), "O").has_value();
        gateway_fails_ = false;
        if (fetched) throw std::runtime_error("the device list's fetch answered through the gateway's error");
        (void)session_failure_outcome(db_, nullptr, project_id_);
        if (stalled_.empty() && (tables() != before.tables || last_seq() != before.last_seq || taken_ops() != before.ops ||
                                 value("SELECT COUNT(*) FROM sync_held_op") != held_before || status() != "offline")) {
            stalled_ = fmt::format("a session whose setup failed changed the member: last_seq {} → {}, status {}", before.last_seq,
                                   last_seq(), status());
        }
    }
    // The room closes the socket revoking access: the session ends, the engine waits and tries again.
    void revoked(bool for_good) {
        if (live_) carried_request_ = live_->deferred_snapshot_upto;
        live_.reset();
        (void)close_outcome(db_, nullptr, project_id_, kCloseRevoked, "access revoked", reconnect_.refresh_streak,
                            reconnect_.reconnect_streak);
        if (for_good) revoked_for_good_ = Frozen{tables(), last_seq(), taken_ops()};
    }
    // A session after the revoke: the gateway refuses the connect as it does a revoked device's.
    void refused_as_revoked() {
        (void)connect_failure_outcome(db_, nullptr, project_id_, device_id_, ConnectError::refused(kRevokedStatus),
                                      reconnect_.not_enrolled_streak);
    }
    static constexpr std::uint16_t kRevokedStatus = 404;
    keyring::GatewayCall gateway_call() const {
        keyring::GatewayCall call;
        call.base_url = gateway_.url();
        call.bearer = "bearer";
        return call;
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
            seal::CryptoContext room{keys_.device_id, keys_.signing_key, keys_.key_ring, {}};
            if (!keyring::insert_roster_device(room.roster, device_id_, util::base64::encode(keys_.signing_key.public_key()))) {
                throw std::runtime_error("roster");
            }
            auto opened = seal::open_snapshot(room, "C", answer->upto_seq, answer->state);
            if (!opened) throw std::runtime_error("the member's snapshot answer does not open");
            answers_.push_back({answer->upto_seq, last_seq(), first_missing_seq(live_->watermark).has_value(), on_maintainers_word_,
                                tables(), std::move(*opened)});
        }
        return {};
    }

    void live_message(const Message& message) {
        switch (message.kind) {
            case Message::Kind::Live:
                delivered_.insert(*message.op.seq);
                announced_ = std::max(announced_, *message.op.seq);
                live_frame(wire::Op{message.op});
                break;
            case Message::Kind::SnapshotRequest:
                announced_ = std::max(announced_, message.head);
                live_frame(wire::SnapshotRequest{message.head});
                break;
            case Message::Kind::ReadyAgain:
                announced_ = std::max(announced_, message.head);
                live_frame(wire::Ready{message.head, std::nullopt});
                break;
            case Message::Kind::Session:
            case Message::Kind::Stop:
            case Message::Kind::Revoke:
            case Message::Kind::Refused:
            case Message::Kind::Roster:
            case Message::Kind::SetupFails: break;
        }
    }
    void live_frame(const wire::ServerMsg& frame) {
        ok(dispatch_live_frame(*live_, frame));
        // As the live loop does after every frame.
        ok(answer_deferred_snapshot_request(*live_));
    }

    // The session ends (what waited in memory goes, a request not reached yet stays for the next
    // one); a new one starts from where the member stands.
    template <typename Check>
    void session(const Message& message, const Prefixes& prefixes, const Check& check) {
        if (live_) carried_request_ = live_->deferred_snapshot_upto;
        live_.reset();
        if (std::exchange(refused_before_again_, false) && message.snapshot) ++served_again_after_refusal_;
        session_.emplace(session_context());
        // The session's setup fetches the device list: it names the late device once the gateway
        // lists it; what was held for it may follow.
        if (message.device_listed) ok(late_device_listed());
        gateway_fails_ = message.device_list_fails;
        Watermark watermark = backfill_watermark();
        ReadyPhase ready_phase;
        const std::int64_t hello = hello_position(db_, project_id_, last_seq()).value();
        const bool served = message.snapshot && (!message.only_below_floor || hello < *message.snapshot);
        // The room's backfill starts above the snapshot's floor when it serves one, whether taken or
        // not, unless this member asks for the log from its own position instead.
        std::int64_t from = served ? *message.snapshot : hello;
        if (served && !below_hello(hello, *message.snapshot) && message.snapshot_lost) {
            // The session ends as the engine ends one that failed on its own side.
            (void)session_failure_outcome(db_, nullptr, project_id_);
            return;
        }
        if (served && !below_hello(hello, *message.snapshot)) {
            const std::int64_t floor = *message.snapshot;
            const auto offer = [&] {
                SnapshotBootstrapInputs inputs{db_, nullptr, folder_.path(), project_id_, nullptr, std::nullopt, "C", {}};
                return take_opened_snapshot(inputs, keys_, OpenedSnapshot{sealed(message, prefixes), message.sealer, "dev-b"}, floor);
            };
            // The program killed inside the rebuild: the transaction fails where it marks the member
            // syncing, after every row and the raised position, and never commits.
            if (message.rebuild_killed == RebuildKill::Inside) {
                exec("CREATE TRIGGER killed_in_rebuild BEFORE UPDATE OF status ON sync_state WHEN NEW.status = 'syncing' "
                     "BEGIN SELECT RAISE(ABORT, 'the program is killed'); END");
            }
            auto step = offer();
            if (message.rebuild_killed == RebuildKill::Inside) {
                exec("DROP TRIGGER killed_in_rebuild");
                if (!step && step.error().to_string().find("the program is killed") != std::string::npos) {
                    ++killed_in_rebuild_[0];
                    stop();
                    return;
                }
            }
            // A refused snapshot ends the session; the member stays where it stood.
            if (!step) {
                refused_before_again_ = message.offered_again;
                return;
            }
            const auto* rebuilt = std::get_if<SnapshotRebuilt>(&*step);
            // A snapshot taken is the room's word for every row up to its floor, whoever sealed it:
            // taken from one that is not the log's own, the tables are that word until a genuine one.
            if (rebuilt) {
                on_maintainers_word_ = message.fault != SealFault::None;
                if (on_maintainers_word_) ++on_maintainers_word_taken_;
                if (!message.sealer) ++unnamed_sealers_taken_;
            }
            if (rebuilt && message.rebuild_killed == RebuildKill::AfterCommit) {
                // What it laid is committed: below the floor of a snapshot every operation is here.
                for (std::int64_t seq = 1; seq <= floor; ++seq) delivered_.insert(seq);
                ++killed_in_rebuild_[1];
                stop();
                return;
            }
            // As the session's snapshot step does: a rebuild that bound the room to the project its
            // rows name (a joined copy's first) moves the engine to that id.
            if (rebuilt) {
                const auto named = snapshot_project_id(rebuilt->state);
                if (named && *named != project_id_) ok(follow_bound_project_id(*session_, *named));
            }
            if (rebuilt) {
                for (std::int64_t seq = 1; seq <= floor; ++seq) delivered_.insert(seq);
                announced_ = std::max(announced_, floor);
                ok(rebase_on_snapshot(*session_, watermark));
                check();
            }
        }
        // The backfill's frames as the room sends them.
        std::vector<wire::Backfill> frames(1);
        for (const auto& op : all_ops_) {
            if (*op.seq <= from || *op.seq > message.head || message.left_out.contains(*op.seq)) continue;
            if (frames.back().ops.size() == message.frame_ops) frames.emplace_back();
            frames.back().ops.push_back(op);
        }
        if (frames.back().ops.empty()) frames.pop_back();
        if (message.frames_swapped && frames.size() > 1) std::swap(frames[0], frames[1]);
        const std::size_t ready_at = frames.size() - std::min(frames.size(), message.ready_early);
        const wire::Ready ready{message.head, kRoomEpoch};
        // The phase ends at a "ready" the program's step lets end it; the live phase starts from there.
        bool live = false;
        std::int64_t live_from = 0;  // last_seq as the live phase began
        const auto ready_arrives = [&](const wire::Ready& frame) {
            if (live) return;
            ok(take_in_ready(*session_, watermark, ready_phase, frame));
            // The ready step closes what was awaited once every awaited row is here.
            if (stalled_.empty() && awaited_rows() == 0 && open_awaited_records() > 0) {
                stalled_ = fmt::format("every awaited row is here at the ready of {}, but {} record(s) of them still open",
                                       frame.last_seq, open_awaited_records());
            }
            announced_ = std::max(announced_, frame.last_seq);
            go_live(std::move(watermark));
            live = true;
            live_from = last_seq();
            check();
        };
        const std::int64_t stored_before = last_seq();
        for (std::size_t index = 0; index < frames.size(); ++index) {
            if (message.killed_after == index) {
                if (last_seq() > stored_before) ++stored_mid_backfill_;
                stop();
                return;
            }
            if (index == ready_at && !message.ready_lost) ready_arrives(ready);
            const bool lost = index == 1 && message.frame_lost;
            for (int copies = lost ? 0 : index == 0 && message.frame_twice ? 2 : 1; copies > 0; --copies) {
                for (const auto& op : frames[index].ops) {
                    delivered_.insert(*op.seq);
                    announced_ = std::max(announced_, *op.seq);
                }
                if (live) {
                    live_frame(frames[index]);
                } else {
                    auto taken = take_in_backfill(*session_, keys_, gateway_call(), "O", watermark, frames[index], hello);
                    taken_ = std::max(taken_, watermark.known_last_seq.value_or(0));
                    // A fetch the gateway failed ends the session, what came before it kept.
                    if (!taken && gateway_fails_) {
                        check();
                        return;
                    }
                    ok(taken);
                }
                check();
            }
        }
        if (message.killed_after == frames.size()) {
            if (last_seq() > stored_before) ++stored_mid_backfill_;
            stop();
            return;
        }
        if (!message.ready_lost) ready_arrives(ready);
        // The room answered this hello whole before its "ready": the live phase begins there, at
        // the head, not at a "ready" that answered an earlier hello.
        const bool answer_whole = !message.ready_lost && message.ready_early == 0 && !message.frame_lost && message.left_out.empty();
        if (answer_whole && live && live_from != message.head && stalled_.empty()) {
            stalled_ = fmt::format("the live phase began at last_seq {} though the room's whole answer to head {} came before its ready",
                                   live_from, message.head);
        }
        if (live && message.ready_twice) live_frame(ready);
    }

    // The live phase after "ready": what was held tried again, a snapshot request carried over answered.
    void go_live(Watermark watermark) {
        start_live(std::move(watermark));
        ok(retry_held_at_phase_start(*live_));
        live_->deferred_snapshot_upto = std::exchange(carried_request_, std::nullopt);
        ok(answer_deferred_snapshot_request(*live_));
    }

    // The snapshot the session's sealer sealed for its floor.
    static wire::SnapshotState sealed(const Message& message, const Prefixes& prefixes) {
        if (message.answered_state) return *message.answered_state;
        const auto floor = static_cast<std::size_t>(*message.snapshot);
        wire::SnapshotState state =
            prefixes.snapshots.at(message.fault == SealFault::Behind ? static_cast<std::size_t>(message.sealed_at) : floor);
        const std::size_t pick = message.faulty_row % kFaultyRows;
        if (message.fault == SealFault::Forged) {
            const Forgery& forgery = kForgeries[(message.faulty_row / kFaultyRows) % std::size(kForgeries)];
            auto rows = state.tables.find(forgery.entity);
            if (rows != state.tables.end() && !rows->second.empty()) {
                rows->second[pick % rows->second.size()][forgery.column] = forgery.value;
                return state;
            }
        }
        auto& tasks = state.tables["task"];
        if (tasks.empty()) return state;
        const auto row = static_cast<std::ptrdiff_t>(pick % tasks.size());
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
    std::string role_ = "editor";
    seal::CryptoContext keys_;
    std::vector<RoomSealer*> devices_;
    bool late_device_known_;
    Position position_;
    bool older_hook_ = true;
    json before_late_ = json::array();
    std::atomic<bool> gateway_lists_late_ = false;
    std::atomic<bool> gateway_fails_ = false;
    static constexpr int kGatewayFailure = 503;
    testing::StubGateway gateway_;
    bool late_listed_ = false;
    std::int64_t taken_ = 0;
    std::optional<Frozen> revoked_for_good_;
    std::size_t stored_mid_backfill_ = 0;
    std::size_t killed_in_rebuild_[2] = {0, 0};  // inside the transaction, after its commit
    bool on_maintainers_word_ = false;
    std::size_t on_maintainers_word_taken_ = 0;
    std::size_t unnamed_sealers_taken_ = 0;
    bool refused_before_again_ = false;  // the last session refused a snapshot the room serves again
    std::size_t served_again_after_refusal_ = 0;
    std::optional<std::int64_t> carried_request_;  // a snapshot request not reached when the session ended
    std::vector<wire::WireOp> all_ops_;
    std::optional<SessionContext> session_;
    std::optional<LiveContext> live_;
    std::set<std::int64_t> delivered_;
    std::int64_t announced_ = 0;
    std::vector<Answer> answers_;
    std::string stalled_;
    std::string data_version_;
};

// A session in which the room serves a member's snapshot answer as its snapshot at the number
// asked, then the log above it to the head.
Message serving(const Member::Answer& answer, const RoomLog& log) {
    Message session{Message::Kind::Session};
    session.head = static_cast<std::int64_t>(log.ops.size());
    session.snapshot = answer.upto_seq;
    session.sealer = "maintainer";
    session.answered_state = answer.state;
    session.device_listed = true;
    return session;
}

// A new membership's first session: the room serves the snapshot its sharer sealed before its log
// began (what is older than the log: the project itself, its hook), then its log as `delivery`
// brings it.
Delivery after_the_sharers_snapshot(const Delivery& delivery) {
    Message first{Message::Kind::Session};
    first.snapshot = 0;
    first.sealer = "maintainer";
    Delivery joined{first};
    joined.insert(joined.end(), delivery.begin(), delivery.end());
    return joined;
}

// How a member that left joins the room again: maybe first over the copy it kept, then with that
// copy deleted; each join's body names the project the room's records carry, as the page's does,
// or leaves `op_project_id` out, as any caller of the route may.
struct Rejoin {
    bool over_kept_copy = false;
    std::optional<std::string> kept_copy_body;  // the project id the join over the kept copy names
    std::optional<std::string> deleted_copy_body;
};
Rejoin rejoin(std::uint64_t seed, bool over_kept_copy) {
    std::mt19937_64 random(seed);
    const auto body = [&]() -> std::optional<std::string> { return random() % 2 == 0 ? std::optional<std::string>("P") : std::nullopt; };
    Rejoin rejoin;
    rejoin.over_kept_copy = over_kept_copy || random() % 2 == 0;
    rejoin.kept_copy_body = body();
    rejoin.deleted_copy_body = body();
    return rejoin;
}

// The tables the room's order itself gives, as `Member::tables` writes them for the rows it checks.
std::vector<std::string> expected_rows(const RoomLog& log) {
    std::vector<std::string> rows;
    for (const auto& [id, task] : log.expected.tasks) {
        if (task.alive) rows.push_back(fmt::format("task|{}|{}|{}|{}|{}", id, task.phase, task.name, task.status, task.order));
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
    for (const auto& [_, line] : log.expected.attached) rows.push_back(line);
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
        if (f[0] == "task") rows.push_back(fmt::format("task|{}|{}|{}|{}|{}", f[1], f[2], f[3], f[4], f[5]));
        if (f[0] == "decision") rows.push_back(fmt::format("decision|{}|{}|{}", f[1], f[2], f[3]));
        if (f[0] == "node") rows.push_back(fmt::format("node|{}|{}|{}|{}", f[1], f[2], f[3], f[5]));
        if (f[0] == "comment") rows.push_back(fmt::format("comment|{}|{}", f[1], f[2]));
        if (f[0] == "report" || f[0] == "edge" || f[0] == "mapping") rows.push_back(line);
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
            case Message::Kind::Revoke: text += m.for_good ? " [revoked for good]" : " [revoked]"; break;
            case Message::Kind::Refused: text += " [refused]"; break;
            case Message::Kind::SetupFails: text += " [setup fails]"; break;
            case Message::Kind::Roster: text += " [roster]"; break;
            case Message::Kind::Session:
                text += fmt::format(" | {}{}backfill to {} by {}{}{}{}{} |", m.device_listed ? "listed, " : "", m.snapshot ? fmt::format("{}'s snapshot {}{}{}, ", m.sealer.value_or("an unnamed sealer"), *m.snapshot,
                                                                                                   m.fault == SealFault::None     ? ""
                                                                                                   : m.fault == SealFault::Behind ? fmt::format(" sealed at {}", m.sealed_at)
                                                                                                   : m.fault == SealFault::LeftOut ? fmt::format(" without task #{}", m.faulty_row % kFaultyRows)
                                                                                                                                   : fmt::format(" forging {} of row #{}", kForgeries[(m.faulty_row / kFaultyRows) % std::size(kForgeries)].column, m.faulty_row % kFaultyRows),
                                                                                                   m.offered_again ? " offered again" : m.snapshot_lost ? " lost" : "")
                                                                                     : "",
                                    m.head, m.frame_ops, m.frame_twice ? " (first twice)" : "", m.frame_lost ? " (second lost)" : "",
                                    m.left_out.empty() ? "" : fmt::format(" without {}", fmt::join(m.left_out, ",")),
                                    m.ready_lost ? ", no ready" : m.killed_after ? fmt::format(", killed after {} frames", *m.killed_after) : "");
                if (m.ready_early > 0) text += fmt::format(" ready before the last {} frames |", m.ready_early);
                if (m.ready_twice) text += " ready twice |";
                if (m.frames_swapped) text += " second frame first |";
                if (m.device_list_fails) text += " device list fetch fails |";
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
    Member newcomer(devices, false, Position::Newcomer);
    // A member the room serves another member's snapshot answers to, as its own snapshot.
    Member served(devices, true);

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
        in_order.start_over(log.older_hook);
        Prefixes prefixes;
        ASSERT_NO_THROW(prefixes = in_order.take_in_order(log));
        const auto& reference = prefixes.tables.back();
        for (int order = 0; order < kArrivalOrders; ++order) {
            const bool to_newcomer = order % kNewcomerOrderEvery == kNewcomerOrderEvery - 1;
            Member& who = to_newcomer ? newcomer : member;
            // Those that leave and join again below end in the room; others may end revoked.
            const Delivery delivery = arrival_order(log, seed * 1000 + static_cast<std::uint64_t>(order),
                                                    to_newcomer ? Position::Newcomer : Position::Holder, !to_newcomer && order >= 2,
                                                    seed % kLongLogEvery == 0 && order == 0);
            const auto where = [&] {
                return fmt::format("log {} (KESTRUNE_ROOM_ORDER_SEED={}), arrival order {}{}:{}\nlog:\n{}held: {}\nconflicts: {}\n", seed,
                                   seed, order, to_newcomer ? " (a newcomer)" : "", describe(delivery), describe(log),
                                   who.value("SELECT group_concat(op_id || ' ' || reason, '; ') FROM sync_held_op"),
                                   who.value("SELECT group_concat(kind || ' ' || entity || ' ' || entity_id || CASE WHEN entity = 'snapshot' THEN ' (' || IFNULL(losing_value, '') || ')' ELSE '' END, '; ') FROM sync_conflict"));
            };
            // The holder answers the room's snapshot requests as an editor, or as a maintainer.
            who.start_over(log.older_hook, !to_newcomer && order % kMaintainerOrderEvery == 1 ? "maintainer" : "editor");
            std::string broken;
            // After every delivery: the member's tables are the log's up to where it stands, which
            // is a number below which it took everything, and it is in step exactly at the head
            // with every row of the room (a newcomer: the hook older than the log too).
            const auto check = [&] {
                if (!broken.empty()) return;
                const std::int64_t at = who.position();
                // An operation held in the database (its device not listed yet, or an earlier one
                // of its device missing) is the member's to try again: last_seq passes it, and
                // until it is taken in the member is not in step and its tables lack it.
                const bool held = who.value("SELECT COUNT(*) FROM sync_held_op") != "0";
                const bool rows_all_here = !who.newcomer() || who.holds_older_hook();
                if (!who.stalled().empty()) broken = who.stalled();
                else if (const std::string past = who.held_past_cure(); !past.empty()) broken = past;
                else if (at > who.reached()) broken = fmt::format("last_seq {} passed a hole: reached {}", at, who.reached());
                else if (!who.late_device_in_list() &&
                         who.value(fmt::format("SELECT COUNT(*) FROM sync_op WHERE device_id = '{}'", kLateDevice)) != "0") {
                    broken = "took an operation of a device its device list does not name";
                } else if (held) {
                    if (who.engine_in_step().value_or(false)) broken = fmt::format("in step at {} with operations held or below its rows", at);
                } else if (!who.on_maintainers_word() && who.tables() != prefixes.tables.at(static_cast<std::size_t>(at))) broken = fmt::format("tables are not the log's up to {}:\n{}but\n{}", at, joined(who.tables()), joined(prefixes.tables.at(static_cast<std::size_t>(at))));
                // In step by where it stands as it stored it: after a kill that is behind what it
                // took until the room sends the rest again.
                else if (const auto in_step = who.engine_in_step(); in_step && *in_step != (who.last_seq() == who.announced() && rows_all_here)) {
                    broken = fmt::format("in step {} at last_seq {} ({} taken) of head {}{}", *in_step, who.last_seq(), at, who.announced(),
                                         rows_all_here ? "" : ", the older hook missing");
                }
                // What it says it lacks: the first number above where it stands, while the head is above it.
                else if (in_step && who.says_missing() != (who.last_seq() < who.announced() ? std::optional(who.last_seq() + 1) : std::nullopt)) {
                    broken = fmt::format("says missing room operation {} at last_seq {} of head {}", who.says_missing().value_or(0),
                                         who.last_seq(), who.announced());
                }
            };
            ASSERT_NO_THROW(who.take(log, delivery, prefixes, check)) << where();
            ASSERT_EQ(broken, "") << where();
            // A snapshot answer stands for the log up to its number: sealed only there, nothing missing.
            for (const auto& answer : who.answers()) {
                ASSERT_TRUE(answer.last_seq == answer.upto_seq && !answer.gap) << "answered " << answer.upto_seq << " at last_seq "
                                                                              << answer.last_seq << ": " << where();
                // Sealed on a maintainer's faulty word, it carries that word on.
                if (!answer.on_maintainers_word) {
                    ASSERT_EQ(answer.tables, prefixes.tables.at(static_cast<std::size_t>(answer.last_seq))) << where();
                }
                // The last one served to another member as the room's snapshot at the number asked,
                // then the log above it: that member ends with every operation of the room.
                if (&answer != &who.answers().back() || answer.on_maintainers_word) continue;
                served.start_over(log.older_hook);
                ASSERT_NO_THROW(served.take(log, Delivery{serving(answer, log)}, prefixes, [] {})) << where();
                ASSERT_EQ(served.tables(), reference)
                    << "served the answer at " << answer.upto_seq << " (sealed at last_seq " << answer.last_seq << "), then held "
                    << served.value("SELECT group_concat(op_id || ' ' || reason, '; ') FROM sync_held_op") << ", conflicts "
                    << served.value("SELECT group_concat(kind || ' ' || entity || ' ' || entity_id || ' ' || IFNULL(field, ''), '; ') FROM sync_conflict")
                    << ": " << where();
            }
            if (const auto& frozen = who.revoked_for_good()) {
                // The room never let it in again: it says "revoked" and took nothing after the close.
                ASSERT_EQ(who.status(), "revoked") << where();
                ASSERT_EQ(who.tables(), frozen->tables) << where();
                ASSERT_EQ(who.last_seq(), frozen->last_seq) << where();
                ASSERT_EQ(who.taken_ops(), frozen->ops) << where();
                continue;
            }
            ASSERT_EQ(who.tables(), reference) << where();
            ASSERT_EQ(who.last_seq(), static_cast<std::int64_t>(log.ops.size())) << where();
            // Every hold ended; nothing is awaited; the member says it is in step.
            ASSERT_EQ(who.value("SELECT COUNT(*) FROM sync_held_op"), "0") << where();
            ASSERT_TRUE(who.holds_older_hook()) << where();
            ASSERT_EQ(who.awaited_rows(), 0) << where();
            ASSERT_TRUE(who.engine_in_step().value_or(false)) << where();
            if (order < 2) {
                // The member leaves and joins again. Over the copy it kept, the join either binds
                // that copy, which the room then brings in step with its rows, or is refused before
                // anything is written, the copy as it was and unshared. Once the copy is deleted the
                // room's log, in this arrival order again, gives it the same tables, the member
                // standing where the log puts it after every delivery.
                const Rejoin again = rejoin(seed * 1000 + static_cast<std::uint64_t>(order), order == 1);
                const auto body = [](const std::optional<std::string>& id) {
                    return id ? fmt::format("a join naming {}", *id) : std::string("a join leaving op_project_id out");
                };
                // The room as a new membership takes it: what is older than its log first, then the log.
                const Delivery from_the_start = log.older_hook ? after_the_sharers_snapshot(delivery) : delivery;
                const auto in_step_with_the_room = [&](const std::string& road) {
                    ASSERT_EQ(broken, "") << road << ": " << where();
                    ASSERT_EQ(member.project_id(), "P") << road << ": " << where();
                    ASSERT_EQ(member.value("SELECT project_id FROM sync_state"), "P") << road << ": " << where();
                    ASSERT_EQ(member.tables(), reference) << road << ": " << where();
                    ASSERT_EQ(member.last_seq(), static_cast<std::int64_t>(log.ops.size())) << road << ": " << where();
                    ASSERT_TRUE(member.engine_in_step().value_or(false)) << road << ": " << where();
                };
                ASSERT_NO_THROW(member.leave());
                if (again.over_kept_copy) {
                    const std::string road = body(again.kept_copy_body) + " over the kept copy";
                    (void)member.written_by_others();
                    services::sharing::JoinOutcome outcome{};
                    ASSERT_NO_THROW(outcome = member.join_over_kept_copy(again.kept_copy_body)) << road << ": " << where();
                    ASSERT_NE(outcome, services::sharing::JoinOutcome::AlreadyJoined) << road << ": " << where();
                    if (outcome == services::sharing::JoinOutcome::LocalCopyExists) {
                        ASSERT_FALSE(member.written_by_others()) << road << " was refused after writing: " << where();
                        ASSERT_EQ(member.value("SELECT COUNT(*) FROM sync_state"), "0") << road << ": " << where();
                        ASSERT_EQ(member.tables(), reference) << road << ", refused: " << where();
                    } else {
                        broken.clear();
                        ASSERT_NO_THROW(member.take(log, from_the_start, prefixes, check)) << road << ": " << where();
                        ASSERT_NO_FATAL_FAILURE(in_step_with_the_room(road + ", taken"));
                        ASSERT_NO_THROW(member.leave());
                    }
                }
                ASSERT_NO_THROW(member.join_again_with_copy_deleted(again.deleted_copy_body));
                ASSERT_EQ(member.project_id(), "C") << where();
                broken.clear();
                ASSERT_NO_THROW(member.take(log, from_the_start, prefixes, check)) << where();
                ASSERT_NO_FATAL_FAILURE(in_step_with_the_room(body(again.deleted_copy_body) + " after deleting the copy"));
            }
        }
        const auto expected = expected_rows(log);
        ASSERT_EQ(checked_rows(reference), expected)
            << "log " << seed << " (KESTRUNE_ROOM_ORDER_SEED=" << seed << ") taken in order:\n" << describe(log)
            << "conflicts: " << in_order.value("SELECT group_concat(kind || ' ' || entity || ' ' || entity_id, '; ') FROM sync_conflict")
            << "\nrows:\n" << joined(reference);
    }
    if (seeds.size() == static_cast<std::size_t>(kDefaultLogs)) {
        EXPECT_GT(member.stored_mid_backfill() + newcomer.stored_mid_backfill(), 0u)
            << "no backfill was killed after storing its position: the logs no longer reach that road";
        EXPECT_GT(member.maintainers_faults_taken() + newcomer.maintainers_faults_taken(), 0u)
            << "no maintainer's snapshot other than the log's own was taken: the logs no longer reach that road";
        EXPECT_GT(member.unnamed_sealers_taken() + newcomer.unnamed_sealers_taken(), 0u)
            << "no snapshot whose sealer the room did not name was taken: the logs no longer reach the gateway's own road";
        EXPECT_GT(member.served_again_after_refusal() + newcomer.served_again_after_refusal(), 0u)
            << "no refused snapshot was served again to the next hello: the logs no longer reach that road";
        for (const bool after_commit : {false, true}) {
            EXPECT_GT(member.killed_in_rebuild(after_commit) + newcomer.killed_in_rebuild(after_commit), 0u)
                << "no program was killed laying a snapshot " << (after_commit ? "after" : "inside") << " its transaction";
        }
    }
}

// The first two operations of a fixed log: `device` makes the phase PH and its task T0 at `at`.
std::vector<wire::WireOp> phase_and_task(RoomSealer& device, const std::string& at) {
    return {device.seal("P", OpKind::Create, "phase", "PH",
                        json{{"row", {{"id", "PH"}, {"project_id", "P"}, {"name", "Phase"}, {"phase_order", 1},
                                      {"created_at", at}, {"updated_at", at}}}}, 1),
            device.seal("P", OpKind::Create, "task", "T0",
                        json{{"row", {{"id", "T0"}, {"phase_id", "PH"}, {"name", "made T0"}, {"status", "backlog"},
                                      {"task_order", 1}, {"created_at", at}, {"updated_at", at}}}}, 2)};
}

// A session starting from a maintainer's snapshot at `floor`, its backfill reaching `head`; with
// `sealed_at`, one its sealer sealed standing there, behind its floor.
Message maintainers_session(std::int64_t head, std::int64_t floor, std::optional<std::int64_t> sealed_at = std::nullopt) {
    Message session{Message::Kind::Session};
    session.head = head;
    session.snapshot = floor;
    session.sealer = "maintainer";
    if (sealed_at) {
        session.fault = SealFault::Behind;
        session.sealed_at = *sealed_at;
    }
    return session;
}

// Task T1 made at 3 by `maker` and deleted at 4 by `deleter`, after `phase_and_task`.
std::vector<wire::WireOp> task_made_and_deleted(RoomSealer& maker, RoomSealer& deleter, const std::string& at) {
    return {maker.seal("P", OpKind::Create, "task", "T1",
                       json{{"row", {{"id", "T1"}, {"phase_id", "PH"}, {"name", "made T1"}, {"status", "backlog"},
                                     {"task_order", 2}, {"created_at", at}, {"updated_at", at}}}}, 3),
            deleter.seal("P", OpKind::Delete, "task", "T1", json::object(), 4)};
}

// A room of one device whose log begins with a phase and a task, in a project with no hook older
// than the log: a member that takes the log in the room's order, and a newcomer.
struct NewcomerWithoutHook {
    NewcomerWithoutHook() {
        log.older_hook = false;
        a.stamp_at(at);
        log.ops = phase_and_task(a, at);
        in_order.start_over(false);
    }
    RoomSealer a{"dev-a", '\x09'};
    std::vector<RoomSealer*> devices{&a};
    const std::string at = "2026-01-02T03:00:01.000Z";
    RoomLog log;
    Member in_order{devices, true};
    Member newcomer{devices, true, Position::Newcomer};
};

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
    log.ops = phase_and_task(a, at);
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

// A newcomer joining while the maintainer is away has nothing to check a snapshot against, and the
// room's gateway names no sealer. One that forges a field no later operation sets (a task's stamp
// or status, a comment's body, the task a decision names, a node's content), forges a phase older
// than the log or invents one, leaves a row out or stands behind its floor is the room's word to
// it: taken whole, the newcomer in step on it. The genuine snapshot the room serves next, its
// sealer not named, gives it the room's tables.
TEST(RoomOrderProperty, ANewcomerTakesAForgedSnapshotOnTheRoomsWordUntilTheRoomServesAGenuineOne) {
    NewcomerWithoutHook room;
    auto& [a, devices, at, log, in_order, newcomer] = room;
    log.ops.push_back(a.seal("P", OpKind::Create, "task_comment", "C3",
                             json{{"row", {{"id", "C3"}, {"task_id", "T0"}, {"author_kind", "human"}, {"body", "on T0"},
                                           {"created_at", at}}}}, 3));
    log.ops.push_back(a.seal("P", OpKind::Create, "decision", "D4",
                             json{{"row", {{"id", "D4"}, {"project_id", "P"}, {"made_by", "user"}, {"decision", "text 4"},
                                           {"task_id", "T0"}, {"created_at", at}}}}, 4));
    log.ops.push_back(a.seal("P", OpKind::Create, "context_node", "N5",
                             json{{"row", {{"id", "N5"}, {"project_id", "P"}, {"name", "node N5"}, {"type", "rule"},
                                           {"scope_level", "project"}, {"content", "text 5"}, {"created_at", at},
                                           {"updated_at", at}}}}, 5));
    log.ops.push_back(a.seal("P", OpKind::Update, "task", "T0", json{{"patch", {{"name", "renamed"}}}}, 6));
    in_order.exec("INSERT INTO phase (id, project_id, name, phase_order, created_at, updated_at) "
                  "VALUES ('PK', 'P', 'Older phase', 0, '2025-06-01T00:00:00.000Z', '2025-06-01T00:00:00.000Z')");
    const Prefixes prefixes = in_order.take_in_order(log);
    const auto forge = [](const char* entity, const char* id, const char* column, json value) {
        return [=](wire::SnapshotState& state) {
            for (auto& row : state.tables.at(entity)) {
                if (row["id"] == id) row[column] = value;
            }
        };
    };
    const struct {
        const char* name;
        std::function<void(wire::SnapshotState&)> fault;
    } cases[] = {
        {"a task's created_at", forge("task", "T0", "created_at", kForgedStamp)},
        {"a task's status", forge("task", "T0", "status", "done")},
        {"a comment's body", forge("task_comment", "C3", "body", "forged body")},
        {"the task a decision names", forge("decision", "D4", "task_id", nullptr)},
        {"a node's content", forge("context_node", "N5", "content", "forged text")},
        {"a phase older than the log", forge("phase", "PK", "name", "Forged phase")},
        {"an invented phase",
         [](wire::SnapshotState& state) {
             state.tables["phase"].push_back(json{{"id", "PX"}, {"project_id", "P"}, {"name", "Invented phase"}, {"phase_order", 9},
                                                  {"created_at", kForgedStamp}, {"updated_at", kForgedStamp}});
         }},
        {"a comment left out", [](wire::SnapshotState& state) { state.tables.erase("task_comment"); }},
        {"sealed behind its floor", [&](wire::SnapshotState& state) { state = prefixes.snapshots.at(3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        newcomer.start_over(false);
        Message joined{Message::Kind::Session};
        joined.head = 6;
        joined.snapshot = 6;
        joined.answered_state = prefixes.snapshots.back();
        c.fault(*joined.answered_state);
        ASSERT_NO_THROW(newcomer.take(log, Delivery{joined}, prefixes, [] {}));
        EXPECT_NE(newcomer.tables(), prefixes.tables.back());
        EXPECT_EQ(newcomer.last_seq(), 6);
        EXPECT_EQ(newcomer.engine_in_step(), std::optional<bool>(true));
        Message genuine{Message::Kind::Session};
        genuine.head = 6;
        genuine.snapshot = 6;
        ASSERT_NO_THROW(newcomer.take(log, Delivery{genuine}, prefixes, [] {}));
        EXPECT_EQ(newcomer.tables(), prefixes.tables.back());
        EXPECT_EQ(newcomer.engine_in_step(), std::optional<bool>(true));
    }
}

// The room's request for a snapshot at 2 reaches a member delayed, once it stands at 5 (another
// device made task T1 at 3 and a second deleted it at 4, then edited T0). Whatever it answers, a
// member the room serves that answer to at 2, with the log above it, holds the room's tables: no
// T1 made again by taking its create twice.
TEST(RoomOrderProperty, ASnapshotRequestReachingAMemberPastItsNumberGivesNoAnswerThatMakesADeletedTaskAgain) {
    RoomSealer a{"dev-a", '\x09'};
    RoomSealer b{"dev-b", '\x0a'};
    std::vector<RoomSealer*> devices{&a, &b};
    const std::string at = "2026-01-02T03:00:01.000Z";
    RoomLog log;
    a.stamp_at(at);
    b.stamp_at(at);
    log.ops = phase_and_task(a, at);
    std::ranges::copy(task_made_and_deleted(a, b, at), std::back_inserter(log.ops));
    log.ops.push_back(b.seal("P", OpKind::Update, "task", "T0", json{{"patch", {{"name", "renamed"}}}}, 5));
    Member in_order(devices, true);
    Member member(devices, true);
    Member served(devices, true);
    in_order.start_over();
    const Prefixes prefixes = in_order.take_in_order(log);
    member.start_over();
    Delivery delivery;
    for (const auto& op : log.ops) delivery.push_back(Message{Message::Kind::Live, op});
    delivery.push_back(Message{Message::Kind::SnapshotRequest, {}, 2});
    ASSERT_NO_THROW(member.take(log, delivery, prefixes, [] {}));
    for (const auto& answer : member.answers()) {
        served.start_over();
        ASSERT_NO_THROW(served.take(log, Delivery{serving(answer, log)}, prefixes, [] {}));
        EXPECT_EQ(served.tables(), prefixes.tables.back()) << "served the answer at " << answer.upto_seq << " sealed at "
                                                           << answer.last_seq;
    }
}

// A task moved to a phase that the room deletes just before the move or just after it, while the
// first of the two waits for its device, which the member's list does not name yet: once the list
// names it the member holds what the room's order gives, the task kept where it stood (the move
// came too late) or gone with the phase it was moved to.
TEST(RoomOrderProperty, ATaskMovedToAPhaseDeletedJustBeforeOrAfterFollowsTheRoomsOrderWhileTheFirstWaitsForItsDevice) {
    RoomSealer a{"dev-a", '\x09'};
    RoomSealer d{kLateDevice, '\x0d'};
    std::vector<RoomSealer*> devices{&a, &d};
    const std::string at = "2026-01-02T03:00:01.000Z";
    for (const bool deletion_first : {true, false}) {
        a.start_over();
        d.start_over();
        a.stamp_at(at);
        d.stamp_at(at);
        RoomLog log;
        log.ops = phase_and_task(a, at);
        log.ops.push_back(a.seal("P", OpKind::Create, "phase", "PX",
                                 json{{"row", {{"id", "PX"}, {"project_id", "P"}, {"name", "Side"}, {"phase_order", 2},
                                               {"created_at", at}, {"updated_at", at}}}}, 3));
        const auto deletion = [&](RoomSealer& by, std::int64_t seq) { return by.seal("P", OpKind::Delete, "phase", "PX", json::object(), seq); };
        const auto move = [&](RoomSealer& by, std::int64_t seq) {
            return by.seal("P", OpKind::Update, "task", "T0", json{{"patch", {{"phase_id", "PX"}}}}, seq);
        };
        log.ops.push_back(deletion_first ? deletion(d, 4) : move(d, 4));
        log.ops.push_back(deletion_first ? move(a, 5) : deletion(a, 5));
        Member in_order(devices, true);
        Member member(devices, false);
        in_order.start_over();
        const Prefixes prefixes = in_order.take_in_order(log);
        ASSERT_EQ(in_order.value("SELECT IFNULL(MAX(phase_id), 'none') FROM task WHERE id = 'T0'"), deletion_first ? "PH" : "none");
        member.start_over();
        Delivery delivery;
        for (const auto& op : log.ops) delivery.push_back(Message{Message::Kind::Live, op});
        delivery.push_back(Message{Message::Kind::Roster});
        ASSERT_NO_THROW(member.take(log, delivery, prefixes, [] {}));
        EXPECT_EQ(member.value("SELECT COUNT(*) FROM sync_held_op"), "0");
        EXPECT_EQ(member.tables(), prefixes.tables.back()) << (deletion_first ? "the deletion first" : "the move first");
    }
}

// A newcomer that laid an editor's snapshot and took the log under it from the start meets the
// maintainer's snapshot at 2 and lays the log above it again in the room's order: a node made and
// deleted above the floor stands between the two, so an edge moved to it goes with it, and a
// decision made naming a task deleted just before keeps its row with that reference cleared.
TEST(RoomOrderProperty, ANewcomerRebuiltOnAMaintainersSnapshotLaysTheLogAboveItInTheRoomsOrder) {
    RoomSealer a{"dev-a", '\x09'};
    std::vector<RoomSealer*> devices{&a};
    const std::string at = "2026-01-02T03:00:01.000Z";
    RoomLog log;
    a.stamp_at(at);
    log.ops = phase_and_task(a, at);
    const auto node = [&](const std::string& id, std::int64_t seq) {
        return a.seal("P", OpKind::Create, "context_node", id,
                      json{{"row", {{"id", id}, {"project_id", "P"}, {"name", "node " + id}, {"type", "rule"}, {"scope_level", "project"},
                                    {"content", "text"}, {"created_at", at}, {"updated_at", at}}}}, seq);
    };
    log.ops.push_back(a.seal("P", OpKind::Create, "task", "T1",
                             json{{"row", {{"id", "T1"}, {"phase_id", "PH"}, {"name", "made T1"}, {"status", "backlog"},
                                           {"task_order", 2}, {"created_at", at}, {"updated_at", at}}}}, 3));
    log.ops.push_back(a.seal("P", OpKind::Delete, "task", "T1", json::object(), 4));
    log.ops.push_back(a.seal("P", OpKind::Create, "decision", "D5",
                             json{{"row", {{"id", "D5"}, {"project_id", "P"}, {"made_by", "user"}, {"decision", "text 5"},
                                           {"task_id", "T1"}, {"created_at", at}}}}, 5));
    log.ops.push_back(node("NX", 6));
    log.ops.push_back(node("NS", 7));
    log.ops.push_back(a.seal("P", OpKind::Create, "context_edge", "R8",
                             json{{"row", {{"id", "R8"}, {"source_node_id", "NS"}, {"target_node_id", "NS"}, {"relationship", "depends_on"},
                                           {"origin", "manual"}, {"created_at", at}}}}, 8));
    log.ops.push_back(a.seal("P", OpKind::Update, "context_edge", "R8", json{{"patch", {{"target_node_id", "NX"}}}}, 9));
    log.ops.push_back(a.seal("P", OpKind::Delete, "context_node", "NX", json::object(), 10));
    Member in_order(devices, true);
    Member newcomer(devices, true, Position::Newcomer);
    in_order.start_over();
    const Prefixes prefixes = in_order.take_in_order(log);
    ASSERT_EQ(in_order.value("SELECT COUNT(*) FROM context_edge"), "0");
    newcomer.start_over();
    Message joined{Message::Kind::Session};
    joined.head = 10;
    joined.snapshot = 10;
    joined.sealer = "editor";
    Message back{Message::Kind::Session};
    back.head = 10;
    back.snapshot = 2;
    back.sealer = "maintainer";
    ASSERT_NO_THROW(newcomer.take(log, Delivery{joined, back}, prefixes, [] {}));
    EXPECT_EQ(newcomer.tables(), prefixes.tables.back());
    EXPECT_EQ(newcomer.value("SELECT IFNULL(task_id, 'NULL') || ' ' || decision FROM decision_log WHERE id = 'D5'"), "NULL text 5");
    // Every operation of the log lands as the room's order lays it: none is refused as unsound.
    EXPECT_EQ(newcomer.value("SELECT group_concat(entity || ' ' || entity_id) FROM sync_conflict WHERE entity <> 'snapshot'"), "NULL");
}

// A member that took device A's first two operations is served a maintainer's snapshot at 3 that
// its sealer made standing at 1, so that the chain head it names for A is A's first operation; the
// backfill above it brings an operation of a device the member's list does not name yet, which
// waits for it, then A's next one, which descends from the second: that one is taken in, not held
// for a predecessor that is here behind the older head the snapshot names.
TEST(RoomOrderProperty, AnOperationDescendingFromOneTheMemberVerifiedWaitsForNoPredecessorBehindAnOlderHeadASnapshotNames) {
    RoomSealer a{"dev-a", '\x09'};
    RoomSealer d{kLateDevice, '\x0d'};
    std::vector<RoomSealer*> devices{&a, &d};
    const std::string at = "2026-01-02T03:00:01.000Z";
    RoomLog log;
    a.stamp_at(at);
    d.stamp_at(at);
    log.ops = phase_and_task(a, at);
    log.ops.push_back(d.seal("P", OpKind::Update, "task", "T0", json{{"patch", {{"name", "renamed"}}}}, 3));
    log.ops.push_back(d.seal("P", OpKind::Update, "task", "T0", json{{"patch", {{"status", "done"}}}}, 4));
    log.ops.push_back(a.seal("P", OpKind::Create, "task", "T1",
                             json{{"row", {{"id", "T1"}, {"phase_id", "PH"}, {"name", "made T1"}, {"status", "backlog"},
                                           {"task_order", 2}, {"created_at", at}, {"updated_at", at}}}}, 5));
    Member in_order(devices, true);
    Member member(devices, false);
    in_order.start_over();
    const Prefixes prefixes = in_order.take_in_order(log);
    member.start_over();
    const Message behind = maintainers_session(5, 3, 1);
    std::string past;
    ASSERT_NO_THROW(member.take(log, Delivery{Message{Message::Kind::Live, log.ops[0]}, Message{Message::Kind::Live, log.ops[1]}, behind},
                                prefixes, [&] {
                                    if (past.empty()) past = member.held_past_cure();
                                }));
    EXPECT_EQ(past, "");
    EXPECT_EQ(member.value("SELECT group_concat(op_id || ' ' || reason) FROM sync_held_op"), kLateDevice + std::string(":2 unknown_device"));
    EXPECT_EQ(member.value("SELECT name FROM task WHERE id = 'T1'"), "made T1");
}

// A member that took task T1's create is served a maintainer's snapshot at 5 whose sealer stood at
// 3, before the room deleted T1 at 4: T1 comes back on the maintainer's word, and the backfill above
// brings a later operation of the room (an edit of T1 whose author had not seen the deletion, or of
// another task). The maintainer's genuine snapshot at the head then leaves T1 out: the member never
// took the numbers the faulty one covered, so it cannot tell T1's deletion is not among them, and
// takes the genuine one on the maintainer's word, ending with the room's tables.
TEST(RoomOrderProperty, AMaintainersGenuineSnapshotTakesAwayARowAFaultyOneSealedBeforeItsDeletionBroughtBack) {
    for (const std::string edited : {"T1", "T0"}) {
        RoomSealer a{"dev-a", '\x09'};
        std::vector<RoomSealer*> devices{&a};
        const std::string at = "2026-01-02T03:00:01.000Z";
        a.stamp_at(at);
        RoomLog log;
        log.ops = phase_and_task(a, at);
        std::ranges::copy(task_made_and_deleted(a, a, at), std::back_inserter(log.ops));
        log.ops.push_back(a.seal("P", OpKind::Update, "task", "T0", json{{"patch", {{"status", "done"}}}}, 5));
        log.ops.push_back(a.seal("P", OpKind::Update, "task", edited, json{{"patch", {{"name", "renamed"}}}}, 6));
        Member in_order(devices, true);
        Member member(devices, false);
        in_order.start_over();
        const Prefixes prefixes = in_order.take_in_order(log);
        member.start_over();
        const Delivery delivery{Message{Message::Kind::Live, log.ops[0]}, Message{Message::Kind::Live, log.ops[1]},
                                Message{Message::Kind::Live, log.ops[2]}, maintainers_session(6, 5, 3), maintainers_session(6, 6)};
        ASSERT_NO_THROW(member.take(log, delivery, prefixes, [] {}));
        EXPECT_EQ(member.tables(), prefixes.tables.back()) << "the later edit of " << edited;
        EXPECT_EQ(member.value("SELECT COUNT(*) FROM sync_conflict WHERE kind = 'integrity'"), "0") << "the later edit of " << edited;
        EXPECT_TRUE(member.engine_in_step().value_or(false)) << "the later edit of " << edited;
    }
}

}  // namespace
}  // namespace kestrune::sync::engine
