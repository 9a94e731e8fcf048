// A generated room: from a seed, a scene for three real programs in one fake room (as a relay) —
// creates, renames, status moves, reorders, deletes, comments on rows being deleted, a newcomer
// joining while the device list lags, a member away and back — under the room's faults (live
// frames reordered, duplicated, delayed, one damaged; a member killed or stopped at a random
// point; the room serving a maintainer's snapshot, or an editor's with forged chain heads or
// stamps, its gateway naming no sealer). Once the faults clear (a member served a forgery it could
// not tell from the room's word is then served the maintainer's genuine snapshot) and the room is
// quiet, every member holds the same synced rows, `updated_at` included, holds no operation back
// and says "connected".
//
// A failing seed prints its scene; KESTRUNE_ROOM_SEED=<seed> replays it (scripts/sync-soak runs
// many). Without it the fixed seeds below run.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/room_member.hpp"
#include "sync/keyring/org_keys.hpp"
#include "sync/seal/snapshot_seal.hpp"
#include "sync/wire/wire_records.hpp"
#include "util/base64.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
using nlohmann::json;

// Seeds whose scenes hold between them every kind of step: edits of each kind, deletes with
// comments on them, away and back, kill -9 and SIGTERM, a newcomer, frames reordered, duplicated,
// delayed and damaged, the maintainer's snapshot and both forgeries.
constexpr std::uint64_t kFixedSeeds[] = {4, 9, 26};
// Seeds of the soak whose scenes found faults: live frames reordered in threes while members
// create, rename, reorder and delete the same tasks; an editor's snapshot with forged stamps served
// to a member away while tasks it does not hold yet were created.
constexpr std::uint64_t kFoundSeeds[] = {8117, 9005, 1000, 11071, 30126, 30160, 30177, 30195};

enum class Act {
    Create, Rename, Status, Reorder, Delete, Comment,  // page edits of `member`
    Away, Back,                                        // `member` offline, then online again
    Kill, Term,                                        // `member` ended with SIGKILL or SIGTERM and started again
    ReorderFrames, DuplicateFrames, DelayFrames, FlushFrames, DamageFrame,  // live frames to `member`
    MaintainerSnapshot, ForgedHeadsSnapshot, ForgedStampsSnapshot,            // served to `member`
    Join,                                              // a newcomer, unlisted for a while
    Settle,                                            // until the room is quiet
    // Scripted scenes only: an editor's (member 1's) genuine snapshot, the same with every chain
    // head left out, served to `member`; a newcomer taking the editor's snapshot; an editor's
    // snapshot leaving out task `target`, which the room never deleted; a hook `member` adds;
    // `member` connected, in step and holding the rows the editor (member 1) holds; a newcomer taking
    // the editor's snapshot with every task's stamp and status forged.
    EditorSnapshot, HeadsOutSnapshot, JoinFromEditor, TaskOutSnapshot, Hook, ExpectRowsOfEditor, JoinFromForgedEditor,
    // The room's request to the maintainer for a snapshot `value` numbers below the head, reaching
    // it late; what it answers, if anything, served to `member`.
    LateRequestSnapshot,
};

constexpr const char* kActNames[] = {
    "create", "rename", "status", "reorder", "delete", "comment", "away", "back", "kill -9", "SIGTERM",
    "reorder frames in threes", "duplicate frames", "delay frames", "flush frames", "damage next frame",
    "maintainer's snapshot", "editor's snapshot with a forged chain head", "editor's snapshot with forged stamps", "join", "settle",
    "editor's snapshot", "editor's snapshot without chain heads", "join from an editor's snapshot",
    "editor's snapshot leaving out a task", "add a hook", "expect it holds the editor's rows, in step",
    "join from an editor's snapshot with forged stamps and status",
    "maintainer's answer to a request reaching it late",
};

struct Step {
    Act act;
    int member = 0;
    int target = 0;  // a task, by its index among those created so far (T0 first)
    int value = 0;
};

std::string describe(const Step& step) {
    return fmt::format("{} member={} target={} value={}", kActNames[static_cast<int>(step.act)], step.member, step.target,
                       step.value);
}

// The scene of a seed: edits mostly, faults among them, at most one member away at a time (the
// snapshots go to it), one newcomer at most.
std::vector<Step> scene_of(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
    std::vector<Step> steps;
    const int length = 18 + pick(14);
    std::optional<int> away;
    bool joined = false;
    int members = 3;
    for (int i = 0; i < length; ++i) {
        const int roll = pick(100);
        Step step;
        step.member = pick(members);
        step.value = pick(1000);
        step.target = pick(8);
        if (roll < 55) {
            step.act = static_cast<Act>(pick(6));
        } else if (roll < 63) {
            if (away) {
                step.act = Act::Back;
                step.member = *away;
                away.reset();
            } else {
                step.act = Act::Away;
                step.member = 1 + pick(2);
                away = step.member;
            }
        } else if (roll < 68) {
            step.act = pick(2) ? Act::Kill : Act::Term;
        } else if (roll < 82) {
            step.act = static_cast<Act>(static_cast<int>(Act::ReorderFrames) + pick(5));
        } else if (roll < 94) {
            step.act = static_cast<Act>(static_cast<int>(Act::MaintainerSnapshot) + pick(3));
            step.member = away.value_or(1 + pick(2));
        } else if (!joined) {
            step.act = Act::Join;
            step.member = 3;
            step.value = pick(3);  // steps the device list leaves it out for
            joined = true;
            members = 4;
        } else {
            step.act = Act::Settle;
        }
        steps.push_back(step);
    }
    if (away) steps.push_back({Act::Back, *away, 0, 0});
    return steps;
}

constexpr const char* kStatuses[] = {"backlog", "pending", "in_progress", "review", "done"};

class SeededRoom {
public:
    // `older_rows`: rows every first member holds that no operation of the room's log carries (the
    // maintainer's, from before the room kept its log).
    // `names_sealers`: the gateway names each snapshot's sealer, beyond its route's own header.
    SeededRoom(std::string label, std::vector<Step> scene, std::string older_rows = "", bool names_sealers = false)
        : label_(std::move(label)), scene_(std::move(scene)) {
        room_.relay_pushes();
        room_.name_snapshot_sealers(names_sealers);
        room_.set_capability(std::nullopt);  // each member keeps the role its home holds
        forger_.device_id = "dev-forger";
        forger_.signing_key = sync::seal::SigningKey::from_seed(std::string(32, '\x0b')).value();
        std::map<std::uint32_t, sync::seal::SecretBytes> keys;
        keys.emplace(1, sync::seal::SecretBytes(room_.org_key()));
        forger_.key_ring = sync::keyring::OrgKeyRing(std::move(keys), 1);
        room_.set_roster({{forger_.device_id, util::base64::encode(forger_.signing_key.public_key())}});
        members_.push_back(std::make_unique<RoomMember>(room_, RoomMemberOptions{.extra_seed = older_rows + kMaintainer}));
        members_.push_back(std::make_unique<RoomMember>(room_, RoomMemberOptions{.extra_seed = older_rows}));
        members_.push_back(std::make_unique<RoomMember>(room_, RoomMemberOptions{.extra_seed = older_rows}));
    }

    std::string scene_text() const {
        std::string text = label_ + ":\n";
        for (std::size_t i = 0; i < scene_.size(); ++i) text += fmt::format("  {:2} {}\n", i, describe(scene_[i]));
        return text + log_;
    }

    void run() {
        ASSERT_TRUE(eventually([&] { return all_connected(); }, 30s)) << statuses();
        for (const Step& step : scene_) {
            if (step.member >= static_cast<int>(members_.size()) && step.act != Act::Join && step.act != Act::JoinFromEditor &&
                step.act != Act::JoinFromForgedEditor) {
                continue;
            }
            play(step);
            if (lag_steps_ > 0 && --lag_steps_ == 0) room_.hide_from_roster(members_.back()->device_id, false);
        }
        // The faults clear: the room relays in order and whole again, and every member is back.
        for (auto& member : members_) {
            room_.reorder_for(member->device_id, 1);
            room_.duplicate_for(member->device_id, false);
            room_.hide_from_roster(member->device_id, false);
            room_.hold_device(member->device_id, false);
        }
        // A forgery a member could not tell from the room's word (a row left out or a stamp it
        // never held, the room's gateway naming no sealer) stands until the room serves it a
        // genuine snapshot: the maintainer's, at a head the member is away from (a room serves one
        // to a member behind it), once the room is quiet.
        for (const int forged : forged_to_) {
            if (!eventually([&] { return room_quiet(); }, 20s)) note("not settled before the genuine snapshot: " + statuses());
            play({Act::Away, forged, 0, 0});
            play({Act::Create, 0, 0, 999});
            play({Act::MaintainerSnapshot, forged, 0, 0});
            play({Act::Back, forged, 0, 0});
        }
    }

    void expect_converged() {
        const bool quiet = eventually([&] { return room_quiet(); }, 30s);
        EXPECT_TRUE(quiet) << "not quiet: " << statuses();
        const auto rows = members_[0]->shared_rows();
        for (std::size_t i = 1; i < members_.size(); ++i) {
            EXPECT_EQ(members_[i]->shared_rows(), rows)
                << "member 0: " << json(rows).dump() << "\nmember " << i << ": " << json(members_[i]->shared_rows()).dump();
        }
        for (std::size_t i = 0; i < members_.size(); ++i) {
            EXPECT_EQ(members_[i]->held(), "0") << "member " << i << " holds "
                                                << members_[i]->value("SELECT group_concat(op_id || ' ' || reason, '; ') FROM sync_held_op");
            EXPECT_EQ(members_[i]->status(), "connected") << "member " << i;
            // Connected means converged: nothing of the scene (a snapshot it refused, say) still
            // keeps the member out of step.
            const json status = sync_status(*members_[i]);
            EXPECT_TRUE(status.value("in_step", false)) << "member " << i << ": " << status.dump();
        }
    }

    std::string traces() const {
        std::string text = statuses() + "\n";
        for (std::size_t i = 0; i < members_.size(); ++i) {
            const std::string trace = members_[i]->sync_trace();
            text += fmt::format("--- member {} (last lines)\n{}\n", i, trace.substr(trace.size() > 6000 ? trace.size() - 6000 : 0));
        }
        return text;
    }

private:
    static constexpr const char* kMaintainer = "UPDATE sync_state SET role_cache = 'maintainer';";

    RoomMember& member(int i) { return *members_[static_cast<std::size_t>(i)]; }

    bool all_connected() const {
        for (const auto& m : members_) {
            if (m->status() != "connected") return false;
        }
        return true;
    }
    bool room_quiet() const {
        const std::string head = std::to_string(room_.sequenced_ops().size());
        for (const auto& m : members_) {
            if (m->unsent() != "0" || m->held() != "0" || m->status() != "connected") return false;
            if (m->value("SELECT last_seq FROM sync_state") != head) return false;
            // Connected at the head but still between the hellos of one session (a snapshot passed
            // over for the log) is not quiet yet: the status says so.
            if (!sync_status(*m).value("in_step", false)) return false;
        }
        return true;
    }
    // The page's sync status of the project; an empty object when it does not answer.
    static json sync_status(RoomMember& m) {
        auto answer = m.app->request("GET", "/api/v1/internal/sync/status/P", page_request_headers(*m.app));
        return answer && answer->status == 200 ? json::parse(answer->body, nullptr, false) : json::object();
    }
    std::string statuses() const {
        std::string text = fmt::format("room head {};", room_.sequenced_ops().size());
        for (std::size_t i = 0; i < members_.size(); ++i) {
            const auto& m = *members_[i];
            text += fmt::format(" [{}] {} last_seq {} unsent {} held {} conflicts {};", i, m.status(),
                                m.value("SELECT last_seq FROM sync_state"), m.unsent(), m.held(),
                                m.value("SELECT group_concat(kind || ':' || IFNULL(losing_value, ''), ' | ') FROM sync_conflict"));
        }
        return text;
    }
    std::string task(int index) const {
        return tasks_[static_cast<std::size_t>(index) % tasks_.size()];
    }
    void note(const std::string& line) { log_ += "    " + line + "\n"; }

    // A page edit; a refusal (the row gone here already, say) is part of the scene, not a fault.
    void page(RoomMember& m, const std::string& method, const std::string& path, const json& body) {
        auto answer = m.send(method, path, body.dump());
        note(fmt::format("{} {} -> {}", method, path, answer ? answer->status : 0));
        if (answer && answer->status == 201 && method == "POST" && path == "/api/v1/internal/task") {
            auto created = json::parse(answer->body, nullptr, false);
            if (created.is_object() && created.contains("id") && created["id"].is_string()) tasks_.push_back(created["id"]);
        }
    }

    void play(const Step& step) {
        switch (step.act) {
            case Act::Create:
                return page(member(step.member), "POST", "/api/v1/internal/task",
                            json{{"phase_id", "PH"}, {"name", fmt::format("task {}", step.value)}});
            case Act::Rename:
                return page(member(step.member), "PUT", "/api/v1/internal/task/" + task(step.target),
                            json{{"name", fmt::format("name {}", step.value)}});
            case Act::Status:
                return page(member(step.member), "PUT", "/api/v1/internal/task/" + task(step.target),
                            json{{"status", kStatuses[step.value % std::size(kStatuses)]}});
            case Act::Reorder:
                return page(member(step.member), "PUT", "/api/v1/internal/phase/PH/tasks/reorder",
                            json{{"updates", {{{"id", task(step.target)}, {"task_order", 1 + step.value % 20}}}}});
            case Act::Delete:
                // An even value: a comment on the row at the same moment, by another member.
                if (step.value % 2 == 0) {
                    page(member((step.member + 1) % static_cast<int>(members_.size())), "POST",
                         "/api/v1/internal/task/" + task(step.target) + "/comments",
                         json{{"body", fmt::format("on {}", step.value)}});
                }
                return page(member(step.member), "DELETE", "/api/v1/internal/task/" + task(step.target), json::object());
            case Act::Comment:
                return page(member(step.member), "POST", "/api/v1/internal/task/" + task(step.target) + "/comments",
                            json{{"body", fmt::format("comment {}", step.value)}});
            case Act::Hook:
                return page(member(step.member), "POST", "/api/v1/internal/hook",
                            json{{"project_id", "P"}, {"name", fmt::format("hook {}", step.value)}, {"trigger_event", "stop"},
                                 {"action", "echo done"}});
            case Act::Away:
                room_.hold_device(member(step.member).device_id, true);
                away_ = step.member;
                return;
            case Act::Back:
                room_.hold_device(member(step.member).device_id, false);
                away_.reset();
                return;
            case Act::Kill: return member(step.member).restart(SIGKILL);
            case Act::Term: return member(step.member).restart(SIGTERM);
            case Act::ReorderFrames: return room_.reorder_for(member(step.member).device_id, 3);
            case Act::DuplicateFrames: return room_.duplicate_for(member(step.member).device_id, true);
            case Act::DelayFrames: return room_.reorder_for(member(step.member).device_id, 1000);
            case Act::FlushFrames:
                room_.duplicate_for(member(step.member).device_id, false);
                return room_.reorder_for(member(step.member).device_id, 1);
            case Act::DamageFrame: return room_.damage_next_for(member(step.member).device_id);
            case Act::MaintainerSnapshot:
            case Act::ForgedHeadsSnapshot:
            case Act::ForgedStampsSnapshot:
            case Act::EditorSnapshot:
            case Act::HeadsOutSnapshot:
            case Act::TaskOutSnapshot:
            case Act::LateRequestSnapshot: return serve_snapshot(step);
            case Act::Settle:
                if (!eventually([&] { return room_quiet(); }, 20s)) note("not settled: " + statuses());
                return;
            case Act::ExpectRowsOfEditor: {
                json seen;
                const bool holds = eventually([&] {
                    seen = sync_status(member(step.member));
                    return seen.value("status", "") == "connected" && seen.value("in_step", false) &&
                           member(step.member).shared_rows() == member(1).shared_rows();
                }, 20s);
                EXPECT_TRUE(holds) << "member " << step.member << ": " << seen.dump() << "\n"
                                   << json(member(step.member).shared_rows()).dump() << "\nmember 1: "
                                   << json(member(1).shared_rows()).dump();
                return;
            }
            case Act::Join:
            case Act::JoinFromEditor:
            case Act::JoinFromForgedEditor: {
                // The room holds no operation of the rows the members started with: the newcomer
                // takes them from the maintainer's snapshot (or an editor's, the maintainer away).
                const bool from_editor = step.act != Act::Join;
                const auto snapshot = maintainers_snapshot(from_editor ? 1 : 0);
                std::string body = snapshot ? snapshot->state : std::string();
                if (snapshot && step.act == Act::JoinFromForgedEditor) {
                    auto opened = open_maintainers(*snapshot);
                    if (!opened) return note("join skipped: cannot open the editor's snapshot");
                    // A stamp and a status no operation of the log sets after the tasks' creates.
                    for (auto& row : opened->tables["task"]) {
                        row["created_at"] = "2001-01-01T00:00:00.000Z";
                        row["status"] = "done";
                    }
                    body = sync::wire::snapshot_envelope_json(sync::seal::seal_snapshot(forger_, "C", snapshot->upto_seq, *opened).value());
                    forged_to_.insert(step.member);
                }
                RoomMemberOptions options{.seed = kRoomNewcomerSeed};
                options.before_start = [&](const std::string& id) {
                    if (step.value > 0) room_.hide_from_roster(id, true);
                    if (snapshot) room_.serve_snapshot_to(id, snapshot->upto_seq, body, from_editor ? "editor" : "maintainer", true);
                };
                members_.push_back(std::make_unique<RoomMember>(room_, options));
                lag_steps_ = step.value;
                return;
            }
        }
    }

    // The maintainer (or another sealer) seals the room at its head once it holds all of it; the
    // member gets that snapshot, or an editor's forgery of it, on its next hello. The room first
    // relays what it keeps back from the sealer (frames reordered or delayed wait for more, which
    // may never come).
    std::optional<FakeRoomServer::CollectedSnapshot> maintainers_snapshot(int sealer_index = 0, std::int64_t below_head = 0) {
        RoomMember& sealer = member(sealer_index);
        room_.reorder_for(sealer.device_id, 1);
        if (!eventually([&] {
                const std::string head = std::to_string(room_.sequenced_ops().size());
                return sealer.value("SELECT last_seq FROM sync_state") == head && sealer.held() == "0" &&
                       sealer.unsent() == "0" && sealer.status() == "connected";
            }, 10s)) {
            note("snapshot skipped: the sealer is behind the room: " + statuses());
            return std::nullopt;
        }
        // The room asks the sealer's open connections; one that a restart or a new session
        // just replaced hears nothing, so the room asks again until an answer comes.
        bool answered = false;
        // A request below the sealer's position may go unanswered: it is asked twice.
        for (int ask = 0; ask < (below_head > 0 ? 2 : 6) && !answered; ++ask) {
            room_.request_snapshot(sealer.device_id, below_head);
            answered = eventually([&] { return room_.collected_snapshot().has_value(); }, 2s);
        }
        if (!answered) {
            note("snapshot skipped: no answer");
            return std::nullopt;
        }
        return room_.collected_snapshot();
    }

    void serve_snapshot(const Step& step) {
        RoomMember& maintainer = member(0);
        const bool late = step.act == Act::LateRequestSnapshot;
        const bool editors = step.act == Act::EditorSnapshot || step.act == Act::HeadsOutSnapshot || step.act == Act::TaskOutSnapshot;
        const auto snapshot = maintainers_snapshot(editors ? 1 : 0, late ? step.value : 0);
        if (!snapshot) return;
        const auto& collected = *snapshot;
        std::string body = collected.state;
        std::optional<std::string> sealer = editors ? "editor" : "maintainer";
        if (step.act != Act::MaintainerSnapshot && step.act != Act::EditorSnapshot && !late) {
            auto opened = open_maintainers(collected);
            if (!opened) return note("snapshot skipped: cannot open the maintainer's");
            if (step.act == Act::ForgedHeadsSnapshot) {
                opened->chain_heads[maintainer.device_id] = util::base64::encode(std::string(32, static_cast<char>(step.value)));
            } else if (step.act == Act::HeadsOutSnapshot) {
                opened->chain_heads.clear();
            } else if (step.act == Act::TaskOutSnapshot) {
                std::erase_if(opened->tables["task"], [&](const json& row) { return row.value("id", "") == task(step.target); });
            } else {
                for (auto& row : opened->tables["task"]) row["created_at"] = "2001-01-01T00:00:00.000Z";
            }
            body = sync::wire::snapshot_envelope_json(sync::seal::seal_snapshot(forger_, "C", collected.upto_seq, *opened).value());
            sealer = "editor";
        }
        RoomMember& target = member(step.member);
        // A forged chain head is a hint the maintainer's next operation supersedes.
        if (body != collected.state && step.act != Act::ForgedHeadsSnapshot) forged_to_.insert(step.member);
        // The room keeps pointing the member to a genuine snapshot until it takes it; an editor's
        // forgery only once.
        room_.serve_snapshot_to(target.device_id, collected.upto_seq, body, sealer,
                                step.act == Act::MaintainerSnapshot || step.act == Act::EditorSnapshot || late);
        note(fmt::format("snapshot at {} served to member {}", collected.upto_seq, step.member));
        if (away_ != step.member) {
            // A new session asks the room again. The drop reaches the member when the room's
            // thread gets to it: until the member's next upgrade it may still say connected, at the
            // head, from the session the snapshot replaces, and a settle would pass on that.
            const int upgrades = room_.upgrades_from(target.device_id);
            room_.hold_device(target.device_id, true);
            room_.hold_device(target.device_id, false);
            if (!eventually([&] { return room_.upgrades_from(target.device_id) > upgrades; }, 10s)) {
                note("no new session after the snapshot: " + statuses());
            }
        }
    }

    std::optional<sync::wire::SnapshotState> open_maintainers(const FakeRoomServer::CollectedSnapshot& collected) {
        for (const auto& request : room_.rest_requests()) {
            if (request.target != "/v1/devices") continue;
            auto enrolment = json::parse(request.body, nullptr, false);
            if (!enrolment.is_object() || enrolment.value("device_id", "") != collected.device_id) continue;
            if (!sync::keyring::insert_roster_device(forger_.roster, collected.device_id, enrolment["sign_pubkey"].get<std::string>())) {
                return std::nullopt;
            }
        }
        auto envelope = sync::wire::read_snapshot_envelope(collected.state);
        if (!envelope) return std::nullopt;
        auto opened = sync::seal::open_snapshot(forger_, "C", collected.upto_seq, *envelope);
        if (!opened) return std::nullopt;
        return std::move(*opened);
    }

    std::string label_;
    std::vector<Step> scene_;
    FakeRoomServer room_;
    sync::seal::CryptoContext forger_;
    std::vector<std::unique_ptr<RoomMember>> members_;
    std::vector<std::string> tasks_{"T0"};
    std::optional<int> away_;
    std::set<int> forged_to_;  // members served a forgery
    int lag_steps_ = 0;
    std::string log_;
};

std::vector<std::uint64_t> seeds_to_run() {
    if (const char* one = std::getenv("KESTRUNE_ROOM_SEED"); one && *one) return {std::stoull(one)};
    return {std::begin(kFixedSeeds), std::end(kFixedSeeds)};
}

void expect_scene_converges(SeededRoom& room) {
    ASSERT_NO_FATAL_FAILURE(room.run()) << room.scene_text();
    room.expect_converged();
    if (::testing::Test::HasFailure()) ADD_FAILURE() << room.scene_text() << room.traces();
}

TEST(SyncRoomSeedE2eTest, EveryGeneratedSceneEndsWithEveryMemberHoldingTheRoomsRows) {
    for (const std::uint64_t seed : seeds_to_run()) {
        SeededRoom room(fmt::format("seed {} (replay: KESTRUNE_ROOM_SEED={})", seed, seed), scene_of(seed));
        expect_scene_converges(room);
        if (::testing::Test::HasFailure()) break;
    }
}

// One test a seed, so that the seeds' rooms run beside each other and beside other tests.
class SoakSeedThatFoundAFault : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(SoakSeedThatFoundAFault, EndsWithEveryMemberHoldingTheRoomsRows) {
    const std::uint64_t seed = GetParam();
    SeededRoom room(fmt::format("seed {} (replay: KESTRUNE_ROOM_SEED={})", seed, seed), scene_of(seed));
    expect_scene_converges(room);
}

INSTANTIATE_TEST_SUITE_P(SyncRoomSeedE2eTest, SoakSeedThatFoundAFault, ::testing::ValuesIn(kFoundSeeds),
                         [](const ::testing::TestParamInfo<std::uint64_t>& seed) {
                             return "seed_" + std::to_string(seed.param);
                         });

// The gateway names no sealer: the maintainer's snapshot at the head is the room's, to the member
// four operations behind holding two edits of its own, and to a newcomer.
constexpr const char* kMaintainersAtTheHead =
    "the maintainer's snapshot at the head, to a member behind with unsent edits and to a newcomer";
const std::vector<Step> kMaintainersAtTheHeadScene = {
    {Act::Settle},         {Act::Away, 2},      {Act::Rename, 2, 0, 5}, {Act::Create, 2, 0, 6},
    {Act::Create, 0, 0, 1}, {Act::Rename, 0, 0, 2}, {Act::Status, 0, 1, 3}, {Act::Create, 1, 0, 4},
    {Act::MaintainerSnapshot, 2}, {Act::Back, 2}, {Act::Join, 3, 0, 0}};

// Scenes of their own for what a generated one meets only now and then: a member away while the
// maintainer deletes a task it holds (with its own edit and deletion waiting in its outbox, or its
// own edit of the deleted task) is pointed to the maintainer's later snapshot on every hello; a
// newcomer whose snapshot was sealed after a task's deletion gets a late comment on that task; an editor's snapshot with a forged chain head of the
// maintainer's device, or with every task's `created_at` rewritten, is served to a member, and
// the maintainer goes on editing; a newcomer that took its rows from the maintainer's snapshot
// edits them. A forged stamp is taken neither for a row the member holds nor for one it has yet
// to take from the room's log.
TEST(SyncRoomSeedE2eTest, SnapshotScenesEndWithEveryMemberHoldingTheRoomsRows) {
    const struct {
        const char* name;
        std::vector<Step> scene;
    } scenes[] = {
        {kMaintainersAtTheHead, kMaintainersAtTheHeadScene},
        {"away while a task is deleted",
         {{Act::Create, 0, 0, 1}, {Act::Create, 1, 0, 2}, {Act::Settle}, {Act::Away, 2}, {Act::Rename, 2, 0, 5},
          {Act::Delete, 2, 2, 3}, {Act::Delete, 0, 1, 1}, {Act::Rename, 1, 0, 7}, {Act::MaintainerSnapshot, 2},
          {Act::Back, 2}}},
        {"away while a task it renames and comments on is deleted",
         {{Act::Away, 2}, {Act::Delete, 0, 0, 1}, {Act::Rename, 2, 0, 5}, {Act::Comment, 2, 0, 6},
          {Act::MaintainerSnapshot, 2}, {Act::Back, 2}}},
        {"an editor's forged chain head",
         {{Act::Rename, 0, 0, 1}, {Act::Settle}, {Act::ForgedHeadsSnapshot, 1, 0, 9}, {Act::Settle},
          {Act::Rename, 0, 0, 2}, {Act::Status, 0, 0, 2}}},
        {"an editor's forged chain head, to a member away since before the maintainer's first operation",
         {{Act::Away, 1}, {Act::Rename, 0, 0, 1}, {Act::ForgedHeadsSnapshot, 1, 0, 9}, {Act::Back, 1}, {Act::Settle},
          {Act::Rename, 0, 0, 2}}},
        {"a newcomer that took the maintainer's snapshot edits",
         {{Act::Create, 0, 0, 1}, {Act::Settle}, {Act::Join, 3, 0, 0}, {Act::Settle}, {Act::Rename, 3, 1, 4},
          {Act::Comment, 3, 0, 5}}},
        {"a newcomer that never held a task the room deleted gets a comment on it",
         {{Act::Away, 1}, {Act::Comment, 1, 0, 5}, {Act::Delete, 0, 0, 1}, {Act::Join, 3, 0, 0}, {Act::Back, 1}}},
        {"an editor's forged stamps",
         {{Act::Create, 1, 0, 3}, {Act::Settle}, {Act::ForgedStampsSnapshot, 2}, {Act::Settle},
          {Act::Rename, 0, 1, 4}, {Act::Reorder, 0, 1, 6}}},
        {"an editor's forged stamps, to a member away while a task it does not hold yet is created",
         {{Act::Delete, 0, 0, 1}, {Act::Settle}, {Act::Away, 2}, {Act::Create, 1, 0, 3}, {Act::ForgedStampsSnapshot, 2},
          {Act::Back, 2}, {Act::Settle}, {Act::Rename, 0, 1, 4}}},
    };
    for (const auto& scene : scenes) {
        SeededRoom room(scene.name, scene.scene);
        expect_scene_converges(room);
    }
    // A second run: a gateway that names the sealer a maintainer.
    SeededRoom named(std::string(kMaintainersAtTheHead) + ", the sealer named", kMaintainersAtTheHeadScene, "", true);
    expect_scene_converges(named);
}

// Every member but a viewer may answer the room's request for a snapshot. An editor's, served to a
// member stopped while the maintainer edits (and deletes a task) and to a newcomer joining while
// the maintainer is away, is taken; served without any chain head, it holds none of the maintainer's later
// operations back; a newcomer served one in a project with a hook takes the hook with it. One that
// leaves out a task the room never deleted, or one forging every task's stamp and status served to
// a newcomer, is the room's word to a member that cannot tell it from a genuine one, until the room
// serves the maintainer's; the room's request reaching the maintainer past its number gets no answer
// that makes the member behind served it take the operations above that number twice.
// Every member ends equal, holding nothing back, connected.
TEST(SyncRoomSeedE2eTest, EditorsSnapshotScenesEndWithEveryMemberHoldingTheRoomsRows) {
    const struct {
        const char* name;
        std::vector<Step> scene;
    } scenes[] = {
        {"an editor's snapshot to a member behind",
         {{Act::Rename, 0, 0, 1}, {Act::Settle}, {Act::Away, 2}, {Act::Rename, 0, 0, 2}, {Act::Create, 0, 0, 3},
          {Act::EditorSnapshot, 2}, {Act::Back, 2}, {Act::Settle}, {Act::Rename, 0, 0, 4}, {Act::Status, 0, 0, 1}}},
        {"an editor's snapshot to a member behind that missed a task's deletion",
         {{Act::Create, 0, 0, 1}, {Act::Settle}, {Act::Away, 2}, {Act::Delete, 0, 1, 1}, {Act::Rename, 0, 0, 2},
          {Act::EditorSnapshot, 2}, {Act::Back, 2}, {Act::Settle}, {Act::Rename, 0, 0, 3}}},
        {"an editor's snapshot without chain heads to a member behind",
         {{Act::Rename, 0, 0, 1}, {Act::Settle}, {Act::Away, 2}, {Act::Rename, 0, 0, 2}, {Act::HeadsOutSnapshot, 2},
          {Act::Back, 2}, {Act::Settle}, {Act::Rename, 0, 0, 3}, {Act::Status, 0, 0, 2}}},
        {"an editor's snapshot leaving out a task the room never deleted, to a member behind",
         {{Act::Create, 0, 0, 1}, {Act::Settle}, {Act::Away, 2}, {Act::Rename, 0, 0, 2}, {Act::TaskOutSnapshot, 2, 1},
          {Act::Back, 2}, {Act::Settle}, {Act::Rename, 0, 1, 3}}},
        // The seed's rows are older than the log: a newcomer holds them on an editor's word, not in
        // step, until the maintainer is back and seals the room.
        {"a newcomer takes an editor's snapshot while the maintainer is away, in a project with a hook",
         {{Act::Hook, 0, 0, 1}, {Act::Settle}, {Act::Away, 0}, {Act::JoinFromEditor, 3, 0, 0}, {Act::Rename, 3, 0, 4},
          {Act::Back, 0}, {Act::MaintainerSnapshot, 3}, {Act::Settle}, {Act::Rename, 0, 0, 6}}},
        {"a newcomer takes an editor's snapshot while the maintainer is away",
         {{Act::Create, 0, 0, 1}, {Act::Settle}, {Act::Away, 0}, {Act::JoinFromEditor, 3, 0, 0}, {Act::Rename, 3, 1, 4},
          {Act::Rename, 1, 0, 5}, {Act::Back, 0}, {Act::MaintainerSnapshot, 3}, {Act::Settle}, {Act::Rename, 0, 1, 6}}},
        // Nothing in it only a maintainer may write, yet the log under it is what vouches for its
        // rows: the tasks the log made carry the room's stamps while the maintainer is away. The
        // seed's own rows, older than the log, only a maintainer's snapshot can: the newcomer says
        // it waits for one, and takes it once the maintainer is back.
        // Member 0 makes a task, member 1 deletes it and renames T0; the room's request for a
        // snapshot below all three (above the member away) reaches member 1 only then.
        {"the maintainer's answer to a request reaching it past its number, to a member behind",
         {{Act::Rename, 0, 0, 1}, {Act::Settle}, {Act::Away, 2}, {Act::Rename, 0, 0, 4}, {Act::Create, 0, 0, 2}, {Act::Settle},
          {Act::Delete, 1, 1, 1},
          {Act::Rename, 1, 0, 3}, {Act::Settle}, {Act::LateRequestSnapshot, 2, 0, 3}, {Act::Back, 2}, {Act::Settle}}},
        {"a newcomer served an editor's snapshot forging the tasks' stamps and status, in a project without a hook",
         {{Act::Create, 0, 0, 1}, {Act::Rename, 0, 0, 2}, {Act::Settle}, {Act::Away, 0}, {Act::JoinFromForgedEditor, 3, 0, 0},
          {Act::Back, 0}, {Act::Rename, 0, 1, 3}, {Act::MaintainerSnapshot, 3}, {Act::Settle}}},
    };
    for (const auto& scene : scenes) {
        SeededRoom room(scene.name, scene.scene);
        expect_scene_converges(room);
    }
}

// A hook the maintainer wrote before the room kept its log is in no operation: a newcomer joining
// while the maintainer is away takes it with the rest of an editor's genuine snapshot, holds the
// rows the editor holds and is in step, edits, and takes the maintainer's snapshot once the
// maintainer is back; one served an editor's snapshot that forges the tasks' stamps and status
// holds them on the room's word until the maintainer's. Every member ends equal, connected.
TEST(SyncRoomSeedE2eTest, RowsOlderThanTheRoomsLogComeFromTheMaintainersSnapshotOnceTheMaintainerIsBack) {
    constexpr const char* kOlderHook =
        "INSERT INTO hook (id, project_id, name, trigger_event, tool_filter, action, fail_mode) "
        "VALUES ('HK', 'P', 'Block every shell command', 'PreToolUse', 'Bash', 'block', 'closed');";
    const struct {
        const char* name;
        std::vector<Step> scene;
    } scenes[] = {
        {"a newcomer",
         {{Act::Rename, 0, 0, 1}, {Act::Settle}, {Act::Away, 0}, {Act::JoinFromEditor, 3, 0, 0},
          {Act::ExpectRowsOfEditor, 3}, {Act::Rename, 3, 0, 4}, {Act::Back, 0}, {Act::MaintainerSnapshot, 3},
          {Act::Settle}, {Act::Rename, 0, 0, 6}}},
        {"a newcomer that edits while waiting, the maintainer back with edits of its own first",
         {{Act::Away, 0}, {Act::JoinFromEditor, 3, 0, 0}, {Act::ExpectRowsOfEditor, 3}, {Act::Create, 3, 0, 2},
          {Act::Back, 0}, {Act::Rename, 0, 0, 5}, {Act::MaintainerSnapshot, 3}, {Act::Comment, 3, 1, 7}}},
        // The log brings the tasks' creates: the room's stamps, not the editor's, while it waits.
        {"a newcomer served an editor's snapshot forging the tasks' stamps and status",
         {{Act::Create, 0, 0, 1}, {Act::Rename, 0, 0, 2}, {Act::Settle}, {Act::Away, 0}, {Act::JoinFromForgedEditor, 3, 0, 0},
          {Act::Back, 0}, {Act::MaintainerSnapshot, 3}, {Act::Settle}}},
    };
    for (const auto& scene : scenes) {
        SeededRoom room(scene.name, scene.scene, kOlderHook);
        expect_scene_converges(room);
    }
}

}  // namespace
}  // namespace kestrune::e2e
